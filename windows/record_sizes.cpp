// On 32-bit Windows the records that cross the engine's interface have
// exactly their declared sizes, and the conversion record's fields sit where
// a 32-bit layout puts them (pointers of four bytes, no padding), inside
// its declared 872 bytes.
#include <cstddef>

#include "color/engine/conversion_handle.h"
#include "ctkit/color.h"

static_assert(sizeof(void*) == 4, "the Windows build is 32-bit");
static_assert(sizeof(ConversionParams) == 820);
static_assert(sizeof(CmykOptions) == 12);
static_assert(sizeof(YuvLayout) == 40);
static_assert(sizeof(LabOptions) == 32);
static_assert(sizeof(ConversionHandle) == 872);

namespace {
using ctkit::color::ConversionFields;
static_assert(offsetof(ConversionFields, builtInTransform) == 12);
static_assert(offsetof(ConversionFields, cmykOptions) == 28);
static_assert(offsetof(ConversionFields, mode) == 36);
static_assert(offsetof(ConversionFields, tableFilePath) == 52);
static_assert(offsetof(ConversionFields, resourceTable) == 312);
static_assert(offsetof(ConversionFields, ycckTables) == 332);
static_assert(sizeof(ConversionFields) == 336);
}  // namespace
