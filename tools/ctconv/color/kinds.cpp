#include "color/kinds.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "ct/ct_input.h"
#include "ctkit/icc.h"
#include "ctkit/separations.h"
#include "color/intents.h"
#include "color/profile_file.h"
#include "io/samples.h"

namespace ctconv {
namespace {

PixelKind KindOfSeparations(int separations) {
  if (separations == 1) return PixelKind::kGrey;
  return separations == 4 ? PixelKind::kCmyk : PixelKind::kRgb;
}

// fltLoadSeparations pushes rows from its callback; RowReader is asked for
// them. The load runs on a thread of its own and hands over one row at a
// time, so no more than a row is ever held.
class CtSeparationReader final : public RowReader {
 public:
  ~CtSeparationReader() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void Start(const std::string& path, const ImageInfo& info) {
    info_ = info;
    path_ = path;
    slot_.resize(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(BytesPerPixel(info.kind)));
    worker_ = std::thread([this] { Run(); });
  }

  const ImageInfo& info() const override { return info_; }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return full_ || finished_; });
    if (!full_) {
      if (status_ != FLT_OK) return FilterFailure(status_);
      return MakeFailure(Status::kBadInput, "fewer rows than the header promises");
    }
    if (slotIndex_ != index) return MakeFailure(Status::kBadInput, "rows asked for out of order");
    std::memcpy(row, slot_.data(), slot_.size());
    full_ = false;
    lock.unlock();
    changed_.notify_all();
    return std::nullopt;
  }

 private:
  static int32_t OnRow(void* context, uint8_t* row, int32_t index) {
    auto& self = *static_cast<CtSeparationReader*>(context);
    std::unique_lock<std::mutex> lock(self.mutex_);
    self.changed_.wait(lock, [&self] { return !self.full_ || self.cancelled_; });
    if (self.cancelled_) return 0;
    std::memcpy(self.slot_.data(), row, self.slot_.size());
    self.slotIndex_ = index;
    self.full_ = true;
    lock.unlock();
    self.changed_.notify_all();
    return 1;
  }

  void Run() {
    FltSeparationLoadRecord record{};
    record.fileName = path_.c_str();
    record.rowCallback = OnRow;
    record.context = this;
    // Whether a shortfall may be filled in was decided before (CheckCtBody).
    record.flags = FLT_SEPARATIONS_FILL_MISSING;
    const std::int32_t status = fltLoadSeparations(&record);
    bool matches = record.width == info_.width && record.height == info_.height &&
                   KindOfSeparations(record.separations) == info_.kind;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = matches || status != FLT_OK ? status : FLT_SHORT_OR_MALFORMED;
      finished_ = true;
    }
    changed_.notify_all();
  }

  ImageInfo info_;
  std::string path_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> slot_;
  std::int32_t slotIndex_ = -1;
  bool full_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  std::int32_t status_ = FLT_OK;
};

// Whether the profile's header names the colour space of `kind`.
bool ProfileFits(const std::vector<unsigned char>& profile, PixelKind kind) {
  if (profile.size() < 20) return false;
  const char* space = kind == PixelKind::kCmyk ? "CMYK" : "RGB ";
  return std::memcmp(profile.data() + 16, space, 4) == 0;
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
// intents read their own tables, and a profile without them is named.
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
  if (options.intent == ICC_INTENT_PERCEPTUAL) {
    transform.reset(IccTransformCreate(sourceFormat, destinationFormat, kWhiteD50, callerProfiles, nullptr,
                                       nullptr, block, nullptr, size, 0, &status));
  } else {
    transform.reset(IccTransformCreateIntent(sourceFormat, destinationFormat, kWhiteD50, options.intent,
                                             callerProfiles, nullptr, nullptr, block, nullptr, size, 0,
                                             &status));
  }
  if (transform != nullptr && status == 1) return std::nullopt;
  transform.reset();
  if (status == CT_PROFILE_UNUSABLE && options.intent != ICC_INTENT_PERCEPTUAL) {
    const std::uint32_t sourceId = fromCmyk ? ICC_PROFILE_CMYK : ICC_PROFILE_RGB;
    const std::uint32_t destinationId = fromCmyk ? ICC_PROFILE_RGB : ICC_PROFILE_CMYK;
    ProfileSide source = own ? ProfileSide{"the embedded profile", embedded}
                             : EngineProfile(options.profiles, sourceId);
    if (Error refusal = IntentRefusal(source, EngineProfile(options.profiles, destinationId), options.intent)) {
      return refusal;
    }
  }
  return Failure{status, std::string("cannot build the ") + (fromCmyk ? "CMYK to RGB" : "RGB to CMYK") +
                             " transform" + (own ? " from the embedded profile" : "")};
}

