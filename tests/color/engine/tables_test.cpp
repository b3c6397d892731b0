// The two table methods: "ET" resources and table files (one-strip
// little-endian TIFF images), and the bounds of the table-file reader.
#include <cstring>
#include <functional>

#include "color/engine/engine_fixture.h"
#include "color/engine/table_file.h"
#include "color/kernels/kernels.h"
#include "host_diagnostics.h"
#include "platform/platform.h"
#include "runtime/resources.h"

namespace et {
namespace {

namespace cc = ctkit::color;

Bytes Pattern(std::size_t n, std::uint32_t seed) { return RandomBytes(n, seed); }

// Low byte first, with no bounds check: `b` must already hold `at + 1`. Bits of `v` above the low
// 16 are dropped.
void PutU16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A little-endian TIFF file: header, a directory at 8 with the five tags
// the reader looks at (and one it skips), then the strip.
struct Tiff {
  std::uint32_t width = 0, length = 0, samples = 3;
  // A wrong offset here changes only the number in the strip tag; the strip's bytes still follow
  // the directory.
  std::int64_t stripOffset = -1;    // -1: right after the directory
  // Only the header's pointer takes this value. TiffBytes writes the directory at 8 whatever it
  // says, so another value makes the pointer miss it.
  std::int64_t directory = 8;
  std::int64_t entriesClaimed = -1;  // -1: the entries written
  Bytes strip;
};
Bytes TiffBytes(const Tiff& t) {
  const std::uint32_t entries = 6;
  // A 2-byte count, six 12-byte entries and a 4-byte link to the next directory make 78 bytes.
  // With the 8-byte header the strip starts at offset 86. The zero fill leaves the link at 0,
  // which in TIFF ends the chain of directories.
  const std::size_t directoryBytes = 2 + 12 * entries + 4;
  Bytes b(8 + directoryBytes, 0);
  b[0] = 'I', b[1] = 'I', b[2] = 42;
  PutU32(b, 4, static_cast<std::uint32_t>(t.directory));
  PutU16(b, 8, t.entriesClaimed < 0 ? entries : static_cast<std::uint32_t>(t.entriesClaimed));
  // Has to be taken before the strip is appended, while `b.size()` is still the offset where the
  // strip will begin.
  const std::uint32_t strip = t.stripOffset < 0 ? static_cast<std::uint32_t>(b.size())
                                                : static_cast<std::uint32_t>(t.stripOffset);
  // Each row is tag, field type and value, in the ascending tag order TIFF asks for. Type 3 is a
  // 16-bit value and type 4 a 32-bit one.
  const std::uint32_t tags[][3] = {{256, 4, t.width}, {257, 4, t.length}, {258, 3, 8},
                                   {262, 3, 2},       {273, 4, strip},    {277, 3, t.samples}};
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries start after the 8-byte header and the 2-byte count, so the strip offset, entry 4,
    // lies at 10 + 48 = 58.
    const std::size_t at = 10 + 12 * i;
    PutU16(b, at, tags[i][0]);
    PutU16(b, at + 2, tags[i][1]);
    PutU32(b, at + 4, 1);
    // Writing four bytes suits the 16-bit type too: little-endian order puts a small value in the
    // first two bytes of the field and zeros after it.
    PutU32(b, at + 8, tags[i][2]);
  }
  // Resized and copied rather than inserted: GCC 12 at -O3 misreads an
  // insert into a vector that just grew as an out-of-bounds copy.
  const std::size_t header = b.size();
  b.resize(header + t.strip.size());
  // An empty vector's `data()` may be null, which memcpy must not be given even for zero bytes.
  if (!t.strip.empty()) std::memcpy(b.data() + header, t.strip.data(), t.strip.size());
  return b;
}

class TablesTest : public EngineTest {
 protected:
  // Registrations outlive a test, but the vectors they point to are locals of its body and already
  // gone here, so the three ids are cleared before the next test can look them up.
  void TearDown() override {
    for (std::uint32_t id : {111u, 112u, 113u}) ctkit::runtime::RegisterResource("ET", id, nullptr, 0);
    EngineTest::TearDown();
  }
  std::string WriteTiff(const Tiff& t, const char* name = "table.tif") {
    const std::string path = dir_.Path(name);
    WriteBytes(path, TiffBytes(t));
    return path;
  }
  TempDir dir_;
};

TEST_F(TablesTest, ResourceTablesByPair) {
  // A different seed for each table, so that picking the wrong id shows up as different output.
  const Bytes cmykTable = Pattern(cc::kCmykTableBytes, 1);
  const Bytes toLab = Pattern(cc::kLabTableBytes, 2);
  const Bytes fromLab = Pattern(cc::kLabTableBytes, 3);
  // The handle keeps this very pointer, as the `resourceTable` check below shows, so the vectors
  // must outlive the conversions that use them.
  ASSERT_TRUE(ctkit::runtime::RegisterResource("ET", 111, cmykTable.data(), cmykTable.size()));
  ASSERT_TRUE(ctkit::runtime::RegisterResource("ET", 113, toLab.data(), toLab.size()));
  ASSERT_TRUE(ctkit::runtime::RegisterResource("ET", 112, fromLab.data(), fromLab.size()));
  ConversionParams p = Params(8, 8);
  p.tableConfirm = 8;
  const std::int32_t w = 9, rows = 2;
  const Bytes source = RandomBytes(4 * w * rows + 16, 4);

  Conversion cmyk, hubLab, labHub;
  ASSERT_EQ(cmyk.Create(CS_CMYK, CS_BGR, &p), 1);
  ASSERT_EQ(hubLab.Create(CS_RGB, CS_LAB, &p), 1);
  ASSERT_EQ(labHub.Create(CS_LAB, CS_RGB, &p), 1);
  EXPECT_EQ(cmyk->resourceTable, cmykTable.data());
  // Two rows of 27 bytes plus 4 bytes of padding each: 3 * 9 * 2 + 8 = 62.
  Bytes viaRun(3 * w * rows + 8, 0), viaKernel(viaRun.size(), 0);
  ASSERT_EQ(ConversionRun(cmyk.get(), source.data(), viaRun.data(), w, rows, 0, 4), 1);
  // The kernel's last argument follows the byte order of the RGB side: 0 for CS_BGR, as here, and
  // 1 for CS_RGB.
  cc::CmykToRgbByTable(source.data(), cmykTable.data(), w, rows, 0, 4, viaKernel.data(), 0);
  EXPECT_EQ(viaRun, viaKernel);
  // The buffers are reused without clearing. They were equal after the previous run, so bytes this
  // run leaves alone still compare equal.
  ASSERT_EQ(ConversionRun(hubLab.get(), source.data(), viaRun.data(), w, rows, 4, 0), 1);
  cc::RgbToLabByTable(source.data(), toLab.data(), w, rows, 4, 0, viaKernel.data(), 1);
  EXPECT_EQ(viaRun, viaKernel);
  ASSERT_EQ(ConversionRun(labHub.get(), source.data(), viaRun.data(), w, rows, 0, 0), 1);
  cc::LabToRgbByTable(source.data(), fromLab.data(), w, rows, 0, 0, viaKernel.data(), 1);
  EXPECT_EQ(viaRun, viaKernel);

  // A pair without a table converts nothing.
  Conversion none;
  ASSERT_EQ(none.Create(CS_RGB, CS_HSV, &p), 1);
  EXPECT_EQ(none->resourceTable, nullptr);
  // Filled with 5 rather than 0, so that a run writing zeros would be noticed.
  Bytes untouched(3 * w, 5);
  EXPECT_EQ(ConversionRun(none.get(), source.data(), untouched.data(), w, 1, 0, 0), 1);
  EXPECT_EQ(untouched, Bytes(3 * w, 5));

  // A missing or short resource is refused at creation.
  ASSERT_TRUE(ctkit::runtime::RegisterResource("ET", 111, cmykTable.data(), cmykTable.size() - 1));
  ConversionHandle* h = nullptr;
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), CT_TABLE_UNUSABLE);
  ASSERT_TRUE(ctkit::runtime::RegisterResource("ET", 111, nullptr, 0));
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), CT_TABLE_UNUSABLE);
  EXPECT_EQ(h, nullptr);
}

