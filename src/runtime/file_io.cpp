/*
 * Forwards each file operation to the calling thread's own callbacks and returns their result
 * unchanged. Each operation passes its own fileIoUser entry last, from 0 for open to 4 for close.
 * The table is looked up on every call, so replacing it while a file is open sends that handle to
 * the new callbacks.
 */
#include "runtime/file_io.h"

#include "runtime/thread_settings.h"

namespace ctkit::runtime {

HostFileHandle FileIoOpen(const char* name, std::int32_t flags, std::int32_t mode) {
  const ThreadSettings& s = *GetThreadSettings();
  return s.fileIo.open(name, flags, mode, s.fileIoUser[0]);
}

std::int32_t FileIoRead(HostFileHandle file, void* buffer, std::int32_t count) {
  const ThreadSettings& s = *GetThreadSettings();
  return s.fileIo.read(file, buffer, count, s.fileIoUser[1]);
}

std::int32_t FileIoWrite(HostFileHandle file, const void* buffer, std::int32_t count) {
  const ThreadSettings& s = *GetThreadSettings();
  return s.fileIo.write(file, buffer, count, s.fileIoUser[2]);
}

std::int64_t FileIoSeek(HostFileHandle file, std::int64_t offset, std::int32_t origin) {
  const ThreadSettings& s = *GetThreadSettings();
  return s.fileIo.seek(file, offset, origin, s.fileIoUser[3]);
}

std::int32_t FileIoClose(HostFileHandle file) {
  const ThreadSettings& s = *GetThreadSettings();
  return s.fileIo.close(file, s.fileIoUser[4]);
}

}  // namespace ctkit::runtime
