/*
 * Describes Scitex CT files through fltInfo and loads them through fltLoad, whose row callback
 * passes each row straight to a RowWriter. LoadCt and OnRow share a LoadSession on LoadCt's stack:
 * the callback records the row count and the first failure there, and LoadCt sorts them into input
 * and output errors once fltLoad returns. The info given to LoadCt must match the file, since each
 * row is checked against it.
 */
#include "ct_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ctconv {
namespace {

constexpr std::int64_t kHeaderSize = 2048;

// What the row callback needs; reached through the load record's host context.
struct LoadSession {
  const FltFileInfo* info = nullptr;
  RowWriter* writer = nullptr;
  Progress* progress = nullptr;
  std::int32_t nextRow = 0;
  Error outputError;
  Error inputError;
};

int32_t OnRow(void* hostContext, HostBitmap* bitmap, const uint8_t* row, int32_t, int32_t index,
              int32_t, intptr_t) {
  auto& session = *static_cast<LoadSession*>(hostContext);
  // After a failure the remaining rows are still delivered but ignored, so the first error is the
  // one kept.
  if (session.outputError || session.inputError) return 1;  // loading cannot be stopped
  // The writer was begun with this width and depth, and a row of another shape could make it read
  // past the row's end.
  if (index != session.nextRow || bitmap->width != session.info->width ||
      bitmap->bitsPerPixel != session.info->bitsPerPixel) {
    session.inputError = MakeFailure(Status::kBadInput, "rows arrived out of step with the header");
    return 1;
  }
  session.outputError = session.writer->WriteRow(row);
  ++session.nextRow;
  session.progress->Update(session.nextRow);
  return 1;
}

}  // namespace

Error DescribeCt(const std::string& path, FltFileInfo& info, std::int32_t& status) {
  struct stat entry {};
  if (stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot read: ") + std::strerror(EISDIR));
  }
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot open: ") + std::strerror(errno));
  }
  // The request only borrows the handle, which is closed below whatever fltInfo answers.
  FltInfoRequest request{0, file, &info};
  status = fltInfo(&request);
  HostFileClose(file, 0);
  return std::nullopt;
}

int ReadSeparations(const std::string& path) {
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) return 0;
  unsigned char separations = 0;
  // A failed seek, a file too short to hold the byte and a stored zero all give 0.
  const bool read = HostFileSeek(file, 1025, HOST_SEEK_SET, 0) == 1025 &&
                    HostFileRead(file, &separations, 1, 0) == 1;
  HostFileClose(file, 0);
  return read ? separations : 0;
}

CtLoadResult LoadCt(const std::string& path, const FltFileInfo& info, RowWriter& writer,
                    Progress& progress) {
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  LoadSession session;
  session.info = &info;
  session.writer = &writer;
  session.progress = &progress;
  FltLoadRecord record{path.c_str(), &bitmap, 0, OnRow, 0, &session};
  const std::int32_t status = fltLoad(&record);
  // Released before the status is looked at, so a failed load frees it too.
  HostReleaseBitmap(&bitmap);

  CtLoadResult result;
  result.outputError = std::move(session.outputError);
  if (status != FLT_OK) {
    result.inputError = FilterFailure(status);
  } else if (session.inputError) {
    // fltLoad can succeed although OnRow refused a row, because OnRow returns 1 even then.
    result.inputError = std::move(session.inputError);
  } else if (!result.outputError && session.nextRow != info.height) {
    result.inputError = MakeFailure(Status::kBadInput, "fewer rows than the header promises");
  }
  return result;
}

void WarnIfShort(const std::string& path, const FltFileInfo& info) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return;
  const std::int64_t separations = info.bitsPerPixel == 8 ? 1 : 3;
  // The cast comes first so that the product is worked out in 64 bits. An image of 100 x 50 at 24
  // bits needs 15000 bytes, so a file under 17048 bytes gets the warning.
  const std::int64_t needed = static_cast<std::int64_t>(info.width) * info.height * separations;
  if (status.st_size - kHeaderSize < needed) {
    std::fprintf(stderr,
                 "ctconv: %s: warning: the file is shorter than its header says; "
                 "the missing pixels are filled in\n",
                 path.c_str());
  }
}

}  // namespace ctconv
