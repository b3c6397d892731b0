// Opening ICC profiles from files and memory blocks, the tag directory, and
// positioned access to one tag's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "color/icc/byte_reader.h"
#include "color/icc/records.h"
#include "runtime/host_block.h"

namespace ctkit::icc {

IccProfile* IccProfileOpenFile(const char* name);
IccProfile* IccProfileOpenMemory(const void* block, std::size_t size);
// Closes the profile's file and frees it; null is allowed.
void IccProfileClose(IccProfile* profile);

// Index of the first entry with the signature; none when there is no such
// entry or no profile.
std::optional<std::int32_t> IccFindTag(const IccProfile* profile, std::uint32_t signature);
bool IccHasTag(const IccProfile* profile, std::uint32_t signature);
std::uint32_t IccProfileColorSpace(const IccProfile* profile);
std::uint32_t IccProfilePcs(const IccProfile* profile);
std::uint32_t IccProfileIntent(const IccProfile* profile);
// The header's major version (2, 4, ...) and device class ("prtr", "mntr", ...),
// which play no part in opening a profile; 0 without one.
std::uint32_t IccProfileMajorVersion(const IccProfile* profile);
std::uint32_t IccProfileClass(const IccProfile* profile);
// The header's illuminant into xyz; false without a profile or destination.
bool IccHeaderIlluminant(const IccProfile* profile, double* xyz);

struct ProfileCloser {
  void operator()(IccProfile* p) const { IccProfileClose(p); }
};
using ProfilePtr = std::unique_ptr<IccProfile, ProfileCloser>;

// The bytes of one tag: a view into the private copy, or a host block read
// from the file. Readers see exactly the tag's offset..offset+size, nothing
// around it.
class TagData {
 public:
  TagData() = default;
  TagData(ByteReader reader, runtime::HostPtr<std::uint8_t> owned)
      : reader_(reader), owned_(std::move(owned)) {}
  ByteReader reader() const { return reader_; }

 private:
  ByteReader reader_;
  runtime::HostPtr<std::uint8_t> owned_;
};

// The data of the first tag with the signature, or its first `most` bytes
// when it is longer; none when the tag is absent, does not lie inside the
// profile's data, cannot be read, or memory runs out.
std::optional<TagData> IccTagData(IccProfile* profile, std::uint32_t signature,
                                  std::uint64_t most = UINT64_MAX);

}  // namespace ctkit::icc
