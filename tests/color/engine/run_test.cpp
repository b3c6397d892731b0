// Running and releasing conversions: the checks, copies, the kernels with
// the conversion's options, the two-step mode, the ICC paths with rows and
// pads, YCCK, and runs on several threads.
#include <cstring>
#include <thread>

#include "color/engine/engine_fixture.h"
#include "color/engine/module_run.h"
#include "color/kernels/kernels.h"
#include "color/kernels/lab_fixed.h"
#include "color/kernels/support.h"
#include "color/kernels/yuv_layout.h"
#include "color/kernels/ycck.h"
#include "host_diagnostics.h"

namespace et {
namespace {

namespace cc = ctkit::color;

// Through the fixture's block count, a run that keeps a temporary buffer fails its test at
// teardown, even when its status and bytes were right.
class RunTest : public EngineTest {};

TEST_F(RunTest, ArgumentAndHandleChecks) {
  Conversion c;
  ASSERT_EQ(c.Create(CS_RGB, CS_HSV, nullptr), 1);
  Bytes in(3 * 8, 1), out(3 * 8, 0);
  struct Case {
    const char* what;
    const ConversionHandle* handle;
    const void* source;
    void* destination;
    std::int32_t width, rows, sa, da, status;
  } cases[] = {
      {"no handle", nullptr, in.data(), out.data(), 8, 1, 0, 0, -13},
      {"no source", c.get(), nullptr, out.data(), 8, 1, 0, 0, -13},
      {"no destination", c.get(), in.data(), nullptr, 8, 1, 0, 0, -13},
      {"width 0", c.get(), in.data(), out.data(), 0, 1, 0, 0, -13},
      {"rows 0", c.get(), in.data(), out.data(), 8, 0, 0, 0, -13},
      {"negative alignment", c.get(), in.data(), out.data(), 8, 1, -1, 0, -13},
      {"unreadable handle", reinterpret_cast<const ConversionHandle*>(16), in.data(), out.data(), 8, 1, 0, 0, -60},
  };
  // Address 16 is not null, so it gets past the -13 checks and ends at -60, the status also used
  // below for ranges that do not fit.
  for (const Case& k : cases) {
    EXPECT_EQ(ConversionRun(k.handle, k.source, k.destination, k.width, k.rows, k.sa, k.da), k.status) << k.what;
  }
  // One output buffer serves all the refused calls, so a single comparison at the end shows that
  // none of them wrote to it.
  EXPECT_EQ(out, Bytes(24, 0));

  // Source and destination ranges, with the pads.
  kt::Guarded src(3 * 8 * 2 + 1), dst(3 * 8 * 2);
  // Two rows of 8 RGB pixels take 48 bytes, which fills the destination exactly and leaves one
  // spare source byte.
  EXPECT_EQ(ConversionRun(c.get(), src.data(), dst.data(), 8, 2, 0, 0), 1);
  // Alignment 5 raises the 24-byte row to 25, so two rows need 50 bytes and the destination has
  // 48.
  EXPECT_EQ(ConversionRun(c.get(), src.data(), dst.data(), 8, 2, 0, 5), -60);
  EXPECT_EQ(ConversionRun(c.get(), src.data() + 1, dst.data(), 8, 2, 0, 0), 1);
  // The pad after the last row counts too: without it the rows would end at 25 + 24 = 49 and fit
  // the 49 source bytes, but the range is taken as 50.
  EXPECT_EQ(ConversionRun(c.get(), src.data(), dst.data(), 8, 2, 5, 0), -60);

  // A copy of the record at another address is no conversion.
  ConversionHandle copy;
  std::memcpy(&copy, c.get(), sizeof copy);
  EXPECT_EQ(ConversionRun(&copy, in.data(), out.data(), 8, 1, 0, 0), -261);
  EXPECT_EQ(ConversionRelease(&copy), -261);

  // An active method that converts nothing is reported.
  ConversionParams p = Params(3, 1);
  Conversion odd;
  // Creation accepts this pair of methods; the fault comes out at the first run, so a successful
  // Create does not prove that a conversion can run.
  ASSERT_EQ(odd.Create(CS_RGB, CS_HSV, &p), 1);
  EXPECT_EQ(ConversionRun(odd.get(), in.data(), out.data(), 8, 1, 0, 0), -786);
  // Automatic only as a pair: 32 beside another enabled method stays 32.
  p = Params(32, 33);
  Conversion automatic;
  ASSERT_EQ(automatic.Create(CS_CMYK, CS_RGB, &p), 1);
  EXPECT_EQ(ConversionRun(automatic.get(), in.data(), out.data(), 2, 1, 0, 0), -786);

  // Identifiers without a bits-per-pixel figure.
  Conversion planar, unknown;
  ASSERT_EQ(planar.Create(CS_RGB, CS_YVU9, nullptr), 1);
  // Both identifiers are equal here, yet the run below reports -785 instead of treating the pair
  // as a plain copy.
  ASSERT_EQ(unknown.Create(200, 200, nullptr), 1);
  EXPECT_EQ(ConversionRun(planar.get(), in.data(), out.data(), 4, 1, 0, 0), -785);
  EXPECT_EQ(ConversionRun(unknown.get(), in.data(), out.data(), 4, 1, 0, 0), -785);
}

// The entry for the module's own blocks makes every check of the public
// run but the memory probes: the same statuses for every argument and handle
// fault, and the same bytes and status where the run converts.
TEST_F(RunTest, ModuleBufferRunsCheckAndConvertAsThePublicRun) {
  ConversionParams p = Params(2, 2);
  Conversion cmyk, hsv, planar;
  ASSERT_EQ(cmyk.Create(CS_CMYK, CS_BGR, &p), 1);
  ASSERT_EQ(hsv.Create(CS_RGB, CS_HSV, nullptr), 1);
  ASSERT_EQ(planar.Create(CS_RGB, CS_YVU9, nullptr), 1);
  ConversionHandle* released = nullptr;
  ASSERT_EQ(ConversionCreate(&released, CS_CMYK, CS_RGB, nullptr), 1);
  // The pointer is kept on purpose after the release: its address is what the table below passes
  // as the released handle.
  ASSERT_EQ(ConversionRelease(released), 1);
  ConversionHandle copy;
  std::memcpy(&copy, hsv.get(), sizeof copy);
  // 480 bytes cover the largest case, 40 pixels by 2 rows at 3 bytes, which is 240; the padded
  // CMYK source needs 3 rows of 56, which is 168.
  const Bytes in = RandomBytes(4 * 3 * 40, 17);
  struct Case {
    const char* what;
    const ConversionHandle* handle;
    bool source, destination;
    std::int32_t width, rows, sa, da, status;
  } cases[] = {
      {"no handle", nullptr, true, true, 8, 1, 0, 0, -13},
      {"no source", cmyk.get(), false, true, 8, 1, 0, 0, -13},
      {"no destination", cmyk.get(), true, false, 8, 1, 0, 0, -13},
      {"width 0", cmyk.get(), true, true, 0, 1, 0, 0, -13},
      {"negative alignment", cmyk.get(), true, true, 8, 1, 0, -1, -13},
      {"unreadable handle", reinterpret_cast<const ConversionHandle*>(16), true, true, 8, 1, 0, 0, -60},
      {"released handle", released, true, true, 8, 1, 0, 0, -261},
      {"copied record", &copy, true, true, 8, 1, 0, 0, -261},
      {"no bits per pixel", planar.get(), true, true, 4, 1, 0, 0, -785},
      {"one CMYK row", cmyk.get(), true, true, 40, 1, 0, 0, 1},
      {"three CMYK rows with pads", cmyk.get(), true, true, 13, 3, 8, 4, 1},
      {"a kernel", hsv.get(), true, true, 40, 2, 0, 0, 1},
  };
  for (const Case& k : cases) {
    // Both outputs start with the same fill, so the comparison at the end of the loop also covers
    // pads and refused calls: a byte written by one entry alone shows up as a difference.
    Bytes viaPublic(4 * 3 * 40, 0x5A), viaModule(4 * 3 * 40, 0x5A);
    const std::int32_t statusPublic = ConversionRun(k.handle, k.source ? in.data() : nullptr,
                                                    k.destination ? viaPublic.data() : nullptr, k.width, k.rows,
                                                    k.sa, k.da);
    const std::int32_t statusModule = cc::ConversionRunOnModuleBuffers(
        k.handle, k.source ? in.data() : nullptr, k.destination ? viaModule.data() : nullptr, k.width, k.rows,
        k.sa, k.da);
    EXPECT_EQ(statusPublic, k.status) << k.what;
    EXPECT_EQ(statusModule, k.status) << k.what;
    EXPECT_EQ(viaModule, viaPublic) << k.what;
  }
}

// Liveness goes by address, so no other conversion may be created between the release and the
// calls below. A new record could be given the same address and would then pass as live.
TEST_F(RunTest, ReleasedHandlesAreRefused) {
  ConversionHandle* h = nullptr;
  ASSERT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, nullptr), 1);
  ASSERT_EQ(ConversionRelease(h), 1);
  Bytes in(4, 0), out(3, 0);
  EXPECT_EQ(ConversionRun(h, in.data(), out.data(), 1, 1, 0, 0), -261);
  EXPECT_EQ(ConversionRelease(h), -261);
  EXPECT_EQ(ConversionRelease(nullptr), -13);
  // Release answers -13 for this address where a run answers -60, so the two entries do not share
  // one status for an unreadable handle.
  EXPECT_EQ(ConversionRelease(reinterpret_cast<ConversionHandle*>(16)), -13);
}

