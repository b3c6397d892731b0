// What creation, the run and release share inside the engine.
#pragma once

#include "color/engine/conversion_handle.h"

namespace ctkit::color {

// Frees everything a conversion holds: option and white-point copies, Lab
// and YCCK tables, the file table, and both ICC transforms. The resource
// table belongs to the module's resources and stays. The record itself is
// left, with the freed fields cleared.
void FreeConversionContents(ConversionHandle& handle);

// Takes `handle` off the live list (when it is there), frees its contents,
// its node and the record.
void DestroyConversion(ConversionHandle* handle);

}  // namespace ctkit::color