TEST_F(TablesTest, FileTablesByPair) {
  // 289 × 289 × 3 and 190 × 190 × 3 bytes: the two table sizes.
  const Bytes cmykTable = Pattern(cc::kCmykTableBytes, 5);
  const Bytes labTable = Pattern(cc::kLabFileTableBytes, 6);
  // 289 * 289 * 3 = 250563 bytes, exactly the table's size; the Lab file below has 190 * 190 * 3 =
  // 108300.
  const std::string cmykPath = WriteTiff({289, 289, 3, -1, 8, -1, cmykTable}, "cmyk.tif");
  const std::string labPath = WriteTiff({190, 190, 3, -1, 8, -1, labTable}, "lab.tif");
  ConversionParams p = Params(16, 16);
  std::strcpy(p.tableFileName, cmykPath.c_str());
  Conversion cmyk;
  ASSERT_EQ(cmyk.Create(CS_CMYK, CS_RGB, &p), 1);
  EXPECT_STREQ(cmyk->tableFilePath, cmykPath.c_str());
  ASSERT_NE(cmyk->fileTable, nullptr);
  EXPECT_EQ(std::memcmp(cmyk->fileTable, cmykTable.data(), cmykTable.size()), 0);
  const std::int32_t w = 11;
  const Bytes source = RandomBytes(4 * w, 7);
  Bytes viaRun(3 * w), viaKernel(3 * w);
  ASSERT_EQ(ConversionRun(cmyk.get(), source.data(), viaRun.data(), w, 1, 0, 0), 1);
  cc::CmykToRgbByTable(source.data(), cmykTable.data(), w, 1, 0, 0, viaKernel.data(), 1);
  EXPECT_EQ(viaRun, viaKernel);

  std::strcpy(p.tableFileName, labPath.c_str());
  Conversion lab;
  ASSERT_EQ(lab.Create(CS_BGR, CS_LAB, &p), 1);
  EXPECT_EQ(std::memcmp(lab->fileTable, labTable.data(), labTable.size()), 0);
  ASSERT_EQ(ConversionRun(lab.get(), source.data(), viaRun.data(), w, 1, 0, 0), 1);
  cc::RgbToLabByTable(source.data(), labTable.data(), w, 1, 0, 0, viaKernel.data(), 0);
  EXPECT_EQ(viaRun, viaKernel);

  // Pairs without a table need no file.
  p.tableFileName[0] = '\0';
  Conversion none;
  EXPECT_EQ(none.Create(CS_RGB, CS_HSV, &p), 1);
  EXPECT_EQ(none->fileTable, nullptr);

  // A smaller strip fills the start of the table; the rest stays zero.
  std::strcpy(p.tableFileName, WriteTiff({4, 1, 3, -1, 8, -1, Bytes(12, 0x99)}, "small.tif").c_str());
  Conversion small;
  ASSERT_EQ(small.Create(CS_CMYK, CS_BGR, &p), 1);
  // The strip is 4 * 1 * 3 = 12 bytes, so index 11 is its last byte and index 12 the first one the
  // file does not supply.
  EXPECT_EQ(small->fileTable[11], 0x99);
  EXPECT_EQ(small->fileTable[12], 0);
  EXPECT_EQ(small->fileTable[cc::kCmykTableBytes - 1], 0);
}

