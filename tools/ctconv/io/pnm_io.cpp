#include "io/pnm_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "io/open_flags.h"
#include "io/ordered_workers.h"
#include "io/samples.h"

namespace ctconv {
namespace {

Failure Malformed(const std::string& what) {
  return MakeFailure(Status::kBadInput, "malformed PNM file: " + what);
}

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and "#" comments, then reads a decimal number of at most
// `limit`.
bool ReadNumber(std::FILE* file, std::uint32_t limit, std::uint32_t& value) {
  int c = std::fgetc(file);
  while (IsSpace(c) || c == '#') {
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    }
    c = std::fgetc(file);
  }
  if (c < '0' || c > '9') return false;
  std::uint64_t number = 0;
  while (c >= '0' && c <= '9') {
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > limit) return false;
    c = std::fgetc(file);
  }
  value = static_cast<std::uint32_t>(number);
  return IsSpace(c);  // exactly one white-space character ends the header
}

// Skips white space and "#" comments inside the samples of a plain PNM
// file; returns the next character (EOF at the end).
int NextSampleCharacter(std::FILE* file) {
  int c = std::fgetc(file);
  while (IsSpace(c) || c == '#') {
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    }
    c = std::fgetc(file);
  }
  return c;
}

// The next decimal sample of a plain (P2, P3) file; white space, a comment
// or the end of the file ends it.
bool ReadPlainSample(std::FILE* file, std::uint32_t maxValue, std::uint32_t& value) {
  int c = NextSampleCharacter(file);
  if (c < '0' || c > '9') return false;
  std::uint32_t number = 0;
  while (c >= '0' && c <= '9') {
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > maxValue) return false;
    c = std::fgetc(file);
  }
  if (c != EOF && !IsSpace(c)) {
    if (c != '#') return false;
    std::ungetc(c, file);
  }
  value = number;
  return true;
}

// The layouts of the six PNM kinds: bitmaps (P1 plain, P4 packed bits,
// 1 is black), grey (P2, P5) and colour (P3, P6); plain ones in decimal.
struct PnmKind {
  bool bitmap = false;
  bool plain = false;
  std::uint32_t channels = 1;
};

