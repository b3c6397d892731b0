/*
 * Reads the colour space and description out of ICC profile bytes, and uses them to list the
 * profiles in force, export the built-in ones and word the note on CMYK conversion. Header and tag
 * fields are picked out here with bounds-checked reads, while EngineColourSpace and the intent
 * lists ask the colour engine instead. The listing and the note look for a user's replacement
 * first and fall back to the built-in table; the export uses that table alone.
 */
#include "color/profile_info.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "os/atomic_output.h"
#include "builtin_profiles.h"
#include "ctkit/color.h"
#include "ctkit/icc.h"
#include "color/intents.h"
#include "color/profile_file.h"

namespace ctconv {
namespace {

// Gives 0 when four bytes do not fit at `offset`, so a truncated profile reads as zero counts and
// signatures that match nothing. The size is subtracted only after the offset is checked, so it
// cannot wrap.
std::uint32_t BigEndian32(std::span<const unsigned char> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Blanks and NULs are dropped wherever they stand: 0x52474220 gives "RGB".
std::string Signature(std::uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((value >> shift) & 0xFF);
    if (c != ' ' && c != '\0') text += c;
  }
  return text;
}

// The ASCII text of a 'desc' tag of type 'desc' (textDescription) or the
// first record of an 'mluc' tag, when it has only ASCII characters.
std::string Description(std::span<const unsigned char> bytes) {
  // The tag count follows the 128-byte header, and 12-byte entries (signature, offset, size) start
  // at 132, so entry 2 is at 156. The cap of 100 bounds the loop when a malformed count is huge.
  const std::uint32_t count = BigEndian32(bytes, 128);
  for (std::uint32_t i = 0; i < count && i < 100; ++i) {
    const std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
    if (BigEndian32(bytes, entry) != 0x64657363) continue;  // 'desc'
    const std::size_t offset = BigEndian32(bytes, entry + 4);
    const std::size_t size = BigEndian32(bytes, entry + 8);
    // Comparing the size with what is left after `offset` avoids a sum that could overflow. Twelve
    // bytes are the type, a reserved word and the length or record count read below.
    if (offset > bytes.size() || size > bytes.size() - offset || size < 12) return "";
    const std::span<const unsigned char> tag = bytes.subspan(offset, size);
    std::string text;
    if (BigEndian32(tag, 0) == 0x64657363) {  // textDescriptionType
      const std::size_t length = BigEndian32(tag, 8);
      for (std::size_t k = 0; k < length && 12 + k < tag.size() && tag[12 + k] != 0; ++k) {
        text += static_cast<char>(tag[12 + k]);
      }
    } else if (BigEndian32(tag, 0) == 0x6D6C7563 && BigEndian32(tag, 8) > 0) {  // 'mluc'
      // The first record's byte length and its offset from the start of the tag. The text is
      // UTF-16 big-endian, so k steps by two; a unit with a non-zero high byte ends it, keeping
      // what was gathered before.
      const std::size_t length = BigEndian32(tag, 20);
      const std::size_t start = BigEndian32(tag, 24);
      for (std::size_t k = 0; k + 1 < length && start + k + 1 < tag.size(); k += 2) {
        if (tag[start + k] != 0) return text;  // not ASCII
        text += static_cast<char>(tag[start + k + 1]);
      }
    }
    return text;
  }
  return "";
}

std::string KindName(std::uint32_t id) {
  switch (id) {
    case ICC_PROFILE_RGB: return "RGB";
    case ICC_PROFILE_LAB: return "Lab";
    case ICC_PROFILE_CMYK: return "CMYK";
    case ICC_PROFILE_CMY: return "CMY";
    default: return "?";
  }
}

// The result points into `overrides`, so it is valid only while that vector is unchanged; null
// when none is given for `id`.
const ProfileOverride* FindOverride(const std::vector<ProfileOverride>& overrides,
                                    std::uint32_t id) {
  const ProfileOverride* found = nullptr;
  for (const ProfileOverride& o : overrides) {
    if (o.id == id) found = &o;  // the last one given wins, as registration does
  }
  return found;
}

// The intents a profile serves on each side, as the listing gives them.
std::string IntentsOf(const std::vector<unsigned char>& bytes) {
  std::uint32_t asSource = 0, asDestination = 0;
  // ReadProfileFile caps the size far below 4 GiB, and the built-in ones are small.
  const std::int32_t status = IccProfileIntents(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                &asSource, &asDestination);
  // An engine failure becomes text in the line, not an Error, so one bad replacement does not stop
  // the listing.
  if (status == CT_PROFILE_UNUSABLE) {
    return "intents: none, its contents do not agree with its header (status " + std::to_string(status) + ")";
  }
  if (status != CT_OK) return "intents: none, the engine cannot read it (status " + std::to_string(status) + ")";
  return "intents as source: " + IntentList(asSource) + "; as destination: " + IntentList(asDestination);
}

}  // namespace

ProfileSummary SummariseProfile(std::span<const unsigned char> bytes) {
  // 128 bytes of header plus the four of the tag count; anything shorter gives two blank fields.
  if (bytes.size() < 132) return {};
  return {Signature(BigEndian32(bytes, 16)), Description(bytes)};
}

std::optional<std::string> EngineColourSpace(std::span<const unsigned char> bytes) {
  std::uint32_t space = 0;
  // Profiles are capped far below 4 GiB when read.
  if (bytes.empty() || IccProfileSpaces(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                        &space, nullptr) != CT_OK) {
    return std::nullopt;
  }
  return Signature(space);
}

Error ListProfiles(const std::vector<ProfileOverride>& overrides, std::string& failedFile) {
  // Every replacement is read before the first line, so a failure prints
  // only its own line.
  struct Line {
    std::string source;
    ProfileSummary summary;
    std::string intents;
  };
  std::vector<Line> lines;
  for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
    // A copy, because ReadProfileFile overwrites it when a replacement is named.
    std::vector<unsigned char> bytes(builtin.data, builtin.data + builtin.size);
    std::string source = "built-in";
    if (const ProfileOverride* o = FindOverride(overrides, builtin.id)) {
      if (Error error = ReadProfileFile(o->file, bytes)) {
        failedFile = o->file;
        return error;
      }
      source = o->file;
    }
    lines.push_back({source, SummariseProfile(bytes), IntentsOf(bytes)});
  }
  // Lines were pushed in table order, so a running index pairs each with its identifier.
  std::size_t index = 0;
  for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
    const Line& line = lines[index++];
    // The first kind is the identifier's, the second what the profile's header says; they differ
    // when a replacement has another colour space.
    std::printf("%u  %-4s  %-4s  %s (%s); %s\n", builtin.id, KindName(builtin.id).c_str(),
                line.summary.colourSpace.c_str(), line.summary.description.c_str(),
                line.source.c_str(), line.intents.c_str());
  }
  return std::nullopt;
}

