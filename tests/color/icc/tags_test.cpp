// Curves, XYZ values and lut8/lut16 tables.
#include <cmath>

#include "color/icc/profile.h"
#include "color/icc/tags.h"
#include "host_diagnostics.h"
#include "icc_fixture.h"
#include "support/files.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// The four type characters and four reserved zero bytes; tag content starts at offset 8. The
// char[5] parameter accepts only four-character literals, so a signature such as "XYZ " must keep
// its trailing space.
Bytes TypeHeader(const char (&type)[5]) {
  return Bytes{std::uint8_t(type[0]), std::uint8_t(type[1]), std::uint8_t(type[2]), std::uint8_t(type[3]), 0, 0, 0, 0};
}
// Most significant byte first, as profiles store numbers: 0x10000 is appended as 00 01 00 00.
void Append32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Lets one table of cases choose among the three readers, whose return types differ.
enum class TagKindProbe { kCurve, kXyz, kLut };
// Reads the tag as the given kind; true when something was read.
bool Probe(IccProfile* p, std::uint32_t sig, TagKindProbe kind) {
  switch (kind) {
    // The temporary CurvePtr frees the curve at the end of the statement, so a reader that wrongly
    // succeeds fails the expectation without also reporting a leak.
    case TagKindProbe::kCurve: return CurvePtr(IccReadCurve(p, sig)) != nullptr;
    case TagKindProbe::kXyz: {
      double xyz[3];
      return IccReadXyz(p, sig, xyz);
    }
    case TagKindProbe::kLut: return LutPtr(IccReadLut(p, sig)) != nullptr;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// The signature and the tag's type bytes are independent here, so a test can file a table under a
// white point signature. The result may be null, which callers assert before reading from it. The
// connection space is fixed to XYZ.
ProfilePtr OneTag(std::uint32_t sig, const Bytes& tag, std::uint32_t space = Sig("RGB ")) {
  const Bytes p = icctest::ProfileWithTags(space, Sig("XYZ "), {{sig, tag}});
  return ProfilePtr(IccProfileOpenMemory(p.data(), p.size()));
}

TEST(CurveTag, CountZeroOneAndTable) {
  LeakCheck leaks;
  struct Case {
    // The expected results are the entry count and the first, second and last entries, enough to
    // tell an identity, a power curve, a zero curve and a table apart.
    Bytes body;
    std::int32_t count;
    std::uint16_t first, second, last;
  };
  // The count selects the meaning: 0 is the identity, held as two entries; 1 is followed by an
  // exponent and expands to 256 entries; a larger count is a literal table.
  Bytes zero = TypeHeader("curv");
  Append32(zero, 0);
  Bytes gamma = TypeHeader("curv");
  Append32(gamma, 1);
  // An 8.8 fixed-point exponent: 2 + 51 / 256 = 2.19921875.
  gamma.insert(gamma.end(), {2, 51});
  Bytes flat = TypeHeader("curv");
  Append32(flat, 1);
  // An exponent of 0 gives a curve of zeros, although pow(x, 0) would be 1 everywhere.
  flat.insert(flat.end(), {0, 0});
  Bytes table = TypeHeader("curv");
  Append32(table, 3);
  table.insert(table.end(), {0x12, 0x34, 0x80, 0x00, 0xFF, 0xFE});
  // With this exponent the second entry is (1 / 255)^g * 65535 = 0.33, which is floored to 0.
  const double g = 2.0 + 51 / 256.0;
  const Case cases[] = {
      {zero, 2, 0, 65535, 65535},
      {gamma, 256, 0, static_cast<std::uint16_t>(std::floor(std::pow(1 / 255.0, g) * 65535)), 65535},
      {flat, 256, 0, 0, 0},
      {table, 3, 0x1234, 0x8000, 0xFFFE},
  };
  for (const Case& c : cases) {
    ProfilePtr p = OneTag(Sig("rTRC"), c.body);
    ASSERT_TRUE(p);
    CurvePtr curve(IccReadCurve(p.get(), Sig("rTRC")));
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->count, c.count);
    EXPECT_EQ(curve->entries()[0], c.first);
    EXPECT_EQ(curve->entries()[1], c.second);
    EXPECT_EQ(curve->entries()[c.count - 1], c.last);
  }
}

TEST(CurveTag, RefusesOtherTypesAndShortTables) {
  LeakCheck leaks;
  Bytes para = TypeHeader("para");
  Append32(para, 0);
  Bytes shortTable = TypeHeader("curv");
  Append32(shortTable, 1000);  // promises 2000 bytes, holds 4
  shortTable.insert(shortTable.end(), {0, 0, 0, 0});
  // In 32-bit arithmetic 12 + 2 * 0xFFFFFFFF wraps to 10, which would seem to fit this 12-byte
  // tag. The length check must not be computed that way.
  Bytes huge = TypeHeader("curv");
  Append32(huge, 0xFFFFFFFFu);
  // The last body is a type signature alone, shorter than the 8-byte type header, so there is no
  // count to read.
  for (const Bytes& body : {para, shortTable, huge, Bytes{'c', 'u', 'r', 'v'}}) {
    ProfilePtr p = OneTag(Sig("rTRC"), body);
    ASSERT_TRUE(p);
    // The profile itself opens in each case; the refusal comes from the curve reader.
    EXPECT_EQ(IccReadCurve(p.get(), Sig("rTRC")), nullptr);
  }
  ProfilePtr p = OneTag(Sig("rTRC"), para);
  // A signature absent from the directory gives null, like an unreadable tag.
  EXPECT_EQ(IccReadCurve(p.get(), Sig("gTRC")), nullptr);
}

// One table reads every tag type: a type is read only as its own kind, and
// its reader sees only the bytes its directory entry gives it, even where
// the profile holds more after them.
TEST(TagTable, ReadersKeepToTheirKindAndTheirSlice) {
  LeakCheck leaks;
  Bytes xyz = TypeHeader("XYZ ");
  for (int k = 0; k < 3; ++k) Append32(xyz, 0x10000);
  Bytes curve = TypeHeader("curv");
  Append32(curve, 0);
  // The arguments are inputs, outputs, grid points, input curve entries and output curve entries.
  const Bytes lut = icctest::Lut16Tag(3, 3, 2, 2, 2);
  struct Case {
    const char* name;
    Bytes tag;
    TagKindProbe probe;
  };
  const Case cases[] = {
      {"XYZ as a curve", xyz, TagKindProbe::kCurve},
      {"lut16 as a curve", lut, TagKindProbe::kCurve},
      {"curve as XYZ", curve, TagKindProbe::kXyz},
      {"lut16 as XYZ", lut, TagKindProbe::kXyz},
      {"curve as a table", curve, TagKindProbe::kLut},
      {"XYZ as a table", xyz, TagKindProbe::kLut},
  };
  for (const Case& c : cases) {
    // Each tag goes under the same signature, so only its type bytes can make a reader refuse it.
    ProfilePtr p = OneTag(Sig("wtpt"), c.tag);
    ASSERT_TRUE(p) << c.name;
    EXPECT_FALSE(Probe(p.get(), Sig("wtpt"), c.probe)) << c.name;
  }
  // A curve of two entries whose directory entry stops after the count;
  // the next tag's four bytes would complete it.
  Bytes cut = TypeHeader("curv");
  Append32(cut, 2);
  Bytes after;
  // Read as two 16-bit entries this is 0x1234 and 0xFFFF. A reader that ran past its slice would
  // return a believable curve instead of failing.
  Append32(after, 0x1234FFFFu);
  const Bytes bytes = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {{Sig("rTRC"), cut}, {Sig("gTRC"), after}});
  ProfilePtr fromMemory(IccProfileOpenMemory(bytes.data(), bytes.size()));
  ASSERT_TRUE(fromMemory);
  EXPECT_EQ(IccReadCurve(fromMemory.get(), Sig("rTRC")), nullptr);
  // The same bytes are opened from a file as well, because the slice limit has to hold for both
  // ways of opening a profile.
  const ctkit::test_support::TempDir dir;
  ctkit::test_support::WriteBytes(dir / "cut_curve.icc", bytes);
  ProfilePtr fromFile(IccProfileOpenFile(dir.Path("cut_curve.icc").c_str()));
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(IccReadCurve(fromFile.get(), Sig("rTRC")), nullptr);
  // The same entry with its true size reads the two entries.
  cut.insert(cut.end(), after.begin(), after.end());
  // The control case: it shows that the refusals above came from the entry's size and not from the
  // curve's content.
  ProfilePtr whole = OneTag(Sig("rTRC"), cut);
  CurvePtr c(IccReadCurve(whole.get(), Sig("rTRC")));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 2);
  EXPECT_EQ(c->entries()[0], 0x1234);
  EXPECT_EQ(c->entries()[1], 0xFFFF);
}

