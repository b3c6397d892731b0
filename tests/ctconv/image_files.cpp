/*
 * Turns in-memory pixel buffers into CT, PNG, TIFF and PNM files, reads such files back, and runs
 * a converter program over them through the shell. Pixels is the common form: Pattern fills one,
 * PngOf and TiffOf make it a plan that a test can alter before WritePng or WriteTiff, and the
 * readers give Pixels back to compare. The PNG, TIFF and PNM readers take 8-bit grey or RGB and
 * throw std::runtime_error on other layouts instead of converting them. The calls share no state
 * in memory; a writer, the program run and a reader are linked only by the files on disk.
 */
#include "image_files.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <stdexcept>

namespace ctconv_test {
namespace fs = std::filesystem;

Pixels Pattern(int width, int height, int channels) {
  Pixels pixels{width, height, channels, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The cast keeps the sum modulo 256. Pixel (0, 0) starts 13, 72, 131 and pixel (1, 0)
        // starts 50, 109, 168, while at (2, 2) the first sum is 269 and wraps to 13 again. The
        // result depends on the arguments alone, so two calls with the same sizes give equal
        // images.
        pixels.data.push_back(static_cast<std::uint8_t>(x * 37 + y * 91 + c * 59 + 13));
      }
    }
  }
  return pixels;
}

Pixels ToRgb(const Pixels& pixels) {
  // Three channels pass through unchanged. Otherwise each byte becomes one R, G, B pixel, which
  // fits the stated width and height only when the input has one channel.
  if (pixels.channels == 3) return pixels;
  Pixels rgb{pixels.width, pixels.height, 3, {}};
  for (std::uint8_t v : pixels.data) rgb.data.insert(rgb.data.end(), {v, v, v});
  return rgb;
}

// ---- Scitex CT ----

void WriteCt(const fs::path& path, const Pixels& pixels, const CtSizes& sizes) {
  ctkit::test_support::CtHeaderFields header;
  header.name = "handmade";
  header.units = sizes.units;
  header.heightUnits = sizes.height;
  header.widthUnits = sizes.width;
  WriteBytes(path, ctkit::test_support::CtFileOf({pixels.width, pixels.height, pixels.channels, pixels.data}, header));
}

// Decides by size alone whether the runs are padded. A run is one separation of one line, so 23
// pixels, 7 lines and 4 separations make 28 runs: 28 * 24 = 672 bytes after the header when
// padded, 644 when not. Only the first size is rewritten.
std::vector<std::uint8_t> UnpaddedCt(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < ct::kHeaderSize) throw std::runtime_error("short CT file");
  const std::size_t separations = bytes[ct::kSeparations];
  // Skips the first character of the field and parses the 11 after it. Text without leading digits
  // gives 0, which the test on runs or on the size below then deals with.
  auto count = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::atol(
        std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + 12))
            .c_str()));
  };
  const std::size_t width = count(ct::kPixelsPerLine);
  const std::size_t runs = count(ct::kLines) * separations;
  // Without runs, or at a size other than the padded one, the bytes go back untouched, so a file
  // that has no padding can be passed through here too.
  if (runs == 0 || bytes.size() != ct::kHeaderSize + runs * (width + 1)) return bytes;
  std::vector<std::uint8_t> plain(bytes.begin(), bytes.begin() + ct::kHeaderSize);
  for (std::size_t run = 0; run < runs; ++run) {
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(ct::kHeaderSize + run * (width + 1));
    // A nonzero byte here means that the extra byte is not padding, so dropping it would hide a
    // wrong file behind correct-looking pixels.
    if (from[static_cast<std::ptrdiff_t>(width)] != 0) throw std::runtime_error("CT pad byte not zero");
    plain.insert(plain.end(), from, from + static_cast<std::ptrdiff_t>(width));
  }
  return plain;
}

Pixels ReadCt(const fs::path& path) {
  // Padding is removed first, so padded and unpadded files with the same samples compare equal as
  // Pixels.
  ctkit::test_support::CtPixels ct = ctkit::test_support::CtPixelsOf(UnpaddedCt(ReadBytes(path)));
  return Pixels{ct.width, ct.height, ct.channels, std::move(ct.data)};
}

// ---- PNG ----

PngPlan PngOf(const Pixels& pixels) {
  PngPlan plan;
  plan.width = pixels.width;
  plan.height = pixels.height;
  // Every channel count but 1 is labelled RGB, so the input should have 1 or 3 channels. The bit
  // depth keeps the plan's default of 8.
  plan.colorType = pixels.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  plan.rows = pixels.data;
  return plan;
}

