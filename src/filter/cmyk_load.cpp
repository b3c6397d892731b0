#include "filter/cmyk_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "color/engine/module_run.h"
#include "ctkit/load_threads.h"
#include "filter/line_workers.h"
#include "filter/load_rows.h"
#include "platform/sync.h"
#include "platform/thread.h"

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

// Images smaller than this load line by line: starting threads would cost
// more than they save.
constexpr std::int64_t kParallelMinimumPixels = std::int64_t{1} << 18;
// Pixels of the lines in flight, at most (each holds 9 bytes per pixel and
// more). Every page of the ring is a fresh one to fault in at the start and
// to give back at the end, on the calling thread, which the load waits for:
// a ring of a few pieces keeps the workers fed and costs less than a larger
// one (measured with ctconv on 4000 × 3000 and 12000 × 8000 files).
constexpr std::int64_t kRingPixels = std::int64_t{1} << 19;
// The ring holds no more than this share of the image's lines, so that
// reading, converting and delivering overlap for most of the load.
constexpr std::int32_t kRingShareOfImage = 3;  // in eighths
// Bytes of lines the ring reads in one request (at most a quarter of the
// ring, so that reading and converting overlap): a piece larger than the
// reader's block goes from the file straight into the ring's slots.
constexpr std::size_t kReadPieceBytes = std::size_t{1} << 20;
// Pixels of the lines a load on the calling thread converts before it
// delivers them, at most (about 5 bytes of rows each).
constexpr std::int64_t kBatchPixels = std::int64_t{1} << 14;
// Threads beside the caller, at most.
constexpr int kMostThreads = 7;
// The host's cap on them (fltSetLoadThreads).
std::atomic<int> gLoadThreadCap{kMostThreads};

using runtime::HostAllocZeroedArray;
using runtime::HostPtr;

// One line of C, M, Y, K runs to a B, G, R row, with the thread's own
// source line.
std::int32_t ConvertLine(const CmykConversion& conversion, std::uint8_t* const (&separations)[4],
                         std::uint8_t* source, std::uint8_t* row, std::int32_t width) {
  BuildCmykLine(separations[0], separations[1], separations[2], separations[3], source, width);
  return conversion.Run(source, row, width);
}

// Lines of a batch converted on the calling thread before their rows go to
// the host.
std::int32_t BatchLines(std::int32_t width, std::int32_t lines) {
  if (width <= 0) return 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(kBatchPixels / width, 1, lines));
}

// Lines on the calling thread, in fltLoad's own buffers: read, converted
// and delivered one at a time, or, given a block of `batch` rows, converted
// a batch at a time and then delivered, so that a host whose callback must
// take a lock (an interpreter's, say) takes it for a burst of rows rather
// than between every two lines. The same rows either way; the first line
// whose conversion fails ends the load after the rows before it. A run cut
// short by the end of the file keeps the bytes the line before left in the
// buffer.
std::int32_t LoadLineByLine(const FltLoadRecord& record, const CmykConversion& conversion, BufferedReader& reader,
                            const CmykLineBuffers& line, std::int32_t width, std::int32_t lines, std::size_t run) {
  const std::int32_t batch = BatchLines(width, lines);
  const auto rowBytes = static_cast<std::size_t>(RowBufferBytes(width));
  // Each row has the room of the one-line row buffer, zero-filled past it.
  HostPtr<std::uint8_t> rows;
  if (batch > 1) rows = HostAllocZeroedArray<std::uint8_t>(static_cast<std::size_t>(batch) * rowBytes);
  const std::int32_t step = rows ? batch : 1;
  for (std::int32_t first = 0; first < lines; first += step) {
    const std::int32_t count = std::min(step, lines - first);
    std::int32_t status = CT_OK;
    std::int32_t converted = 0;
    for (; converted < count; ++converted) {
      for (std::uint8_t* separation : line.separation) reader.Read(separation, run);
      std::uint8_t* row = rows ? rows.get() + static_cast<std::size_t>(converted) * rowBytes : line.row;
      if (status = ConvertLine(conversion, line.separation, line.source, row, width); status != CT_OK) break;
    }
    for (std::int32_t k = 0; k < converted; ++k) {
      std::uint8_t* row = rows ? rows.get() + static_cast<std::size_t>(k) * rowBytes : line.row;
      DeliverRow(record, row, first + k, lines);
    }
    if (status != CT_OK) return status;
  }
  return FLT_OK;
}

