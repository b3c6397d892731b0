// Rows read and coloured ahead on threads of their own reach the writer as
// reading row by row gives them: every row in order, a failure of IN at the
// row it concerns and not before, and a writer that stops early stops the
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "read_ahead.h"

namespace ctconv {
namespace {

std::uint8_t Sample(std::int32_t y, std::size_t i) { return static_cast<std::uint8_t>(y * 7 + i * 13 + (y >> 8)); }

// RGB rows whose bytes tell their number; fails at row `failAt` when it is
// not negative. Notes which thread reads and whether rows come in order.
class NumberedRows final : public RowReader {
 public:
  NumberedRows(std::int32_t width, std::int32_t height, std::int32_t failAt) : failAt_(failAt) {
    info_.width = width;
    info_.height = height;
    info_.kind = PixelKind::kRgb;
  }
  const ImageInfo& info() const override { return info_; }
  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    if (index != read_) inOrder = false;
    ++read_;
    readOn = std::this_thread::get_id();
    if (index == failAt_) return MakeFailure(Status::kBadInput, "row " + std::to_string(index) + " is bad");
    for (std::size_t i = 0; i < static_cast<std::size_t>(info_.width) * 3; ++i) row[i] = Sample(index, i);
    return std::nullopt;
  }
  std::int32_t read() const { return read_.load(); }

  bool inOrder = true;
  std::thread::id readOn;

 private:
  ImageInfo info_;
  std::int32_t failAt_;
  std::atomic<std::int32_t> read_{0};
};

// R, G, B to one grey byte per pixel: their sum, so that a row coloured
// with another row's input shows.
class SumStep final : public ColourStep {
 public:
  explicit SumStep(const ImageInfo& in) : info_(in) { info_.kind = PixelKind::kGrey; }
  const ImageInfo& info() const override { return info_; }
  void Run(const std::uint8_t* in, std::uint8_t* out) override {
    for (std::int32_t x = 0; x < info_.width; ++x) {
      out[x] = static_cast<std::uint8_t>(in[3 * x] + in[3 * x + 1] + in[3 * x + 2]);
    }
  }

 private:
  ImageInfo info_;
};

std::vector<std::uint8_t> Expected(std::int32_t y, std::int32_t width, bool summed) {
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = Sample(y, i);
  if (!summed) return row;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
  for (std::size_t x = 0; x < grey.size(); ++x) {
    grey[x] = static_cast<std::uint8_t>(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
  }
  return grey;
}

TEST(ReadAhead, RowsFailuresAndEarlyStopsAsRowByRow) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::int32_t failAt;  // -1: none
    bool step;
    std::int32_t asked;  // rows the writer asks for before it stops
  } cases[] = {
      {"every row", 1000, 700, -1, false, 700},
      {"every row, coloured", 1000, 700, -1, true, 700},
      {"rows wider than a queue's bytes", 800000, 5, -1, true, 5},
      {"a failure in the middle", 1000, 700, 300, false, 700},
      {"a failure in the middle, coloured", 1000, 700, 300, true, 700},
      {"a failure at the first row", 1000, 700, 0, true, 700},
      {"a failure after the writer stopped", 1000, 700, 650, true, 40},
      {"the writer asks for nothing", 1000, 700, -1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedRows reader(c.width, c.height, c.failAt);
    SumStep step(reader.info());
    Progress progress("test", c.height, false);
    const ImageInfo& image = c.step ? step.info() : reader.info();
    std::int32_t delivered = 0;
    Error error;
    {
      ReadAheadFeed feed(reader, c.step ? &step : nullptr, image, progress);
      ASSERT_TRUE(feed.Start());
      std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width) * (c.step ? 1 : 3));
      for (std::int32_t y = 0; y < c.asked; ++y) {
        if (!feed.Next(y, row.data())) break;
        ASSERT_EQ(row, Expected(y, c.width, c.step)) << y;
        ++delivered;
      }
      error = std::move(feed.error);
    }  // the threads stop here, however far they read
    const bool failsInReach = c.failAt >= 0 && c.failAt < c.asked;
    EXPECT_EQ(delivered, failsInReach ? c.failAt : c.asked);
    if (failsInReach) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->message, "row " + std::to_string(c.failAt) + " is bad");
    } else {
      EXPECT_FALSE(error.has_value());
    }
    EXPECT_TRUE(reader.inOrder);
    EXPECT_LE(reader.read(), c.height);
    if (reader.read() > 0) {
      EXPECT_NE(reader.readOn, std::this_thread::get_id());
    }
  }
}

TEST(ReadAhead, RowsAskedOutOfOrderAreRefused) {
  NumberedRows reader(100, 50, -1);
  Progress progress("test", 50, false);
  ReadAheadFeed feed(reader, nullptr, reader.info(), progress);
  ASSERT_TRUE(feed.Start());
  std::vector<std::uint8_t> row(300);
  ASSERT_TRUE(feed.Next(0, row.data()));
  EXPECT_FALSE(feed.Next(2, row.data()));
  ASSERT_TRUE(feed.error.has_value());
  EXPECT_EQ(feed.error->status, static_cast<std::int32_t>(Status::kBadInput));
}

}  // namespace
}  // namespace ctconv
