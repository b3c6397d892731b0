/*
 * Reads TIFF files into 8-bit rows and writes grey or RGB rows as LZW strips. Reading starts in
 * OpenTiffReader: the layout is checked, sizes are bounded by what the file could decode to, and
 * ReadRow then fetches raw samples by scanline, by plane or by row of tiles before Unpack brings
 * them to 8 bits. Writing gathers rows into batches, has a pipeline encode them and writes the
 * finished strips in order. Both sides report libtiff's errors through a per-thread message that
 * the installed handler fills. For the writer, Begin comes first and Finish last.
 */
#include "io/tiff_io.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <vector>

#include "io/embedded_profile.h"
#include "io/ordered_workers.h"
#include "io/samples.h"
#include "io/tiff_library.h"
#include "io/tiff_strips.h"

namespace ctconv {
namespace {

// libtiff's last error message on this thread; one file at a time is open,
// and the strip encoders on the workers keep theirs apart.
thread_local std::string gTiffMessage;

extern "C" void OnTiffError(const char*, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  gTiffMessage = text;
}

void QuietLibrary() {
  // The handler is set for the whole process while the message belongs to one thread, so Open and
  // Begin both call this before they open a file; the preset text serves calls that fail without a
  // message.
  tiff::SetErrorHandler(OnTiffError);
  tiff::SetWarningHandler(nullptr);
  gTiffMessage = "unknown error";
}

Failure TiffFailure(Status status, const std::string& message) {
  return MakeFailure(status, "TIFF: " + message);
}

Failure Unsupported(const std::string& what) {
  return TiffFailure(Status::kBadInput, "unsupported " + what);
}

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t photometric = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
};

// Width, height and photometric must be in the file; the other fields take libtiff's default when
// absent, for example 1 bit and 1 sample. False means that a field could not be had, and the
// layout may then be partly filled.
bool ReadLayout(TIFF* tif, Layout& layout) {
  layout.tiled = tiff::IsTiled(tif) != 0;
  return tiff::GetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) == 1 &&
         tiff::GetField(tif, TIFFTAG_IMAGELENGTH, &layout.height) == 1 &&
         tiff::GetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric) == 1 &&
         tiff::GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits) == 1 &&
         tiff::GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples) == 1 &&
         tiff::GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar) == 1 &&
         tiff::GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat) == 1 &&
         tiff::GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression) == 1;
}

// How many times a strip or tile of this compression can grow when decoded:
// the largest expansion of raw samples, PackBits, deflate and LZW, and a
// generous figure for the codecs whose output is not bounded so simply.
std::uint64_t ExpansionRatio(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      // A match of 258 bytes can take as little as 2 bits: 258 × 8 ÷ 2 = 1032.
      return 1032;
    case COMPRESSION_LZW:
      return 2731;  // a 12-bit code stands for at most 4096 bytes
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return std::uint64_t{1} << 20;  // a blank line of bilevel pixels takes a bit or two
    default:
      return 65536;
  }
}

// The ICC profile of the image (tag 34675), bounded as a named profile is.
Error ReadEmbeddedProfile(TIFF* tif, std::vector<unsigned char>& profile) {
  std::uint32_t size = 0;
  void* data = nullptr;
  // No tag is no error: the profile stays as it was. Data found belongs to libtiff and is not
  // freed here.
  if (tiff::GetField(tif, TIFFTAG_ICCPROFILE, &size, &data) != 1) return std::nullopt;
  return TakeEmbeddedProfile(data, size, profile);
}

// Read without mapping the file: a mapping would count the whole file as
// resident once it has been read, however little of it is held.
constexpr const char* kReadMode = "rm";

// One handle of libtiff on IN, which ctconv opened once: each handle keeps
// its own position, so that the handles of separate planes share the file.
struct TiffStream {
  int fd = -1;
  std::uint64_t offset = 0;
};