TEST_F(RunTest, CopiesSkipPadsAndRefuseUnequalPadsInPlace) {
  Conversion c;
  ASSERT_EQ(c.Create(CS_RGB, CS_RGB, nullptr), 1);
  const Bytes in = RandomBytes(32, 3);
  // Two rows of 5 pixels: source rows of 16 bytes, destination rows of 15.
  Bytes out(30, 0xEE);
  // A row is 15 bytes. Source alignment 4 makes its stride 16, so the second row is read from byte
  // 16; destination alignment 1 keeps 15, so it is written at byte 15.
  ASSERT_EQ(ConversionRun(c.get(), in.data(), out.data(), 5, 2, 4, 1), 1);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 15, out.begin()));
  EXPECT_TRUE(std::equal(in.begin() + 16, in.begin() + 31, out.begin() + 15));
  // The other way round the destination pad stays as it was.
  Bytes padded(32, 0xEE);
  ASSERT_EQ(ConversionRun(c.get(), in.data(), padded.data(), 5, 2, 1, 4), 1);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 15, padded.begin()));
  EXPECT_EQ(padded[15], 0xEE);
  EXPECT_TRUE(std::equal(in.begin() + 15, in.begin() + 30, padded.begin() + 16));
  EXPECT_EQ(padded[31], 0xEE);

  Bytes same = in;
  // Four pixels are 12 bytes, already a multiple of 4, so both strides are equal and each row
  // lands on itself.
  EXPECT_EQ(ConversionRun(c.get(), same.data(), same.data(), 4, 2, 4, 4), 1);  // rows of 12
  EXPECT_EQ(same, in);
  // Five pixels give strides of 16 and 15 in the same buffer, so the second row would have to move
  // from byte 16 to byte 15. The run refuses with -351 and leaves the bytes alone.
  EXPECT_EQ(ConversionRun(c.get(), same.data(), same.data(), 5, 2, 4, 1), -351);
  EXPECT_EQ(same, in);
}

