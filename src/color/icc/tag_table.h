// The tag types the engine reads, as one table from type signature to
// reader. Every reader is handed exactly its tag's bytes after the type
// signature and the reserved word, and derives everything it reads from the
// counts it finds there.
#pragma once

#include <cstdint>
#include <optional>

#include "color/icc/byte_reader.h"
#include "color/icc/lut_ab.h"
#include "color/icc/records.h"
#include "color/icc/tags.h"

namespace ctkit::icc {

// kLut: the lut8 and lut16 types; kLutAB: the version-4 table types.
enum class TagKind { kCurve, kXyz, kLut, kLutAB };

// What a tag reader made: the member of its kind.
struct TagValue {
  CurvePtr curve;
  double xyz[3] = {};
  LutPtr lut;
  LutABPtr lutAB;
};

// False when the body is malformed, does not fit its tag, or memory runs
// out; nothing it allocated survives a failure.
using TagBodyReader = bool (*)(ByteReader body, TagValue* value);

bool ReadCurveBody(ByteReader body, TagValue* value);
bool ReadXyzBody(ByteReader body, TagValue* value);
bool ReadLut8Body(ByteReader body, TagValue* value);
bool ReadLut16Body(ByteReader body, TagValue* value);
// "para": the function sampled into a curve table (tone curves only).
bool ReadParametricBody(ByteReader body, TagValue* value);
bool ReadLutAtoBBody(ByteReader body, TagValue* value);
bool ReadLutBtoABody(ByteReader body, TagValue* value);

// The first tag with the signature, read by the table's reader for its type
// when that reader makes a value of `kind`; none when the tag is absent or
// unreadable, or its type is not one the engine reads as `kind`.
std::optional<TagValue> IccReadTag(IccProfile* profile, std::uint32_t signature, TagKind kind);

}  // namespace ctkit::icc
