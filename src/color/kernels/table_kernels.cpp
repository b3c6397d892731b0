// Colour-table kernels: each output is the byte-wise midpoint of the table
// entries at the lower and upper corners of the cell holding the pixel.
#include "color/kernels/kernels.h"
#include "color/kernels/pixel.h"
#include "color/kernels/table_fast.h"
#include "platform/platform.h"
#include "platform/simd.h"

namespace ctkit::color {
namespace {

// Lower and upper node of v on an axis with `step` (node 32 or 16 stands
// for 255, so v = 255 falls between the last two nodes).
struct Nodes {
  // On a node both are equal; between nodes hi is lo + 1. With Step 8, v = 16 gives 2 and 2, v =
  // 20 gives 2 and 3, and v = 255 gives 31 and 32.
  int lo, hi;
};
template <int Step>
constexpr Nodes NodesOf(int v) {
  // Adding Step - 1 makes the integer division round up. For v in 0..255 the upper node stops at
  // 32 for Step 8 and at 16 for Step 16, so no lookup passes the last node of an axis.
  return {v / Step, (v + Step - 1) / Step};
}

// Strides count table entries, not bytes; the lookups multiply the finished index by 3. The first
// axis varies slowest.
constexpr int kGrid33Plane = 33 * 33;
constexpr int kGrid17Cube = 17 * 17 * 17;
constexpr int kGrid17Plane = 17 * 17;

inline void Midpoint(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t out[3]) {
  // The sum is formed as int, so 255 + 255 does not wrap, and the shift rounds down: 10 and 13
  // give 11. Equal corners return the entry unchanged. The AVX2 Midpoint must round the same way
  // to keep the bytes identical.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>((a[i] + b[i]) >> 1);
}

// Entry offsets in a 33-node table for the three axis values.
inline void Lookup33(const std::uint8_t* table, int v0, int v1, int v2, std::uint8_t out[3]) {
  const Nodes a = NodesOf<8>(v0), b = NodesOf<8>(v1), c = NodesOf<8>(v2);
  // For axis values 20, 16, 255 the lower index is 2 * 1089 + 2 * 33 + 31 = 2275 and the upper is
  // 3 * 1089 + 2 * 33 + 32 = 3365. Only these two opposite corners of the cell are read, whatever
  // the position inside it.
  const std::uint8_t* lo = table + 3 * (a.lo * kGrid33Plane + b.lo * 33 + c.lo);
  const std::uint8_t* hi = table + 3 * (a.hi * kGrid33Plane + b.hi * 33 + c.hi);
  Midpoint(lo, hi, out);
}

// Widening width before the product keeps a wide row from overflowing 32 bits.
std::int64_t Row(std::int32_t width, int bytes) { return bytes * static_cast<std::int64_t>(width); }

}  // namespace

void RgbToLabByTableRow(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                        std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    // Reading through h puts red, green and blue on the table's axes in that order for either hub
    // layout. The result needs no reordering, so it goes straight to d.
    Lookup33(table, s[h.r], s[h.g], s[h.b], d);
  }
}

void LabToRgbByTableRow(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                        std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 3, d += 3) {
    // The entry comes out in table order, and the hub order may place red last, so it is held here
    // before being spread over d.
    std::uint8_t out[3];
    // a and b are signed bytes; + 128 is the flip of the sign bit.
    Lookup33(table, s[0], s[1] ^ 0x80, s[2] ^ 0x80, out);
    d[h.r] = out[0];
    d[h.g] = out[1];
    d[h.b] = out[2];
  }
}

void CmykToRgbByTableRow(const std::uint8_t* table, const std::uint8_t* s, std::uint8_t* d, std::int32_t width,
                         std::int32_t hubRgb) {
  const HubOrder h = Hub(hubRgb);
  for (std::int32_t x = 0; x < width; ++x, s += 4, d += 3) {
    const Nodes c = NodesOf<16>(s[0]), m = NodesOf<16>(s[1]);
    const Nodes y = NodesOf<16>(s[2]), k = NodesOf<16>(s[3]);
    // The four axes run C, M, Y, K with C slowest. With all inks at 255 the upper index is 16 *
    // (4913 + 289 + 17 + 1) = 83520, the last entry of the table.
    const std::uint8_t* lo = table + 3 * (c.lo * kGrid17Cube + m.lo * kGrid17Plane + y.lo * 17 + k.lo);
    const std::uint8_t* hi = table + 3 * (c.hi * kGrid17Cube + m.hi * kGrid17Plane + y.hi * 17 + k.hi);
    std::uint8_t out[3];
    Midpoint(lo, hi, out);
    d[h.r] = out[0];
    d[h.g] = out[1];
    d[h.b] = out[2];
  }
}

const TableRows& TableRowsFor(std::uint32_t features) {
  // Static because callers keep a reference to it after the function returns.
  static const TableRows scalar{RgbToLabByTableRow, LabToRgbByTableRow, CmykToRgbByTableRow};
  const platform::RowForm<const TableRows*> chain[] = {{platform::kCpuAvx2, TableRowsAvx2()}};
  // The result is dereferenced without a test, so the choice must yield a row set; the scalar set
  // is handed over for that purpose.
  return *platform::ChooseRows<const TableRows*>(features, &scalar, chain);
}

const TableRows& ChosenTableRows() {
  // The processor is asked once, at the first call; later calls reuse the bound reference.
  static const TableRows& chosen = TableRowsFor(platform::CpuFeatures());
  return chosen;
}

#if !CTKIT_X86
// Lets TableRowsFor build its chain without a condition on the platform.
const TableRows* TableRowsAvx2() { return nullptr; }
#endif

template <int InBytes>
Status RunTableRows(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width, std::int32_t rows,
                    std::int32_t sourceAlignment, std::int32_t destinationAlignment, std::uint8_t* destination,
                    std::int32_t hubRgb, TableRowFn rowFn) {
  // Row gives the bytes of pixels alone, and the alignments go separately. The source pixel size
  // varies with InBytes, while the output has three bytes in each conversion here.
  return RunRows(source, Row(width, InBytes), sourceAlignment, destination, Row(width, 3), destinationAlignment,
                 width, rows,
                 [&](const std::uint8_t* s, std::uint8_t* d) { rowFn(table, s, d, width, hubRgb); });
}

Status RgbToLabByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                       std::int32_t rows, std::int32_t sourceAlignment,
                       std::int32_t destinationAlignment, std::uint8_t* destination,
                       std::int32_t hubRgb) {
  return RunTableRows<3>(source, table, width, rows, sourceAlignment, destinationAlignment, destination, hubRgb,
                         ChosenTableRows().rgbToLab);
}

Status LabToRgbByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                       std::int32_t rows, std::int32_t sourceAlignment,
                       std::int32_t destinationAlignment, std::uint8_t* destination,
                       std::int32_t hubRgb) {
  return RunTableRows<3>(source, table, width, rows, sourceAlignment, destinationAlignment, destination, hubRgb,
                         ChosenTableRows().labToRgb);
}

Status CmykToRgbByTable(const std::uint8_t* source, const std::uint8_t* table, std::int32_t width,
                        std::int32_t rows, std::int32_t sourceAlignment,
                        std::int32_t destinationAlignment, std::uint8_t* destination,
                        std::int32_t hubRgb) {
  // Four source bytes per pixel, and a table of kTable17Bytes rather than the kTable33Bytes of the
  // other two conversions.
  return RunTableRows<4>(source, table, width, rows, sourceAlignment, destinationAlignment, destination, hubRgb,
                         ChosenTableRows().cmykToRgb);
}

}  // namespace ctkit::color
