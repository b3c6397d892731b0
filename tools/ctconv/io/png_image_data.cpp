#include "io/png_image_data.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace ctconv {
namespace {

// Filtered bytes a block holds, within a row; blocks in flight on a thread.
constexpr std::size_t kBlockBytes = std::size_t{128} << 10;
constexpr std::size_t kThreadedBlocks = 4;
// Bytes read from the file at a time.
constexpr std::size_t kInputBytes = std::size_t{128} << 10;
// Where the bytes inflated beyond the image go.
constexpr std::size_t kScratchBytes = std::size_t{32} << 10;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Failure PngError(const std::string& message) { return MakeFailure(Status::kBadInput, message); }
Failure ImageDataError(const std::string& message) { return PngError("IDAT: " + message); }
Failure ReadError() { return PngError("Read Error"); }
Failure NotEnoughData() { return PngError("Not enough image data"); }

std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = b - c;
  const int q = a - c;
  const int pa = p < 0 ? -p : p;
  const int pb = q < 0 ? -q : q;
  const int pc = (p + q) < 0 ? -(p + q) : p + q;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes filter `type` on `row` in place; `prior` is the row above,
// unfiltered (zeros above the first).
void Unfilter(int type, std::uint8_t* row, const std::uint8_t* prior, std::size_t count, std::size_t step) {
  const std::size_t lead = std::min(step, count);
  switch (type) {
    case 1:  // Sub
      for (std::size_t i = step; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      break;
    case 2:  // Up
      for (std::size_t i = 0; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      break;
    case 3:  // Average
      for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
      for (std::size_t i = step; i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - step] + prior[i]) >> 1));
      }
      break;
    case 4:  // Paeth
      for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      for (std::size_t i = step; i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - step], prior[i], prior[i - step]));
      }
      break;
    default: break;  // None
  }
}

}  // namespace

// The zlib stream of the IDAT chunks, read from the file a large block at a
// time and inflated, in the order libpng checks the same things: a chunk's
// CRC once its data is used up and more is needed, the stream's end and the
// last chunk's CRC after the last row. Its window is the one the stream's
// header declares; the Adler-32 is left to the caller.
class PngInflater {
 public:
  PngInflater(std::FILE* file, std::uint32_t firstLength) : file_(file), chunkLeft_(firstLength) {
    crc_ = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
  }
  ~PngInflater() {
    if (inflating_) inflateEnd(&z_);
  }
  PngInflater(const PngInflater&) = delete;
  PngInflater& operator=(const PngInflater&) = delete;

  Error Allocate() {
    try {
      input_.resize(kInputBytes);
      scratch_.resize(kScratchBytes);
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    return std::nullopt;
  }

  // Inflates `size` bytes into `out`; `filled` says how many arrived when
  // that failed.
  Error Fill(std::uint8_t* out, std::size_t size, std::size_t& filled) {
    filled = 0;
    if (!inflating_) {
      if (Error error = Begin()) return error;
    }
    while (filled < size) {
      if (z_.avail_in == 0) {
        bool more = false;
        if (Error error = Refill(more)) return error;
        if (!more) return NotEnoughData();
      }
      constexpr std::size_t kMost = std::numeric_limits<uInt>::max() >> 1;
      const std::size_t ask = std::min(size - filled, kMost);
      z_.next_out = out + filled;
      z_.avail_out = static_cast<uInt>(ask);
      const int result = inflate(&z_, Z_NO_FLUSH);
      filled += ask - z_.avail_out;
      if (result == Z_STREAM_END) {
        ended_ = true;
        if (filled < size) return NotEnoughData();
        break;
      }
      if (result != Z_OK && !(result == Z_BUF_ERROR && z_.avail_in == 0)) return InflateError(result);
    }
    return std::nullopt;
  }

  // After the image's bytes: the rest of the stream, inflated into scratch
  // and summed, its stored Adler-32, and the rest of the chunk it ends in.
  // Damage in bytes beyond the image leaves the sum unchecked (libpng warns
  // of it and reads on); `stop` ends the reading early.
  Error Finish(bool& checked, std::uint32_t& trailer, std::uint32_t& extraAdler, std::uint64_t& extraBytes,
               const std::atomic<bool>& stop) {
    checked = false;
    extraAdler = 1;
    extraBytes = 0;
    bool damaged = false;
    while (!ended_ && !damaged) {
      if (stop.load(std::memory_order_relaxed)) return std::nullopt;
      if (z_.avail_in == 0) {
        bool more = false;
        if (Error error = Refill(more)) return error;
        if (!more) return NotEnoughData();
      }
      z_.next_out = scratch_.data();
      z_.avail_out = static_cast<uInt>(scratch_.size());
      const int result = inflate(&z_, Z_NO_FLUSH);
      const std::size_t made = scratch_.size() - z_.avail_out;
      extraAdler = static_cast<std::uint32_t>(adler32_z(extraAdler, scratch_.data(), made));
      extraBytes += made;
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && !(result == Z_BUF_ERROR && z_.avail_in == 0)) {
        damaged = true;
      }
    }
    if (!damaged) {
      std::uint8_t stored[4];
      if (Error error = Take(stored, 4)) return error;
      trailer = BigEndian32(stored);
      checked = true;
    }
    // Whatever else the chunk holds is left unread but its CRC checked.
    z_.avail_in = 0;
    return FinishChunk();
  }

