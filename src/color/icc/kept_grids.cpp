#include "color/icc/kept_grids.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "color/icc/lut_ab.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/tag_table.h"
#include "color/icc/tags.h"
#include "ctkit/host.h"
#include "platform/platform.h"

namespace ctkit::icc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// ---- Copies of a build's records, outside the host's blocks -------------------------
//
// Each copy keeps the record with its pointers cleared and, beside it, every
// block the record pointed to, with the block's exact extent. Giving a copy
// back allocates one host block per block the build had, so the transform
// holds what a fresh build holds.

Samples SamplesOf(const std::uint16_t* block, std::size_t count) {
  return block == nullptr ? Samples{} : Samples(block, block + count);
}

// A host block holding `samples`; null for none, or when memory runs out
// (`ok` is then cleared).
std::uint16_t* HostSamples(const Samples& samples, bool& ok) {
  if (samples.empty()) return nullptr;
  auto* block = static_cast<std::uint16_t*>(HostAlloc(samples.size() * sizeof(std::uint16_t)));
  if (block == nullptr) {
    ok = false;
    return nullptr;
  }
  std::memcpy(block, samples.data(), samples.size() * sizeof(std::uint16_t));
  return block;
}

std::size_t SampleBytes(const Samples& s) { return s.size() * sizeof(std::uint16_t); }

std::size_t Nodes(std::uint32_t points, std::uint32_t inputs) {
  std::size_t n = 1;
  for (std::uint32_t k = 0; k < inputs; ++k) n *= points;
  return n;
}

struct LutCopy {
  IccLut record{};
  std::array<Samples, kMaxChannels> inputCurves, outputCurves;
  Samples grid;

  // `spare`: entries the grid block has after its nodes (a sampled grid's
  // four for the vector rows).
  LutCopy(const IccLut& lut, std::size_t spare) : record(lut) {
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
      if (c < lut.inputCount) inputCurves[c] = SamplesOf(lut.inputCurves[c], lut.inputEntries);
      if (c < lut.outputCount) outputCurves[c] = SamplesOf(lut.outputCurves[c], lut.outputEntries);
      record.inputCurves[c] = record.outputCurves[c] = nullptr;
    }
    if (lut.grid != nullptr) grid = SamplesOf(lut.grid, Nodes(lut.gridPoints, lut.inputCount) * lut.outputCount + spare);
    record.grid = nullptr;
  }
  std::size_t Bytes() const {
    std::size_t n = sizeof *this + SampleBytes(grid);
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) n += SampleBytes(inputCurves[c]) + SampleBytes(outputCurves[c]);
    return n;
  }
  bool Restore(IccLut** into) const {
    *into = LutNew();
    if (*into == nullptr) return false;
    IccLut& lut = **into;
    lut = record;
    bool ok = true;
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
      lut.inputCurves[c] = HostSamples(inputCurves[c], ok);
      lut.outputCurves[c] = HostSamples(outputCurves[c], ok);
    }
    lut.grid = HostSamples(grid, ok);
    return ok;
  }
};

struct LutABCopy {
  IccLutAB record{};
  std::array<Samples, kMaxChannels> aTables;
  std::array<Samples, 3> mTables, bTables;
  Samples grid;

  explicit LutABCopy(const IccLutAB& lut) : record(lut) {
    auto take = [](ToneCurve& curve, Samples& table) {
      if (curve.kind == kToneTable) table = SamplesOf(curve.table, curve.entries);
      curve.table = nullptr;
    };
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) take(record.aCurves[c], aTables[c]);
    for (int c = 0; c < 3; ++c) {
      take(record.mCurves[c], mTables[c]);
      take(record.bCurves[c], bTables[c]);
    }
    if (lut.grid != nullptr && lut.inputCount > 0) grid = SamplesOf(lut.grid, lut.gridStrides[0] * lut.gridPoints[0]);
    record.grid = nullptr;
  }
  std::size_t Bytes() const {
    std::size_t n = sizeof *this + SampleBytes(grid);
    for (const Samples& s : aTables) n += SampleBytes(s);
    for (int c = 0; c < 3; ++c) n += SampleBytes(mTables[c]) + SampleBytes(bTables[c]);
    return n;
  }
  bool Restore(IccLutAB** into) const {
    *into = LutABNew();
    if (*into == nullptr) return false;
    IccLutAB& lut = **into;
    lut = record;
    bool ok = true;
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) lut.aCurves[c].table = HostSamples(aTables[c], ok);
    for (int c = 0; c < 3; ++c) {
      lut.mCurves[c].table = HostSamples(mTables[c], ok);
      lut.bCurves[c].table = HostSamples(bTables[c], ok);
    }
    lut.grid = HostSamples(grid, ok);
    return ok;
  }
};

