// Opening profiles, the directory and tag lookup.
#include <cstdio>
#include <cstring>
#include <string>

#include "color/icc/profile.h"
#include "color/icc/tags.h"
#include "host_diagnostics.h"
#include "icc_fixture.h"
#include "platform/platform.h"

namespace {

using namespace ctkit::icc;
using icctest::Bytes;
using icctest::LeakCheck;
using iccgen::Sig;

// Checks that a profile opens only when its signature and directory hold up, and that a bad tag
// range is caught later, when the tag is read. Most tests build profile bytes in memory, patch
// header or directory fields at fixed offsets, open them through the memory or file entry point
// and compare what the lookups and readers return. XyzTag supplies tag data by writing a one-tag
// profile and cutting out 20 bytes at 144, which is the 128-byte header, the 4-byte count and one
// 12-byte entry. LeakCheck comes before the profile pointers in a scope, so it is destroyed after
// they have released their memory.
Bytes XyzTag(double x, double y, double z) {
  iccgen::ProfileWriter w(0, 0, 0);
  w.AddXyz(Sig("wtpt"), x, y, z);
  const Bytes p = w.Finish();
  // The single tag starts right after the one-entry directory.
  return Bytes(p.begin() + 144, p.begin() + 164);
}

// The name is appended with no separator added. Callers remove the file themselves and each uses a
// different name, so the tests do not overwrite each other's files.
std::string WriteTemp(const Bytes& b, const char* name) {
  char dir[512];
  ctkit::platform::TemporaryPath(dir, sizeof dir);
  const std::string path = std::string(dir) + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

TEST(ProfileOpen, RejectsWithoutFileSignatureWhateverElseItHolds) {
  LeakCheck leaks;
  Bytes p = icctest::SimpleRgbProfile();
  // Bytes 36 to 39 hold the file signature. One wrong letter must be enough to refuse an otherwise
  // usable profile, from memory and from a file alike.
  p[36] = 'x';
  EXPECT_EQ(IccProfileOpenMemory(p.data(), p.size()), nullptr);
  const std::string path = WriteTemp(p, "ctkit-icc-nosig.icc");
  EXPECT_EQ(IccProfileOpenFile(path.c_str()), nullptr);
  std::remove(path.c_str());
  EXPECT_EQ(IccProfileOpenMemory(nullptr, 10), nullptr);
  EXPECT_EQ(IccProfileOpenFile("/nonexistent/ctkit.icc"), nullptr);
}

TEST(ProfileOpen, HeaderFieldsAndDirectory) {
  LeakCheck leaks;
  const Bytes p = icctest::ProfileWithTags(Sig("CMYK"), Sig("Lab "), {{Sig("wtpt"), XyzTag(0.5, 1, 0.25)}}, 3);
  ProfilePtr prof(IccProfileOpenMemory(p.data(), p.size()));
  ASSERT_TRUE(prof);
  EXPECT_EQ(IccProfileColorSpace(prof.get()), Sig("CMYK"));
  EXPECT_EQ(IccProfilePcs(prof.get()), Sig("Lab "));
  EXPECT_EQ(IccProfileIntent(prof.get()), 3u);
  double ill[3];
  ASSERT_TRUE(IccHeaderIlluminant(prof.get(), ill));
  EXPECT_DOUBLE_EQ(ill[0], 0xF6D6 / 65536.0);
  EXPECT_DOUBLE_EQ(ill[1], 1.0);
  // The answer is a directory index in an optional, so a hit at index 0 has to stay distinct from
  // a miss, which is empty.
  EXPECT_EQ(IccFindTag(prof.get(), Sig("wtpt")), 0);
  EXPECT_EQ(IccFindTag(prof.get(), Sig("bkpt")), std::nullopt);
  EXPECT_TRUE(IccHasTag(prof.get(), Sig("wtpt")));
  // Absent profile answers.
  EXPECT_EQ(IccFindTag(nullptr, Sig("wtpt")), std::nullopt);
  EXPECT_FALSE(IccHasTag(nullptr, Sig("wtpt")));
  EXPECT_EQ(IccProfileColorSpace(nullptr), 0u);
  EXPECT_FALSE(IccHeaderIlluminant(nullptr, ill));
  EXPECT_FALSE(IccHeaderIlluminant(prof.get(), nullptr));
  IccProfileClose(nullptr);  // allowed, and does nothing
}

TEST(ProfileOpen, ZeroTagsAnswersMinusOneForEveryLookup) {
  LeakCheck leaks;
  const Bytes p = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {});
  ProfilePtr prof(IccProfileOpenMemory(p.data(), p.size()));
  ASSERT_TRUE(prof);
  // Signature 0 would match a zero-filled unused slot if the search ran past the tag count.
  for (const std::uint32_t t : {Sig("A2B0"), Sig("rTRC"), Sig("wtpt"), 0u}) {
    EXPECT_EQ(IccFindTag(prof.get(), t), std::nullopt);
  }
}

TEST(ProfileOpen, FirstOfDuplicateTagsWins) {
  LeakCheck leaks;
  const Bytes p = icctest::ProfileWithTags(
      Sig("RGB "), Sig("XYZ "), {{Sig("wtpt"), XyzTag(0.25, 0.5, 0.75)}, {Sig("wtpt"), XyzTag(1, 1, 1)}});
  ProfilePtr prof(IccProfileOpenMemory(p.data(), p.size()));
  ASSERT_TRUE(prof);
  EXPECT_EQ(IccFindTag(prof.get(), Sig("wtpt")), 0);
  double xyz[3];
  ASSERT_TRUE(IccReadXyz(prof.get(), Sig("wtpt"), xyz));
  EXPECT_DOUBLE_EQ(xyz[0], 0.25);
  EXPECT_DOUBLE_EQ(xyz[2], 0.75);
}

TEST(ProfileOpen, MemoryProfileKeepsItsOwnCopy) {
  LeakCheck leaks;
  Bytes* block = new Bytes(icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {{Sig("wtpt"), XyzTag(0.5, 0.5, 0.5)}}));
  ProfilePtr prof(IccProfileOpenMemory(block->data(), block->size()));
  // Overwritten before it is freed, so a profile that still pointed into the caller's block would
  // read 0xEE bytes even if the freed memory stayed readable.
  std::memset(block->data(), 0xEE, block->size());
  delete block;
  ASSERT_TRUE(prof);
  double xyz[3];
  ASSERT_TRUE(IccReadXyz(prof.get(), Sig("wtpt"), xyz));
  EXPECT_DOUBLE_EQ(xyz[1], 0.5);
}

