/*
 * Feeds arbitrary bytes to the profile reader and the transform builder. One half opens a profile,
 * reads its tags and runs fixed probe pixels through the tables and stages it yields; the other
 * builds whole transforms and converts rows with them. Converted values are discarded, since there
 * is no expected output for arbitrary bytes.
 */
#include "icc_fuzz_entry.h"

#include "builtin_profiles.h"
#include "color/icc/build.h"
#include "color/icc/eval.h"
#include "color/icc/lut_ab.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "color/icc/tag_table.h"
#include "ctkit/icc.h"

namespace icctest {
namespace {

using namespace ctkit::icc;

// Grids small enough that a four-input transform samples in well under a
// millisecond, yet with interior nodes on every axis.
constexpr GridPoints kFuzzGrid{5, 3};

const ctkit::builtin::BuiltinProfile& RgbProfile() {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    if (p.id == ICC_PROFILE_RGB) return p;
  }
  return ctkit::builtin::kBuiltinProfiles[0];
}

constexpr Sample kProbes[][4] = {{0, 0, 0, 0}, {65535, 65535, 65535, 65535}, {32768, 1, 65534, 20000}};

// The probe is copied into a zeroed array of kMaxChannels, so a table with more than four inputs
// finds zeros in the rest.
void ProbeLut(const IccLut* lut) {
  for (const auto& probe : kProbes) {
    Sample in[kMaxChannels] = {}, out[kMaxChannels] = {};
    for (int k = 0; k < 4; ++k) in[k] = probe[k];
    EvalLut(lut, in, out);
  }
}

// Overwrites pcsIsLab so that each table runs both ways whatever the profile said, and leaves it
// at 1.
void ProbeLutAB(IccLutAB* lut) {
  for (const std::uint32_t lab : {0u, 1u}) {
    lut->pcsIsLab = lab;
    for (const auto& probe : kProbes) {
      Sample out[kMaxChannels] = {};
      EvalLutAB(lut, probe, out);
    }
  }
}

void ProbeStage(const IccMatrixCurves* stage) {
  for (const auto& probe : kProbes) {
    Sample out[kMaxChannels] = {};
    EvalMatrixCurves(stage, probe, out);
  }
}

}  // namespace

void FuzzProfileReading(const std::uint8_t* data, std::size_t size) {
  ProfilePtr profile(IccProfileOpenMemory(data, size));
  if (!profile) return;
  IccProfile* p = profile.get();
  for (std::int32_t k = 0; k < p->tagCount; ++k) {
    const std::uint32_t signature = p->tagSignatures[k];
    // Curves are inverted and composed below, by the stages that use them.
    IccReadTag(p, signature, TagKind::kCurve);
    IccReadTag(p, signature, TagKind::kXyz);
    if (auto lut = IccReadTag(p, signature, TagKind::kLut)) ProbeLut(lut->lut.get());
    if (auto lut = IccReadTag(p, signature, TagKind::kLutAB)) ProbeLutAB(lut->lutAB.get());
  }
  // The stages a transform would build with this profile on either side.
  IccTransform t{};
  // Both sides borrow the same profile and t lives on the stack, so the stages are released one by
  // one below, and ProfilePtr closes p once, after them.
  t.sourceProfile = p;
  t.destinationProfile = p;
  t.sourceFormat = t.destinationFormat = PF_RGB_8;
  bool gray = false;
  if (BuildInputMatrixStage(&t, &gray)) ProbeStage(t.inputMatrixCurves);
  if (BuildOutputMatrixStage(&t, &gray)) ProbeStage(t.outputMatrixCurves);
  if (BuildRgbMatrixLink(&t)) ProbeStage(t.combinedMatrixCurves);
  t.sourcePhase = t.destinationPhase = 3;
  SetupPcsConversion(&t, kD50White);
  MatrixCurvesRelease(t.inputMatrixCurves);
  MatrixCurvesRelease(t.outputMatrixCurves);
  MatrixCurvesRelease(t.combinedMatrixCurves);
}

void FuzzTransformBuilding(const std::uint8_t* data, std::size_t size) {
  const auto& rgb = RgbProfile();
  for (const std::uint32_t sourceFormat : {PF_CMYK_8, PF_RGB_8}) {
    IccProfile* source = IccProfileOpenMemory(data, size);
    IccProfile* destination = IccProfileOpenMemory(rgb.data, rgb.size);
    // One open can fail while the other succeeds, so both pointers go to the close call before
    // moving on.
    if (source == nullptr || destination == nullptr) {
      IccProfileClose(source);
      IccProfileClose(destination);
      continue;
    }
    std::int32_t status = 0;
    // From this call on the profiles belong to the build: the loop closes neither of them, whether
    // a transform comes back or not.
    IccTransform* t = IccTransformBuild(source, sourceFormat, destination, PF_RGB_8, &status, kD50White, kFuzzGrid);
    if (t == nullptr) continue;
    std::uint8_t src[64 * 4];
    std::uint8_t dst[64 * 3];
    // 37 is odd, so the 256 bytes hold each value once, wrapping as in 7 × 37 = 259, stored as 3.
    // An RGB source uses only the first 192.
    for (std::size_t k = 0; k < sizeof src; ++k) src[k] = static_cast<std::uint8_t>(k * 37);
    IccTransformRun(t, src, dst, 64);  // long enough for the fast rows
    IccTransformRun(t, src, dst, 3);   // the per-pixel evaluator
    IccTransformRelease(t);
  }
}

}  // namespace icctest
