#include "filter/cmyk_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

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

// Images smaller than this load in batches of one line: starting threads
// would cost more than they save.
constexpr std::int64_t kBatchMinimumPixels = std::int64_t{1} << 18;
// Pixels per batch of lines (a batch holds 9 bytes per pixel and more).
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 17;
// Threads beside the caller, at most.
constexpr int kMostThreads = 7;

using runtime::HostAllocZeroedArray;
using runtime::HostPtr;

// Where the lines of one batch live. Line i's separation s starts at
// separations[s] + i × lineStride; its row at rows + i × rowStride; the
// thread t builds its source pixels at sources + t × sourceStride.
struct Batch {
  const CmykConversion* conversion;
  std::int32_t width;
  std::int32_t lines;  // lines a batch holds
  std::size_t run;
  std::uint8_t* separations[4];
  std::size_t lineStride;
  std::uint8_t* rows;
  std::size_t rowStride;
  std::uint8_t* sources;
  std::size_t sourceStride;
  std::int32_t* statuses;  // per line

  std::uint8_t* Separation(std::int32_t line, int s) const {
    return separations[s] + static_cast<std::size_t>(line) * lineStride;
  }
  std::uint8_t* Row(std::int32_t line) const { return rows + static_cast<std::size_t>(line) * rowStride; }

  // Reads the separation runs of `count` lines. A run cut short by the end
  // of the file keeps the bytes the previous line left in its place, as one
  // buffer per separation does (a batch of one line is that buffer).
  void Read(BufferedReader& reader, std::int32_t count) const {
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t previous = (i + lines - 1) % lines;
      for (int s = 0; s < 4; ++s) {
        std::uint8_t* at = Separation(i, s);
        const std::size_t got = reader.Read(at, run);
        if (got < run && previous != i) std::memcpy(at + got, Separation(previous, s) + got, run - got);
      }
    }
  }

  static void Convert(void* context, std::int32_t line, int thread) {
    const Batch& b = *static_cast<const Batch*>(context);
    std::uint8_t* source = b.sources + static_cast<std::size_t>(thread) * b.sourceStride;
    BuildCmykLine(b.Separation(line, 0), b.Separation(line, 1), b.Separation(line, 2), b.Separation(line, 3),
                  source, b.width);
    b.statuses[line] = b.conversion->Run(source, b.Row(line), b.width);
  }
};

// Lines per batch worth converting on `spare` threads beside the caller; 1
// when the image is too small or its engine's runs cannot share a handle.
std::int32_t LinesPerBatch(const CmykConversion& conversion, std::int32_t width, std::int32_t lines, int spare) {
  if (!conversion.concurrentRuns() || spare == 0 || width <= 0 ||
      static_cast<std::int64_t>(width) * lines < kBatchMinimumPixels) {
    return 1;
  }
  const auto perBatch = static_cast<std::int32_t>(std::min<std::int64_t>(kBatchPixels / width, lines));
  return std::max(perBatch, 1);
}

// The buffers of batches of more than one line, zero-filled so that a short
// file gives what one line's buffers give.
struct BatchBuffers {
  HostPtr<std::uint8_t> separations;  // per line, the four runs one after the other
  HostPtr<std::uint8_t> rows;
  HostPtr<std::uint8_t> sources;
  HostPtr<std::int32_t> statuses;

  bool Allocate(std::size_t lines, std::size_t run, std::size_t rowBytes, std::size_t threads, std::size_t width) {
    separations = HostAllocZeroedArray<std::uint8_t>(lines * 4 * run);
    rows = HostAllocZeroedArray<std::uint8_t>(lines * rowBytes);
    sources = HostAllocZeroedArray<std::uint8_t>(threads * 4 * width);
    statuses = HostAllocZeroedArray<std::int32_t>(lines);
    return separations && rows && sources && statuses;
  }
};

}  // namespace

std::int32_t LoadCmykLines(const FltLoadRecord& record, const CmykConversion& conversion, BufferedReader& reader,
                           const CmykLineBuffers& line, std::int32_t width, std::int32_t lines, std::size_t run) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  std::int32_t lineStatus = FLT_OK;
  // A batch of one line, in fltLoad's own buffers, on the calling thread.
  Batch batch{&conversion, width, 1, run, {line.separation[0], line.separation[1], line.separation[2], line.separation[3]},
              0, line.row, 0, line.source, 0, &lineStatus};

  const int spare = SpareThreads(kMostThreads);
  const std::int32_t perBatch = LinesPerBatch(conversion, width, lines, spare);
  BatchBuffers buffers;
  std::optional<LineWorkers> workers;
  if (perBatch > 1) {
    // Each row has the room of the one-line row buffer, so a host that reads
    // a little past a row sees the same bytes and stays inside the block.
    const auto rowBytes = static_cast<std::size_t>(RowBufferBytes(width));
    const auto threads = static_cast<std::size_t>(spare) + 1;
    if (buffers.Allocate(static_cast<std::size_t>(perBatch), run, rowBytes, threads, w)) workers.emplace(spare);
    if (workers && workers->threads() > 0) {
      std::uint8_t* separations = buffers.separations.get();
      batch = Batch{&conversion, width, perBatch, run,
                    {separations, separations + run, separations + 2 * run, separations + 3 * run},
                    4 * run, buffers.rows.get(), rowBytes, buffers.sources.get(), 4 * w, buffers.statuses.get()};
    } else {
      workers.reset();  // no threads to share the work: line by line
    }
  }

  for (std::int32_t first = 0; first < lines; first += batch.lines) {
    const std::int32_t count = std::min(batch.lines, lines - first);
    batch.Read(reader, count);
    if (workers) {
      workers->Run(count, Batch::Convert, &batch);
    } else {
      for (std::int32_t i = 0; i < count; ++i) Batch::Convert(&batch, i, 0);
    }
    for (std::int32_t i = 0; i < count; ++i) {
      if (batch.statuses[i] != CT_OK) return batch.statuses[i];
      DeliverRow(record, batch.Row(i), first + i, lines);
    }
  }
  return FLT_OK;
}

}  // namespace ctkit::filter