TEST(ProfileOpen, VersionAndClassPlayNoPart) {
  LeakCheck leaks;
  Bytes p = icctest::SimpleRgbProfile(256);
  p[8] = 4;                                 // version 4
  icctest::Put32(p, 12, Sig("link"));       // device link
  ProfilePtr prof(IccProfileOpenMemory(p.data(), p.size()));
  ASSERT_TRUE(prof);
  EXPECT_EQ(IccProfileColorSpace(prof.get()), Sig("RGB "));
  CurvePtr c(IccReadCurve(prof.get(), Sig("gTRC")));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 256);
}

TEST(ProfileOpen, FileAndMemoryProfilesReadTheSameBytes) {
  LeakCheck leaks;
  const Bytes p = icctest::SimpleRgbProfile(300);
  const std::string path = WriteTemp(p, "ctkit-icc-same.icc");
  ProfilePtr file(IccProfileOpenFile(path.c_str()));
  ProfilePtr mem(IccProfileOpenMemory(p.data(), p.size()));
  // Removed before the tags are read, so the reads below must not depend on opening the path
  // again.
  std::remove(path.c_str());
  ASSERT_TRUE(file && mem);
  EXPECT_EQ(file->memoryBacked, 0);
  EXPECT_EQ(mem->memoryBacked, 1);
  CurvePtr a(IccReadCurve(file.get(), Sig("rTRC"))), b(IccReadCurve(mem.get(), Sig("rTRC")));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->count, b->count);
  // Entries are 16-bit, hence two bytes each. The counts are compared first so that memcmp stays
  // inside both curves.
  EXPECT_EQ(0, std::memcmp(a->entries(), b->entries(), 2 * static_cast<std::size_t>(a->count)));
  double m1[9], m2[9];
  ASSERT_TRUE(IccReadColorantMatrix(file.get(), m1));
  ASSERT_TRUE(IccReadColorantMatrix(mem.get(), m2));
  EXPECT_EQ(0, std::memcmp(m1, m2, sizeof m1));
}

