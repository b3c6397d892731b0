/*
 * Turns the host's file calls, which may move fewer bytes than asked, into transfers that either
 * complete or report how far they got. ReadUpTo loops over pieces and is the base of ReadExact and
 * of BufferedReader, which refills its block through it and remembers reaching the end; WriteExact
 * gives up at the first incomplete piece. OpenFile ties a handle to a scope.
 */
#include "filter/ct_file.h"

#include <algorithm>
#include <cstring>

#include "runtime/file_io.h"

namespace ctkit::filter {
namespace {
// The file services take 32-bit counts; larger transfers go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
}  // namespace

bool SeekTo(HostFileHandle file, std::int64_t offset) {
  return runtime::FileIoSeek(file, offset, HOST_SEEK_SET) == offset;
}

std::size_t ReadUpTo(HostFileHandle file, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const auto piece = static_cast<std::int32_t>(std::min(count - done, kMaxPiece));
    const std::int32_t got = runtime::FileIoRead(file, out + done, piece);
    // An error and the end of the file look alike here: both end the loop, and the caller sees
    // just the smaller count.
    if (got <= 0) break;
    done += static_cast<std::size_t>(std::min(got, piece));
    if (got < piece) break;
  }
  return done;
}

bool ReadExact(HostFileHandle file, void* buffer, std::size_t count) {
  return ReadUpTo(file, buffer, count) == count;
}

bool WriteExact(HostFileHandle file, const void* buffer, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const auto piece = static_cast<std::int32_t>(std::min(count - done, kMaxPiece));
    const std::int32_t put = runtime::FileIoWrite(file, in + done, piece);
    if (put != piece) return false;
    done += static_cast<std::size_t>(piece);
  }
  return true;
}

std::size_t BufferedReader::Read(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    if (position_ == length_) {
      if (atEnd_) break;
      const std::size_t wanted = count - done;
      // The block is drained at this point, so reading past it keeps the bytes in file order.
      if (wanted >= capacity_) {  // large runs go straight to their buffer
        const std::size_t got = ReadUpTo(file_, out + done, wanted);
        done += got;
        if (got < wanted) atEnd_ = true;
        break;
      }
      length_ = ReadUpTo(file_, buffer_, capacity_);
      position_ = 0;
      // A partly filled block marks the end, so once its bytes are used no further read is tried.
      if (length_ < capacity_) atEnd_ = true;
      if (length_ == 0) break;
    }
    const std::size_t piece = std::min(length_ - position_, count - done);
    std::memcpy(out + done, buffer_ + position_, piece);
    position_ += piece;
    done += piece;
  }
  return done;
}

OpenFile::~OpenFile() { Close(); }

void OpenFile::Close() {
  if (file_ >= 0) runtime::FileIoClose(file_);
  // The -1 makes a second Close, such as the destructor's, do nothing.
  file_ = -1;
}

}  // namespace ctkit::filter
