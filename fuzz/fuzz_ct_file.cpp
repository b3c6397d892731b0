// Feeds arbitrary bytes as a Scitex CT file to fltInfo and fltLoad. The
// thread's file services are pointed at the input in memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ctkit/filter.h"
#include "filter/ct_header.h"
#include "host_diagnostics.h"
#include "runtime/module.h"
#include "runtime/thread_settings.h"

namespace {

struct MemoryFile {
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
  std::int64_t position = 0;
  bool open = false;
};
MemoryFile gFile;

HostFileHandle Open(const char*, int32_t, int32_t, intptr_t) {
  if (gFile.open) std::abort();  // the filter never opens twice
  gFile.open = true;
  gFile.position = 0;
  return 3;
}
int32_t Read(HostFileHandle, void* buffer, int32_t count, intptr_t) {
  const std::int64_t available = std::max<std::int64_t>(0, gFile.size - gFile.position);
  const auto n = static_cast<int32_t>(std::min<std::int64_t>(count, available));
  if (n > 0) std::memcpy(buffer, gFile.data + gFile.position, static_cast<std::size_t>(n));
  gFile.position += n;
  return n;
}
int32_t Write(HostFileHandle, const void*, int32_t, intptr_t) { return -1; }
int64_t Seek(HostFileHandle, int64_t offset, int32_t origin, intptr_t) {
  const std::int64_t base = origin == 0 ? 0 : origin == 1 ? gFile.position : gFile.size;
  if (base + offset < 0) return -1;
  gFile.position = base + offset;
  return gFile.position;
}
int32_t Close(HostFileHandle, intptr_t) {
  if (!gFile.open) std::abort();  // closed twice
  gFile.open = false;
  return 0;
}

int32_t Discard(void*, HostBitmap* bitmap, const uint8_t* row, int32_t, int32_t, int32_t,
                intptr_t) {
  // Touch the row so that a read of uninitialised or freed memory shows.
  const std::size_t bytes =
      static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->bitsPerPixel / 8);
  volatile std::uint8_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum = static_cast<std::uint8_t>(sum + row[i]);
  return 0;
}

// A count field as the loader reads it: 11 characters after the sign byte.
std::int64_t CountAt(const std::uint8_t* data, std::size_t size, std::size_t offset) {
  if (size < offset + 12) return 0;
  char text[12] = {};
  std::memcpy(text, data + offset + 1, 11);
  return std::max<std::int64_t>(0, std::strtoll(text, nullptr, 10));
}

// What a load costs is bounded by the input, except the time of handing out
// the lines a header promises: a 2 KiB header can promise 2^31 lines of one
// pixel, each delivered (zero-filled) whether the file holds it or not. Such
// headers are still loaded when one line is larger than the whole pixel data,
// which the loader refuses before it allocates anything.
bool WorthLoading(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kMaxDeliveredBytes = std::int64_t{1} << 26;
  const std::int64_t lines = CountAt(data, size, ctkit::filter::kLinesOffset);
  const std::int64_t width = CountAt(data, size, ctkit::filter::kPixelsPerLineOffset);
  const std::int64_t separations = size > ctkit::filter::kSeparationsOffset
                                          ? std::max<std::int64_t>(1, data[ctkit::filter::kSeparationsOffset])
                                          : 1;
  const std::int64_t pixelData = static_cast<std::int64_t>(size) - ctkit::filter::kHeaderSize;
  if (lines > 0 && width * separations > pixelData) return true;
  return lines * (width + 1) * separations <= kMaxDeliveredBytes;
}

}  // namespace

// Loaded as a host loads the module, so that the worker threads of a large
// CMYK load give back their thread entries when they end.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr) == 1 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ctkit::runtime::ThreadSettings* settings = ctkit::runtime::GetThreadSettings();
  // The engine marks the thread on its first call; that entry lives on.
  ctkit::runtime::MarkEngineThread();
  settings->fileIo = {Open, Read, Write, Seek, Close};
  gFile = {data, static_cast<std::int64_t>(size), 0, false};

  const int64_t blocks = HostDiagLiveBlocks();
  FltFileInfo info{};
  gFile.open = true;
  FltInfoRequest request{0, 3, &info};
  fltInfo(&request);
  gFile.open = false;

  if (!WorthLoading(data, size)) {
    if (HostDiagLiveBlocks() != blocks) std::abort();
    return 0;
  }
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  FltLoadRecord record{};
  record.fileName = "input.ct";
  record.bitmap = &bitmap;
  record.rowCallback = Discard;
  fltLoad(&record);
  if (gFile.open) std::abort();  // every path closes the file
  if (HostDiagLiveBlocks() != blocks) std::abort();  // every path frees its buffers
  return 0;
}
