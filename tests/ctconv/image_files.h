// Small image files for the ctconv tests, written and read with libpng,
// libtiff and plain bytes, and a way to run the ctconv binary.
#ifndef CTCONV_TESTS_IMAGE_FILES_H
#define CTCONV_TESTS_IMAGE_FILES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ct_file.h"
#include "support/files.h"

namespace ctconv_test {

using ctkit::test_support::ReadBytes;
using ctkit::test_support::TempDir;
using ctkit::test_support::WriteBytes;

// 8-bit pixels, rows top-down; channels 1 (grey), 3 (R, G, B) or 4 (C, M, Y, K).
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
  bool operator==(const Pixels&) const = default;
};

// A pattern that differs from pixel to pixel and channel to channel.
Pixels Pattern(int width, int height, int channels);
// Grey as R, G, B.
Pixels ToRgb(const Pixels& pixels);


// ---- Scitex CT, through the shared test helper ----
namespace ct = ctkit::test_support::ct;
struct CtSizes {
  std::uint8_t units = 1;                 // 0 millimetres, 1 inches
  std::string height = "+0000000001.00";  // 14 characters each
  std::string width = "+0000000001.00";
};
// Separations = pixels.channels, no line padding.
void WriteCt(const std::filesystem::path& path, const Pixels& pixels, const CtSizes& sizes = {});
// The file with the zero pad bytes after its separation runs taken out
// when its pixel data is exactly of the padded size (else as it is).
std::vector<std::uint8_t> UnpaddedCt(std::vector<std::uint8_t> bytes);
// The pixels of a file of exactly the unpadded or the padded size.
Pixels ReadCt(const std::filesystem::path& path);

// ---- PNG ----
struct PngPlan {
  int width = 0;
  int height = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> rows;     // packed as libpng takes them, row after row
  std::vector<std::uint8_t> palette;  // R, G, B entries
  std::optional<std::uint32_t> xPerMetre;
  std::optional<std::uint32_t> yPerMetre;
  std::optional<std::uint16_t> transparentGrey;  // a tRNS chunk for a grey image
  std::vector<std::uint8_t> iccProfile;          // an iCCP chunk when not empty
  int filters = 0;                               // PNG_FILTER_* for png_set_filter; 0: libpng's choice
};
void WritePng(const std::filesystem::path& path, const PngPlan& plan);
PngPlan PngOf(const Pixels& pixels);  // 8-bit grey or RGB
struct PngImage {
  Pixels pixels;
  int colorType = 0;
  std::optional<std::uint32_t> xPerMetre;
  std::optional<std::uint32_t> yPerMetre;
};
PngImage ReadPng(const std::filesystem::path& path);

// ---- TIFF ----
struct TiffPlan {
  int width = 0;
  int height = 0;
  int samples = 3;
  int bits = 8;
  int photometric = 2;  // PHOTOMETRIC_RGB
  bool separatePlanes = false;
  int tileSize = 0;  // 0: strips
  // Interleaved samples of bits/8 bytes each (native order); below 8 bits,
  // packed rows.
  std::vector<std::uint8_t> data;
  std::vector<std::uint16_t> colorMap;  // red, green, blue thirds
  std::optional<float> xResolution;
  std::optional<float> yResolution;
  int resolutionUnit = 2;  // RESUNIT_INCH
  std::vector<std::uint8_t> iccProfile;  // TIFFTAG_ICCPROFILE when not empty
  int pages = 1;  // further pages hold the image with every sample inverted
};
void WriteTiff(const std::filesystem::path& path, const TiffPlan& plan);
TiffPlan TiffOf(const Pixels& pixels);
struct TiffImage {
  Pixels pixels;
  std::optional<float> xResolution;
  std::optional<float> yResolution;
  int resolutionUnit = 0;
};
TiffImage ReadTiff(const std::filesystem::path& path);

// ---- PNM ----
void WritePnm(const std::filesystem::path& path, const std::string& header,
              const std::vector<std::uint8_t>& data);
Pixels ReadPnm(const std::filesystem::path& path);  // P5 or P6, maximum 255

// ---- Running ctconv ----
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs ctconv in `directory` with `arguments`, each quoted for the shell,
// behind the shell words `wrapper` (such as a timeout) when given.
RunResult RunCtconv(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments, const std::string& wrapper = "");
// The same with another build of ctconv, the program at `program`.
RunResult RunCtconvAt(const std::string& program, const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const std::string& wrapper = "");
// The wrapper that sends ctconv `signal` (a name such as "INT") once its
// temporary output is open, so the signal finds a conversion under way.
std::string SignalWhenWriting(const std::string& signal);

}  // namespace ctconv_test

#endif
