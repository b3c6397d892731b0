#include "color/icc/build.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "color/icc/black_point.h"
#include "color/icc/byte_reader.h"
#include "color/icc/eval.h"
#include "color/icc/eval_fast.h"
#include "color/icc/identity_matrix.h"
#include "color/icc/kept_grids.h"
#include "color/icc/lut_ab.h"
#include "color/icc/matrix_curves.h"
#include "color/icc/profile.h"
#include "color/icc/profile_checks.h"
#include "color/icc/tags.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "platform/thread.h"

namespace ctkit::icc {
namespace {

struct TransformReleaser {
  void operator()(IccTransform* t) const { IccTransformRelease(t); }
};
using TransformPtr = std::unique_ptr<IccTransform, TransformReleaser>;

// The colour space the four checked formats require of their profile; 0
// for every other format, which takes any profile (the reversed channel
// order and the 16-bit formats included).
std::uint32_t RequiredColorSpace(std::uint32_t format) {
  switch (format) {
    case PF_RGB_8: return Sig("RGB ");
    case PF_CMY_8: return Sig("CMY ");
    case PF_CMYK_8: return Sig("CMYK");
    case PF_LAB_8: return Sig("Lab ");
    default: return 0;
  }
}

bool FitsFormat(const IccProfile* p, std::uint32_t format) {
  const std::uint32_t required = RequiredColorSpace(format);
  return required == 0 || IccProfileColorSpace(p) == required;
}

// Whether a side's connection space counts as absolute. The engine's own
// choice follows the header's intent. With an explicit intent the source's
// tables give values relative to its media, as every table does, and for
// absolute colorimetry the destination side is marked absolute, so that
// the connection-space conversion takes the source's values to absolute
// ones through the source's media white.
bool AbsoluteSide(const IccProfile* p, std::int32_t intent, bool destination) {
  if (intent == kHeaderIntent) return IccProfileIntent(p) == 3;
  return destination && intent == 3;
}

PcsPhase PhaseOf(const IccProfile* p, std::int32_t intent, bool destination) {
  const bool absolute = AbsoluteSide(p, intent, destination);
  if (IccProfilePcs(p) == Sig("Lab ")) return absolute ? 3 : 1;
  if (IccProfilePcs(p) == Sig("XYZ ")) return absolute ? 2 : 0;
  return 0;
}

MediaPoints GatherMediaPoints(IccProfile* p) {
  MediaPoints m{};
  IccHeaderIlluminant(p, m.illuminant);
  IccMediaWhite(p, m.white);
  IccMediaBlack(p, m.black);
  return m;
}

// The phase of a side evaluated through a matrix-and-curves stage, whose
// connection space is XYZ: relative, or absolute for the destination when
// an explicit intent asks for absolute colorimetry.
PcsPhase MatrixSidePhase(std::int32_t intent, bool destination) {
  return destination && intent == 3 ? 2 : 0;
}

// A version-4 table for one side, when the tag is of a version-4 table type
// in the side's direction and its device channels are the format's.
IccLutAB* ReadVersion4Table(IccProfile* p, std::uint32_t tag, bool toPcs, std::uint32_t format) {
  LutABPtr lut(IccReadLutAB(p, tag));
  if (!lut || (lut->toPcs == 1) != toPcs) return nullptr;
  if ((toPcs ? lut->inputCount : lut->outputCount) != FormatChannels(format)) return nullptr;
  lut->pcsIsLab = IccProfilePcs(p) == Sig("Lab ") ? 1 : 0;
  return lut.release();
}

// The source side's table: lut8/lut16 first, exactly as they were always
// read, then the version-4 types.
bool ReadSourceTable(IccTransform* t, std::uint32_t tag) {
  t->inputStage = InputStageLut;
  t->inputLut = IccReadLut(t->sourceProfile, tag);
  // A table of other device channels than the format's would drop or
  // invent a channel: the side cannot be built.
  if (t->inputLut != nullptr) return t->inputLut->inputCount == FormatChannels(t->sourceFormat);
  t->inputLutAB = ReadVersion4Table(t->sourceProfile, tag, true, t->sourceFormat);
  t->inputStage = InputStageLutAB;
  return t->inputLutAB != nullptr;
}

bool ReadDestinationTable(IccTransform* t, std::uint32_t tag) {
  t->outputStage = OutputStageLut;
  t->outputLut = IccReadLut(t->destinationProfile, tag);
  if (t->outputLut != nullptr) return t->outputLut->outputCount == FormatChannels(t->destinationFormat);
  t->outputLutAB = ReadVersion4Table(t->destinationProfile, tag, false, t->destinationFormat);
  t->outputStage = OutputStageLutAB;
  return t->outputLutAB != nullptr;
}

// Whether any side's connection space is absolute: black points are not
// compensated there.
bool AnyAbsolute(const IccTransform* t) {
  return t->sourcePhase >= 2 || t->destinationPhase >= 2;
}

}  // namespace

std::uint32_t DeviceToPcsTag(std::int32_t intent) {
  // Both colorimetric intents share the colorimetric table.
  switch (intent) {
    case 1:
    case 3: return Sig("A2B1");
    case 2: return Sig("A2B2");
    default: return Sig("A2B0");
  }
}

std::uint32_t PcsToDeviceTag(std::int32_t intent) {
  switch (intent) {
    case 1:
    case 3: return Sig("B2A1");
    case 2: return Sig("B2A2");
    default: return Sig("B2A0");
  }
}

std::optional<std::uint32_t> TableTag(const IccProfile* p, std::int32_t intent, bool toPcs) {
  const std::uint32_t own = toPcs ? DeviceToPcsTag(intent) : PcsToDeviceTag(intent);
  if (IccHasTag(p, own)) return own;
  // A profile without the intent's table is read through its perceptual one.
  const std::uint32_t perceptual = toPcs ? Sig("A2B0") : Sig("B2A0");
  if (IccHasTag(p, perceptual)) return perceptual;
  return std::nullopt;
}

bool BuildSourceStage(IccTransform* t, std::int32_t intent, bool* gray) {
  if (const auto tag = TableTag(t->sourceProfile, intent, true)) return ReadSourceTable(t, *tag);
  t->inputStage = InputStageMatrixCurves;
  return BuildInputMatrixStage(t, gray);
}

bool BuildDestinationStage(IccTransform* t, std::int32_t intent, bool* gray) {
  if (const auto tag = TableTag(t->destinationProfile, intent, false)) return ReadDestinationTable(t, *tag);
  t->outputStage = OutputStageMatrixCurves;
  return BuildOutputMatrixStage(t, gray);
}

std::uint32_t ProfileIntents(IccProfile* p, bool toPcs) {
  if (p == nullptr) return 0;
  std::uint32_t mask = 0;
  for (std::int32_t intent = 0; intent < 4; ++intent) {
    if (IccHasTag(p, toPcs ? DeviceToPcsTag(intent) : PcsToDeviceTag(intent))) mask |= 1u << intent;
  }
  if (mask != 0) return mask;
  // A model without tables is colorimetric and serves every intent alike.
  if (IccProfileColorSpace(p) == Sig("GRAY")) return IccHasTag(p, Sig("kTRC")) ? 0xFu : 0u;
  for (const std::uint32_t tag : {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
    if (!IccHasTag(p, tag)) return 0;
  }
  return 0xFu;
}

bool SetupPcsConversion(IccTransform* t, const ReferenceWhite& white, const XyzScaling* blackPoints) {
  const MediaPoints in = GatherMediaPoints(t->sourceProfile);
  const MediaPoints out = GatherMediaPoints(t->destinationProfile);
  const std::optional<PcsConversion> chosen =
      ChoosePcsConversion(t->sourcePhase, in, t->destinationPhase, out, white, blackPoints);
  const PcsConversion& c = chosen ? *chosen : kNoPcsConversion;
  t->pcsConversion = c.function;
  for (int k = 0; k < 3; ++k) {
    t->pcsScale[k] = c.scale[k];
    t->pcsOffset[k] = c.offset[k];
  }
  return chosen.has_value();
}

namespace {

// A to-PCS matrix-and-curves input stage of three inputs is a sum of one
// share per input, so each axis's shares are worked out once for the
// grid's node values and every node adds up three of them.
class AxisShares {
 public:
  AxisShares(const IccTransform* t, std::uint32_t points, std::uint32_t inputs) {
    const IccMatrixCurves* r = t->inputMatrixCurves;
    if (inputs != 3 || t->inputStage != InputStageMatrixCurves || r == nullptr ||
        (r->flags & kMcCombined) != kMcToPcs) {
      return;
    }
    try {
      for (int c = 0; c < 3; ++c) {
        shares_[c].resize(points);
        for (std::uint32_t k = 0; k < points; ++k) MatrixCurvesToPcsShare(r, c, NodeValue(k, points), shares_[c][k].data());
      }
    } catch (const std::bad_alloc&) {
      return;  // each node through the whole stage
    }
    used_ = true;
  }
  bool used() const { return used_; }
  // The stage's PCS samples at the node of indices `k`.
  void Pcs(const std::uint32_t* k, Sample* pcs) const {
    const auto &a = shares_[0][k[0]], &b = shares_[1][k[1]], &c = shares_[2][k[2]];
    for (int o = 0; o < 3; ++o) pcs[o] = MatrixCurvesToPcsSample(a[o] + b[o] + c[o]);
  }
  static Sample NodeValue(std::uint32_t k, std::uint32_t points) {
    return static_cast<Sample>((k * 65535u) / (points - 1));
  }

 private:
  bool used_ = false;
  std::vector<std::array<double, 3>> shares_[3];
};

// Nodes [begin, end) of a grid of `points` per axis: the pipeline on 16-bit
// samples directly (the transform's own unpacker and packer are for the
// caller's formats and stay untouched).
void SampleNodes(const IccTransform* t, const AxisShares& shares, std::uint32_t points, std::uint32_t inputs,
                 std::uint32_t outputs, std::uint16_t* grid, std::uint32_t begin, std::uint32_t end) {
  std::uint16_t* node = grid + static_cast<std::size_t>(begin) * outputs;
  // The node's indices, the last input varying fastest as in the grid itself.
  std::uint32_t k[kMaxChannels] = {};
  for (std::uint32_t j = inputs, rest = begin; j-- > 0;) {
    k[j] = rest % points;
    rest /= points;
  }
  for (std::uint32_t index = begin; index < end; ++index) {
    if (index > begin) {
      for (std::uint32_t j = inputs; j-- > 0 && ++k[j] == points;) k[j] = 0;
    }
    Sample out[kMaxChannels];
    if (shares.used()) {
      Sample pcs[kMaxChannels] = {};
      shares.Pcs(k, pcs);
      PipelineFromPcs(t, pcs, out);
    } else {
      Sample in[kMaxChannels] = {};
      for (std::uint32_t j = 0; j < inputs; ++j) in[j] = AxisShares::NodeValue(k[j], points);
      PipelinePixel(t, in, out);
    }
    for (std::uint32_t o = 0; o < outputs; ++o) node[o] = out[o];
    node += outputs;
  }
}

// Grids with fewer nodes are sampled on the calling thread alone: starting
// threads would cost more than they share.
constexpr std::uint32_t kParallelNodes = 4096;
constexpr std::uint32_t kNodesPerTake = 512;
// Seconds of sampling that one more helper thread must be able to take over
// to be worth starting.
constexpr double kHelperWorth = 1.0e-3;

}  // namespace

unsigned SamplingThreads() {
  // Asked once: the count comes from a system file on some systems.
  static const unsigned threads = [] {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : std::min(hardware, 16u);
  }();
  return threads;
}

bool SampleGrid(IccTransform* t, std::uint32_t points, unsigned threads, Sharing sharing) {
  const std::uint32_t inputs = FormatChannels(t->sourceFormat);
  const std::uint32_t outputs = FormatChannels(t->destinationFormat);
  LutPtr lut(LutNew());
  if (!lut || !LutAllocGrid(lut.get(), points, inputs, outputs)) return false;
  const std::uint32_t nodes = inputs == 4 ? points * points * points * points : points * points * points;
  std::uint16_t* grid = lut->grid;
  const AxisShares shares(t, points, inputs);
  // Every node is evaluated on its own from the transform, which nothing
  // writes while it is sampled, so any thread may take any node: the
  // threads take runs of nodes until none is left, the calling thread too.
  auto sampleRun = [&](std::uint32_t begin) {
    SampleNodes(t, shares, points, inputs, outputs, grid, begin, std::min(nodes, begin + kNodesPerTake));
  };
  std::atomic<std::uint32_t> next{0};
  auto drain = [&] {
    for (;;) {
      const std::uint32_t begin = next.fetch_add(kNodesPerTake, std::memory_order_relaxed);
      if (begin >= nodes) return;
      sampleRun(begin);
    }
  };
  const bool shared = nodes >= kParallelNodes && threads > 1;
  // Threads the caller lent take the runs with it: nothing to start or end.
  if (platform::Helpers* lent = platform::LentHelpers(); shared && lent != nullptr && lent->threads() > 0) {
    using SampleRun = decltype(sampleRun);
    const auto job = [](void* context, std::int32_t index, int) {
      (*static_cast<SampleRun*>(context))(static_cast<std::uint32_t>(index) * kNodesPerTake);
    };
    lent->Run(static_cast<std::int32_t>((nodes + kNodesPerTake - 1) / kNodesPerTake), job, &sampleRun);
    t->gridLut = lut.release();
    return true;
  }
  std::vector<platform::Thread> helpers;
  if (shared) {
    const std::uint32_t runs = (nodes + kNodesPerTake - 1) / kNodesPerTake;
    unsigned wanted = std::min<unsigned>(threads, runs) - 1;
    if (sharing == Sharing::kWhenWorthIt) {
      // The first run, on this thread alone, tells what the others cost: a
      // helper starts only for as much of the rest as pays for its start
      // (on a busy machine a helper may start late and hold up the end).
      const auto start = std::chrono::steady_clock::now();
      sampleRun(next.fetch_add(kNodesPerTake, std::memory_order_relaxed));
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      const double rest = spent.count() * (runs - 1);
      // Limited before the conversion: a thread held up for long reads a huge rest.
      wanted = static_cast<unsigned>(std::min(rest / kHelperWorth, static_cast<double>(wanted)));
    }
    try {
      helpers.reserve(wanted);
      for (unsigned k = 0; k < wanted; ++k) {
        helpers.emplace_back();
        if (!helpers.back().Start(&platform::Invoke<decltype(drain)>, &drain)) {
          helpers.pop_back();
          break;
        }
      }
    } catch (...) {
      // Threads that could not be had: the ones started and this one do
      // the rest.
    }
  }
  drain();
  for (platform::Thread& helper : helpers) helper.Join();
  t->gridLut = lut.release();
  return true;
}

namespace {

// A built transform gets the fast rows of its formats and stages.
IccTransform* Finished(TransformPtr t, std::int32_t* status) {
  t->fastRows = SelectFastRows(t.get());
  *status = CT_OK;
  return t.release();
}

}  // namespace

IccTransform* IccTransformBuild(IccProfile* source, std::uint32_t sourceFormat,
                                IccProfile* destination, std::uint32_t destinationFormat,
                                std::int32_t* status, const ReferenceWhite& white,
                                const GridPoints& grid, std::int32_t intent) {
  ProfilePtr src(source), dst(destination);
  TransformPtr t(static_cast<IccTransform*>(HostAllocZeroed(sizeof(IccTransform), 1)));
  if (!t) {
    *status = CT_NO_MEMORY;
    return nullptr;
  }
  t->evaluate = EvaluatePipeline;
  t->sourceFormat = sourceFormat;
  t->destinationFormat = destinationFormat;
  t->sourceProfile = src.release();
  t->destinationProfile = dst.release();
  t->unpack = SelectUnpacker(sourceFormat);
  t->pack = SelectPacker(destinationFormat);
  *status = CT_PROFILE_UNUSABLE;
  // Formats the evaluators cannot read or write are refused here, so no
  // empty slot is ever called.
  if (t->unpack == nullptr || t->pack == nullptr) return nullptr;
  if (!FitsFormat(t->sourceProfile, sourceFormat) || !FitsFormat(t->destinationProfile, destinationFormat)) {
    return nullptr;
  }
  // A profile whose tables or model contradict its header is refused before
  // anything is read from it.
  if (!ProfileAgreesWithHeader(t->sourceProfile) || !ProfileAgreesWithHeader(t->destinationProfile)) {
    return nullptr;
  }
  const BuildRequest request{white, intent, grid};
  bool compensationAsked = false;
  if (intent != kHeaderIntent) {
    compensationAsked = (intent & ICC_INTENT_BLACK_POINT_COMPENSATION) != 0;
    intent &= ~ICC_INTENT_BLACK_POINT_COMPENSATION;
    if (intent < 0 || intent > 3) return nullptr;
  }
  // The same profiles' bytes, formats and request built before: everything
  // below is a function of those alone, so its copies serve.
  BuildKey key;
  const bool keyed = key.Gather(t.get(), request);
  if (keyed) {
    const KeptBuild kept = TakeKeptBuild(t.get(), key);
    if (kept == KeptBuild::kNoMemory) *status = CT_NO_MEMORY;
    if (kept != KeptBuild::kNone) return kept == KeptBuild::kTaken ? Finished(std::move(t), status) : nullptr;
  }
  const bool sourceTable = TableTag(t->sourceProfile, intent, true).has_value();
  const bool destinationTable = TableTag(t->destinationProfile, intent, false).has_value();
  t->sourcePhase = sourceTable ? PhaseOf(t->sourceProfile, intent, false) : MatrixSidePhase(intent, false);
  t->destinationPhase =
      destinationTable ? PhaseOf(t->destinationProfile, intent, true) : MatrixSidePhase(intent, true);

  // Black points: compensated when asked for, and into a version-4
  // destination at the perceptual or saturation intent, whose tables are
  // made for the fixed perceptual black; never in absolute colorimetry.
  std::optional<XyzScaling> blackPoints;
  const std::int32_t tableIntent = intent == kHeaderIntent ? ICC_INTENT_PERCEPTUAL : intent;
  if (tableIntent != ICC_INTENT_ABSOLUTE && !AnyAbsolute(t.get()) &&
      (compensationAsked || ImpliedBlackPointCompensation(t->destinationProfile, tableIntent))) {
    bool failed = false;
    const Xyz from = SourceBlackPoint(t->sourceProfile, tableIntent, &failed);
    const Xyz to = DestinationBlackPoint(t->destinationProfile, tableIntent, &failed);
    if (failed) return nullptr;
    blackPoints = BlackPointScaling(from, to);
  }

  bool shortcut = false;
  // Absolute colorimetry asked for explicitly, and black points to
  // compensate, need the connection-space conversion, which the shortcut
  // never runs.
  if (!sourceTable && !destinationTable && intent != 3 && !blackPoints && FormatChannels(sourceFormat) == 3 &&
      FormatChannels(destinationFormat) == 3 && IccProfileColorSpace(t->sourceProfile) == Sig("RGB ") &&
      IccProfileColorSpace(t->destinationProfile) == Sig("RGB ")) {
    double combined[9];
    if (!RgbLinkMatrix(t->sourceProfile, t->destinationProfile, combined)) return nullptr;
    // Only a pair with one colorant matrix keeps the one-record shortcut;
    // other pairs go through both stages and a grid like any other.
    // The shortcut applies its matrix after the combined curves, which is
    // exact only when the two colorant matrices agree.
    shortcut = IsIdentityMatrix(combined, kRgbLinkTolerance);
  }

  bool gray = false;
  if (shortcut) {
    t->evaluate = EvaluateMatrixRgb;
    if (!BuildRgbMatrixLink(t.get())) return nullptr;
    t->sourcePhase = 0;
    t->destinationPhase = 0;
    // The shortcut never runs the connection-space conversion.
    SetupPcsConversion(t.get(), white);
  } else {
    if (!BuildSourceStage(t.get(), intent, &gray) || !BuildDestinationStage(t.get(), intent, &gray)) return nullptr;
    if (!SetupPcsConversion(t.get(), white, blackPoints ? &*blackPoints : nullptr)) return nullptr;
    if (!gray) {
      const std::uint32_t in = FormatChannels(sourceFormat);
      const std::uint32_t out = FormatChannels(destinationFormat);
      if ((in != 3 && in != 4) || (out != 3 && out != 4)) return nullptr;
      if (!SampleGrid(t.get(), in == 4 ? grid.fourInputs : grid.threeInputs)) return nullptr;
      t->evaluate = EvaluateGrid;
    }
  }
  if (keyed) KeepBuild(t.get(), key);
  return Finished(std::move(t), status);
}

}  // namespace ctkit::icc
