// Rendering intents: --intent over the three conversions through profiles,
// the default left as it was, profiles without the intent's tables read
// through their perceptual ones, black-point compensation, and the intents
// that `profiles` lists.
//
// The fixtures are made from Debian's ghostscript CMYK profile, whose A2Bn
// and B2An tags all share one pair of tables: "intents.icc" gives each
// intent tables of its own (the CLUT samples scaled by 16, 15 and 14
// sixteenths), and "only-N.icc" carries intent N's tables as its perceptual
// A2B0/B2A0 and nothing else. Converting with --intent N through
// intents.icc must give the bytes the default conversion gives through
// only-N.icc.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "ctkit/color.h"
#include "ctkit/icc.h"
#include "ctkit/separations.h"
#include "image_files.h"

namespace ctconv_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kIntentNames[] = {"perceptual", "relative", "saturation", "absolute"};

Bytes DebianProfile(const char* name) {
  for (const char* folder : {"/usr/share/color/icc/ghostscript/", "/usr/share/ghostscript/iccprofiles/"}) {
    const fs::path path = fs::path(folder) / name;
    if (fs::exists(path)) return ReadBytes(path);
  }
  return {};
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

struct Tag {
  std::string signature;
  Bytes data;
};

std::vector<Tag> TagsOf(const Bytes& profile) {
  std::vector<Tag> tags;
  for (std::uint32_t i = 0; i < Get32(profile, 128); ++i) {
    const std::size_t entry = 132 + 12 * std::size_t{i};
    const std::size_t offset = Get32(profile, entry + 4), size = Get32(profile, entry + 8);
    tags.push_back({std::string(profile.begin() + static_cast<std::ptrdiff_t>(entry),
                                profile.begin() + static_cast<std::ptrdiff_t>(entry + 4)),
                    Bytes(profile.begin() + static_cast<std::ptrdiff_t>(offset),
                          profile.begin() + static_cast<std::ptrdiff_t>(offset + size))});
  }
  return tags;
}

const Bytes& TagData(const std::vector<Tag>& tags, const std::string& signature) {
  for (const Tag& tag : tags) {
    if (tag.signature == signature) return tag.data;
  }
  ADD_FAILURE() << "no tag " << signature;
  static const Bytes none;
  return none;
}

// A profile of `header`'s first 128 bytes and `tags`, each tag on a
// four-byte boundary.
Bytes Assemble(const Bytes& header, const std::vector<Tag>& tags) {
  Bytes out(header.begin(), header.begin() + 128);
  out.resize(132 + 12 * tags.size());
  Put32(out, 128, static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    while (out.size() % 4 != 0) out.push_back(0);
    std::memcpy(out.data() + 132 + 12 * i, tags[i].signature.data(), 4);
    Put32(out, 132 + 12 * i + 4, static_cast<std::uint32_t>(out.size()));
    Put32(out, 132 + 12 * i + 8, static_cast<std::uint32_t>(tags[i].data.size()));
    out.insert(out.end(), tags[i].data.begin(), tags[i].data.end());
  }
  Put32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

// A lut8 ('mft1') or lut16 ('mft2') table whose CLUT samples are scaled by
// (16 - n) / 16.
Bytes ScaledLut(Bytes lut, int n) {
  const bool wide = std::memcmp(lut.data(), "mft2", 4) == 0;
  const std::size_t inputs = lut[8], outputs = lut[9], points = lut[10];
  const std::size_t inputEntries = wide ? (std::size_t{lut[48]} << 8 | lut[49]) : 256;
  const std::size_t sampleBytes = wide ? 2 : 1;
  std::size_t samples = outputs;
  for (std::size_t k = 0; k < inputs; ++k) samples *= points;
  std::size_t at = (wide ? 52 : 48) + inputs * inputEntries * sampleBytes;
  for (std::size_t s = 0; s < samples; ++s, at += sampleBytes) {
    std::uint32_t v = wide ? (std::uint32_t{lut[at]} << 8 | lut[at + 1]) : lut[at];
    v = v * static_cast<std::uint32_t>(16 - n) / 16;
    if (wide) {
      lut[at] = static_cast<std::uint8_t>(v >> 8);
      lut[at + 1] = static_cast<std::uint8_t>(v);
    } else {
      lut[at] = static_cast<std::uint8_t>(v);
    }
  }
  return lut;
}

class Intents : public testing::Test {
 protected:
  void SetUp() override {
    base_ = DebianProfile("default_cmyk.icc");
    if (base_.empty()) GTEST_SKIP() << "ghostscript's default_cmyk.icc is not installed";
    const std::vector<Tag> tags = TagsOf(base_);
    std::vector<Tag> common;
    for (const char* signature : {"desc", "cprt", "wtpt"}) common.push_back({signature, TagData(tags, signature)});
    const Bytes& a2b = TagData(tags, "A2B0");
    const Bytes& b2a = TagData(tags, "B2A0");
    std::vector<Tag> all = common;
    for (int n = 0; n < 3; ++n) {
      const std::string index(1, static_cast<char>('0' + n));
      all.push_back({"A2B" + index, ScaledLut(a2b, n)});
      all.push_back({"B2A" + index, ScaledLut(b2a, n)});
      std::vector<Tag> only = common;
      only.push_back({"A2B0", ScaledLut(a2b, n)});
      only.push_back({"B2A0", ScaledLut(b2a, n)});
      WriteBytes(dir_ / ("only-" + index + ".icc"), Assemble(base_, only));
    }
    WriteBytes(dir_ / "intents.icc", Assemble(base_, all));
    WriteCt(dir_ / "cmyk.ct", Pattern(23, 7, 4));
    WritePng(dir_ / "rgb.png", PngOf(Pattern(23, 7, 3)));
  }

  // ctconv's exit status, its stderr, and OUT's bytes (from byte 80 on for
  // a Scitex CT OUT, whose name field holds OUT's name).
  struct Converted {
    int exitCode = -1;
    std::string err;
    Bytes bytes;
  };
  Converted Convert(std::vector<std::string> arguments, const std::string& in, const std::string& out) {
    arguments.insert(arguments.end(), {"-q", "convert", in, out});
    const RunResult run = RunCtconv(dir_.path(), arguments);
    Converted result{run.exitCode, run.err, {}};
    if (fs::exists(dir_ / out)) {
      result.bytes = ReadBytes(dir_ / out);
      if (out.ends_with(".ct")) result.bytes.erase(result.bytes.begin(), result.bytes.begin() + 80);
    }
    fs::remove(dir_ / out);
    return result;
  }

  TempDir dir_;
  Bytes base_;
};

struct Route {
  const char* name;
  const char* in;
  const char* out;
  std::vector<std::string> extra;
};
// CMYK CT to RGB through fltLoad or the separations reader, CMYK CT to an
// RGB CT and RGB PNG to a CMYK CT through the kind converter.
const Route kRoutes[] = {
    {"CMYK CT to PPM", "cmyk.ct", "out.ppm", {}},
    {"CMYK CT to RGB CT", "cmyk.ct", "out.ct", {"--separations", "3"}},
    {"RGB PNG to CMYK CT", "rgb.png", "out.ct", {"--separations", "4"}},
};

TEST_F(Intents, EachIntentReadsItsOwnTablesAndPerceptualStaysTheDefault) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    std::vector<std::string> plain = route.extra;
    plain.insert(plain.end(), {"--cmyk-profile", "intents.icc"});
    const Converted byDefault = Convert(plain, route.in, route.out);
    ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
    std::vector<Bytes> results;
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(kIntentNames[n]);
      std::vector<std::string> arguments = plain;
      arguments.insert(arguments.end(), {"--intent", kIntentNames[n]});
      const Converted withIntent = Convert(arguments, route.in, route.out);
      ASSERT_EQ(withIntent.exitCode, 0) << withIntent.err;
      EXPECT_EQ(withIntent.err, "");
      ASSERT_FALSE(withIntent.bytes.empty());
      results.push_back(withIntent.bytes);
      if (n == 3) break;  // absolute: the relative tables, scaled by the media white
      std::vector<std::string> only = route.extra;
      only.insert(only.end(), {"--cmyk-profile", "only-" + std::to_string(n) + ".icc"});
      const Converted reference = Convert(only, route.in, route.out);
      ASSERT_EQ(reference.exitCode, 0) << reference.err;
      EXPECT_TRUE(withIntent.bytes == reference.bytes);
    }
    EXPECT_TRUE(results[0] == byDefault.bytes);
    // The fixture's tables differ, so the results do.
    EXPECT_FALSE(results[0] == results[1]);
    EXPECT_FALSE(results[1] == results[2]);
  }
  // ghostscript's profile has a media white other than D50: absolute
  // colorimetric CMYK to RGB differs from relative.
  const Converted relative = Convert({"--cmyk-profile", "intents.icc", "--intent", "relative"}, "cmyk.ct", "a.ppm");
  const Converted absolute = Convert({"--cmyk-profile", "intents.icc", "--intent", "absolute"}, "cmyk.ct", "a.ppm");
  ASSERT_EQ(absolute.exitCode, 0) << absolute.err;
  EXPECT_FALSE(relative.bytes == absolute.bytes);
}

