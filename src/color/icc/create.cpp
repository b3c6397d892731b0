// Creating and releasing transforms: where the two profiles come from, the
// reference white of the build, and the built-in profiles.
#include <atomic>
#include <cstring>

#include "color/icc/build.h"
#include "color/icc/eval_fast.h"
#include "color/icc/lut_ab.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "color/icc/profile_checks.h"
#include "color/icc/profile_resources.h"
#include "color/icc/tags.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "platform/platform.h"

namespace ctkit::icc {
namespace {

// Two independent atomics, so a build that starts during SetCreationGrid may pair a new size with
// an old one. That is harmless to the result: each size is in range by itself, and a build samples
// with just one of them, chosen by its source channel count.
std::atomic<std::uint32_t> gThreeInputPoints{kGridPoints.threeInputs};
std::atomic<std::uint32_t> gFourInputPoints{kGridPoints.fourInputs};

}  // namespace

GridPoints CreationGrid() {
  return {gThreeInputPoints.load(std::memory_order_relaxed), gFourInputPoints.load(std::memory_order_relaxed)};
}

// Both sizes are checked before either is stored, so a pair with one bad size changes nothing:
// {17, 20} is dropped whole, although 17 would do. The lower bound of 2 matters because node
// values are spaced by dividing by points - 1. Transforms already built keep the grid they have.
void SetCreationGrid(const GridPoints& grid) {
  if (grid.threeInputs < 2 || grid.threeInputs > kGridPoints.threeInputs || grid.fourInputs < 2 ||
      grid.fourInputs > kGridPoints.fourInputs) {
    return;
  }
  gThreeInputPoints.store(grid.threeInputs, std::memory_order_relaxed);
  gFourInputPoints.store(grid.fourInputs, std::memory_order_relaxed);
}

namespace {

// XYZ of the white scaled to Y = 1. A code not listed is no error: it quietly gives the D50 white.
ReferenceWhite WhiteOfIlluminant(std::int32_t code) {
  switch (code) {
    case 55: return {0.956543, 1.0, 0.920264};
    case 65: return {0.950166, 1.0, 1.08765};
    case 75: return {0.94942, 1.0, 1.22493};
    case 93: return {0.952988, 1.0, 1.41274};
    default: return kD50White;
  }
}

// Chromaticity to XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y, so (0.3, 0.4) gives {0.75, 1,
// 0.75}. A y of zero has no such scaling and would divide by zero, so it gives the D50 white.
ReferenceWhite WhiteOfChromaticity(double x, double y) {
  if (y == 0.0) return kD50White;
  return {x / y, 1.0, (1.0 - x - y) / y};
}

// Both RGB channel orders share one profile, since the order of the bytes is the unpacker's and
// packer's concern. Zero stands for no built-in profile and is what OpenBuiltin tests for.
std::uint32_t BuiltinId(std::uint32_t format) {
  switch (format) {
    case PF_RGB_8:
    case PF_BGR_8: return ICC_PROFILE_RGB;
    case PF_LAB_8: return ICC_PROFILE_LAB;
    case PF_CMYK_8: return ICC_PROFILE_CMYK;
    case PF_CMY_8: return ICC_PROFILE_CMY;
    default: return 0;
  }
}

// The built-in profile of a format, opened from the executable's resources.
ProfilePtr OpenBuiltin(std::uint32_t format, std::int32_t* status) {
  const std::uint32_t id = BuiltinId(format);
  if (id == 0) {
    *status = ICC_NO_BUILTIN_PROFILE;
    return nullptr;
  }
  const platform::ResourceView view = FindBuiltinProfile(id);
  // A lookup can come back without data and without an error code. The fallback code then keeps
  // the status from staying at CT_OK beside a null profile.
  if (view.error != 0 || view.data == nullptr) {
    *status = static_cast<std::int32_t>(view.error != 0 ? view.error : platform::kErrorResourceNameNotFound);
    return nullptr;
  }
  ProfilePtr p(IccProfileOpenMemory(view.data, view.size));
  // The status is written on failure alone; on success it keeps what the caller put there.
  if (!p) *status = CT_PROFILE_OPEN_FAILED;
  return p;
}

// The size is tested first, so the probe is never asked about an empty range.
bool BlockUsable(const void* block, std::uint32_t size) {
  return size >= 1 && platform::ProbeReadable(block, size);
}

// Gets both profiles, from the built-in set or from the caller, and hands them to
// IccTransformBuild. Each failure before that point returns null with its own status.
IccTransform* Create(std::uint32_t sourceFormat, std::uint32_t destinationFormat,
                     const ReferenceWhite& white, std::int32_t callerProfiles, const char* sourceFile,
                     const char* destinationFile, const void* sourceBlock,
                     const void* destinationBlock, std::uint32_t sourceSize,
                     std::uint32_t destinationSize, std::int32_t* status,
                     std::int32_t intent = kHeaderIntent) {
  // These close whatever was opened on an early return. Ownership leaves them only in the call to
  // IccTransformBuild, which takes both profiles even when it fails.
  ProfilePtr source, destination;
  // With callerProfiles zero, the file names and blocks are ignored altogether, not even checked.
  if (callerProfiles == 0) {
    source = OpenBuiltin(sourceFormat, status);
    if (!source) return nullptr;
    destination = OpenBuiltin(destinationFormat, status);
    if (!destination) return nullptr;
  } else {
    // A block takes precedence over a file name on each side; everything is
    // validated before anything is opened.
    if (sourceBlock != nullptr) {
      if (!BlockUsable(sourceBlock, sourceSize)) {
        *status = CT_INVALID_ARGUMENT;
        return nullptr;
      }
    } else if (sourceFile == nullptr) {
      *status = CT_INVALID_ARGUMENT;
      return nullptr;
    } else if (!platform::FileExists(sourceFile)) {
      *status = CT_FILE_NOT_FOUND;
      return nullptr;
    }
    // Unlike the source, a destination with neither block nor file name is accepted here: the
    // built-in profile of its format is used below.
    if (destinationBlock != nullptr) {
      if (!BlockUsable(destinationBlock, destinationSize)) {
        *status = CT_INVALID_ARGUMENT;
        return nullptr;
      }
    } else if (destinationFile != nullptr && !platform::FileExists(destinationFile)) {
      *status = CT_FILE_NOT_FOUND;
      return nullptr;
    }
    source.reset(sourceBlock != nullptr ? IccProfileOpenMemory(sourceBlock, sourceSize)
                                        : IccProfileOpenFile(sourceFile));
    if (!source) {
      *status = CT_PROFILE_OPEN_FAILED;
      return nullptr;
    }
    if (destinationBlock != nullptr || destinationFile != nullptr) {
      destination.reset(destinationBlock != nullptr
                            ? IccProfileOpenMemory(destinationBlock, destinationSize)
                            : IccProfileOpenFile(destinationFile));
      if (!destination) {
        *status = CT_PROFILE_OPEN_FAILED;
        return nullptr;
      }
    } else {
      // This can still fail after the source was opened, when the destination format has no
      // built-in profile.
      destination = OpenBuiltin(destinationFormat, status);
      if (!destination) return nullptr;
    }
  }
  // The white travels with this build, so builds on other threads cannot
  // change it underneath.
  return IccTransformBuild(source.release(), sourceFormat, destination.release(), destinationFormat,
                           status, white, CreationGrid(), intent);
}

}  // namespace
}  // namespace ctkit::icc

