// The table of colour spaces and the adapters that give every space's
// kernels one shape.
#include "color/kernels/spaces.h"

#include <array>

#include "color/kernels/kernels.h"
#include "color/kernels/lab_fixed.h"
#include "color/kernels/yuv_layout.h"

namespace ctkit::color {
namespace {

// These two macros keep the adapters in step with the SpaceKernel signature. CTKIT_FORWARD names
// the parameters themselves, so it works only inside a function declared with these arguments, and
// both are undefined after the last adapter.
#define CTKIT_SPACE_KERNEL_ARGS CTKIT_KERNEL_ARGS, std::int32_t hub, const KernelOptions& options
#define CTKIT_FORWARD source, destination, width, rows, sourceAlignment, destinationAlignment

// A kernel that takes no options.
template <RowKernel Kernel>
Status Plain(CTKIT_SPACE_KERNEL_ARGS) {
  (void)options;
  // The hub flag stays the last argument, so any RowKernel fits the table without its own adapter.
  return Kernel(CTKIT_FORWARD, hub);
}

Status HubToCmyk(CTKIT_SPACE_KERNEL_ARGS) { return RgbToCmyk(CTKIT_FORWARD, options.blackRatio, hub); }
Status CmykToHub(CTKIT_SPACE_KERNEL_ARGS) { return CmykToRgb(CTKIT_FORWARD, options.blackRatio, hub); }

Status YuvToHub(CTKIT_SPACE_KERNEL_ARGS) {
  // The layout affects reading only: the table's hub-to-YUV entry is a plain kernel that ignores
  // the options.
  if (options.yuvLayout != nullptr) return YuvLayoutToHub(*options.yuvLayout, CTKIT_FORWARD, hub);
  return YuvToRgb(CTKIT_FORWARD, hub);
}

Status HubToLab(CTKIT_SPACE_KERNEL_ARGS) {
  // Encode and decode tables are separate pointers, so one direction can run in fixed point while
  // the other stays in floating point.
  if (options.labEncode != nullptr) return RgbToLabFixed(*options.labEncode, CTKIT_FORWARD, hub);
  return RgbToLab(CTKIT_FORWARD, hub);
}
Status LabToHub(CTKIT_SPACE_KERNEL_ARGS) {
  if (options.labDecode != nullptr) return LabFixedToRgb(*options.labDecode, CTKIT_FORWARD, hub);
  return LabToRgb(CTKIT_FORWARD, hub);
}

// The pointer is passed on untested, so null, meaning the default tables, has to be resolved
// inside the kernel.
Status HubToYcck(CTKIT_SPACE_KERNEL_ARGS) { return RgbToYcck(options.ycckTables, CTKIT_FORWARD, hub); }
Status YcckToHub(CTKIT_SPACE_KERNEL_ARGS) { return YcckToRgb(options.ycckTables, CTKIT_FORWARD, hub); }

// The planar side has no alignment.
Status HubToYvu9(CTKIT_SPACE_KERNEL_ARGS) {
  (void)options;
  // RgbToYvu9 keeps the full argument list and ignores the destination alignment, so the usual
  // forwarding still fits.
  return RgbToYvu9(CTKIT_FORWARD, hub);
}
Status Yvu9ToHub(CTKIT_SPACE_KERNEL_ARGS) {
  (void)options;
  (void)sourceAlignment;
  // Yvu9ToRgb has no source alignment parameter, so the arguments are spelled out; CTKIT_FORWARD
  // would pass one too many.
  return Yvu9ToRgb(source, destination, width, rows, destinationAlignment, hub);
}

#undef CTKIT_FORWARD
#undef CTKIT_SPACE_KERNEL_ARGS

// Indexed by identifier; HSI (128) is the last entry.
constexpr std::array<SpaceKernels, 17> kSpaces{{
    {CS_RGB, 24, nullptr, nullptr, 0},
    {CS_YUV, 24, Plain<RgbToYuv>, YuvToHub, kTakesYuvLayout},
    {CS_CMYK, 32, HubToCmyk, CmykToHub, kTakesBlackRatio},
    {CS_HSV, 24, Plain<RgbToHsv>, Plain<HsvToRgb>, 0},
    {CS_HLS, 24, Plain<RgbToHls>, Plain<HlsToRgb>, 0},
    {CS_YIQ, 24, Plain<RgbToYiq>, Plain<YiqToRgb>, 0},
    {CS_CMY, 24, Plain<RgbToCmy>, Plain<CmyToRgb>, 0},
    {CS_LAB, 24, HubToLab, LabToHub, kTakesLabTables},
    {CS_XYZ, 192, Plain<RgbToXyz>, Plain<XyzToRgb>, 0},
    {CS_YUY2, 16, Plain<RgbToYuy2>, Plain<Yuy2ToRgb>, 0},
    {CS_YVU9, 0, HubToYvu9, Yvu9ToHub, 0},
    {CS_YCCK, 32, HubToYcck, YcckToHub, kTakesYcckTables},
    {CS_BGR, 24, nullptr, nullptr, 0},
    {CS_Y41P, 12, Plain<RgbToY41p>, Plain<Y41pToRgb>, 0},
    {CS_UYVY, 16, Plain<RgbToUyvy>, Plain<UyvyToRgb>, 0},
    {CS_YCBCR, 24, Plain<RgbToYcbcr>, Plain<YcbcrToRgb>, 0},
    {CS_HSI, 24, Plain<RgbToHsi>, Plain<HsiToRgb>, 0},
}};

// SpaceKernelsOf indexes without comparing identifiers, so a misplaced entry would silently pick
// another space's kernels. The loop leaves out the last entry, whose index is 16 while its
// identifier is 128.
constexpr bool InIdentifierOrder() {
  for (std::size_t i = 0; i + 1 < kSpaces.size(); ++i) {
    if (kSpaces[i].id != static_cast<ColorSpaceId>(i)) return false;
  }
  return kSpaces.back().id == CS_HSI;
}
static_assert(InIdentifierOrder());

}  // namespace

// Identifiers 16 to 127 give null although the array has an index 16, because HSI is reached only
// through its own identifier.
const SpaceKernels* SpaceKernelsOf(ColorSpaceId id) {
  if (id >= 0 && id <= 15) return &kSpaces[static_cast<std::size_t>(id)];
  if (id == CS_HSI) return &kSpaces.back();
  return nullptr;
}

// A result of 0 does not tell YVU9 from an unknown identifier; a caller that needs the difference
// has to test SpaceKernelsOf for null.
int BitsPerPixel(ColorSpaceId id) {
  const SpaceKernels* entry = SpaceKernelsOf(id);
  return entry != nullptr ? entry->bitsPerPixel : 0;
}

}  // namespace ctkit::color