// The samples of a P6 file's bytes: what follows its four header fields
// and the one white-space byte after them.
Bytes PnmPixels(const Bytes& file) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    while (at < file.size() && std::isspace(file[at]) != 0) ++at;
    while (at < file.size() && std::isspace(file[at]) == 0) ++at;
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, file.size())), file.end());
}

// The intent path outside ctconv: the separations through
// IccTransformCreateIntent for `intent` (CMYK to B, G, R with fltLoad's
// white), made R, G, B. `cmykProfile` empty: the built-in one.
Bytes ThroughSeparations(const fs::path& ct, const Bytes& cmykProfile, std::int32_t intent) {
  struct Gathered {
    const FltSeparationLoadRecord* record;
    Bytes cmyk;
  };
  FltSeparationLoadRecord record{};
  const std::string name = ct.string();
  Gathered gathered{&record, {}};
  record.fileName = name.c_str();
  record.context = &gathered;
  // The call fills in the width before the first row.
  record.rowCallback = [](void* context, uint8_t* row, int32_t) -> int32_t {
    Gathered& g = *static_cast<Gathered*>(context);
    g.cmyk.insert(g.cmyk.end(), row, row + static_cast<std::size_t>(g.record->width) * 4);
    return 1;
  };
  EXPECT_EQ(fltLoadSeparations(&record), FLT_OK);
  EXPECT_EQ(record.separations, 4);
  const bool own = !cmykProfile.empty();
  std::int32_t status = 0;
  IccTransform* transform = IccTransformCreateIntent(
      PF_CMYK_8, PF_BGR_8, 50, intent, own ? 1 : 0, nullptr, nullptr,
      own ? cmykProfile.data() : nullptr, nullptr, static_cast<std::uint32_t>(cmykProfile.size()), 0, &status);
  EXPECT_EQ(status, 1);
  if (transform == nullptr) return {};
  const std::size_t pixels = gathered.cmyk.size() / 4;
  Bytes rgb(pixels * 3);
  EXPECT_EQ(IccTransformRun(transform, gathered.cmyk.data(), rgb.data(), static_cast<std::int32_t>(pixels)), 1);
  IccTransformRelease(transform);
  for (std::size_t k = 0; k < pixels; ++k) std::swap(rgb[3 * k], rgb[3 * k + 2]);
  return rgb;
}