// Width 8 suits every layout; sources come from RGB through the direct
// conversion so that they hold values the space can have.
TEST_F(RunTest, BuiltInMethodMatchesTheDirectConversion) {
  const ColorSpaceId spaces[] = {CS_YUV, CS_CMYK, CS_HSV, CS_HLS, CS_YIQ, CS_CMY, CS_LAB,
                                 CS_XYZ, CS_YUY2, CS_YCCK, CS_Y41P, CS_UYVY, CS_YCBCR, CS_HSI};
  const std::int32_t w = 8, rows = 3;
  const Bytes rgb = RandomBytes(3 * w * rows, 21);
  for (ColorSpaceId id : spaces) {
    for (ColorSpaceId hub : {CS_RGB, CS_BGR}) {
      // 24 * 8 * 3 + 64 gives 640 bytes for each buffer, well above the 96 that three rows of 8
      // pixels need at four bytes a pixel. All start at zero, so bytes past the written rows
      // compare equal.
      Bytes encoded(24 * w * rows + 64), viaRun(encoded.size()), viaDirect(encoded.size());
      ASSERT_EQ(ConvertDirect(CS_RGB, id, rgb.data(), encoded.data(), w, rows, 0, 0), 1) << id;
      Conversion to, from;
      ASSERT_EQ(to.Create(hub, id, nullptr), 1);
      ASSERT_EQ(from.Create(id, hub, nullptr), 1);
      ASSERT_EQ(ConversionRun(to.get(), rgb.data(), viaRun.data(), w, rows, 0, 4), 1);
      ConvertDirect(hub, id, rgb.data(), viaDirect.data(), w, rows, 0, 4);
      EXPECT_EQ(viaRun, viaDirect) << "to " << id << " hub " << hub;
      // Both buffers are cleared before the reverse direction, because results left from the first
      // comparison are equal already and would hide a run that wrote nothing.
      std::fill(viaRun.begin(), viaRun.end(), 0);
      std::fill(viaDirect.begin(), viaDirect.end(), 0);
      ASSERT_EQ(ConversionRun(from.get(), encoded.data(), viaRun.data(), w, rows, 0, 4), 1);
      ConvertDirect(id, hub, encoded.data(), viaDirect.data(), w, rows, 0, 4);
      EXPECT_EQ(viaRun, viaDirect) << "from " << id << " hub " << hub;
    }
  }
}