class PnmReader final : public RowReader {
 public:
  Error Open(std::FILE* file, const InputLimits& limits) {
    file_ = file;
    char magic[2];
    if (std::fread(magic, 1, 2, file_) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
      return Malformed("not P1 to P6");
    }
    const int number = magic[1] - '0';
    kind_.plain = number <= 3;
    kind_.bitmap = number == 1 || number == 4;
    kind_.channels = number == 3 || number == 6 ? 3 : 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    constexpr auto kMaxCount = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (!ReadNumber(file_, kMaxCount, width) || !ReadNumber(file_, kMaxCount, height) ||
        (!kind_.bitmap && !ReadNumber(file_, 65535, maxValue_))) {
      return Malformed("bad header");
    }
    if (kind_.bitmap) maxValue_ = 1;
    if (width == 0 || height == 0 || maxValue_ == 0) return Malformed("zero size or maximum value");
    if (Error error = CheckPixelCount(width, height, limits)) return error;
    info_.width = static_cast<std::int32_t>(width);
    info_.height = static_cast<std::int32_t>(height);
    info_.kind = kind_.channels == 3 ? PixelKind::kRgb : PixelKind::kGrey;
    const std::uint64_t samples = static_cast<std::uint64_t>(width) * kind_.channels;
    // The bytes a row takes at least: packed bits, one or two bytes a
    // sample, or in plain files a character a sample (bitmaps need no
    // space between their digits; the others take at least one after every
    // sample but the last of the file, counted here as a row's worth less one).
    std::uint64_t rowBytes = samples * (maxValue_ > 255 ? 2 : 1);
    if (number == 4) rowBytes = (static_cast<std::uint64_t>(width) + 7) / 8;
    if (kind_.plain && !kind_.bitmap) rowBytes = 2 * samples;
    // The data must all be there; this also keeps a false header from
    // asking for a huge row buffer.
    if (!HoldsRows(rowBytes, height, kind_.plain && !kind_.bitmap ? 1 : 0)) {
      return Malformed("the file is shorter than its header says");
    }
    sampleCount_ = static_cast<std::size_t>(samples);
    if (!kind_.plain) raw_.resize(static_cast<std::size_t>(rowBytes));
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  // Whether at least `rows` × `rowBytes` − `slack` bytes follow the current
  // position.
  bool HoldsRows(std::uint64_t rowBytes, std::uint64_t rows, std::uint64_t slack) {
    if (rows > std::numeric_limits<std::uint64_t>::max() / rowBytes) return false;
    const std::uint64_t count = rowBytes * rows - slack;
    const long here = std::ftell(file_);
    if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file_);
    if (end < 0 || std::fseek(file_, here, SEEK_SET) != 0) return false;
    return static_cast<std::uint64_t>(end - here) >= count;
  }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    if (kind_.plain) return ReadPlainRow(index, row);
    if (std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size()) {
      return Malformed("the file ends in row " + std::to_string(index));
    }
    if (kind_.bitmap) {
      for (std::size_t i = 0; i < sampleCount_; ++i) {
        row[i] = (raw_[i / 8] >> (7 - i % 8)) & 1 ? 0 : 255;
      }
      return std::nullopt;
    }
    const bool wide = maxValue_ > 255;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
      const std::uint32_t value =
          wide ? (static_cast<std::uint32_t>(raw_[2 * i]) << 8) | raw_[2 * i + 1] : raw_[i];
      if (value > maxValue_) return Malformed("a sample exceeds the maximum value");
      row[i] = maxValue_ == 255 ? static_cast<std::uint8_t>(value) : ReduceSample(value, maxValue_);
    }
    return std::nullopt;
  }

 private:
  Error ReadPlainRow(std::int32_t index, std::uint8_t* row) {
    for (std::size_t i = 0; i < sampleCount_; ++i) {
      if (kind_.bitmap) {
        const int c = NextSampleCharacter(file_);
        if (c != '0' && c != '1') return PlainFailure(c, index);
        row[i] = c == '1' ? 0 : 255;
        continue;
      }
      std::uint32_t value = 0;
      if (!ReadPlainSample(file_, maxValue_, value)) {
        return Malformed("row " + std::to_string(index) +
                         " ends early, or holds a sample that is not a number up to the maximum value");
      }
      row[i] = maxValue_ == 255 ? static_cast<std::uint8_t>(value) : ReduceSample(value, maxValue_);
    }
    return std::nullopt;
  }

  static Failure PlainFailure(int c, std::int32_t index) {
    if (c == EOF) return Malformed("the file ends in row " + std::to_string(index));
    return Malformed("row " + std::to_string(index) + " holds a pixel that is neither 0 nor 1");
  }

  std::FILE* file_ = nullptr;  // borrowed
  ImageInfo info_;
  PnmKind kind_;
  std::uint32_t maxValue_ = 255;
  std::size_t sampleCount_ = 0;
  std::vector<std::uint8_t> raw_;
};

// Rows are rearranged straight into blocks; a thread of its own
// writes the full blocks in order, so writing overlaps loading and
// rearranging the next rows.
class PnmWriter final : public RowWriter {
 public:
  PnmWriter(std::string path, Format format) : path_(std::move(path)), format_(format) {}
  ~PnmWriter() override {
    output_.reset();  // before the blocks it writes
    if (fd_ >= 0) close(fd_);
  }

  Error Begin(const ImageInfo& info) override {
    grey_ = info.kind == PixelKind::kGrey;
    if (!grey_ && format_ == Format::kPgm) {
      return MakeFailure(Status::kUnsupportedConversion, "a colour image cannot be written as PGM");
    }
    p6_ = format_ == Format::kPpm || (format_ == Format::kPnm && !grey_);
    width_ = static_cast<std::size_t>(info.width);
    rowBytes_ = width_ * (p6_ ? 3 : 1);
    // A row larger than a block goes out in a block of its own size; a
    // file smaller than a block, header and all, in one block of its size.
    const std::uint64_t fileBytes =
        kHeaderBytes + static_cast<std::uint64_t>(rowBytes_) * static_cast<std::uint64_t>(std::max(info.height, 0));
    const bool oneBlock = fileBytes <= kBlockBytes;
    capacity_ = oneBlock ? static_cast<std::size_t>(fileBytes) : std::max(kBlockBytes, rowBytes_);
    for (std::size_t k = 0; k < (oneBlock ? 1 : kBlocks); ++k) {
      blocks_[k].bytes.reset(new (std::align_val_t{kPageBytes}, std::nothrow) std::uint8_t[capacity_]);
      if (!blocks_[k].bytes) return MakeFailure(Status::kTooLarge, "out of memory");
    }
    fd_ = OpenForWriting(path_.c_str());
    if (fd_ < 0) return WriteFailure(errno);
    output_ = std::make_unique<OrderedWorkers>(1);
    Block& first = blocks_[0];
    const int length = std::snprintf(reinterpret_cast<char*>(first.bytes.get()), capacity_,
                                     "%s\n%d %d\n255\n", p6_ ? "P6" : "P5", info.width,
                                     info.height);
    first.used = static_cast<std::size_t>(length);
    return std::nullopt;
  }

