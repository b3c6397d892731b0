/*
 * Turns the command line into an Options record or into the text of a usage error. ParseArguments
 * runs getopt_long over the arguments, stores each option as it comes and gathers the other words
 * in order; CheckCommand then takes the first word as the command, the rest as files, and refuses
 * options that do not fit. Values are checked while scanning, combinations only at the end,
 * because options may follow the command they belong to. The scan uses getopt's global state, so
 * two calls must not overlap. Nothing is printed on an error: the message goes back to the caller.
 */
#include "cli/args.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ctkit/icc.h"
#include "cli/status.h"
#include "color/intents.h"

namespace ctconv {
namespace {

constexpr char kUsage[] =
    "usage: ctconv [-q] [-f FORMAT] [--KIND-profile FILE] convert IN OUT\n"
    "              [--max-pixels N] [--fill-missing] [--resolution X[xY]]\n"
    "              [--sync | --no-sync]\n"
    "              [--separations 1|3|4] [--rgb] [--ignore-embedded] [--no-pad]\n"
    "              [--intent perceptual|relative|saturation|absolute]\n"
    "              [--black-point-compensation]\n"
    "       ctconv convert [-j N] -f FORMAT -o DIR IN...\n"
    "       ctconv info [-v] FILE...\n"
    "       ctconv profiles [--export DIR]\n"
    "       ctconv --help | --version\n";

// Begins with a blank line because PrintHelp prints it straight after kUsage. The limits are plain
// text here, so a change to kMaxResolution or to the default pixel limit has to be repeated by
// hand.
constexpr char kHelp[] =
    "\n"
    "Reads and writes Scitex CT images through the ctkit filter module.\n"
    "\n"
    "  info FILE...     one line per file: format, size, bits per pixel, resolution;\n"
    "                   -v adds the details of Scitex CT headers\n"
    "  convert IN OUT   Scitex CT to PNG, TIFF or PNM, or any of those to Scitex CT\n"
    "  convert -o DIR IN...\n"
    "                   each IN into DIR under its own base name with FORMAT's\n"
    "                   extension, N at a time (-j N; default: the processor count)\n"
    "  profiles         the ICC profiles used for CMYK files and other colour spaces\n"
    "                   (identifier, kind, colour space, description, source, and\n"
    "                   the intents each serves as a source and as a destination);\n"
    "                   --export DIR writes the built-in ones into DIR as .icc files\n"
    "\n"
    "  -f FORMAT        the format of OUT: ct, sct, png, tif, tiff, pnm, ppm or pgm\n"
    "                   (otherwise OUT's extension tells it)\n"
    "  -q               no progress bar and no batch summary\n"
    "  -v               info: separations, padding, physical size, name field,\n"
    "                   file size against the header, profiles\n"
    "  --max-pixels N   refuse images of more than N pixels (default 4294967296)\n"
    "  --resolution X[xY]\n"
    "                   the output's pixels per inch, 1 to 1000000 (otherwise the\n"
    "                   input's, or 72 when the input gives none)\n"
    "  --fill-missing   convert a Scitex CT file that lacks more than one line of its\n"
    "                   pixel data, filling in what is missing\n"
    "  --separations N  the separations of a Scitex CT OUT: 1 grey, 3 RGB, 4 CMYK\n"
    "                   (otherwise IN's kind: grey, CMYK, or RGB for colour images),\n"
    "                   converting through the ICC profiles where the kinds differ\n"
    "  --rgb            a CMYK Scitex CT IN becomes an RGB TIFF (otherwise CMYK)\n"
    "  --ignore-embedded  do not use the ICC profile embedded in IN\n"
    "  --no-pad         a Scitex CT OUT of odd width without the pad byte after\n"
    "                   each separation's run (written by default, as other\n"
    "                   readers expect)\n"
    "  --sync           flush OUT to disk before finishing, even a new file\n"
    "  --no-sync        never flush OUT to disk, even when it replaces a file\n"
    "                   (by default only an OUT that replaces a file is flushed)\n"
    "  --intent INTENT  the rendering intent of conversions through ICC profiles:\n"
    "                   perceptual (the default), relative, saturation or absolute\n"
    "                   (colorimetric); a profile without tables for it is read\n"
    "                   through its perceptual ones, with a warning\n"
    "  --black-point-compensation\n"
    "                   map the source's black point to the destination's in\n"
    "                   conversions through ICC profiles (not for absolute)\n"
    "  --cmyk-profile FILE, --rgb-profile FILE, --lab-profile FILE, --cmy-profile FILE\n"
    "                   use the ICC profile in FILE instead of the built-in one\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "The format of IN is recognised by its content: Scitex CT, PNG, TIFF or PNM\n"
    "(P1 to P6). A FILE or IN of - is standard input, an OUT of - standard output\n"
    "(give -f). Exit status: 0 success, 1 a failure (one line\n"
    "\"ctconv: FILE: message (status N)\"), 2 a usage error. See ctconv(1).\n";

// The options that have no short form.
enum LongOnly : int {
  // Starting at 256 keeps these codes clear of the option letters and of the 1, ':' and '?' that
  // getopt_long itself returns.
  kVersion = 256,
  kResolution,
  kFillMissing,
  kRgb,
  kIgnoreEmbedded,
  kNoPad,
  kBlackPointCompensation,
  kIntent,
  kSeparations,
  kSync,
  kNoSync,
  kMaxPixels,
  kExport,
  kRgbProfile,
  kLabProfile,
  kCmykProfile,
  kCmyProfile
};

// "-" first: every word comes back in its place (options may stand anywhere,
// whatever the environment says); ":" next: a missing value is told apart
// from an unknown option.
constexpr char kShortOptions[] = "-:hqvo:j:f:";
// getopt_long reports an index into this table, which ParseArguments uses to look up the full
// name, and MissingValue searches it by code. The entry of zeros marks the end for getopt_long.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"resolution", required_argument, nullptr, kResolution},
    {"fill-missing", no_argument, nullptr, kFillMissing},
    {"rgb", no_argument, nullptr, kRgb},
    {"ignore-embedded", no_argument, nullptr, kIgnoreEmbedded},
    {"no-pad", no_argument, nullptr, kNoPad},
    {"black-point-compensation", no_argument, nullptr, kBlackPointCompensation},
    {"intent", required_argument, nullptr, kIntent},
    {"separations", required_argument, nullptr, kSeparations},
    {"sync", no_argument, nullptr, kSync},
    {"no-sync", no_argument, nullptr, kNoSync},
    {"max-pixels", required_argument, nullptr, kMaxPixels},
    {"export", required_argument, nullptr, kExport},
    {"rgb-profile", required_argument, nullptr, kRgbProfile},
    {"lab-profile", required_argument, nullptr, kLabProfile},
    {"cmyk-profile", required_argument, nullptr, kCmykProfile},
    {"cmy-profile", required_argument, nullptr, kCmyProfile},
    {nullptr, 0, nullptr, 0}};

// Ties an option's code to the built-in profile it replaces. A further profile option needs its
// code in LongOnly and an entry in both tables, but no case of its own in ParseArguments.
struct ProfileOption {
  int code;
  std::uint32_t id;
};
constexpr ProfileOption kProfileOptions[] = {
    {kRgbProfile, ICC_PROFILE_RGB},
    {kLabProfile, ICC_PROFILE_LAB},
    {kCmykProfile, ICC_PROFILE_CMYK},
    {kCmyProfile, ICC_PROFILE_CMY},
};

// Null for a code that is no profile option, which is how ParseArguments tells these apart from
// unknown options.
const ProfileOption* FindProfileOption(int code) {
  for (const ProfileOption& option : kProfileOptions) {
    if (code == option.code) return &option;
  }
  return nullptr;
}

// What an option that needs a value says without one.
std::string MissingValue(int code) {
  switch (code) {
    case 'o': return "-o needs a DIR";
    case 'j': return "-j needs a number";
    case 'f': return "-f needs a FORMAT";
    case kResolution: return "--resolution needs X or XxY";
    case kIntent: return "--intent needs perceptual, relative, saturation or absolute";
    case kSeparations: return "--separations needs 1, 3 or 4";
    case kMaxPixels: return "--max-pixels needs a number";
    case kExport: return "--export needs a DIR";
    default: break;
  }
  // The profile options have no case above and take their name from the table: kCmykProfile gives
  // "--cmyk-profile needs a FILE". The end entry has no name and is passed over.
  for (const option& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == code) return "--" + std::string(entry.name) + " needs a FILE";
  }
  return "an option needs a value";
}

