#include "filter/layout.h"

#include "filter/ct_header.h"
#include "runtime/file_io.h"

namespace ctkit::filter {
namespace {

constexpr auto kHeaderBytes = static_cast<std::uint64_t>(kHeaderSize);

std::optional<std::uint64_t> Product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
  return a * b;
}

struct DataVerdict {
  DataState state;
  std::uint64_t linesPresent;
};

// The one rule of how complete the pixel data is. Lines are measured as
// width × separations bytes whether or not they are read padded: a file cut
// short is always read padded (its data differs from the unpadded size), and
// the bound every host has refused by is the unpadded one.
DataVerdict JudgeData(std::uint64_t lineBytes, std::uint64_t lines, std::uint64_t dataBytes, bool lineFits) {
  if (lines == 0) return {DataState::Complete, 0};
  if (!lineFits) return {DataState::LineTooLarge, 0};
  if (lineBytes == 0) return {DataState::Complete, lines};
  const std::uint64_t present = dataBytes / lineBytes;
  const std::optional<std::uint64_t> promised = Product(lineBytes, lines);
  if (promised && dataBytes >= *promised) return {DataState::Complete, lines};
  // Beyond 2^64 bytes promised: far more than one line is missing.
  const bool oneLineOrLess = promised && *promised - dataBytes <= lineBytes;
  return {oneLineOrLess ? DataState::LastLineShort : DataState::Truncated, present};
}

}  // namespace

CtLayout MeasureLayout(int separations, std::int32_t width, std::int32_t height, std::int64_t fileEnd) {
  CtLayout layout;
  const bool wholeHeader = fileEnd >= kHeaderSize;
  layout.fileSize = fileEnd > 0 ? static_cast<std::uint64_t>(fileEnd) : 0;
  layout.dataBytes = wholeHeader ? static_cast<std::uint64_t>(fileEnd - kHeaderSize) : 0;
  const auto s = static_cast<std::uint64_t>(separations);
  const auto w = static_cast<std::uint64_t>(width > 0 ? width : 0);
  const auto h = static_cast<std::uint64_t>(height > 0 ? height : 0);
  // Below 2^8 × 2^31: no wrap.
  const std::uint64_t plainLine = s * w;
  const std::optional<std::uint64_t> plainData = Product(plainLine, h);
  layout.padded = !wholeHeader || !plainData || layout.dataBytes != *plainData;
  layout.run = w + (layout.padded ? 1 : 0);
  layout.lineBytes = s * layout.run;
  if (const std::optional<std::uint64_t> data = Product(layout.lineBytes, h);
      data && *data <= UINT64_MAX - kHeaderBytes) {
    layout.promisedSize = *data + kHeaderBytes;
  }
  layout.lineFits = wholeHeader && plainLine <= layout.dataBytes;
  const DataVerdict verdict = JudgeData(plainLine, h, layout.dataBytes, layout.lineFits);
  layout.state = verdict.state;
  layout.linesPresent = verdict.linesPresent;
  return layout;
}

CtLayout MeasureFile(HostFileHandle file, int separations, std::int32_t width, std::int32_t height) {
  return MeasureLayout(separations, width, height, runtime::FileIoSeek(file, 0, HOST_SEEK_END));
}

}  // namespace ctkit::filter
