// YCCK kernels: hub <-> CMYK by the formula, and CMYK <-> YCCK through the
// YcckTables. The profile method chains the table step with an ICC
// transform in the engine (color/engine/transform_run.cpp).
#include "color/kernels/pixel.h"
#include "color/kernels/ycck.h"

#include "color/kernels/kernels.h"
#include "color/kernels/packed.h"
#include "color/kernels/ycck_fast.h"
#include "platform/platform.h"
#include "runtime/host_block.h"

namespace ctkit::color {
namespace {

// Adding 0.5 before truncation rounds to nearest only for non-negative x. Negative coefficients
// are therefore written -Fix(c): -Fix(0.16874) is -11059, while Fix(-0.16874) would give -11058.
constexpr std::int32_t Fix(double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); }
// One half in 16.16, added before a shift by 16 to round to nearest. The AVX2 rows repeat these
// constants and must agree with them.
constexpr std::int32_t kHalf = 1 << 15;
constexpr std::int32_t kChromaOffset = 128 << 16;

const YcckTables& TablesOr(const YcckTables* tables) {
  // Null selects the default record for RgbToYcck and YcckToRgb; CmykToYcck and YcckToCmyk refuse
  // null before getting this far.
  return tables != nullptr ? *tables : DefaultYcckTables();
}

// One row of width four-byte pixels of scratch.
runtime::HostPtr<std::uint8_t> AllocCmykRow(std::int32_t width) {
  // Width must already be known to be positive, since a negative value would turn into a huge
  // size_t. Callers test the returned pointer.
  return runtime::HostPtr<std::uint8_t>(
      static_cast<std::uint8_t*>(HostAlloc(4 * static_cast<std::size_t>(width))));
}

bool BadArguments(const void* source, const void* destination, std::int32_t width, std::int32_t rows) {
  // An empty block counts as an error here, whereas CmykToYcck and YcckToCmyk let WalkRows accept
  // it.
  return source == nullptr || destination == nullptr || width <= 0 || rows <= 0;
}

// `row(s, d)` for each row of pixels of `srcBytes` and `dstBytes` bytes,
// skipping the pads of both sides. An empty block is walked at once; false
// when the sides do not fit the address space.
template <typename RowFn>
bool WalkRows(const std::uint8_t* source, std::int64_t srcBytes, std::int32_t srcAlign,
              std::uint8_t* destination, std::int64_t dstBytes, std::int32_t dstAlign, std::int32_t width,
              std::int32_t rows, RowFn&& row) {
  if (width <= 0 || rows <= 0) return true;
  Side src, dst;
  // Both sides are worked out before the first row, so a failure leaves the destination unwritten.
  // The byte counts are 64-bit, which makes the products 64-bit too.
  if (!MakeSide(srcBytes * width, srcAlign, rows, src) || !MakeSide(dstBytes * width, dstAlign, rows, dst)) {
    return false;
  }
  ForEachRow(source, src, destination, dst, rows, row);
  return true;
}

// CmykToYcck and YcckToCmyk over rows: the chosen row on the standard
// tables, the scalar row on any others.
bool CmykToYcckRows(const YcckTables& tables, const std::uint8_t* cmyk, std::int32_t srcAlign,
                    std::uint8_t* destination, std::int32_t dstAlign, std::int32_t width, std::int32_t rows) {
  // The fast rows take no tables argument, and the AVX2 ones have the standard coefficients built
  // in, so they would ignore a caller's different tables. Null stands for the scalar row, and the
  // choice holds for the whole block.
  const YcckTableRowFn fast = IsStandardYcckTables(tables) ? ChosenYcckRows().cmykToYcck : nullptr;
  return WalkRows(cmyk, 4, srcAlign, destination, 4, dstAlign, width, rows,
             [&](const std::uint8_t* s, std::uint8_t* d) {
               if (fast != nullptr) {
                 fast(s, d, width);
               } else {
                 CmykToYcckRow(tables, s, d, width);
               }
             });
}
bool YcckToCmykRows(const YcckTables& tables, const std::uint8_t* source, std::int32_t srcAlign,
                    std::uint8_t* cmyk, std::int32_t dstAlign, std::int32_t width, std::int32_t rows) {
  const YcckTableRowFn fast = IsStandardYcckTables(tables) ? ChosenYcckRows().ycckToCmyk : nullptr;
  return WalkRows(source, 4, srcAlign, cmyk, 4, dstAlign, width, rows, [&](const std::uint8_t* s, std::uint8_t* d) {
    if (fast != nullptr) {
      fast(s, d, width);
    } else {
      YcckToCmykRow(tables, s, d, width);
    }
  });
}

}  // namespace

