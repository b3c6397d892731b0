#include "filter/cmyk_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "color/engine/module_run.h"
#include "filter/line_workers.h"
#include "filter/load_rows.h"

namespace ctkit::filter {

namespace {
// Every run is over the loader's own blocks (the source line and the row),
// so the module's engine runs without the probes caller memory needs.
constexpr CmykEngine kModuleEngine{ConversionCreate, color::ConversionRunOnModuleBuffers, ConversionRelease, true};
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
// Pixels per batch of lines, at most (a batch holds 9 bytes per pixel and
// more, and kSlots batches are in flight).
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 19;
// Batches an image is cut into, at least, so that reading, converting and
// delivering overlap for most of the load.
constexpr std::int32_t kFewestBatches = 8;
// Batches in flight: one being delivered, one converted, one read.
constexpr int kSlots = 3;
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
  // The batch read before this one (itself when there is only one), whose
  // last line stands before this batch's first.
  const Batch* previous;
  std::int32_t first = 0;  // the image line of the batch's line 0
  std::int32_t count = 0;  // lines read into it

  std::uint8_t* Separation(std::int32_t line, int s) const {
    return separations[s] + static_cast<std::size_t>(line) * lineStride;
  }
  std::uint8_t* Row(std::int32_t line) const { return rows + static_cast<std::size_t>(line) * rowStride; }

