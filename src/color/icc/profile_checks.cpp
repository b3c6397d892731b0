#include "color/icc/profile_checks.h"

#include <optional>

#include "color/icc/byte_reader.h"
#include "color/icc/profile.h"

namespace ctkit::icc {
namespace {

constexpr std::uint32_t kDeviceToPcs[] = {Sig("A2B0"), Sig("A2B1"), Sig("A2B2")};
constexpr std::uint32_t kPcsToDevice[] = {Sig("B2A0"), Sig("B2A1"), Sig("B2A2")};
constexpr std::uint32_t kMatrixModel[] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
                                          Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

// The 2CLR .. FCLR signatures: a hexadecimal digit before "CLR".
std::uint32_t ColourantCount(std::uint32_t signature) {
  if ((signature & 0x00FFFFFFu) != (Sig("0CLR") & 0x00FFFFFFu)) return 0;
  const char digit = static_cast<char>(signature >> 24);
  if (digit >= '2' && digit <= '9') return static_cast<std::uint32_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<std::uint32_t>(digit - 'A' + 10);
  return 0;
}

struct TableChannels {
  std::uint32_t inputs, outputs;
};

// The channel counts of a table tag of a type a tag of its direction may
// hold (lut8 and lut16 either way, lutAtoB device to PCS, lutBtoA PCS to
// device), which all keep them in bytes 8 and 9; none for another type or an
// unreadable tag.
std::optional<TableChannels> TableChannelsOf(IccProfile* p, std::uint32_t signature, bool toPcs) {
  constexpr std::uint64_t kHead = 10;
  const std::optional<TagData> head = IccTagData(p, signature, kHead);
  if (!head) return std::nullopt;
  ByteReader r = head->reader();
  const std::optional<std::uint32_t> type = r.u32();
  if (!type || !r.skip(4)) return std::nullopt;
  if (*type != Sig("mft1") && *type != Sig("mft2") && *type != (toPcs ? Sig("mAB ") : Sig("mBA "))) {
    return std::nullopt;
  }
  const std::optional<std::uint8_t> inputs = r.u8();
  const std::optional<std::uint8_t> outputs = r.u8();
  if (!inputs || !outputs) return std::nullopt;
  return TableChannels{*inputs, *outputs};
}

bool TablesAgree(IccProfile* p, const std::uint32_t (&tags)[3], bool toPcs, std::uint32_t device) {
  for (const std::uint32_t tag : tags) {
    const std::optional<TableChannels> c = TableChannelsOf(p, tag, toPcs);
    if (!c) continue;
    const std::uint32_t deviceSide = toPcs ? c->inputs : c->outputs;
    const std::uint32_t pcsSide = toPcs ? c->outputs : c->inputs;
    if (deviceSide != device || pcsSide != 3) return false;
  }
  return true;
}

// Whether the side whose perceptual table is `perceptual` may fall back on
// the matrix/TRC model as this profile has it.
bool ModelAgrees(const IccProfile* p, std::uint32_t perceptual) {
  if (IccHasTag(p, perceptual)) return true;  // every intent finds a table
  const std::uint32_t space = IccProfileColorSpace(p);
  if (space == Sig("GRAY")) return true;
  bool model = false;
  for (const std::uint32_t tag : kMatrixModel) model = model || IccHasTag(p, tag);
  if (!model) return true;  // nothing to build from: the side is unusable, not contradictory
  return space == Sig("RGB ") && IccProfilePcs(p) == Sig("XYZ ");
}

}  // namespace

std::uint32_t ColorSpaceChannels(std::uint32_t signature) {
  switch (signature) {
    case Sig("GRAY"): return 1;
    case Sig("XYZ "):
    case Sig("Lab "):
    case Sig("Luv "):
    case Sig("YCbr"):
    case Sig("Yxy "):
    case Sig("RGB "):
    case Sig("HSV "):
    case Sig("HLS "):
    case Sig("CMY "): return 3;
    case Sig("CMYK"): return 4;
    default: return ColourantCount(signature);
  }
}

bool ProfileAgreesWithHeader(IccProfile* p) {
  if (p == nullptr) return false;
  const std::uint32_t pcs = IccProfilePcs(p);
  if (pcs != Sig("XYZ ") && pcs != Sig("Lab ")) return false;
  const std::uint32_t device = ColorSpaceChannels(IccProfileColorSpace(p));
  if (device == 0) return false;
  return TablesAgree(p, kDeviceToPcs, true, device) && TablesAgree(p, kPcsToDevice, false, device) &&
         ModelAgrees(p, Sig("A2B0")) && ModelAgrees(p, Sig("B2A0"));
}

}  // namespace ctkit::icc