TEST_F(RunTest, TwoStepModeIsTheDirectConversion) {
  const Bytes yuv = RandomBytes(3 * 7 * 2 + 8, 5);
  Conversion c;
  ASSERT_EQ(c.Create(CS_YUV, CS_HSV, nullptr), 1);
  // Neither side is RGB or BGR, which is what leads to mode 2. Without this check the test could
  // pass through another path and prove nothing about the two-step one.
  ASSERT_EQ(c->mode, 2);
  Bytes viaRun(64, 0), viaDirect(64, 0);
  // Seven pixels are 21 bytes, and both alignment 4 and alignment 8 raise that to 24, so the two
  // rows take 48 of the 50 source bytes and 48 of the 64 destination bytes.
  ASSERT_EQ(ConversionRun(c.get(), yuv.data(), viaRun.data(), 7, 2, 4, 8), 1);
  ASSERT_EQ(ConvertDirect(CS_YUV, CS_HSV, yuv.data(), viaDirect.data(), 7, 2, 4, 8), 1);
  EXPECT_EQ(viaRun, viaDirect);
  // The direct conversion's refusals are the run's result: an odd YUY2
  // width converts nothing and says so.
  Conversion odd;
  ASSERT_EQ(odd.Create(CS_YUY2, CS_HSV, nullptr), 1);
  Bytes untouched(64, 0x5A);
  EXPECT_EQ(ConversionRun(odd.get(), yuv.data(), untouched.data(), 3, 1, 0, 0), -13);
  EXPECT_EQ(untouched, Bytes(64, 0x5A));
}

// The built-in kernel's status is the run's: a sub-sampled encoder reports
// an odd width after converting, its decoder converts nothing, and a YCCK
// kernel without its row buffer writes nothing.
TEST_F(RunTest, BuiltInKernelStatusesAreTheRunsResult) {
  const Bytes rgb = RandomBytes(3 * 3, 41);
  Conversion encode, decode, ycck;
  ASSERT_EQ(encode.Create(CS_RGB, CS_YUY2, nullptr), 1);
  ASSERT_EQ(decode.Create(CS_YUY2, CS_RGB, nullptr), 1);
  ASSERT_EQ(ycck.Create(CS_YCCK, CS_BGR, nullptr), 1);
  Bytes yuy2(8, 0x5A);
  // Three pixels make one whole pair and a single left over. The status is -796, yet the pair's
  // four bytes are in the output, so a caller must not take this status to mean an untouched
  // destination.
  EXPECT_EQ(ConversionRun(encode.get(), rgb.data(), yuy2.data(), 3, 1, 0, 0), -796);
  EXPECT_NE(Bytes(yuy2.begin(), yuy2.begin() + 4), Bytes(4, 0x5A));  // the pair was converted
  Bytes out(9, 0x5A);
  // Here the odd width gives 0, while the two-step mode gave -13 for the same source space: each
  // path passes on the status of the code it calls.
  EXPECT_EQ(ConversionRun(decode.get(), yuy2.data(), out.data(), 3, 1, 0, 0), 0);
  EXPECT_EQ(out, Bytes(9, 0x5A));
  const std::int64_t blocks = HostDiagLiveBlocks();
  // The failure is armed after Create, so it hits the first allocation of the run itself. Setting
  // it back to 0 straight afterwards keeps it from reaching later allocations.
  HostDiagFailAllocation(1);
  EXPECT_EQ(ConversionRun(ycck.get(), yuy2.data(), out.data(), 2, 1, 0, 0), -3);
  HostDiagFailAllocation(0);
  EXPECT_EQ(out, Bytes(9, 0x5A));
  EXPECT_EQ(HostDiagLiveBlocks(), blocks);
}

TEST_F(RunTest, CmykOptionsGiveTheBlackRatio) {
  const CmykOptions options{CT_CMYK_OPTIONS_SIZE, 250, 1};
  ConversionParams p = Params(1, 1);
  p.cmykOptions = &options;
  const Bytes rgb = RandomBytes(3 * 40, 8);
  // 250 comes from the options record; 175 is the ratio a run uses when the conversion was created
  // without parameters.
  for (std::int32_t ratio : {250, 175}) {
    Conversion c;
    ASSERT_EQ(c.Create(CS_BGR, CS_CMYK, ratio == 250 ? &p : nullptr), 1);
    Bytes viaRun(160), viaKernel(160);
    ASSERT_EQ(ConversionRun(c.get(), rgb.data(), viaRun.data(), 40, 1, 0, 0), 1);
    // The last argument gives the hub's channel order: 0 here for BGR, as in the other direct
    // kernel calls of these tests, where 1 goes with RGB.
    cc::RgbToCmyk(rgb.data(), viaKernel.data(), 40, 1, 0, 0, ratio, 0);
    EXPECT_EQ(viaRun, viaKernel) << ratio;
  }
}

