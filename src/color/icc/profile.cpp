/*
 * Opens ICC profiles from a file or a memory block, checks the header and tag directory, and hands
 * out the bytes of single tags. Both open paths parse the header, fill a zeroed record and set its
 * backing fields last, so a record is returned only when complete. After that, memoryBacked
 * decides whether IccTagData slices the private copy or seeks and reads the stream the record
 * keeps open. The caller owns the record and must end it with IccProfileClose, which releases the
 * stream and the copy too.
 */
#include "color/icc/profile.h"

#include <algorithm>
#include <cstring>

#include "ctkit/host.h"
#include "platform/platform.h"

namespace ctkit::icc {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::uint32_t kFileSignature = Sig("acsp");

struct Header {
  std::uint32_t version, deviceClass, colorSpace, pcs, intent;
  double illuminant[3];
};

// The header fields the engine keeps; none unless the file signature is "acsp".
std::optional<Header> ParseHeader(ByteReader r) {
  Header h{};
  auto at32 = [&](std::size_t off) { return r.slice(off, 4)->u32(); };
  // The fields read below end at byte 80, so this one size test lets each slice be dereferenced
  // without a check.
  if (r.size() < kHeaderSize) return std::nullopt;
  if (*at32(36) != kFileSignature) return std::nullopt;
  h.version = *at32(8);
  h.deviceClass = *at32(12);
  h.colorSpace = *at32(16);
  h.pcs = *at32(20);
  h.intent = *at32(64);
  ByteReader ill = *r.slice(68, 12);
  for (double& v : h.illuminant) v = *ill.s15Fixed16();
  return h;
}

// A tag count the record can hold; larger directories are refused rather
// than cut short, so a profile is never read with part of its directory.
bool ParseDirectory(ByteReader r, IccProfile* p) {
  const auto count = r.u32();
  if (!count || *count > static_cast<std::uint32_t>(kMaxTags)) return false;
  // Each entry takes 12 bytes: signature, offset, size. With 50 tags, 600 bytes must remain, and
  // testing that here lets the loop dereference each read without a check of its own.
  if (!r.require(std::uint64_t{12} * *count)) return false;
  for (std::uint32_t k = 0; k < *count; ++k) {
    p->tagSignatures[k] = *r.u32();
    p->tagOffsets[k] = *r.u32();
    p->tagSizes[k] = *r.u32();
  }
  p->tagCount = static_cast<std::int32_t>(*count);
  return true;
}

runtime::HostPtr<IccProfile> NewRecord(const Header& h) {
  runtime::HostPtr<IccProfile> p(static_cast<IccProfile*>(HostAllocZeroed(sizeof(IccProfile), 1)));
  if (!p) return p;
  // The zeroed record would otherwise carry stream 0, which IccProfileClose takes for an open file
  // and closes.
  p->stream = -1;
  p->version = h.version;
  p->deviceClass = h.deviceClass;
  p->colorSpace = h.colorSpace;
  p->pcs = h.pcs;
  p->intent = h.intent;
  std::memcpy(p->illuminant, h.illuminant, sizeof p->illuminant);
  return p;
}

// A short read counts as failure, so callers never parse a partly filled buffer.
bool ReadExact(std::intptr_t file, void* buffer, std::size_t count) {
  return platform::ReadFile(file, buffer, count) == static_cast<std::int64_t>(count);
}

// Closes the file on each early return of IccProfileOpenFile. A negative handle means there is
// nothing to close, which is how ownership passes to the profile.
struct FileCloser {
  std::intptr_t file;
  ~FileCloser() {
    if (file >= 0) platform::CloseFile(file);
  }
};

}  // namespace

IccProfile* IccProfileOpenFile(const char* name) {
  if (name == nullptr) return nullptr;
  FileCloser file{platform::OpenFile(name, 0)};
  if (file.file < 0) return nullptr;
  // Seeking to the end gives the file's length, later kept as dataSize; the second seek rewinds so
  // the header is read from byte 0.
  const std::int64_t end = platform::SeekFile(file.file, 0, 2);
  if (end < 0 || platform::SeekFile(file.file, 0, 0) != 0) return nullptr;

  std::uint8_t header[kHeaderSize + 4];
  if (!ReadExact(file.file, header, kHeaderSize)) return nullptr;
  const auto h = ParseHeader(ByteReader(std::span(header, kHeaderSize)));
  if (!h) return nullptr;
  runtime::HostPtr<IccProfile> p = NewRecord(*h);
  if (!p) return nullptr;
  if (!ReadExact(file.file, header + kHeaderSize, 4)) return nullptr;
  ByteReader countReader(std::span(header + kHeaderSize, 4));
  const std::uint32_t count = *countReader.u32();
  // Must come before the entries are read: directory has room for 50 of them, 4 + 600 bytes, and a
  // larger count would overrun it.
  if (count > static_cast<std::uint32_t>(kMaxTags)) return nullptr;
  std::uint8_t directory[4 + 12 * kMaxTags];
  std::memcpy(directory, header + kHeaderSize, 4);
  if (!ReadExact(file.file, directory + 4, std::size_t{12} * count)) return nullptr;
  if (!ParseDirectory(ByteReader(std::span(directory, 4 + std::size_t{12} * count)), p.get())) {
    return nullptr;
  }
  p->dataSize = static_cast<std::uint64_t>(end);
  p->memoryBacked = 0;
  p->stream = file.file;
  file.file = -1;  // the profile keeps its stream for later tag reads
  return p.release();
}

