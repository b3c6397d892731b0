// Creating conversions: refusals, the automatic choice, the fields a
// creation fills in, caller profiles, and every allocation failure.
#include <cstring>
#include <functional>
#include <thread>

#include "builtin_profiles.h"
#include "color/engine/engine_fixture.h"
#include "color/icc/profile_resources.h"
#include "color/kernels/support.h"
#include "host_diagnostics.h"
#include "runtime/resources.h"
#include "support/rendezvous.h"

namespace et {
namespace {

// A non-null value that serves only for comparison. It lets a test tell a location the engine left
// alone from one it set to null.
ConversionHandle* const kUntouched = reinterpret_cast<ConversionHandle*>(0x5eed);

// One refused creation. The change edits a fresh Params(2, 2) record, so a row states only what
// differs from having method 2 active and enabled.
struct Refusal {
  const char* what;
  ColorSpaceId source, destination;
  std::function<void(ConversionParams&)> change;  // null: no parameters at all
  std::int32_t status;
};

class CreateTest : public EngineTest {
 protected:
  // Holds the profile files a test writes, and supplies paths at which no file exists.
  TempDir dir_;
};

// Puts every row through the same three checks: the exact status, the handle location still
// kUntouched, and the live block count back at the fixture's figure.
TEST_F(CreateTest, RefusalsLeaveTheLocationAndNoBlocks) {
  // The first field of each option record is its size. 16, 44 and 28 stand where accepted records
  // have CT_CMYK_OPTIONS_SIZE, CT_YUV_LAYOUT_SIZE and CT_LAB_OPTIONS_SIZE, and the rows using them
  // expect -789.
  static const CmykOptions kCmyk16{16, 250, 1};
  static const YuvLayout kYuv44{44, 0, 2, 1, 2, 1, nullptr, 2, 0, 0};
  static const LabOptions kLab28{28, 0, 0, 100, 128, 255, 128, 255};
  // The size is the accepted one here. Otherwise only the fifth value differs from kLab28, 0
  // instead of 128, and that brings a status of its own.
  static const LabOptions kLabNoNeutral{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 0, 255, 128, 255};
  // A valid pointer with a length of 0. It is refused with -13, whereas a block with bytes that
  // are no profile gives -787 in CallerProfilesFromBlocksAndFiles.
  static const MemoryProfile kEmptyBlock{0, "x", 0};
  static const MemoryProfile kCmykBlock{0, ctkit::builtin::kBuiltinProfiles[2].data,
                                        ctkit::builtin::kBuiltinProfiles[2].size};
  // Sets both fields, because an active method that is not enabled is refused with -786, as the
  // row with active 4 and enabled 2 shows. The profile rows have to get past that.
  const auto method4 = [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 4; };
  const std::string missing = dir_.Path("missing.icc");
  // A null change passes no parameters, while an empty lambda passes the record unchanged. RGB to
  // HSV shows why this matters: it is refused with -785 under Params(2, 2) and with -786 when only
  // 32 is enabled, yet succeeds without parameters in WithoutParametersTheBuiltInFormulas.
  const Refusal cases[] = {
      {"RGB to BGR", CS_RGB, CS_BGR, nullptr, -785},
      {"BGR to RGB with parameters", CS_BGR, CS_RGB, [](ConversionParams&) {}, -785},
      {"unknown source", 200, CS_RGB, nullptr, -785},
      {"unknown destination", CS_RGB, 16, [](ConversionParams&) {}, -785},
      {"size 816", CS_CMYK, CS_RGB, [](ConversionParams& p) { p.size = 816; }, -789},
      {"size 824", CS_CMYK, CS_RGB, [](ConversionParams& p) { p.size = 824; }, -789},
      {"active 4, enabled 2", CS_CMYK, CS_RGB, [](ConversionParams& p) { p.activeMethod = 4; }, -786},
      {"nothing enabled", CS_RGB, CS_HSV, [](ConversionParams& p) { p.enabledMethods = 0; }, -786},
      {"only unknown bits", CS_RGB, CS_HSV,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 64; }, -786},
      {"automatic RGB to HSV", CS_RGB, CS_HSV,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 32; }, -786},
      {"automatic RGB to YCCK", CS_RGB, CS_YCCK,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 32; }, -786},
      {"method 8 unconfirmed", CS_CMYK, CS_RGB,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 8; p.tableConfirm = 7; }, -13},
      {"built-in profiles for HSV", CS_RGB, CS_HSV, [](ConversionParams&) {}, -785},
      {"CmykOptions of 16", CS_CMYK, CS_RGB, [](ConversionParams& p) { p.cmykOptions = &kCmyk16; }, -789},
      {"YuvLayout of 44", CS_YUV, CS_RGB,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 1; p.yuvLayout = &kYuv44; }, -789},
      {"LabOptions of 28", CS_LAB, CS_RGB,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 1; p.labOptions = &kLab28; }, -789},
      {"Lab options without neutral a", CS_RGB, CS_LAB,
       [](ConversionParams& p) { p.activeMethod = p.enabledMethods = 1; p.labOptions = &kLabNoNeutral; },
       CT_LAB_OPTIONS_UNUSABLE},
      {"source profile name of 260", CS_CMYK, CS_RGB,
       [&](ConversionParams& p) { method4(p); std::memset(p.sourceProfileName, 'a', 260); }, -8},
      {"source profile missing", CS_CMYK, CS_RGB,
       [&](ConversionParams& p) { method4(p); std::strcpy(p.sourceProfileName, missing.c_str()); }, -8},
      {"no source profile", CS_CMYK, CS_RGB, method4, -8},
      {"empty source block", CS_CMYK, CS_RGB,
       [&](ConversionParams& p) { method4(p); p.sourceProfileMemory = &kEmptyBlock; }, -13},
      {"empty destination block", CS_CMYK, CS_RGB,
       [&](ConversionParams& p) {
         // The source block is a good one, so the -13 can only come from the empty destination
         // block.
         method4(p);
         p.sourceProfileMemory = &kCmykBlock;
         p.destinationProfileMemory = &kEmptyBlock;
       },
       -13},
  };
  for (const Refusal& c : cases) {
    // Built anew for each row, so one row's edits cannot reach the next.
    ConversionParams p = Params(2, 2);
    if (c.change) c.change(p);
    ConversionHandle* h = kUntouched;
    EXPECT_EQ(ConversionCreate(&h, c.source, c.destination, c.change ? &p : nullptr), c.status) << c.what;
    EXPECT_EQ(h, kUntouched) << c.what;
    // Counted after each row rather than once at the end, so a block left behind is reported with
    // the row that lost it.
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_) << c.what;
  }
}

