#include "color/icc/kept_grids.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "color/icc/build.h"
#include "color/icc/tags.h"
#include "platform/platform.h"

namespace ctkit::icc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a grid is sampled from, with the profiles' bytes as views (a lookup)
// or as copies (a kept grid's key).
struct KeyView {
  std::span<const std::uint8_t> source, destination;
  std::uint32_t sourceFormat, destinationFormat, points;
  GridRequest request;
};

bool SameRequest(const GridRequest& a, const GridRequest& b) {
  // The white bit for bit: any difference may change a sample.
  return a.intent == b.intent && a.flags == b.flags && std::memcmp(&a.white, &b.white, sizeof a.white) == 0;
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

struct Kept {
  Bytes source, destination;
  std::uint32_t sourceFormat, destinationFormat, points;
  GridRequest request;
  std::vector<std::uint16_t> grid;

  bool Matches(const KeyView& k) const {
    return sourceFormat == k.sourceFormat && destinationFormat == k.destinationFormat && points == k.points &&
           SameRequest(request, k.request) && SameBytes(source, k.source) && SameBytes(destination, k.destination);
  }
  std::size_t Size() const { return source.size() + destination.size() + grid.size() * sizeof(std::uint16_t); }
};

class Store {
 public:
  std::shared_ptr<const Kept> Find(const KeyView& key) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k->Matches(key); });
    if (found == kept_.end()) {
      ++misses_;
      return nullptr;
    }
    ++hits_;
    // The most recently used first.
    std::rotate(kept_.begin(), found, found + 1);
    return kept_.front();
  }

  void Keep(std::shared_ptr<const Kept> k) {
    std::lock_guard lock(mutex_);
    // Another thread may have sampled the same grid meanwhile.
    const KeyView key{k->source, k->destination, k->sourceFormat, k->destinationFormat, k->points, k->request};
    if (std::any_of(kept_.begin(), kept_.end(), [&](const auto& other) { return other->Matches(key); })) return;
    bytes_ += k->Size();
    kept_.insert(kept_.begin(), std::move(k));
    while (kept_.size() > kMaxKeptGrids || bytes_ > kMaxKeptBytes) {
      bytes_ -= kept_.back()->Size();
      kept_.pop_back();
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
  std::mutex mutex_;
  std::vector<std::shared_ptr<const Kept>> kept_;
  std::size_t bytes_ = 0;
  std::uint64_t hits_ = 0, misses_ = 0;
};

// Destroyed, with every kept grid, when the module is unloaded.
Store& TheStore() {
  static Store store;
  return store;
}

// A profile's bytes: its private copy, or the whole file read into `file`.
// False when the file cannot be read whole or the bytes could never be kept.
bool ProfileBytes(IccProfile* p, Bytes& file, std::span<const std::uint8_t>& bytes) {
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

std::size_t GridSamples(const IccLut* lut) {
  std::size_t nodes = 1;
  for (std::uint32_t k = 0; k < lut->inputCount; ++k) nodes *= lut->gridPoints;
  return nodes * lut->outputCount;
}

}  // namespace

bool SampleGridKept(IccTransform* t, std::uint32_t points, const GridRequest& request) {
  Bytes sourceFile, destinationFile;
  KeyView key{{}, {}, t->sourceFormat, t->destinationFormat, points, request};
  if (!ProfileBytes(t->sourceProfile, sourceFile, key.source) ||
      !ProfileBytes(t->destinationProfile, destinationFile, key.destination)) {
    return SampleGrid(t, points);
  }
  Store& store = TheStore();
  if (const std::shared_ptr<const Kept> kept = store.Find(key)) {
    LutPtr lut(LutNew());
    if (!lut ||
        !LutAllocGrid(lut.get(), points, FormatChannels(t->sourceFormat), FormatChannels(t->destinationFormat)) ||
        GridSamples(lut.get()) != kept->grid.size()) {
      return false;
    }
    std::memcpy(lut->grid, kept->grid.data(), kept->grid.size() * sizeof(std::uint16_t));
    t->gridLut = lut.release();
    return true;
  }
  if (!SampleGrid(t, points)) return false;
  try {
    auto k = std::make_shared<Kept>();
    k->source.assign(key.source.begin(), key.source.end());
    k->destination.assign(key.destination.begin(), key.destination.end());
    k->sourceFormat = t->sourceFormat;
    k->destinationFormat = t->destinationFormat;
    k->points = points;
    k->request = request;
    k->grid.assign(t->gridLut->grid, t->gridLut->grid + GridSamples(t->gridLut));
    if (k->Size() <= kMaxKeptBytes) store.Keep(std::move(k));
  } catch (const std::bad_alloc&) {
    // Not kept; the transform has its grid all the same.
  }
  return true;
}

KeptGridCounts KeptGrids() { return TheStore().Counts(); }

void EmptyKeptGrids() { TheStore().Empty(); }

}  // namespace ctkit::icc
