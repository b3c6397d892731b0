#include "color/kinds.h"

#include <cstdio>
#include <cstring>

#include "ctkit/icc.h"
#include "color/intents.h"
#include "color/profile_file.h"
#include "color/profile_info.h"
#include "io/samples.h"

namespace ctconv {
namespace {

PixelKind KindOfSeparations(int separations) {
  if (separations == 1) return PixelKind::kGrey;
  return separations == 4 ? PixelKind::kCmyk : PixelKind::kRgb;
}

// Whether the profile's header names the colour space of `kind`.
bool ProfileFits(const std::vector<unsigned char>& profile, PixelKind kind) {
  if (profile.size() < 20) return false;
  const char* space = kind == PixelKind::kCmyk ? "CMYK" : "RGB ";
  return std::memcmp(profile.data() + 16, space, 4) == 0;
}

// The profile embedded in IN as the source of its conversion through
// profiles, or none. An RGB or CMYK image's profile of another colour space
// (as the engine reads it), or one it cannot read at all, is ignored with a
// warning that names it.
std::vector<unsigned char> EmbeddedSource(const ImageInfo& in, const Options& options) {
  if (options.ignoreEmbedded || in.iccProfile.empty()) return {};
  const bool inks = in.kind == PixelKind::kCmyk;
  if (inks || in.kind == PixelKind::kRgb) {
    const std::optional<std::string> space = EngineColourSpace(in.iccProfile);
    const std::string wanted = inks ? "CMYK" : "RGB";
    if (space && *space != wanted) {
      const std::string description = SummariseProfile(in.iccProfile).description;
      Warn(options.files[0], "the embedded ICC profile" +
                                 (description.empty() ? "" : " \"" + description + "\"") +
                                 " has the colour space " + *space + ", not the image's " + wanted +
                                 "; it is ignored");
      return {};
    }
  }
  if (ProfileFits(in.iccProfile, in.kind)) return in.iccProfile;
  if (inks || in.kind == PixelKind::kRgb) {
    Warn(options.files[0], "the embedded ICC profile cannot be read; it is ignored");
  }
  return {};
}

// The reference white of every transform ctconv builds: D50, by the code
// fltLoad's own CMYK conversion gives (any code but 55, 65, 75, 93 is D50).
constexpr std::int32_t kWhiteD50 = 50;

struct TransformOwner {
  void operator()(IccTransform* transform) const { IccTransformRelease(transform); }
};
using TransformPtr = std::unique_ptr<IccTransform, TransformOwner>;

// A transform from `sourceFormat` to `destinationFormat` (PF_CMYK_8 and an
// RGB format, either way round); the source profile is `embedded` when given,
// the built-in (or named) one otherwise; the destination always the built-in
// (or named) one. Perceptual builds as the engine always has; the other
// intents (and black-point compensation) go through the intent's tables,
// with a warning naming a profile read through its perceptual ones.
Error MakeTransform(std::uint32_t sourceFormat, std::uint32_t destinationFormat,
                    const std::vector<unsigned char>& embedded, const Options& options,
                    TransformPtr& transform) {
  const bool fromCmyk = sourceFormat == PF_CMYK_8;
  std::int32_t status = 0;
  const bool own = !embedded.empty();
  const void* block = own ? embedded.data() : nullptr;
  // Embedded profiles are capped far below 4 GiB when read.
  const auto size = own ? static_cast<std::uint32_t>(embedded.size()) : 0u;
  const std::int32_t callerProfiles = own ? 1 : 0;
  if (!UsesIntentPath(options)) {
    transform.reset(IccTransformCreate(sourceFormat, destinationFormat, kWhiteD50, callerProfiles, nullptr,
                                       nullptr, block, nullptr, size, 0, &status));
  } else {
    transform.reset(IccTransformCreateIntent(sourceFormat, destinationFormat, kWhiteD50, EngineIntent(options),
                                             callerProfiles, nullptr, nullptr, block, nullptr, size, 0,
                                             &status));
  }
  if (transform != nullptr && status == 1) {
    if (options.intent != ICC_INTENT_PERCEPTUAL) {
      const std::uint32_t sourceId = fromCmyk ? ICC_PROFILE_CMYK : ICC_PROFILE_RGB;
      const std::uint32_t destinationId = fromCmyk ? ICC_PROFILE_RGB : ICC_PROFILE_CMYK;
      const ProfileSide source = own ? ProfileSide{"the embedded profile", embedded}
                                     : EngineProfile(options.profiles, sourceId);
      for (const std::string& warning :
           IntentFallbacks(source, EngineProfile(options.profiles, destinationId), options.intent)) {
        Warn(options.files[0], warning);
      }
    }
    return std::nullopt;
  }
  transform.reset();
  return Failure{status, std::string("cannot build the ") + (fromCmyk ? "CMYK to RGB" : "RGB to CMYK") +
                             " transform" + (own ? " from the embedded profile" : "")};
}

std::uint8_t Luma(const std::uint8_t* rgb) {
  return static_cast<std::uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

class KindStep final : public ColourStep {
 public:
  Error Open(const ImageInfo& in, PixelKind target, const Options& options) {
    from_ = in;
    info_ = in;
    info_.kind = target;
    info_.iccProfile.clear();
    const auto width = static_cast<std::size_t>(in.width);
    rgb_.resize(width * 3);
    std::vector<unsigned char> embedded = EmbeddedSource(in, options);
    if (in.kind == PixelKind::kCmyk && target != PixelKind::kCmyk) {
      if (Error error = MakeTransform(PF_CMYK_8, PF_RGB_8, embedded, options, toRgb_)) return error;
      embedded.clear();  // used up: the CMYK side
    }
    if (target == PixelKind::kCmyk && in.kind != PixelKind::kCmyk) {
      if (Error error = MakeTransform(PF_RGB_8, PF_CMYK_8, embedded, options, toCmyk_)) return error;
    }
    from_.iccProfile.clear();
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  void Run(const std::uint8_t* in, std::uint8_t* row) override {
    const std::size_t width = rgb_.size() / 3;
    const auto count = static_cast<std::int32_t>(width);
    // Every kind meets at R, G, B.
    if (from_.kind == PixelKind::kCmyk) {
      IccTransformRun(toRgb_.get(), in, rgb_.data(), count);
    } else if (from_.kind == PixelKind::kRgb) {
      std::memcpy(rgb_.data(), in, rgb_.size());
    } else {
      NativeToBgr(from_, in, rgb_.data());
      SwapRedBlue(rgb_.data(), rgb_.data(), width);
    }
    switch (info_.kind) {
      case PixelKind::kCmyk:
        IccTransformRun(toCmyk_.get(), rgb_.data(), row, count);
        break;
      case PixelKind::kGrey:
        for (std::size_t k = 0; k < width; ++k) row[k] = Luma(&rgb_[3 * k]);
        break;
      default:
        std::memcpy(row, rgb_.data(), rgb_.size());
        break;
    }
  }

 private:
  ImageInfo from_;  // the rows taken (their palette, for palette rows)
  ImageInfo info_;
  std::vector<std::uint8_t> rgb_;
  TransformPtr toRgb_;
  TransformPtr toCmyk_;
};

// C, M, Y, K ink amounts to B, G, R rows, as fltLoad delivers them: the same
// formats and white as its conversion, the built-in (or named) profiles.
class CmykToBgrStep final : public ColourStep {
 public:
  Error Open(const ImageInfo& in, const Options& options) {
    info_ = in;
    info_.kind = PixelKind::kRgb;
    return MakeTransform(PF_CMYK_8, PF_BGR_8, {}, options, transform_);
  }

  const ImageInfo& info() const override { return info_; }

  void Run(const std::uint8_t* in, std::uint8_t* row) override {
    IccTransformRun(transform_.get(), in, row, info_.width);
  }

 private:
  ImageInfo info_;
  TransformPtr transform_;
};

}  // namespace

PixelKind CtKindFor(PixelKind kind, int separations) {
  if (separations != 0) return KindOfSeparations(separations);
  if (kind == PixelKind::kGrey || kind == PixelKind::kCmyk) return kind;
  return PixelKind::kRgb;
}

Error MakeKindStep(const ImageInfo& in, PixelKind target, const Options& options,
                   std::unique_ptr<ColourStep>& step) {
  step.reset();
  if (in.kind == target) return std::nullopt;
  auto converter = std::make_unique<KindStep>();
  if (Error error = converter->Open(in, target, options)) return error;
  step = std::move(converter);
  return std::nullopt;
}

Error MakeCmykToBgrStep(const ImageInfo& in, const Options& options,
                        std::unique_ptr<ColourStep>& step) {
  auto converter = std::make_unique<CmykToBgrStep>();
  if (Error error = converter->Open(in, options)) return error;
  step = std::move(converter);
  return std::nullopt;
}

std::vector<unsigned char> NamedProfile(const Options& options, std::uint32_t id) {
  std::vector<unsigned char> bytes;
  for (const ProfileOverride& profile : options.profiles) {
    if (profile.id != id) continue;
    if (ReadProfileFile(profile.file, bytes)) bytes.clear();
  }
  return bytes;
}

}  // namespace ctconv