TEST(CurveGamma, CapAndRounding) {
  LeakCheck leaks;
  // Requests above 65530 entries are cut to that size, not refused.
  CurvePtr big(CurveGamma(70000, 1.0));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->count, 65530);
  CurvePtr c(CurveGamma(256, 2.2));
  ASSERT_TRUE(c);
  for (int i : {0, 1, 17, 128, 254, 255}) {
    // The values are floored, not rounded, and must match exactly.
    EXPECT_EQ(c->entries()[i], static_cast<std::uint16_t>(std::floor(std::pow(i / 255.0, 2.2) * 65535)));
  }
  // The same zero-exponent rule as for a tag: even the last entry is 0, where pow would give
  // 65535.
  CurvePtr zero(CurveGamma(256, 0.0));
  EXPECT_EQ(zero->entries()[255], 0);
  // Fewer than two entries leave nothing to interpolate between.
  EXPECT_EQ(CurveGamma(1, 1.0), nullptr);
}

TEST(CurveIsIdentity, Table) {
  const std::uint16_t two[] = {0, 65535};
  // The middle of the ideal line is 65535 / 2 = 32767.5, which rounds up to 32768. The value 32767
  // in threeOff therefore does not count as the identity.
  const std::uint16_t three[] = {0, 32768, 65535};
  const std::uint16_t threeOff[] = {0, 32767, 65535};
  // A straight line is not enough: it also has to reach 65535 at its last entry.
  const std::uint16_t bytes[] = {0, 256, 512};
  EXPECT_TRUE(CurveIsIdentity(two, 2));
  EXPECT_TRUE(CurveIsIdentity(three, 3));
  EXPECT_FALSE(CurveIsIdentity(threeOff, 3));
  EXPECT_FALSE(CurveIsIdentity(bytes, 3));
  // A count of zero or less is the identity, and the pointer is not needed then.
  EXPECT_TRUE(CurveIsIdentity(nullptr, 0));
  EXPECT_TRUE(CurveIsIdentity(two, -4));
}

