// Named temporary files, as ctconv makes them where a file cannot be created
// without a name (ctconv_named_temporaries never does): each says which
// process owns it, and a later ctconv removes those whose owner is provably
// gone and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "image_files.h"

namespace {

using namespace ctconv_test;
namespace fs = std::filesystem;

const std::string kNamed = CTCONV_NAMED_TEMPORARIES_PATH;

// A 4000 x 3000 RGB PPM: its conversion lasts long enough to be signalled.
void WriteLargePpm(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n4000 3000\n255\n";
  out << std::string(4000 * 3000 * 3, '\x55');
}

std::set<std::string> Names(const TempDir& dir) {
  const std::vector<std::string> names = dir.Names();
  return {names.begin(), names.end()};
}

// ".ctconv-PID-START-HOST-BOOT-RANDOM" split at its dashes, or empty when
// the name is not of that form.
std::vector<std::string> OwnerFields(const std::string& name) {
  const std::string stem = ".ctconv-";
  if (name.rfind(stem, 0) != 0) return {};
  std::vector<std::string> fields;
  std::string field;
  for (const char c : name.substr(stem.size()) + "-") {
    if (c != '-') {
      field += c;
    } else {
      fields.push_back(field);
      field.clear();
    }
  }
  const auto all = [](const std::string& text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
  };
  const bool shaped = fields.size() == 5 && all(fields[0], "0123456789") &&
                      all(fields[1], "0123456789") && fields[2].size() == 8 &&
                      all(fields[2], "0123456789abcdef") && fields[3].size() == 8 &&
                      all(fields[3], "0123456789abcdef") && fields[4].size() == 6 &&
                      all(fields[4], "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  return shaped ? fields : std::vector<std::string>{};
}

std::string NameOf(const std::vector<std::string>& f) {
  return ".ctconv-" + f[0] + "-" + f[1] + "-" + f[2] + "-" + f[3] + "-" + f[4];
}

// When this test process started, in ticks after boot (field 22).
std::string OwnStartTime() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string rest = stat.substr(stat.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  return rest.substr(0, rest.find(' '));
}

std::string Flipped(std::string hex) {
  hex[0] = hex[0] == '0' ? '1' : '0';
  return hex;
}

TEST(NamedTemporaries, SignalsThatCanBeCaughtLeaveNothing) {
  TempDir dir;
  WriteLargePpm(dir / "in.ppm");
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    const RunResult run =
        RunCtconvAt(kNamed, dir.path(), {"convert", "in.ppm", "out.ct"}, SignalWhenWriting(signal));
    if (run.exitCode == 0) GTEST_SKIP() << "the conversion ended before the signal";
    EXPECT_GT(run.exitCode, 128) << signal;
    EXPECT_EQ(Names(dir), std::set<std::string>{"in.ppm"}) << signal;
  }
}

TEST(NamedTemporaries, AfterKillTheNextRunRemovesOnlyWhatIsProvablyStale) {
  TempDir dir;
  WriteLargePpm(dir / "in.ppm");
  const RunResult killed =
      RunCtconvAt(kNamed, dir.path(), {"convert", "in.ppm", "out.ct"}, SignalWhenWriting("KILL"));
  if (killed.exitCode == 0) GTEST_SKIP() << "the conversion ended before the signal";
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL);
  std::set<std::string> names = Names(dir);
  names.erase("in.ppm");
  ASSERT_EQ(names.size(), 1u);
  const std::string left = *names.begin();
  const std::vector<std::string> dead = OwnerFields(left);
  ASSERT_FALSE(dead.empty()) << left;

  auto with = [&](int index, const std::string& value) {
    std::vector<std::string> fields = dead;
    fields[static_cast<std::size_t>(index)] = value;
    return NameOf(fields);
  };
  // This test process is alive; the same number started at another time is not.
  std::vector<std::string> alive = dead;
  alive[0] = std::to_string(getpid());
  alive[1] = OwnStartTime();
  std::vector<std::string> reused = alive;
  reused[1] += "1";
  struct Planted {
    std::string name;
    bool removed;
  };
  const std::vector<Planted> cases = {
      {with(4, "zzzzzz"), true},            // another of the killed run
      {with(3, Flipped(dead[3])), true},    // from an earlier boot
      {NameOf(reused), true},               // its process number taken by another
      {NameOf(alive), false},               // a live owner
      {with(2, Flipped(dead[2])), false},   // another machine or namespace
      {".ctconv-abcdef", false},            // no owner in the name
      {with(4, "abcdefg"), false},          // not the pattern
  };
  for (const Planted& p : cases) WriteBytes(dir / p.name, {'x'});
  // Kinds of file ctconv never leaves: kept, and a link is not followed.
  WriteBytes(dir / "target", {'t'});
  fs::create_symlink("target", dir / with(4, "link00"));
  fs::create_directory(dir / with(4, "dir000"));

  const RunResult run = RunCtconvAt(kNamed, dir.path(), {"-q", "convert", "in.ppm", "out.ct"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> expected = {"in.ppm", "out.ct", "target", with(4, "link00"), with(4, "dir000")};
  for (const Planted& p : cases) {
    if (!p.removed) expected.insert(p.name);
  }
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(ReadBytes(dir / "target"), std::vector<std::uint8_t>{'t'});

  // A batch sweeps its output folder once, before its conversions.
  const std::string another = with(4, "batch0");
  WriteBytes(dir / another, {'x'});
  const RunResult batch = RunCtconvAt(kNamed, dir.path(), {"-q", "-f", "ct", "-o", ".", "convert", "in.ppm"});
  ASSERT_EQ(batch.exitCode, 0) << batch.err;
  EXPECT_FALSE(fs::exists(dir / another));
  EXPECT_TRUE(fs::exists(dir / "in.ct"));
}

}  // namespace
