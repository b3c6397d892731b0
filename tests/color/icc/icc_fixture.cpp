/*
 * Makes profiles in memory, finds real ones on disk or among the built-ins, and checks that a
 * transform built from kept copies equals a fresh one. Matrix and gray profiles go through
 * iccgen::ProfileWriter, while ProfileWithTags lays out the header and directory itself, so that a
 * raw body such as Lut16Tag's can be wrapped as it is. ExpectKeptBuildLikeFresh depends on its
 * order: empty the kept grids, build, read the counts, then build again, so that the one extra hit
 * belongs to the second build.
 */
#include "icc_fixture.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <fstream>
#include <iterator>

#include "builtin_profiles.h"
#include "color/icc/eval.h"
#include "color/icc/kept_grids.h"
#include "ctkit/icc.h"
#include "platform/platform.h"

namespace icctest {

using iccgen::Sig;

// Writes big-endian, the byte order of ICC files, over four bytes that must already exist:
// 0x0000F6D6 becomes 00 00 F6 D6.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

Bytes MatrixProfile(const double (&c)[3][3], const std::vector<std::uint16_t>& trc) {
  iccgen::ProfileWriter w(Sig("mntr"), Sig("RGB "), Sig("XYZ "));
  w.AddXyz(Sig("wtpt"), 0.9642, 1.0, 0.8249);
  w.AddXyz(Sig("rXYZ"), c[0][0], c[1][0], c[2][0]);
  w.AddXyz(Sig("gXYZ"), c[0][1], c[1][1], c[2][1]);
  w.AddXyz(Sig("bXYZ"), c[0][2], c[1][2], c[2][2]);
  w.AddCurve(Sig("rTRC"), trc);
  w.AddCurve(Sig("gTRC"), trc);
  w.AddCurve(Sig("bTRC"), trc);
  return w.Finish();
}

Bytes SimpleRgbProfile(int entries) {
  // Each row adds up to one component of the D50 white: 0.4360747 + 0.3850649 + 0.1430804 =
  // 0.96422 for X.
  const double srgb[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                             {0.2225045, 0.7168786, 0.0606169},
                             {0.0139322, 0.0971045, 0.7141733}};
  return MatrixProfile(srgb, entries == 0 ? std::vector<std::uint16_t>{} : iccgen::IdentityCurve(entries));
}

Bytes GrayProfile(const std::vector<std::uint16_t>& trc, std::uint32_t pcs) {
  iccgen::ProfileWriter w(Sig("mntr"), Sig("GRAY"), pcs);
  w.AddXyz(Sig("wtpt"), 0.9642, 1.0, 0.8249);
  w.AddCurve(Sig("kTRC"), trc);
  return w.Finish();
}

// The tables start after 52 bytes and take two bytes a sample: 3 inputs, 3 outputs, 2 points and
// 2-entry curves give 52 + 2 × (6 + 24 + 6) = 124. Channel and point counts are stored in one byte
// each, so they must stay below 256.
Bytes Lut16Tag(int inputs, int outputs, int points, int inEntries, int outEntries,
               std::uint16_t gridValue) {
  Bytes b = {'m', 'f', 't', '2', 0, 0, 0, 0};
  b.push_back(static_cast<std::uint8_t>(inputs));
  b.push_back(static_cast<std::uint8_t>(outputs));
  b.push_back(static_cast<std::uint8_t>(points));
  b.push_back(0);
  for (int k = 0; k < 9; ++k) {
    // Entries 0, 4 and 8 are the diagonal of the 3×3 matrix and 0x10000 is 1.0 in s15Fixed16,
    // which makes it the identity.
    const std::uint32_t v = (k % 4 == 0) ? 0x10000u : 0u;
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  b.push_back(static_cast<std::uint8_t>(inEntries >> 8));
  b.push_back(static_cast<std::uint8_t>(inEntries));
  b.push_back(static_cast<std::uint8_t>(outEntries >> 8));
  b.push_back(static_cast<std::uint8_t>(outEntries));
  auto put16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  };
  const auto inCurve = iccgen::IdentityCurve(inEntries);
  for (int c = 0; c < inputs; ++c) for (auto e : inCurve) put16(e);
  std::size_t nodes = 1;
  for (int k = 0; k < inputs; ++k) nodes *= static_cast<std::size_t>(points);
  for (std::size_t k = 0; k < nodes * static_cast<std::size_t>(outputs); ++k) put16(gridValue);
  const auto outCurve = iccgen::IdentityCurve(outEntries);
  for (int c = 0; c < outputs; ++c) for (auto e : outCurve) put16(e);
  return b;
}

Bytes ProfileWithTags(std::uint32_t colorSpace, std::uint32_t pcs,
                      const std::vector<std::pair<std::uint32_t, Bytes>>& tags, std::uint32_t intent) {
  Bytes out(128, 0);
  Put32(out, 16, colorSpace);
  Put32(out, 20, pcs);
  Put32(out, 36, Sig("acsp"));
  Put32(out, 64, intent);
  // The D50 illuminant in s15Fixed16: 0xF6D6 / 65536 = 0.9642, then 1.0 and 0.8249, as in the wtpt
  // tags above.
  Put32(out, 68, 0x0000F6D6);
  Put32(out, 72, 0x00010000);
  Put32(out, 76, 0x0000D32D);
  // The directory gets its full size before any data is appended, so Put32 has bytes to write into
  // and the first offset lies past the last entry.
  out.resize(132 + 12 * tags.size());
  Put32(out, 128, static_cast<std::uint32_t>(tags.size()));
  // Data starts on a multiple of four, but the directory records the unpadded length. With two
  // tags the directory ends at 156; a first body of 5 bytes ends at 161 and the second starts at
  // 164.
  for (std::size_t k = 0; k < tags.size(); ++k) {
    while (out.size() % 4) out.push_back(0);
    Put32(out, 132 + 12 * k, tags[k].first);
    Put32(out, 136 + 12 * k, static_cast<std::uint32_t>(out.size()));
    Put32(out, 140 + 12 * k, static_cast<std::uint32_t>(tags[k].second.size()));
    out.insert(out.end(), tags[k].second.begin(), tags[k].second.end());
  }
  Put32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string SystemProfile(const std::string& name) {
  const char* roots[] = {"/usr/share/color/icc/", "/usr/share/color/icc/ghostscript/",
                         "/usr/share/color/icc/colord/", "/usr/share/ghostscript/iccprofiles/"};
  for (const char* root : roots) {
    const std::string path = std::string(root) + name;
    if (ctkit::platform::FileExists(path.c_str())) return path;
  }
  return {};
}

// ASSERT_EQ returns from this function only, so a calling test carries on after a failure unless
// it checks for one.
void RegisterBuiltins() { ASSERT_EQ(ctkit::builtin::RegisterBuiltinProfiles(), 1); }

Bytes BuiltinBytes(std::uint32_t id) {
  for (const auto& p : ctkit::builtin::kBuiltinProfiles) {
    if (p.id == id) return Bytes(p.data, p.data + p.size);
  }
  return {};
}

void TransformReleaser::operator()(IccTransform* t) const { IccTransformRelease(t); }

TransformPtr CreateWithFeatures(std::uint32_t sourceFormat, std::uint32_t destinationFormat, const Bytes& source,
                                const Bytes& destination, std::uint32_t features, std::int32_t* status) {
  // The mask is in force just for the build. Afterwards it becomes ~0u even when the build
  // returned null, and a mask forced earlier does not come back.
  ctkit::platform::ForceCpuFeatures(features);
  TransformPtr t(IccTransformCreate(sourceFormat, destinationFormat, 50, 1, nullptr, nullptr, source.data(),
                                    destination.data(), static_cast<std::uint32_t>(source.size()),
                                    static_cast<std::uint32_t>(destination.size()), status));
  ctkit::platform::ForceCpuFeatures(~0u);
  return t;
}

}  // namespace icctest

namespace icctest {
namespace {

struct Built {
  TransformPtr t;
  std::int64_t obtained = 0;  // host blocks the build obtained
  std::int64_t held = 0;      // of which the transform holds
};

// Both counters are read before create runs, and b.t keeps the transform alive while they are read
// again. A build that obtains 10 blocks and frees 4 gives obtained 10 and held 6.
Built Measured(const std::function<TransformPtr()>& create) {
  Built b;
  const std::int64_t live = HostDiagLiveBlocks(), count = HostDiagAllocationCount();
  b.t = create();
  b.obtained = HostDiagAllocationCount() - count;
  b.held = HostDiagLiveBlocks() - live;
  return b;
}

}  // namespace

void ExpectKeptBuildLikeFresh(const char* name, const std::function<TransformPtr()>& create) {
  using namespace ctkit::icc;
  EmptyKeptGrids();
  const Built fresh = Measured(create);
  const KeptGridCounts before = KeptGrids();
  const Built kept = Measured(create);
  ASSERT_TRUE(fresh.t && kept.t) << name;
  EXPECT_EQ(KeptGrids().hits, before.hits + 1) << name;
  EXPECT_GT(fresh.obtained, fresh.held) << name << ": the fresh build made blocks it dropped";
  EXPECT_EQ(kept.obtained, kept.held) << name << ": the kept build made nothing it dropped";
  EXPECT_EQ(kept.held, fresh.held) << name;
  const IccTransform& a = *fresh.t;
  const IccTransform& b = *kept.t;
  EXPECT_EQ(a.evaluate, b.evaluate) << name;
  EXPECT_EQ(a.fastRows, b.fastRows) << name;
  EXPECT_EQ(a.pcsConversion, b.pcsConversion) << name;
  EXPECT_EQ(0, std::memcmp(a.pcsScale, b.pcsScale, sizeof a.pcsScale)) << name;
  EXPECT_EQ(0, std::memcmp(a.pcsOffset, b.pcsOffset, sizeof a.pcsOffset)) << name;
  const std::uint32_t inputs = FormatChannels(a.sourceFormat), outputs = FormatChannels(a.destinationFormat);
  std::mt19937 rng(77);
  if (a.inputStage != nullptr) {
    ASSERT_EQ(a.inputStage, b.inputStage) << name;
    ASSERT_EQ(a.outputStage, b.outputStage) << name;
    // The first 16 inputs take their channels from the bits of n: 5 is 0101 in binary, so channels
    // 0 and 2 get 65535 and channels 1 and 3 get 0.
    for (int n = 0; n < 4000; ++n) {
      // The output buffers start zeroed because memcmp covers all kMaxChannels, including channels
      // the pipeline may leave unwritten.
      Sample in[kMaxChannels] = {}, outA[kMaxChannels] = {}, outB[kMaxChannels] = {};
      // The ends of the range, where the curves and grids take their own paths, and anything between.
      for (std::uint32_t c = 0; c < inputs; ++c) in[c] = n < 16 ? ((n >> (c % 4)) & 1 ? 65535 : 0) : rng();
      PipelinePixel(&a, in, outA);
      PipelinePixel(&b, in, outB);
      ASSERT_EQ(0, std::memcmp(outA, outB, sizeof outA)) << name << " input " << n;
    }
  }
  ASSERT_EQ(a.gridLut == nullptr, b.gridLut == nullptr) << name;
  if (a.gridLut != nullptr) {
    std::size_t samples = a.gridLut->outputCount;
    for (std::uint32_t k = 0; k < a.gridLut->inputCount; ++k) samples *= a.gridLut->gridPoints;
    EXPECT_EQ(0, std::memcmp(a.gridLut->grid, b.gridLut->grid, samples * sizeof(Sample))) << name;
  }
  // One byte is reserved per channel, so the transforms passed in must use 8-bit formats.
  std::vector<std::uint8_t> src(1000 * inputs), rowA(1000 * outputs), rowB(rowA.size());
  for (auto& v : src) v = static_cast<std::uint8_t>(rng());
  ASSERT_EQ(IccTransformRun(&a, src.data(), rowA.data(), 1000), 1) << name;
  ASSERT_EQ(IccTransformRun(&b, src.data(), rowB.data(), 1000), 1) << name;
  EXPECT_EQ(rowA, rowB) << name << ": a whole row";
  // Single-pixel runs overwrite the first 64 pixels of rowB and the rest keeps the whole-row
  // result, so the last comparison sets the two ways of running against each other.
  for (std::size_t p = 0; p < 64; ++p) {
    ASSERT_EQ(IccTransformRun(&b, src.data() + p * inputs, rowB.data() + p * outputs, 1), 1) << name;
  }
  EXPECT_EQ(rowA, rowB) << name << ": one pixel at a time";
}

}  // namespace icctest
