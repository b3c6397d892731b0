/*
 * Saves a reader's image through fltSave and then edits the header of the finished file. fltSave
 * calls PreSave to set up the buffers, BgrRowSource for each row and PostSave to free the buffers;
 * all three reach the same SaveSession on SaveCt's stack. Only after a clean save does PatchHeader
 * write the name and physical size, and CheckHeader then reads the result back. Failures inside
 * the callbacks are kept in the session, because the filter's status cannot carry their message.
 */
#include "ct_output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "ct_size_field.h"
#include "ctkit/filter.h"
#include "samples.h"

namespace ctconv {
namespace {

constexpr long kNameOffset = 0;
constexpr std::size_t kNameLength = 80;
constexpr long kUnitsOffset = 1024;
// Each size field is 14 bytes, so the height fills 1028 to 1041 and the width starts right after
// it at 1042.
constexpr long kHeightSizeOffset = 1028;
constexpr long kWidthSizeOffset = 1042;
constexpr unsigned char kUnitsInches = 1;

// What the callbacks and the row source share; reached through the save
// record's host block.
struct SaveSession {
  RowReader* reader = nullptr;
  Progress* progress = nullptr;
  std::vector<std::uint8_t> rowBuffer;  // made by pre-save, freed by post-save
  std::vector<std::uint8_t> native;
  std::int32_t nextRow = 0;
  Error inputError;
};

// The record's hostBlock holds the session's address as an integer and the callbacks get a pointer
// to that integer, hence the dereference before the cast.
SaveSession& SessionOf(const intptr_t* hostBlock) {
  return *reinterpret_cast<SaveSession*>(*hostBlock);
}

// Row `row` as B, G, R. The filter asks for the rows top-down in order.
int32_t BgrRowSource(const HostBitmap* bitmap, void* buffer, int32_t row, int32_t byteCount,
                     void* user) {
  auto& session = *static_cast<SaveSession*>(user);
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Tested before the cast below, which would turn a negative count into a huge size.
  if (byteCount < 0) return 0;
  // Cleared first so that a row that cannot be read goes out as zeros instead of leftovers from
  // the row before.
  std::memset(out, 0, static_cast<std::size_t>(byteCount));
  // Returning 1 after an error lets the filter run on with zero rows; SaveCt reports the stored
  // error whatever status fltSave gives.
  if (session.inputError) return 1;
  // The output needs three bytes per pixel: at width 5 a buffer of 16 bytes passes and one of 14
  // is refused.
  if (row != session.nextRow || byteCount < 3 * bitmap->width) {
    session.inputError = MakeFailure(Status::kBadInput, "rows asked for out of order");
    return 1;
  }
  session.inputError = session.reader->ReadRow(row, session.native.data());
  if (!session.inputError) NativeToBgr(session.reader->info(), session.native.data(), out);
  ++session.nextRow;
  session.progress->Update(session.nextRow);
  return 1;
}

// Makes the bitmap 24 bits per pixel, however the reader's rows come, and
// gives the filter a row buffer of max(bytes per line, 3 × width) bytes.
int32_t PreSave(HostBitmap* bitmap, intptr_t*, intptr_t, intptr_t* hostBlock, void** rowBuffer,
                int32_t, intptr_t, intptr_t, intptr_t*) {
  SaveSession& session = SessionOf(hostBlock);
  const ImageInfo& info = session.reader->info();
  // Must come before the buffer is sized, since bytesPerLine is read from the bitmap as set up
  // here.
  if (HostInitBitmap(bitmap, bitmap->size, info.width, info.height, 24) != 1) {
    session.inputError = MakeFailure(Status::kTooLarge, "the image is too large");
    return 0;
  }
  const std::size_t width = static_cast<std::size_t>(info.width);
  const std::size_t rowBytes = std::max(static_cast<std::size_t>(bitmap->bytesPerLine), 3 * width);
  try {
    session.rowBuffer.assign(rowBytes, 0);
    // Holds one row as the reader delivers it: at width 5 that is 5 bytes for grey or palette and
    // 15 for RGB.
    session.native.assign(width * static_cast<std::size_t>(BytesPerPixel(info.kind)), 0);
  } catch (const std::bad_alloc&) {
    session.inputError = MakeFailure(Status::kTooLarge, "out of memory");
    return 0;
  }
  bitmap->rowOrder = 1;
  bitmap->colorOrder = 1;
  bitmap->rowSource = BgrRowSource;
  // Comes back to BgrRowSource as its `user` argument, so the session must outlive the save.
  bitmap->rowSourceUser = &session;
  *rowBuffer = session.rowBuffer.data();
  return 1;
}

int32_t PostSave(HostBitmap* bitmap, intptr_t*, intptr_t* hostBlock, void** rowBuffer, intptr_t*) {
  SaveSession& session = SessionOf(hostBlock);
  // Swapping with an empty vector gives the memory back at once, where clear() would keep the
  // capacity.
  std::vector<std::uint8_t>().swap(session.rowBuffer);
  std::vector<std::uint8_t>().swap(session.native);
  *rowBuffer = nullptr;
  // The bitmap is still released in SaveCt after this, so it keeps no pointer to the session or
  // its row source.
  bitmap->rowSource = nullptr;
  bitmap->rowSourceUser = nullptr;
  return 1;
}

bool WriteAt(std::FILE* file, long offset, const void* bytes, std::size_t count) {
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, count, file) == count;
}

struct SizeFields {
  std::optional<SizeField> height;
  std::optional<SizeField> width;
};

// The size fields that give back a known resolution; none for an unknown one.
Error SizeFieldsFor(const ImageInfo& info, SizeFields& fields) {
  const Resolution& resolution = info.resolution;
  if (!resolution.known()) return std::nullopt;
  fields.height = SizeFieldFor(info.height, resolution.y);
  fields.width = SizeFieldFor(info.width, resolution.x);
  // Both fields or neither: one missing field fails the save, so PatchHeader never gets half a
  // size.
  if (fields.height && fields.width) return std::nullopt;
  return MakeFailure(Status::kResolution,
                     "a resolution of " + std::to_string(resolution.x) + " x " +
                         std::to_string(resolution.y) +
                         " pixels per inch cannot be stored in a Scitex CT header");
}

// The name field gets `name`, cut to 80 bytes, the rest zero; with size
// fields the units become inches and the sizes those fields.
Error PatchHeader(const std::string& path, const std::string& name, const SizeFields& sizes) {
  std::array<char, kNameLength> nameField{};
  // Copies at most 80 bytes into a zeroed array, so a shorter name is padded with zeros and a name
  // of 80 bytes or more has no terminator.
  std::memcpy(nameField.data(), name.data(), std::min(name.size(), kNameLength));
  // "r+b" keeps what fltSave wrote; a mode that starts with "w" would empty the file.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return MakeFailure(Status::kWriteFailed, "cannot reopen the output");
  bool written = WriteAt(file, kNameOffset, nameField.data(), nameField.size());
  if (written && sizes.height && sizes.width) {
    written = WriteAt(file, kUnitsOffset, &kUnitsInches, 1) &&
              WriteAt(file, kHeightSizeOffset, sizes.height->data(), sizes.height->size()) &&
              WriteAt(file, kWidthSizeOffset, sizes.width->data(), sizes.width->size());
  }
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write.
  if (std::fclose(file) != 0) written = false;
  if (!written) return MakeFailure(Status::kWriteFailed, "cannot write the header");
  return std::nullopt;
}

// Reads the finished header back as any host would.
Error CheckHeader(const std::string& path, const ImageInfo& info) {
  const HostFileHandle file = HostFileOpen(path.c_str(), HOST_O_BINARY, HOST_S_IREAD, 0);
  if (file < 0) return MakeFailure(Status::kWriteFailed, "cannot reopen the output");
  FltFileInfo written{};
  FltInfoRequest request{0, file, &written};
  const std::int32_t status = fltInfo(&request);
  HostFileClose(file, 0);
  if (status != FLT_OK) return FilterFailure(status);
  const bool sameSize = written.width == info.width && written.height == info.height;
  // A reader truncates pixels ÷ size, so a small rounding matters: 1000 pixels over 3.3333 inches
  // read back as 300, over 3.3334 as 299. With no known resolution there is nothing to compare.
  const bool sameResolution =
      !info.resolution.known() ||
      (written.xResolution == info.resolution.x && written.yResolution == info.resolution.y);
  if (!sameSize || !sameResolution) {
    return MakeFailure(Status::kWriteFailed, "the header written does not read back");
  }
  return std::nullopt;
}

}  // namespace