std::uint8_t Luma(const std::uint8_t* rgb) {
  return static_cast<std::uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

class KindConverter final : public RowReader {
 public:
  Error Open(std::unique_ptr<RowReader> source, PixelKind target, const Options& options) {
    source_ = std::move(source);
    const ImageInfo& in = source_->info();
    info_ = in;
    info_.kind = target;
    info_.iccProfile.clear();
    const auto width = static_cast<std::size_t>(in.width);
    native_.resize(width * static_cast<std::size_t>(BytesPerPixel(in.kind)));
    rgb_.resize(width * 3);
    std::vector<unsigned char> embedded;
    if (!options.ignoreEmbedded && ProfileFits(in.iccProfile, in.kind)) embedded = in.iccProfile;
    if (in.kind == PixelKind::kCmyk && target != PixelKind::kCmyk) {
      if (Error error = MakeTransform(PF_CMYK_8, PF_RGB_8, embedded, options, toRgb_)) return error;
      embedded.clear();  // used up: the CMYK side
    }
    if (target == PixelKind::kCmyk && in.kind != PixelKind::kCmyk) {
      if (Error error = MakeTransform(PF_RGB_8, PF_CMYK_8, embedded, options, toCmyk_)) return error;
    }
    return std::nullopt;
  }

  const ImageInfo& info() const override { return info_; }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    const PixelKind from = source_->info().kind;
    if (from == info_.kind) return source_->ReadRow(index, row);
    if (Error error = source_->ReadRow(index, native_.data())) return error;
    const std::size_t width = rgb_.size() / 3;
    const auto count = static_cast<std::int32_t>(width);
    // Every kind meets at R, G, B.
    if (from == PixelKind::kCmyk) {
      IccTransformRun(toRgb_.get(), native_.data(), rgb_.data(), count);
    } else if (from == PixelKind::kRgb) {
      std::memcpy(rgb_.data(), native_.data(), rgb_.size());
    } else {
      NativeToBgr(source_->info(), native_.data(), rgb_.data());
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
    return std::nullopt;
  }

 private:
  std::unique_ptr<RowReader> source_;
  ImageInfo info_;
  std::vector<std::uint8_t> native_;
  std::vector<std::uint8_t> rgb_;
  TransformPtr toRgb_;
  TransformPtr toCmyk_;
};

// C, M, Y, K ink amounts to B, G, R rows, as fltLoad delivers them: the same
// formats and white as its conversion, the built-in (or named) profiles.
class CmykToBgrConverter final : public RowReader {
 public:
  Error Open(std::unique_ptr<RowReader> source, const Options& options) {
    source_ = std::move(source);
    info_ = source_->info();
    info_.kind = PixelKind::kRgb;
    cmyk_.resize(static_cast<std::size_t>(info_.width) * 4);
    return MakeTransform(PF_CMYK_8, PF_BGR_8, {}, options, transform_);
  }

  const ImageInfo& info() const override { return info_; }

  Error ReadRow(std::int32_t index, std::uint8_t* row) override {
    if (Error error = source_->ReadRow(index, cmyk_.data())) return error;
    IccTransformRun(transform_.get(), cmyk_.data(), row, info_.width);
    return std::nullopt;
  }

 private:
  std::unique_ptr<RowReader> source_;
  ImageInfo info_;
  std::vector<std::uint8_t> cmyk_;
  TransformPtr transform_;
};

struct SaveSession {
  RowReader* reader = nullptr;
  Progress* progress = nullptr;
  Error inputError;
};

int32_t ServeRow(void* context, uint8_t* row, int32_t index) {
  auto& session = *static_cast<SaveSession*>(context);
  session.inputError = session.reader->ReadRow(index, row);
  if (session.inputError) return 0;
  session.progress->Update(index + 1);
  return 1;
}

}  // namespace