// Whether `argument` names the long option `name` in full ("--name" or
// "--name=VALUE"): getopt_long also takes unique abbreviations, which
// ctconv does not.
bool NamesInFull(const std::string& argument, const char* name) {
  const std::string full = std::string("--") + name;
  // The character after the name decides: "--rgb-profile" begins with "--rgb" but goes on with
  // '-', so it does not name "rgb". "--res" is too short to match "--resolution".
  return argument.compare(0, full.size(), full) == 0 &&
         (argument.size() == full.size() || argument[full.size()] == '=');
}

// Checks run from the general to the particular, and the first that fails gives the message.
// Misplaced options are reported before the command is known to exist, so an unknown command with
// -v hears about -v first.
std::optional<std::string> CheckCommand(Options& options, const std::vector<std::string>& words) {
  if (words.empty()) return std::string("no command given");
  const std::string& command = words[0];
  options.files.assign(words.begin() + 1, words.end());
  if (command != "profiles" && options.exportDirectory) {
    return std::string("--export applies to profiles only");
  }
  if (command != "info" && options.verbose) return std::string("-v applies to info only");
  if (command != "convert") {
    if (options.intentGiven) return std::string("--intent applies to convert only");
    if (options.blackPointCompensation) {
      return std::string("--black-point-compensation applies to convert only");
    }
    if (options.resolution) return std::string("--resolution applies to convert only");
    if (options.outputDirectory) return std::string("-o applies to convert only");
  }
  // An output directory with another command has already been refused, so from here on one being
  // set implies convert. This line therefore also refuses -j for info and profiles.
  if (!options.outputDirectory && options.jobs) return std::string("-j applies to convert -o only");
  if (command == "info") {
    options.command = Command::kInfo;
    if (options.files.empty()) return std::string("info needs at least one FILE");
    // Standard input can be read through only once, so a second "-" would find nothing left.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
      return std::string("- (standard input) can be given once only");
    }
    if (options.outputFormat) return std::string("-f applies to convert only");
    return std::nullopt;
  }
  // The batch form: all words after the command are inputs. With no OUT whose extension could tell
  // the format, -f is compulsory.
  if (command == "convert" && options.outputDirectory) {
    options.command = Command::kConvert;
    if (options.files.empty()) return std::string("convert -o DIR needs at least one IN");
    if (!options.outputFormat) return std::string("convert -o DIR needs -f FORMAT");
    return std::nullopt;
  }
  if (command == "convert") {
    options.command = Command::kConvert;
    // More than two words most likely mean a batch, so the message shows its form; none or one
    // falls to the plainer message below.
    if (options.files.size() > 2) {
      return std::string("convert takes one IN and one OUT; to convert several files, give -f FORMAT -o DIR");
    }
    if (options.files.size() != 2) return std::string("convert needs IN and OUT");
    if (!options.outputFormat) {
      // Consulted only without -f, so a format given explicitly wins over the extension.
      options.outputFormat = FormatFromExtension(options.files[1]);
      if (!options.outputFormat) {
        return "cannot tell the format of " + EscapedName(options.files[1]) + " from its extension; use -f";
      }
    }
    // Zero stands for no --separations, since the parser stores only 1, 3 or 4. The format is
    // known by now, from -f or from the extension.
    if (options.separations != 0 && *options.outputFormat != Format::kCt) {
      return std::string("--separations applies to a Scitex CT OUT only");
    }
    return std::nullopt;
  }
  if (command == "profiles") {
    options.command = Command::kProfiles;
    if (!options.files.empty()) return std::string("profiles takes no FILE");
    if (options.outputFormat) return std::string("-f applies to convert only");
    return std::nullopt;
  }
  return "unknown command " + command;
}

