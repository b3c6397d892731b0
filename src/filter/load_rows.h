// Handing loaded rows to the host.
#pragma once

#include <cstdint>

#include "ctkit/filter.h"

namespace ctkit::filter {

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
