/*
 * Reads PNG files as rows of 8-bit samples and writes such rows back as PNG, both through libpng.
 * The libpng steps that read or write the stream run inside Guarded: on an error OnPngError stores
 * the text in the owner's message_ and jumps back, and the calling method turns the false result
 * into a Failure. A reader needs a successful Open, to decode rows, before ReadRow; a writer needs
 * Begin, then one WriteRow per row from the top, then Finish. If that order is cut short by an
 * error, the destructors free the libpng structures and close the file.
 */
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "embedded_profile.h"
#include "samples.h"

namespace ctconv {
namespace {

// libpng reports errors by calling this, which keeps the message and jumps
// back to the setjmp of the guarded call in progress.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
  // The error pointer is the address of the reader's or writer's message_, passed when the libpng
  // struct was created.
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  // The text is copied before the jump, because libpng may have built it in a stack frame that the
  // jump discards.
  text->assign(message);
  png_longjmp(png, 1);
}

// Warnings are dropped without a word and libpng carries on with the image.
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// Runs `step` so that a libpng error ends it with false. `step` must not
// hold objects that need destruction: a libpng error leaves it by longjmp.
template <typename Self>
bool Guarded(png_structp png, Self* self, void (*step)(Self*)) {
  // setjmp gives 0 when first called and 1 when OnPngError jumps here. It is set again for each
  // step because a jump is valid only while the function that called setjmp is still running.
  if (setjmp(png_jmpbuf(png))) return false;
  step(self);
  return true;
}

constexpr std::uint64_t kDeflateRatio = 1032;

Failure PngFailure(Status status, const std::string& message) {
  return MakeFailure(status, "PNG: " + message);
}

// The number of passes decides how rows are served. A one-pass image is decoded a row at a time
// into raw_, so its rows come strictly from top to bottom. An interlaced one is held complete in
// whole_, where a row is found by its index.
class PngReader final : public RowReader {
 public:
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &pngInfo_, nullptr);
    if (file_ != nullptr) std::fclose(file_);
  }

  // Goes from header to checks to pixels, so a bad size is refused before pixel memory is taken.
  // With Opening::kToDescribe it stops once info_ is filled, and ReadRow is then not usable for an
  // interlaced image, as whole_ is still null.
  Error Open(const std::string& path, const InputLimits& limits, Opening opening) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      return MakeFailure(Status::kCannotOpenInput,
                         std::string("cannot open: ") + std::strerror(errno));
    }
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, OnPngError, OnPngWarning);
    if (png_ != nullptr) pngInfo_ = png_create_info_struct(png_);
    // One test covers both creations: when png_ is null, pngInfo_ was never set.
    if (pngInfo_ == nullptr) return MakeFailure(Status::kTooLarge, "out of memory");
    if (!Guarded(png_, this, ReadHeader)) return PngFailure(Status::kBadInput, message_);
    if (Error error = DescribeRows(limits)) return error;
    if (opening == Opening::kToDescribe) return std::nullopt;
    // LoadWhole fails for two reasons, told apart by whole_: null means the memory could not be
    // had, set means libpng stopped while decoding and left its reason in message_.
    if (passes_ > 1 && !LoadWhole()) {
      return whole_ ? PngFailure(Status::kBadInput, message_)
                    : MakeFailure(Status::kTooLarge, "an interlaced image too large to hold");
    }
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    const std::uint8_t* source = nullptr;
    if (passes_ > 1) {
      source = whole_.get() + static_cast<std::size_t>(index) * rowBytes_;
    } else {
      // The index plays no part here: libpng hands over whichever row comes next, so the caller
      // must ask for 0, 1, 2 and so on, without gaps or repeats.
      if (!Guarded(png_, this, ReadOneRow)) return PngFailure(Status::kBadInput, message_);
      source = raw_.data();
    }
    const std::size_t samples = static_cast<std::size_t>(info_.width) * BytesPerPixel(info_.kind);
    if (sixteen_) {
      for (std::size_t i = 0; i < samples; ++i) {
        // PNG stores 16-bit samples high byte first: the bytes 0x12 0x34 make 0x1234, that is 4660
        // out of 65535, which is reduced to one byte.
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
    // Packed palette indices are only spread out, one per byte: at 4 bits, 0x3A gives 3 and 10.
    // Scaling them would point at other palette entries. Grey samples are scaled instead, so a
    // 2-bit 2 becomes 170 and white becomes 255.
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_packing(png);
    } else if (depth < 8) {
      png_set_expand_gray_1_2_4_to_8(png);
    }
    if (colorType & PNG_COLOR_MASK_ALPHA) {
      png_set_strip_alpha(png);
      self->info_.dropped = Dropped::kAlpha;
    } else if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
      self->info_.dropped = Dropped::kTransparency;  // left unexpanded, so ignored
    }
    self->info_.embeddedProfile = png_get_valid(png, info, PNG_INFO_iCCP) != 0;
    self->passes_ = png_set_interlace_handling(png);
    // Must follow the settings above: it applies them to pngInfo_, so that DescribeRows sees the
    // rows as they will be delivered, for example 3 channels for an image stored with 4.
    png_read_update_info(png, info);
  }

  static void ReadOneRow(PngReader* self) { png_read_row(self->png_, self->raw_.data(), nullptr); }

  static void ReadImage(PngReader* self) { png_read_image(self->png_, self->rows_.data()); }

  // The iCCP chunk's profile, bounded as a named profile is.
  Error ReadEmbeddedProfile() {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 size = 0;
    // An image without a profile is no error; info_.iccProfile is left as it was.
    if (png_get_iCCP(png_, pngInfo_, &name, &compression, &data, &size) != PNG_INFO_iCCP) {
      return std::nullopt;
    }
    return TakeEmbeddedProfile(data, size, info_.iccProfile);
  }

  Error DescribeRows(const InputLimits& limits) {
    const png_uint_32 width = png_get_image_width(png_, pngInfo_);
    const png_uint_32 height = png_get_image_height(png_, pngInfo_);
    constexpr auto kMax = static_cast<png_uint_32>(std::numeric_limits<std::int32_t>::max());
    // Sizes and row indices are held as std::int32_t from here on, so larger values are refused
    // before the casts below.
    if (width == 0 || height == 0 || width > kMax || height > kMax) {
      return PngFailure(Status::kBadInput, "unsupported image size");
    }
    const int colorType = png_get_color_type(png_, pngInfo_);
    const int channels = png_get_channels(png_, pngInfo_);
    sixteen_ = png_get_bit_depth(png_, pngInfo_) == 16;
    info_.width = static_cast<std::int32_t>(width);
    info_.height = static_cast<std::int32_t>(height);
    info_.kind = colorType == PNG_COLOR_TYPE_PALETTE ? PixelKind::kPalette
                 : channels == 3                     ? PixelKind::kRgb
                                                     : PixelKind::kGrey;
    const std::size_t expected = static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(BytesPerPixel(info_.kind)) *
                                 (sixteen_ ? 2u : 1u);
    rowBytes_ = png_get_rowbytes(png_, pngInfo_);
    // ReadRow works out its reads from width and kind, not from rowBytes_, so the two must agree
    // or it would run past the buffer. For example, 100 RGB pixels at 16 bits must give 100 * 3 *
    // 2 = 600 bytes.
    if (channels != BytesPerPixel(info_.kind) || rowBytes_ != expected) {
      return PngFailure(Status::kBadInput, "unexpected row layout");
    }
    if (Error error = CheckPixelCount(width, height, limits)) return error;
    // Deflate expands at most 1032 times: a header that asks for more than
    // the file can hold is malformed, before any row buffer exists. The
    // whole image counts, not only the row held: a reader that fails part
    // way still has the save write every row promised.
    const std::optional<std::uint64_t> fileBytes = OpenFileSize(file_);
    // The extra byte is the filter type in front of each row. An 8-bit RGB image of 1000 by 1000
    // decodes to 3001 * 1000 = 3,001,000 bytes, which takes at least about 2,908 bytes of file at
    // this ratio. A product that overflows counts as the largest possible size.
    const std::uint64_t decoded = CheckedProduct(rowBytes_ + 1, height).value_or(UINT64_MAX);
    if (!fileBytes || !CanHold(*fileBytes, kDeflateRatio, decoded)) {
      return PngFailure(Status::kBadInput, "the image is larger than the file can hold");
    }
    if (info_.kind == PixelKind::kPalette) ReadPalette();
    ReadResolution();
    if (Error error = ReadEmbeddedProfile()) return error;
    // Interlaced images skip this buffer, since their rows go straight into whole_.
    if (passes_ <= 1) raw_.resize(rowBytes_);
    return std::nullopt;
  }

  void ReadPalette() {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png_, pngInfo_, &entries, &count) != PNG_INFO_PLTE) return;
    // An index is one byte, so entries past 256 could not be reached.
    info_.paletteSize = count < 256 ? count : 256;
    for (int i = 0; i < info_.paletteSize; ++i) {
      // The palette is flat, three bytes to an entry: entry 2 sits at 6, 7 and 8.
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
    // Without a unit, pHYs gives only the shape of a pixel, so the resolution stays unset.
    if (unit != PNG_RESOLUTION_METER) return;
    info_.resolution = {PixelsPerInchFromMetre(x), PixelsPerInchFromMetre(y)};
  }

  // Interlaced images arrive in passes, so the whole image is read first.
  bool LoadWhole() {
    const auto height = static_cast<std::size_t>(info_.height);
    // Dividing avoids the overflow it tests for. A wrapped product would allocate too little, and
    // the row pointers would run past its end.
    if (rowBytes_ != 0 && height > std::numeric_limits<std::size_t>::max() / rowBytes_)
      return false;
    // The nothrow form lets Open report a size that cannot be had as a Failure instead of an
    // exception.
    whole_.reset(new (std::nothrow) std::uint8_t[rowBytes_ * height]);
    if (!whole_) return false;
    rows_.resize(height);
    for (std::size_t r = 0; r < height; ++r) rows_[r] = whole_.get() + r * rowBytes_;
    return Guarded(png_, this, ReadImage);
  }

  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  std::string message_;
  ImageInfo info_;
  int passes_ = 1;
  bool sixteen_ = false;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> raw_;
  std::unique_ptr<std::uint8_t[]> whole_;
  std::vector<png_bytep> rows_;
};

