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
// 1; 0 when the profile is absent.
std::int32_t IccProfileClose(IccProfile* profile);

// Index of the first entry with the signature, -1 when none, -13 without a profile.
std::int32_t IccFindTag(const IccProfile* profile, std::uint32_t signature);
std::int32_t IccHasTag(const IccProfile* profile, std::uint32_t signature);
std::uint32_t IccProfileColorSpace(const IccProfile* profile);
std::uint32_t IccProfilePcs(const IccProfile* profile);
std::uint32_t IccProfileIntent(const IccProfile* profile);
std::int32_t IccHeaderIlluminant(const IccProfile* profile, double* xyz);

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

// The data of the first tag with the signature; none when the tag is absent,
// does not lie inside the profile's data, cannot be read, or memory runs out.
std::optional<TagData> IccTagData(IccProfile* profile, std::uint32_t signature);

}  // namespace ctkit::icc
