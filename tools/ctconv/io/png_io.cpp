#include "io/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "io/embedded_profile.h"
#include "io/open_flags.h"
#include "io/ordered_workers.h"
#include "io/png_deflate.h"
#include "io/png_image_data.h"
#include "io/samples.h"

namespace ctconv {
namespace {

// What libpng said while reading: the error that ended a call, and whether a
// warning concerned the embedded profile (libpng drops one it cannot use).
struct PngMessages {
  std::string error;
  bool profileWarning = false;
};

// libpng reports errors by calling this, which keeps the message and jumps
// back to the setjmp of the guarded call in progress.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngMessages*>(png_get_error_ptr(png))->error.assign(message);
  png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp png, png_const_charp message) {
  if (std::strstr(message, "iCCP") != nullptr) {
    static_cast<PngMessages*>(png_get_error_ptr(png))->profileWarning = true;
  }
}

// Runs `step` so that a libpng error ends it with false. `step` must not
// hold objects that need destruction: a libpng error leaves it by longjmp.
template <typename Self>
bool Guarded(png_structp png, Self* self, void (*step)(Self*)) {
  if (setjmp(png_jmpbuf(png))) return false;
  step(self);
  return true;
}

constexpr std::uint64_t kDeflateRatio = 1032;
// The most libpng may allocate for one chunk other than the image data (the
// whole chunk as read, or a compressed one expanded): far above any
// embedded profile met in practice, far below what a chunk length near 2^31
// written into a few bytes would make it reserve.
constexpr png_alloc_size_t kChunkBytesLimit = png_alloc_size_t{16} << 20;
// Chunks the reader has no use for, skipped unread. libpng reads a text or
// palette-suggestion chunk whole before looking at it, and reports one
// beyond the limit above only as a warning, so these are the chunks whose
// length alone could make it allocate gigabytes.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0tIME\0hIST\0sCAL\0pCAL\0oFFs\0sTER\0";

Failure PngFailure(Status status, const std::string& message) {
  return MakeFailure(status, "PNG: " + message);
}

Failure Prefixed(Failure failure) {
  failure.message.insert(0, "PNG: ");
  return failure;
}

class PngReader final : public RowReader {
 public:
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &pngInfo_, nullptr);
  }

  Error Open(std::FILE* file, const InputLimits& limits, Opening opening) {
    file_ = file;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages_, OnPngError, OnPngWarning);
    if (png_ != nullptr) pngInfo_ = png_create_info_struct(png_);
    if (pngInfo_ == nullptr) return MakeFailure(Status::kTooLarge, "out of memory");
    png_set_chunk_malloc_max(png_, kChunkBytesLimit);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>((sizeof kSkippedChunks - 1) / 5));
    if (!Guarded(png_, this, ReadHeader)) return PngFailure(Status::kBadInput, messages_.error);
    if (Error error = DescribeRows(limits)) return error;
    if (opening == Opening::kToDescribe) return std::nullopt;
    if (passes_ > 1) return LoadWhole();
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    const std::uint8_t* source = nullptr;
    if (passes_ > 1) {
      source = whole_.get() + static_cast<std::size_t>(index) * rowBytes_;
    } else {
      if (!data_) {
        if (Error error = StartImageData()) return error;
      }
      const std::uint8_t* stored = nullptr;
      if (Error error = data_->NextRow(stored)) return Prefixed(std::move(*error));
      source = ToRow(stored);
    }
    const std::size_t samples = static_cast<std::size_t>(info_.width) * BytesPerPixel(info_.kind);
    if (sixteen_) {
      for (std::size_t i = 0; i < samples; ++i) {
        row[i] = ReduceSample((static_cast<std::uint32_t>(source[2 * i]) << 8) | source[2 * i + 1],
                              65535);
      }
    } else {
      std::memcpy(row, source, samples);
    }
    return std::nullopt;
  }

 private:
  // Reads the chunks before the image data and sets the transformations.
  static void ReadHeader(PngReader* self) {
    png_structp png = self->png_;
    png_infop info = self->pngInfo_;
    png_init_io(png, self->file_);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colorType & PNG_COLOR_MASK_ALPHA) {
      self->info_.dropped = Dropped::kAlpha;
    } else if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
      self->info_.dropped = Dropped::kTransparency;  // left unexpanded, so ignored
    }
    self->info_.embeddedProfile = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    // An iCCP chunk that libpng warned about and did not keep.
    self->info_.unreadableProfile = !self->info_.embeddedProfile && self->messages_.profileWarning;
    // Rows that are not interlaced are decoded here (png_image_data.h), the
    // same transformations made by ToRow; interlaced ones by libpng.
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) return;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_packing(png);
    } else if (depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
    }
    if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    self->passes_ = png_set_interlace_handling(png);
    png_read_update_info(png, info);
  }

  static void ReadImage(PngReader* self) { png_read_image(self->png_, self->rows_.data()); }

  // The iCCP chunk's profile, bounded as a named profile is.
  Error ReadEmbeddedProfile() {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 size = 0;
    if (png_get_iCCP(png_, pngInfo_, &name, &compression, &data, &size) != PNG_INFO_iCCP) {
      return std::nullopt;
    }
    return TakeEmbeddedProfile(data, size, info_.iccProfile);
  }

  Error DescribeRows(const InputLimits& limits) {
    const png_uint_32 width = png_get_image_width(png_, pngInfo_);
    const png_uint_32 height = png_get_image_height(png_, pngInfo_);
    constexpr auto kMax = static_cast<png_uint_32>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > kMax || height > kMax) {
      return PngFailure(Status::kBadInput, "unsupported image size");
    }
    const int colorType = png_get_color_type(png_, pngInfo_);
    const int channels = png_get_channels(png_, pngInfo_);
    depth_ = png_get_bit_depth(png_, pngInfo_);
    sixteen_ = depth_ == 16;
    info_.width = static_cast<std::int32_t>(width);
    info_.height = static_cast<std::int32_t>(height);
    info_.kind = colorType == PNG_COLOR_TYPE_PALETTE    ? PixelKind::kPalette
                 : (colorType & PNG_COLOR_MASK_COLOR) != 0 ? PixelKind::kRgb
                                                           : PixelKind::kGrey;
    const std::size_t expected = static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(BytesPerPixel(info_.kind)) *
                                 (sixteen_ ? 2u : 1u);
    if (passes_ > 1) {
      // What libpng's transformations make of the rows.
      rowBytes_ = png_get_rowbytes(png_, pngInfo_);
      if (channels != BytesPerPixel(info_.kind) || rowBytes_ != expected) {
        return PngFailure(Status::kBadInput, "unexpected row layout");
      }
    } else {
      // The rows as stored, and as ToRow makes them.
      fileChannels_ = channels;
      fileRowBytes_ = png_get_rowbytes(png_, pngInfo_);
      rowBytes_ = expected;
    }
    if (Error error = CheckPixelCount(width, height, limits)) return error;
    // Deflate expands at most 1032 times: a header that asks for more than
    // the file can hold is malformed, before any row buffer exists. The
    // whole image counts, not only the row held: a reader that fails part
    // way still has the save write every row promised.
    const std::optional<std::uint64_t> fileBytes = OpenFileSize(file_);
    const std::uint64_t decoded = CheckedProduct(rowBytes_ + 1, height).value_or(UINT64_MAX);
    if (!fileBytes || !CanHold(*fileBytes, kDeflateRatio, decoded)) {
      return PngFailure(Status::kBadInput, "the image is larger than the file can hold");
    }
    if (info_.kind == PixelKind::kPalette) ReadPalette();
    ReadResolution();
    if (Error error = ReadEmbeddedProfile()) return error;
    return std::nullopt;
  }

  // The image data from the first IDAT chunk on, whose header libpng has
  // just read: it is read again here for its length.
  Error StartImageData() {
    std::uint8_t head[8];
    if (std::fseek(file_, -8, SEEK_CUR) != 0 || std::fread(head, 1, 8, file_) != 8 ||
        std::memcmp(head + 4, "IDAT", 4) != 0) {
      return PngFailure(Status::kBadInput, "Read Error");
    }
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    PngRowLayout layout;
    layout.rowBytes = fileRowBytes_;
    layout.pixelBytes = std::max<std::size_t>(1, static_cast<std::size_t>(fileChannels_ * depth_ / 8));
    layout.height = info_.height;
    try {
      if (fileChannels_ != BytesPerPixel(info_.kind) || depth_ < 8) raw_.resize(rowBytes_);
      data_ = std::make_unique<PngImageData>(file_, length, layout);
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    const std::uint64_t filtered =
        CheckedProduct(fileRowBytes_ + 1, static_cast<std::uint64_t>(info_.height)).value_or(UINT64_MAX);
    if (Error error = data_->Start(filtered >= kInflateThreadMinimumBytes)) return Prefixed(std::move(*error));
    return std::nullopt;
  }

  // A row as stored made into the rows this reader gives: grey below 8 bits
  // scaled to 8 (as libpng's expand_gray_1_2_4_to_8), palette indexes below 8
  // bits one to a byte, alpha dropped; `stored` itself when it is that already.
  const std::uint8_t* ToRow(const std::uint8_t* stored) {
    if (raw_.empty()) return stored;
    const auto width = static_cast<std::size_t>(info_.width);
    std::uint8_t* out = raw_.data();
    if (depth_ < 8) {
      const int perByte = 8 / depth_;
      const unsigned mask = (1u << depth_) - 1;
      const unsigned scale = info_.kind == PixelKind::kPalette ? 1 : 255 / mask;
      for (std::size_t x = 0; x < width; ++x) {
        const int shift = 8 - depth_ * (1 + static_cast<int>(x % perByte));
        out[x] = static_cast<std::uint8_t>(((stored[x / perByte] >> shift) & mask) * scale);
      }
      return out;
    }
    // Alpha last in each pixel: the colour samples kept.
    const std::size_t sampleBytes = sixteen_ ? 2 : 1;
    const std::size_t keep = static_cast<std::size_t>(fileChannels_ - 1) * sampleBytes;
    const std::size_t pixel = static_cast<std::size_t>(fileChannels_) * sampleBytes;
    for (std::size_t x = 0; x < width; ++x) std::memcpy(out + x * keep, stored + x * pixel, keep);
    return out;
  }

  void ReadPalette() {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png_, pngInfo_, &entries, &count) != PNG_INFO_PLTE) return;
    info_.paletteSize = count < 256 ? count : 256;
    for (int i = 0; i < info_.paletteSize; ++i) {
      info_.palette[3 * i] = entries[i].red;
      info_.palette[3 * i + 1] = entries[i].green;
      info_.palette[3 * i + 2] = entries[i].blue;
    }
  }

  void ReadResolution() {
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(png_, pngInfo_, &x, &y, &unit) != PNG_INFO_pHYs) return;
    if (unit != PNG_RESOLUTION_METER) return;
    info_.resolution = {PixelsPerInchFromMetre(x), PixelsPerInchFromMetre(y)};
  }

  // Interlaced images arrive in passes, so the whole image is read first,
  // within what a file of this size may have held (HeldImageLimit).
  Error LoadWhole() {
    const auto height = static_cast<std::size_t>(info_.height);
    const std::uint64_t fileBytes = OpenFileSize(file_).value_or(0);
    // The rows, and libpng's table of where each starts.
    const std::uint64_t bytes =
        CheckedProduct(rowBytes_ + sizeof(png_bytep), height).value_or(UINT64_MAX);
    if (bytes > HeldImageLimit(fileBytes)) return HeldImageFailure("an interlaced image", bytes, fileBytes);
    whole_.reset(new (std::nothrow) std::uint8_t[rowBytes_ * height]);
    if (!whole_) return MakeFailure(Status::kTooLarge, "an interlaced image too large to hold");
    rows_.resize(height);
    for (std::size_t r = 0; r < height; ++r) rows_[r] = whole_.get() + r * rowBytes_;
    if (!Guarded(png_, this, ReadImage)) return PngFailure(Status::kBadInput, messages_.error);
    return std::nullopt;
  }

  std::FILE* file_ = nullptr;  // borrowed
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  PngMessages messages_;
  ImageInfo info_;
  int passes_ = 1;
  int depth_ = 8;
  bool sixteen_ = false;
  std::size_t rowBytes_ = 0;  // of a row before 16-bit samples are reduced
  int fileChannels_ = 1;
  std::size_t fileRowBytes_ = 0;
  std::vector<std::uint8_t> raw_;  // a row made by ToRow
  std::unique_ptr<PngImageData> data_;
  std::unique_ptr<std::uint8_t[]> whole_;
  std::vector<png_bytep> rows_;
};