// A null handle location gives -13. Memory that is there but cannot be used gives -60, in three
// forms: a parameter record that is partly unreadable, a location in a page without access, and a
// location in a read-only page.
TEST_F(CreateTest, MissingOrUnreadableRecords) {
  EXPECT_EQ(ConversionCreate(nullptr, CS_CMYK, CS_RGB, nullptr), -13);
  kt::Pages pages(2);
  pages.Protect(1, PROT_NONE);
  // The record's last bytes run into the protected page.
  auto* cut = reinterpret_cast<ConversionParams*>(pages.Page(1) - sizeof(ConversionParams) + 8);
  ConversionHandle* h = kUntouched;
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, cut), -60);
  EXPECT_EQ(h, kUntouched);
  EXPECT_EQ(ConversionCreate(reinterpret_cast<ConversionHandle**>(pages.Page(1)), CS_CMYK, CS_RGB, nullptr), -60);
  // The page can still be read but no longer written, so a check that only reads the handle
  // location would let this call through.
  pages.Protect(0, PROT_READ);
  EXPECT_EQ(ConversionCreate(reinterpret_cast<ConversionHandle**>(pages.Page(0)), CS_CMYK, CS_RGB, nullptr), -60);
}

// Identifiers need not name a known space as long as both are equal: 200 and -4 work here,
// although 200 as the source of an RGB conversion is refused in
// RefusalsLeaveTheLocationAndNoBlocks.
TEST_F(CreateTest, EqualIdentifiersMakeACopyingConversion) {
  for (ColorSpaceId id : {ColorSpaceId{CS_YIQ}, ColorSpaceId{200}, ColorSpaceId{-4}}) {
    Conversion c;
    ASSERT_EQ(c.Create(id, id, nullptr), 1) << id;
    EXPECT_EQ(c->size, 872);
    EXPECT_EQ(c->source, id);
    EXPECT_EQ(c->destination, id);
    EXPECT_EQ(c->mode, 0);
    EXPECT_EQ(c->activeMethod, 0);
    EXPECT_EQ(c->whitePoint, nullptr);
  }
  // Parameters that do not enable caller profiles are not even checked.
  ConversionParams p = Params(2, 2);
  // Between different spaces a wrong size such as 816 is refused with -789, so success with a size
  // of 1 shows that the check was skipped.
  p.size = 1;
  Conversion c;
  EXPECT_EQ(c.Create(CS_CMYK, CS_CMYK, &p), 1);
  EXPECT_EQ(c->builtInTransform, nullptr);
}

