// Rows of the colour-table kernels: the scalar rows (the kernels' own
// formula) and faster forms with identical bytes, chosen once from the
// processor's features.
#pragma once

#include <cstdint>

namespace ctkit::color {

using TableRowFn = void (*)(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                            std::int32_t width, std::int32_t hubRgb);

// Bytes the rows read from a 33-node and a 17-node table.
inline constexpr std::int64_t kTable33Bytes = 33 * 33 * 33 * 3;
inline constexpr std::int64_t kTable17Bytes = 17 * 17 * 17 * 17 * 3;

void RgbToLabByTableRow(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                        std::int32_t width, std::int32_t hubRgb);
void LabToRgbByTableRow(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                        std::int32_t width, std::int32_t hubRgb);
void CmykToRgbByTableRow(const std::uint8_t* table, const std::uint8_t* src, std::uint8_t* dst,
                         std::int32_t width, std::int32_t hubRgb);

struct TableRows {
  TableRowFn rgbToLab, labToRgb, cmykToRgb;
};
// AVX2 rows (null where not built), the rows for a feature mask, and those
// chosen once for this processor.
const TableRows* TableRowsAvx2();
const TableRows& TableRowsFor(std::uint32_t features);
const TableRows& ChosenTableRows();

}  // namespace ctkit::color
