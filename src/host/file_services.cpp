// The default file services, over the system's files. Open flags and
// permission modes arrive as the host's bit sets and are mapped here.
#include <limits>

#include "ctkit/host.h"
#include "platform/platform.h"

namespace {

namespace pf = ctkit::platform;

constexpr int32_t kOpenWriteOnly = 0x0001;
constexpr int32_t kOpenAppend = 0x0008;
constexpr int32_t kOpenExclusive = 0x0400;

std::uint32_t MapOpen(int32_t flags, int32_t mode) {
  std::uint32_t options = 0;
  if (flags & HOST_O_RDWR) {
    options |= pf::kFileReadWrite;
  } else if (flags & kOpenWriteOnly) {
    options |= pf::kFileWriteOnly;
  }
  if (flags & HOST_O_CREAT) options |= pf::kFileCreate;
  if (flags & HOST_O_TRUNC) options |= pf::kFileTruncate;
  if (flags & kOpenExclusive) options |= pf::kFileExclusive;
  if (flags & kOpenAppend) options |= pf::kFileAppend;
  // Files are always readable; without the writable mode a new file is
  // created read-only.
  if (!(mode & HOST_S_IWRITE)) options |= pf::kFileCreateReadOnly;
  return options;
}

int32_t ToCount(std::int64_t n) {
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

HostFileHandle HostFileOpen(const char* name, int32_t flags, int32_t mode, intptr_t) {
  return pf::OpenFile(name, MapOpen(flags, mode));
}

int32_t HostFileRead(HostFileHandle file, void* buffer, int32_t count, intptr_t) {
  if (file < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  return ToCount(pf::ReadFile(file, buffer, static_cast<size_t>(count)));
}

int32_t HostFileWrite(HostFileHandle file, const void* buffer, int32_t count, intptr_t) {
  if (file < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
  return ToCount(pf::WriteFile(file, buffer, static_cast<size_t>(count)));
}

int64_t HostFileSeek(HostFileHandle file, int64_t offset, int32_t origin, intptr_t) {
  if (file < 0) return -1;
  return pf::SeekFile(file, offset, origin);
}

int32_t HostFileClose(HostFileHandle file, intptr_t) {
  if (file < 0) return -1;
  return pf::CloseFile(file) ? 0 : -1;
}

}  // extern "C"
