// The lut8 ("mft1") and lut16 ("mft2") table types and the IccLut record.
#include <cstring>

#include "color/icc/identity_matrix.h"
#include "color/icc/tag_table.h"
#include "ctkit/host.h"

namespace ctkit::icc {
namespace {

void FillCurveParams(GridParams* p, std::uint32_t entries) {
  *p = GridParams{};
  p->points = entries;
  p->inputs = 1;
  p->outputs = 1;
  p->lastIndex = static_cast<std::uint16_t>(entries - 1);
}

void FillGridParams(GridParams* p, std::uint32_t points, std::uint32_t inputs,
                    std::uint32_t outputs) {
  p->points = points;
  p->inputs = inputs;
  p->outputs = outputs;
  p->lastIndex = static_cast<std::uint16_t>(points - 1);
  p->strides[0] = outputs;
  p->strides[1] = outputs * points;
  p->strides[2] = outputs * points * points;
  p->strides[3] = outputs * points * points * points;
}

// points^inputs × outputs, or none when it overflows.
std::optional<std::uint64_t> GridEntries(std::uint32_t points, std::uint32_t inputs,
                                         std::uint32_t outputs) {
  std::uint64_t n = outputs;
  for (std::uint32_t k = 0; k < inputs; ++k) {
    const auto next = CheckedMul(n, points);
    if (!next) return std::nullopt;
    n = *next;
  }
  return n;
}

// Reads `count` table entries: bytes held as byte × 256, or big-endian
// 16-bit words. False when the tag holds fewer.
bool ReadEntries(ByteReader& r, bool eightBit, std::uint16_t* out, std::uint64_t count) {
  const auto bytes = CheckedMul(count, eightBit ? 1 : 2);
  if (!bytes) return false;
  const auto taken = r.take(*bytes);
  if (!taken) return false;
  const std::uint8_t* in = taken->data();
  if (eightBit) {
    for (std::uint64_t k = 0; k < count; ++k) out[k] = static_cast<std::uint16_t>(in[k] << 8);
  } else {
    for (std::uint64_t k = 0; k < count; ++k) out[k] = static_cast<std::uint16_t>((in[2 * k] << 8) | in[2 * k + 1]);
  }
  return true;
}

std::uint16_t* AllocEntries(std::uint64_t count) {
  if (count > SIZE_MAX / 2) return nullptr;
  return static_cast<std::uint16_t*>(HostAlloc(static_cast<std::size_t>(count * 2)));
}

// The body after the type header (offset 8 of the tag). False when the body is malformed, does not
// fit its tag, or memory runs out; what was allocated stays in the record,
// whose release frees it.
bool ReadBody(ByteReader r, bool eightBit, IccLut* lut) {
  const auto inputs = r.u8();
  const auto outputs = r.u8();
  const auto points = r.u8();
  if (!inputs || !outputs || !points || !r.skip(1)) return false;
  // The interpolators handle three or four inputs, the record has room for
  // 16 curves a side, and a grid or curve needs two points to interpolate.
  if ((*inputs != 3 && *inputs != 4) || *outputs == 0 || *outputs > kMaxChannels || *points < 2) {
    return false;
  }
  lut->flags = kLutInputCurves | kLutOutputCurves | kLutGrid;
  double stored[9];
  for (int k = 0; k < 9; ++k) {
    const auto m = r.s32();
    if (!m) return false;
    lut->matrix[k] = *m;
    stored[k] = *m / 65536.0;
  }
  if (!IsIdentityMatrix(stored, kLutMatrixTolerance)) lut->flags |= kLutMatrix;
  std::uint32_t inEntries = 256;
  std::uint32_t outEntries = 256;
  if (!eightBit) {
    const auto n = r.u16();
    const auto m = r.u16();
    if (!n || !m || *n < 2 || *m < 2) return false;
    inEntries = *n;
    outEntries = *m;
  }
  const auto gridEntries = GridEntries(*points, *inputs, *outputs);
  if (!gridEntries) return false;
  const std::uint64_t entryBytes = eightBit ? 1 : 2;
  const std::uint64_t inBytes = std::uint64_t{*inputs} * inEntries * entryBytes;
  const std::uint64_t outBytes = std::uint64_t{*outputs} * outEntries * entryBytes;
  const auto gridBytes = CheckedMul(*gridEntries, entryBytes);
  // Everything the counts promise must be inside the tag before any table exists.
  if (!gridBytes || *gridBytes > r.remaining() || !r.require(inBytes + *gridBytes + outBytes)) {
    return false;
  }
  lut->inputCount = *inputs;
  lut->outputCount = *outputs;
  lut->inputEntries = inEntries;
  lut->outputEntries = outEntries;
  lut->gridPoints = *points;

  bool identity = true;
  for (std::uint32_t c = 0; c < *inputs; ++c) {
    lut->inputCurves[c] = AllocEntries(inEntries);
    if (lut->inputCurves[c] == nullptr) return false;
    if (!ReadEntries(r, eightBit, lut->inputCurves[c], inEntries)) return false;
    identity = identity && CurveIsIdentity(lut->inputCurves[c], static_cast<std::int32_t>(inEntries));
  }
  if (identity) lut->flags &= ~kLutInputCurves;

  lut->grid = AllocEntries(*gridEntries);
  if (lut->grid == nullptr) return false;
  if (!ReadEntries(r, eightBit, lut->grid, *gridEntries)) return false;

  identity = true;
  for (std::uint32_t c = 0; c < *outputs; ++c) {
    lut->outputCurves[c] = AllocEntries(outEntries);
    if (lut->outputCurves[c] == nullptr) return false;
    if (!ReadEntries(r, eightBit, lut->outputCurves[c], outEntries)) return false;
    identity = identity && CurveIsIdentity(lut->outputCurves[c], static_cast<std::int32_t>(outEntries));
  }
  if (identity) lut->flags &= ~kLutOutputCurves;

  FillCurveParams(&lut->inputParams, inEntries);
  FillCurveParams(&lut->outputParams, outEntries);
  FillGridParams(&lut->gridParams, *points, *inputs, *outputs);
  return true;
}

}  // namespace

IccLut* LutNew() { return static_cast<IccLut*>(HostAllocZeroed(sizeof(IccLut), 1)); }

bool LutAllocGrid(IccLut* lut, std::uint32_t points, std::uint32_t inputs, std::uint32_t outputs) {
  if (lut == nullptr || points < 2 || points > 65536 || (inputs != 3 && inputs != 4) ||
      outputs == 0 || outputs > static_cast<std::uint32_t>(kMaxChannels)) {
    return false;
  }
  const auto entries = GridEntries(points, inputs, outputs);
  if (!entries || *entries > SIZE_MAX / 2 - kGridSpareEntries) return false;
  auto* grid = static_cast<std::uint16_t*>(
      HostAllocZeroed(static_cast<std::size_t>((*entries + kGridSpareEntries) * 2), 1));
  if (grid == nullptr) return false;
  HostFree(lut->grid);
  lut->grid = grid;
  lut->flags |= kLutGrid;
  lut->inputCount = inputs;
  lut->outputCount = outputs;
  lut->gridPoints = points;
  FillGridParams(&lut->gridParams, points, inputs, outputs);
  return true;
}

void LutRelease(IccLut* lut) {
  if (lut == nullptr) return;
  HostFree(lut->grid);
  for (std::uint32_t c = 0; c < lut->outputCount && c < static_cast<std::uint32_t>(kMaxChannels); ++c) {
    HostFree(lut->outputCurves[c]);
  }
  for (std::uint32_t c = 0; c < lut->inputCount && c < static_cast<std::uint32_t>(kMaxChannels); ++c) {
    HostFree(lut->inputCurves[c]);
  }
  HostFree(lut);
}

namespace {

// Counts are recorded before the curves are allocated, so a failed body
// releases exactly what it made.
bool ReadLutBody(ByteReader body, bool eightBit, TagValue* value) {
  LutPtr lut(LutNew());
  if (!lut || !ReadBody(body, eightBit, lut.get())) return false;
  value->lut = std::move(lut);
  return true;
}

}  // namespace

bool ReadLut8Body(ByteReader body, TagValue* value) { return ReadLutBody(body, true, value); }
bool ReadLut16Body(ByteReader body, TagValue* value) { return ReadLutBody(body, false, value); }

IccLut* IccReadLut(IccProfile* profile, std::uint32_t signature) {
  auto value = IccReadTag(profile, signature, TagKind::kLut);
  return value ? value->lut.release() : nullptr;
}

}  // namespace ctkit::icc