CtSaveResult SaveCt(RowReader& reader, const std::string& path, const std::string& name,
                    Progress& progress) {
  const ImageInfo& info = reader.info();
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  CtSaveResult result;
  SizeFields sizes;
  // Done before fltSave so that a resolution that cannot be stored fails before anything is
  // written.
  if ((result.outputError = SizeFieldsFor(info, sizes))) return result;
  // The bitmap first describes the reader's rows; pre-save widens it.
  const int32_t bits = info.kind == PixelKind::kRgb ? 24 : 8;
  if (HostInitBitmap(&bitmap, bitmap.size, info.width, info.height, bits) != 1) {
    result.inputError = MakeFailure(Status::kTooLarge, "the image is too large");
    return result;
  }
  if (info.kind == PixelKind::kGrey) HostPrepareGrayBitmap(&bitmap);

  SaveSession session;
  session.reader = &reader;
  session.progress = &progress;
  FltSaveRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.hostBlock = reinterpret_cast<intptr_t>(&session);
  record.preSave = PreSave;
  record.postSave = PostSave;
  const std::int32_t status = fltSave(&record);
  HostReleaseBitmap(&bitmap);

  // Comes before the filter's status for two reasons: fltSave can succeed with zero rows after a
  // read error, and when PreSave returns 0 the session holds the more exact cause.
  if (session.inputError) {
    result.inputError = std::move(session.inputError);
  } else if (status != FLT_OK) {
    result.outputError = FilterFailure(status);
  } else if (Error error = PatchHeader(path, name, sizes)) {
    result.outputError = std::move(error);
  } else {
    result.outputError = CheckHeader(path, info);
  }
  return result;
}

}  // namespace ctconv