 private:
  // The zlib header, checked as libpng and zlib check it, then a raw
  // inflater with the window the header declares.
  Error Begin() {
    std::uint8_t header[2];
    if (Error error = Take(header, 2)) return error;
    if ((header[0] >> 4) > 7) return ImageDataError("invalid window size (libpng)");
    if (((header[0] << 8) | header[1]) % 31 != 0) return ImageDataError("incorrect header check");
    if ((header[0] & 0x0f) != Z_DEFLATED) return ImageDataError("unknown compression method");
    if ((header[1] & 0x20) != 0) return ImageDataError("missing LZ dictionary");
    const int windowBits = (header[0] >> 4) + 8;
    Bytef* nextIn = z_.next_in;
    const uInt availIn = z_.avail_in;
    z_ = z_stream{};
    const int result = inflateInit2(&z_, -windowBits);
    if (result != Z_OK) return InflateError(result);
    inflating_ = true;
    z_.next_in = nextIn;
    z_.avail_in = availIn;
    return std::nullopt;
  }

  // `count` bytes of the stream that are not inflated (header, trailer).
  Error Take(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
      if (z_.avail_in == 0) {
        bool more = false;
        if (Error error = Refill(more)) return error;
        if (!more) return NotEnoughData();
      }
      const std::size_t n = std::min<std::size_t>(count, z_.avail_in);
      std::memcpy(out, z_.next_in, n);
      z_.next_in += n;
      z_.avail_in -= static_cast<uInt>(n);
      out += n;
      count -= n;
    }
    return std::nullopt;
  }

  // More input: the current chunk's next bytes, or the next IDAT chunk's
  // once this one's CRC is checked; `more` false when the IDATs ended.
  Error Refill(bool& more) {
    more = false;
    while (chunkLeft_ == 0) {
      if (!inChunk_) return std::nullopt;  // the IDATs ended before
      if (Error error = FinishChunk()) return error;
      std::uint8_t head[8];
      if (!ReadExact(head, 8)) return ReadError();
      const std::uint32_t length = BigEndian32(head);
      if (length > 0x7fffffffu) return PngError("PNG unsigned integer out of range");
      if (std::memcmp(head + 4, "IDAT", 4) != 0) return std::nullopt;
      crc_ = crc32(0, head + 4, 4);
      chunkLeft_ = length;
      inChunk_ = true;
    }
    const std::size_t take = std::min<std::size_t>(chunkLeft_, input_.size());
    if (!ReadExact(input_.data(), take)) return ReadError();
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, input_.data(), take));
    chunkLeft_ -= static_cast<std::uint32_t>(take);
    z_.next_in = input_.data();
    z_.avail_in = static_cast<uInt>(take);
    more = true;
    return std::nullopt;
  }

  // The rest of the current chunk read and its CRC compared.
  Error FinishChunk() {
    if (!inChunk_) return std::nullopt;
    while (chunkLeft_ > 0) {
      const std::size_t take = std::min<std::size_t>(chunkLeft_, input_.size());
      if (!ReadExact(input_.data(), take)) return ReadError();
      crc_ = static_cast<std::uint32_t>(crc32_z(crc_, input_.data(), take));
      chunkLeft_ -= static_cast<std::uint32_t>(take);
    }
    inChunk_ = false;
    std::uint8_t stored[4];
    if (!ReadExact(stored, 4)) return ReadError();
    if (BigEndian32(stored) != crc_) return ImageDataError("CRC error");
    return std::nullopt;
  }

  bool ReadExact(std::uint8_t* out, std::size_t count) {
    return std::fread(out, 1, count, file_) == count;
  }

  Failure InflateError(int result) const {
    if (z_.msg != nullptr) return ImageDataError(z_.msg);
    switch (result) {
      case Z_MEM_ERROR: return ImageDataError("insufficient memory");
      case Z_BUF_ERROR: return ImageDataError("truncated");
      case Z_DATA_ERROR: return ImageDataError("damaged LZ stream");
      default: return ImageDataError("unexpected zlib return code");
    }
  }

  std::FILE* file_;
  std::uint32_t chunkLeft_;  // data bytes of the current chunk not yet read
  bool inChunk_ = true;      // its CRC not yet checked
  std::uint32_t crc_ = 0;
  z_stream z_{};
  bool inflating_ = false;
  bool ended_ = false;  // the deflate stream's last block ended
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> scratch_;
};

