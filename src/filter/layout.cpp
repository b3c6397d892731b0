#include "filter/layout.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "filter/ct_file.h"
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

// The one rule of how complete the pixel data is, in the layout read. A
// line is present when all its pixels are: the pad byte after its last run
// may be missing (`padSlack` 1 for padded lines).
DataVerdict JudgeData(std::uint64_t lineBytes, std::uint64_t padSlack, std::uint64_t lines,
                      std::uint64_t dataBytes, bool lineFits) {
  if (lines == 0) return {DataState::Complete, 0};
  if (!lineFits) return {DataState::LineTooLarge, 0};
  if (lineBytes == 0) return {DataState::Complete, lines};
  // The data lies below 2^63 bytes: no wrap.
  const std::uint64_t present = std::min(lines, (dataBytes + padSlack) / lineBytes);
  if (present == lines) return {DataState::Complete, lines};
  return {present + 1 == lines ? DataState::LastLineShort : DataState::Truncated, present};
}

// ---- The evidence of the bytes -------------------------------------------
//
// The data is looked at in a few windows spread over the part that is
// pixels in either layout (the first lines × width × separations bytes).
// Each window is a block at its start and the same block a line further on
// in either layout. From them:
//   - the pad bytes: where the padded layout puts them, every padded file
//     seen holds one value (zero); pixel data there differs, and a value
//     the pixels around them rarely take is no accident;
//   - neighbours: a line agrees with the next one in the layout that lines
//     them up, and disagrees in the layout that shifts it;
//   - whole lines: where the data is cut short, the stride it ends on.

constexpr int kWindows = 3;
constexpr std::size_t kMinBlock = 512;
constexpr std::size_t kMaxBlock = 4096;
// Pads of one value that make the padded layout certain.
constexpr std::uint64_t kMinPads = 3;
// Comparisons each layout needs before its neighbours count as evidence.
constexpr std::uint64_t kMinComparisons = 32;

struct Evidence {
  std::uint64_t pads = 0;          // pad positions seen
  bool padsAgree = true;           // all of them hold one value
  std::optional<std::uint8_t> padValue;
  // How often each value appears where the padded layout puts pixels.
  std::array<std::uint64_t, 256> pixelValues{};
  std::uint64_t pixels = 0;
  std::uint64_t plainDifference = 0, plainComparisons = 0;
  std::uint64_t paddedDifference = 0, paddedComparisons = 0;
};

enum class Vote { None, Plain, Padded };

struct Strides {
  std::uint64_t width;   // pixels per run
  std::uint64_t plain;   // separations × width
  std::uint64_t padded;  // separations × (width + 1)
};

bool IsPad(std::uint64_t offset, const Strides& s) { return offset % (s.width + 1) == s.width; }

void NotePads(std::uint64_t start, const std::uint8_t* block, std::size_t length, const Strides& s,
              Evidence& e) {
  // The first pad position at or after `start`.
  const std::uint64_t phase = start % (s.width + 1);
  std::uint64_t at = phase <= s.width ? s.width - phase : 0;
  for (; at < length; at += s.width + 1) {
    const std::uint8_t value = block[at];
    ++e.pads;
    if (!e.padValue) e.padValue = value;
    if (*e.padValue != value) e.padsAgree = false;
  }
}

// Bytes read from the data, two spans at most, each byte once.
class EvidenceReader {
 public:
  EvidenceReader(PixelDataSampler& data, const Strides& strides, std::uint64_t region)
      : data_(data), s_(strides), region_(region) {}

  // One window from `start`: `block` bytes there, and the same a line on in
  // either layout (from start + plain to start + padded + block, as the two
  // lines differ by the separations' pads).
  void Window(std::uint64_t start, std::size_t block, Evidence& e) {
    const std::uint64_t nextFrom = start + s_.plain;
    const std::uint64_t nextTo = start + s_.padded + block;
    if (block >= s_.plain) {  // one span from start to nextTo
      spans_[0] = Read(start, static_cast<std::size_t>(nextTo - start), 0);
      spans_[1] = {};
    } else {
      spans_[0] = Read(start, block, 0);
      spans_[1] = Read(nextFrom, static_cast<std::size_t>(nextTo - nextFrom), block);
    }
    for (const Span& span : spans_) NotePads(span.start, bytes_.data() + span.at, span.length, s_, e);
    for (std::size_t i = 0; i < block; ++i) {
      const std::uint64_t x = start + i;
      const std::optional<std::uint8_t> here = At(x);
      if (!here) break;
      const std::optional<std::uint8_t> plain = At(x + s_.plain);
      if (plain) {
        e.plainDifference += static_cast<std::uint64_t>(std::abs(*here - *plain));
        ++e.plainComparisons;
      }
      if (IsPad(x, s_)) continue;
      ++e.pixelValues[*here];
      ++e.pixels;
      if (const std::optional<std::uint8_t> padded = At(x + s_.padded)) {
        e.paddedDifference += static_cast<std::uint64_t>(std::abs(*here - *padded));
        ++e.paddedComparisons;
      }
    }
  }

