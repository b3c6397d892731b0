/*
 * The ICC profile engine: transforms between the pixels of two ICC profiles,
 * built from caller-named files, caller memory blocks or the host
 * application's built-in profiles, and run over rows of pixels.
 */
#ifndef CTKIT_ICC_H
#define CTKIT_ICC_H

#include <stddef.h>
#include <stdint.h>

#include "ctkit/color.h"
#include "ctkit/export.h"

CTKIT_EXTERN_C_BEGIN

/* A built transform; opaque to callers. */
typedef struct IccTransform IccTransform;

/* Identifiers of the built-in profiles, resources of type "ICM". */
enum {
  ICC_PROFILE_RGB = 105,
  ICC_PROFILE_LAB = 106,
  ICC_PROFILE_CMYK = 107,
  ICC_PROFILE_CMY = 110
};

/* Status of a create operation whose format has no built-in profile. */
#define ICC_NO_BUILTIN_PROFILE (-790)

/*
 * Creates a transform from pixels of `sourceFormat` to `destinationFormat`.
 * `illuminant` selects the reference white (55, 65, 75, 93; anything else
 * D50). With `callerProfiles` 0 both profiles are built-in; otherwise the
 * source comes from `sourceBlock` (when given) or `sourceFile`, and the
 * destination from `destinationBlock`, `destinationFile` or, when neither is
 * given, the built-in profile. Blocks are copied; the caller's may go away.
 * `*status` receives 1 or a negative status (or, when a built-in profile
 * cannot be found, 1812 for an executable without resources,
 * CT_RESOURCE_TYPE_NOT_FOUND 1813 or CT_RESOURCE_NOT_FOUND 1814;
 * ctkit/color.h). Returns null on failure. PF_RGB_8, PF_CMY_8,
 * PF_CMYK_8 and PF_LAB_8 need a profile of their colour space (-788
 * otherwise); every other format takes any profile its channels fit, a grey
 * profile included. A profile whose contents contradict its header is
 * refused with -788 too: a connection space other than XYZ or Lab, a colour
 * space of unknown channels, an A2B0..A2B2 or B2A0..B2A2 table whose device
 * channels are not the colour space's or whose connection side is not three
 * channels, or a matrix/TRC model (used where a side has no perceptual
 * table) in a profile that is not RGB with an XYZ connection space; the
 * matrix/TRC model serves three-channel formats only. Into a version-4
 * destination black points are compensated, as IccTransformCreateIntent
 * says.
 */
CTKIT_API IccTransform* IccTransformCreate(uint32_t sourceFormat, uint32_t destinationFormat,
                                           int32_t illuminant, int32_t callerProfiles,
                                           const char* sourceFile, const char* destinationFile,
                                           const void* sourceBlock, const void* destinationBlock,
                                           uint32_t sourceSize, uint32_t destinationSize,
                                           int32_t* status);

/* As IccTransformCreate, with the reference white given by chromaticity x, y
 * (y = 0 gives D50). Equal formats are refused with -785. */
CTKIT_API IccTransform* IccTransformCreateXy(uint32_t sourceFormat, uint32_t destinationFormat,
                                             double x, double y, int32_t callerProfiles,
                                             const char* sourceFile, const char* destinationFile,
                                             const void* sourceBlock, const void* destinationBlock,
                                             uint32_t sourceSize, uint32_t destinationSize,
                                             int32_t* status);

/* Rendering intents, the numbers of the profile format. */
enum {
  ICC_INTENT_PERCEPTUAL = 0,
  ICC_INTENT_RELATIVE = 1, /* relative colorimetric */
  ICC_INTENT_SATURATION = 2,
  ICC_INTENT_ABSOLUTE = 3 /* absolute colorimetric */
};

/*
 * Extension: a bit to add to the intent of IccTransformCreateIntent that
 * compensates black points: the source's black is taken to the
 * destination's, white staying white, so that shadows keep their detail
 * instead of clipping or greying. It has an effect for the perceptual,
 * relative colorimetric and saturation intents; absolute colorimetry keeps
 * the source's black as it is.
 */
#define ICC_INTENT_BLACK_POINT_COMPENSATION 0x100