// Rows are filtered and deflated in pieces on the workers (png_deflate.h)
// and the pieces written in order as IDAT chunks; the chunks around them
// are written here. At most a few pieces per worker are in flight.
class PngWriter final : public RowWriter {
 public:
  PngWriter(std::string path, unsigned threads) : path_(std::move(path)), threads_(threads) {}
  ~PngWriter() override {
    pipeline_.Stop();  // before the pieces they work on
    if (fd_ >= 0) close(fd_);
  }

  Error Begin(const ImageInfo& info) override {
    info_ = info;
    pixelBytes_ = info.kind == PixelKind::kGrey ? 1 : 3;
    width_ = static_cast<std::size_t>(info.width);
    rowBytes_ = width_ * pixelBytes_;
    pieceRows_ = std::max<std::size_t>(1, kPngPieceBytes / (rowBytes_ + 1));
    carryRows_ = PngContextRows(rowBytes_);
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    if (info.resolution.known()) {
      constexpr std::uint64_t kLargest = 0x7fffffff;
      x = PixelsPerMetre(info.resolution.x);
      y = PixelsPerMetre(info.resolution.y);
      if (x > kLargest || y > kLargest) {
        Warn(path_, "the resolution is too high for PNG; left out");
        x = y = 0;
      }
    }
    fd_ = OpenForWriting(path_.c_str());
    if (fd_ < 0) return WriteFailure();
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::uint8_t header[13];
    PutBigEndian(header, static_cast<std::uint32_t>(info.width));
    PutBigEndian(header + 4, static_cast<std::uint32_t>(info.height));
    header[8] = 8;                        // bits per sample
    header[9] = pixelBytes_ == 1 ? 0 : 2;  // grey or R, G, B
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
    if (!WriteAll(kSignature, sizeof kSignature) || !WriteChunk("IHDR", {{header, 13}})) {
      return WriteFailure();
    }
    if (!info.outputProfile.empty()) {
      if (Error error = WriteProfile(info.outputProfile)) return error;
    }
    if (x != 0) {
      std::uint8_t density[9];
      PutBigEndian(density, static_cast<std::uint32_t>(x));
      PutBigEndian(density + 4, static_cast<std::uint32_t>(y));
      density[8] = 1;  // per metre
      if (!WriteChunk("pHYs", {{density, 9}})) return WriteFailure();
    }
    pipeline_.Start(threads_);
    try {
      carry_.reserve(carryRows_ * rowBytes_);
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    return std::nullopt;
  }

  Error WriteRow(const std::uint8_t* row) override {
    if (rowsTaken_ == static_cast<std::uint64_t>(info_.height)) {
      return MakeFailure(Status::kWriteFailed, "PNG: more rows than the image has");
    }
    if (!current_) {
      if (Error error = StartPiece()) return error;
    }
    PngPiece& piece = current_->piece;
    piece.raw.insert(piece.raw.end(), row, row + rowBytes_);
    ++piece.ownRows;
    ++rowsTaken_;
    if (piece.ownRows == pieceRows_ || rowsTaken_ == static_cast<std::uint64_t>(info_.height)) {
      return SubmitPiece();
    }
    return std::nullopt;
  }

  Error Finish() override {
    if (current_) {
      if (Error error = SubmitPiece()) return error;
    }
    if (Error error = pipeline_.TakeAll([this](Slot& slot) { return Write(slot.piece); })) return error;
    if (!sawLast_) return MakeFailure(Status::kWriteFailed, "PNG: fewer rows than the image has");
    if (!WriteChunk("IEND", {})) return WriteFailure();
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return WriteFailure();
    return std::nullopt;
  }

 private:
  struct Slot {
    PngPiece piece;
  };
  struct Part {
    const std::uint8_t* bytes;
    std::size_t count;
  };

  static void PutBigEndian(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
  }

  static Failure WriteFailure() {
    return MakeFailure(Status::kWriteFailed, std::string("cannot write: ") + std::strerror(errno));
  }

  bool WriteAll(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t done = write(fd_, bytes, count);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return false;
      if (done == 0) {
        errno = EIO;
        return false;
      }
      bytes += done;
      count -= static_cast<std::size_t>(done);
    }
    return true;
  }