  // Reads the separation runs of `lines` lines from image line `from`. A run
  // cut short by the end of the file keeps the bytes the previous line left
  // in its place, as one buffer per separation does (a batch of one line is
  // that buffer; the line before a batch's first is the previous batch's
  // last, which is all zeros before the first batch).
  void Read(BufferedReader& reader, std::int32_t from, std::int32_t lines) {
    first = from;
    count = lines;
    for (std::int32_t i = 0; i < count; ++i) {
      for (int s = 0; s < 4; ++s) {
        std::uint8_t* at = Separation(i, s);
        const std::size_t got = reader.Read(at, run);
        if (got == run) continue;
        const std::uint8_t* before = i > 0 ? Separation(i - 1, s) : previous->Separation(previous->lines - 1, s);
        if (before != at) std::memcpy(at + got, before + got, run - got);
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

  // Hands the converted rows to the host in order, up to the first line
  // whose conversion failed; returns that line's status, or FLT_OK.
  std::int32_t Deliver(const FltLoadRecord& record, std::int32_t imageLines) const {
    for (std::int32_t i = 0; i < count; ++i) {
      if (statuses[i] != CT_OK) return statuses[i];
      DeliverRow(record, Row(i), first + i, imageLines);
    }
    return FLT_OK;
  }
};

// Lines per batch worth converting on `spare` threads beside the caller; 1
// when the image is too small or its engine's runs cannot share a handle.
std::int32_t LinesPerBatch(const CmykConversion& conversion, std::int32_t width, std::int32_t lines, int spare) {
  if (!conversion.concurrentRuns() || spare == 0 || width <= 0 ||
      static_cast<std::int64_t>(width) * lines < kBatchMinimumPixels) {
    return 1;
  }
  const std::int64_t byPixels = kBatchPixels / width;
  const std::int64_t byCount = (static_cast<std::int64_t>(lines) + kFewestBatches - 1) / kFewestBatches;
  return static_cast<std::int32_t>(std::max<std::int64_t>(std::min(byPixels, byCount), 1));
}

// The buffers of kSlots batches of more than one line, zero-filled so that a
// short file gives what one line's buffers give; the threads' source lines
// are shared by the slots, as one batch converts at a time.
struct BatchBuffers {
  HostPtr<std::uint8_t> separations[kSlots];  // per line, the four runs one after the other
  HostPtr<std::uint8_t> rows[kSlots];
  HostPtr<std::int32_t> statuses[kSlots];
  HostPtr<std::uint8_t> sources;

  bool Allocate(std::size_t lines, std::size_t run, std::size_t rowBytes, std::size_t threads, std::size_t width) {
    for (int slot = 0; slot < kSlots; ++slot) {
      separations[slot] = HostAllocZeroedArray<std::uint8_t>(lines * 4 * run);
      if (!separations[slot]) return false;
      rows[slot] = HostAllocZeroedArray<std::uint8_t>(lines * rowBytes);
      if (!rows[slot]) return false;
      statuses[slot] = HostAllocZeroedArray<std::int32_t>(lines);
      if (!statuses[slot]) return false;
    }
    sources = HostAllocZeroedArray<std::uint8_t>(threads * 4 * width);
    return static_cast<bool>(sources);
  }
};

// Lets the workers finish the batch in hand before the buffers they work
// on go, however the load ends.
class PendingBatch {
 public:
  explicit PendingBatch(LineWorkers& workers) : workers_(workers) {}
  ~PendingBatch() { Wait(); }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;
  void Start(Batch& batch) {
    workers_.Start(batch.count, Batch::Convert, &batch);
    started_ = true;
  }
  void Wait() {
    if (started_) workers_.Wait();
    started_ = false;
  }

 private:
  LineWorkers& workers_;
  bool started_ = false;
};

// Batch k converts on the workers while the caller delivers batch k − 1 and
// reads batch k + 1; then the caller joins the conversion of k. Rows reach
// the host in order, on the calling thread, and a failing line ends the
// load once the batch in hand has finished.
std::int32_t LoadPipelined(const FltLoadRecord& record, BufferedReader& reader, Batch (&slots)[kSlots],
                           LineWorkers& workers, std::int32_t lines) {
  const std::int32_t perBatch = slots[0].lines;
  const std::int32_t batches = (lines + perBatch - 1) / perBatch;
  auto linesOf = [&](std::int32_t k) { return std::min(perBatch, lines - k * perBatch); };
  PendingBatch pending(workers);
  slots[0].Read(reader, 0, linesOf(0));
  for (std::int32_t k = 0; k < batches; ++k) {
    Batch& converting = slots[k % kSlots];
    pending.Start(converting);
    if (k > 0) {
      if (const std::int32_t status = slots[(k - 1) % kSlots].Deliver(record, lines); status != FLT_OK) {
        return status;
      }
    }
    if (k + 1 < batches) slots[(k + 1) % kSlots].Read(reader, (k + 1) * perBatch, linesOf(k + 1));
    pending.Wait();
  }
  return slots[(batches - 1) % kSlots].Deliver(record, lines);
}

}  // namespace

std::int32_t LoadCmykLines(const FltLoadRecord& record, const CmykConversion& conversion, BufferedReader& reader,
                           const CmykLineBuffers& line, std::int32_t width, std::int32_t lines, std::size_t run) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  std::int32_t lineStatus = FLT_OK;
  // A batch of one line, in fltLoad's own buffers, on the calling thread.
  Batch one{&conversion, width, 1, run, {line.separation[0], line.separation[1], line.separation[2], line.separation[3]},
            0, line.row, 0, line.source, 0, &lineStatus, nullptr};
  one.previous = &one;

  const int spare = SpareThreads(kMostThreads);
  const std::int32_t perBatch = LinesPerBatch(conversion, width, lines, spare);
  if (perBatch > 1) {
    // Each row has the room of the one-line row buffer, so a host that reads
    // a little past a row sees the same bytes and stays inside the block.
    const auto rowBytes = static_cast<std::size_t>(RowBufferBytes(width));
    const auto threads = static_cast<std::size_t>(spare) + 1;
    BatchBuffers buffers;
    std::optional<LineWorkers> workers;
    if (buffers.Allocate(static_cast<std::size_t>(perBatch), run, rowBytes, threads, w)) workers.emplace(spare);
    // Without threads to share the work the load goes line by line.
    if (workers && workers->threads() > 0) {
      Batch slots[kSlots] = {one, one, one};
      for (int i = 0; i < kSlots; ++i) {
        std::uint8_t* separations = buffers.separations[i].get();
        slots[i] = Batch{&conversion, width, perBatch, run,
                         {separations, separations + run, separations + 2 * run, separations + 3 * run},
                         4 * run, buffers.rows[i].get(), rowBytes, buffers.sources.get(), 4 * w,
                         buffers.statuses[i].get(), &slots[(i + kSlots - 1) % kSlots]};
      }
      return LoadPipelined(record, reader, slots, *workers, lines);
    }
  }

  for (std::int32_t i = 0; i < lines; ++i) {
    one.Read(reader, i, 1);
    Batch::Convert(&one, 0, 0);
    if (const std::int32_t status = one.Deliver(record, lines); status != FLT_OK) return status;
  }
  return FLT_OK;
}

}  // namespace ctkit::filter
