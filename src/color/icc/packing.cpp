// Moving pixels between the caller's interleaved samples and the engine's
// 16-bit samples. Packing to 8 bits keeps the high byte without rounding.
#include <cstring>

#include "color/icc/eval.h"

namespace ctkit::icc {
namespace {

// Shifting drops the low byte, so 0x12FF becomes 0x12.
std::uint8_t High(Sample s) { return static_cast<std::uint8_t>(s >> 8); }

// The unpackers share this signature, transform unused, so that SelectUnpacker can hand out any of
// them. The result is src moved past the pixel, where the next one starts.
const std::uint8_t* Unpack3x8(const IccTransform*, Sample* out, const std::uint8_t* src) {
  for (int k = 0; k < 3; ++k) out[k] = Expand8To16(src[k]);
  return src + 3;
}
const std::uint8_t* Unpack3x8Reversed(const IccTransform*, Sample* out, const std::uint8_t* src) {
  // src[0] lands in out[2] and src[2] in out[0]; the middle sample keeps its place.
  for (int k = 0; k < 3; ++k) out[k] = Expand8To16(src[2 - k]);
  return src + 3;
}
const std::uint8_t* Unpack4x8(const IccTransform*, Sample* out, const std::uint8_t* src) {
  for (int k = 0; k < 4; ++k) out[k] = Expand8To16(src[k]);
  return src + 4;
}
// 16-bit samples are in the machine's byte order and may be unaligned.
const std::uint8_t* Unpack3x16(const IccTransform*, Sample* out, const std::uint8_t* src) {
  std::memcpy(out, src, 6);
  return src + 6;
}
const std::uint8_t* Unpack4x16(const IccTransform*, Sample* out, const std::uint8_t* src) {
  std::memcpy(out, src, 8);
  return src + 8;
}

// The packers mirror the unpackers and return dst past the bytes written. The caller must provide
// room for the whole pixel.
std::uint8_t* Pack3x8(const IccTransform*, const Sample* in, std::uint8_t* dst) {
  for (int k = 0; k < 3; ++k) dst[k] = High(in[k]);
  return dst + 3;
}
std::uint8_t* Pack3x8Reversed(const IccTransform*, const Sample* in, std::uint8_t* dst) {
  for (int k = 0; k < 3; ++k) dst[k] = High(in[2 - k]);
  return dst + 3;
}
std::uint8_t* Pack4x8(const IccTransform*, const Sample* in, std::uint8_t* dst) {
  for (int k = 0; k < 4; ++k) dst[k] = High(in[k]);
  return dst + 4;
}
std::uint8_t* Pack3x16(const IccTransform*, const Sample* in, std::uint8_t* dst) {
  std::memcpy(dst, in, 6);
  return dst + 6;
}
std::uint8_t* Pack4x16(const IccTransform*, const Sample* in, std::uint8_t* dst) {
  std::memcpy(dst, in, 8);
  return dst + 8;
}

}  // namespace

// A combination not listed gives null, which the caller has to test before use. PF_REVERSED counts
// for three 8-bit channels only; the other layouts ignore it.
Unpacker SelectUnpacker(std::uint32_t format) {
  const std::uint32_t bytes = FormatBytes(format);
  const std::uint32_t channels = FormatChannels(format);
  if (bytes == 1 && channels == 3) return (format & PF_REVERSED) ? Unpack3x8Reversed : Unpack3x8;
  if (bytes == 1 && channels == 4) return Unpack4x8;
  if (bytes == 2 && channels == 3) return Unpack3x16;
  if (bytes == 2 && channels == 4) return Unpack4x16;
  return nullptr;
}

// Takes the same formats as SelectUnpacker; keep the two in step so that a format that can be read
// can also be written.
Packer SelectPacker(std::uint32_t format) {
  const std::uint32_t bytes = FormatBytes(format);
  const std::uint32_t channels = FormatChannels(format);
  if (bytes == 1 && channels == 3) return (format & PF_REVERSED) ? Pack3x8Reversed : Pack3x8;
  if (bytes == 1 && channels == 4) return Pack4x8;
  if (bytes == 2 && channels == 3) return Pack3x16;
  if (bytes == 2 && channels == 4) return Pack4x16;
  return nullptr;
}

}  // namespace ctkit::icc