// Lines the ring holds when the image is worth converting on `spare`
// threads beside the caller; 0 when it is too small or its engine's runs
// cannot share a handle.
std::int32_t RingLines(const CmykConversion& conversion, std::int32_t width, std::int32_t lines, int spare) {
  if (!conversion.concurrentRuns() || spare == 0 || width <= 0 ||
      static_cast<std::int64_t>(width) * lines < kParallelMinimumPixels) {
    return 0;
  }
  const std::int64_t byPixels = kRingPixels / width;
  const std::int64_t byShare = (static_cast<std::int64_t>(lines) * kRingShareOfImage + 7) / 8;
  // Room for a line per thread and one being read, or the threads starve.
  const std::int64_t least = static_cast<std::int64_t>(spare) + 2;
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max({std::min(byPixels, byShare), least}), lines));
}

// Lines in flight between the calling thread, which reads them and hands
// them to the host in order, and the workers, which convert them as soon as
// they are read. Image line i lives in slot i mod capacity: its four runs
// one after the other at separations + slot × 4 × run, its row at rows +
// slot × rowStride. A slot is read again only once its line was delivered,
// so at most `capacity` lines are in flight and nobody waits at batch ends.
struct LineRing {
  const CmykConversion* conversion;
  std::int32_t width;
  std::int32_t lines;     // of the image
  std::int32_t capacity;  // slots
  std::size_t run;
  std::uint8_t* separations;
  std::uint8_t* rows;
  std::size_t rowStride;
  std::uint8_t* sources;  // one line of source pixels per thread
  std::int32_t* statuses;  // per slot
  std::int32_t* done;     // per slot: 1 + the line converted there, 0 before
  std::int32_t readPiece;  // lines read in one request, at most

  std::int32_t read = 0;                  // lines read, on the calling thread
  std::atomic<std::int32_t> readUpTo{0};  // lines [0, readUpTo) are read, for the workers
  std::atomic<std::int32_t> next{0};      // the next line to convert
  std::atomic<bool> stop{false};
  // Sleeping, and the condition that wakes it: workers when no line is
  // ready to convert, the caller when the line to deliver is not converted.
  platform::Mutex mutex{};
  platform::Condition input{}, output{};
  std::atomic<int> workersWaiting{0};
  std::atomic<bool> callerWaiting{false};

  std::size_t Slot(std::int32_t line) const { return static_cast<std::size_t>(line % capacity); }
  std::uint8_t* Separation(std::int32_t line, int s) const {
    return separations + (Slot(line) * 4 + static_cast<std::size_t>(s)) * run;
  }
  std::uint8_t* Row(std::int32_t line) const { return rows + Slot(line) * rowStride; }
  // The done marks and callerWaiting are both sequentially consistent: the
  // worker stores a mark and then looks for a waiting caller, the caller
  // says it waits and then looks at the mark, so at least one of them sees
  // the other's store and no wake-up is lost.
  bool Converted(std::int32_t line) const {
    return std::atomic_ref<std::int32_t>(done[Slot(line)]).load() == line + 1;
  }

  // Reads lines [from, from + count), whose slots follow one another, in
  // one request: the slots of consecutive lines hold their runs in the
  // file's own order, so a large piece goes from the file straight into
  // the ring. Runs cut short by the end of the file keep the bytes of the
  // line before, as one buffer per separation does; before line 0 that is
  // the ring's zeros.
  void Read(BufferedReader& reader, std::int32_t from, std::int32_t count) {
    const std::size_t lineBytes = 4 * run;
    const std::size_t wanted = static_cast<std::size_t>(count) * lineBytes;
    const std::size_t got = reader.Read(Separation(from, 0), wanted);
    if (got < wanted) CompleteShortLines(from, count, got);
    readUpTo.store(from + count);
    // One sleeping worker is woken per piece, and each worker that takes a
    // line wakes the next while read lines are left (WakeAnother): the
    // reading thread, which the whole load waits for, makes one wake-up,
    // the workers the others.
    if (workersWaiting.load() > 0) {
      std::lock_guard lock(mutex);
      input.notify_one();
    }
  }

  // After `line` was taken: wakes another sleeping worker when read lines
  // are left for it, and every one when it was the last line, so that they
  // end while the calling thread delivers the last rows.
  void WakeAnother(std::int32_t line) {
    if (workersWaiting.load() == 0) return;
    const bool last = line == lines - 1;
    if (!last && next.load() >= readUpTo.load()) return;
    std::lock_guard lock(mutex);
    if (last) {
      input.notify_all();
    } else {
      input.notify_one();
    }
  }