struct MatrixCurvesCopy {
  IccMatrixCurves record{};
  std::array<Samples, 3> curves;

  explicit MatrixCurvesCopy(const IccMatrixCurves& r) : record(r) {
    for (int c = 0; c < 3; ++c) {
      curves[c] = SamplesOf(r.curves[c], r.curveParams.points);
      record.curves[c] = nullptr;
    }
  }
  std::size_t Bytes() const {
    return sizeof *this + SampleBytes(curves[0]) + SampleBytes(curves[1]) + SampleBytes(curves[2]);
  }
  bool Restore(IccMatrixCurves** into) const {
    *into = static_cast<IccMatrixCurves*>(HostAllocZeroed(sizeof(IccMatrixCurves), 1));
    if (*into == nullptr) return false;
    **into = record;
    bool ok = true;
    for (int c = 0; c < 3; ++c) (*into)->curves[c] = HostSamples(curves[c], ok);
    return ok;
  }
};

template <typename Copy, typename Record, typename... Extra>
std::unique_ptr<const Copy> CopyOf(const Record* r, std::size_t& bytes, Extra... extra) {
  if (r == nullptr) return nullptr;
  auto copy = std::make_unique<const Copy>(*r, extra...);
  bytes += copy->Bytes();
  return copy;
}

template <typename Copy, typename Record>
bool RestoreInto(const std::unique_ptr<const Copy>& copy, Record** into) {
  return copy == nullptr || copy->Restore(into);
}

// ---- The store ------------------------------------------------------------------------

bool SameRequest(const BuildRequest& a, const BuildRequest& b) {
  // The white bit for bit: any difference may change a sample.
  return a.intent == b.intent && a.grid.threeInputs == b.grid.threeInputs &&
         a.grid.fourInputs == b.grid.fourInputs && std::memcmp(&a.white, &b.white, sizeof a.white) == 0;
}

bool EqualBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

struct Kept {
  Bytes source, destination;
  std::uint32_t sourceFormat = 0, destinationFormat = 0;
  BuildRequest request{};
  // What the build set besides its profiles, formats, packers and fast rows.
  RowEvaluator evaluate = nullptr;
  StageFunction inputStage = nullptr, outputStage = nullptr;
  PcsFunction pcsConversion = nullptr;
  std::int32_t pcsScale[3] = {}, pcsOffset[3] = {};
  PcsPhase sourcePhase = 0, destinationPhase = 0;
  std::unique_ptr<const LutCopy> inputLut, outputLut, gridLut;
  std::unique_ptr<const LutABCopy> inputLutAB, outputLutAB;
  std::unique_ptr<const MatrixCurvesCopy> inputMatrixCurves, outputMatrixCurves, combinedMatrixCurves;
  std::size_t bytes = 0;

  bool SameShape(const BuildKey& k) const {
    return sourceFormat == k.sourceFormat && destinationFormat == k.destinationFormat &&
           SameRequest(request, k.request) && source.size() == k.source.size() &&
           destination.size() == k.destination.size();
  }
  bool SameBytes(const BuildKey& k) const {
    return EqualBytes(source, k.source) && EqualBytes(destination, k.destination);
  }
  bool Matches(const BuildKey& k) const { return SameShape(k) && SameBytes(k); }
};

// Kept items, most recently used first, bounded in count and bytes. An
// item answers SameShape(key) (everything but the key's bytes, cheaply),
// SameBytes(key) (the rest) and Matches(key) (both), and holds its size in
// `bytes`.
template <typename Item, typename Key, std::size_t kMostItems>
class Store {
 public:
  explicit Store(std::size_t bytes) : maxBytes_(bytes) {}