// In these rows mode is 1 when either end is RGB or BGR and 2 when neither is. The YCCK tables
// exist just where one end is YCCK.
TEST_F(CreateTest, WithoutParametersTheBuiltInFormulas) {
  struct Case {
    ColorSpaceId source, destination;
    std::int32_t mode;
    bool ycck;
  } cases[] = {
      {CS_RGB, CS_HSV, 1, false}, {CS_CMYK, CS_BGR, 1, false}, {CS_YUV, CS_HSV, 2, false},
      {CS_YCCK, CS_RGB, 1, true}, {CS_HSV, CS_YCCK, 2, true},
  };
  for (const Case& k : cases) {
    Conversion c;
    ASSERT_EQ(c.Create(k.source, k.destination, nullptr), 1);
    EXPECT_EQ(c->activeMethod, 1);
    EXPECT_EQ(c->enabledMethods, 1);
    EXPECT_EQ(c->gamma, 45);
    EXPECT_EQ(c->mode, k.mode) << k.source << " " << k.destination;
    EXPECT_EQ(c->ycckTables != nullptr, k.ycck);
    EXPECT_EQ(c->whitePoint, nullptr);
  }
}

// The method chosen for 32 goes into the handle, while the caller's record keeps 32. Were it
// written back, a record used again for another pair of spaces would be tied to the first pair's
// choice.
TEST_F(CreateTest, AutomaticChoiceIsForThisConversionOnly) {
  // Method 2 is expected for CMYK or YCCK paired with RGB or BGR, and method 1 for the other rows.
  // CMYK to HSV therefore gets 1 although CMYK takes part.
  struct Case {
    ColorSpaceId source, destination;
    std::int32_t method, mode;
  } cases[] = {
      {CS_YUV, CS_HSV, 1, 2},  {CS_CMYK, CS_BGR, 2, 1}, {CS_RGB, CS_CMYK, 2, 1},
      {CS_LAB, CS_RGB, 1, 1},  {CS_YCCK, CS_BGR, 2, 1}, {CS_CMYK, CS_HSV, 1, 2},
  };
  for (const Case& k : cases) {
    ConversionParams p = Params(32, 32);
    Conversion c;
    ASSERT_EQ(c.Create(k.source, k.destination, &p), 1) << k.source << " " << k.destination;
    EXPECT_EQ(c->activeMethod, k.method);
    EXPECT_EQ(c->enabledMethods, k.method);
    EXPECT_EQ(c->mode, k.mode);
    EXPECT_EQ(p.activeMethod, 32);
    EXPECT_EQ(p.enabledMethods, 32);
    EXPECT_EQ(c->builtInTransform != nullptr, k.method == 2);
  }
}