  // On the calling thread: reads the next piece of lines once the ring has
  // room for a piece or for all that is left, `delivered` lines having left
  // it; false, with nothing read, when it has not.
  bool ReadPiece(BufferedReader& reader, std::int32_t delivered) {
    const std::int32_t room = delivered + capacity - read;
    const std::int32_t rest = lines - read;
    if (rest == 0 || (room < readPiece && room < rest)) return false;
    const auto untilWrap = static_cast<std::int32_t>(capacity - Slot(read));
    const std::int32_t count = std::min({rest, room, untilWrap, readPiece});
    Read(reader, read, count);
    read += count;
    return true;
  }

  // The runs of lines [from, from + count) beyond the `got` bytes read.
  void CompleteShortLines(std::int32_t from, std::int32_t count, std::size_t got) {
    for (std::int32_t line = from; line < from + count; ++line) {
      for (int s = 0; s < 4; ++s) {
        const std::size_t start = (static_cast<std::size_t>(line - from) * 4 + static_cast<std::size_t>(s)) * run;
        const std::size_t have = got > start ? std::min(run, got - start) : 0;
        if (have == run) continue;
        std::uint8_t* at = Separation(line, s);
        if (line == 0) {
          std::memset(at + have, 0, run - have);
        } else {
          std::memcpy(at + have, Separation(line - 1, s) + have, run - have);
        }
      }
    }
  }

  // A read line nobody converts yet, or -1.
  std::int32_t Take() {
    std::int32_t line = next.load();
    while (line < readUpTo.load()) {
      if (next.compare_exchange_weak(line, line + 1)) return line;
    }
    return -1;
  }

  void Convert(std::int32_t line, int thread) {
    std::uint8_t* const runs[4] = {Separation(line, 0), Separation(line, 1), Separation(line, 2), Separation(line, 3)};
    std::uint8_t* source = sources + static_cast<std::size_t>(thread) * 4 * static_cast<std::size_t>(width);
    statuses[Slot(line)] = ConvertLine(*conversion, runs, source, Row(line), width);
    std::atomic_ref<std::int32_t>(done[Slot(line)]).store(line + 1);
    if (callerWaiting.load()) {
      std::lock_guard lock(mutex);
      output.notify_one();
    }
  }

  // A worker: converts read lines until every line is taken or the load
  // stops.
  static void Work(void* context, std::int32_t, int thread) {
    LineRing& ring = *static_cast<LineRing*>(context);
    while (!ring.stop.load()) {
      if (const std::int32_t line = ring.Take(); line >= 0) {
        ring.WakeAnother(line);
        ring.Convert(line, thread);
        continue;
      }
      if (ring.next.load() >= ring.lines) return;
      std::unique_lock lock(ring.mutex);
      ++ring.workersWaiting;
      ring.input.wait(lock, [&] {
        const std::int32_t taken = ring.next.load();
        return ring.stop.load() || taken < ring.readUpTo.load() || taken >= ring.lines;
      });
      --ring.workersWaiting;
    }
  }

  // The caller's side: reads ahead as far as the ring allows, delivers the
  // converted lines in order, converts a line itself when it has nothing
  // else to do, and sleeps only when the line to deliver is in a worker's
  // hands; after each piece read, `joining` may add threads. Returns the
  // status of the first line whose conversion failed, or FLT_OK.
  template <class Joining>
  std::int32_t Pump(const FltLoadRecord& record, BufferedReader& reader, Joining& joining) {
    for (std::int32_t delivered = 0; delivered < lines;) {
      // Lines are read a piece at a time, as far as the ring has room; the
      // read lines ahead keep the workers busy meanwhile.
      bool readAny = false;
      while (ReadPiece(reader, delivered)) readAny = true;
      if (readAny) joining.TryJoin();
      if (Converted(delivered)) {
        if (const std::int32_t status = statuses[Slot(delivered)]; status != CT_OK) return status;
        DeliverRow(record, Row(delivered), delivered, lines);
        ++delivered;
        continue;
      }
      if (const std::int32_t line = Take(); line >= 0) {
        if (line == lines - 1) WakeAnother(line);  // the sleeping workers may end
        Convert(line, 0);
        continue;
      }
      std::unique_lock lock(mutex);
      callerWaiting.store(true);
      output.wait(lock, [&] { return Converted(delivered); });
      callerWaiting.store(false);
    }
    return FLT_OK;
  }