using namespace ctkit::icc;

extern "C" IccTransform* IccTransformCreate(uint32_t sourceFormat, uint32_t destinationFormat,
                                            int32_t illuminant, int32_t callerProfiles,
                                            const char* sourceFile, const char* destinationFile,
                                            const void* sourceBlock, const void* destinationBlock,
                                            uint32_t sourceSize, uint32_t destinationSize,
                                            int32_t* status) {
  int32_t local = 0;
  // A caller may pass no status; the local one lets everything below write through the pointer
  // without testing it.
  if (status == nullptr) status = &local;
  *status = CT_OK;
  // No intent is passed, so the build runs with kHeaderIntent.
  return Create(sourceFormat, destinationFormat, WhiteOfIlluminant(illuminant), callerProfiles,
                sourceFile, destinationFile, sourceBlock, destinationBlock, sourceSize,
                destinationSize, status);
}

extern "C" IccTransform* IccTransformCreateXy(uint32_t sourceFormat, uint32_t destinationFormat,
                                              double x, double y, int32_t callerProfiles,
                                              const char* sourceFile, const char* destinationFile,
                                              const void* sourceBlock, const void* destinationBlock,
                                              uint32_t sourceSize, uint32_t destinationSize,
                                              int32_t* status) {
  int32_t local = 0;
  if (status == nullptr) status = &local;
  *status = CT_OK;
  // Equal formats are refused before any profile is looked at; the two creators that take an
  // illuminant code have no such test.
  if (sourceFormat == destinationFormat) {
    *status = CT_UNSUPPORTED_SPACE;
    return nullptr;
  }
  return Create(sourceFormat, destinationFormat, WhiteOfChromaticity(x, y), callerProfiles,
                sourceFile, destinationFile, sourceBlock, destinationBlock, sourceSize,
                destinationSize, status);
}