tmsize_t ReadStream(thandle_t handle, void* buffer, tmsize_t size) {
  auto& stream = *static_cast<TiffStream*>(handle);
  auto* bytes = static_cast<char*>(buffer);
  tmsize_t done = 0;
  // Loops until the request is met, since one read may return less. End of file or an error ends
  // the loop, and the caller gets the count of bytes read so far.
  while (done < size) {
    const std::uint64_t at = stream.offset + static_cast<std::uint64_t>(done);
    // At most 1 GiB a turn, which keeps the count within the int that _read returns.
    const auto count = static_cast<std::size_t>(std::min<tmsize_t>(size - done, 1 << 30));
#ifdef _WIN32
    if (_lseeki64(stream.fd, static_cast<__int64>(at), SEEK_SET) < 0) break;
    const int got = _read(stream.fd, bytes + done, static_cast<unsigned>(count));
#else
    // pread takes its position as an argument and leaves the descriptor's own alone, so handles
    // that take turns on one descriptor do not disturb each other.
    const ssize_t got = pread(stream.fd, bytes + done, count, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got <= 0) break;
    done += got;
  }
  stream.offset += static_cast<std::uint64_t>(done);
  return done;
}

tmsize_t WriteStream(thandle_t, void*, tmsize_t) { return -1; }

std::uint64_t StreamSize(thandle_t handle) {
  struct stat entry {};
  if (fstat(static_cast<TiffStream*>(handle)->fd, &entry) != 0 || entry.st_size < 0) return 0;
  return static_cast<std::uint64_t>(entry.st_size);
}

toff_t SeekStream(thandle_t handle, toff_t offset, int whence) {
  auto& stream = *static_cast<TiffStream*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = stream.offset;
  if (whence == SEEK_END) base = StreamSize(handle);
  // A negative offset arrives as a large unsigned number and the sum wraps to the right place:
  // from 100, an offset of -8 is 2^64 - 8 and gives 92. SEEK_SET leaves the base at 0.
  stream.offset = base + offset;
  return stream.offset;
}

int CloseStream(thandle_t) { return 0; }  // the file is the caller's
int MapStream(thandle_t, void**, toff_t*) { return 0; }
void UnmapStream(thandle_t, void*, toff_t) {}

// A libtiff handle on `stream`'s file, named `name` in libtiff's messages.
TIFF* OpenStream(const std::string& name, TiffStream& stream) {
  // libtiff keeps the address of the stream, which must therefore stay valid and in place until
  // the handle is closed.
  return tiff::ClientOpen(name.c_str(), kReadMode, &stream, ReadStream, WriteStream, SeekStream,
                        CloseStream, StreamSize, MapStream, UnmapStream);
}

class TiffReader final : public RowReader {
 public:
  ~TiffReader() override {
    for (TIFF* plane : planeFiles_) tiff::Close(plane);
    if (tif_ != nullptr) tiff::Close(tif_);
  }

  // Later steps rest on earlier ones: CheckLayout sets the pixel kind and limits the depths that
  // the palette and size code rely on, and SizeBuffers sets the row sizes used for planes and
  // tiles. An image opened only to be described stops before a row buffer is made or a further
  // plane or tile is opened.
  Error Open(std::FILE* file, const std::string& path, const InputLimits& limits,
             Opening opening) {
    if (Error error = tiff::Available(Status::kBadInput)) return error;
    QuietLibrary();
    fd_ = fileno(file);
    streams_.emplace_back();
    streams_.back().fd = fd_;
    tif_ = OpenStream(path, streams_.back());
    if (tif_ == nullptr) return TiffFailure(Status::kBadInput, gTiffMessage);
    if (!ReadLayout(tif_, layout_))
      return TiffFailure(Status::kBadInput, "required fields missing");
    if (Error error = CheckLayout()) return error;
    if (Error error = CheckPixelCount(layout_.width, layout_.height, limits)) return error;
    if (layout_.photometric == PHOTOMETRIC_PALETTE) {
      if (Error error = ReadColorMap()) return error;
    }
    ReadResolution();
    NoteWhatIsLeftOut();
    if (Error error = ReadEmbeddedProfile(tif_, info_.iccProfile)) return error;
    if (Error error = SizeBuffers(opening)) return error;
    if (opening == Opening::kToDescribe) return std::nullopt;
    if (tiled_) return OpenTiles();
    if (layout_.planar == PLANARCONFIG_SEPARATE) return OpenPlanes(path);
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  // Each branch leaves `source` at one row of contiguous samples at the file's depth, and Unpack
  // turns it into the caller's 8-bit row. The index must lie within the image's height.
  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    const std::uint8_t* source = nullptr;
    if (tiled_) {
      const auto row = static_cast<std::uint32_t>(index);
      // Rows asked for in order decode each row of tiles once. With tiles 256 high, row 600 is in
      // band 2 and is its row 88, as 600 - 512 = 88.
      if (row / tileHeight_ != band_) {
        if (!LoadBand(row / tileHeight_)) return TiffFailure(Status::kBadInput, gTiffMessage);
      }
      source = bandRows_.data() + static_cast<std::size_t>(row % tileHeight_) * rowBytes_;
    } else if (!planeFiles_.empty()) {
      if (!ReadPlanes(static_cast<std::uint32_t>(index))) {
        return TiffFailure(Status::kBadInput, gTiffMessage);
      }
      source = row_.data();
    } else {
      if (tiff::ReadScanline(tif_, raw_.data(), static_cast<std::uint32_t>(index), 0) < 0) {
        return TiffFailure(Status::kBadInput, gTiffMessage);
      }
      source = raw_.data();
    }
    Unpack(source, row);
    return std::nullopt;
  }

