// Exact-length reads and writes over the redirected file services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctkit/host.h"

namespace ctkit::filter {

// Seeks from the start; true when the file reports that position.
bool SeekTo(HostFileHandle file, std::int64_t offset);
// Reads exactly `count` bytes; false when fewer arrived.
bool ReadExact(HostFileHandle file, void* buffer, std::size_t count);
// Reads up to `count` bytes; returns how many arrived.
std::size_t ReadUpTo(HostFileHandle file, void* buffer, std::size_t count);
// Writes exactly `count` bytes; false when fewer were written.
bool WriteExact(HostFileHandle file, const void* buffer, std::size_t count);

// Sequential reads through a block buffer, so that a line's short runs cost
// one call to the file services per block instead of one per run. Bytes past
// the end of the file are simply not delivered, as with direct reads.
class BufferedReader {
 public:
  // `buffer` of `capacity` bytes is the caller's.
  BufferedReader(HostFileHandle file, std::uint8_t* buffer, std::size_t capacity)
      : file_(file), buffer_(buffer), capacity_(capacity) {}
  // Reads up to `count` bytes; returns how many arrived.
  std::size_t Read(void* destination, std::size_t count);

 private:
  HostFileHandle file_;
  std::uint8_t* buffer_;
  std::size_t capacity_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  bool atEnd_ = false;
};

// Closes a file opened by the filter when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(HostFileHandle file) : file_(file) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  HostFileHandle get() const { return file_; }
  bool valid() const { return file_ >= 0; }
  // Closes now (the end of a successful load or save).
  void Close();

 private:
  HostFileHandle file_;
};

}  // namespace ctkit::filter
