/*
 * Checks a Scitex CT file ahead of its conversion and streams its rows from the filter into a
 * writer. DescribeCt comes first, since the FltFileInfo it fills is what the body check, the
 * resolution and the load work from. LoadCt gives fltLoad a row callback and a LoadSession; the
 * callback passes rows to the writer and keeps the first failure in the session, and LoadCt sorts
 * failures into input and output errors once fltLoad has returned. No file handle is kept between
 * calls.
 */
#include "ct/ct_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/input_limits.h"

namespace ctconv {
namespace {

constexpr std::int64_t kHeaderSize = 2048;

// What the row callback needs; reached through the load record's host context.
struct LoadSession {
  const FltFileInfo* info = nullptr;
  RowWriter* writer = nullptr;
  Progress* progress = nullptr;
  // The index the next row must have, and so also the number of rows handed to the writer.
  std::int32_t nextRow = 0;
  Error outputError;
  Error inputError;
};

int32_t OnRow(void* hostContext, HostBitmap* bitmap, const uint8_t* row, int32_t, int32_t index,
              int32_t, intptr_t) {
  auto& session = *static_cast<LoadSession*>(hostContext);
  if (session.outputError || session.inputError) return 1;  // loading cannot be stopped
  // WriteRow gets a bare pointer without a length, so a row of another width or depth must not
  // reach it. Indexes must run 0, 1, 2 and so on, without gaps or repeats.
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
  // A directory gets its own message here; when stat itself fails, the open below is left to
  // report why.
  if (stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot read: ") + std::strerror(EISDIR));
  }
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) {
    return MakeFailure(Status::kCannotOpenInput,
                       std::string("cannot open: ") + std::strerror(errno));
  }
  FltInfoRequest request{0, file, &info};
  // A refusal by fltInfo goes into status while the returned error stays empty, so callers must
  // look at both.
  status = fltInfo(&request);
  HostFileClose(file, 0);
  return std::nullopt;
}

// A stored count of 0 looks the same as a failed read; CheckCtBody refuses both.
int ReadSeparations(const std::string& path) {
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) return 0;
  unsigned char separations = 0;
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
  HostReleaseBitmap(&bitmap);

  CtLoadResult result;
  result.outputError = std::move(session.outputError);
  // The filter's own failure outranks one noted by the callback. The row count is compared only
  // when the writer did not fail, since the callback stops counting after a failure.
  if (status != FLT_OK) {
    result.inputError = FilterFailure(status);
  } else if (session.inputError) {
    result.inputError = std::move(session.inputError);
  } else if (!result.outputError && session.nextRow != info.height) {
    result.inputError = MakeFailure(Status::kBadInput, "fewer rows than the header promises");
  }
  return result;
}

Error CheckCtBody(const std::string& path, const std::string& name, const FltFileInfo& info,
                  bool fillMissing) {
  struct stat entry {};
  if (stat(path.c_str(), &entry) != 0) {
    return MakeFailure(Status::kCannotOpenInput, std::string("cannot read: ") + std::strerror(errno));
  }
  const int separations = ReadSeparations(path);
  if (separations <= 0 || info.width <= 0 || info.height <= 0) {
    return FilterFailure(FLT_SHORT_OR_MALFORMED);
  }
  const std::uint64_t data =
      entry.st_size > kHeaderSize ? static_cast<std::uint64_t>(entry.st_size - kHeaderSize) : 0;
  const auto lines = static_cast<std::uint64_t>(info.height);
  // At most 2^31 × 4 bytes a line and 2^31 lines: the products are checked
  // all the same, so that a change of limits cannot make them wrap.
  const std::optional<std::uint64_t> lineBytes =
      CheckedProduct(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(separations));
  const std::optional<std::uint64_t> promised =
      lineBytes ? CheckedProduct(*lineBytes, lines) : std::nullopt;
  // Width and separations are positive by now, so a line has at least 1 byte and the division
  // below has no zero divisor.
  if (!lineBytes || !promised || *lineBytes > data) {
    return Failure{FLT_SHORT_OR_MALFORMED,
                   "malformed header: one line of " + std::to_string(info.width) + " x " +
                       std::to_string(separations) + " bytes is larger than the " +
                       std::to_string(data) + " bytes of pixel data"};
  }
  if (data >= *promised) return std::nullopt;
  const std::uint64_t present = data / *lineBytes;
  // With 400 bytes a line and 50 lines, 20000 bytes are promised: 19700 is 300 short and only
  // warns, 19500 is 500 short and is refused with 48 of 50 lines present. A shortfall of exactly
  // one line still passes.
  if (*promised - data > *lineBytes && !fillMissing) {
    return Failure{FLT_SHORT_OR_MALFORMED, "truncated: " + std::to_string(present) + " of " +
                                               std::to_string(lines) + " lines present"};
  }
  std::fprintf(stderr,
               "ctconv: %s: warning: the file is shorter than its header says; "
               "the missing pixels are filled in\n",
               name.c_str());
  return std::nullopt;
}

Resolution CtResolution(const std::string& path, const FltFileInfo& info) {
  if (info.xResolution > 0 && info.yResolution > 0) return {info.xResolution, info.yResolution};
  std::fprintf(stderr,
               "ctconv: %s: warning: the header gives a resolution of %d x %d pixels per inch; "
               "taken as unknown\n",
               path.c_str(), static_cast<int>(info.xResolution), static_cast<int>(info.yResolution));
  return {};
}

}  // namespace ctconv
