/*
 * Writes four-channel rows to a TIFF one scanline at a time. Begin opens the file and sets the
 * fields before the first row, WriteRow numbers the rows itself from 0, and Finish flushes and
 * closes, so the calls must come in that order. Errors travel through a file-wide string: the
 * libtiff handler fills it and WriteFailure puts it in the result.
 */
#include "io/tiff_cmyk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/tiff_library.h"

namespace ctconv {
namespace {

// libtiff's last error message; one file at a time is open.
std::string gMessage;

extern "C" void OnCmykTiffError(const char*, const char* format, va_list arguments) {
  char text[512];
  // A message longer than 511 characters is cut, with its terminator kept.
  std::vsnprintf(text, sizeof text, format, arguments);
  gMessage = text;
}

Failure WriteFailure() { return MakeFailure(Status::kWriteFailed, "TIFF: " + gMessage); }

class CmykTiffWriter final : public RowWriter {
 public:
  CmykTiffWriter(std::string path, std::vector<unsigned char> profile)
      : path_(std::move(path)), profile_(std::move(profile)) {}
  ~CmykTiffWriter() override {
    if (tif_ != nullptr) tiff::Close(tif_);
  }

  Error Begin(const ImageInfo& info) override {
    if (info.kind != PixelKind::kCmyk) {
      return MakeFailure(Status::kUnsupportedConversion, "a CMYK TIFF takes CMYK rows only");
    }
    if (Error error = tiff::Available(Status::kWriteFailed)) return error;
    tiff::SetErrorHandler(OnCmykTiffError);
    tiff::SetWarningHandler(nullptr);
    // Replaces any message from an earlier file, so that a failure libtiff does not explain is not
    // reported with stale text.
    gMessage = "unknown error";
    // Four bytes for each pixel; WriteRow copies exactly this many from its caller's row.
    line_.resize(static_cast<std::size_t>(info.width) * 4);
    tif_ = tiff::Open(path_.c_str(), "w");
    if (tif_ == nullptr) return WriteFailure();
    // The order counts: the predictor is a field of the LZW codec, so compression is set before
    // it, and the default strip size depends on the row size, so width, depth and channels come
    // first. The first failing call ends the chain.
    bool set = tiff::SetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(info.width)) &&
               tiff::SetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(info.height)) &&
               tiff::SetField(tif_, TIFFTAG_BITSPERSAMPLE, 8) &&
               tiff::SetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 4) &&
               tiff::SetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED) &&
               tiff::SetField(tif_, TIFFTAG_INKSET, INKSET_CMYK) &&
               tiff::SetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
               tiff::SetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
               tiff::SetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
               tiff::SetField(tif_, TIFFTAG_ROWSPERSTRIP, tiff::DefaultStripSize(tif_, 0));
    if (set && info.resolution.known()) {
      set = tiff::SetField(tif_, TIFFTAG_XRESOLUTION, static_cast<double>(info.resolution.x)) &&
            tiff::SetField(tif_, TIFFTAG_YRESOLUTION, static_cast<double>(info.resolution.y)) &&
            tiff::SetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (set && !profile_.empty()) {
      // Profiles are capped far below 4 GiB when read.
      set = tiff::SetField(tif_, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile_.size()),
                         profile_.data());
    }
    if (!set) return WriteFailure();
    return std::nullopt;
  }

  Error WriteRow(const std::uint8_t* row) override {
    // The encoder may change the row it is given, so it gets a copy.
    std::memcpy(line_.data(), row, line_.size());
    if (tiff::WriteScanline(tif_, line_.data(), nextRow_++, 0) < 0) return WriteFailure();
    return std::nullopt;
  }

  Error Finish() override {
    const bool flushed = tiff::Flush(tif_) == 1;
    // Flush is asked first because closing reports no result; the null pointer then keeps the
    // destructor from closing again.
    tiff::Close(tif_);
    tif_ = nullptr;
    if (!flushed) return WriteFailure();
    return std::nullopt;
  }

 private:
  std::string path_;
  std::vector<unsigned char> profile_;
  TIFF* tif_ = nullptr;
  std::uint32_t nextRow_ = 0;
  std::vector<std::uint8_t> line_;
};

}  // namespace

std::unique_ptr<RowWriter> MakeCmykTiffWriter(const std::string& path,
                                              std::vector<unsigned char> profile) {
  return std::make_unique<CmykTiffWriter>(path, std::move(profile));
}

}  // namespace ctconv