void WritePng(const fs::path& path, const PngPlan& plan) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> palette;
  // Takes whole R, G, B triples only: 7 bytes give two entries and the last byte is ignored.
  for (std::size_t i = 0; i + 2 < plan.palette.size(); i += 3) {
    palette.push_back({plan.palette[i], plan.palette[i + 1], plan.palette[i + 2]});
  }
  // The row length comes from the data and not from width and bit depth, so packed rows need no
  // special case: 6 bytes over 3 rows are 2 bytes each, as for 16 pixels of 1 bit. The height must
  // not be 0, and the data must hold whole rows.
  const std::size_t rowBytes = plan.rows.size() / static_cast<std::size_t>(plan.height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < plan.height; ++y) {
    // libpng's row pointers are not const, although writing only reads through them.
    rows.push_back(const_cast<png_bytep>(plan.rows.data()) +
                   static_cast<std::size_t>(y) * rowBytes);
  }
  // With no error handler given above, libpng reports an error by jumping back here, so this
  // branch frees its structs and closes the file before throwing. The palette and row vectors are
  // filled before this point and do not grow after it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed writing " + path.string());
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(plan.width),
               static_cast<png_uint_32>(plan.height), plan.bitDepth, plan.colorType,
               plan.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // A pHYs chunk holds both axes, so a plan that sets xPerMetre must set yPerMetre as well.
  if (plan.xPerMetre)
    png_set_pHYs(png, info, *plan.xPerMetre, *plan.yPerMetre, PNG_RESOLUTION_METER);
  png_color_16 transparent{};
  // A grey image has one transparent sample value and no alpha table, hence the null pointer and
  // the count of 0.
  if (plan.transparentGrey) {
    transparent.gray = *plan.transparentGrey;
    png_set_tRNS(png, info, nullptr, 0, &transparent);
  }
  if (!plan.iccProfile.empty()) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, plan.iccProfile.data(),
                 static_cast<png_uint_32>(plan.iccProfile.size()));
  }
  if (plan.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, plan.filters);
  // Writes the header and the chunks that go before the image data, so all the settings above have
  // to be made by now.
  png_write_info(png, info);
  // Takes the whole image at once, which lets libpng run the Adam7 passes itself when the plan is
  // interlaced.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

PngImage ReadPng(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngImage image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    throw std::runtime_error("libpng failed reading " + path.string());
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.colorType = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) != 8 ||
      (image.colorType != PNG_COLOR_TYPE_GRAY && image.colorType != PNG_COLOR_TYPE_RGB)) {
    // Uses libpng's own error path, so an unsupported layout gets the same cleanup and exception
    // as a damaged file.
    png_longjmp(png, 1);
  }
  Pixels& pixels = image.pixels;
  pixels.width = static_cast<int>(png_get_image_width(png, info));
  pixels.height = static_cast<int>(png_get_image_height(png, info));
  pixels.channels = image.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
  // Holds because the check above leaves only 8-bit samples: 23 RGB pixels take 69 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width * pixels.channels);
  pixels.data.resize(rowBytes * static_cast<std::size_t>(pixels.height));
  for (int y = 0; y < pixels.height; ++y) {
    // The pointers lead into pixels.data, which must not be resized between here and
    // png_read_image.
    rows.push_back(pixels.data.data() + static_cast<std::size_t>(y) * rowBytes);
  }
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = 0;
  // A pHYs chunk with an unknown unit gives only an aspect ratio, so both densities then stay
  // empty.
  if (png_get_pHYs(png, info, &x, &y, &unit) == PNG_INFO_pHYs && unit == PNG_RESOLUTION_METER) {
    image.xPerMetre = x;
    image.yPerMetre = y;
  }
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return image;
}

// ---- TIFF ----

TiffPlan TiffOf(const Pixels& pixels) {
  TiffPlan plan;
  plan.width = pixels.width;
  plan.height = pixels.height;
  plan.samples = pixels.channels;
  // Every channel count but 1 is labelled RGB. For four-channel CMYK data the caller has to change
  // photometric in the returned plan.
  plan.photometric = pixels.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  plan.data = pixels.data;
  return plan;
}

