// The conversion record and the process-wide list of live conversions.
//
// ConversionHandle is opaque to callers of the public header; inside the
// engine it is a plain record whose size field holds 872. The record is
// padded to that size so that a probe over the whole declared record never
// runs past the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctkit/color.h"

struct IccTransform;

namespace ctkit::color {
struct LabEncodeTables;
struct LabDecodeTables;
struct YcckTables;

// Display gamma 0.45 in hundredths, used when the Lab tables are built.
inline constexpr std::int32_t kDefaultLabGamma = 45;

// Conversion modes.
inline constexpr std::int32_t kModeDirect = 1;
inline constexpr std::int32_t kModeTwoSteps = 2;

// The fields of a conversion, in their order.
struct ConversionFields {
  std::int32_t size;
  ColorSpaceId source;
  ColorSpaceId destination;
  IccTransform* builtInTransform;  // method 2
  IccTransform* callerTransform;   // method 4
  std::int32_t sourceFormat;       // PixelFormat, or the source id in two-step mode
  std::int32_t destinationFormat;
  CmykOptions* cmykOptions;  // the conversion's own copy
  YuvLayout* yuvLayout;      // the conversion's own copy
  std::int32_t mode;
  WhitePoint* whitePoint;  // own copy; code 50 when none was given
  std::int32_t activeMethod;
  std::int32_t enabledMethods;
  char tableFilePath[CT_NAME_CAPACITY];
  const std::uint8_t* resourceTable;  // into a loaded resource (method 8)
  std::uint8_t* fileTable;            // read from the table file (method 16)
  std::int32_t gamma;
  LabEncodeTables* labEncode;
  LabDecodeTables* labDecode;
  YcckTables* ycckTables;
};

}  // namespace ctkit::color

struct ConversionHandle : ctkit::color::ConversionFields {
  unsigned char reserved[CT_CONVERSION_HANDLE_SIZE - sizeof(ctkit::color::ConversionFields)];
};
static_assert(sizeof(ConversionHandle) == CT_CONVERSION_HANDLE_SIZE);

namespace ctkit::color {

// A node of the live list. Nodes are owned by whoever creates conversions.
struct ConversionNode {
  ConversionNode* next;
  ConversionNode* previous;
  ConversionHandle* handle;
};

struct LiveList {
  ConversionNode* head;
  ConversionNode* tail;
};

// The process-wide list, for the primitives below.
LiveList& LiveConversions();

// Unlocked primitives over any list.
// Appends `node` (holding its handle) at the tail.
void LiveListAppend(LiveList& list, ConversionNode* node);
// Unlinks `node`, which must be on the list.
void LiveListUnlink(LiveList& list, ConversionNode* node);
// The node that refers to `handle`, searched from the head by address.
ConversionNode* LiveListFind(const LiveList& list, const ConversionHandle* handle);

// True when `handle` may be run or released: readable over its whole record,
// its size field is 872, and a node of `list` refers to it.
bool IsLiveConversion(const LiveList& list, const ConversionHandle* handle);

// The process-wide list under its lock: appends and unlinks exclude every
// other use; lookups by runs share it, so no run sees a half-linked list.
void RegisterConversion(ConversionNode* node);
// Unlinks and returns the node of `handle` when one refers to it and the
// record's size field holds 872; otherwise null, and the list is unchanged.
// The record is only read once its node has been found.
ConversionNode* UnregisterConversion(const ConversionHandle* handle);
// True when a node of the process-wide list refers to `handle`. Compares
// addresses only: the record itself is not read.
bool IsRegisteredConversion(const ConversionHandle* handle);

}  // namespace ctkit::color