  // The bytes of a key are compared outside the lock: they are whole
  // profiles and tables, and threads that load at once would otherwise
  // queue for one another's comparisons. Under the lock only the items of
  // the same shape are taken aside (each held, so that one dropped
  // meanwhile stays whole) and, afterwards, the one found is marked used.
  std::shared_ptr<const Item> Find(const Key& key) {
    std::array<std::shared_ptr<const Item>, kMostItems> candidates;
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      for (const Entry& e : kept_) {
        if (e.item->SameShape(key)) candidates[count++] = e.item;
      }
    }
    const auto found = std::find_if(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                                    [&](const std::shared_ptr<const Item>& item) { return item->SameBytes(key); });
    std::lock_guard lock(mutex_);
    if (found == candidates.begin() + static_cast<std::ptrdiff_t>(count)) {
      ++misses_;
      return nullptr;
    }
    ++hits_;
    const auto entry = std::find_if(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.item == *found; });
    if (entry != kept_.end()) {
      entry->used = true;
      std::rotate(kept_.begin(), entry, entry + 1);
    }
    return std::move(*found);
  }

  void Keep(std::shared_ptr<const Item> item, const Key& key) {
    if (item->bytes > maxBytes_) return;
    std::lock_guard lock(mutex_);
    // Another thread may have made the same item meanwhile.
    if (std::any_of(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.item->Matches(key); })) return;
    bytes_ += item->bytes;
    kept_.insert(kept_.begin(), Entry{std::move(item), false});
    while (kept_.size() > kMostItems || bytes_ > maxBytes_) {
      // The least recently used item that was never taken goes first, so
      // that a stream of items made once (a batch of files with profiles of
      // their own) does not push out what a process makes again and again;
      // when every item was taken, the least recently used.
      auto drop = std::find_if(kept_.rbegin(), kept_.rend(), [](const Entry& e) { return !e.used; });
      if (drop == kept_.rend()) drop = kept_.rbegin();
      bytes_ -= drop->item->bytes;
      kept_.erase(std::next(drop).base());
    }
  }

  KeptGridCounts Counts() {
    std::lock_guard lock(mutex_);
    return KeptGridCounts{kept_.size(), bytes_, hits_, misses_};
  }

  void Empty() {
    std::lock_guard lock(mutex_);
    kept_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::shared_ptr<const Item> item;
    bool used;  // taken since it was kept
  };
  const std::size_t maxBytes_;
  std::mutex mutex_;
  std::vector<Entry> kept_;
  std::size_t bytes_ = 0;
  std::uint64_t hits_ = 0, misses_ = 0;
};

// A table tag's parsed record, keyed by the tag's bytes (type included).
struct KeptTable {
  Bytes tag;
  std::unique_ptr<const LutCopy> lut;
  std::unique_ptr<const LutABCopy> lutAB;
  std::size_t bytes = 0;

  bool SameShape(std::span<const std::uint8_t> k) const { return tag.size() == k.size(); }
  bool SameBytes(std::span<const std::uint8_t> k) const { return EqualBytes(tag, k); }
  bool Matches(std::span<const std::uint8_t> k) const { return SameBytes(k); }
};

// Destroyed, with everything kept, when the module is unloaded.
Store<Kept, BuildKey, kMaxKeptGrids>& TheStore() {
  static Store<Kept, BuildKey, kMaxKeptGrids> store(kMaxKeptBytes);
  return store;
}
Store<KeptTable, std::span<const std::uint8_t>, kMaxKeptTables>& TheTables() {
  static Store<KeptTable, std::span<const std::uint8_t>, kMaxKeptTables> tables(kMaxKeptTableBytes);
  return tables;
}

