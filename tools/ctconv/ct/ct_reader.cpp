#include "ct/ct_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ctkit/separations.h"
#include "os/sync.h"

namespace ctconv {
namespace {

PixelKind KindOfSeparations(int separations) {
  if (separations == 1) return PixelKind::kGrey;
  return separations == 4 ? PixelKind::kCmyk : PixelKind::kRgb;
}

// The rows a load may run ahead of the reader: a few, within a few MiB.
std::size_t RingSlots(std::size_t rowBytes) {
  constexpr std::size_t kRingBytes = std::size_t{8} << 20;
  return std::clamp<std::size_t>(kRingBytes / std::max<std::size_t>(rowBytes, 1), 2, 16);
}

// The module's loads call back with each row. Pushed, the rows go straight
// to the pump's sink. Asked for, the load runs on a thread of its own and
// fills a ring of rows, which the reader empties in order; neither side
// waits while the ring has room and rows.
class CtReader final : public RowReader {
 public:
  ~CtReader() override { Stop(); }

  void Configure(const std::string& path, const ImageInfo& info, CtRows rows) {
    info_ = info;
    path_ = path;
    rows_ = rows;
    rowBytes_ = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(info.kind));
  }

  // Starts the load for rows asked for; waits until the module has accepted
  // the file (a first row arrived) or refused it.
  Error StartAsked() {
    asked_ = true;
    ring_.resize(RingSlots(rowBytes_) * rowBytes_);
    worker_ = std::thread([this] { Done(RunSeparations(&CtReader::OnAskedRow)); });
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
    if (filled_ == 0 && status_ != FLT_OK) return FilterFailure(status_);
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }
  bool PushesRows() const override { return !asked_; }

  Error PushRows(RowSink& sink) override {
    sink_ = &sink;
    if (rows_ == CtRows::kLoaded) {
      const std::int32_t status = RunLoad();
      // fltLoad's own failure first, even after the writer's.
      if (status != FLT_OK) return FilterFailure(status);
      if (outOfStep_) return MakeFailure(Status::kBadInput, "rows arrived out of step with the header");
    } else {
      const std::int32_t status = RunSeparations(&CtReader::OnPushedRow);
      if (stopped_) return std::nullopt;  // the writer failed; its failure is the one
      if (outOfStep_) return MakeFailure(Status::kBadInput, "rows asked for out of order");
      if (produced_ < info_.height && status != FLT_OK) return FilterFailure(status);
    }
    if (!stopped_ && produced_ != info_.height) {
      return MakeFailure(Status::kBadInput, "fewer rows than the header promises");
    }
    return std::nullopt;
  }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
    if (filled_ == 0) {
      if (status_ != FLT_OK) return FilterFailure(status_);
      return MakeFailure(Status::kBadInput, "fewer rows than the header promises");
    }
    if (index != taken_ || outOfStep_) {
      return MakeFailure(Status::kBadInput, "rows asked for out of order");
    }
    const std::size_t slots = ring_.size() / rowBytes_;
    std::memcpy(row, ring_.data() + (static_cast<std::size_t>(taken_) % slots) * rowBytes_, rowBytes_);
    ++taken_;
    --filled_;
    // The load waits for half the ring to be free, so that it is woken
    // once for every few rows.
    const bool wake = waiting_ && filled_ <= slots / 2;
    lock.unlock();
    if (wake) changed_.notify_all();
    return std::nullopt;
  }

 private:
  using SeparationCallback = int32_t (*)(void*, uint8_t*, int32_t);