TEST(XyzTag, ReadsBothTypeValuesAndDefaults) {
  LeakCheck leaks;
  Bytes xyz = TypeHeader("XYZ ");
  Append32(xyz, 0x0000F6D6);
  // Signed 16.16: as a negative number this is -32768, and -32768 / 65536 = -0.5.
  Append32(xyz, 0xFFFF8000);  // -0.5
  Append32(xyz, 0x00020000);
  Bytes alt = xyz;
  // A second type value that the reader accepts with the same layout, so both bodies must give the
  // same numbers.
  alt[0] = 0x07; alt[1] = 0xC3; alt[2] = 0xB1; alt[3] = 0x0C;
  for (const Bytes& body : {xyz, alt}) {
    ProfilePtr p = OneTag(Sig("bkpt"), body);
    double v[3];
    ASSERT_TRUE(IccReadXyz(p.get(), Sig("bkpt"), v));
    EXPECT_DOUBLE_EQ(v[0], 0xF6D6 / 65536.0);
    EXPECT_DOUBLE_EQ(v[1], -0.5);
    EXPECT_DOUBLE_EQ(v[2], 2.0);
    EXPECT_TRUE(IccMediaBlack(p.get(), v));
    // There is no white point tag, so the call returns false but still fills in the D50 white
    // checked below. Callers can use the values whatever the result.
    EXPECT_FALSE(IccMediaWhite(p.get(), v));
    EXPECT_DOUBLE_EQ(v[0], 0.964294);
    EXPECT_DOUBLE_EQ(v[1], 1.0);
    EXPECT_DOUBLE_EQ(v[2], 0.825104);
  }
  ProfilePtr p = OneTag(Sig("wtpt"), xyz);
  // Nonzero start values show that a missing black point writes zeros instead of leaving the array
  // alone.
  double v[3] = {9, 9, 9};
  EXPECT_FALSE(IccMediaBlack(p.get(), v));
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0);
  EXPECT_FALSE(IccReadXyz(p.get(), Sig("rXYZ"), v));
  EXPECT_FALSE(IccReadXyz(nullptr, Sig("wtpt"), v));
  EXPECT_FALSE(IccReadXyz(p.get(), Sig("wtpt"), nullptr));
  Bytes wrong = xyz;
  // The type comparison is case-sensitive, so "xYZ " is refused.
  wrong[0] = 'x';
  ProfilePtr q = OneTag(Sig("wtpt"), wrong);
  EXPECT_FALSE(IccReadXyz(q.get(), Sig("wtpt"), v));
}

