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
