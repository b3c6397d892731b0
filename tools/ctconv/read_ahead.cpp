#include "read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "os/atomic_output.h"

namespace ctconv {
namespace {

// Bytes of rows each queue holds, within a few rows either way.
constexpr std::size_t kQueueBytes = std::size_t{2} << 20;
constexpr std::size_t kLeastSlots = 4;
constexpr std::size_t kMostSlots = 64;

std::size_t RowBytesOf(const ImageInfo& info) {
  return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(info.kind));
}

std::size_t SlotsFor(std::size_t rowBytes) {
  return std::clamp<std::size_t>(kQueueBytes / std::max<std::size_t>(rowBytes, 1), kLeastSlots, kMostSlots);
}

}  // namespace

RowQueue::RowQueue(std::size_t rowBytes, std::size_t slots)
    : bytes_(rowBytes * slots), rowBytes_(rowBytes), slots_(slots) {}

std::uint8_t* RowQueue::Claim() {
  std::unique_lock lock(mutex_);
  if (filled_ == slots_ && !cancelled_) {
    ++waiting_;
    changed_.wait(lock, [&] { return filled_ < slots_ || cancelled_; });
    --waiting_;
  }
  if (cancelled_) return nullptr;
  return bytes_.data() + ((oldest_ + filled_) % slots_) * rowBytes_;
}

void RowQueue::Publish() {
  std::lock_guard lock(mutex_);
  ++filled_;
  if (waiting_ > 0) changed_.notify_all();
}

void RowQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (waiting_ > 0) changed_.notify_all();
}

const std::uint8_t* RowQueue::Peek() {
  std::unique_lock lock(mutex_);
  if (filled_ == 0 && !closed_ && !cancelled_) {
    ++waiting_;
    changed_.wait(lock, [&] { return filled_ > 0 || closed_ || cancelled_; });
    --waiting_;
  }
  if (cancelled_ || filled_ == 0) return nullptr;
  return bytes_.data() + oldest_ * rowBytes_;
}

void RowQueue::Release() {
  std::lock_guard lock(mutex_);
  oldest_ = (oldest_ + 1) % slots_;
  --filled_;
  if (waiting_ > 0) changed_.notify_all();
}

void RowQueue::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

ReadAheadFeed::ReadAheadFeed(RowReader& reader, ColourStep* step, const ImageInfo& image, Progress& progress)
    : reader_(reader), step_(step), progress_(progress), height_(image.height), rowBytes_(RowBytesOf(image)) {}

ReadAheadFeed::~ReadAheadFeed() { Stop(); }

bool ReadAheadFeed::Start() {
  const std::size_t decodedBytes = RowBytesOf(reader_.info());
  decoded_ = std::make_unique<RowQueue>(decodedBytes, SlotsFor(decodedBytes));
  if (step_ != nullptr) coloured_ = std::make_unique<RowQueue>(rowBytes_, SlotsFor(rowBytes_));
  try {
    // The step's thread first: until the decoder starts nothing is read, so
    // a decoder that cannot be had leaves the reader as it was.
    if (step_ != nullptr) colourer_ = std::thread([this] { Colour(); });
    decoder_ = std::thread([this] { Decode(); });
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void ReadAheadFeed::Decode() {
  for (std::int32_t y = 0; y < height_; ++y) {
    std::uint8_t* slot = decoded_->Claim();
    if (slot == nullptr) return;
    if (Error failed = reader_.ReadRow(y, slot)) {
      readError_ = std::move(failed);
      break;
    }
    decoded_->Publish();
  }
  decoded_->Close();
}

void ReadAheadFeed::Colour() {
  for (;;) {
    const std::uint8_t* in = decoded_->Peek();
    if (in == nullptr) break;
    std::uint8_t* out = coloured_->Claim();
    if (out == nullptr) return;
    step_->Run(in, out);
    decoded_->Release();
    coloured_->Publish();
  }
  coloured_->Close();
}

bool ReadAheadFeed::Next(std::int32_t index, std::uint8_t* row) {
  // A stop asked for (Ctrl-C on Windows) is taken at the writer's row, as
  // the row-by-row feed takes it; the destructor ends the threads.
  if (StopRequested()) {
    error = StoppedFailure();
    return false;
  }
  if (index != taken_) {
    error = MakeFailure(Status::kBadInput, "rows asked for out of order");
    return false;
  }
  RowQueue& queue = coloured_ ? *coloured_ : *decoded_;
  const std::uint8_t* ready = queue.Peek();
  if (ready == nullptr) {
    // The queues closed early: the reader failed at this row (its failure
    // was set before the decoder's queue closed, and the step's closes
    // after that).
    error = std::move(readError_);
    if (!error) error = MakeFailure(Status::kBadInput, "fewer rows than the header promises");
    return false;
  }
  std::memcpy(row, ready, rowBytes_);
  queue.Release();
  ++taken_;
  progress_.Update(index + 1);
  return true;
}

void ReadAheadFeed::Stop() {
  if (decoded_) decoded_->Cancel();
  if (coloured_) coloured_->Cancel();
  if (decoder_.joinable()) decoder_.join();
  if (colourer_.joinable()) colourer_.join();
}

}  // namespace ctconv