  // A chunk of `type` holding the parts one after the other.
  bool WriteChunk(const char* type, std::initializer_list<Part> parts) {
    std::size_t length = 0;
    for (const Part& part : parts) length += part.count;
    std::uint8_t head[8];
    PutBigEndian(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    for (const Part& part : parts) crc = crc32_z(crc, part.bytes, part.count);
    std::uint8_t tail[4];
    PutBigEndian(tail, static_cast<std::uint32_t>(crc));
    if (!WriteAll(head, 8)) return false;
    for (const Part& part : parts) {
      if (!WriteAll(part.bytes, part.count)) return false;
    }
    return WriteAll(tail, 4);
  }

  // An iCCP chunk: the profile's name, NUL, compression method 0 (deflate),
  // then the profile as a zlib stream.
  Error WriteProfile(const std::vector<unsigned char>& profile) {
    static constexpr std::uint8_t kName[] = "ICC profile";  // with its NUL
    static constexpr std::uint8_t kMethod = 0;
    // A chunk holds less than 2^31 bytes; profiles are read far smaller.
    constexpr std::size_t kLargest = 0x7fffffff - sizeof kName - 1;
    uLongf size = profile.size() < kLargest / 2 ? compressBound(static_cast<uLong>(profile.size())) : 0;
    if (size == 0 || size > kLargest) {
      return MakeFailure(Status::kWriteFailed, "PNG: the ICC profile is too large");
    }
    std::vector<std::uint8_t> compressed;
    try {
      compressed.resize(size);
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    if (compress2(compressed.data(), &size, profile.data(), static_cast<uLong>(profile.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
      return MakeFailure(Status::kWriteFailed, "PNG: cannot compress the ICC profile");
    }
    if (!WriteChunk("iCCP", {{kName, sizeof kName}, {&kMethod, 1}, {compressed.data(), size}})) {
      return WriteFailure();
    }
    return std::nullopt;
  }

  // IDAT chunks of at most 1 GiB holding the parts one after the other.
  bool WriteImageData(std::initializer_list<Part> parts) {
    constexpr std::size_t kLargest = std::size_t{1} << 30;
    std::vector<Part> pending;
    std::size_t pendingBytes = 0;
    for (Part part : parts) {
      while (part.count > 0) {
        const std::size_t take = std::min(part.count, kLargest - pendingBytes);
        pending.push_back({part.bytes, take});
        pendingBytes += take;
        part.bytes += take;
        part.count -= take;
        if (pendingBytes == kLargest && !FlushImageData(pending, pendingBytes)) return false;
      }
    }
    return pendingBytes == 0 || FlushImageData(pending, pendingBytes);
  }

  bool FlushImageData(std::vector<Part>& pending, std::size_t& pendingBytes) {
    bool written = false;
    switch (pending.size()) {
      case 1: written = WriteChunk("IDAT", {pending[0]}); break;
      case 2: written = WriteChunk("IDAT", {pending[0], pending[1]}); break;
      default: written = WriteChunk("IDAT", {pending[0], pending[1], pending[2]}); break;
    }
    pending.clear();
    pendingBytes = 0;
    return written;
  }

  // A slot for the next piece, once the oldest piece is out of the way when
  // enough are in flight; it starts with the rows carried from the last.
  Error StartPiece() {
    std::unique_ptr<Slot> slot;
    if (Error error = pipeline_.Next(slot, [this](Slot& slot) { return Write(slot.piece); })) return error;
    PngPiece& piece = slot->piece;
    piece.first = rowsTaken_ == 0;
    piece.last = false;
    piece.ownRows = 0;
    piece.leadRows = carry_.size() / (rowBytes_ == 0 ? 1 : rowBytes_);
    try {
      piece.raw.reserve((piece.leadRows + pieceRows_) * rowBytes_);
      piece.raw.assign(carry_.begin(), carry_.end());
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    current_ = std::move(slot);
    return std::nullopt;
  }

  Error SubmitPiece() {
    PngPiece& piece = current_->piece;
    piece.last = rowsTaken_ == static_cast<std::uint64_t>(info_.height);
    // The next piece's lead rows: the last few of this one.
    const std::size_t rows = piece.leadRows + piece.ownRows;
    const std::size_t keep = std::min(rows, carryRows_);
    carry_.assign(piece.raw.end() - static_cast<std::ptrdiff_t>(keep * rowBytes_), piece.raw.end());
    const std::size_t width = width_;
    const std::size_t pixelBytes = pixelBytes_;
    pipeline_.Submit(std::move(current_), [width, pixelBytes](Slot& slot) {
      CompressPngPiece(slot.piece, width, pixelBytes);
    });
    return std::nullopt;
  }

  // Writes a compressed piece, taken back in order.
  Error Write(const PngPiece& piece) {
    if (piece.failed) return MakeFailure(Status::kTooLarge, "PNG: out of memory compressing");
    adler_ = piece.first ? piece.adler
                         : static_cast<std::uint32_t>(adler32_combine(
                               adler_, piece.adler, static_cast<z_off_t>(piece.ownBytes)));
    std::uint8_t header[2];
    ZlibHeader(header);
    std::uint8_t trailer[4];
    PutBigEndian(trailer, adler_);
    const Part opening{header, piece.first ? 2u : 0u};
    const Part closing{trailer, piece.last ? 4u : 0u};
    if (!WriteImageData({opening, {piece.compressed.data(), piece.compressed.size()}, closing})) {
      return WriteFailure();
    }
    sawLast_ = sawLast_ || piece.last;
    return std::nullopt;
  }

  std::string path_;
  unsigned threads_;
  int fd_ = -1;
  ImageInfo info_;
  std::size_t pixelBytes_ = 3;
  std::size_t width_ = 0;
  std::size_t rowBytes_ = 0;
  std::size_t pieceRows_ = 1;
  std::size_t carryRows_ = 1;
  std::uint64_t rowsTaken_ = 0;
  std::uint32_t adler_ = 1;
  bool sawLast_ = false;
  std::vector<std::uint8_t> carry_;
  std::unique_ptr<Slot> current_;
  SlotPipeline<Slot> pipeline_;
};

}  // namespace

Error OpenPngReader(std::FILE* file, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader, Opening opening) {
  auto png = std::make_unique<PngReader>();
  if (Error error = png->Open(file, limits, opening)) return error;
  reader = std::move(png);
  return std::nullopt;
}

std::unique_ptr<RowWriter> MakePngWriter(const std::string& path, unsigned threads) {
  return std::make_unique<PngWriter>(path, threads);
}

}  // namespace ctconv