// A decimal number from 1 to 2^63, digits only.
bool ParseCount(const char* text, std::uint64_t& value) {
  std::uint64_t number = 0;
  // An empty value, as in "--max-pixels=", is refused here; the loop alone would not notice it.
  if (*text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    // Signs, spaces and decimal points are refused too, unlike with strtoull, which would take "
    // 5" or "-5".
    if (*c < '0' || *c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(*c - '0');
    if (number > (std::uint64_t{1} << 63)) return false;
  }
  // Refuses "0" and "000" alike. Leading zeros are otherwise accepted: "007" is 7.
  if (number == 0) return false;
  // Written only on success, so a refused text leaves the caller's value as it was.
  value = number;
  return true;
}

// Pixels per inch from 1 to kMaxResolution, digits only.
bool ParseOneResolution(const std::string& text, std::int32_t& value) {
  std::uint64_t number = 0;
  // The bound is applied to the 64-bit number, before the cast narrows it.
  if (!ParseCount(text.c_str(), number) || number > kMaxResolution) return false;
  value = static_cast<std::int32_t>(number);
  return true;
}

// "X" for both directions, or "XxY".
bool ParseResolution(const std::string& text, Resolution& resolution) {
  // Splits at the first x of either case: "300x150" gives 300 and 150, and "300" alone sets both.
  // "300x" fails on its empty second half, "1x2x3" on the x left in "2x3".
  const std::size_t cross = text.find_first_of("xX");
  if (cross == std::string::npos) {
    if (!ParseOneResolution(text, resolution.x)) return false;
    resolution.y = resolution.x;
    return true;
  }
  // When only the second half is bad, x has already been written, so a caller must drop the result
  // on false.
  return ParseOneResolution(text.substr(0, cross), resolution.x) &&
         ParseOneResolution(text.substr(cross + 1), resolution.y);
}

}  // namespace

