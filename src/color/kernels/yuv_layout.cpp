/*
 * Converts a YUV image, described at run time by a layout record, to three-byte hub pixels.
 * YuvLayoutToHub first has PlanPacked or PlanPlanar turn the record into offsets and a source
 * extent, then probes both buffers against the extents, checks the sampling factors, and only then
 * lets the matching walk write pixels through LayoutPixel. The walks check nothing themselves, so
 * they depend on a plan that succeeded for the same layout, width and rows.
 */
#include "color/kernels/pixel.h"
#include "color/kernels/yuv_layout.h"

#include "platform/platform.h"

namespace ctkit::color {
namespace {

// Arithmetic shift by 10 with no rounding offset.
void LayoutPixel(int y, int cb, int cr, bool fullRange, std::uint8_t* d, const HubOrder& h) {
  if (!fullRange) {
    y -= 16;
    cb -= 128;
    cr -= 128;
  }
  d[h.b] = ClampByte((1192 * y + 2066 * cb) >> 10);
  d[h.g] = ClampByte((1192 * y - 400 * cb - 833 * cr) >> 10);
  d[h.r] = ClampByte((1192 * y + 1634 * cr) >> 10);
}

// Both arguments must be non-zero because each serves as a divisor. Factors 2 and 4 pass in either
// order, while 2 and 3 fail.
bool Divides(std::int32_t a, std::int32_t b) { return a % b == 0 || b % a == 0; }

// The packed walk's figures, checked against the layout table.
struct PackedPlan {
  std::int64_t groupBytes = 0, srcPad = 0;
  // The table holds groupPixels Y offsets, then the Cb offsets, then the Cr offsets. With 2 pixels
  // per group and both column factors 2, Y takes entries 0 and 1, Cb entry 2 and Cr entry 3.
  std::int32_t crBase = 0;  // first Cr entry of the table
  std::size_t extent = 0;   // source bytes the walk may read
};

bool PlanPacked(const YuvLayout& l, std::int32_t width, std::int32_t rows, std::int32_t srcAlign,
                PackedPlan& plan) {
  const std::int32_t gp = l.groupPixels, cbc = l.cbColumns, crc = l.crColumns;
  if (gp < 1 || cbc < 1 || crc < 1 || l.layoutTable == nullptr) return false;
  plan.crBase = gp + gp / cbc;
  // The highest Cr entry used is crBase + (gp - 1) / crc, reached by the group's last pixel, so
  // the count is one more.
  const std::int64_t entries = static_cast<std::int64_t>(plan.crBase) + (gp - 1) / crc + 1;
  if (!platform::ProbeReadable(l.layoutTable, static_cast<std::size_t>(entries) * sizeof(std::int32_t))) {
    return false;
  }
  std::int64_t maxOffset = 0;
  for (std::int64_t i = 0; i < entries; ++i) {
    // Offsets are relative to the group's first byte; a negative one would read ahead of the
    // source, outside the extent computed below.
    if (l.layoutTable[i] < 0) return false;
    if (l.layoutTable[i] > maxOffset) maxOffset = l.layoutTable[i];
  }
  plan.groupBytes = static_cast<std::int64_t>(gp * (1.0 / cbc + 1.0 / crc + 1.0));
  plan.srcPad = RowPad(3 * static_cast<std::int64_t>(width), srcAlign);
  const std::int64_t pixels = static_cast<std::int64_t>(width) * rows;
  // Groups run on across row ends, so they are counted over the whole image and rounded up: 3 × 3
  // pixels in groups of 2 make 5 groups.
  const std::int64_t groups = (pixels + gp - 1) / gp;
  std::int64_t last = 0, pads = 0, extent = 0;
  // The extent reaches the start of the last group, plus the pads between rows, plus the largest
  // offset in a group. Five groups of 4 bytes without pads and with largest offset 3 need 16 + 4 =
  // 20 bytes.
  if (__builtin_mul_overflow(groups - 1, plan.groupBytes, &last) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(rows - 1), plan.srcPad, &pads) ||
      __builtin_add_overflow(last, pads, &extent) || __builtin_add_overflow(extent, maxOffset + 1, &extent) ||
      static_cast<std::uint64_t>(extent) > SIZE_MAX) {
    return false;
  }
  plan.extent = static_cast<std::size_t>(extent);
  return true;
}

void WalkPacked(const YuvLayout& l, const PackedPlan& plan, const std::uint8_t* src, std::uint8_t* d,
                std::int32_t width, std::int32_t rows, std::int64_t dstPad, const HubOrder& h) {
  const std::int32_t* t = l.layoutTable;
  const std::int32_t gp = l.groupPixels;
  // The group offset and the pixel index k are kept outside the row loop, so a group begun at the
  // end of one row continues in the next.
  std::int64_t group = 0;
  std::int32_t k = 0;
  for (std::int32_t y = 0; y < rows; ++y) {
    for (std::int32_t x = 0; x < width; ++x, d += 3) {
      const std::uint8_t* g = src + group;
      // Neighbouring pixels share chroma through the integer divisions. With the table {1, 3, 0,
      // 2}, 2 pixels per group and column factors of 2, pixel 1 reads Y at byte 3, Cb at 0 and Cr
      // at 2.
      LayoutPixel(g[t[k]], g[t[gp + k / l.cbColumns]], g[t[plan.crBase + k / l.crColumns]],
                  l.fullRange != 0, d, h);
      if (++k == gp) {
        k = 0;
        group += plan.groupBytes;
      }
    }
    group += plan.srcPad;
    d += dstPad;
  }
}

// Plane starts for each order code (Y, Cb, Cr positions among three planes).
constexpr int kPlaneOrder[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};

struct PlanarPlan {
  std::int64_t start[3] = {0, 0, 0};  // Y, Cb, Cr
  std::size_t extent = 0;
};

bool PlanPlanar(const YuvLayout& l, std::int32_t width, std::int32_t rows, PlanarPlan& plan) {
  if (l.cbColumns < 1 || l.cbRows < 1 || l.crColumns < 1 || l.crRows < 1) return false;
  if (!platform::ProbeReadable(l.layoutTable, sizeof(std::int32_t))) return false;
  const std::int32_t code = l.layoutTable[0];
  if (code < 0 || code > 5) return false;
  const std::int64_t n = static_cast<std::int64_t>(width) * rows;
  const std::int64_t size[3] = {n, n / (static_cast<std::int64_t>(l.cbColumns) * l.cbRows),
                                n / (static_cast<std::int64_t>(l.crColumns) * l.crRows)};
  // The last chroma sample each plane is read at must lie inside it.
  const std::int64_t cbLast = ((rows - 1) / l.cbRows) * (width / l.cbColumns) + (width - 1) / l.cbColumns;
  const std::int64_t crLast = ((rows - 1) / l.crRows) * (width / l.crColumns) + (width - 1) / l.crColumns;
  // Plane sizes round down, so odd dimensions can fail here: 3 × 2 pixels with 2 × 2 sub-sampling
  // give a one-byte plane, yet the last pixel would read index 1.
  if (cbLast >= size[1] || crLast >= size[2]) return false;
  std::int64_t offset = 0;
  // Planes are laid end to end in position order. For code 1 and 4 × 2 pixels with 2 × 2
  // sub-sampling, Y starts at 0, Cr at 8 and Cb at 10, and the extent is 12.
  for (int position = 0; position < 3; ++position) {
    for (int plane = 0; plane < 3; ++plane) {
      if (kPlaneOrder[code][plane] == position) {
        plan.start[plane] = offset;
        offset += size[plane];
      }
    }
  }
  if (static_cast<std::uint64_t>(offset) > SIZE_MAX) return false;
  plan.extent = static_cast<std::size_t>(offset);
  return true;
}

void WalkPlanar(const YuvLayout& l, const PlanarPlan& plan, const std::uint8_t* src, std::uint8_t* d,
                std::int32_t width, std::int32_t rows, std::int64_t dstPad, const HubOrder& h) {
  const std::uint8_t* yPlane = src + plan.start[0];
  const std::uint8_t* cbPlane = src + plan.start[1];
  const std::uint8_t* crPlane = src + plan.start[2];
  for (std::int32_t y = 0; y < rows; ++y) {
    const std::uint8_t* yRow = yPlane + static_cast<std::int64_t>(y) * width;
    // Chroma is repeated, not interpolated: with cbRows 2, image rows 0 and 1 read the same Cb
    // row.
    const std::uint8_t* cbRow = cbPlane + static_cast<std::int64_t>(y / l.cbRows) * (width / l.cbColumns);
    const std::uint8_t* crRow = crPlane + static_cast<std::int64_t>(y / l.crRows) * (width / l.crColumns);
    for (std::int32_t x = 0; x < width; ++x, d += 3) {
      LayoutPixel(yRow[x], cbRow[x / l.cbColumns], crRow[x / l.crColumns], l.fullRange != 0, d, h);
    }
    d += dstPad;
  }
}

}  // namespace