namespace {

// Bytes of sample `s` of pixel (x, y) in an interleaved buffer.
const std::uint8_t* SampleAt(const TiffPlan& plan, int x, int y, int s) {
  // Needs samples of at least 8 bits, since bits / 8 is 0 below that. With width 5, 4 samples and
  // 16 bits, sample 3 of pixel (2, 1) has index (5 + 2) * 4 + 3 = 31 and starts at byte 62.
  const std::size_t bytes = static_cast<std::size_t>(plan.bits / 8);
  const std::size_t index = (static_cast<std::size_t>(y) * static_cast<std::size_t>(plan.width) +
                             static_cast<std::size_t>(x)) *
                                static_cast<std::size_t>(plan.samples) +
                            static_cast<std::size_t>(s);
  return plan.data.data() + index * bytes;
}

// Writes one plane of the current page as tiles, packed rows or scanlines. When interleaved,
// samplesHere is the full sample count and each copy moves a whole pixel; when separate, it is 1
// and each copy picks the sample numbered `plane`.
void WriteTiffPlane(TIFF* tif, const TiffPlan& plan, int plane, int samplesHere) {
  const std::size_t bytes =
      static_cast<std::size_t>(plan.bits / 8) * static_cast<std::size_t>(samplesHere);
  const int first = plan.separatePlanes ? plane : 0;
  if (plan.tileSize > 0) {
    const int t = plan.tileSize;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(t * t) * bytes);
    for (int ty = 0; ty < plan.height; ty += t) {
      for (int tx = 0; tx < plan.width; tx += t) {
        // A tile is written at full size even where it reaches past the image. With width 23 and
        // tiles of 16, the second one holds 7 image columns, and clearing keeps the previous
        // tile's pixels out of the rest.
        std::fill(tile.begin(), tile.end(), 0);
        for (int r = 0; r < t && ty + r < plan.height; ++r) {
          for (int c = 0; c < t && tx + c < plan.width; ++c) {
            std::memcpy(tile.data() + static_cast<std::size_t>(r * t + c) * bytes,
                        SampleAt(plan, tx + c, ty + r, first), bytes);
          }
        }
        TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                      static_cast<std::uint32_t>(ty), 0, static_cast<std::uint16_t>(plane));
      }
    }
    return;
  }
  if (plan.bits < 8) {  // rows already packed in `data`
    // Each row starts on a new byte, so the bit count is rounded up: 10 pixels of 1 bit take 2
    // bytes. The count has no factor for samples, so it covers one sample per pixel.
    const std::size_t rowBytes = (static_cast<std::size_t>(plan.width * plan.bits) + 7) / 8;
    std::vector<std::uint8_t> line(rowBytes);
    for (int y = 0; y < plan.height; ++y) {
      // libtiff takes a non-const buffer, so it is given a copy of the row and not the plan's own
      // data.
      std::memcpy(line.data(), plan.data.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
      TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0);
    }
    return;
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(plan.width) * bytes);
  for (int y = 0; y < plan.height; ++y) {
    for (int x = 0; x < plan.width; ++x) {
      std::memcpy(line.data() + static_cast<std::size_t>(x) * bytes, SampleAt(plan, x, y, first),
                  bytes);
    }
    TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y),
                      static_cast<std::uint16_t>(plane));
  }
}

}  // namespace

// Declared here because WriteTiff calls it before its definition.
void WriteTiffPage(TIFF* tif, const TiffPlan& plan);

void WriteTiff(const fs::path& path, const TiffPlan& plan) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("cannot create " + path.string());
  TiffPlan page = plan;
  for (int p = 0; p < plan.pages; ++p) {
    if (p > 0) {
      // Finishes the page just written and starts a new directory without its tags, which is why
      // WriteTiffPage sets them all for each page. TIFFClose finishes the last one.
      TIFFWriteDirectory(tif);
      // The inversion builds up from page to page: a byte of 13 is 242 on the second page and 13
      // again on the third.
      for (std::uint8_t& byte : page.data) byte = static_cast<std::uint8_t>(~byte);
    }
    WriteTiffPage(tif, page);
  }
  TIFFClose(tif);
}

// Sets the tags first and writes the pixels last, because libtiff fixes the layout of a page once
// image data is written.
void WriteTiffPage(TIFF* tif, const TiffPlan& plan) {
  if (!plan.iccProfile.empty()) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(plan.iccProfile.size()),
                 plan.iccProfile.data());
  }
  // TIFFSetField is variadic, so nothing converts its arguments to the type of the tag; the casts
  // have to supply the width libtiff reads.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(plan.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(plan.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, plan.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               plan.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (plan.samples == 4 || plan.samples == 2) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!plan.colorMap.empty()) {
    // libtiff takes three separate arrays, so the map is cut into equal thirds. An 8-bit palette
    // has 768 values, 256 for each colour.
    const std::size_t n = plan.colorMap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, plan.colorMap.data(), plan.colorMap.data() + n,
                 plan.colorMap.data() + 2 * n);
  }
  if (plan.tileSize > 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(plan.tileSize));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(plan.tileSize));
  } else {
    // Two rows a strip split even small images into several strips: 7 rows make four, the last
    // with a single row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
  }
  if (plan.xResolution)
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(*plan.xResolution));
  if (plan.yResolution)
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(*plan.yResolution));
  if (plan.xResolution || plan.yResolution)
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, plan.resolutionUnit);
  // Separate RGB takes three passes of one sample each, interleaved RGB one pass of three.
  const int planes = plan.separatePlanes ? plan.samples : 1;
  for (int plane = 0; plane < planes; ++plane) {
    WriteTiffPlane(tif, plan, plane, plan.separatePlanes ? 1 : plan.samples);
  }
}

