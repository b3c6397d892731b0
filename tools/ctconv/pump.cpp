/*
 * Moves an image from a reader to a writer, row by row, with an optional colour step between.
 * Either side may drive: the reader pushes into a Sink, the writer pulls from a feed, or a plain
 * loop here does both. Pump keeps input and output errors apart and calls Finish only when neither
 * is set, so an incomplete image is never finished.
 */
#include "pump.h"

#include <cstddef>
#include <vector>

#include "os/atomic_output.h"
#include "read_ahead.h"

namespace ctconv {
namespace {

std::size_t RowBytes(const ImageInfo& info) {
  return static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(info.kind));
}

// Row y read, coloured and counted.
class Feed final : public RowFeed {
 public:
  Feed(RowReader& reader, ColourStep* step, Progress& progress)
      : reader_(reader), step_(step), progress_(progress) {
    // Sized from the reader's own info, since the colour step may change the bytes per pixel and
    // so the row length.
    if (step_ != nullptr) native_.resize(RowBytes(reader.info()));
  }

  bool Next(std::int32_t index, std::uint8_t* row) override {
    if (StopRequested()) {
      error = StoppedFailure();
      return false;
    }
    // Without a colour step the reader fills the caller's row directly, which saves a copy.
    std::uint8_t* read = step_ != nullptr ? native_.data() : row;
    // The assignment also clears the error on success, so after false it holds the reason.
    if ((error = reader_.ReadRow(index, read))) return false;
    if (step_ != nullptr) step_->Run(read, row);
    progress_.Update(index + 1);
    return true;
  }

  Error error;

 private:
  RowReader& reader_;
  ColourStep* step_;
  Progress& progress_;
  std::vector<std::uint8_t> native_;
};

// Rows a reader pushes, coloured, written and counted.
class Sink final : public RowSink {
 public:
  Sink(ColourStep* step, const ImageInfo& image, RowWriter& writer, Progress& progress)
      : step_(step), writer_(writer), progress_(progress) {
    if (step_ != nullptr) coloured_.resize(RowBytes(image));
  }

  bool Take(std::int32_t index, const std::uint8_t* row) override {
    if (StopRequested()) {
      error = StoppedFailure();
      return false;
    }
    if (step_ != nullptr) {
      step_->Run(row, coloured_.data());
      row = coloured_.data();
    }
    if ((error = writer_.WriteRow(row))) return false;
    progress_.Update(index + 1);
    return true;
  }

  // Holds a writer's failure or a stop request; Pump reports both as the output error.
  Error error;

 private:
  ColourStep* step_;
  RowWriter& writer_;
  Progress& progress_;
  std::vector<std::uint8_t> coloured_;
};

// Whether the rows of `reader` are worth reading ahead on threads of their
// own: a reader that decodes them itself, and enough of them.
bool ReadsAhead(const RowReader& reader, const ImageInfo& image) {
  // The size counted is that of the rows as read, before colouring.
  const ImageInfo& in = reader.info();
  const auto bytes = static_cast<std::uint64_t>(RowBytes(in)) * static_cast<std::uint64_t>(image.height);
  return !reader.PushesRows() && image.height > 1 && bytes >= kReadAheadMinimumBytes;
}

}  // namespace

PumpResult Pump(RowReader& reader, ColourStep* step, const ImageInfo& image, RowWriter& writer,
                Progress& progress) {
  PumpResult result;
  if ((result.outputError = writer.Begin(image))) return result;
  // When both sides want to drive, the writer wins and the reader is asked for single rows.
  if (reader.PushesRows() && !writer.AsksForRows()) {
    Sink sink(step, image, writer, progress);
    result.inputError = reader.PushRows(sink);
    result.outputError = std::move(sink.error);
    if (!result.inputError && !result.outputError) result.outputError = writer.Finish();
    return result;
  }
  if (writer.AsksForRows() && ReadsAhead(reader, image)) {
    ReadAheadFeed ahead(reader, step, image, progress);
    // If reading ahead cannot start, control falls through to the plain Feed below.
    if (ahead.Start()) {
      result.outputError = writer.WriteFrom(ahead);
      result.inputError = std::move(ahead.error);
      if (!result.inputError && !result.outputError) result.outputError = writer.Finish();
      return result;
    }
  }
  Feed feed(reader, step, progress);
  if (writer.AsksForRows()) {
    result.outputError = writer.WriteFrom(feed);
  } else {
    std::vector<std::uint8_t> row(RowBytes(image));
    // Checking both errors ends the loop at the first failure on either side.
    for (std::int32_t y = 0; y < image.height && !feed.error && !result.outputError; ++y) {
      if (feed.Next(y, row.data())) result.outputError = writer.WriteRow(row.data());
    }
  }
  result.inputError = std::move(feed.error);
  if (!result.inputError && !result.outputError) result.outputError = writer.Finish();
  return result;
}

}  // namespace ctconv