Status YuvLayoutToHub(const YuvLayout& l, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                      std::int32_t destinationAlignment, std::int32_t hubRgb) {
  if (width <= 0 || rows <= 0) return CT_OK;
  Side dst;
  if (!MakeSide(3 * static_cast<std::int64_t>(width), destinationAlignment, rows, dst)) return CT_OK;
  PackedPlan packed;
  PlanarPlan planar;
  const bool isPlanar = l.planar != 0;
  // Only the chosen plan is filled in; the extent probed and the walk run below must follow the
  // same isPlanar choice.
  if (isPlanar ? !PlanPlanar(l, width, rows, planar) : !PlanPacked(l, width, rows, sourceAlignment, packed)) {
    return CT_OK;
  }
  // 1. ranges; 2. row sub-sampling only when planar; 3. the factors divide
  // one another; 4. a planar source has no row pads.
  if (!platform::ProbeWritable(destination, dst.extent) ||
      !platform::ProbeReadable(source, isPlanar ? planar.extent : packed.extent)) {
    return CT_OK;
  }
  if ((l.cbRows > 1 || l.crRows > 1) && !isPlanar) return CT_OK;
  // The tests for factors below 1 come first so that Divides never takes a remainder by zero; the
  // column factors were already checked by either plan.
  if (l.cbRows < 1 || l.crRows < 1 || !Divides(l.cbRows, l.crRows) || !Divides(l.cbColumns, l.crColumns)) {
    return CT_OK;
  }
  if (isPlanar && sourceAlignment > 1) return CT_OK;
  const HubOrder h = Hub(hubRgb);
  if (isPlanar) {
    WalkPlanar(l, planar, source, destination, width, rows, dst.pad, h);
  } else {
    WalkPacked(l, packed, source, destination, width, rows, dst.pad, h);
  }
  return CT_OK;
}

}  // namespace ctkit::color
