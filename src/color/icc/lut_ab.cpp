// Reading the version-4 table types lutAtoBType and lutBtoAType.
#include "color/icc/lut_ab.h"

#include "color/icc/tag_table.h"
#include "color/icc/tone_curve.h"
#include "ctkit/host.h"

namespace ctkit::icc {
namespace {

// Offsets in these tables count from the start of the tag; the body a tag
// reader is handed starts 8 bytes in, after the type signature and the
// reserved word.
constexpr std::uint64_t kBodyStart = 8;

std::optional<ByteReader> At(const ByteReader& body, std::uint32_t offset) {
  if (offset < kBodyStart) return std::nullopt;
  const std::uint64_t start = offset - kBodyStart;
  if (start > body.size()) return std::nullopt;
  return body.slice(start, body.size() - start);
}

// `count` curve elements one after the other, each starting on a 4-byte
// boundary counted from the start of the tag.
bool ReadCurveSet(const ByteReader& body, std::uint32_t offset, std::uint32_t count, ToneCurve* curves) {
  auto r = At(body, offset);
  if (!r) return false;
  for (std::uint32_t c = 0; c < count; ++c) {
    if (!ReadToneCurve(*r, &curves[c])) return false;
    const std::uint64_t pad = (4 - (offset + r->position()) % 4) % 4;
    if (c + 1 < count && !r->skip(pad)) return false;
  }
  return true;
}

bool ReadMatrix(const ByteReader& body, std::uint32_t offset, double* matrix) {
  auto r = At(body, offset);
  if (!r) return false;
  for (int k = 0; k < 12; ++k) {
    const auto v = r->s15Fixed16();
    if (!v) return false;
    matrix[k] = *v;
  }
  return true;
}

bool ReadClut(const ByteReader& body, std::uint32_t offset, std::uint32_t inputs, std::uint32_t outputs,
              IccLutAB* lut) {
  auto r = At(body, offset);
  if (!r || inputs == 0 || inputs > kMaxClutInputs) return false;
  std::uint8_t points[16];
  for (std::uint8_t& p : points) {
    const auto v = r->u8();
    if (!v) return false;
    p = *v;
  }
  const auto precision = r->u8();
  if (!precision || (*precision != 1 && *precision != 2) || !r->skip(3)) return false;
  // Strides from the last input (fastest) to the first; every size comes
  // from a checked multiply and must stay within 32 bits.
  std::uint64_t entries = outputs;
  for (std::uint32_t j = inputs; j-- > 0;) {
    if (points[j] < 2) return false;
    lut->gridPoints[j] = points[j];
    lut->gridStrides[j] = entries;
    const auto next = CheckedMul(entries, points[j]);
    if (!next || *next > 0xFFFFFFFFu) return false;
    entries = *next;
  }
  const std::uint64_t bytes = entries * *precision;
  if (!r->require(bytes) || bytes > SIZE_MAX / 2) return false;
  lut->grid = static_cast<std::uint16_t*>(HostAlloc(static_cast<std::size_t>(entries * 2)));
  if (lut->grid == nullptr) return false;
  for (std::uint64_t k = 0; k < entries; ++k) {
    lut->grid[k] = *precision == 1 ? static_cast<std::uint16_t>(*r->u8() * 257) : *r->u16();
  }
  return true;
}

// What was allocated stays in the record, whose release frees it.
bool ReadBody(ByteReader body, bool toPcs, IccLutAB* lut) {
  const auto inputs = body.u8();
  const auto outputs = body.u8();
  if (!inputs || !outputs || !body.skip(2)) return false;
  std::uint32_t offsets[5];  // B curves, matrix, M curves, CLUT, A curves
  for (std::uint32_t& o : offsets) {
    const auto v = body.u32();
    if (!v) return false;
    o = *v;
  }
  const auto [bOffset, matrixOffset, mOffset, clutOffset, aOffset] = offsets;
  // The PCS side has three channels; the device side up to 15.
  const std::uint32_t device = toPcs ? *inputs : *outputs;
  if ((toPcs ? *outputs : *inputs) != 3 || device == 0 || device >= kMaxChannels) return false;
  // Without a grid nothing changes the channel count, so both sides have
  // three; B curves are always there.
  if (bOffset == 0 || (clutOffset == 0 && device != 3)) return false;
  lut->toPcs = toPcs ? 1 : 0;
  lut->inputCount = *inputs;
  lut->outputCount = *outputs;
  lut->elements = kAbBCurves;
  if (!ReadCurveSet(body, bOffset, 3, lut->bCurves)) return false;
  if (matrixOffset != 0) {
    if (!ReadMatrix(body, matrixOffset, lut->matrix)) return false;
    lut->elements |= kAbMatrix;
  }
  if (mOffset != 0) {
    if (!ReadCurveSet(body, mOffset, 3, lut->mCurves)) return false;
    lut->elements |= kAbMCurves;
  }
  if (clutOffset != 0) {
    if (!ReadClut(body, clutOffset, *inputs, *outputs, lut)) return false;
    lut->elements |= kAbClut;
  }
  if (aOffset != 0) {
    if (!ReadCurveSet(body, aOffset, device, lut->aCurves)) return false;
    lut->elements |= kAbACurves;
  }
  return true;
}

bool ReadLutABBody(ByteReader body, bool toPcs, TagValue* value) {
  LutABPtr lut(LutABNew());
  if (!lut || !ReadBody(body, toPcs, lut.get())) return false;
  value->lutAB = std::move(lut);
  return true;
}

}  // namespace

bool ReadLutAtoBBody(ByteReader body, TagValue* value) { return ReadLutABBody(body, true, value); }
bool ReadLutBtoABody(ByteReader body, TagValue* value) { return ReadLutABBody(body, false, value); }

IccLutAB* LutABNew() { return static_cast<IccLutAB*>(HostAllocZeroed(sizeof(IccLutAB), 1)); }

void LutABRelease(IccLutAB* lut) {
  if (lut == nullptr) return;
  for (ToneCurve& c : lut->aCurves) ToneCurveRelease(&c);
  for (ToneCurve& c : lut->mCurves) ToneCurveRelease(&c);
  for (ToneCurve& c : lut->bCurves) ToneCurveRelease(&c);
  HostFree(lut->grid);
  HostFree(lut);
}

IccLutAB* IccReadLutAB(IccProfile* profile, std::uint32_t signature) {
  auto value = IccReadTag(profile, signature, TagKind::kLutAB);
  return value ? value->lutAB.release() : nullptr;
}

}  // namespace ctkit::icc