// Reads the chosen formats back from the handle, then runs pixels and compares them with a
// transform made directly for the same formats and white point. The formats alone would not reveal
// a wrong white.
TEST_F(CreateTest, BuiltInProfilesPickFormatsAndWhite) {
  // Without a white point: code 50, built-in profiles.
  ConversionParams p = Params(2, 2);
  Conversion cmyk;
  ASSERT_EQ(cmyk.Create(CS_CMYK, CS_BGR, &p), 1);
  EXPECT_EQ(cmyk->sourceFormat, static_cast<std::int32_t>(PF_CMYK_8));
  EXPECT_EQ(cmyk->destinationFormat, static_cast<std::int32_t>(PF_BGR_8));
  ASSERT_NE(cmyk->whitePoint, nullptr);
  EXPECT_EQ(cmyk->whitePoint->code, 50);
  // 64 pixels take 256 bytes as CMYK and 192 as BGR or RGB, so the same two buffers serve all
  // three runs.
  const Bytes source = RandomBytes(4 * 64, 7);
  Bytes out(3 * 64);
  ASSERT_EQ(ConversionRun(cmyk.get(), source.data(), out.data(), 64, 1, 0, 0), 1);
  EXPECT_EQ(out, ReferenceTransform(PF_CMYK_8, PF_BGR_8, source, 64, 50));

  // YCCK takes part as CMYK; RGB to Lab takes the Lab profile.
  Conversion ycck, lab;
  ASSERT_EQ(ycck.Create(CS_RGB, CS_YCCK, &p), 1);
  EXPECT_EQ(ycck->sourceFormat, static_cast<std::int32_t>(PF_RGB_8));
  EXPECT_EQ(ycck->destinationFormat, static_cast<std::int32_t>(PF_CMYK_8));
  ASSERT_EQ(lab.Create(CS_BGR, CS_LAB, &p), 1);
  EXPECT_EQ(lab->sourceFormat, static_cast<std::int32_t>(PF_BGR_8));
  EXPECT_EQ(lab->destinationFormat, static_cast<std::int32_t>(PF_LAB_8));

  // An illuminant code, and a chromaticity (code 0).
  WhitePoint d65{65, 0, 0.0, 0.0};
  p.whitePoint = &d65;
  Conversion byCode;
  ASSERT_EQ(byCode.Create(CS_CMYK, CS_RGB, &p), 1);
  ASSERT_EQ(ConversionRun(byCode.get(), source.data(), out.data(), 64, 1, 0, 0), 1);
  EXPECT_EQ(out, ReferenceTransform(PF_CMYK_8, PF_RGB_8, source, 64, 65));
  WhitePoint xy{0, 0, 0.3127, 0.329};
  p.whitePoint = &xy;
  Conversion byXy;
  ASSERT_EQ(byXy.Create(CS_CMYK, CS_RGB, &p), 1);
  // The expected bytes come from a transform created with the same x and y, since the comparisons
  // above describe the white by an illuminant code and this one has none.
  std::int32_t status = 0;
  IccTransform* t = IccTransformCreateXy(PF_CMYK_8, PF_RGB_8, 0.3127, 0.329, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0, 0, &status);
  ASSERT_EQ(status, 1);
  Bytes expected(3 * 64);
  IccTransformRun(t, source.data(), expected.data(), 64);
  IccTransformRelease(t);
  ASSERT_EQ(ConversionRun(byXy.get(), source.data(), out.data(), 64, 1, 0, 0), 1);
  EXPECT_EQ(out, expected);
}

// Profiles can come from the registered table or from the library fallback, so both are turned
// off. The lookup's own error number, 1813 for a missing type, must then come out as the status.
TEST_F(CreateTest, NoProfileResourcesGiveTheSystemNumber) {
  ctkit::runtime::ClearResources();
  ctkit::icc::SetLibraryProfileFallback(false);
  ConversionParams p = Params(2, 2);
  ConversionHandle* h = kUntouched;
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), 1813);
  EXPECT_EQ(h, kUntouched);
  // The resource table is shared by the whole process, so the profiles are put back for the tests
  // that follow.
  ctkit::icc::SetLibraryProfileFallback(true);
  RegisterProfiles();
}