// Directories the record cannot hold, or that do not fit the data, are
// refused rather than read past.
TEST(ProfileOpen, RefusesOversizedOrTruncatedDirectory) {
  LeakCheck leaks;
  Bytes p = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {});
  // Room for all 51 entries, 132 + 12 × 51 = 744 bytes, so the refusal can only come from the
  // count. The largest count accepted is 50.
  p.resize(132 + 12 * 51, 0);
  icctest::Put32(p, 128, 51);
  EXPECT_EQ(IccProfileOpenMemory(p.data(), p.size()), nullptr);
  icctest::Put32(p, 128, 50);
  ProfilePtr fifty(IccProfileOpenMemory(p.data(), p.size()));
  EXPECT_TRUE(fifty);
  icctest::Put32(p, 128, 50);
  // Fifty entries need 732 bytes and only 720 are given. The next two sizes cut into the count
  // field at 128 to 131 and into the header itself.
  EXPECT_EQ(IccProfileOpenMemory(p.data(), 132 + 12 * 49), nullptr);
  EXPECT_EQ(IccProfileOpenMemory(p.data(), 131), nullptr);
  EXPECT_EQ(IccProfileOpenMemory(p.data(), 100), nullptr);
  const std::string path = WriteTemp(Bytes(p.begin(), p.begin() + 132 + 12 * 49), "ctkit-icc-short.icc");
  EXPECT_EQ(IccProfileOpenFile(path.c_str()), nullptr);
  std::remove(path.c_str());
}

TEST(ProfileOpen, TagOutsideTheDataIsUnreadable) {
  LeakCheck leaks;
  Bytes p = icctest::ProfileWithTags(Sig("RGB "), Sig("XYZ "), {{Sig("wtpt"), XyzTag(0.5, 0.5, 0.5)}});
  struct Case { std::uint32_t offset, size; };
  // The first range ends 10 bytes past the data. The next two wrap in 32 bits, 0xFFFFFFF0 + 0x20
  // to 0x10 and 144 + 0xFFFFFFFF to 143, so a plain check of the sum would let them through. The
  // last lies inside the data but is shorter than the 20 bytes of an XYZ tag.
  for (const Case c : {Case{static_cast<std::uint32_t>(p.size()) - 10, 20}, Case{0xFFFFFFF0u, 0x20},
                       Case{144, 0xFFFFFFFFu}, Case{144, 12}}) {
    icctest::Put32(p, 136, c.offset);
    icctest::Put32(p, 140, c.size);
    ProfilePtr mem(IccProfileOpenMemory(p.data(), p.size()));
    // Opening still succeeds, because a tag's range is judged when the tag is read.
    ASSERT_TRUE(mem);
    double xyz[3];
    EXPECT_FALSE(IccReadXyz(mem.get(), Sig("wtpt"), xyz)) << c.offset << " " << c.size;
    // The fallback of a missing white, not garbage.
    EXPECT_FALSE(IccMediaWhite(mem.get(), xyz));
    // IccMediaWhite returns false yet still fills xyz, so a caller may use the values without
    // testing the result.
    EXPECT_DOUBLE_EQ(xyz[0], 0.964294);
  }
}

TEST(ProfileOpen, FailedAllocationsLeakNothing) {
  const Bytes p = icctest::SimpleRgbProfile(256);
  const std::string path = WriteTemp(p, "ctkit-icc-alloc.icc");
  for (int file = 0; file < 2; ++file) {
    bool succeeded = false;
    // Each round makes a later allocation fail, until the open succeeds. A failed open must return
    // null and free what it had already taken, which the round's own LeakCheck verifies.
    for (int n = 1; n < 20 && !succeeded; ++n) {
      LeakCheck leaks;
      HostDiagFailAllocation(n);
      ProfilePtr prof(file ? IccProfileOpenFile(path.c_str()) : IccProfileOpenMemory(p.data(), p.size()));
      // Switched off at once, so that the injected failure is confined to the open call.
      HostDiagFailAllocation(0);
      succeeded = prof != nullptr;
    }
    // Without this, a loop that ran out at 19 would pass without having reached the end of the
    // open's allocations.
    EXPECT_TRUE(succeeded);
  }
  std::remove(path.c_str());
}

}  // namespace
