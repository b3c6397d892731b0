// The portable packed rows and the once-only choice between them and the
// SSE2 rows.
#include "color/kernels/packed.h"
#include "color/kernels/frame.h"
#include "color/kernels/pixel.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

inline void Store(std::uint8_t* d, const HubOrder& h, const Rgb3& c) {
  d[h.r] = c.r;
  d[h.g] = c.g;
  d[h.b] = c.b;
}

// The largest multiple of 8 within the width: 21 gives 16. The split shows in the output where the
// packed and scalar formulas differ, so it must match the one in the SSE2 rows.
std::int32_t Groups(std::int32_t width) { return width - width % kPackedGroup; }

// The packed complement is the plain complement.
void CmyToRgbPacked(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  CmyToRgbRow(s, d, width, hubRgb);
}

void CmykToRgbPacked(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                     std::int32_t blackFactor, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const std::int32_t bulk = Groups(width);
  // Cut to 16 bits as in an SSE2 lane. The tail call below passes the full 32-bit factor, which
  // the scalar formula uses.
  const auto factor = static_cast<std::int16_t>(blackFactor);
  for (std::int32_t x = 0; x < bulk; ++x) Store(d + 3 * x, h, CmykToRgbPackedPixel(s + 4 * x, factor));
  CmykToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, blackFactor, hubRgb);
}

void YiqToRgbPacked(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const std::int32_t bulk = Groups(width);
  for (std::int32_t x = 0; x < bulk; ++x) Store(d + 3 * x, h, YiqToRgbPackedPixel(s + 3 * x));
  YiqToRgbRow(s + 3 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

void CmykRunToRgbPacked(const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                        std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  const std::int32_t bulk = Groups(width);
  for (std::int32_t x = 0; x < bulk; ++x) {
    const std::uint8_t* p = s + 4 * x;
    // The fourth byte, K, enters all three channels. With C = 100 and K = 50, the ink is 150 -
    // (5000 >> 8) = 131 and red is 124.
    Store(d + 3 * x, h,
          {YcckPackedChannel(p[0], p[3]), YcckPackedChannel(p[1], p[3]), YcckPackedChannel(p[2], p[3])});
  }
  CmykRunToRgbRow(s + 4 * bulk, d + 3 * bulk, width - bulk, hubRgb);
}

}  // namespace

// Filled by position. Three of the fields share one function signature, so a swapped pair would
// still compile.
const PackedRows kPortablePackedRows{CmyToRgbPacked, CmykToRgbPacked, YiqToRgbPacked,
                                     CmykRunToRgbPacked};

// The portable table is handed over as the base choice and the result is dereferenced at once, so
// the selection must never yield null, even where Sse2PackedRows() does.
const PackedRows& PackedRowsFor(std::uint32_t features) {
  const platform::RowForm<const PackedRows*> chain[] = {{platform::kCpuSse2, Sse2PackedRows()}};
  return *platform::ChooseRows<const PackedRows*>(features, &kPortablePackedRows, chain);
}

// The local static is initialised on the first call, safely across threads, and later calls reuse
// that choice.
const PackedRows& ChosenPackedRows() {
  static const PackedRows& chosen = PackedRowsFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
// Gives builds for other processors a definition to link against; its null marks the SSE2 form as
// absent.
const PackedRows* Sse2PackedRows() { return nullptr; }
#endif

}  // namespace ctkit::color