void BuildYcckTables(YcckTables& t) {
  std::uint8_t* r = t.rangeLimit;
  // The five runs fill the 1408 bytes exactly. Counted from limit, they give 0 for -256..-1, the
  // index itself for 0..255, and 255 for 256..639; the last two runs lie above that.
  for (int i = 0; i < 256; ++i) *r++ = 0;
  for (int i = 0; i < 256; ++i) *r++ = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 384; ++i) *r++ = 255;
  for (int i = 0; i < 384; ++i) *r++ = 0;
  for (int i = 0; i < 128; ++i) *r++ = static_cast<std::uint8_t>(i);
  // A plain copy of the record would keep pointing into the original's rangeLimit, so each record
  // has to be built in place.
  t.limit = t.rangeLimit + 256;
  for (std::int32_t i = 0; i < 256; ++i) {
    t.forward[kYr][i] = Fix(0.299) * i;
    t.forward[kYg][i] = Fix(0.587) * i;
    // Only one term of each sum carries the rounding half, so three lookups added together are
    // rounded once. The Y coefficients add up to exactly 65536, which makes r = g = b = 255 give
    // 255.
    t.forward[kYb][i] = Fix(0.114) * i + kHalf;
    t.forward[kCbr][i] = -Fix(0.16874) * i;
    t.forward[kCbg][i] = -Fix(0.33126) * i;
    // Half less one, so that the sums never reach the next integer at 255.
    t.forward[kCbb][i] = Fix(0.5) * i + kChromaOffset + kHalf - 1;
    t.forward[kCrg][i] = -Fix(0.41869) * i;
    t.forward[kCrb][i] = -Fix(0.08131) * i;
    const std::int32_t x = i - 128;
    // Red and blue each depend on one chroma value, so their terms are rounded to whole numbers
    // here. For index 228, x is 100 and the red term is 9220868 >> 16 = 140.
    t.inverse[kCrToR][i] = (91881 * x + kHalf) >> 16;
    t.inverse[kCbToB][i] = (116130 * x + kHalf) >> 16;
    // The green terms stay in 16.16 because YcckToCmykRow adds two of them before shifting. The
    // half sits in the Cb term alone; putting it in both would round twice.
    t.inverse[kCrToG][i] = -46802 * x;
    t.inverse[kCbToG][i] = -22554 * x + kHalf;
  }
}

const YcckTables& DefaultYcckTables() {
  // Filled in place rather than returned by value, because limit points inside the record.
  static YcckTables tables;
  static const bool built = (BuildYcckTables(tables), true);  // once, thread-safe
  (void)built;
  return tables;
}

void CmykToYcckRow(const YcckTables& tables, const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const auto& f = tables.forward;
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
    // Inverting C, M and Y gives the r, g, b that the forward tables are indexed by. K takes no
    // part in the sums and is copied through.
    const int r = 255 - s[0], g = 255 - s[1], b = 255 - s[2];
    d[0] = static_cast<std::uint8_t>((f[kYr][r] + f[kYg][g] + f[kYb][b]) >> 16);
    // With b = 255 and r = g = 0 the sum is 16777215, and the shift gives 255. One more would make
    // 256, which the byte cast would turn into 0.
    d[1] = static_cast<std::uint8_t>((f[kCbr][r] + f[kCbg][g] + f[kCbb][b]) >> 16);
    // Cr from r uses the kCbb table, which has the same coefficient, offset and rounding.
    d[2] = static_cast<std::uint8_t>((f[kCbb][r] + f[kCrg][g] + f[kCrb][b]) >> 16);
    d[3] = s[3];
  }
}

void YcckToCmykRow(const YcckTables& tables, const std::uint8_t* s, std::uint8_t* d, std::int32_t width) {
  const auto& inv = tables.inverse;
  const std::uint8_t* limit = tables.limit;
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += 4) {
    const int y = s[0], cb = s[1], cr = s[2];
    // The indices can be negative or above 255, and limit clamps them; over all byte inputs they
    // stay within -225..482, inside its valid range. For y = 100, cb = 128, cr = 228 the three
    // results are 15, 226 and 155.
    d[0] = limit[255 - (y + inv[kCrToR][cr])];
    // The shift comes after the addition, so the fractions of both chroma terms count.
    d[1] = limit[255 - (y + ((inv[kCbToG][cb] + inv[kCrToG][cr]) >> 16))];
    d[2] = limit[255 - (y + inv[kCbToB][cb])];
    d[3] = s[3];
  }
}

void RgbToYcckCmykRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 4) {
    const int r = s[h.r], g = s[h.g], b = s[h.b];
    // K is 255 less the largest channel, so each ink below equals that maximum minus its own
    // channel: never negative, and zero for at least one. RGB 200, 100, 50 gives K = 55 and inks
    // 0, 100, 150.
    const int k = 255 - (r > g ? (r > b ? r : b) : (g > b ? g : b));
    d[0] = static_cast<std::uint8_t>(255 - r - k);
    d[1] = static_cast<std::uint8_t>(255 - g - k);
    d[2] = static_cast<std::uint8_t>(255 - b - k);
    d[3] = static_cast<std::uint8_t>(k);
  }
}