TEST_F(TablesTest, BadTableFilesAreRefusedWithoutWritingPastTheTable) {
  const Bytes fits = Pattern(cc::kCmykTableBytes, 8);
  // Each case spoils one aspect of a file that would load. Width 290 gives 251430 bytes against
  // 250563, and the next case gives 250564, the smallest excess. Three factors of 0xFFFFFFFF
  // overflow even 64 bits, and 60000 entries would need 720000 bytes of directory. The offset
  // 0x7FFFFFF0 plus the strip's length passes the signed 32-bit range.
  struct Case {
    const char* what;
    std::function<void(Tiff&)> change;
    std::int32_t status;
  } cases[] = {
      {"strip larger than the table", [](Tiff& t) { t.width = 290; }, CT_TABLE_UNUSABLE},
      {"strip one byte larger", [](Tiff& t) { t.width = 289 * 289 * 3 + 1; t.length = 1; t.samples = 1; },
       CT_TABLE_UNUSABLE},
      {"huge product", [](Tiff& t) { t.width = t.length = t.samples = 0xFFFFFFFFu; }, CT_TABLE_UNUSABLE},
      {"directory past the end", [](Tiff& t) { t.directory = 1 << 30; }, CT_TABLE_UNUSABLE},
      {"entries past the end", [](Tiff& t) { t.entriesClaimed = 60000; t.strip.resize(100); }, CT_TABLE_UNUSABLE},
      {"strip past the end", [](Tiff& t) { t.stripOffset = 0x7FFFFFF0; }, CT_TABLE_UNUSABLE},
      {"strip cut short", [](Tiff& t) { t.strip.resize(1000); }, CT_TABLE_UNUSABLE},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, so that changes do not add up.
    Tiff t{289, 289, 3, -1, 8, -1, fits};
    c.change(t);
    ConversionParams p = Params(16, 16);
    std::strcpy(p.tableFileName, WriteTiff(t).c_str());
    ConversionHandle* h = nullptr;
    EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), c.status) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
    // A refused creation must also free whatever it had allocated by then, which brings the count
    // back to the fixture's baseline.
    EXPECT_EQ(HostDiagLiveBlocks(), blocks_) << c.what;
  }
  // The reader alone, against a table with a guard after it.
  Bytes table(100 + 16, 0xCC);
  // 10 * 10 * 1 = 100 bytes: an exact fit for a capacity of 100 and one too many for 99.
  const std::string path = WriteTiff({10, 10, 1, -1, 8, -1, Pattern(100, 9)});
  EXPECT_EQ(cc::ReadTableFile(path.c_str(), table.data(), 100), 1);
  EXPECT_EQ(table[100], 0xCC);
  EXPECT_EQ(cc::ReadTableFile(path.c_str(), table.data(), 99), CT_TABLE_UNUSABLE);
  EXPECT_EQ(cc::ReadTableFile(dir_.Path("none.tif").c_str(), table.data(), 100), cc::kErrorOpenFailed);

  ConversionParams p = Params(16, 16);
  ConversionHandle* h = nullptr;
  std::strcpy(p.tableFileName, dir_.Path("none.tif").c_str());
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -8);
  // Leaves the name without a terminating zero, so creation has to stop at the end of the array;
  // the status is the same as for a missing file.
  std::memset(p.tableFileName, 'a', sizeof p.tableFileName);
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -8);
  // No memory for the table.
  std::strcpy(p.tableFileName, path.c_str());
  // The number depends on the order of allocations in creation: one added before the table would
  // make this fail a different block.
  HostDiagFailAllocation(4);  // handle, node, white point, table
  EXPECT_EQ(ConversionCreate(&h, CS_CMYK, CS_RGB, &p), -3);
  // Switches the failure off again, so that it cannot hit a later allocation.
  HostDiagFailAllocation(0);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
}  // namespace et