extern "C" IccTransform* IccTransformCreateIntent(uint32_t sourceFormat, uint32_t destinationFormat,
                                                  int32_t illuminant, int32_t intent, int32_t callerProfiles,
                                                  const char* sourceFile, const char* destinationFile,
                                                  const void* sourceBlock, const void* destinationBlock,
                                                  uint32_t sourceSize, uint32_t destinationSize,
                                                  int32_t* status) {
  int32_t local = 0;
  if (status == nullptr) status = &local;
  *status = CT_OK;
  // The compensation flag is cleared only for this range check. The intent goes on with the flag
  // still set, because IccTransformBuild reads it and strips it itself.
  const int32_t base = intent & ~ICC_INTENT_BLACK_POINT_COMPENSATION;
  if (base < ICC_INTENT_PERCEPTUAL || base > ICC_INTENT_ABSOLUTE) {
    *status = CT_INVALID_ARGUMENT;
    return nullptr;
  }
  return Create(sourceFormat, destinationFormat, WhiteOfIlluminant(illuminant), callerProfiles,
                sourceFile, destinationFile, sourceBlock, destinationBlock, sourceSize,
                destinationSize, status, intent);
}

namespace ctkit::icc {
namespace {

// A caller's profile for a question about it: 1 with the profile, or the status.
std::int32_t OpenAsked(const char* file, const void* block, std::uint32_t size, ProfilePtr* profile) {
  // The same precedence and checks as for the source in Create: a block hides the file name, and
  // one of the two must be given.
  if (block != nullptr) {
    if (!BlockUsable(block, size)) return CT_INVALID_ARGUMENT;
  } else if (file == nullptr) {
    return CT_INVALID_ARGUMENT;
  } else if (!ctkit::platform::FileExists(file)) {
    return CT_FILE_NOT_FOUND;
  }
  // The caller's pointer is touched only once the checks have passed, and it stays null when the
  // open fails.
  profile->reset(block != nullptr ? IccProfileOpenMemory(block, size) : IccProfileOpenFile(file));
  return *profile ? CT_OK : CT_PROFILE_OPEN_FAILED;
}

}  // namespace
}  // namespace ctkit::icc

// Each mask has bit 1 << intent set for an intent served. A profile with only A2B0 and A2B1 gives
// 1 + 2 + 8 = 11 as a source, since intent 3 shares A2B1 with intent 1. Intent 2 stays clear,
// although a build for it would fall back to A2B0. On failure neither output is written.
extern "C" int32_t IccProfileIntents(const char* file, const void* block, uint32_t size,
                                     uint32_t* asSource, uint32_t* asDestination) {
  ProfilePtr p;
  const int32_t status = OpenAsked(file, block, size, &p);
  if (status != CT_OK) return status;
  // A profile no transform may be built from serves no intent.
  if (!ProfileAgreesWithHeader(p.get())) return CT_PROFILE_UNUSABLE;
  if (asSource != nullptr) *asSource = ProfileIntents(p.get(), true);
  if (asDestination != nullptr) *asDestination = ProfileIntents(p.get(), false);
  return CT_OK;
}

// The answers are four-character signatures packed big-endian, so "RGB " reads 0x52474220. The
// profile is not compared with its header here, so spaces can be reported for one that
// IccProfileIntents refuses. Either output may be null.
extern "C" int32_t IccProfileSpaces(const char* file, const void* block, uint32_t size, uint32_t* colorSpace,
                                    uint32_t* pcs) {
  ProfilePtr p;
  const int32_t status = OpenAsked(file, block, size, &p);
  if (status != CT_OK) return status;
  if (colorSpace != nullptr) *colorSpace = IccProfileColorSpace(p.get());
  if (pcs != nullptr) *pcs = IccProfilePcs(p.get());
  return CT_OK;
}

// Also the deleter of transforms whose build stopped halfway. The record is allocated zeroed, so
// members not yet set are null, and the release calls below must go on accepting null.
extern "C" void IccTransformRelease(IccTransform* t) {
  if (t == nullptr) return;
  // Takes the whole transform, so it runs while the stages and tables are still there.
  ReleaseFastRowTables(t);
  LutRelease(t->inputLut);
  LutRelease(t->outputLut);
  LutABRelease(t->inputLutAB);
  LutABRelease(t->outputLutAB);
  LutRelease(t->gridLut);
  MatrixCurvesRelease(t->inputMatrixCurves);
  MatrixCurvesRelease(t->outputMatrixCurves);
  MatrixCurvesRelease(t->combinedMatrixCurves);
  // The transform has owned both profiles since its build began, so they are closed here and not
  // by the caller.
  IccProfileClose(t->sourceProfile);
  IccProfileClose(t->destinationProfile);
  // Last, since every call above reads its pointer from this record. It pairs with the
  // HostAllocZeroed in IccTransformBuild.
  HostFree(t);
}
