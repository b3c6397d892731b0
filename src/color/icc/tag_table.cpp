/*
 * Turns a tag signature into a decoded value by matching the type stored in the tag against a
 * fixed table and running that row's body reader. The caller names the kind it wants, so different
 * stored types can serve one request: "curv" and "para" both yield a curve. Lookup tables are
 * first sought among the kept ones and are kept after a successful read, while curves and XYZ
 * triples are parsed on each call.
 */
#include "color/icc/tag_table.h"

#include "color/icc/kept_grids.h"
#include "color/icc/profile.h"

namespace ctkit::icc {
namespace {

struct TagType {
  std::uint32_t signature;
  TagKind kind;
  // Must fill the TagValue member that belongs to kind, because callers use that member without
  // checking it again.
  TagBodyReader read;
};

// Some writers store the XYZ type with the value 0x07C3B10C; it reads the
// same way as "XYZ ".
constexpr TagType kTagTypes[] = {
    {Sig("curv"), TagKind::kCurve, ReadCurveBody},
    {Sig("XYZ "), TagKind::kXyz, ReadXyzBody},
    {0x07C3B10Cu, TagKind::kXyz, ReadXyzBody},
    {Sig("mft1"), TagKind::kLut, ReadLut8Body},
    {Sig("mft2"), TagKind::kLut, ReadLut16Body},
    {Sig("para"), TagKind::kCurve, ReadParametricBody},
    {Sig("mAB "), TagKind::kLutAB, ReadLutAtoBBody},
    {Sig("mBA "), TagKind::kLutAB, ReadLutBtoABody},
};

const TagType* FindType(std::uint32_t signature) {
  for (const TagType& t : kTagTypes) {
    if (t.signature == signature) return &t;
  }
  return nullptr;
}

}  // namespace

std::optional<TagValue> IccReadTag(IccProfile* profile, std::uint32_t signature, TagKind kind) {
  const auto tag = IccTagData(profile, signature);
  if (!tag) return std::nullopt;
  ByteReader whole = tag->reader();
  const auto type = whole.u32();
  if (!type || !whole.skip(4)) return std::nullopt;
  const TagType* entry = FindType(*type);
  // Rejected before the kept tables are consulted, so a type of the wrong kind is neither looked
  // up nor parsed.
  if (entry == nullptr || entry->kind != kind) return std::nullopt;
  const auto body = whole.slice(whole.position(), whole.remaining());
  const bool table = kind == TagKind::kLut || kind == TagKind::kLutAB;
  const std::span<const std::uint8_t> bytes = tag->reader().bytes();
  TagValue value;
  if (table && TakeKeptTable(bytes, &value)) return value;
  if (!body || !entry->read(*body, &value)) return std::nullopt;
  if (table) KeepTable(bytes, value);
  return value;
}

}  // namespace ctkit::icc