Error ExportProfiles(const std::string& directory, std::string& failedFile) {
  for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
    const std::string path = directory + "/" + builtin.fileName;
    AtomicOutput output;
    Error error = output.Create(path);
    if (!error) {
      std::ofstream out(output.temporaryPath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(builtin.data), builtin.size);
      // Closing flushes the buffer, so a late write error shows in the stream state before Commit
      // is chosen.
      out.close();
      error = out ? output.Commit()
                  : Error(MakeFailure(Status::kWriteFailed, "cannot write the profile"));
    }
    if (error) {
      // The export stops at the first failure; files committed in earlier rounds stay.
      output.Discard();
      failedFile = path;
      return error;
    }
    std::printf("%s\n", path.c_str());
  }
  return std::nullopt;
}

std::string CmykConversionNote(const std::vector<ProfileOverride>& overrides, bool fullNames) {
  auto name = [&](std::uint32_t id) {
    if (const ProfileOverride* o = FindOverride(overrides, id)) return o->file;
    for (const auto& builtin : ctkit::builtin::kBuiltinProfiles) {
      if (builtin.id != id) continue;
      std::string description = SummariseProfile({builtin.data, builtin.size}).description;
      // Cuts at the first " (": "Coated (v2)" becomes "Coated". A description left empty falls
      // through to the generic name with the identifier.
      const std::size_t aside = description.find(" (");
      if (!fullNames && aside != std::string::npos) description.resize(aside);
      if (!description.empty()) return description;
    }
    return "built-in " + KindName(id) + " profile " + std::to_string(id);
  };
  return "CMYK converted from " + name(ICC_PROFILE_CMYK) + " to " + name(ICC_PROFILE_RGB);
}

}  // namespace ctconv
