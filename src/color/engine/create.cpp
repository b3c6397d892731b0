// ConversionCreate: checks a request, decides whether it runs directly or in
// two steps through the hub, and prepares everything the enabled methods
// need, so that a run only dispatches.
#include <cstddef>
#include <cstring>

#include "color/engine/conversion.h"
#include "color/engine/table_file.h"
#include "color/kernels/frame.h"
#include "color/kernels/lab_fixed.h"
#include "color/kernels/ycck.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "platform/platform.h"
#include "runtime/module.h"
#include "runtime/resources.h"

namespace ctkit::color {
namespace {

constexpr char kTableResourceType[] = "ET";
constexpr std::int32_t kDefaultIlluminant = 50;
// Create refuses a request whose enabled mask shares no bit with this union, with CT_NO_METHOD.
constexpr std::int32_t kAnyMethod =
    CM_BUILT_IN | CM_BUILT_IN_PROFILES | CM_CALLER_PROFILES | CM_RESOURCE_TABLES | CM_FILE_TABLES;

bool Has(std::int32_t methods, std::int32_t method) { return (methods & method) != 0; }

// The spaces that have a PixelFormat for the profile methods, besides the hub.
bool HasProfileFormat(ColorSpaceId id) { return id == CS_CMYK || id == CS_CMY || id == CS_LAB; }

// Spaces without a format, YUV and YCCK among them, give 0. BuiltInProfiles filters its spaces
// first; CallerProfiles passes the 0 on, so the status of the transform creation decides there.
std::uint32_t FormatOf(ColorSpaceId id) {
  switch (id) {
    case CS_RGB: return PF_RGB_8;
    case CS_BGR: return PF_BGR_8;
    case CS_CMYK: return PF_CMYK_8;
    case CS_CMY: return PF_CMY_8;
    case CS_LAB: return PF_LAB_8;
    default: return 0;
  }
}

// True when the name field holds its terminator (fewer than 260 characters).
bool NameFits(const char (&name)[CT_NAME_CAPACITY]) {
  // The search is bounded by the field. A strlen on a name that fills all its bytes would run past
  // the end, so this test comes before any use of a name as a string.
  return std::memchr(name, 0, CT_NAME_CAPACITY) != nullptr;
}

template <typename T>
T* AllocZeroed() {
  // Zero filling matters beyond tidiness: pointers not yet set are null, so FreeConversionContents
  // can be called on a record at any stage of its construction.
  return static_cast<T*>(HostAllocZeroed(sizeof(T), 1));
}

// A caller record that must be readable before it is read.
template <typename T>
bool Readable(const T* record) {
  return platform::ProbeReadable(record, sizeof(T));
}

// A caller profile block: readable over its three fields, at least one byte,
// and readable over its byte count.
bool BlockUsable(const MemoryProfile* block) {
  // Probes up to the end of byteCount rather than sizeof the record, so padding behind the last
  // field need not be readable.
  if (!platform::ProbeReadable(block, offsetof(MemoryProfile, byteCount) + sizeof block->byteCount)) {
    return false;
  }
  // The count is tested first, so an empty block is refused without asking about a range of no
  // bytes.
  return block->byteCount >= 1 && platform::ProbeReadable(block->data, block->byteCount);
}

// The transform between two formats with the conversion's reference white:
// a chromaticity when its code is 0, else the illuminant code.
IccTransform* CreateTransform(std::uint32_t sourceFormat, std::uint32_t destinationFormat,
                              const WhitePoint& white, std::int32_t callerProfiles,
                              const char* sourceFile, const char* destinationFile,
                              const void* sourceBlock, const void* destinationBlock,
                              std::uint32_t sourceSize, std::uint32_t destinationSize,
                              std::int32_t* status) {
  // Both calls take the same remaining arguments; callerProfiles is 0 from BuiltInProfiles and 1
  // from CallerProfiles.
  if (white.code == 0) {
    return IccTransformCreateXy(sourceFormat, destinationFormat, white.x, white.y, callerProfiles,
                                sourceFile, destinationFile, sourceBlock, destinationBlock,
                                sourceSize, destinationSize, status);
  }
  return IccTransformCreate(sourceFormat, destinationFormat, white.code, callerProfiles, sourceFile,
                            destinationFile, sourceBlock, destinationBlock, sourceSize,
                            destinationSize, status);
}

// Method 2: a transform between the built-in profiles. YCCK takes part as
// CMYK; the run converts between the two itself.
Status BuiltInProfiles(ConversionHandle& handle, ColorSpaceId source, ColorSpaceId destination) {
  if (source == CS_YCCK) source = CS_CMYK;
  if (destination == CS_YCCK) destination = CS_CMYK;
  // Tested after the YCCK replacement, so YCCK passes as CMYK while YUV, for example, is refused.
  const auto usable = [](ColorSpaceId id) { return IsHub(id) || HasProfileFormat(id); };
  if (!usable(source) || !usable(destination)) return CT_UNSUPPORTED_SPACE;

  std::uint32_t sourceFormat = 0, destinationFormat = 0;
  if (HasProfileFormat(destination)) {
    // The other side is the hub, and its byte order picks the format: BGR to YCCK has become BGR
    // to CMYK here and gives PF_BGR_8 to PF_CMYK_8.
    sourceFormat = source == CS_RGB ? PF_RGB_8 : PF_BGR_8;
    destinationFormat = FormatOf(destination);
  } else if (HasProfileFormat(source)) {
    sourceFormat = FormatOf(source);
    destinationFormat = destination == CS_RGB ? PF_RGB_8 : PF_BGR_8;
  } else {
    // Reached when both sides are the hub, as in RGB to RGB with method 4 enabled too;
    // builtInTransform then stays null.
    return CT_OK;  // nothing to prepare
  }
  handle.sourceFormat = static_cast<std::int32_t>(sourceFormat);
  handle.destinationFormat = static_cast<std::int32_t>(destinationFormat);
  std::int32_t status = CT_OK;
  // The result goes into the handle before the status is looked at, so whatever was returned is
  // released with the handle if creation fails.
  handle.builtInTransform = CreateTransform(sourceFormat, destinationFormat, *handle.whitePoint, 0,
                                            nullptr, nullptr, nullptr, nullptr, 0, 0, &status);
  return status;
}

// Method 4: a transform between the caller's profiles. A destination given
// neither as a block nor by name is the built-in profile of its format; a
// name that names no existing file is refused rather than replaced by it.
Status CallerProfiles(ConversionHandle& handle, ColorSpaceId source, ColorSpaceId destination,
                      const ConversionParams& params) {
  const char* sourceFile = nullptr;
  const void* sourceBlock = nullptr;
  std::uint32_t sourceSize = 0;
  // A memory block wins over a name, which is then not looked at. The source has no built-in
  // fallback: without a usable block or an existing file the creation fails.
  if (params.sourceProfileMemory != nullptr) {
    if (!BlockUsable(params.sourceProfileMemory)) return CT_INVALID_ARGUMENT;
    sourceBlock = params.sourceProfileMemory->data;
    sourceSize = params.sourceProfileMemory->byteCount;
  } else {
    if (!NameFits(params.sourceProfileName) || !platform::FileExists(params.sourceProfileName)) {
      return CT_FILE_NOT_FOUND;
    }
    sourceFile = params.sourceProfileName;
  }

  const char* destinationFile = nullptr;
  const void* destinationBlock = nullptr;
  std::uint32_t destinationSize = 0;
  if (params.destinationProfileMemory != nullptr) {
    if (!BlockUsable(params.destinationProfileMemory)) return CT_INVALID_ARGUMENT;
    destinationBlock = params.destinationProfileMemory->data;
    destinationSize = params.destinationProfileMemory->byteCount;
  } else if (params.destinationProfileName[0] != '\0') {
    if (!NameFits(params.destinationProfileName) ||
        !platform::FileExists(params.destinationProfileName)) {
      return CT_FILE_NOT_FOUND;
    }
    destinationFile = params.destinationProfileName;
  }

  const std::uint32_t sourceFormat = FormatOf(source);
  const std::uint32_t destinationFormat = FormatOf(destination);
  handle.sourceFormat = static_cast<std::int32_t>(sourceFormat);
  handle.destinationFormat = static_cast<std::int32_t>(destinationFormat);
  std::int32_t status = CT_OK;
  // With destinationFile and destinationBlock both null, the transform uses the built-in profile
  // of the destination format.
  handle.callerTransform = CreateTransform(sourceFormat, destinationFormat, *handle.whitePoint, 1,
                                           sourceFile, destinationFile, sourceBlock,
                                           destinationBlock, sourceSize, destinationSize, &status);
  return status;
}

// Method 8: the "ET" resource of the pair, which must hold the whole table.
Status ResourceTable(ConversionHandle& handle, ColorSpaceId source, ColorSpaceId destination) {
  std::uint32_t id = 0;
  std::size_t bytes = 0;
  switch (TablePairOf(source, destination)) {
    case TablePair::kCmykToHub: id = kTableCmykToHub, bytes = kCmykTableBytes; break;
    case TablePair::kHubToLab: id = kTableHubToLab, bytes = kLabTableBytes; break;
    case TablePair::kLabToHub: id = kTableLabToHub, bytes = kLabTableBytes; break;
    // The pair leaves resourceTable null, and a direct run with method 8 active then returns CT_OK
    // without writing anything.
    case TablePair::kNone: return CT_OK;
  }
  const platform::ResourceView view =
      runtime::FindResource(runtime::EngineModule(), kTableResourceType, id);
  // The table kernels receive a bare pointer without a length, so the size has to be proven here.
  // A resource longer than the table is accepted.
  if (view.error != 0 || view.data == nullptr || view.size < bytes) return CT_TABLE_UNUSABLE;
  handle.resourceTable = static_cast<const std::uint8_t*>(view.data);
  return CT_OK;
}

// Method 16: the table read from the table file. Pairs without a table need
// no file.
Status FileTable(ConversionHandle& handle, ColorSpaceId source, ColorSpaceId destination,
                 const ConversionParams& params) {
  std::size_t bytes = 0;
  switch (TablePairOf(source, destination)) {
    case TablePair::kCmykToHub: bytes = kCmykTableBytes; break;
    case TablePair::kHubToLab:
    // Both Lab directions share one size, and the file form has its own constant, separate from
    // the one ResourceTable checks against.
    case TablePair::kLabToHub: bytes = kLabFileTableBytes; break;
    case TablePair::kNone: return CT_OK;
  }
  if (!NameFits(params.tableFileName) || !platform::FileExists(params.tableFileName)) {
    return CT_FILE_NOT_FOUND;
  }
  // NameFits has proven a terminator inside the field, and the destination has the same capacity,
  // so the copy cannot overflow: the longest name, 259 characters, moves 260 bytes.
  std::memcpy(handle.tableFilePath, params.tableFileName, std::strlen(params.tableFileName) + 1);
  handle.fileTable = static_cast<std::uint8_t*>(HostAllocZeroed(bytes, 1));
  if (handle.fileTable == nullptr) return CT_NO_MEMORY;
  // On a failed read the block stays attached to the handle and is freed when the caller's
  // Building destroys it.
  return ReadTableFile(handle.tableFilePath, handle.fileTable, bytes);
}

// Option copies and tables that depend on the two sides.
Status CopyOptions(ConversionHandle& handle, ColorSpaceId source, ColorSpaceId destination,
                   const ConversionParams& params) {
  // Options for a space that is on neither side are ignored without being probed. YCCK does not
  // count as CMYK here: for RGB to YCCK, cmykOptions is not copied.
  const auto either = [&](ColorSpaceId id) { return source == id || destination == id; };
  if (either(CS_CMYK) && params.cmykOptions != nullptr) {
    if (!Readable(params.cmykOptions)) return CT_BAD_POINTER;
    // The size field is read only after the probe, and it must match exactly; a larger record is
    // refused too.
    if (params.cmykOptions->size != CT_CMYK_OPTIONS_SIZE) return CT_WRONG_RECORD_SIZE;
    handle.cmykOptions = AllocZeroed<CmykOptions>();
    if (handle.cmykOptions == nullptr) return CT_NO_MEMORY;
    *handle.cmykOptions = *params.cmykOptions;
  }
  if (either(CS_YUV) && params.yuvLayout != nullptr) {
    if (!Readable(params.yuvLayout)) return CT_BAD_POINTER;
    if (params.yuvLayout->size != CT_YUV_LAYOUT_SIZE) return CT_WRONG_RECORD_SIZE;
    handle.yuvLayout = AllocZeroed<YuvLayout>();
    if (handle.yuvLayout == nullptr) return CT_NO_MEMORY;
    *handle.yuvLayout = *params.yuvLayout;
  }
  if (either(CS_LAB) && params.labOptions != nullptr) {
    if (!Readable(params.labOptions)) return CT_BAD_POINTER;
    // Works on a local copy, so the size that was checked and the values both tables are built
    // from are the same. The options are not kept; only the tables outlive this call.
    const LabOptions options = *params.labOptions;
    if (options.size != CT_LAB_OPTIONS_SIZE) return CT_WRONG_RECORD_SIZE;
    handle.labDecode = AllocZeroed<LabDecodeTables>();
    if (handle.labDecode == nullptr) return CT_NO_MEMORY;
    // Reads handle.gamma, so Create must set the gamma before it calls CopyOptions.
    BuildLabDecodeTables(options, handle.gamma, *handle.labDecode);
    handle.labEncode = AllocZeroed<LabEncodeTables>();
    if (handle.labEncode == nullptr) return CT_NO_MEMORY;
    if (!BuildLabEncodeTables(options, handle.gamma, *handle.labEncode)) return CT_LAB_OPTIONS_UNUSABLE;
  }
  return CT_OK;
}

// Memory is the one thing that can fail here, which is why both callers turn any failure into
// CT_NO_MEMORY.
Status BuildYcck(ConversionHandle& handle) {
  handle.ycckTables = AllocZeroed<YcckTables>();
  if (handle.ycckTables == nullptr) return CT_NO_MEMORY;
  BuildYcckTables(*handle.ycckTables);
  return CT_OK;
}

// A new zero-filled record with its size, put on the live list. Null when
// either block cannot be had (nothing stays allocated then).
ConversionHandle* NewListedHandle() {
  auto* handle = AllocZeroed<ConversionHandle>();
  if (handle == nullptr) return nullptr;
  // Must be set before the record can be unlisted: UnregisterConversion refuses any other size,
  // and DestroyConversion would then free the record while its node stayed on the list.
  handle->size = CT_CONVERSION_HANDLE_SIZE;
  auto* node = AllocZeroed<ConversionNode>();
  if (node == nullptr) {
    // Not listed yet and still without contents, so a plain free is enough.
    HostFree(handle);
    return nullptr;
  }
  node->handle = handle;
  // The record is findable from here on although its fields are unfilled; the caller learns its
  // address only when Create succeeds.
  RegisterConversion(node);
  return handle;
}

// Owns a listed handle under construction; destroys it unless kept.
class Building {
 public:
  explicit Building(ConversionHandle* handle) : handle_(handle) {}
  ~Building() {
    if (handle_ != nullptr) DestroyConversion(handle_);
  }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
  ConversionHandle& operator*() const { return *handle_; }
  // Gives up ownership, so the destructor does nothing afterwards. Call it only once nothing else
  // can fail.
  ConversionHandle* Keep() {
    ConversionHandle* handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  ConversionHandle* handle_;
};

// Equal identifiers are not a pair in this sense; RGB to RGB is a copy or a profile conversion.
bool IsHubPair(ColorSpaceId a, ColorSpaceId b) {
  return (a == CS_RGB && b == CS_BGR) || (a == CS_BGR && b == CS_RGB);
}

// The order of the checks decides which status a request with several faults gets. The location is
// written on success alone, so after a failure it still holds what the caller had there.
Status Create(ConversionHandle** location, ColorSpaceId source, ColorSpaceId destination,
              const ConversionParams* params) {
  runtime::MarkEngineThread();
  if (location == nullptr) return CT_INVALID_ARGUMENT;
  if (!platform::ProbeWritable(location, sizeof *location) ||
      (params != nullptr && !Readable(params))) {
    return CT_BAD_POINTER;
  }
  ProcessorCapability();  // the query runs on the first conversion

  // A copying conversion: the identifiers are not examined.
  if (source == destination &&
      (params == nullptr || !Has(params->enabledMethods, CM_CALLER_PROFILES))) {
    // The two identifiers are all a copy needs: Run compares them and copies rows before it looks
    // at mode or method. An unknown identifier gets a handle as well, and the run then answers
    // CT_UNSUPPORTED_SPACE.
    ConversionHandle* handle = NewListedHandle();
    if (handle == nullptr) return CT_NO_MEMORY;
    handle->source = source;
    handle->destination = destination;
    *location = handle;
    return CT_OK;
  }
  // Comes before the size check, so RGB to BGR gives this status even with a params record of the
  // wrong size.
  if (IsHubPair(source, destination)) return CT_UNSUPPORTED_SPACE;
  if (params != nullptr && params->size != CT_CONVERSION_PARAMS_SIZE) return CT_WRONG_RECORD_SIZE;
  if (!IsKnownSpace(source) || !IsKnownSpace(destination)) return CT_UNSUPPORTED_SPACE;

  const bool ycck = source == CS_YCCK || destination == CS_YCCK;
  if (params == nullptr) {
    ConversionHandle* listed = NewListedHandle();
    if (listed == nullptr) return CT_NO_MEMORY;
    // This path leaves whitePoint null: CreateTransform is what reads it, and method 1 alone
    // creates no transform.
    Building handle(listed);
    (*handle).activeMethod = CM_BUILT_IN;
    (*handle).enabledMethods = CM_BUILT_IN;
    (*handle).gamma = kDefaultLabGamma;
    (*handle).mode = IsHub(source) || IsHub(destination) ? kModeDirect : kModeTwoSteps;
    (*handle).source = source;
    (*handle).destination = destination;
    if (ycck && BuildYcck(*handle) != CT_OK) return CT_NO_MEMORY;
    *location = handle.Keep();
    return CT_OK;
  }
  // Making method 8 active takes a second, matching value in tableConfirm. Merely enabling it
  // beside another active method needs no confirmation.
  if (params->activeMethod == CM_RESOURCE_TABLES && params->tableConfirm != CM_RESOURCE_TABLES) {
    return CT_INVALID_ARGUMENT;
  }

  ConversionHandle* listed = NewListedHandle();
  if (listed == nullptr) return CT_NO_MEMORY;
  // From here every early return destroys the listed record with all that has been attached to it.
  Building building(listed);
  ConversionHandle& handle = *building;

  if (params->whitePoint != nullptr && !Readable(params->whitePoint)) return CT_BAD_POINTER;
  handle.whitePoint = AllocZeroed<WhitePoint>();
  if (handle.whitePoint == nullptr) return CT_NO_MEMORY;
  if (params->whitePoint != nullptr) {
    *handle.whitePoint = *params->whitePoint;
  } else {
    // The code is not 0, so CreateTransform passes it as an illuminant and ignores x and y, which
    // stay zero.
    handle.whitePoint->code = kDefaultIlluminant;
  }

  std::int32_t active = params->activeMethod;
  std::int32_t enabled = params->enabledMethods;
  // The choice is made only when both fields are automatic. CMYK to RGB gets method 2, Lab to BGR
  // method 1, CMYK to Lab method 1 in two steps. A pair no branch names, such as RGB to YUV, keeps
  // CM_AUTOMATIC.
  if (active == CM_AUTOMATIC && enabled == CM_AUTOMATIC) {
    std::int32_t chosen = CM_AUTOMATIC;
    if (!IsHub(source) && !IsHub(destination)) {
      chosen = CM_BUILT_IN;
    } else if (source == CS_CMYK || destination == CS_CMYK) {
      chosen = CM_BUILT_IN_PROFILES;
    } else if (source == CS_LAB || destination == CS_LAB) {
      chosen = CM_BUILT_IN;
    } else if (source == CS_YCCK) {
      chosen = CM_BUILT_IN_PROFILES;  // the destination is the hub here
    }
    active = enabled = chosen;
  }
  // The active method must be among the enabled ones: with methods 2 and 4 enabled the mask is 6,
  // so active 4 passes (6 & 4 = 4) and active 1 is refused (6 & 1 = 0).
  if (!Has(enabled, kAnyMethod) || !Has(enabled, active)) return CT_NO_METHOD;

  handle.activeMethod = active;
  handle.enabledMethods = enabled;
  handle.gamma = kDefaultLabGamma;
  // Equal spaces get this far only with method 4 enabled and must be direct, since a two-step run
  // never looks at the transforms. CMYK to CMYK is direct, CMYK to Lab takes two steps.
  handle.mode = source == destination || IsHub(source) || IsHub(destination) ? kModeDirect
                                                                             : kModeTwoSteps;
  // Every enabled method is prepared, not just the active one, and the first failure ends the
  // creation: YUV to RGB with methods 1 and 2 enabled fails in BuiltInProfiles even when method 1
  // is active.
  Status status = CT_OK;
  if (Has(enabled, CM_BUILT_IN_PROFILES) && handle.mode == kModeDirect) {
    status = BuiltInProfiles(handle, source, destination);
    if (status != CT_OK) return status;
  }
  if (handle.mode == kModeTwoSteps) {
    handle.sourceFormat = source;
    handle.destinationFormat = destination;
  }
  // In two-step mode the caller's profiles are neither checked nor opened.
  if (Has(enabled, CM_CALLER_PROFILES) && handle.mode == kModeDirect) {
    status = CallerProfiles(handle, source, destination, *params);
    if (status != CT_OK) return status;
  }
  if (Has(enabled, CM_RESOURCE_TABLES)) {
    status = ResourceTable(handle, source, destination);
    if (status != CT_OK) return status;
  }
  if (Has(enabled, CM_FILE_TABLES)) {
    status = FileTable(handle, source, destination, *params);
    if (status != CT_OK) return status;
  }
  status = CopyOptions(handle, source, destination, *params);
  if (status != CT_OK) return status;
  if (ycck && BuildYcck(handle) != CT_OK) return CT_NO_MEMORY;

  handle.source = source;
  handle.destination = destination;
  *location = building.Keep();
  return CT_OK;
}

}  // namespace

void FreeConversionContents(ConversionHandle& handle) {
  HostFree(handle.cmykOptions);
  HostFree(handle.yuvLayout);
  HostFree(handle.labDecode);
  HostFree(handle.labEncode);
  HostFree(handle.ycckTables);
  HostFree(handle.whitePoint);
  IccTransformRelease(handle.builtInTransform);
  IccTransformRelease(handle.callerTransform);
  HostFree(handle.fileTable);
  // Cleared so that the record keeps no address of a freed block; resourceTable is left alone
  // because it was never owned.
  handle.cmykOptions = nullptr;
  handle.yuvLayout = nullptr;
  handle.labDecode = nullptr;
  handle.labEncode = nullptr;
  handle.ycckTables = nullptr;
  handle.whitePoint = nullptr;
  handle.builtInTransform = nullptr;
  handle.callerTransform = nullptr;
  handle.fileTable = nullptr;
}

void DestroyConversion(ConversionHandle* handle) {
  // Unlisting comes first: it reads the record's size field, and it keeps lookups from finding a
  // record whose contents are going away. A record that was not listed yields null here.
  HostFree(UnregisterConversion(handle));
  FreeConversionContents(*handle);
  HostFree(handle);
}

}  // namespace ctkit::color

extern "C" int32_t ConversionCreate(ConversionHandle** handle, ColorSpaceId source,
                                    ColorSpaceId destination, const ConversionParams* params) {
  return ctkit::color::Create(handle, source, destination, params);
}
