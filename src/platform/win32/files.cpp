// The temporary path, file existence and raw files on Windows, through the
// system's own file calls with 64-bit offsets.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

HANDLE ToHandle(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}

// Transfers of at most this many bytes per system call.
constexpr std::size_t kChunk = 1u << 30;

}  // namespace

std::size_t TemporaryPath(char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  // The system writes into a buffer of MAX_PATH (260) characters.
  char path[MAX_PATH] = {};
  const DWORD length = ::GetTempPathA(MAX_PATH, path);
  if (length == 0 || length >= MAX_PATH || length + 1 > capacity) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, path, length + 1);
  return length;
}

bool FileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  // Opens for reading while allowing others to read and write, and closes
  // again at once. A directory does not open this way.
  const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::intptr_t OpenFile(const char* name, std::uint32_t options) {
  if (name == nullptr) return -1;
  DWORD access = GENERIC_READ;
  if (options & kFileReadWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
  } else if (options & kFileWriteOnly) {
    access = GENERIC_WRITE;
  }
  if (options & kFileAppend) {
    // Every write goes to the end, as with O_APPEND.
    access = (access & GENERIC_READ) | FILE_APPEND_DATA;
  }
  DWORD disposition;
  const bool create = options & kFileCreate;
  const bool truncate = options & kFileTruncate;
  if (create && (options & kFileExclusive)) {
    disposition = CREATE_NEW;
  } else if (create) {
    disposition = truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else {
    disposition = truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
  }
  const DWORD attributes = (options & kFileCreateReadOnly) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const HANDLE file = ::CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const auto handle = reinterpret_cast<std::intptr_t>(file);
  if (handle < 0) {  // negative handles mean failure to every caller
    ::CloseHandle(file);
    return -1;
  }
  return handle;
}

std::int64_t ReadFile(std::intptr_t file, void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(count - done < kChunk ? count - done : kChunk);
    DWORD got = 0;
    if (!::ReadFile(ToHandle(file), out + done, want, &got, nullptr)) {
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (got == 0) break;  // the end of the file
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t WriteFile(std::intptr_t file, const void* buffer, std::size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const DWORD want = static_cast<DWORD>(count - done < kChunk ? count - done : kChunk);
    DWORD put = 0;
    if (!::WriteFile(ToHandle(file), in + done, want, &put, nullptr) || put == 0) {
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    done += put;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t SeekFile(std::intptr_t file, std::int64_t offset, int origin) {
  DWORD method;
  switch (origin) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return -1;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(ToHandle(file), distance, &position, method)) return -1;
  return position.QuadPart;
}

bool CloseFile(std::intptr_t file) {
  return ::CloseHandle(ToHandle(file)) != 0;
}

}  // namespace ctkit::platform