Status CmykToYcck(const YcckTables* tables, const std::uint8_t* cmyk, std::uint8_t* destination,
                  std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment) {
  // Only pointers are tested here. An empty block passes through WalkRows and returns CT_OK with
  // nothing written.
  if (tables == nullptr || cmyk == nullptr || destination == nullptr) return CT_INVALID_ARGUMENT;
  return CmykToYcckRows(*tables, cmyk, sourceAlignment, destination, destinationAlignment, width, rows)
             ? CT_OK
             : CT_INVALID_ARGUMENT;
}

Status YcckToCmyk(const YcckTables* tables, const std::uint8_t* source, std::uint8_t* cmyk,
                  std::int32_t width, std::int32_t rows, std::int32_t sourceAlignment,
                  std::int32_t destinationAlignment) {
  if (tables == nullptr || source == nullptr || cmyk == nullptr) return CT_INVALID_ARGUMENT;
  return YcckToCmykRows(*tables, source, sourceAlignment, cmyk, destinationAlignment, width, rows)
             ? CT_OK
             : CT_INVALID_ARGUMENT;
}

void CmykRunToRgbRow(const std::uint8_t* s, std::uint8_t* d, std::int32_t width, std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += 3) {
    const int k = s[3];
    // This is (255 - c) * (255 - k) / 255 multiplied out. For c = 51 and k = 100 it is 255 - 51 -
    // 100 + 20 = 124.
    d[h.r] = ClampByte(255 - s[0] - k + platform::MulDiv(s[0], k, 255));
    d[h.g] = ClampByte(255 - s[1] - k + platform::MulDiv(s[1], k, 255));
    d[h.b] = ClampByte(255 - s[2] - k + platform::MulDiv(s[2], k, 255));
  }
}

// Callers (the conversion run and ConvertDirect) test the ranges first; the
// YCCK kernels make no probes of their own.
Status RgbToYcck(const YcckTables* tables, CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  if (BadArguments(source, destination, width, rows)) return CT_INVALID_ARGUMENT;
  // The formula's CMYK is made a row at a time, into one row of scratch.
  auto cmyk = AllocCmykRow(width);
  // Nothing has been written to the destination at this point.
  if (!cmyk) return CT_NO_MEMORY;
  const YcckRows& fast = ChosenYcckRows();
  const YcckTables& t = TablesOr(tables);
  const bool standard = IsStandardYcckTables(t);
  const bool walked = WalkRows(source, 3, sourceAlignment, destination, 4, destinationAlignment, width, rows,
             [&](const std::uint8_t* s, std::uint8_t* d) {
               // Each row takes two steps, hub to CMYK and then CMYK to YCCK. The scratch is
               // overwritten for every row, so the second step must finish before the next row
               // starts.
               fast.rgbToCmyk(s, cmyk.get(), width, hubRgb);
               if (standard) {
                 fast.cmykToYcck(cmyk.get(), d, width);
               } else {
                 CmykToYcckRow(t, cmyk.get(), d, width);
               }
             });
  // Empty blocks were refused above, so false here means that a side did not fit the address
  // space.
  return walked ? CT_OK : CT_INVALID_ARGUMENT;
}

Status YcckToRgb(const YcckTables* tables, CTKIT_KERNEL_ARGS, std::int32_t hubRgb) {
  if (BadArguments(source, destination, width, rows)) return CT_INVALID_ARGUMENT;
  // The CMYK is made a row at a time, into one row of scratch.
  auto cmyk = AllocCmykRow(width);
  if (!cmyk) return CT_NO_MEMORY;
  const YcckRows& fast = ChosenYcckRows();
  // The two forms can differ in their output, not just in speed. The AVX2 packed row uses c * k >>
  // 8 where the other divides by 255 with rounding: c = 51, k = 100 gives 123 packed and 124
  // otherwise.
  const YcckRowFn rowFn = SimdLevel() != 0 ? fast.cmykRunToRgbPacked : fast.cmykRunToRgb;
  const YcckTables& t = TablesOr(tables);
  // Null sends each row to YcckToCmykRow with the caller's own tables.
  const YcckTableRowFn toCmyk = IsStandardYcckTables(t) ? fast.ycckToCmyk : nullptr;
  const bool walked = WalkRows(source, 4, sourceAlignment, destination, 3, destinationAlignment, width, rows,
             [&](const std::uint8_t* s, std::uint8_t* d) {
               if (toCmyk != nullptr) {
                 toCmyk(s, cmyk.get(), width);
               } else {
                 YcckToCmykRow(t, s, cmyk.get(), width);
               }
               // Reads the CMYK just made for this row, whichever table step produced it.
               rowFn(cmyk.get(), d, width, hubRgb);
             });
  return walked ? CT_OK : CT_INVALID_ARGUMENT;
}

}  // namespace ctkit::color
