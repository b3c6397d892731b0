// Rows of IN read, and coloured, ahead of a writer that asks for them: the
// reader decodes on a thread of its own, the colour step runs on another,
// and the writer takes the rows in order on the calling thread, so decoding,
// converting and writing overlap.
#ifndef CTCONV_READ_AHEAD_H
#define CTCONV_READ_AHEAD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/status.h"
#include "image.h"
#include "os/sync.h"

namespace ctconv {

// Rows between one thread that fills them and one that takes them, in the
// order filled, in a fixed number of slots.
class RowQueue {
 public:
  RowQueue(std::size_t rowBytes, std::size_t slots);
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // The filling side: a free slot, waiting for one; null once cancelled.
  std::uint8_t* Claim();
  // The slot Claim gave is filled.
  void Publish();
  // No more rows will be published.
  void Close();

  // The taking side: the oldest filled row, waiting for one; null once the
  // queue is closed and empty, or cancelled.
  const std::uint8_t* Peek();
  // The row Peek gave is used up; its slot is free again.
  void Release();

  // Both sides stop: Claim and Peek return null from now on.
  void Cancel();

 private:
  Mutex mutex_;
  Condition changed_;
  std::vector<std::uint8_t> bytes_;
  std::size_t rowBytes_;
  std::size_t slots_;
  std::size_t oldest_ = 0;  // slot of the oldest filled row
  std::size_t filled_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
  int waiting_ = 0;  // sides asleep
};

// Rows worth reading ahead: images smaller than this go row by row on the
// calling thread, as starting threads would cost more than they save.
inline constexpr std::uint64_t kReadAheadMinimumBytes = std::uint64_t{1} << 20;

// A feed whose rows `reader` (and `step`, when given) make on threads of
// their own. Every row of the image is read once, in order, whether the
// writer asks for it or not; a failure of IN reaches the writer at the row
// it concerns, as reading row by row would give it.
class ReadAheadFeed final : public RowFeed {
 public:
  // `image` describes the rows the writer takes: the step's, or the reader's.
  ReadAheadFeed(RowReader& reader, ColourStep* step, const ImageInfo& image, Progress& progress);
  ~ReadAheadFeed() override;  // stops the threads and waits for them
  ReadAheadFeed(const ReadAheadFeed&) = delete;
  ReadAheadFeed& operator=(const ReadAheadFeed&) = delete;

  // Starts the threads; false, with nothing read, when they cannot be had.
  bool Start();

  bool Next(std::int32_t index, std::uint8_t* row) override;

  Error error;  // why Next gave false

 private:
  void Decode();
  void Colour();
  void Stop();

  RowReader& reader_;
  ColourStep* step_;
  Progress& progress_;
  std::int32_t height_;
  std::size_t rowBytes_;  // of the rows handed to the writer
  std::unique_ptr<RowQueue> decoded_;
  std::unique_ptr<RowQueue> coloured_;  // with a step only
  Error readError_;         // the reader's failure, set before decoded_ closes
  std::int32_t taken_ = 0;  // rows handed to the writer
  std::thread decoder_;
  std::thread colourer_;
};

}  // namespace ctconv

#endif