TEST(XyzTag, ColorantMatrixHasColorantsAsColumns) {
  LeakCheck leaks;
  const double c[3][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}};
  const Bytes bytes = icctest::MatrixProfile(c, {});
  ProfilePtr p(IccProfileOpenMemory(bytes.data(), bytes.size()));
  double m[9];
  ASSERT_TRUE(IccReadColorantMatrix(p.get(), m));
  for (int r = 0; r < 3; ++r) {
    // Row r is X, Y or Z and column k is red, green or blue, so multiplying by a device colour
    // gives XYZ. The tolerance is one 16.16 step, the precision of the stored numbers.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[r * 3 + k], c[r][k], 1.0 / 65536) << r << k;
  }
  // Twenty bytes is the full length of an XYZ tag, but the zeros are no type signature, and the
  // other two colorants are absent.
  ProfilePtr none = OneTag(Sig("rXYZ"), Bytes(20, 0));
  EXPECT_FALSE(IccReadColorantMatrix(none.get(), m));
}

// Writes a complete lut8 tag: sizes, nine matrix entries, 256-byte identity input curves, the
// grid, then 256-byte identity output curves.
Bytes Lut8Tag(int inputs, int outputs, int points, bool identityMatrix) {
  Bytes b = TypeHeader("mft1");
  b.insert(b.end(), {std::uint8_t(inputs), std::uint8_t(outputs), std::uint8_t(points), 0});
  // Indices 0, 4 and 8 are the diagonal and hold 1.0. The others hold 0, or 1 / 256 when a matrix
  // that is not the identity is wanted.
  for (int k = 0; k < 9; ++k) Append32(b, (k % 4 == 0) ? 0x10000u : (identityMatrix ? 0u : 0x100u));
  for (int c = 0; c < inputs; ++c) for (int k = 0; k < 256; ++k) b.push_back(std::uint8_t(k));
  std::size_t nodes = 1;
  // points to the power of inputs: 2 points and 3 inputs give 8 nodes, hence 24 grid bytes for 3
  // outputs.
  for (int k = 0; k < inputs; ++k) nodes *= std::size_t(points);
  // Each grid byte is its own index modulo 256, so a test can tell which entry it is looking at.
  for (std::size_t k = 0; k < nodes * outputs; ++k) b.push_back(std::uint8_t(k));
  for (int c = 0; c < outputs; ++c) for (int k = 0; k < 256; ++k) b.push_back(std::uint8_t(k));
  return b;
}

