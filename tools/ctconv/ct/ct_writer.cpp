/*
 * Saves an image as Scitex CT in one call to fltSaveSeparations, which pulls the rows from a
 * RowFeed. Begin only keeps a copy of the image's description and Finish has nothing to close, so
 * WriteFrom does all the file work and must come after Begin.
 */
#include "ct/ct_writer.h"

#include "ctkit/separations.h"

namespace ctconv {
namespace {

class CtWriter final : public RowWriter {
 public:
  CtWriter(std::string path, std::string name, bool padOddWidths)
      : path_(std::move(path)), name_(std::move(name)), padOddWidths_(padOddWidths) {}

  Error Begin(const ImageInfo& info) override {
    info_ = info;
    return std::nullopt;
  }
  // Fails loudly if a caller ignores AsksForRows and pushes a row, which would otherwise be lost.
  Error WriteRow(const std::uint8_t*) override {
    return MakeFailure(Status::kWriteFailed, "rows are asked for, not handed over");
  }
  Error Finish() override { return std::nullopt; }
  bool AsksForRows() const override { return true; }

  Error WriteFrom(RowFeed& feed) override {
    FltSeparationSaveRecord record{};
    record.fileName = path_.c_str();
    record.headerName = name_.c_str();
    record.width = info_.width;
    record.height = info_.height;
    record.separations = BytesPerPixel(info_.kind);
    // An unknown resolution leaves both fields at the zero of the cleared record.
    if (info_.resolution.known()) {
      record.xResolution = info_.resolution.x;
      record.yResolution = info_.resolution.y;
    }
    record.rowCallback = ServeRow;
    record.context = &feed;
    if (padOddWidths_) record.flags = FLT_SEPARATIONS_PAD_ODD_WIDTHS;
    const std::int32_t status = fltSaveSeparations(&record);
    // The status alone does not say which argument was refused; with a known resolution it is put
    // down to that resolution, otherwise it falls through to FilterFailure.
    if (status == FLT_INVALID_ARGUMENT && info_.resolution.known()) {
      return MakeFailure(Status::kResolution,
                         "a resolution of " + std::to_string(info_.resolution.x) + " x " +
                             std::to_string(info_.resolution.y) +
                             " pixels per inch cannot be stored in a Scitex CT header");
    }
    if (status != FLT_OK) return FilterFailure(status);
    return std::nullopt;
  }

 private:
  static int32_t ServeRow(void* context, uint8_t* row, int32_t index) {
    return static_cast<RowFeed*>(context)->Next(index, row) ? 1 : 0;
  }

  std::string path_;
  std::string name_;
  bool padOddWidths_;
  ImageInfo info_;
};

}  // namespace

std::unique_ptr<RowWriter> MakeCtWriter(const std::string& path, const std::string& name,
                                        bool padOddWidths) {
  return std::make_unique<CtWriter>(path, name, padOddWidths);
}

}  // namespace ctconv