// A profile's bytes: its private copy, or the whole file read into `file`.
// False when the file cannot be read whole or the bytes could never be kept.
bool ProfileBytes(const IccProfile* p, Bytes& file, std::span<const std::uint8_t>& bytes) {
  if (p == nullptr || p->dataSize > kMaxKeptBytes / 4) return false;
  const auto size = static_cast<std::size_t>(p->dataSize);
  if (p->memoryBacked) {
    if (p->copy == nullptr) return false;
    bytes = std::span<const std::uint8_t>(p->copy, size);
    return true;
  }
  if (p->stream < 0) return false;
  try {
    file.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Tag reads seek where they read, so the file's position is free to move.
  if (platform::SeekFile(p->stream, 0, 0) != 0) return false;
  for (std::size_t done = 0; done < size;) {
    const std::int64_t got = platform::ReadFile(p->stream, file.data() + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  bytes = file;
  return true;
}

}  // namespace

bool BuildKey::Gather(const IccTransform* t, const BuildRequest& asked) {
  sourceFormat = t->sourceFormat;
  destinationFormat = t->destinationFormat;
  request = asked;
  return ProfileBytes(t->sourceProfile, sourceFile_, source) &&
         ProfileBytes(t->destinationProfile, destinationFile_, destination);
}

KeptBuild TakeKeptBuild(IccTransform* t, const BuildKey& key) {
  const std::shared_ptr<const Kept> k = TheStore().Find(key);
  if (!k) return KeptBuild::kNone;
  t->evaluate = k->evaluate;
  t->inputStage = k->inputStage;
  t->outputStage = k->outputStage;
  t->pcsConversion = k->pcsConversion;
  std::memcpy(t->pcsScale, k->pcsScale, sizeof t->pcsScale);
  std::memcpy(t->pcsOffset, k->pcsOffset, sizeof t->pcsOffset);
  t->sourcePhase = k->sourcePhase;
  t->destinationPhase = k->destinationPhase;
  const bool restored =
      RestoreInto(k->inputLut, &t->inputLut) && RestoreInto(k->outputLut, &t->outputLut) &&
      RestoreInto(k->gridLut, &t->gridLut) && RestoreInto(k->inputLutAB, &t->inputLutAB) &&
      RestoreInto(k->outputLutAB, &t->outputLutAB) && RestoreInto(k->inputMatrixCurves, &t->inputMatrixCurves) &&
      RestoreInto(k->outputMatrixCurves, &t->outputMatrixCurves) &&
      RestoreInto(k->combinedMatrixCurves, &t->combinedMatrixCurves);
  return restored ? KeptBuild::kTaken : KeptBuild::kNoMemory;
}

void KeepBuild(const IccTransform* t, const BuildKey& key) {
  try {
    auto k = std::make_shared<Kept>();
    k->source.assign(key.source.begin(), key.source.end());
    k->destination.assign(key.destination.begin(), key.destination.end());
    k->sourceFormat = key.sourceFormat;
    k->destinationFormat = key.destinationFormat;
    k->request = key.request;
    k->evaluate = t->evaluate;
    k->inputStage = t->inputStage;
    k->outputStage = t->outputStage;
    k->pcsConversion = t->pcsConversion;
    std::memcpy(k->pcsScale, t->pcsScale, sizeof k->pcsScale);
    std::memcpy(k->pcsOffset, t->pcsOffset, sizeof k->pcsOffset);
    k->sourcePhase = t->sourcePhase;
    k->destinationPhase = t->destinationPhase;
    std::size_t& bytes = k->bytes;
    bytes = sizeof(Kept) + k->source.size() + k->destination.size();
    k->inputLut = CopyOf<LutCopy>(t->inputLut, bytes, std::size_t{0});
    k->outputLut = CopyOf<LutCopy>(t->outputLut, bytes, std::size_t{0});
    k->gridLut = CopyOf<LutCopy>(t->gridLut, bytes, kGridSpareEntries);
    k->inputLutAB = CopyOf<LutABCopy>(t->inputLutAB, bytes);
    k->outputLutAB = CopyOf<LutABCopy>(t->outputLutAB, bytes);
    k->inputMatrixCurves = CopyOf<MatrixCurvesCopy>(t->inputMatrixCurves, bytes);
    k->outputMatrixCurves = CopyOf<MatrixCurvesCopy>(t->outputMatrixCurves, bytes);
    k->combinedMatrixCurves = CopyOf<MatrixCurvesCopy>(t->combinedMatrixCurves, bytes);
    TheStore().Keep(std::move(k), key);
  } catch (const std::bad_alloc&) {
    // Not kept; the transform is whole all the same.
  }
}

bool TakeKeptTable(std::span<const std::uint8_t> tag, TagValue* value) {
  if (tag.size() < kKeptTableMinimum) return false;
  const std::shared_ptr<const KeptTable> k = TheTables().Find(tag);
  if (!k) return false;
  if (k->lut != nullptr) {
    IccLut* lut = nullptr;
    const bool restored = k->lut->Restore(&lut);
    value->lut.reset(lut);
    if (!restored) value->lut.reset();
    return restored;
  }
  IccLutAB* lut = nullptr;
  const bool restored = k->lutAB->Restore(&lut);
  value->lutAB.reset(lut);
  if (!restored) value->lutAB.reset();
  return restored;
}

void KeepTable(std::span<const std::uint8_t> tag, const TagValue& value) {
  if (tag.size() < kKeptTableMinimum || (value.lut == nullptr) == (value.lutAB == nullptr)) return;
  try {
    auto k = std::make_shared<KeptTable>();
    k->tag.assign(tag.begin(), tag.end());
    k->bytes = sizeof(KeptTable) + tag.size();
    k->lut = CopyOf<LutCopy>(value.lut.get(), k->bytes, std::size_t{0});
    k->lutAB = CopyOf<LutABCopy>(value.lutAB.get(), k->bytes);
    TheTables().Keep(std::move(k), tag);
  } catch (const std::bad_alloc&) {
    // Not kept; the table was read all the same.
  }
}

KeptGridCounts KeptGrids() { return TheStore().Counts(); }
KeptGridCounts KeptTables() { return TheTables().Counts(); }

void EmptyKeptGrids() {
  TheStore().Empty();
  TheTables().Empty();
}

}  // namespace ctkit::icc