TEST_F(RunTest, YuvLayouts) {
  const std::int32_t packedOffsets[] = {0, 2, 1, 3};
  YuvLayout packed{CT_YUV_LAYOUT_SIZE, 0, 2, 1, 2, 1, packedOffsets, 2, 0, 0};
  ConversionParams p = Params(1, 1);
  p.yuvLayout = &packed;
  Conversion c;
  ASSERT_EQ(c.Create(CS_YUV, CS_RGB, &p), 1);
  const Bytes studio = {235, 128, 235, 128, 16, 128, 16, 128};
  Bytes out(12, 7);
  ASSERT_EQ(ConversionRun(c.get(), studio.data(), out.data(), 4, 1, 0, 0), 1);
  // Each group of four source bytes yields two pixels. 235 with 128 beside it becomes 254 in all
  // three channels, not 255, and 16 becomes 0.
  EXPECT_EQ(out, (Bytes{254, 254, 254, 254, 254, 254, 0, 0, 0, 0, 0, 0}));

  // A 4:2:0 plane layout of 4 by 2 pixels; refused with a padded source.
  const std::int32_t planeOrder[] = {0};
  YuvLayout planar{CT_YUV_LAYOUT_SIZE, 0, 2, 2, 2, 2, planeOrder, 0, 1, 1};
  p.yuvLayout = &planar;
  Conversion q;
  ASSERT_EQ(q.Create(CS_YUV, CS_BGR, &p), 1);
  // Eight luma bytes and two chroma planes of two bytes each make up the 12 bytes of a 4 by 2
  // picture.
  const Bytes planes = RandomBytes(12, 9);
  Bytes viaRun(24), viaKernel(24);
  ASSERT_EQ(ConversionRun(q.get(), planes.data(), viaRun.data(), 4, 2, 0, 0), 1);
  cc::YuvLayoutToHub(planar, planes.data(), viaKernel.data(), 4, 2, 0, 0, 0);
  EXPECT_EQ(viaRun, viaKernel);
  Bytes untouched(24, 9);
  // The refusal does not show in the status, which is still 1; the unchanged fill of 9s is the
  // sole sign that nothing was converted.
  EXPECT_EQ(ConversionRun(q.get(), planes.data(), untouched.data(), 4, 2, 4, 0), 1);
  EXPECT_EQ(untouched, Bytes(24, 9));

  // The other direction ignores the layout.
  Conversion back;
  p.yuvLayout = &packed;
  ASSERT_EQ(back.Create(CS_RGB, CS_YUV, &p), 1);
  const Bytes rgb = RandomBytes(12, 4);
  Bytes a(12), b(12);
  ASSERT_EQ(ConversionRun(back.get(), rgb.data(), a.data(), 4, 1, 0, 0), 1);
  ConvertDirect(CS_RGB, CS_YUV, rgb.data(), b.data(), 4, 1, 0, 0);
  EXPECT_EQ(a, b);
}

TEST_F(RunTest, LabOptionsSelectTheFixedPointTables) {
  // The values after the size and the zero run from lOffset, 10, to bRange, 220. They are uneven
  // on purpose of the comparison: a swapped pair of fields would change the bytes.
  const LabOptions options{CT_LAB_OPTIONS_SIZE, 0, 10, 90, 120, 200, 130, 220};
  ConversionParams p = Params(1, 1);
  p.labOptions = &options;
  Conversion encode, decode;
  ASSERT_EQ(encode.Create(CS_RGB, CS_LAB, &p), 1);
  ASSERT_EQ(decode.Create(CS_LAB, CS_BGR, &p), 1);
  // Creation builds both table sets whatever the direction, so an encoding conversion holds decode
  // tables as well.
  ASSERT_NE(encode->labEncode, nullptr);
  ASSERT_NE(encode->labDecode, nullptr);

  cc::LabEncodeTables enc{};
  cc::LabDecodeTables dec{};
  // The second argument must equal the one used when the conversion builds its own tables; with
  // another value the expected bytes below would no longer match.
  cc::BuildLabDecodeTables(options, 45, dec);
  ASSERT_TRUE(cc::BuildLabEncodeTables(options, 45, enc));
  const std::int32_t w = 33;
  // A row of 33 pixels is 99 bytes and alignment 2 makes it 100, so two rows fill the 200 bytes
  // exactly, pads included.
  const Bytes rgb = RandomBytes(3 * w * 2 + 2, 12);
  Bytes lab(3 * w * 2 + 2), expectLab(lab.size()), bgr(lab.size()), expectBgr(lab.size()), plain(lab.size());
  ASSERT_EQ(ConversionRun(encode.get(), rgb.data(), lab.data(), w, 2, 0, 2), 1);
  cc::RgbToLabFixed(enc, rgb.data(), expectLab.data(), w, 2, 0, 2, 1);
  EXPECT_EQ(lab, expectLab);
  ConvertDirect(CS_RGB, CS_LAB, rgb.data(), plain.data(), w, 2, 0, 2);
  EXPECT_NE(lab, plain);  // the encoding is not the plain kernel's

  // The alignments change sides here: the padded Lab rows just written are now the source, and the
  // BGR output is packed.
  ASSERT_EQ(ConversionRun(decode.get(), lab.data(), bgr.data(), w, 2, 2, 0), 1);
  cc::LabFixedToRgb(dec, lab.data(), expectBgr.data(), w, 2, 2, 0, 0);
  EXPECT_EQ(bgr, expectBgr);
}