PngImageData::PngImageData(std::FILE* file, std::uint32_t firstLength, const PngRowLayout& layout)
    : layout_(layout),
      stride_(layout.rowBytes + 1),
      blockRows_(static_cast<std::uint32_t>(
          std::clamp<std::size_t>(kBlockBytes / stride_, 1, static_cast<std::size_t>(layout.height)))),
      inflater_(std::make_unique<PngInflater>(file, firstLength)) {}

PngImageData::~PngImageData() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  if (producer_.joinable()) producer_.join();
}

Error PngImageData::Start(bool threaded) {
  if (Error error = inflater_->Allocate()) return error;
  try {
    blocks_.resize(threaded ? kThreadedBlocks : 1);
    for (Block& block : blocks_) {
      block.bytes.reset(new std::uint8_t[static_cast<std::size_t>(blockRows_) * stride_]);
    }
    prior_.assign(layout_.rowBytes, 0);
  } catch (const std::bad_alloc&) {
    return MakeFailure(Status::kTooLarge, "out of memory");
  }
  if (threaded) {
    try {
      producer_ = std::thread([this] { Produce(); });
    } catch (const std::system_error&) {
      blocks_.resize(1);  // inflated on this thread after all
    }
  }
  return std::nullopt;
}

void PngImageData::Fill(Block& block) {
  const auto rows = static_cast<std::uint32_t>(
      std::min<std::int64_t>(blockRows_, layout_.height - rowsFilled_));
  block.rows = rows;
  block.error.reset();
  block.trailerChecked = false;
  block.error = inflater_->Fill(block.bytes.get(), rows * stride_, block.filled);
  rowsFilled_ += rows;
  block.last = rowsFilled_ == layout_.height || block.error.has_value();
  if (!block.error && rowsFilled_ == layout_.height) {
    block.error = inflater_->Finish(block.trailerChecked, block.trailer, block.extraAdler, block.extraBytes,
                                    cancelled_);
  }
}

void PngImageData::Produce() {
  for (std::uint64_t next = 0;; ++next) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return cancelled_ || next - released_ < blocks_.size(); });
      if (cancelled_) return;
    }
    Block& block = blocks_[next % blocks_.size()];
    Fill(block);
    {
      std::lock_guard lock(mutex_);
      published_ = next + 1;
    }
    changed_.notify_all();
    if (block.last) return;
  }
}

// The next block, once the one held (not the last) is given back.
void PngImageData::TakeBlock() {
  if (holding_) {
    Block& done = blocks_[current_];
    std::memcpy(prior_.data(), done.bytes.get() + (done.rows - 1) * stride_ + 1, layout_.rowBytes);
    current_ = (current_ + 1) % blocks_.size();
    holding_ = false;
    if (producer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        ++released_;
      }
      changed_.notify_all();
    }
  }
  if (producer_.joinable()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return published_ > released_; });
  } else {
    Fill(blocks_[current_]);
  }
  holding_ = true;
  Block& block = blocks_[current_];
  adler_ = static_cast<std::uint32_t>(adler32_z(adler_, block.bytes.get(), block.filled));
  wholeRows_ = static_cast<std::uint32_t>(block.filled / stride_);
  rowInBlock_ = 0;
}

Error PngImageData::CheckEnd(const Block& block) const {
  if (block.error) return block.error;
  if (block.trailerChecked) {
    // Combining depends on the second length only modulo 65521, which also
    // keeps it within a 32-bit z_off_t.
    const auto sum = static_cast<std::uint32_t>(
        adler32_combine(adler_, block.extraAdler, static_cast<z_off_t>(block.extraBytes % 65521)));
    if (sum != block.trailer) return ImageDataError("incorrect data check");
  }
  return std::nullopt;
}

Error PngImageData::NextRow(const std::uint8_t*& row) {
  if (rowsTaken_ >= layout_.height) return NotEnoughData();
  if (!holding_ || rowInBlock_ == blocks_[current_].rows) {
    // A block that failed with all its rows whole fails at the next row.
    if (holding_ && blocks_[current_].last) return blocks_[current_].error.value_or(NotEnoughData());
    TakeBlock();
  }
  Block& block = blocks_[current_];
  if (rowInBlock_ >= wholeRows_) return block.error ? *block.error : NotEnoughData();
  std::uint8_t* filtered = block.bytes.get() + static_cast<std::size_t>(rowInBlock_) * stride_;
  const std::uint8_t* prior = rowInBlock_ == 0 ? prior_.data() : filtered - stride_ + 1;
  if (filtered[0] > 4) return PngError("bad adaptive filter value");
  Unfilter(filtered[0], filtered + 1, prior, layout_.rowBytes, layout_.pixelBytes);
  ++rowInBlock_;
  ++rowsTaken_;
  if (rowsTaken_ == layout_.height) {
    if (Error error = CheckEnd(block)) return error;
  }
  row = filtered + 1;
  return std::nullopt;
}

}  // namespace ctconv