 private:
  Error CheckLayout() {
    const Layout& l = layout_;
    constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // The dimensions are kept as signed 32-bit numbers, so anything above 2147483647 would not
    // survive the casts below.
    if (l.width == 0 || l.height == 0 || l.width > kMax || l.height > kMax) {
      return Unsupported("image size");
    }
    if (l.sampleFormat != SAMPLEFORMAT_UINT) return Unsupported("sample format");
    const bool wide = l.bits == 8 || l.bits == 16;
    const bool packed = l.bits == 1 || l.bits == 2 || l.bits == 4;
    switch (l.photometric) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        // Samples of 8 or 16 bits may be followed by extra channels, which Unpack steps over;
        // packed samples are addressed as one per pixel, so there they must be alone.
        if (!(wide || (packed && l.samples == 1))) return Unsupported("grey depth");
        info_.kind = PixelKind::kGrey;
        break;
      case PHOTOMETRIC_PALETTE:
        if (!((l.bits == 8 || packed) && l.samples == 1)) return Unsupported("palette depth");
        info_.kind = PixelKind::kPalette;
        break;
      case PHOTOMETRIC_YCBCR:
        if (l.compression != COMPRESSION_JPEG || l.bits != 8 || l.samples != 3) {
          return Unsupported("YCbCr encoding");
        }
        // Set before SizeBuffers asks for the scanline size, which depends on this mode when
        // chroma is subsampled.
        tiff::SetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libtiff converts
        info_.kind = PixelKind::kRgb;
        break;
      case PHOTOMETRIC_RGB:
        if (!wide || l.samples < 3) return Unsupported("RGB depth");
        info_.kind = PixelKind::kRgb;
        break;
      case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inks = INKSET_CMYK;
        tiff::GetFieldDefaulted(tif_, TIFFTAG_INKSET, &inks);
        if (!wide || l.samples < 4 || inks != INKSET_CMYK) return Unsupported("separated (CMYK) layout");
        info_.kind = PixelKind::kCmyk;
        break;
      }
      default:
        return Unsupported("photometric interpretation " + std::to_string(l.photometric));
    }
    // Strips, separate planes too, are read row by row; tiles a row of tiles
    // at a time.
    tiled_ = l.tiled;
    // Planes and tiles are copied in whole bytes; at 4 bits a sample, bits / 8 would be 0 and
    // nothing would be copied.
    if ((tiled_ || l.planar == PLANARCONFIG_SEPARATE) && !wide) {
      return Unsupported("bit-packed tiled or planar layout");
    }
    info_.width = static_cast<std::int32_t>(l.width);
    info_.height = static_cast<std::int32_t>(l.height);
    return std::nullopt;
  }

  Error ReadColorMap() {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (tiff::GetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
      return TiffFailure(Status::kBadInput, "palette image without a colour map");
    }
    // The map is three arrays of 2^bits entries, owned by libtiff; CheckLayout has kept bits to 8
    // at most, so count is 256 at the largest.
    const int count = 1 << layout_.bits;
    // Some writers store 8-bit entries; a map with no entry above 255 is one.
    bool eightBit = true;
    for (int i = 0; i < count; ++i) {
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    }
    const std::uint32_t maxValue = eightBit ? 255 : 65535;
    info_.paletteSize = count;
    for (int i = 0; i < count; ++i) {
      info_.palette[3 * i] = ReduceSample(red[i], maxValue);
      info_.palette[3 * i + 1] = ReduceSample(green[i], maxValue);
      info_.palette[3 * i + 2] = ReduceSample(blue[i], maxValue);
    }
    return std::nullopt;
  }

  void ReadResolution() {
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    const bool hasX = tiff::GetField(tif_, TIFFTAG_XRESOLUTION, &x) == 1;
    const bool hasY = tiff::GetField(tif_, TIFFTAG_YRESOLUTION, &y) == 1;
    tiff::GetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!hasX && !hasY) return;
    if (!hasX) x = y;
    if (!hasY) y = x;
    // A unit other than inch or centimetre leaves the factor at 0, which RoundResolution turns
    // into 0, so a bare aspect ratio is not taken for a density. 118.11 per centimetre gives
    // 299.9994, hence 300.
    double perInch = 0.0;
    if (unit == RESUNIT_INCH) perInch = 1.0;
    if (unit == RESUNIT_CENTIMETER) perInch = 2.54;
    info_.resolution = {RoundResolution(x * perInch), RoundResolution(y * perInch)};
  }

  void NoteWhatIsLeftOut() {
    // With 8-bit output the bytes of a pixel are its channel count, so an RGB image of 4 samples
    // has 4 > 3 and one to drop. The first extra sample decides between alpha and other; without a
    // field that describes it, it counts as other.
    if (layout_.photometric != PHOTOMETRIC_YCBCR && layout_.samples > BytesPerPixel(info_.kind)) {
      std::uint16_t count = 0;
      std::uint16_t* kinds = nullptr;
      const bool alpha = tiff::GetField(tif_, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 &&
                         count > 0 && kinds[0] != EXTRASAMPLE_UNSPECIFIED;
      info_.dropped = alpha ? Dropped::kAlpha : Dropped::kExtraSamples;
    }
    std::uint32_t profileBytes = 0;
    void* profile = nullptr;
    info_.embeddedProfile = tiff::GetField(tif_, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1;
    // Counting follows the chain of directory offsets without reading them
    // into the current one.
    const tdir_t images = tiff::NumberOfDirectories(tif_);
    info_.images = images > 1 ? static_cast<std::uint32_t>(images) : 1;
  }

  Error SizeBuffers(Opening opening) {
    outChannels_ = BytesPerPixel(info_.kind);
    const int sampleCount = layout_.photometric == PHOTOMETRIC_YCBCR ? 3 : layout_.samples;
    pixelBits_ = static_cast<std::uint64_t>(sampleCount) * layout_.bits;
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) ÷ 8 = 2. The 64-bit
    // product cannot overflow, as the width is below 2^31 and a pixel below 2^20 bits.
    rowBytes_ = static_cast<std::size_t>((layout_.width * pixelBits_ + 7) / 8);
    const std::uint64_t scanline = static_cast<std::uint64_t>(tiff::ScanlineSize64(tif_));
    // A scanline of separate planes holds one sample per pixel. libtiff's size must cover the size
    // computed here, because Unpack and ReadPlanes index by the latter.
    const std::uint64_t planeBytes =
        layout_.planar == PLANARCONFIG_SEPARATE ? rowBytes_ / sampleCount : rowBytes_;
    if (scanline < planeBytes) return TiffFailure(Status::kBadInput, "unexpected row layout");
    // What the file can hold decoded bounds every buffer, before it exists.
    struct stat entry {};
    const int fd = fd_;
    if (fd < 0 || fstat(fd, &entry) != 0 || entry.st_size < 0) {
      return TiffFailure(Status::kBadInput, "cannot tell the size of the file");
    }
    fileBytes_ = static_cast<std::uint64_t>(entry.st_size);
    // A product that overflows gives no useful bound, so the capacity becomes the largest value. A
    // file of 1000 bytes can hold 1000 bytes raw, or 2731000 as LZW.
    capacity_ = CheckedProduct(fileBytes_,
                               ExpansionRatio(layout_.compression))
                    .value_or(UINT64_MAX);
    // The whole image, not only what is held: a reader that fails part way
    // still has the save write every row promised.
    const std::uint64_t decoded = CheckedProduct(std::max<std::uint64_t>(rowBytes_, scanline),
                                                 layout_.height)
                                      .value_or(UINT64_MAX);
    if (decoded > capacity_) {
      return TiffFailure(Status::kBadInput, "the image is larger than the file can hold");
    }
    if (opening == Opening::kToDescribe) return std::nullopt;
    // A row goes through several buffers on its way to OUT.
    const std::uint64_t row = std::max<std::uint64_t>(rowBytes_, scanline);
    if (row > RowLimit(fileBytes_)) return RowFailure(row, fileBytes_);
    raw_.resize(static_cast<std::size_t>(scanline));
    return std::nullopt;
  }

  // Separate planes in strips: one more handle on the file for each further
  // plane, so that every plane is decoded in order with a row of memory.
  Error OpenPlanes(const std::string& path) {
    row_.resize(rowBytes_);
    planeFiles_.push_back(nullptr);  // plane 0 is read through tif_
    for (int plane = 1; plane < outChannels_; ++plane) {
      streams_.emplace_back();
      streams_.back().fd = fd_;
      TIFF* file = OpenStream(path, streams_.back());
      if (file == nullptr) return TiffFailure(Status::kBadInput, gTiffMessage);
      planeFiles_.push_back(file);
      if (layout_.photometric == PHOTOMETRIC_YCBCR) {
        tiff::SetField(file, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
    }
    return std::nullopt;
  }

  // Row `row` of every plane, interleaved into row_ as a contiguous row.
  bool ReadPlanes(std::uint32_t row) {
    const std::size_t sampleBytes = layout_.bits / 8;
    // pixelBytes counts the unread extra planes too, so the row has the stride Unpack expects;
    // their bytes are left alone. In 16-bit RGB with alpha, plane 2 of column 1 goes to byte 1 × 8
    // + 2 × 2 = 12.
    const std::size_t pixelBytes = static_cast<std::size_t>(pixelBits_ / 8);
    for (int plane = 0; plane < outChannels_; ++plane) {
      TIFF* file = plane == 0 ? tif_ : planeFiles_[static_cast<std::size_t>(plane)];
      if (tiff::ReadScanline(file, raw_.data(), row, static_cast<std::uint16_t>(plane)) < 0) {
        return false;
      }
      for (std::uint32_t column = 0; column < layout_.width; ++column) {
        std::memcpy(row_.data() + column * pixelBytes + static_cast<std::size_t>(plane) * sampleBytes,
                    raw_.data() + column * sampleBytes, sampleBytes);
      }
    }
    return true;
  }

  // Tiled images: one row of tiles at a time, its samples interleaved as a
  // strip image's rows would be, within what a file of this size may hold
  // (HeldImageLimit). The first row of tiles is read here, so that a file
  // whose tiles cannot be read is refused before OUT exists.
  Error OpenTiles() {
    std::uint32_t tileWidth = 0;
    if (tiff::GetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        tiff::GetField(tif_, TIFFTAG_TILELENGTH, &tileHeight_) != 1 || tileWidth == 0 ||
        tileHeight_ == 0) {
      return TiffFailure(Status::kBadInput, "bad tile size");
    }
    tileWidth_ = tileWidth;
    const tmsize_t tileSize = tiff::TileSize(tif_);
    if (tileSize <= 0) return TiffFailure(Status::kBadInput, gTiffMessage);
    if (static_cast<std::uint64_t>(tileSize) > capacity_) {
      return TiffFailure(Status::kBadInput, "a tile larger than the file can hold");
    }
    const bool separate = layout_.planar == PLANARCONFIG_SEPARATE;
    // What a tile holds for each pixel: one sample when planes are separate, all samples
    // otherwise. For 8-bit RGB that is 1 or 3 bytes.
    sampleGroup_ = separate ? layout_.bits / 8 : static_cast<std::size_t>(pixelBits_ / 8);
    const std::uint64_t needed = CheckedProduct(CheckedProduct(tileWidth, tileHeight_).value_or(UINT64_MAX),
                                                sampleGroup_)
                                     .value_or(UINT64_MAX);
    // LoadBand computes addresses within the tile from its width, height and sampleGroup_, so a
    // smaller size from libtiff would have it read past the end.
    if (static_cast<std::uint64_t>(tileSize) < needed) {
      return TiffFailure(Status::kBadInput, "unexpected tile layout");
    }
    // The rows of one row of tiles and one tile, decoded.
    const std::uint64_t rows = std::min(tileHeight_, layout_.height);
    const std::uint64_t band = CheckedProduct(rows, rowBytes_).value_or(UINT64_MAX);
    const auto tile = static_cast<std::uint64_t>(tileSize);
    // The sum is tested before it is made, so that a huge layout ends as the largest value instead
    // of wrapping to a small one that passes.
    const std::uint64_t held = band > UINT64_MAX - tile ? UINT64_MAX : band + tile;
    if (held > HeldImageLimit(fileBytes_)) return HeldImageFailure("a row of tiles", held, fileBytes_);
    try {
      bandRows_.assign(static_cast<std::size_t>(rows) * rowBytes_, 0);
      tile_.resize(static_cast<std::size_t>(tileSize));
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "an image too large to hold");
    }
    // band_ is 0 after this, so the first ReadRow finds its rows in place.
    if (!LoadBand(0)) return TiffFailure(Status::kBadInput, gTiffMessage);
    return std::nullopt;
  }

  // Reads the tiles of rows band × tileHeight_ on, every plane of them.
  bool LoadBand(std::uint32_t band) {
    const bool separate = layout_.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? outChannels_ : 1;
    const std::size_t pixelBytes = static_cast<std::size_t>(pixelBits_ / 8);
    const std::size_t count = sampleGroup_;
    const std::uint32_t y = band * tileHeight_;
    // Cleared first: a tile that fails part way leaves a mixture in bandRows_, which must not pass
    // for a complete band on the next ReadRow.
    band_ = kNoBand;
    for (int plane = 0; plane < planes; ++plane) {
      const std::size_t planeOffset = separate ? static_cast<std::size_t>(plane) * count : 0;
      for (std::uint32_t x = 0; x < layout_.width; x += tileWidth_) {
        if (tiff::ReadTile(tif_, tile_.data(), x, y, 0, static_cast<std::uint16_t>(plane)) < 0) {
          return false;
        }
        // Tiles at the right and bottom edges are padded to full size, so both loops stop at the
        // image: at width 600, the tile at x = 512 gives 88 of its 256 columns.
        for (std::uint32_t r = 0; r < tileHeight_ && y + r < layout_.height; ++r) {
          std::uint8_t* to = bandRows_.data() + static_cast<std::size_t>(r) * rowBytes_ + planeOffset;
          for (std::uint32_t c = 0; c < tileWidth_ && x + c < layout_.width; ++c) {
            const std::uint8_t* from =
                tile_.data() + (static_cast<std::size_t>(r) * tileWidth_ + c) * count;
            std::memcpy(to + static_cast<std::size_t>(x + c) * pixelBytes, from, count);
          }
        }
      }
    }
    band_ = band;
    return true;
  }

  // One row of raw samples as 8-bit grey, palette indexes or R, G, B.
  void Unpack(const std::uint8_t* source, std::uint8_t* row) const {
    const std::size_t width = layout_.width;
    // Samples in a pixel, extra ones included; reading outChannels_ of them and moving on by
    // stride is what drops the rest.
    const std::size_t stride = static_cast<std::size_t>(pixelBits_ / layout_.bits);
    const bool invert = layout_.photometric == PHOTOMETRIC_MINISWHITE;
    for (std::size_t k = 0; k < width; ++k) {
      for (int c = 0; c < outChannels_; ++c) {
        std::uint8_t value = 0;
        if (layout_.bits == 8) {
          value = source[k * stride + static_cast<std::size_t>(c)];
        } else if (layout_.bits == 16) {
          std::uint16_t wide = 0;
          // libtiff has put the samples in the machine's byte order; memcpy needs no alignment of
          // the row.
          std::memcpy(&wide, source + 2 * (k * stride + static_cast<std::size_t>(c)), 2);
          value = ReduceSample(wide, 65535);
        } else {
          const std::size_t bit = k * layout_.bits;
          const std::uint32_t mask = (1u << layout_.bits) - 1;
          // The first pixel sits in the high bits. For 2-bit pixel 5, bit is 10: byte 1, shifted
          // right by 8 - 2 - 2 = 4. A grey value of 2 out of 3 then becomes 170, while a palette
          // index keeps its number.
          const std::uint32_t packed = (source[bit / 8] >> (8 - layout_.bits - bit % 8)) & mask;
          value = info_.kind == PixelKind::kPalette ? static_cast<std::uint8_t>(packed)
                                                    : ReduceSample(packed, mask);
        }
        // White-is-zero greys are turned round after scaling, so the result has black at 0
        // whatever the depth.
        row[k * static_cast<std::size_t>(outChannels_) + static_cast<std::size_t>(c)] =
            invert ? static_cast<std::uint8_t>(255 - value) : value;
      }
    }
  }

  TIFF* tif_ = nullptr;
  Layout layout_;
  ImageInfo info_;
  bool tiled_ = false;
  int outChannels_ = 1;
  std::uint64_t pixelBits_ = 8;
  std::size_t rowBytes_ = 0;
  std::uint64_t capacity_ = 0;  // bytes the file can hold decoded
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> row_;  // separate planes: one row interleaved
  std::vector<TIFF*> planeFiles_;  // separate planes: a handle for each further plane
  int fd_ = -1;                     // IN, borrowed
  std::deque<TiffStream> streams_;  // one for each handle, which keep their addresses
  // Tiled images: the row of tiles held, and one tile as read.
  static constexpr std::uint32_t kNoBand = UINT32_MAX;
  std::uint32_t tileWidth_ = 0;
  std::uint32_t tileHeight_ = 0;
  std::size_t sampleGroup_ = 1;  // bytes a tile holds for each pixel
  std::uint32_t band_ = kNoBand;
  std::vector<std::uint8_t> bandRows_;
  std::vector<std::uint8_t> tile_;
  std::uint64_t fileBytes_ = 0;
};

// Strips are encoded in batches on the workers (tiff_strips.h) and written
// in order as raw strips, so the file is the one libtiff writes row by row.
class TiffWriter final : public RowWriter {
 public:
  TiffWriter(std::string path, unsigned threads) : path_(std::move(path)), threads_(threads) {}
  ~TiffWriter() override {
    pipeline_.Stop();  // before the batches they work on
    if (tif_ != nullptr) tiff::Close(tif_);
  }

  Error Begin(const ImageInfo& info) override {
    if (Error error = tiff::Available(Status::kWriteFailed)) return error;
    QuietLibrary();
    const bool grey = info.kind == PixelKind::kGrey;
    height_ = static_cast<std::uint32_t>(info.height);
    layout_.width = static_cast<std::uint32_t>(info.width);
    layout_.samples = grey ? 1 : 3;
    rowBytes_ = static_cast<std::size_t>(layout_.width) * layout_.samples;
    tif_ = tiff::Open(path_.c_str(), "w");
    if (tif_ == nullptr) return TiffFailure(Status::kWriteFailed, gTiffMessage);
    bool set =
        tiff::SetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(info.width)) &&
        tiff::SetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(info.height)) &&
        tiff::SetField(tif_, TIFFTAG_BITSPERSAMPLE, 8) &&
        tiff::SetField(tif_, TIFFTAG_SAMPLESPERPIXEL, grey ? 1 : 3) &&
        tiff::SetField(tif_, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
        tiff::SetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        tiff::SetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
        tiff::SetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (set) {
      // The default depends on the fields set so far, and the encoders need the same number as the
      // file, hence the copy in layout_.
      layout_.rowsPerStrip = tiff::DefaultStripSize(tif_, 0);
      set = tiff::SetField(tif_, TIFFTAG_ROWSPERSTRIP, layout_.rowsPerStrip);
    }
    if (set && info.resolution.known()) {
      set = tiff::SetField(tif_, TIFFTAG_XRESOLUTION, static_cast<double>(info.resolution.x)) &&
            tiff::SetField(tif_, TIFFTAG_YRESOLUTION, static_cast<double>(info.resolution.y)) &&
            tiff::SetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (set && !info.outputProfile.empty()) {
      if (info.outputProfile.size() > std::numeric_limits<std::uint32_t>::max()) {
        return TiffFailure(Status::kWriteFailed, "the ICC profile is too large for TIFF");
      }
      set = tiff::SetField(tif_, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.outputProfile.size()),
                         info.outputProfile.data());
    }
    // With 0 rows per strip batchRows_ would be 0, and the test for a full batch in WriteRow would
    // not be met.
    if (!set || layout_.rowsPerStrip == 0) return TiffFailure(Status::kWriteFailed, gTiffMessage);
    bgr_ = !grey;
    // Whole strips per batch, about kBatchBytes of rows.
    const std::uint64_t stripBytes = static_cast<std::uint64_t>(layout_.rowsPerStrip) * rowBytes_;
    // A batch starts on a strip boundary, because batchRows_ is a multiple of the strip or the
    // whole image. With 3000-byte rows, 2 to a strip, 262144 ÷ 6000 gives 43 strips or 86 rows; a
    // strip larger than kBatchBytes is a batch by itself.
    const std::uint64_t strips = std::max<std::uint64_t>(1, kBatchBytes / std::max<std::uint64_t>(1, stripBytes));
    batchRows_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(strips * layout_.rowsPerStrip, std::max<std::uint32_t>(height_, 1)));
    // Comes last, so that a failed Begin has started no workers.
    pipeline_.Start(threads_);
    return std::nullopt;
  }

  Error WriteRow(const std::uint8_t* row) override {
    if (rowsTaken_ == height_) return TiffFailure(Status::kWriteFailed, "more rows than the image has");
    if (!current_) {
      if (Error error = StartBatch()) return error;
    }
    TiffStripBatch& batch = current_->batch;
    std::memcpy(batch.rows.data() + static_cast<std::size_t>(batch.rowCount) * rowBytes_, row, rowBytes_);
    ++batch.rowCount;
    ++rowsTaken_;
    // The last batch is sent short when the height is not a multiple of batchRows_; rowCount tells
    // how many rows are valid.
    if (batch.rowCount == batchRows_ || rowsTaken_ == height_) SubmitBatch();
    return std::nullopt;
  }

  Error Finish() override {
    // A batch is still open here only when fewer rows came than the height.
    if (current_) SubmitBatch();
    // On failure the file stays open, and the destructor closes it after stopping the pipeline.
    if (Error error = pipeline_.TakeAll([this](Slot& slot) { return Write(slot.batch); })) return error;
    const bool flushed = tiff::Flush(tif_) == 1;
    tiff::Close(tif_);
    tif_ = nullptr;
    if (!flushed) return TiffFailure(Status::kWriteFailed, gTiffMessage);
    return std::nullopt;
  }

 private:
  static constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 10;

  struct Slot {
    TiffStripBatch batch;
  };

  Error StartBatch() {
    std::unique_ptr<Slot> slot;
    // Getting a slot may first write out a finished batch, so an error returned from WriteRow can
    // belong to earlier rows.
    if (Error error = pipeline_.Next(slot, [this](Slot& slot) { return Write(slot.batch); })) return error;
    try {
      slot->batch.rows.resize(static_cast<std::size_t>(batchRows_) * rowBytes_);
    } catch (const std::bad_alloc&) {
      return MakeFailure(Status::kTooLarge, "out of memory");
    }
    slot->batch.rowCount = 0;
    slot->batch.bgr = bgr_;
    current_ = std::move(slot);
    return std::nullopt;
  }

  void SubmitBatch() {
    // The task carries its own copy of the layout and so does not read the writer's fields from a
    // worker.
    const TiffStripLayout layout = layout_;
    // The move empties current_, which is what makes the next WriteRow start a new batch.
    pipeline_.Submit(std::move(current_), [layout](Slot& slot) { EncodeTiffStrips(layout, slot.batch); });
  }

  // Writes the strips of an encoded batch, taken back in order.
  Error Write(TiffStripBatch& batch) {
    // A worker's libtiff message is out of reach here because gTiffMessage is per thread, so the
    // batch brings its own.
    if (!batch.message.empty()) return TiffFailure(Status::kWriteFailed, batch.message);
    // The strips of a batch lie in one buffer, found by offset and length. nextStrip_ runs on
    // across batches, so the file is right only if batches arrive in the order they were
    // submitted.
    for (std::size_t k = 0; k < batch.counts.size(); ++k) {
      if (tiff::WriteRawStrip(tif_, nextStrip_++, batch.encoded.data() + batch.offsets[k],
                            static_cast<tmsize_t>(batch.counts[k])) < 0) {
        return TiffFailure(Status::kWriteFailed, gTiffMessage);
      }
    }
    return std::nullopt;
  }

  std::string path_;
  unsigned threads_;
  TIFF* tif_ = nullptr;
  TiffStripLayout layout_;
  bool bgr_ = false;
  std::size_t rowBytes_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t batchRows_ = 1;
  std::uint32_t rowsTaken_ = 0;
  std::uint32_t nextStrip_ = 0;
  std::unique_ptr<Slot> current_;
  SlotPipeline<Slot> pipeline_;
};

}  // namespace

Error OpenTiffReader(std::FILE* file, const std::string& path, const InputLimits& limits,
                     std::unique_ptr<RowReader>& reader, Opening opening) {
  auto tiff = std::make_unique<TiffReader>();
  // The caller's reader is replaced on success only; a failed one is destroyed on return. The FILE
  // remains the caller's to close.
  if (Error error = tiff->Open(file, path, limits, opening)) return error;
  reader = std::move(tiff);
  return std::nullopt;
}

std::unique_ptr<RowWriter> MakeTiffWriter(const std::string& path, unsigned threads) {
  return std::make_unique<TiffWriter>(path, threads);
}

}  // namespace ctconv