 private:
  struct Span {
    std::uint64_t start = 0;
    std::size_t at = 0;  // where in bytes_
    std::size_t length = 0;
  };

  // Up to `count` bytes at `offset`, never past the region, into bytes_ at `at`.
  Span Read(std::uint64_t offset, std::size_t count, std::size_t at) {
    if (offset >= region_) return {offset, at, 0};
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({count, region_ - offset, bytes_.size() - at}));
    return {offset, at, data_.ReadAt(offset, bytes_.data() + at, wanted)};
  }

  std::optional<std::uint8_t> At(std::uint64_t offset) const {
    for (const Span& span : spans_) {
      if (offset >= span.start && offset - span.start < span.length) {
        return bytes_[span.at + static_cast<std::size_t>(offset - span.start)];
      }
    }
    return std::nullopt;
  }

  PixelDataSampler& data_;
  Strides s_;
  std::uint64_t region_;
  std::array<Span, 2> spans_{};
  // One span of a padded line and a block where a block holds an
  // unpadded line, else a block and a block and the separations: at most
  // two blocks and 255 separations' pads.
  std::array<std::uint8_t, 2 * kMaxBlock + 255> bytes_{};
};

Evidence Gather(PixelDataSampler& data, const Strides& s, std::uint64_t region) {
  Evidence e;
  EvidenceReader reader(data, s, region);
  const auto block = static_cast<std::size_t>(std::clamp<std::uint64_t>(s.padded, kMinBlock, kMaxBlock));
  const std::uint64_t span = s.padded + block;
  if (region <= span) {
    reader.Window(0, block, e);
    return e;
  }
  // Window starts spread from the first byte to the last start that leaves
  // a whole window. A block narrower than a run is centred on a pad byte.
  const std::uint64_t last = region - span;
  const bool centre = block <= s.width;
  const std::uint64_t run = s.width + 1;
  for (int k = 0; k < kWindows; ++k) {
    std::uint64_t start = last / (kWindows - 1) * static_cast<std::uint64_t>(k);
    if (centre) {
      std::uint64_t pad = start / run * run + s.width;  // the pad of start's run
      if (pad > last + block / 2 && pad >= run) pad -= run;  // or of the run before
      start = std::min(pad > block / 2 ? pad - block / 2 : 0, last);
    }
    reader.Window(start, block, e);
  }
  return e;
}

// The layout whose lines agree better with their neighbours, when one does
// clearly: at least an eighth and one level less difference on average.
Vote Neighbours(const Evidence& e) {
  if (e.plainComparisons < kMinComparisons || e.paddedComparisons < kMinComparisons) return Vote::None;
  // Mean differences compared by cross-multiplication: below 2^8 × 3 × 4096
  // each, products far below 2^64.
  const std::uint64_t plain = e.plainDifference * e.paddedComparisons;
  const std::uint64_t padded = e.paddedDifference * e.plainComparisons;
  const std::uint64_t unit = e.plainComparisons * e.paddedComparisons;
  if (plain * 8 <= padded * 7 && padded - plain >= unit) return Vote::Plain;
  if (padded * 8 <= plain * 7 && plain - padded >= unit) return Vote::Padded;
  return Vote::None;
}

// For data cut short: the layout in which it ends on a line's end (for
// padded lines, or just before its last pad byte), when only one does.
Vote WholeLines(std::uint64_t dataBytes, std::uint64_t lines, const Strides& s) {
  const std::optional<std::uint64_t> plainData = Product(lines, s.plain);
  const std::optional<std::uint64_t> paddedData = Product(lines, s.padded);
  const bool plain = (!plainData || dataBytes < *plainData) && dataBytes % s.plain == 0;
  const std::uint64_t rest = dataBytes % s.padded;
  const bool padded = (!paddedData || dataBytes < *paddedData) && (rest == 0 || rest + 1 == s.padded);
  if (plain == padded) return Vote::None;
  return plain ? Vote::Plain : Vote::Padded;
}

