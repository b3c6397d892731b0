// Row sinks: load callbacks that copy each row into a caller's buffer.
#include <cstring>

#include "ctkit/host.h"

namespace {

// Whether `sink` can take row `index` now; marks it bad when it cannot.
bool Accepts(HostRowSink* sink, const uint8_t* row, int32_t index) {
  if (sink->status & HOST_ROW_SINK_BAD) return false;
  // A buffer of empty rows may have no address.
  const bool usable = (sink->base != nullptr || sink->rowBytes == 0) && row != nullptr &&
                      sink->rowBytes >= 0 &&
                      sink->stride >= sink->rowBytes &&
                      (!(sink->options & HOST_ROW_SINK_SWAP_24) || sink->rowBytes % 3 == 0);
  if (!usable || index != sink->nextRow || index < 0 || index >= sink->rowCount) {
    sink->status |= HOST_ROW_SINK_BAD;
    return false;
  }
  return true;
}

void Store(HostRowSink* sink, const uint8_t* row) {
  if (sink->rowBytes == 0) {
    ++sink->nextRow;
    return;
  }
  uint8_t* target = sink->base + static_cast<intptr_t>(sink->nextRow) * sink->stride;
  const auto count = static_cast<size_t>(sink->rowBytes);
  if (sink->options & HOST_ROW_SINK_SWAP_24) {
    for (size_t i = 0; i < count; i += 3) {
      target[i] = row[i + 2];
      target[i + 1] = row[i + 1];
      target[i + 2] = row[i];
    }
  } else {
    std::memcpy(target, row, count);
  }
  ++sink->nextRow;
}

}  // namespace

extern "C" {

int32_t HostRowSinkLoadRow(void* hostContext, HostBitmap* bitmap, const uint8_t* row,
                           int32_t /*rowFlags*/, int32_t rowIndex, int32_t rowCount,
                           intptr_t /*userValue*/) {
  auto* sink = static_cast<HostRowSink*>(hostContext);
  if (sink == nullptr) return 0;
  // fltLoad's row is bitmap->width pixels of bitsPerPixel bits; never read past it.
  const bool fits = bitmap != nullptr && bitmap->width >= 0 && bitmap->bitsPerPixel > 0 &&
                    static_cast<int64_t>(bitmap->width) * bitmap->bitsPerPixel / 8 >=
                        static_cast<int64_t>(sink->rowBytes);
  if (!fits || rowCount != 1) {
    sink->status |= HOST_ROW_SINK_BAD;
    return 1;
  }
  if (Accepts(sink, row, rowIndex)) Store(sink, row);
  return 1;
}

int32_t HostRowSinkSeparationRow(void* context, uint8_t* row, int32_t index) {
  auto* sink = static_cast<HostRowSink*>(context);
  if (sink == nullptr || !Accepts(sink, row, index)) return 0;
  Store(sink, row);
  return 1;
}

}  // extern "C"