  void Stop() {
    {
      std::lock_guard<Mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // A row for the sink; false once it wants no more or the rows are out of step.
  bool Push(const std::uint8_t* row, std::int32_t index) {
    if (stopped_ || outOfStep_) return false;
    if (index != produced_) {
      outOfStep_ = true;
      return false;
    }
    ++produced_;
    if (!sink_->Take(index, row)) stopped_ = true;
    return !stopped_;
  }

  // Copies a row into the ring, waiting for room; false when the reader no
  // longer wants rows.
  bool Put(const std::uint8_t* row, std::int32_t index) {
    std::unique_lock<Mutex> lock(mutex_);
    const std::size_t slots = ring_.size() / rowBytes_;
    if (filled_ == slots) {
      waiting_ = true;
      changed_.wait(lock, [&] { return filled_ <= slots / 2 || cancelled_; });
      waiting_ = false;
    }
    if (cancelled_ || outOfStep_) return false;
    if (index != produced_) outOfStep_ = true;
    if (!outOfStep_) {
      std::memcpy(ring_.data() + (static_cast<std::size_t>(produced_) % slots) * rowBytes_, row, rowBytes_);
      ++produced_;
    }
    const bool wake = filled_ == 0 || outOfStep_;
    if (!outOfStep_) ++filled_;
    lock.unlock();
    if (wake) changed_.notify_all();
    return !outOfStep_;
  }

  static int32_t OnLoadedRow(void* context, HostBitmap* bitmap, const uint8_t* row, int32_t,
                             int32_t index, int32_t, intptr_t) {
    auto& self = *static_cast<CtReader*>(context);
    const std::int32_t bits = self.info_.kind == PixelKind::kGrey ? 8 : 24;
    if (bitmap->width != self.info_.width || bitmap->bitsPerPixel != bits) index = -1;
    self.Push(row, index);
    return 1;  // loading cannot be stopped
  }

  static int32_t OnPushedRow(void* context, uint8_t* row, int32_t index) {
    return static_cast<CtReader*>(context)->Push(row, index) ? 1 : 0;
  }

  static int32_t OnAskedRow(void* context, uint8_t* row, int32_t index) {
    return static_cast<CtReader*>(context)->Put(row, index) ? 1 : 0;
  }

  std::int32_t RunLoad() {
    HostBitmap bitmap{};
    bitmap.size = sizeof bitmap;
    FltLoadRecord record{path_.c_str(), &bitmap, 0, OnLoadedRow, 0, this};
    const std::int32_t status = fltLoad(&record);
    HostReleaseBitmap(&bitmap);
    return status;
  }

  std::int32_t RunSeparations(SeparationCallback callback) {
    FltSeparationLoadRecord record{};
    record.fileName = path_.c_str();
    record.rowCallback = callback;
    record.context = this;
    // Whether a shortfall may be filled in was decided before (CheckCtBody).
    record.flags = FLT_SEPARATIONS_FILL_MISSING;
    const std::int32_t status = fltLoadSeparations(&record);
    const bool matches = record.width == info_.width && record.height == info_.height &&
                         KindOfSeparations(record.separations) == info_.kind;
    return matches || status != FLT_OK ? status : FLT_SHORT_OR_MALFORMED;
  }

  void Done(std::int32_t status) {
    {
      std::lock_guard<Mutex> lock(mutex_);
      status_ = status;
      finished_ = true;
    }
    changed_.notify_all();
  }

  ImageInfo info_;
  std::string path_;
  CtRows rows_ = CtRows::kLoaded;
  std::size_t rowBytes_ = 0;
  RowSink* sink_ = nullptr;  // pushed rows
  bool stopped_ = false;     // the sink wants no more rows
  bool asked_ = false;
  std::thread worker_;  // asked rows: the load, and the ring it fills
  Mutex mutex_;
  Condition changed_;
  std::vector<std::uint8_t> ring_;  // slots of rowBytes_, row i in slot i % slots
  std::int32_t produced_ = 0;       // rows handed on
  std::int32_t taken_ = 0;          // rows taken out of the ring
  std::size_t filled_ = 0;
  bool waiting_ = false;    // the load waits for room
  bool outOfStep_ = false;  // a row came that the header does not lead to expect
  bool finished_ = false;
  bool cancelled_ = false;
  std::int32_t status_ = FLT_OK;
};

// A host bitmap keeps its bytes per line (whole 32-bit words of 8 or 24
// bits a pixel) in 32 bits, and the module refuses a file whose rows do
// not fit with -1 before it sets one up: said here with the reason.
Error CheckRowFitsABitmap(const CtDescription& ct) {
  const std::int64_t bitsPerPixel = ct.separations == 1 ? 8 : 24;
  const std::int64_t rowBytes = (std::int64_t{ct.info.width} * bitsPerPixel + 31) / 32 * 4;
  if (rowBytes <= INT32_MAX) return std::nullopt;
  return Failure{FLT_NO_MEMORY, "a row of " + std::to_string(ct.info.width) +
                                    " pixels is wider than a host bitmap can hold"};
}

}  // namespace

Error CheckCtBody(const std::string& name, const CtDescription& ct, bool fillMissing) {
  if (ct.separations <= 0 || ct.info.width <= 0 || ct.info.height <= 0) {
    return FilterFailure(FLT_SHORT_OR_MALFORMED);
  }
  switch (ct.data) {
    case CtData::kComplete:
      return CheckRowFitsABitmap(ct);
    case CtData::kLineTooLarge:
      return Failure{FLT_SHORT_OR_MALFORMED,
                     "malformed header: one line of " + std::to_string(ct.info.width) + " x " +
                         std::to_string(ct.separations) + " bytes is larger than the " +
                         std::to_string(ct.dataBytes) + " bytes of pixel data"};
    case CtData::kTruncated:
      if (!fillMissing) {
        return Failure{FLT_SHORT_OR_MALFORMED, "truncated: " + std::to_string(ct.linesPresent) +
                                                   " of " + std::to_string(ct.info.height) +
                                                   " lines present"};
      }
      break;
    case CtData::kLastLineShort:
      break;
  }
  if (Error wide = CheckRowFitsABitmap(ct)) return wide;
  Warn(name, "the file is shorter than its header says; the missing pixels are filled in");
  return std::nullopt;
}

Resolution CtResolution(const std::string& name, const FltFileInfo& info) {
  if (info.xResolution > 0 && info.yResolution > 0) return {info.xResolution, info.yResolution};
  Warn(name, "the header gives a resolution of " + std::to_string(info.xResolution) + " x " +
                 std::to_string(info.yResolution) + " pixels per inch; taken as unknown");
  return {};
}

Error OpenCtReader(const std::string& path, const std::string& name, const CtDescription& ct,
                   CtRows rows, CtDelivery delivery, std::unique_ptr<RowReader>& reader) {
  ImageInfo image;
  image.width = ct.info.width;
  image.height = ct.info.height;
  if (rows == CtRows::kLoaded) {
    image.kind = ct.info.bitsPerPixel == 8 ? PixelKind::kGrey : PixelKind::kRgb;
  } else {
    image.kind = KindOfSeparations(ct.separations);
  }
  image.resolution = CtResolution(name, ct.info);
  auto loader = std::make_unique<CtReader>();
  loader->Configure(path, image, rows);
  if (delivery == CtDelivery::kAsked) {
    if (rows != CtRows::kSeparations) {
      return MakeFailure(Status::kUnsupportedConversion, "loaded rows are only pushed");
    }
    if (Error error = loader->StartAsked()) return error;
  }
  reader = std::move(loader);
  return std::nullopt;
}

}  // namespace ctconv