TEST(LutTag, Lut8KeepsCurveFlagsAndWidensBytes) {
  LeakCheck leaks;
  ProfilePtr p = OneTag(Sig("A2B0"), Lut8Tag(3, 3, 2, true));
  LutPtr lut(IccReadLut(p.get(), Sig("A2B0")));
  ASSERT_TRUE(lut);
  // Identity bytes are held as k × 256, which is not the 16-bit identity.
  EXPECT_EQ(lut->flags, kLutInputCurves | kLutOutputCurves | kLutGrid);
  // A byte is widened by a shift, not by 257, so 255 becomes 65280 and falls short of 65535.
  EXPECT_EQ(lut->inputCurves[0][255], 65280);
  EXPECT_EQ(lut->grid[5], 5 << 8);
  EXPECT_EQ(lut->inputEntries, 256u);
  EXPECT_EQ(lut->inputParams.lastIndex, 255);
  // The slot after the last input's stride holds the whole grid size: strides 3, 6, 12, then 24
  // entries.
  EXPECT_EQ(lut->gridParams.strides[3], 3u * 8u);
  EXPECT_EQ(lut->gridParams.lastIndex, 1);

  ProfilePtr q = OneTag(Sig("A2B0"), Lut8Tag(3, 3, 2, false));
  LutPtr withMatrix(IccReadLut(q.get(), Sig("A2B0")));
  ASSERT_TRUE(withMatrix);
  EXPECT_TRUE(withMatrix->flags & kLutMatrix);
  // The off-diagonal 1 / 256 is far outside the identity tolerance, so the flag is set and the
  // value is kept as stored.
  EXPECT_EQ(withMatrix->matrix[1], 0x100);
}

TEST(LutTag, Lut16IdentityCurvesAndNearIdentityMatrixClearFlags) {
  LeakCheck leaks;
  Bytes tag = icctest::Lut16Tag(4, 3, 3, 17, 2, 1234);
  // 0.00005 off the identity on the diagonal (3 / 65536) stays identity.
  tag[12 + 3] = 3;
  ProfilePtr p = OneTag(Sig("A2B0"), tag, Sig("CMYK"));
  LutPtr lut(IccReadLut(p.get(), Sig("A2B0")));
  ASSERT_TRUE(lut);
  // The curves are true 16-bit identities and the matrix is close enough to one, so only the grid
  // is left to evaluate.
  EXPECT_EQ(lut->flags, kLutGrid);
  // The stored value is not snapped to 0x10000; only the flag records that the matrix can be
  // skipped.
  EXPECT_EQ(lut->matrix[0], 0x10003);
  EXPECT_EQ(lut->inputCount, 4u);
  EXPECT_EQ(lut->inputEntries, 17u);
  EXPECT_EQ(lut->outputParams.lastIndex, 1);
  // Four inputs of 3 points make 81 nodes of 3 outputs, so this is the last grid entry, index 242.
  EXPECT_EQ(lut->grid[81 * 3 - 1], 1234);
  // One step along the second-fastest input skips 3 points of 3 outputs.
  EXPECT_EQ(lut->gridParams.strides[1], 9u);
}