// Goes by the intent's value and not by intentGiven, so naming the default intent does not by
// itself make this true.
bool UsesIntentPath(const Options& options) {
  return options.intent != ICC_INTENT_PERCEPTUAL || options.blackPointCompensation;
}

std::int32_t EngineIntent(const Options& options) {
  // The flag shares one integer with the intent, which requires that its bit be used by none of
  // the intent values.
  return options.intent | (options.blackPointCompensation ? ICC_INTENT_BLACK_POINT_COMPENSATION : 0);
}

std::optional<std::string> ParseArguments(int argc, char** argv, Options& options) {
  std::vector<std::string> words;
  optind = 0;  // a fresh scan, on every system's getopt
  // Keeps getopt_long from printing messages of its own.
  opterr = 0;
  int element = 1;  // the argument being read: a word, an option, or a bundle of short ones
  bool inBundle = false;
  for (;;) {
    // The scan starts from 0, but the first argument read is argv[1].
    const int before = optind == 0 ? 1 : optind;
    // Fixed before the call, because getopt_long moves optind past the option and its value: after
    // "--resolution 300" it already points behind the 300, while messages need the option itself.
    if (!inBundle) element = before;
    int longIndex = -1;
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
    // Reached at the end of the arguments or at "--"; the words after "--" are collected below the
    // loop.
    if (code == -1) break;
    // An optind that stood still means letters are left in the same argument. For "-qv" as the
    // first argument, q leaves it at 1 and v moves it to 2, so both are reported as "-qv".
    inBundle = optind == before;
    const std::string argument = element < argc ? argv[element] : "";
    // The index stays -1 for short options and plain words, so this touches long options only.
    // getopt_long would accept "--res 300" as --resolution; here it is unknown.
    if (longIndex >= 0 && !NamesInFull(argument, kLongOptions[longIndex].name)) {
      return "unknown option " + argument;
    }
    // optarg is null for options that take no value.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (code) {
      // The leading '-' in kShortOptions delivers each plain word as code 1, with the word in
      // optarg.
      case 1:
        words.push_back(value);
        break;
      case 'h':
        // Returns at once: later arguments are not read and CheckCommand does not run, so "--help"
        // needs no command. An error standing before it is still reported.
        options.command = Command::kHelp;
        return std::nullopt;
      case kVersion:
        options.command = Command::kVersion;
        return std::nullopt;
      case 'q':
        options.quiet = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case kResolution: {
        // A local, so that a half-filled result such as x from "300x" does not reach the options.
        Resolution resolution;
        if (!ParseResolution(value, resolution)) {
          return "--resolution needs pixels per inch as X or XxY, whole numbers from 1 to " +
                 std::to_string(kMaxResolution) + ", not " + value;
        }
        options.resolution = resolution;
        break;
      }
      case 'o':
        options.outputDirectory = value;
        break;
      case 'j': {
        std::uint64_t jobs = 0;
        if (!ParseCount(value.c_str(), jobs)) return "-j needs a positive whole number, not " + value;
        options.jobs = jobs;
        break;
      }
      case kFillMissing:
        options.fillMissing = true;
        break;
      case kRgb:
        options.forceRgb = true;
        break;
      case kIgnoreEmbedded:
        options.ignoreEmbedded = true;
        break;
      case kNoPad:
        options.padOddWidths = false;
        break;
      case kBlackPointCompensation:
        options.blackPointCompensation = true;
        break;
      case kIntent: {
        const std::optional<std::int32_t> intent = IntentFromName(value);
        if (!intent) return "--intent needs perceptual, relative, saturation or absolute, not " + value;
        options.intent = *intent;
        // Kept apart from the value, so that CheckCommand can refuse --intent outside convert even
        // when it names the default.
        options.intentGiven = true;
        break;
      }
      case kSeparations:
        if (value != "1" && value != "3" && value != "4") {
          return "--separations needs 1, 3 or 4, not " + value;
        }
        // The value is exactly one character by now, so '4' - '0' gives 4.
        options.separations = value[0] - '0';
        break;
      case kSync:
      case kNoSync:
        // Both options write the same field, so the last one given wins.
        options.sync = code == kSync;
        break;
      case kMaxPixels:
        if (!ParseCount(value.c_str(), options.limits.maxPixels)) {
          return "--max-pixels needs a positive whole number, not " + value;
        }
        break;
      case kExport:
        options.exportDirectory = value;
        break;
      case 'f':
        options.outputFormat = FormatFromName(value);
        if (!options.outputFormat) return "unknown format " + value;
        // Keeps the name as typed, but in lower case, beside the parsed format: "-f TIF" leaves
        // "tif".
        options.formatName = value;
        for (char& c : options.formatName) {
          // tolower is undefined for negative values other than EOF, which a plain char may hold;
          // hence the step through unsigned char.
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        break;
      case ':':
        // The ':' in kShortOptions yields this code for a missing value, and optopt then holds the
        // code of the option concerned, long or short.
        return MissingValue(optopt);
      default:
        // The profile options share this branch. They are stored in the order given, and a
        // repeated one adds a second entry. The '?' of an unrecognised option finds no match and
        // ends in the message below.
        if (const ProfileOption* profile = FindProfileOption(code)) {
          options.profiles.push_back({profile->id, value});
          break;
        }
        return "unknown option " + argument;
    }
  }
  // Only words after "--" are left here: "convert -- -a.ct b.png" adds "-a.ct" and "b.png" as
  // files although the first begins with a dash.
  for (int i = optind; i < argc; ++i) words.push_back(argv[i]);
  return CheckCommand(options, words);
}

void PrintUsage(std::FILE* stream) { std::fputs(kUsage, stream); }

void PrintHelp() {
  PrintUsage(stdout);
  std::fputs(kHelp, stdout);
}

void PrintVersion() { std::printf("ctconv %s\n", CTCONV_VERSION); }

}  // namespace ctconv