TEST_F(RunTest, LabOptionsRoundTrip) {
  // L* over 0..255 and a*, b* offset by 128: the hub comes back closely.
  const LabOptions options{CT_LAB_OPTIONS_SIZE, 0, 0, 100, 128, 255, 128, 255};
  ConversionParams p = Params(1, 1);
  p.labOptions = &options;
  Conversion encode, decode;
  ASSERT_EQ(encode.Create(CS_BGR, CS_LAB, &p), 1);
  ASSERT_EQ(decode.Create(CS_LAB, CS_BGR, &p), 1);
  // Every grey level, then a seeded set of colours.
  const std::int32_t w = 256 + 4096;
  Bytes bgr = RandomBytes(3 * w, 13);
  // The first 256 pixels, 768 bytes, become greys from 0 to 255; the random bytes after them stay
  // as the colour sample.
  for (int v = 0; v < 256; ++v) std::fill_n(bgr.begin() + 3 * v, 3, static_cast<std::uint8_t>(v));
  Bytes lab(3 * w), back(3 * w);
  ASSERT_EQ(ConversionRun(encode.get(), bgr.data(), lab.data(), w, 1, 0, 0), 1);
  ASSERT_EQ(ConversionRun(decode.get(), lab.data(), back.data(), w, 1, 0, 0), 1);
  int worstGrey = 0, worst = 0;
  // The byte index picks the maximum that a difference goes to: below 768 it counts as grey, from
  // there on as colour. The two are kept apart because greys are held to the tighter limit, 5
  // against 24.
  for (std::size_t i = 0; i < bgr.size(); ++i) {
    const int d = std::abs(int{bgr[i]} - int{back[i]});
    (i < 3 * 256 ? worstGrey : worst) = std::max(i < 3 * 256 ? worstGrey : worst, d);
  }
  // Figures of the fixed-point encoding at 8 bits per channel.
  EXPECT_LE(worstGrey, 5);
  EXPECT_LE(worst, 24);
}

