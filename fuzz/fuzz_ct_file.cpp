// Feeds arbitrary bytes as a Scitex CT file to fltInfo and fltLoad. The
// thread's file services are pointed at the input in memory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "ctkit/filter.h"
#include "filter/ct_header.h"
#include "fuzz_limits.h"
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

// What a load costs grows with the lines its header promises, which the
// loader hands out (zero-filled) whether the file holds them or not: a 2 KiB
// header can promise 2^31 lines. One line is never more than the input's
// pixel data (the loader refuses a larger one before it allocates anything),
// so capping the lines caps the unit. A header that promises more lines than
// the budget pays for is loaded from a copy whose line count is cut to what
// it does pay for; everything else of the input stays as it is.
//
// The costs are rough nanoseconds of this build (sanitizers and coverage):
// a line costs its separation runs, its delivery, and for four separations
// a colour-engine run; a byte of a four-separation line costs its share of
// a converted pixel.
constexpr std::int64_t kBudget = 2'000'000;
constexpr std::int64_t kLineCost[] = {300, 2'000};
constexpr std::int64_t kByteCost[] = {6, 60};

std::optional<std::int32_t> CountAt(std::span<const std::uint8_t> data, std::size_t offset) {
  if (data.size() < offset + 1 + ctkit::filter::kCountFieldLength) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(data.data() + offset + 1);
  return ctkit::filter::ParseCount(std::span(text, ctkit::filter::kCountFieldLength));
}

// The lines the budget pays for, when the header promises more.
std::optional<std::int32_t> AffordableLines(std::span<const std::uint8_t> data) {
  if (data.size() <= ctkit::filter::kSeparationsOffset) return std::nullopt;
  const std::optional<std::int32_t> lines = CountAt(data, ctkit::filter::kLinesOffset);
  const std::optional<std::int32_t> width = CountAt(data, ctkit::filter::kPixelsPerLineOffset);
  if (!lines || !width) return std::nullopt;
  const int separations = data[ctkit::filter::kSeparationsOffset];
  const bool cmyk = separations == 4;
  const std::int64_t perLine = kLineCost[cmyk] + std::int64_t{*width} * separations * kByteCost[cmyk];
  const std::int64_t affordable = std::max<std::int64_t>(1, kBudget / perLine);
  if (*lines <= affordable) return std::nullopt;
  return static_cast<std::int32_t>(affordable);
}

// The input with its line count replaced, written as the module writes counts.
std::vector<std::uint8_t> WithLines(std::span<const std::uint8_t> data, std::int32_t lines) {
  std::vector<std::uint8_t> copy(data.begin(), data.end());
  char digits[ctkit::filter::kCountFieldLength + 1];
  std::snprintf(digits, sizeof digits, "%011d", static_cast<int>(lines));
  std::memcpy(copy.data() + ctkit::filter::kLinesOffset + 1, digits, ctkit::filter::kCountFieldLength);
  return copy;
}

}  // namespace

// Loaded as a host loads the module, so that the worker threads of a large
// CMYK load give back their thread entries when they end.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ctkit_fuzz::LimitTransformGrid();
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

  const std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> capped;
  if (const std::optional<std::int32_t> lines = AffordableLines(input)) {
    capped = WithLines(input, *lines);
    gFile = {capped.data(), static_cast<std::int64_t>(capped.size()), 0, false};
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