// Perceptual through the intent path gives fltLoad's bytes, except for a
// profile whose header names absolute colorimetric rendering: fltLoad's
// engine then takes its connection space as absolute, the intent path
// never. That is why perceptual stays with fltLoad.
TEST_F(Intents, PerceptualThroughTheSeparationsMatchesFltLoadUnlessTheHeaderSaysAbsolute) {
  Bytes headerAbsolute = base_;
  headerAbsolute[67] = ICC_INTENT_ABSOLUTE;  // the header's rendering intent
  WriteBytes(dir_ / "header-absolute.icc", headerAbsolute);
  struct Case {
    const char* profile;  // nullptr: the built-in one
    Bytes bytes;
    bool same;
  };
  const Case cases[] = {{nullptr, {}, true},
                        {"intents.icc", ReadBytes(dir_ / "intents.icc"), true},
                        {"ps_cmyk.icc", DebianProfile("ps_cmyk.icc"), true},
                        {"header-absolute.icc", headerAbsolute, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile != nullptr ? c.profile : "built-in");
    if (c.profile != nullptr && c.bytes.empty()) continue;  // ps_cmyk.icc missing
    if (c.profile != nullptr && !fs::exists(dir_ / c.profile)) WriteBytes(dir_ / c.profile, c.bytes);
    std::vector<std::string> arguments;
    if (c.profile != nullptr) arguments = {"--cmyk-profile", c.profile};
    arguments.insert(arguments.end(), {"convert", "cmyk.ct", "fltload.ppm"});
    const RunResult run = RunCtconv(dir_.path(), arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes viaFltLoad = ReadPnm(dir_ / "fltload.ppm").data;
    const Bytes viaSeparations = ThroughSeparations(dir_ / "cmyk.ct", c.bytes, ICC_INTENT_PERCEPTUAL);
    ASSERT_EQ(viaSeparations.size(), viaFltLoad.size());
    EXPECT_EQ(viaSeparations == viaFltLoad, c.same);
  }
}

// A profile without the intent's tables is read through its perceptual
// ones, as ICC readers do: the conversion goes through, in the colours of
// the perceptual intent, with one warning that names the profile.
TEST_F(Intents, AProfileWithoutTheIntentsTablesUsesItsPerceptualOnes) {
  const Bytes only0 = ReadBytes(dir_ / "only-0.icc");
  TiffPlan tiff = TiffOf(Pattern(5, 3, 4));
  tiff.photometric = 5;  // PHOTOMETRIC_SEPARATED
  tiff.iccProfile = only0;
  WriteTiff(dir_ / "embedded.tif", tiff);
  const std::string fallback = "; its perceptual table is used\n";
  struct Case {
    std::vector<std::string> arguments;
    const char* output;
    std::string err;
  };
  const Case cases[] = {
      {{"--rgb", "--cmyk-profile", "only-0.icc", "--intent", "relative", "convert", "cmyk.ct", "rel.tif"},
       "rel.tif",
       "ctconv: cmyk.ct: warning: the profile only-0.icc has no A2B1 table for the relative intent as the "
       "source" + fallback},
      {{"--rgb", "--cmyk-profile", "only-0.icc", "--intent", "saturation", "convert", "cmyk.ct", "sat.tif"},
       "sat.tif",
       "ctconv: cmyk.ct: warning: the profile only-0.icc has no A2B2 table for the saturation intent as "
       "the source" + fallback},
      {{"--rgb", "--cmyk-profile", "only-0.icc", "convert", "cmyk.ct", "perc.tif"}, "perc.tif", ""},
      {{"--rgb", "--cmyk-profile", "only-0.icc", "--intent", "absolute", "convert", "cmyk.ct", "abs.tif"},
       "abs.tif",
       "ctconv: cmyk.ct: warning: the profile only-0.icc has no A2B1 table for the absolute intent as the "
       "source" + fallback},
      {{"--intent", "relative", "--separations", "3", "convert", "embedded.tif", "rel.ct"}, "rel.ct",
       "ctconv: embedded.tif: warning: the embedded profile has no A2B1 table for the relative intent as "
       "the source" + fallback},
      // As the destination: RGB into CMYK through the profile's B2A tables.
      {{"--cmyk-profile", "only-0.icc", "--intent", "saturation", "--separations", "4", "convert", "rgb.png",
        "cmyk-sat.ct"},
       "cmyk-sat.ct",
       "ctconv: rgb.png: warning: the profile only-0.icc has no B2A2 table for the saturation intent as "
       "the destination" + fallback},
      // A profile with the intent's tables: no warning.
      {{"--rgb", "--cmyk-profile", "intents.icc", "--intent", "relative", "convert", "cmyk.ct", "own.tif"},
       "own.tif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const RunResult run = RunCtconv(dir_.path(), arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(fs::exists(dir_ / c.output));
  }
  EXPECT_EQ(ReadBytes(dir_ / "rel.tif"), ReadBytes(dir_ / "perc.tif"));
  EXPECT_EQ(ReadBytes(dir_ / "sat.tif"), ReadBytes(dir_ / "perc.tif"));
}

// --black-point-compensation hands the engine its flag: the result is the
// engine's with the flag, and differs from the one without it, which stays
// the engine's plain intent transform.
TEST_F(Intents, BlackPointCompensationIsTheEnginesFlag) {
  const Bytes cmykProfile = ReadBytes(dir_ / "intents.icc");
  const Converted plain = Convert({"--cmyk-profile", "intents.icc", "--intent", "relative"}, "cmyk.ct", "a.ppm");
  const Converted compensated = Convert(
      {"--cmyk-profile", "intents.icc", "--intent", "relative", "--black-point-compensation"}, "cmyk.ct", "a.ppm");
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_EQ(compensated.exitCode, 0) << compensated.err;
  EXPECT_EQ(compensated.err, "");
  const Bytes engine = ThroughSeparations(dir_ / "cmyk.ct", cmykProfile, ICC_INTENT_RELATIVE);
  const Bytes engineCompensated = ThroughSeparations(
      dir_ / "cmyk.ct", cmykProfile, ICC_INTENT_RELATIVE | ICC_INTENT_BLACK_POINT_COMPENSATION);
  ASSERT_FALSE(engine.empty());
  EXPECT_TRUE(PnmPixels(plain.bytes) == engine);
  EXPECT_TRUE(PnmPixels(compensated.bytes) == engineCompensated);
  EXPECT_FALSE(engine == engineCompensated);

  // Perceptual with the flag goes through the separations too.
  const Converted perceptual = Convert({"--black-point-compensation"}, "cmyk.ct", "p.ppm");
  ASSERT_EQ(perceptual.exitCode, 0) << perceptual.err;
  EXPECT_TRUE(PnmPixels(perceptual.bytes) ==
              ThroughSeparations(dir_ / "cmyk.ct", {}, ICC_INTENT_PERCEPTUAL | ICC_INTENT_BLACK_POINT_COMPENSATION));

  // Outside convert it is a usage error.
  EXPECT_EQ(RunCtconv(dir_.path(), {"--black-point-compensation", "info", "cmyk.ct"}).exitCode, 2);
}

TEST_F(Intents, ProfilesListsTheIntentsEachProfileServesOnEachSide) {
  constexpr const char* kAll = "perceptual,relative,saturation,absolute";
  const std::vector<Tag> tags = TagsOf(ReadBytes(dir_ / "intents.icc"));
  WriteBytes(dir_ / "source-only.icc",
             Assemble(base_, {{"wtpt", TagData(tags, "wtpt")}, {"A2B0", TagData(tags, "A2B0")},
                              {"A2B2", TagData(tags, "A2B2")}}));
  WriteBytes(dir_ / "junk.icc", Bytes(300, 7));
  struct Case {
    std::vector<std::string> options;
    std::string line;  // how the listing's line of the profile starts and ends
    std::string ending;
  };
  const Case cases[] = {
      {{}, "105  RGB   RGB ", std::string("; intents as source: ") + kAll + "; as destination: " + kAll},
      {{}, "107  CMYK  CMYK", std::string("(built-in); intents as source: ") + kAll + "; as destination: " + kAll},
      {{"--cmyk-profile", "intents.icc"}, "107  CMYK  CMYK",
       std::string("(intents.icc); intents as source: ") + kAll + "; as destination: " + kAll},
      {{"--cmyk-profile", "source-only.icc"}, "107  CMYK  CMYK",
       "(source-only.icc); intents as source: perceptual,saturation; as destination: none"},
      {{"--rgb-profile", "junk.icc"}, "105  RGB   ",
       "(junk.icc); intents: none, the engine cannot read it (status -787)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + c.ending);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("profiles");
    const RunResult run = RunCtconv(dir_.path(), arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4);
    const std::size_t start = ("\n" + run.out).find("\n" + c.line);
    ASSERT_NE(start, std::string::npos) << run.out;
    const std::string line = run.out.substr(start, run.out.find('\n', start) - start);
    EXPECT_TRUE(line.ends_with(c.ending)) << line;
  }
}

}  // namespace
}  // namespace ctconv_test
