/*
 * Fills a CtDescription from a single fltDescribe call. Failure to open is returned as an error,
 * while a file that opens but is not usable Scitex CT returns no error and carries the reason in
 * infoStatus. Callers must therefore check both before they use the other fields.
 */
#include "ct/describe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ctkit/describe.h"

namespace ctconv {
namespace {

CtData DataOf(std::int32_t state) {
  switch (state) {
    case FLT_DATA_COMPLETE: return CtData::kComplete;
    case FLT_DATA_LAST_LINE_SHORT: return CtData::kLastLineShort;
    case FLT_DATA_TRUNCATED: return CtData::kTruncated;
    // Any state not named above also ends up here, so a new state would be shown as a malformed
    // header.
    default: return CtData::kLineTooLarge;
  }
}

}  // namespace

Error DescribeCt(const std::string& path, CtDescription& description) {
  description = CtDescription{};
  struct stat entry {};
  // Checked first because some platforms let a directory be opened for reading, and it would then
  // fail later with a less clear message.
  if (stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot read: ") + std::strerror(EISDIR));
  }
  FltDescription record{};
  record.size = sizeof record;
  const std::int32_t status = fltDescribe(path.c_str(), &record);
  if (status == FLT_CANNOT_OPEN) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot open: ") + std::strerror(errno));
  }
  // A file that ends before the header's first field: what fltInfo says too.
  description.infoStatus = status == FLT_OK ? record.infoStatus : status;
  // The remaining fields keep the defaults set at the top.
  if (description.infoStatus != FLT_OK) return std::nullopt;

  FltFileInfo& info = description.info;
  info.formatCode = FLT_FORMAT_SCITEX_CT;
  info.width = record.width;
  info.height = record.height;
  // Anything but one separation counts as 24 bits, so a CMYK file with 4 separations also gives
  // 24; use separations to tell them apart.
  info.bitsPerPixel = record.separations == 1 ? 8 : 24;
  info.xResolution = record.xResolution;
  info.yResolution = record.yResolution;
  description.separations = record.separations;
  description.units = record.units;
  description.name = record.name;
  description.heightField = record.heightField;
  description.widthField = record.widthField;
  description.padded = record.padded != 0;
  description.data = DataOf(record.dataState);
  description.linesPresent = static_cast<std::uint64_t>(record.linesPresent);
  description.fileSize = record.fileSize;
  description.dataBytes = record.dataBytes;
  description.promisedSize = record.promisedSize;
  return std::nullopt;
}

}  // namespace ctconv
