#include "filter/cmyk_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "filter/line_workers.h"
#include "filter/load_rows.h"

namespace ctkit::filter {

namespace {
constexpr CmykEngine kModuleEngine{ConversionCreate, ConversionRun, ConversionRelease, true};
std::atomic<const CmykEngine*> gEngine{&kModuleEngine};
}  // namespace

void SetCmykEngine(const CmykEngine* engine) {
  gEngine.store(engine != nullptr ? engine : &kModuleEngine);
}

void BuildCmykLine(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                   const std::uint8_t* k, std::uint8_t* source, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, source += 4) {
    source[0] = static_cast<std::uint8_t>(255 - c[x]);
    source[1] = static_cast<std::uint8_t>(255 - m[x]);
    source[2] = static_cast<std::uint8_t>(255 - y[x]);
    source[3] = static_cast<std::uint8_t>(255 - k[x]);
  }
}

CmykConversion::CmykConversion() : engine_(*gEngine.load()) {}

CmykConversion::~CmykConversion() {
  if (handle_ != nullptr) engine_.release(handle_);
}

std::int32_t CmykConversion::Create() {
  white_.reset(static_cast<WhitePoint*>(HostAlloc(sizeof(WhitePoint))));
  if (!white_) return FLT_NO_MEMORY;
  *white_ = WhitePoint{kCmykWhiteCode, 0, 0.0, 0.0};
  options_.reset(static_cast<CmykOptions*>(HostAlloc(sizeof(CmykOptions))));
  if (!options_) return FLT_NO_MEMORY;
  *options_ = CmykOptions{CT_CMYK_OPTIONS_SIZE, kCmykBlackRatio, 1};
  ConversionParams params{};
  params.size = CT_CONVERSION_PARAMS_SIZE;
  params.activeMethod = CM_BUILT_IN_PROFILES;
  params.enabledMethods = CM_BUILT_IN_PROFILES;
  params.whitePoint = white_.get();
  params.cmykOptions = options_.get();
  params.tableConfirm = CM_RESOURCE_TABLES;
  // C, M, Y, K pixels in, B, G, R rows out.
  ConversionHandle* handle = nullptr;
  const std::int32_t status = engine_.create(&handle, CS_CMYK, CS_BGR, &params);
  if (status == CT_OK) handle_ = handle;
  return status;
}

std::int32_t CmykConversion::Run(const std::uint8_t* source, std::uint8_t* row, std::int32_t width) const {
  return engine_.run(handle_, source, row, width, 1, 0, 0);
}

namespace {

// Images smaller than this load line by line: starting threads would cost
// more than they save.
constexpr std::int64_t kBatchMinimumPixels = std::int64_t{1} << 18;
// Pixels per batch of lines (a batch holds 9 bytes per pixel and more).
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 17;
// Threads beside the caller, at most.
constexpr int kMostThreads = 7;

using runtime::HostAllocZeroedArray;
using runtime::HostPtr;

struct Batch {
  const CmykConversion* conversion;
  std::int32_t width;
  std::size_t run;
  std::uint8_t* separations;  // per line, the four runs one after the other
  std::uint8_t* rows;         // per line, rowBytes bytes
  std::size_t rowBytes;
  std::uint8_t* sources;      // per thread, 4 × width bytes
  std::int32_t* statuses;     // per line

  std::uint8_t* Separation(std::int32_t line, int s) const {
    return separations + (static_cast<std::size_t>(line) * 4 + static_cast<std::size_t>(s)) * run;
  }
  std::uint8_t* Row(std::int32_t line) const {
    return rows + static_cast<std::size_t>(line) * rowBytes;
  }

  static void Convert(void* context, std::int32_t line, int thread) {
    const Batch& b = *static_cast<const Batch*>(context);
    std::uint8_t* source = b.sources + static_cast<std::size_t>(thread) * 4 * static_cast<std::size_t>(b.width);
    BuildCmykLine(b.Separation(line, 0), b.Separation(line, 1), b.Separation(line, 2), b.Separation(line, 3),
                  source, b.width);
    b.statuses[line] = b.conversion->Run(source, b.Row(line), b.width);
  }
};

}  // namespace

std::optional<std::int32_t> LoadCmykInBatches(const FltLoadRecord& record, const CmykConversion& conversion,
                                              BufferedReader& reader, std::int32_t width, std::int32_t lines,
                                              std::size_t run) {
  if (!conversion.concurrentRuns() || width <= 0 ||
      static_cast<std::int64_t>(width) * lines < kBatchMinimumPixels) {
    return std::nullopt;
  }
  const int spare = SpareThreads(kMostThreads);
  const auto perBatch = static_cast<std::int32_t>(std::min<std::int64_t>(kBatchPixels / width, lines));
  if (spare == 0 || perBatch < 2) return std::nullopt;

  const auto w = static_cast<std::size_t>(width);
  const auto batchLines = static_cast<std::size_t>(perBatch);
  // Each row has the room of the line-by-line row buffer, so a host that
  // reads a little past a row sees the same bytes and stays inside the block.
  const auto rowBytes = static_cast<std::size_t>(RowBufferBytes(width));
  // Zero-filled: a short file then gives what line-by-line reading gives.
  HostPtr<std::uint8_t> separations = HostAllocZeroedArray<std::uint8_t>(batchLines * 4 * run);
  HostPtr<std::uint8_t> rows = HostAllocZeroedArray<std::uint8_t>(batchLines * rowBytes);
  HostPtr<std::uint8_t> sources = HostAllocZeroedArray<std::uint8_t>(static_cast<std::size_t>(spare + 1) * 4 * w);
  HostPtr<std::int32_t> statuses = HostAllocZeroedArray<std::int32_t>(batchLines);
  if (!separations || !rows || !sources || !statuses) return std::nullopt;
  LineWorkers workers(spare);
  if (workers.threads() == 0) return std::nullopt;

  Batch batch{&conversion, width, run, separations.get(), rows.get(), rowBytes, sources.get(), statuses.get()};
  for (std::int32_t first = 0; first < lines; first += perBatch) {
    const std::int32_t count = std::min(perBatch, lines - first);
    for (std::int32_t i = 0; i < count; ++i) {
      // A run cut short by the end of the file keeps the bytes the previous
      // line left in its place, as one buffer per separation would.
      const std::int32_t previous = (i + perBatch - 1) % perBatch;
      for (int s = 0; s < 4; ++s) {
        std::uint8_t* at = batch.Separation(i, s);
        const std::size_t got = reader.Read(at, run);
        if (got < run) std::memcpy(at + got, batch.Separation(previous, s) + got, run - got);
      }
    }
    workers.Run(count, Batch::Convert, &batch);
    for (std::int32_t i = 0; i < count; ++i) {
      if (batch.statuses[i] != CT_OK) return batch.statuses[i];
      DeliverRow(record, batch.Row(i), first + i, lines);
    }
  }
  return FLT_OK;
}

}  // namespace ctkit::filter