TEST(LutTag, RefusesWhatTheRecordOrTagCannotHold) {
  LeakCheck leaks;
  Bytes mab = TypeHeader("mAB ");
  // Padded to 64 bytes so that it is refused for its type and not for being short.
  mab.insert(mab.end(), 56, std::uint8_t{0});
  Bytes shortGrid = icctest::Lut16Tag(3, 3, 9, 2, 2);
  // A single missing byte is enough to refuse the tag.
  shortGrid.pop_back();
  Bytes hugeGrid = icctest::Lut16Tag(4, 15, 2, 2, 2);
  // Offset 10 is the grid point count. The product, 63423759375 entries, does not fit 32 bits, so
  // a size computed there would wrap to something smaller.
  hugeGrid[10] = 255;  // 255^4 × 15 entries promised
  const Bytes cases[] = {
      mab,
      shortGrid,
      hugeGrid,
      icctest::Lut16Tag(3, 17, 2, 2, 2),  // more outputs than the record holds
      icctest::Lut16Tag(1, 3, 2, 2, 2),   // the interpolators take three or four inputs
      icctest::Lut16Tag(3, 3, 1, 2, 2),   // one grid point
      icctest::Lut16Tag(3, 3, 2, 1, 2),   // one-entry input curves
      icctest::Lut16Tag(3, 3, 2, 2, 1),   // one-entry output curves
      Bytes(mab.begin(), mab.begin() + 6),
  };
  for (const Bytes& tag : cases) {
    ProfilePtr p = OneTag(Sig("B2A0"), tag);
    ASSERT_TRUE(p);
    EXPECT_EQ(IccReadLut(p.get(), Sig("B2A0")), nullptr);
  }
  ProfilePtr p = OneTag(Sig("B2A0"), icctest::Lut16Tag(3, 3, 2, 2, 2));
  EXPECT_EQ(IccReadLut(p.get(), Sig("A2B0")), nullptr);
}

TEST(LutTag, FailedAllocationsReleaseEverything) {
  ProfilePtr p = OneTag(Sig("A2B0"), icctest::Lut16Tag(4, 3, 5, 8, 8), Sig("CMYK"));
  bool succeeded = false;
  // Makes the first allocation fail, then the second, and so on, until n is past the last one the
  // reader makes and the read succeeds. Every partly built state is thereby visited.
  for (int n = 1; n < 20 && !succeeded; ++n) {
    // Inside the loop, so each failure is checked on its own; the profile was opened earlier and
    // is not counted.
    LeakCheck leaks;
    HostDiagFailAllocation(n);
    LutPtr lut(IccReadLut(p.get(), Sig("A2B0")));
    // Switched off before anything else allocates, since a pending failure would strike the test's
    // own code.
    HostDiagFailAllocation(0);
    succeeded = lut != nullptr;
  }
  // Without a success in the end, the loop might have stopped before reaching the later
  // allocations.
  EXPECT_TRUE(succeeded);
}

TEST(LutRecord, AllocGridSetsOnlyTheGrid) {
  LeakCheck leaks;
  LutPtr lut(LutNew());
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->flags, 0u);
  // 16 points, 4 inputs, 3 outputs. Each stride is the previous one times 16: 3, 48, 768, 12288.
  ASSERT_TRUE(LutAllocGrid(lut.get(), 16, 4, 3));
  EXPECT_EQ(lut->flags, kLutGrid);
  const GridParams& g = lut->gridParams;
  EXPECT_EQ(g.points, 16u);
  EXPECT_EQ(g.lastIndex, 15);
  EXPECT_EQ(g.strides[0], 3u);
  EXPECT_EQ(g.strides[1], 48u);
  EXPECT_EQ(g.strides[2], 768u);
  EXPECT_EQ(g.strides[3], 12288u);
  // The last of the 196608 entries: a fresh grid reads as zeros.
  EXPECT_EQ(lut->grid[16 * 16 * 16 * 16 * 3 - 1], 0);
  EXPECT_FALSE(LutAllocGrid(nullptr, 16, 4, 3));
  // Five inputs are refused, even on a record that already has a grid.
  EXPECT_FALSE(LutAllocGrid(lut.get(), 16, 5, 3));
  LutRelease(nullptr);
}

}  // namespace