/*
 * Extension: as IccTransformCreate, with the rendering intent chosen by the
 * caller (ICC_INTENT_*, optionally with ICC_INTENT_BLACK_POINT_COMPENSATION)
 * instead of the engine's perceptual tables. A table profile is read
 * through the tables of that intent (A2B0/B2A0 perceptual, A2B1/B2A1 for
 * both colorimetric intents, A2B2/B2A2 saturation), and through its
 * perceptual tables where it has none for the intent, as ICC readers do
 * (IccProfileIntents tells which intents a profile has tables for); a
 * matrix/TRC or grey profile serves every intent. The connection spaces are
 * relative to their media; for ICC_INTENT_ABSOLUTE the destination's counts
 * as absolute, so the source's media white and black scale the colours (the
 * header intents play no part). Black points are compensated when asked
 * for, and always for the perceptual and saturation intents into a
 * version-4 destination, whose tables are made for a fixed perceptual
 * black (IccTransformCreate, whose tables are the perceptual ones, does the
 * same). Any other intent value is refused with -13.
 */
CTKIT_API IccTransform* IccTransformCreateIntent(uint32_t sourceFormat, uint32_t destinationFormat,
                                                 int32_t illuminant, int32_t intent,
                                                 int32_t callerProfiles, const char* sourceFile,
                                                 const char* destinationFile,
                                                 const void* sourceBlock,
                                                 const void* destinationBlock, uint32_t sourceSize,
                                                 uint32_t destinationSize, int32_t* status);

/*
 * Extension: the rendering intents one profile serves, as bit masks of
 * (1 << ICC_INTENT_*): `*asSource` as the source of a transform (its A2Bn
 * tables), `*asDestination` as the destination (its B2An tables): the
 * tables it holds, though a transform reads any intent through the
 * perceptual table where its own is missing. A profile
 * without tables whose matrix/TRC or grey model is present serves all four
 * (0xF); 0 means it cannot be used on that side at all. The profile comes
 * from `block` of `size` bytes when given, else from the file `file`.
 * Returns 1, -13 for a missing or unreadable argument, -8 when the file does
 * not exist, -787 when it is not a profile, -788 when its contents contradict
 * its header (as for IccTransformCreate). Either mask pointer may be null.
 */
CTKIT_API int32_t IccProfileIntents(const char* file, const void* block, uint32_t size,
                                    uint32_t* asSource, uint32_t* asDestination);

/*
 * Extension: the colour space and connection space a profile's header
 * names, as signatures of four characters read big-endian ("RGB " is
 * 0x52474220, "CMYK" 0x434D594B, "GRAY" 0x47524159, "Lab " 0x4C616220), so
 * that a host can check a profile against the kind of pixels it is meant
 * for before converting. The profile comes from `block` of `size` bytes
 * when given, else from the file `file`. Returns 1, -13 for a missing or
 * unreadable argument, -8 when the file does not exist, -787 when it is not
 * a profile. Either result pointer may be null.
 */
CTKIT_API int32_t IccProfileSpaces(const char* file, const void* block, uint32_t size, uint32_t* colorSpace,
                                   uint32_t* pcs);

/* Converts `count` pixels. 1, or -13 without a transform. A finished
 * transform may be run by several threads at once, each on its own buffers.
 * The source and destination may be the same buffer, or overlap: the pixels
 * are those a separate destination would get (-3 when an overlap other than
 * starting at the same place needs a copy of the whole source and there is
 * no memory for it). */
CTKIT_API int32_t IccTransformRun(const IccTransform* transform, const void* source,
                                  void* destination, int32_t count);

/* Releases a transform and its profiles; null is ignored. */
CTKIT_API void IccTransformRelease(IccTransform* transform);

/*
 * Registers the bytes of built-in profile `id` (ICC_PROFILE_*) for hosts on
 * systems whose executables carry no resources. Without a registration the
 * library's own profile of that id serves, so a host calls this only to
 * replace one. The bytes are not copied and must outlive every transform
 * creation that uses them; registering an id again replaces it. Returns 1,
 * -13 for missing bytes, -3 when the table cannot grow.
 */
CTKIT_API int32_t IccRegisterBuiltinProfile(uint32_t id, const void* data, uint32_t size);

CTKIT_EXTERN_C_END

#endif