// The caller profiles are the very bytes of the built-in ones, so every way of supplying them has
// to give the same pixels and one expected result serves all cases.
TEST_F(CreateTest, CallerProfilesFromBlocksAndFiles) {
  using ctkit::builtin::kBuiltinProfiles;
  const auto& rgb = kBuiltinProfiles[0];
  const auto& cmyk = kBuiltinProfiles[2];
  // Pins the array positions used here. If the built-in profiles were reordered, the test would
  // stop at this line instead of failing later with unexplained pixel differences.
  ASSERT_EQ(rgb.id, 105u);
  ASSERT_EQ(cmyk.id, 107u);
  const Bytes source = RandomBytes(4 * 50, 11);
  const Bytes expected = ReferenceTransform(PF_CMYK_8, PF_RGB_8, source, 50);
  const std::string cmykPath = dir_.Path("cmyk.icc");
  const std::string rgbPath = dir_.Path("rgb.icc");
  WriteBytes(cmykPath, Bytes(cmyk.data, cmyk.data + cmyk.size));
  WriteBytes(rgbPath, Bytes(rgb.data, rgb.data + rgb.size));
  const MemoryProfile cmykBlock{0, cmyk.data, cmyk.size};
  const MemoryProfile rgbBlock{0, rgb.data, rgb.size};

  struct Case {
    const char* what;
    std::function<void(ConversionParams&)> fill;
  } cases[] = {
      {"two blocks", [&](ConversionParams& p) { p.sourceProfileMemory = &cmykBlock; p.destinationProfileMemory = &rgbBlock; }},
      {"two files", [&](ConversionParams& p) {
         std::strcpy(p.sourceProfileName, cmykPath.c_str());
         std::strcpy(p.destinationProfileName, rgbPath.c_str());
       }},
      // A block wins over a name that names nothing.
      {"block over name", [&](ConversionParams& p) {
         p.sourceProfileMemory = &cmykBlock;
         std::strcpy(p.sourceProfileName, "/nonexistent");
       }},
      // No destination: the built-in profile of the format.
      {"source only", [&](ConversionParams& p) { std::strcpy(p.sourceProfileName, cmykPath.c_str()); }},
  };
  for (const Case& k : cases) {
    ConversionParams p = Params(4, 4);
    k.fill(p);
    Conversion c;
    ASSERT_EQ(c.Create(CS_CMYK, CS_RGB, &p), 1) << k.what;
    EXPECT_NE(c->callerTransform, nullptr);
    // Only method 4 is enabled, so there is no separate built-in transform, even in the case where
    // a built-in profile stands in for the destination.
    EXPECT_EQ(c->builtInTransform, nullptr);
    EXPECT_EQ(c->sourceFormat, static_cast<std::int32_t>(PF_CMYK_8));
    Bytes out(3 * 50);
    ASSERT_EQ(ConversionRun(c.get(), source.data(), out.data(), 50, 1, 0, 0), 1);
    EXPECT_EQ(out, expected) << k.what;
  }

  // A destination name that names no file is an error, not the built-in profile.
  ConversionParams p = Params(4, 4);
  // The source is valid from here on, so both -8 results below are due to the destination name.
  p.sourceProfileMemory = &cmykBlock;
  std::strcpy(p.destinationProfileName, dir_.Path("typo.icc").c_str());
  ConversionHandle* h = kUntouched;
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -8);
  // Fills the field to its last byte and leaves no room for a terminator. Such a name must be
  // refused like a missing file.
  std::memset(p.destinationProfileName, 'a', sizeof p.destinationProfileName);
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -8);
  // Bytes that are no profile.
  const Bytes junk(200, 0x41);
  const MemoryProfile junkBlock{0, junk.data(), static_cast<std::uint32_t>(junk.size())};
  // An empty name counts as no destination given, which leaves the junk source block as the one
  // thing wrong.
  p.destinationProfileName[0] = '\0';
  p.sourceProfileMemory = &junkBlock;
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -787);
  EXPECT_EQ(h, kUntouched);

  // Both methods: both transforms, released with the conversion.
  p = Params(2, 6);
  // Enabled 6 is 2 + 4, so both transforms must exist although only method 2 is active. The fresh
  // record has also dropped the junk block set above.
  p.sourceProfileMemory = &cmykBlock;
  Conversion both;
  ASSERT_EQ(both.Create(CS_CMYK, CS_RGB, &p), 1);
  EXPECT_NE(both->builtInTransform, nullptr);
  EXPECT_NE(both->callerTransform, nullptr);
}