// Data that fits neither layout: padded or not, and what said so.
std::pair<bool, LayoutBasis> Decide(PixelDataSampler& data, const Strides& s, std::uint64_t lines,
                                    std::uint64_t dataBytes) {
  const Evidence e = Gather(data, s, std::min(dataBytes, Product(lines, s.plain).value_or(UINT64_MAX)));
  if (e.pads >= 2 && !e.padsAgree) return {false, LayoutBasis::Bytes};
  // A few pads of one value that is rare among the pixels (two will do when
  // they hold the value padded files hold): they are pads.
  const bool enoughPads = e.pads >= kMinPads || (e.pads == 2 && e.padValue == 0);
  if (enoughPads && e.pixels > 0 && e.pixelValues[*e.padValue] * 4 <= e.pixels) {
    return {true, LayoutBasis::Bytes};
  }
  Vote vote = Neighbours(e);
  if (vote == Vote::None) vote = WholeLines(dataBytes, lines, s);
  if (vote == Vote::None) return {true, LayoutBasis::SizeRule};
  return {vote == Vote::Padded, LayoutBasis::Bytes};
}

class FileSampler final : public PixelDataSampler {
 public:
  explicit FileSampler(HostFileHandle file) : file_(file) {}
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) - kHeaderBytes) return 0;
    if (!SeekTo(file_, static_cast<std::int64_t>(offset + kHeaderBytes))) return 0;
    return ReadUpTo(file_, buffer, count);
  }

 private:
  HostFileHandle file_;
};

}  // namespace

CtLayout MeasureLayout(int separations, std::int32_t width, std::int32_t height, std::int64_t fileEnd,
                       PixelDataSampler* data) {
  CtLayout layout;
  const bool wholeHeader = fileEnd >= kHeaderSize;
  layout.fileSize = fileEnd > 0 ? static_cast<std::uint64_t>(fileEnd) : 0;
  layout.dataBytes = wholeHeader ? static_cast<std::uint64_t>(fileEnd - kHeaderSize) : 0;
  const auto s = static_cast<std::uint64_t>(separations);
  const auto w = static_cast<std::uint64_t>(width > 0 ? width : 0);
  const auto h = static_cast<std::uint64_t>(height > 0 ? height : 0);
  // Below 2^8 × 2^31: no wrap.
  const std::uint64_t plainLine = s * w;
  const std::uint64_t paddedLine = s * (w + 1);
  const std::optional<std::uint64_t> plainData = Product(plainLine, h);
  const std::optional<std::uint64_t> paddedData = Product(paddedLine, h);
  layout.padded = !wholeHeader || !plainData || layout.dataBytes != *plainData;
  layout.lineFits = wholeHeader && plainLine <= layout.dataBytes;
  // Data of neither size, with a line of pixels in it: the bytes decide.
  const bool exact = !layout.padded || (paddedData && layout.dataBytes == *paddedData);
  if (!exact && data != nullptr && layout.lineFits && plainLine > 0 && h > 0) {
    const auto [padded, basis] = Decide(*data, {w, plainLine, paddedLine}, h, layout.dataBytes);
    layout.padded = padded;
    layout.basis = basis;
  } else if (!exact) {
    layout.basis = LayoutBasis::SizeRule;
  }
  layout.run = w + (layout.padded ? 1 : 0);
  layout.lineBytes = s * layout.run;
  if (const std::optional<std::uint64_t> all = Product(layout.lineBytes, h);
      all && *all <= UINT64_MAX - kHeaderBytes) {
    layout.promisedSize = *all + kHeaderBytes;
  }
  const DataVerdict verdict =
      JudgeData(layout.lineBytes, layout.padded ? 1 : 0, h, layout.dataBytes, layout.lineFits);
  layout.state = verdict.state;
  layout.linesPresent = verdict.linesPresent;
  return layout;
}

CtLayout MeasureFile(HostFileHandle file, int separations, std::int32_t width, std::int32_t height) {
  FileSampler sampler(file);
  return MeasureLayout(separations, width, height, runtime::FileIoSeek(file, 0, HOST_SEEK_END), &sampler);
}

}  // namespace ctkit::filter