TiffImage ReadTiff(const fs::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) throw std::runtime_error("cannot open " + path.string());
  TiffImage image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // The defaulted getter supplies 1 when the tag is absent. A file without a bits-per-sample tag
  // therefore counts as 1-bit and is rejected below.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (bits != 8 || (samples != 1 && samples != 3)) {
    TIFFClose(tif);
    throw std::runtime_error("unexpected TIFF layout");
  }
  image.pixels = {static_cast<int>(width), static_cast<int>(height), samples, {}};
  const std::size_t rowBytes = static_cast<std::size_t>(width) * samples;
  image.pixels.data.resize(rowBytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFReadScanline(tif, image.pixels.data.data() + y * rowBytes, y, 0);
  }
  float x = 0;
  float yr = 0;
  std::uint16_t unit = 0;
  // The getter returns 1 only when the tag is present, so a missing resolution stays empty and a
  // missing unit stays 0.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1) image.xResolution = x;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) == 1) image.yResolution = yr;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) == 1) image.resolutionUnit = unit;
  TIFFClose(tif);
  return image;
}

// ---- PNM ----

void WritePnm(const fs::path& path, const std::string& header,
              const std::vector<std::uint8_t>& data) {
  // The header text goes out exactly as given, so it must include the white space that ends it.
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  WriteBytes(path, bytes);
}

Pixels ReadPnm(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  // Only the first 64 bytes are parsed as text, so the four header fields must fit in them. A
  // comment in the header stops the parsing and leaves maxValue at 0, which is rejected.
  std::istringstream header(
      std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64)));
  std::string magic;
  int width = 0;
  int height = 0;
  int maxValue = 0;
  header >> magic >> width >> height >> maxValue;
  if ((magic != "P5" && magic != "P6") || maxValue != 255)
    throw std::runtime_error("unexpected PNM");
  // The stream stands just after the last digit of the maximum, and one white-space byte separates
  // it from the samples. For "P6", "23 7" and "255" on lines of their own, the position is 11 and
  // the samples start at 12. Skipping more would lose samples that happen to equal white space.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  Pixels pixels{width, height, magic == "P6" ? 3 : 1, {}};
  pixels.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  // The size must match exactly, so both missing and surplus bytes are errors: 23 by 7 in RGB
  // needs 483.
  if (pixels.data.size() != static_cast<std::size_t>(width * height * pixels.channels)) {
    throw std::runtime_error("PNM data size");
  }
  return pixels;
}

// ---- Running ctconv ----

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell string cannot contain a single quote, so the string is closed, an
      // escaped quote added and the string reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

RunResult RunCtconv(const fs::path& directory, const std::vector<std::string>& arguments,
                    const std::string& wrapper) {
  return RunCtconvAt(CTCONV_PATH, directory, arguments, wrapper);
}

RunResult RunCtconvAt(const std::string& program, const fs::path& directory,
                      const std::vector<std::string>& arguments, const std::string& wrapper) {
  // The captured output goes elsewhere, so that the directory's listing
  // shows only what ctconv left.
  const TempDir captureDir;
  const fs::path& capture = captureDir.path();
  // The wrapper stays unquoted so that the shell splits it into words, while the program and each
  // argument stay one word each. If cd fails, the program is not started and its status is the one
  // recorded.
  std::string command =
      "cd " + Quote(directory.string()) + " && " + wrapper + " " + Quote(program);
  for (const std::string& argument : arguments) command += " " + Quote(argument);
  // The redirections are opened after cd, so the capture paths must not depend on the current
  // directory. The exit status is saved in a file of its own, and the empty standard input keeps
  // the program from waiting for a terminal.
  command += " >" + Quote((capture / "out").string()) + " 2>" + Quote((capture / "err").string()) +
             " </dev/null; echo $? >" + Quote((capture / "rc").string());
  // This is the status of the final echo, not of the program, so a failing program does not throw
  // here and its exit code reaches the caller through rc.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the shell failed");
  RunResult run;
  // std::stoi stops at the newline that echo adds. A program killed by a signal shows as the shell
  // reports it, such as 130 for SIGINT.
  run.exitCode = std::stoi(ReadText(capture / "rc"));
  run.out = ReadText(capture / "out");
  run.err = ReadText(capture / "err");
  return run;
}

std::string SignalWhenWriting(const std::string& signal) {
  // RunCtconvAt puts the program and its arguments after this text, so the script gets the signal
  // name as its first argument and the command to run as the rest.
  return "sh " + Quote(SIGNAL_WHEN_WRITING) + " " + signal;
}

}  // namespace ctconv_test