  Error WriteRow(const std::uint8_t* row) override {
    if (capacity_ - blocks_[current_].used < rowBytes_) {
      if (Error error = Submit()) return error;
    }
    Block& block = blocks_[current_];
    // A file in one block has room for its rows and no second block.
    if (!block.bytes) return MakeFailure(Status::kWriteFailed, "more rows than the image has");
    std::uint8_t* out = block.bytes.get() + block.used;
    if (!p6_) {
      std::memcpy(out, row, width_);
    } else if (grey_) {
      GreyToRgb(row, out, width_);
    } else {
      SwapRedBlue(row, out, width_);
    }
    block.used += rowBytes_;
    return std::nullopt;
  }

  Error Finish() override {
    Error error = Submit();
    // Every block written or failed before the file closes; the first
    // failure is the one reported.
    while (output_->inFlight() > 0) {
      Error taken = TakeOldest();
      if (!error) error = std::move(taken);
    }
    if (close(fd_) != 0 && !error) error = WriteFailure(errno);
    fd_ = -1;
    return error;
  }

 private:
  static constexpr std::size_t kPageBytes = 4096;
  // Blocks of 256 KiB: the writing starts after the first few rows and the
  // end waits for less than a megabyte still being written (a 36 MB PPM:
  // faster than blocks of 1 MiB; blocks of 128 KiB and 64 KiB were slower).
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
  static constexpr std::size_t kBlocks = 3;  // one filling, two being written
  // Room for the longest header: "P6\n", two 10-digit numbers, "\n255\n".
  static constexpr std::uint64_t kHeaderBytes = 32;

  struct AlignedDelete {
    void operator()(std::uint8_t* bytes) const {
      ::operator delete[](bytes, std::align_val_t{kPageBytes});
    }
  };
  struct Block {
    std::unique_ptr<std::uint8_t[], AlignedDelete> bytes;
    std::size_t used = 0;
    int error = 0;  // errno of a failed write
  };

  static Failure WriteFailure(int error) {
    return MakeFailure(Status::kWriteFailed, std::string("cannot write: ") + std::strerror(error));
  }

  // Hands the current block to the output thread and moves to the next
  // block, once it is written.
  Error Submit() {
    Block* block = &blocks_[current_];
    const int fd = fd_;
    output_->Submit([block, fd] { block->error = WriteBlock(fd, block->bytes.get(), block->used); });
    current_ = (current_ + 1) % kBlocks;
    if (output_->inFlight() == kBlocks) return TakeOldest();
    return std::nullopt;
  }

  Error TakeOldest() {
    output_->WaitOldest();
    Block& block = blocks_[oldest_];
    oldest_ = (oldest_ + 1) % kBlocks;
    block.used = 0;
    if (block.error != 0) return WriteFailure(block.error);
    return std::nullopt;
  }

  // 0, or the errno of the failure.
  static int WriteBlock(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t done = write(fd, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return errno;
      if (done == 0) return EIO;
      bytes += done;
      count -= static_cast<std::size_t>(done);
    }
    return 0;
  }

  std::string path_;
  Format format_;
  int fd_ = -1;
  bool grey_ = false;
  bool p6_ = false;
  std::size_t width_ = 0;
  std::size_t rowBytes_ = 0;
  std::size_t capacity_ = 0;
  Block blocks_[kBlocks];
  std::size_t current_ = 0;  // the block being filled
  std::size_t oldest_ = 0;   // the block written longest ago
  std::unique_ptr<OrderedWorkers> output_;
};

}  // namespace

Error OpenPnmReader(std::FILE* file, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader) {
  auto pnm = std::make_unique<PnmReader>();
  if (Error error = pnm->Open(file, limits)) return error;
  reader = std::move(pnm);
  return std::nullopt;
}

std::unique_ptr<RowWriter> MakePnmWriter(const std::string& path, Format format) {
  return std::make_unique<PnmWriter>(path, format);
}

}  // namespace ctconv
