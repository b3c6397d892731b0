// Handing loaded rows to the host.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ctkit/filter.h"

namespace ctkit::filter {

// Bytes of the buffer a row is handed over in: room for a line of any kind
// and for one separation run with its pad byte. Zero-filled past what the
// line writes, so a host that reads a little past a row sees zeros.
inline std::uint64_t RowBufferBytes(std::int32_t width) {
  const auto w = static_cast<std::uint64_t>(width);
  return std::max<std::uint64_t>(5 * w, w + 1);
}

inline std::int32_t RowFlags(std::int32_t line, std::int32_t lines) {
  std::int32_t flags = FLT_ROW_ALWAYS;
  if (line == 0) flags |= FLT_ROW_FIRST;
  if (line == lines - 1) flags |= FLT_ROW_LAST;
  return flags;
}

// Calls the host's row callback, when it has one, with one finished line.
inline void DeliverRow(const FltLoadRecord& record, std::uint8_t* row, std::int32_t line, std::int32_t lines) {
  if (record.rowCallback != nullptr) {
    record.rowCallback(record.hostContext, record.bitmap, row, RowFlags(line, lines), line, 1,
                       record.userValue);
  }
}

}  // namespace ctkit::filter