// One parameter record carries both option records, and each handle keeps only what its own spaces
// use: CMYK options for RGB to CMYK, the layout for YUV to RGB, neither for RGB to HSV.
TEST_F(CreateTest, OptionRecordsAreCopied) {
  CmykOptions cmyk{CT_CMYK_OPTIONS_SIZE, 250, 1};
  const std::int32_t offsets[] = {0, 2, 1, 3};
  YuvLayout yuv{CT_YUV_LAYOUT_SIZE, 0, 2, 1, 2, 1, offsets, 2, 0, 0};
  ConversionParams p = Params(1, 1);
  p.cmykOptions = &cmyk;
  p.yuvLayout = &yuv;
  Conversion c, y, none;
  ASSERT_EQ(c.Create(CS_RGB, CS_CMYK, &p), 1);
  ASSERT_EQ(y.Create(CS_YUV, CS_RGB, &p), 1);
  ASSERT_EQ(none.Create(CS_RGB, CS_HSV, &p), 1);
  // Changed after the creations, so a handle that merely kept the caller's pointers would now read
  // 1 and 9 instead of 250 and 2.
  cmyk.BlackRatio = 1;
  yuv.groupPixels = 9;
  ASSERT_NE(c->cmykOptions, nullptr);
  EXPECT_EQ(c->cmykOptions->BlackRatio, 250);
  EXPECT_EQ(c->yuvLayout, nullptr);
  ASSERT_NE(y->yuvLayout, nullptr);
  EXPECT_EQ(y->yuvLayout->groupPixels, 2);
  EXPECT_EQ(y->cmykOptions, nullptr);
  EXPECT_EQ(none->cmykOptions, nullptr);
  EXPECT_EQ(none->yuvLayout, nullptr);
}

// Every allocation of a creation failing in turn: the failure status, the
// location untouched and every block given back.
void WalkCreate(ColorSpaceId source, ColorSpaceId destination, const ConversionParams& p,
                std::int64_t blocks) {
  int failures = 0;
  // Pass n makes the nth allocation fail, and the first success ends the walk. A creation with 5
  // allocations fails for n = 1 to 5 and succeeds at n = 6, which leaves failures at 5. The 400
  // only bounds the loop.
  for (int n = 1; n < 400; ++n) {
    ConversionHandle* h = kUntouched;
    HostDiagFailAllocation(n);
    const std::int32_t status = ConversionCreate(&h, source, destination, &p);
    // On the successful pass the nth allocation was not reached, so the failure may still be
    // armed. It is switched off before anything else can allocate.
    HostDiagFailAllocation(0);
    if (status == 1) {
      EXPECT_NE(h, kUntouched);
      EXPECT_EQ(ConversionRelease(h), 1);
      break;
    }
    ++failures;
    // The profile reader reports a tag it could not read as an unusable
    // profile.
    EXPECT_TRUE(status == -3 || status == -787 || status == -788) << n << ": " << status;
    EXPECT_EQ(h, kUntouched) << n;
    EXPECT_EQ(HostDiagLiveBlocks(), blocks) << n;
  }
  // Without a minimum, a creation that succeeded at n = 1 would pass with none of the failure
  // checks ever run.
  EXPECT_GE(failures, 3);
  EXPECT_EQ(HostDiagLiveBlocks(), blocks);
}