Error OpenCtSeparationReader(const std::string& path, const std::string& name, const FltFileInfo& info,
                             bool fillMissing, std::unique_ptr<RowReader>& reader) {
  (void)fillMissing;  // CheckCtBody has refused what may not be filled in
  FltSeparationLoadRecord header{};
  header.fileName = path.c_str();
  if (const std::int32_t status = fltLoadSeparations(&header); status != FLT_OK) return FilterFailure(status);
  ImageInfo image;
  image.width = header.width;
  image.height = header.height;
  image.kind = KindOfSeparations(header.separations);
  image.resolution = CtResolution(name, info);
  auto ct = std::make_unique<CtSeparationReader>();
  ct->Start(path, image);
  reader = std::move(ct);
  return std::nullopt;
}

PixelKind CtKindFor(PixelKind kind, int separations) {
  if (separations != 0) return KindOfSeparations(separations);
  if (kind == PixelKind::kGrey || kind == PixelKind::kCmyk) return kind;
  return PixelKind::kRgb;
}

Error MakeKindConverter(std::unique_ptr<RowReader> source, PixelKind target, const Options& options,
                        std::unique_ptr<RowReader>& converted) {
  auto converter = std::make_unique<KindConverter>();
  if (Error error = converter->Open(std::move(source), target, options)) return error;
  converted = std::move(converter);
  return std::nullopt;
}

Error MakeCmykToBgrConverter(std::unique_ptr<RowReader> source, const Options& options,
                             std::unique_ptr<RowReader>& converted) {
  auto converter = std::make_unique<CmykToBgrConverter>();
  if (Error error = converter->Open(std::move(source), options)) return error;
  converted = std::move(converter);
  return std::nullopt;
}

KindResult SaveCtSeparations(RowReader& reader, const std::string& path, const std::string& name,
                             Progress& progress) {
  const ImageInfo& info = reader.info();
  SaveSession session{&reader, &progress, std::nullopt};
  FltSeparationSaveRecord record{};
  record.fileName = path.c_str();
  record.headerName = name.c_str();
  record.width = info.width;
  record.height = info.height;
  record.separations = BytesPerPixel(info.kind);
  if (info.resolution.known()) {
    record.xResolution = info.resolution.x;
    record.yResolution = info.resolution.y;
  }
  record.rowCallback = ServeRow;
  record.context = &session;
  const std::int32_t status = fltSaveSeparations(&record);
  KindResult result;
  if (session.inputError) {
    result.inputError = std::move(session.inputError);
  } else if (status == FLT_INVALID_ARGUMENT && info.resolution.known()) {
    result.outputError = MakeFailure(Status::kResolution,
                                     "a resolution of " + std::to_string(info.resolution.x) + " x " +
                                         std::to_string(info.resolution.y) +
                                         " pixels per inch cannot be stored in a Scitex CT header");
  } else if (status != FLT_OK) {
    result.outputError = FilterFailure(status);
  }
  return result;
}

KindResult CopyRows(RowReader& reader, RowWriter& writer, Progress& progress) {
  const ImageInfo& info = reader.info();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(info.width) *
                                static_cast<std::size_t>(BytesPerPixel(info.kind)));
  KindResult result;
  for (std::int32_t y = 0; y < info.height; ++y) {
    if ((result.inputError = reader.ReadRow(y, row.data()))) return result;
    if ((result.outputError = writer.WriteRow(row.data()))) return result;
    progress.Update(y + 1);
  }
  return result;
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