IccProfile* IccProfileOpenMemory(const void* block, std::size_t size) {
  if (block == nullptr) return nullptr;
  const ByteReader whole(std::span(static_cast<const std::uint8_t*>(block), size));
  const auto h = ParseHeader(whole);
  if (!h) return nullptr;
  runtime::HostPtr<IccProfile> p = NewRecord(*h);
  if (!p) return nullptr;
  // The subtraction cannot wrap, because ParseHeader has already refused blocks under 128 bytes.
  const auto rest = whole.slice(kHeaderSize, size - kHeaderSize);
  if (!rest || !ParseDirectory(*rest, p.get())) return nullptr;
  runtime::HostPtr<std::uint8_t> copy(static_cast<std::uint8_t*>(HostAlloc(size)));
  if (!copy) return nullptr;
  std::memcpy(copy.get(), block, size);
  p->copy = copy.release();
  p->cursor = p->copy + kHeaderSize + 4 + std::size_t{12} * static_cast<std::size_t>(p->tagCount);
  p->dataSize = size;
  p->memoryBacked = 1;
  return p.release();
}

void IccProfileClose(IccProfile* profile) {
  if (profile == nullptr) return;
  if (profile->stream >= 0) platform::CloseFile(profile->stream);
  HostFree(profile->copy);
  HostFree(profile);
}

std::optional<std::int32_t> IccFindTag(const IccProfile* profile, std::uint32_t signature) {
  if (profile == nullptr) return std::nullopt;
  for (std::int32_t k = 0; k < profile->tagCount; ++k) {
    if (profile->tagSignatures[k] == signature) return k;
  }
  return std::nullopt;
}

bool IccHasTag(const IccProfile* profile, std::uint32_t signature) {
  return IccFindTag(profile, signature).has_value();
}

std::uint32_t IccProfileColorSpace(const IccProfile* profile) {
  return profile != nullptr ? profile->colorSpace : 0;
}
std::uint32_t IccProfilePcs(const IccProfile* profile) {
  return profile != nullptr ? profile->pcs : 0;
}
std::uint32_t IccProfileIntent(const IccProfile* profile) {
  return profile != nullptr ? profile->intent : 0;
}
// The major version is the top byte of the stored word: 0x04200000 gives 4.
std::uint32_t IccProfileMajorVersion(const IccProfile* profile) {
  return profile != nullptr ? profile->version >> 24 : 0;
}
std::uint32_t IccProfileClass(const IccProfile* profile) {
  return profile != nullptr ? profile->deviceClass : 0;
}

bool IccHeaderIlluminant(const IccProfile* profile, double* xyz) {
  if (profile == nullptr || xyz == nullptr) return false;
  std::memcpy(xyz, profile->illuminant, sizeof profile->illuminant);
  return true;
}

std::optional<TagData> IccTagData(IccProfile* profile, std::uint32_t signature, std::uint64_t most) {
  const std::optional<std::int32_t> found = IccFindTag(profile, signature);
  if (!found) return std::nullopt;
  const std::int32_t k = *found;
  const std::uint64_t offset = profile->tagOffsets[k];
  const std::uint64_t whole = profile->tagSizes[k];
  // Subtracting only after the offset test keeps the unsigned difference from wrapping. With 1000
  // bytes of data, a tag at 900 of size 200 is refused, as only 100 are left. The full size is
  // tested, so an overrunning tag fails even when `most` would cut it short.
  if (offset > profile->dataSize || whole > profile->dataSize - offset) return std::nullopt;
  const std::uint64_t size = std::min(whole, most);
  if (profile->memoryBacked) {
    const ByteReader whole(std::span<const std::uint8_t>(profile->copy, static_cast<std::size_t>(profile->dataSize)));
    const auto tag = whole.slice(offset, size);
    if (!tag) return std::nullopt;
    profile->cursor = profile->copy + offset + size;
    // No block is owned here: the view points into the profile's copy and is valid only until the
    // profile is closed.
    return TagData(*tag, nullptr);
  }
  if (size > SIZE_MAX - 1) return std::nullopt;  // a 32-bit process cannot hold it
  const auto bytes = static_cast<std::size_t>(size);
  // An empty tag still asks for one byte, so it does not depend on what a zero-size allocation
  // returns.
  runtime::HostPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(HostAlloc(bytes == 0 ? 1 : bytes)));
  if (!buffer) return std::nullopt;
  // Tag reads share one stream position, so each first seeks from the start of the file.
  if (platform::SeekFile(profile->stream, static_cast<std::int64_t>(offset), 0) !=
          static_cast<std::int64_t>(offset) ||
      !ReadExact(profile->stream, buffer.get(), bytes)) {
    return std::nullopt;
  }
  const ByteReader reader(std::span<const std::uint8_t>(buffer.get(), bytes));
  return TagData(reader, std::move(buffer));
}

}  // namespace ctkit::icc