  // Ends the workers' loops, however the load ends.
  void Stop() {
    stop.store(true);
    std::lock_guard lock(mutex);
    input.notify_all();
  }
};

// The ring's blocks, zero-filled so that a short file gives what one line's
// buffers give.
struct RingBuffers {
  HostPtr<std::uint8_t> separations;
  HostPtr<std::uint8_t> rows;
  HostPtr<std::int32_t> statuses;
  HostPtr<std::int32_t> done;
  HostPtr<std::uint8_t> sources;

  bool Allocate(std::size_t lines, std::size_t run, std::size_t rowBytes, std::size_t threads, std::size_t width) {
    separations = HostAllocZeroedArray<std::uint8_t>(lines * 4 * run);
    if (!separations) return false;
    rows = HostAllocZeroedArray<std::uint8_t>(lines * rowBytes);
    if (!rows) return false;
    statuses = HostAllocZeroedArray<std::int32_t>(lines);
    if (!statuses) return false;
    done = HostAllocZeroedArray<std::int32_t>(lines);
    if (!done) return false;
    sources = HostAllocZeroedArray<std::uint8_t>(threads * 4 * width);
    return static_cast<bool>(sources);
  }
};

// Stops the workers and waits for them before the ring goes.
class RunningWorkers {
 public:
  RunningWorkers(LineWorkers& workers, LineRing& ring) : workers_(workers), ring_(ring) {
    // The ring is the workers' last range: each ends as soon as no line is
    // left to take, while the calling thread delivers the last rows.
    workers_.Start(workers_.threads(), LineRing::Work, &ring_, LineWorkers::Then::kEnd);
  }
  ~RunningWorkers() {
    ring_.Stop();
    workers_.Wait();
  }
  RunningWorkers(const RunningWorkers&) = delete;
  RunningWorkers& operator=(const RunningWorkers&) = delete;

 private:
  LineWorkers& workers_;
  LineRing& ring_;
};

// Loads on many threads at once share the process's spare threads, and the
// first loads may hold all of them; a load that started with fewer than it
// wanted takes threads as other loads give theirs back, while enough of its
// lines are left to pay for starting them: each such load a fair share of
// those free. Joined threads convert the ring's lines beside the others, each
// with a source line of its own (the ring has one for every thread the load
// wanted).
std::atomic<int> gLoadsShortOfThreads{0};

class JoiningWorkers {
 public:
  JoiningWorkers(LineRing& ring, int started, int wanted) : ring_(ring), next_(started), wanted_(wanted) {
    if (Missing() > 0) gLoadsShortOfThreads.fetch_add(1, std::memory_order_relaxed);
  }
  ~JoiningWorkers() {
    ring_.Stop();
    for (std::optional<Group>& group : groups_) {
      if (group) group->workers.Wait();
    }
    if (Missing() > 0) gLoadsShortOfThreads.fetch_sub(1, std::memory_order_relaxed);
  }
  JoiningWorkers(const JoiningWorkers&) = delete;
  JoiningWorkers& operator=(const JoiningWorkers&) = delete;

  // On the calling thread, between pieces read.
  void TryJoin() {
    if (Missing() == 0 || used_ == kMostThreads) return;
    const std::int32_t left = ring_.lines - ring_.next.load(std::memory_order_relaxed);
    if (left < ring_.lines / kJoinWhileLeft) return;
    const int free = LentThreads::Free();
    if (free == 0) return;
    const int shortLoads = std::max(gLoadsShortOfThreads.load(std::memory_order_relaxed), 1);
    Group& group = groups_[used_].emplace(std::min(Missing(), std::max(free / shortLoads, 1)), ring_, next_);
    const int got = group.workers.threads();
    if (got == 0) {
      // Threads lent and none started: the system has no more to give, so
      // the load stops asking. None lent: other loads took them first.
      if (group.lent.count() > 0) Add(Missing());
      groups_[used_].reset();
      return;
    }
    ++used_;
    Add(got);
    group.workers.Start(got, Group::Work, &group, LineWorkers::Then::kEnd);
  }

 private:
  // A piece of the image this large (an eighth) must be left to convert.
  static constexpr std::int32_t kJoinWhileLeft = 8;

  struct Group {
    Group(int wanted, LineRing& r, int after) : lent(wanted), workers(lent.count()), ring(&r), first(after) {}
    LentThreads lent;
    LineWorkers workers;
    LineRing* ring;
    int first;  // the threads are first + 1 to first + workers.threads()
    static void Work(void* context, std::int32_t index, int thread) {
      const Group& g = *static_cast<const Group*>(context);
      LineRing::Work(g.ring, index, g.first + thread);
    }
  };