TEST_F(CreateTest, EveryAllocationFailureReleasesEverything) {
  WalkCreate(CS_CMYK, CS_RGB, Params(2, 2), blocks_);
  static const CmykOptions cmyk{CT_CMYK_OPTIONS_SIZE, 250, 1};
  static const LabOptions lab{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 128, 255};
  // Enabled 3 is 1 + 2, so these walks cover the copies of the option records as well as the
  // built-in transform.
  ConversionParams p = Params(1, 3);
  p.cmykOptions = &cmyk;
  WalkCreate(CS_YCCK, CS_RGB, p, blocks_);
  p.labOptions = &lab;
  WalkCreate(CS_LAB, CS_BGR, p, blocks_);
  // WalkCreate passes a parameter record every time, so creations without one are tried here. No
  // profile is read for them, and the status must be exactly -3, not one of the three WalkCreate
  // accepts.
  ConversionHandle* h = kUntouched;
  HostDiagFailAllocation(1);
  EXPECT_EQ(ConversionCreate(&h, CS_HSV, CS_HSV, nullptr), -3);
  HostDiagFailAllocation(2);
  EXPECT_EQ(ConversionCreate(&h, CS_YCCK, CS_RGB, nullptr), -3);
  HostDiagFailAllocation(3);
  EXPECT_EQ(ConversionCreate(&h, CS_YCCK, CS_RGB, nullptr), -3);
  HostDiagFailAllocation(0);
  EXPECT_EQ(h, kUntouched);
}

// Six threads create and release conversions at once while the main thread compares block counts.
// Each rendezvous takes 7 arrivals, the workers and the main thread, so both counts are taken
// while the workers stand still.
TEST_F(CreateTest, CreatingAndReleasingOnManyThreads) {
  constexpr int kThreads = 6;
  // Each thread's first engine call gives it an entry of its own; the
  // count is taken once all of them have made one.
  ctkit::test::Rendezvous warmed(kThreads + 1), go(kThreads + 1), done(kThreads + 1),
      counted(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ConversionHandle* first = nullptr;
      // A worker that simply returned would leave the rest waiting for a seventh arrival, so a
      // failed call ends the process.
      if (ConversionCreate(&first, CS_RGB, CS_RGB, nullptr) != 1 || ConversionRelease(first) != 1) std::abort();
      warmed.ArriveAndWait();
      go.ArriveAndWait();  // the count is taken in between
      std::vector<ConversionHandle*> mine;
      for (int i = 0; i < 150; ++i) {
        ConversionHandle* h = nullptr;
        if (ConversionCreate(&h, t % 2 ? CS_HSV : CS_RGB, t % 2 ? CS_RGB : CS_YCCK, nullptr) != 1) std::abort();
        mine.push_back(h);
        // Releases the oldest handle on every third creation. Of 150 handles 50 go this way, at i
        // = 2, 5 up to 149, and the loop below releases the remaining 100. Additions and removals
        // by different threads thus mix in the list of live conversions.
        if (i % 3 == 2) {
          if (ConversionRelease(mine.front()) != 1) std::abort();
          mine.erase(mine.begin());
        }
      }
      for (ConversionHandle* h : mine) {
        if (ConversionRelease(h) != 1) std::abort();
      }
      done.ArriveAndWait();
      counted.ArriveAndWait();  // a thread that ends gives its entries back
    });
  }
  warmed.ArriveAndWait();
  // The workers are held between warmed and go, each with its own thread entries already made, so
  // this figure excludes any conversion and includes those entries.
  const std::int64_t blocks = HostDiagLiveBlocks();
  go.ArriveAndWait();
  done.ArriveAndWait();
  EXPECT_EQ(HostDiagLiveBlocks(), blocks);
  counted.ArriveAndWait();
  for (auto& t : threads) t.join();
  // Both ends are checked because a faulty unlink could clear one and leave the other pointing at
  // a released conversion.
  EXPECT_EQ(ctkit::color::LiveConversions().head, nullptr);
  EXPECT_EQ(ctkit::color::LiveConversions().tail, nullptr);
  blocks_ = HostDiagLiveBlocks();  // the ended threads' entries stay
}

}  // namespace
}  // namespace et