TEST_F(RunTest, YcckWhiteAndBlackForBothMethods) {
  const Bytes ycck = {255, 128, 128, 0, 0, 128, 128, 255};
  Conversion formula;
  ASSERT_EQ(formula.Create(CS_YCCK, CS_RGB, nullptr), 1);
  Bytes out(6, 7);
  ASSERT_EQ(ConversionRun(formula.get(), ycck.data(), out.data(), 2, 1, 0, 0), 1);
  EXPECT_EQ(out, (Bytes{255, 255, 255, 0, 0, 0}));

  // Method 2: the YCCK step, then the built-in CMYK profile's transform.
  ConversionParams p = Params(2, 2);
  Conversion profiles;
  ASSERT_EQ(profiles.Create(CS_YCCK, CS_BGR, &p), 1);
  ASSERT_EQ(ConversionRun(profiles.get(), ycck.data(), out.data(), 2, 1, 0, 0), 1);
  // These are the inks the YCCK step should hand on: Y 255 with neutral chroma and K 0 gives four
  // zeros, and Y 0 with K 255 gives four times 255.
  const Bytes inks = {0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(out, ReferenceTransform(PF_CMYK_8, PF_BGR_8, inks, 2));
  // The formula's exact white and black would mean that the profile had been passed over, so
  // method 2 must give something else.
  EXPECT_NE(out, (Bytes{255, 255, 255, 0, 0, 0}));

  // And back: hub white through the RGB-to-CMYK transform, then the tables.
  Conversion forward;
  ASSERT_EQ(forward.Create(CS_RGB, CS_YCCK, &p), 1);
  const Bytes white = {255, 255, 255, 0, 0, 0};
  Bytes viaRun(8), expected(8);
  ASSERT_EQ(ConversionRun(forward.get(), white.data(), viaRun.data(), 2, 1, 0, 0), 1);
  const Bytes cmyk = ReferenceTransform(PF_RGB_8, PF_CMYK_8, white, 2);
  cc::CmykToYcck(&cc::DefaultYcckTables(), cmyk.data(), expected.data(), 2, 1, 0, 0);
  EXPECT_EQ(viaRun, expected);
  Conversion forwardFormula;
  ASSERT_EQ(forwardFormula.Create(CS_RGB, CS_YCCK, nullptr), 1);
  ASSERT_EQ(ConversionRun(forwardFormula.get(), white.data(), viaRun.data(), 1, 1, 0, 0), 1);
  // Just one pixel was run, so the last four bytes of the buffer still belong to the profile run
  // above and are left out.
  EXPECT_EQ(Bytes(viaRun.begin(), viaRun.begin() + 4), (Bytes{255, 128, 128, 0}));
}

// Method 2 with YCCK over several padded rows: the tables' CMYK goes through
// the built-in-profile transform (and the reverse), the pads are skipped and
// never written; without memory the destination is left as it was.
TEST_F(RunTest, YcckProfileRunsChainTheTablesWithTheTransform) {
  constexpr std::int32_t w = 5, rows = 3;
  ConversionParams p = Params(2, 2);
  const cc::YcckTables& tables = cc::DefaultYcckTables();

  Conversion toRgb;
  ASSERT_EQ(toRgb.Create(CS_YCCK, CS_RGB, &p), 1);
  const Bytes ycck = RandomBytes(24 * rows, 31);  // rows of 20 bytes, alignment 8
  Bytes cmyk(4 * w * rows);
  ASSERT_EQ(cc::YcckToCmyk(&tables, ycck.data(), cmyk.data(), w, rows, 8, 0), 1);
  // The reference treats the 15 packed pixels as one row, which gives the same colours because
  // each pixel is converted on its own; the loop below then puts the rows 16 bytes apart.
  const Bytes rgb = ReferenceTransform(PF_CMYK_8, PF_RGB_8, cmyk, w * rows);
  Bytes out(16 * rows, 0xEE), expected(16 * rows, 0xEE);  // rows of 15 bytes, alignment 4
  for (int y = 0; y < rows; ++y) std::copy_n(rgb.begin() + 15 * y, 15, expected.begin() + 16 * y);
  ASSERT_EQ(ConversionRun(toRgb.get(), ycck.data(), out.data(), w, rows, 8, 4), 1);
  EXPECT_EQ(out, expected);

  Conversion toYcck;
  ASSERT_EQ(toYcck.Create(CS_RGB, CS_YCCK, &p), 1);
  const Bytes source = RandomBytes(16 * rows, 32);
  Bytes packed;
  // Source rows are 16 bytes apart with 15 in use. Dropping the sixteenth gives the packed pixels
  // the reference transform takes.
  for (int y = 0; y < rows; ++y) packed.insert(packed.end(), source.begin() + 16 * y, source.begin() + 16 * y + 15);
  const Bytes inks = ReferenceTransform(PF_RGB_8, PF_CMYK_8, packed, w * rows);
  Bytes back(24 * rows, 0xEE), backExpected(24 * rows, 0xEE);
  ASSERT_EQ(cc::CmykToYcck(&tables, inks.data(), backExpected.data(), w, rows, 0, 8), 1);
  ASSERT_EQ(ConversionRun(toYcck.get(), source.data(), back.data(), w, rows, 4, 8), 1);
  EXPECT_EQ(back, backExpected);

  // Each of the two buffers of either direction missing.
  const std::int64_t blocks = HostDiagLiveBlocks();
  // n chooses which allocation of a run fails, and it is set anew before each direction so that
  // both meet the same case. A failure at the second buffer must also give back the first, which
  // the block count checks.
  for (int n : {1, 2}) {
    Bytes untouched(24 * rows, 0x5A);
    HostDiagFailAllocation(n);
    EXPECT_EQ(ConversionRun(toRgb.get(), ycck.data(), untouched.data(), w, rows, 8, 4), -3) << n;
    HostDiagFailAllocation(n);
    EXPECT_EQ(ConversionRun(toYcck.get(), source.data(), untouched.data(), w, rows, 4, 8), -3) << n;
    HostDiagFailAllocation(0);
    EXPECT_EQ(untouched, Bytes(24 * rows, 0x5A)) << n;
    EXPECT_EQ(HostDiagLiveBlocks(), blocks) << n;
  }
}

// Per-pixel reference of CMYK to RGB through the built-in profiles.
Bytes CmykRows(const Bytes& packedCmyk, std::int32_t pixels) {
  return ReferenceTransform(PF_CMYK_8, PF_RGB_8, packedCmyk, pixels);
}

TEST_F(RunTest, ProfileRunsOverSeveralRowsWithPads) {
  ConversionParams p = Params(2, 2);
  Conversion c;
  ASSERT_EQ(c.Create(CS_CMYK, CS_RGB, &p), 1);
  // Three rows of width 5, destination alignment 4: rows at 0, 16 and 32.
  const Bytes cmyk = RandomBytes(4 * 15, 31);
  const Bytes packed = CmykRows(cmyk, 15);
  Bytes out(48, 0xAB);
  ASSERT_EQ(ConversionRun(c.get(), cmyk.data(), out.data(), 5, 3, 0, 4), 1);
  for (int row = 0; row < 3; ++row) {
    EXPECT_TRUE(std::equal(packed.begin() + 15 * row, packed.begin() + 15 * row + 15, out.begin() + 16 * row)) << row;
  }
  // The pads keep what the packed result left there.
  EXPECT_EQ(out[15], packed[15]);
  // The transform first leaves 45 packed bytes in the destination, and the rows are then moved
  // apart. Row 2 goes from 30 to 32 and row 1 from 15 to 16, so byte 31 keeps its packed value.
  // The last row has to move first: row 1 ends at byte 30, where row 2 still begins.
  EXPECT_EQ(out[31], packed[31]);
  // Packed data ends at byte 44 and the moved last row at byte 46, so this pad is never written.
  EXPECT_EQ(out[47], 0xAB);

  // Padded source rows, and pads wider than a row: every row still lands
  // whole at its place.
  for (std::int32_t alignment : {8, 16, 64}) {
    const std::int32_t rows = 9;
    Bytes source(static_cast<std::size_t>(rows) * 24, 0);
    // Each source row holds one 4-byte pixel and 20 bytes of pad, as alignment 24 asks.
    for (int row = 0; row < rows; ++row) std::copy_n(cmyk.begin() + 4 * row, 4, source.begin() + 24 * row);
    Bytes wanted(static_cast<std::size_t>(4 * rows));
    for (int row = 0; row < rows; ++row) std::copy_n(cmyk.begin() + 4 * row, 4, wanted.begin() + 4 * row);
    const Bytes rgb = CmykRows(wanted, rows);
    Bytes spread(static_cast<std::size_t>(rows) * alignment, 0);
    // The packed result is 27 bytes. With alignment 8, row 1 belongs at bytes 8 to 10, which still
    // hold parts of rows 2 and 3, so moving the rows in the wrong order would show here.
    ASSERT_EQ(ConversionRun(c.get(), source.data(), spread.data(), 1, rows, 24, alignment), 1);
    for (int row = 0; row < rows; ++row) {
      EXPECT_TRUE(std::equal(rgb.begin() + 3 * row, rgb.begin() + 3 * row + 3, spread.begin() + alignment * row))
          << alignment << " row " << row;
    }
  }
}

TEST_F(RunTest, ProfileRunWithoutMemoryGivesBackEverything) {
  ConversionParams p = Params(2, 2);
  Conversion c;
  ASSERT_EQ(c.Create(CS_CMYK, CS_RGB, &p), 1);
  const std::int64_t blocks = HostDiagLiveBlocks();
  const Bytes cmyk = RandomBytes(4 * 10, 2);
  Bytes out(40, 0);
  HostDiagFailAllocation(1);
  // Two rows with a destination pad need memory of their own; when it is refused the run gives -3
  // before writing a byte.
  EXPECT_EQ(ConversionRun(c.get(), cmyk.data(), out.data(), 5, 2, 0, 4), -3);
  HostDiagFailAllocation(0);
  EXPECT_EQ(HostDiagLiveBlocks(), blocks);
  EXPECT_EQ(out, Bytes(40, 0));
}

TEST_F(RunTest, OneConversionOnSeveralThreadsGivesOneThreadsBytes) {
  ConversionParams p = Params(2, 2);
  Conversion c;
  ASSERT_EQ(c.Create(CS_CMYK, CS_BGR, &p), 1);
  const std::int32_t w = 301, rows = 3;
  const Bytes cmyk = RandomBytes(4 * w * rows, 77);
  // 301 pixels are 903 bytes, and alignment 4 makes each row 904.
  const std::size_t outBytes = static_cast<std::size_t>(rows) * 904;
  Bytes expected(outBytes, 0);
  ASSERT_EQ(ConversionRun(c.get(), cmyk.data(), expected.data(), w, rows, 0, 4), 1);
  // All eight buffers exist before the first thread starts, and the vector must not grow while
  // they run, as each thread writes through a reference to its own element.
  std::vector<Bytes> results(8, Bytes(outBytes, 0));
  const std::int64_t before = HostDiagLiveBlocks();
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::fill(r.begin(), r.end(), 0);
        // A failed run ends the thread with its buffer just cleared, so the failure comes out as a
        // mismatch in the comparison after the joins.
        if (ConversionRun(c.get(), cmyk.data(), r.data(), w, rows, 0, 4) != 1) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const Bytes& r : results) EXPECT_EQ(r, expected);
  // The expected count is raised by what the threads left behind, or the teardown would report
  // those entries as blocks not given back. This must follow the joins, when the count has
  // settled.
  blocks_ += HostDiagLiveBlocks() - before;  // the ended threads' engine entries stay
}

}  // namespace
}  // namespace et