// Writes 8-bit grey or RGB without interlacing. Rows for RGB arrive as B, G, R and are swapped by
// libpng.
class PngWriter final : public RowWriter {
 public:
  explicit PngWriter(std::string path) : path_(std::move(path)) {}
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &pngInfo_);
    if (file_ != nullptr) std::fclose(file_);
  }

  Error Begin(const ImageInfo& info) override {
    info_ = info;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      return MakeFailure(Status::kWriteFailed,
                         std::string("cannot write: ") + std::strerror(errno));
    }
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, OnPngError, OnPngWarning);
    if (png_ != nullptr) pngInfo_ = png_create_info_struct(png_);
    if (pngInfo_ == nullptr) return MakeFailure(Status::kTooLarge, "out of memory");
    const Resolution& resolution = info.resolution;
    if (resolution.known()) {
      constexpr std::uint64_t kLargest = 0x7fffffff;
      x_ = PixelsPerMetre(resolution.x);
      y_ = PixelsPerMetre(resolution.y);
      // PNG integers stop at 2^31 - 1. One value too large drops both, since pHYs holds them as a
      // pair; the image is still written.
      if (x_ > kLargest || y_ > kLargest) {
        std::fprintf(stderr, "ctconv: %s: warning: the resolution is too high for PNG; left out\n",
                     path_.c_str());
        x_ = y_ = 0;
      }
    }
    if (!Guarded(png_, this, WriteHeader)) return PngFailure(Status::kWriteFailed, message_);
    return std::nullopt;
  }

  Error WriteRow(const std::uint8_t* row) override {
    // A guarded step receives nothing but the writer, so the row travels through this field. It is
    // borrowed for the length of this call.
    row_ = row;
    if (!Guarded(png_, this, WriteOneRow)) return PngFailure(Status::kWriteFailed, message_);
    return std::nullopt;
  }

  Error Finish() override {
    if (!Guarded(png_, this, WriteEnd)) return PngFailure(Status::kWriteFailed, message_);
    // Buffered bytes may fail only now, on a full disk for example, so success is reported only
    // after both flush and close.
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const int closed = std::fclose(file_);
    // Cleared even when closing failed, or the destructor would close the file a second time.
    file_ = nullptr;
    if (!flushed || closed != 0) {
      return MakeFailure(Status::kWriteFailed,
                         std::string("cannot write: ") + std::strerror(errno));
    }
    return std::nullopt;
  }

 private:
  static void WriteHeader(PngWriter* self) {
    png_structp png = self->png_;
    png_infop info = self->pngInfo_;
    const bool grey = self->info_.kind == PixelKind::kGrey;
    png_init_io(png, self->file_);
    png_set_IHDR(png, info, static_cast<png_uint_32>(self->info_.width),
                 static_cast<png_uint_32>(self->info_.height), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Zero means that no resolution is known or that Begin left it out.
    if (self->x_ != 0) {
      png_set_pHYs(png, info, static_cast<png_uint_32>(self->x_),
                   static_cast<png_uint_32>(self->y_), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // It affects the rows sent later by WriteOneRow: the bytes 10, 20, 30 are stored as 30, 20,
    // 10.
    if (!grey) png_set_bgr(png);  // the filter's rows are B, G, R
  }

  static void WriteOneRow(PngWriter* self) { png_write_row(self->png_, self->row_); }

  static void WriteEnd(PngWriter* self) { png_write_end(self->png_, nullptr); }

  std::string path_;
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  std::string message_;
  ImageInfo info_;
  std::uint64_t x_ = 0;
  std::uint64_t y_ = 0;
  const std::uint8_t* row_ = nullptr;
};

}  // namespace

Error OpenPngReader(const std::string& path, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader, Opening opening) {
  // libpng keeps the address of message_, so the object is created in its final place before Open;
  // moving the pointer later does not move the object. The caller's reader is replaced only on
  // success.
  auto png = std::make_unique<PngReader>();
  if (Error error = png->Open(path, limits, opening)) return error;
  reader = std::move(png);
  return std::nullopt;
}

std::unique_ptr<RowWriter> MakePngWriter(const std::string& path) {
  return std::make_unique<PngWriter>(path);
}

}  // namespace ctconv