  int Missing() const { return wanted_ - next_; }
  // Counts `threads` more beside the caller; a load no longer short of
  // threads leaves the count of those that are.
  void Add(int threads) {
    const bool wasShort = Missing() > 0;
    next_ += threads;
    if (wasShort && Missing() == 0) gLoadsShortOfThreads.fetch_sub(1, std::memory_order_relaxed);
  }

  LineRing& ring_;
  int next_;  // threads the load has beside the caller
  const int wanted_;
  int used_ = 0;
  std::optional<Group> groups_[kMostThreads];
};

// The workers lent to what the calling thread runs before the ring's lines
// (the grid of the conversion being created): the calling thread reads the
// ring's first pieces while the workers take the indices, and takes what is
// left once the ring is full or nothing is left to read.
class ReadingWhileHelped final : public platform::Helpers {
 public:
  ReadingWhileHelped(LineWorkers& workers, LineRing& ring, BufferedReader& reader)
      : workers_(workers), ring_(ring), reader_(reader) {}
  int threads() const override { return workers_.threads(); }
  void Run(std::int32_t count, Job job, void* context) override {
    workers_.Start(count, job, context);
    while (workers_.Untaken() && ring_.ReadPiece(reader_, 0)) {
    }
    workers_.Wait();
  }

 private:
  LineWorkers& workers_;
  LineRing& ring_;
  BufferedReader& reader_;
};

}  // namespace

std::int32_t LoadCmyk(const FltLoadRecord& record, BufferedReader& reader, const CmykLineBuffers& line,
                      std::int32_t width, std::int32_t lines, std::size_t run) {
  CmykConversion conversion;
  const int wanted = SpareThreads(std::min(kMostThreads, gLoadThreadCap.load(std::memory_order_relaxed)));
  const LentThreads lent(wanted);
  const int spare = lent.count();
  // Sized for every thread the load wants, so that those other loads hold
  // now can join it once they are given back.
  const std::int32_t capacity = RingLines(conversion, width, lines, wanted);
  // Each row has the room of the one-line row buffer, so a host that reads
  // a little past a row sees the same bytes and stays inside the block.
  const auto rowBytes = static_cast<std::size_t>(RowBufferBytes(width));
  RingBuffers buffers;
  std::optional<LineWorkers> workers;
  if (capacity > 1 &&
      buffers.Allocate(static_cast<std::size_t>(capacity), run, rowBytes, static_cast<std::size_t>(wanted) + 1,
                       static_cast<std::size_t>(width))) {
    workers.emplace(spare);
  }
  // Without threads to share the work the load goes line by line; one that
  // has none only because other loads hold them goes through the ring, and
  // takes threads as they are given back.
  if (!workers || (workers->threads() == 0 && spare > 0)) {
    workers.reset();
    buffers = RingBuffers{};
    if (const std::int32_t status = conversion.Create(); status != CT_OK) return status;
    return LoadLineByLine(record, conversion, reader, line, width, lines, run);
  }
  const std::size_t lineBytes = 4 * run;
  const auto piece = static_cast<std::int32_t>(std::clamp<std::size_t>(
      (kReadPieceBytes + lineBytes - 1) / lineBytes, 1, static_cast<std::size_t>(std::max(1, capacity / 4))));
  LineRing ring{&conversion, width, lines, capacity, run, buffers.separations.get(), buffers.rows.get(),
                rowBytes, buffers.sources.get(), buffers.statuses.get(), buffers.done.get(), piece};
  {
    // The conversion's grid, when it is sampled, is sampled on the workers
    // while this thread reads the ring's first lines.
    ReadingWhileHelped helpers(*workers, ring, reader);
    const platform::LendHelpers lend(&helpers);
    if (const std::int32_t status = conversion.Create(); status != CT_OK) return status;
  }
  const RunningWorkers running(*workers, ring);
  JoiningWorkers joining(ring, workers->threads(), wanted);
  return ring.Pump(record, reader, joining);
}

}  // namespace ctkit::filter

extern "C" int32_t fltSetLoadThreads(int32_t most) noexcept {
  if (most < 0) return FLT_INVALID_ARGUMENT;
  ctkit::filter::gLoadThreadCap.store(most, std::memory_order_relaxed);
  return FLT_OK;
}
