/*
 * The colour-conversion engine: colour-space identifiers, pixel formats,
 * statuses, conversion methods, and the records and operations that cross
 * the engine's interface.
 */
#ifndef CTKIT_COLOR_H
#define CTKIT_COLOR_H

#include <stddef.h>
#include <stdint.h>

#include "ctkit/export.h"

CTKIT_EXTERN_C_BEGIN

/* ---- Statuses ------------------------------------------------------------ */

enum {
  CT_OK = 1,
  CT_YUV_DECODER_REFUSED = 0,      /* a sub-sampled YUV decoder converted nothing */
  CT_NO_MEMORY = -3,               /* the engine cannot allocate memory */
  CT_SHORT_READ = -7,              /* a file read came short */
  CT_FILE_NOT_FOUND = -8,          /* a named profile or table file does not exist,
                                      or its name has 260 or more characters */
  CT_INVALID_ARGUMENT = -13,       /* missing or invalid argument, or a failed probe */
  CT_BAD_POINTER = -60,            /* memory that cannot be read or written */
  CT_NOT_A_CONVERSION = -261,      /* the handle is not a live conversion */
  CT_IN_PLACE_PADS_DIFFER = -351,  /* in-place copy whose sides' row pads differ */
  CT_UNSUPPORTED_SPACE = -785,     /* colour space or pair not supported */
  CT_NO_METHOD = -786,             /* no enabled conversion method applies */
  CT_PROFILE_OPEN_FAILED = -787,   /* an ICC profile cannot be opened */
  CT_PROFILE_UNUSABLE = -788,      /* profile does not fit its format / cannot build */
  CT_WRONG_RECORD_SIZE = -789,     /* a parameter or option record has the wrong size */
  CT_TABLE_UNUSABLE = -791,        /* a colour-table resource is missing or too short, or a
                                      table file is malformed or does not fit its table */
  CT_LAB_OPTIONS_UNUSABLE = -792,  /* LabOptions that leave no room for neutral a* or b* */
  CT_YUV_ROWS_NOT_MULTIPLE = -795, /* sub-sampled YUV encoder: rows not a multiple */
  CT_YUV_WIDTH_NOT_MULTIPLE = -796,/* ... width not a multiple */
  CT_YUV_BOTH_NOT_MULTIPLE = -797  /* ... neither */
};

/*
 * Positive statuses: the system's error number of a built-in resource lookup
 * that found nothing (ICC profiles of type "ICM", colour tables of type
 * "ET"). A conversion by built-in profiles (method 2), IccTransformCreate
 * with built-in profiles and fltLoad of a CMYK file pass them on unchanged.
 * On Windows they mean that the host application's executable lacks the
 * resources:
 *   1812  the executable has no resources at all (no resource section)
 *   1813  CT_RESOURCE_TYPE_NOT_FOUND: no resource of that type
 *   1814  CT_RESOURCE_NOT_FOUND: resources of that type, none with that identifier
 * 1812 is passed on as the system gives it, with no name of its own here.
 * On Linux and other POSIX systems the library's own profiles answer every
 * profile lookup the host did not register (IccRegisterBuiltinProfile,
 * ctkit/icc.h), so they only come from tables.
 */
enum {
  CT_RESOURCE_TYPE_NOT_FOUND = 1813, /* no resource of that type at all */
  CT_RESOURCE_NOT_FOUND = 1814       /* resources of that type, none with that identifier */
};

/* ---- Colour spaces ------------------------------------------------------- */

typedef int32_t ColorSpaceId;
enum {
  CS_RGB = 0,
  CS_YUV = 1,
  CS_CMYK = 2,
  CS_HSV = 3,
  CS_HLS = 4,
  CS_YIQ = 5,
  CS_CMY = 6,
  CS_LAB = 7,
  CS_XYZ = 8,
  CS_YUY2 = 9,
  CS_YVU9 = 10,
  CS_YCCK = 11,
  CS_BGR = 12,
  CS_Y41P = 13,
  CS_UYVY = 14,
  CS_YCBCR = 15,
  CS_HSI = 128
};

/* ---- Pixel formats of the profile methods -------------------------------- */

/* Bits 0-2 bytes per sample, 3-6 channels, 10 reversed order, 16 and up the
 * colour-space kind. */
typedef uint32_t PixelFormat;
enum {
  PF_BYTES_MASK = 0x7,
  PF_CHANNELS_SHIFT = 3,
  PF_CHANNELS_MASK = 0xF,
  PF_REVERSED = 0x400,
  PF_KIND_SHIFT = 16,
  PF_KIND_RGB = 4,
  PF_KIND_CMY = 5,
  PF_KIND_CMYK = 6,
  PF_KIND_LAB = 10
};
#define PF_RGB_8 0x40019u
#define PF_BGR_8 0x40419u
#define PF_CMY_8 0x50019u
#define PF_CMYK_8 0x60021u
#define PF_LAB_8 0xA0019u
#define PF_RGB_16 0x4001Au
#define PF_CMYK_16 0x60022u

/* ---- Conversion methods (activeMethod values, enabledMethods bits) ------- */

enum {
  CM_BUILT_IN = 1,
  CM_BUILT_IN_PROFILES = 2,
  CM_CALLER_PROFILES = 4,
  CM_RESOURCE_TABLES = 8,
  CM_FILE_TABLES = 16,
  CM_AUTOMATIC = 32
};

/* ---- Record sizes ---------------------------------------------------------- */

/* Every record that crosses the interface starts with its size. The numbers
 * are the same on every platform; callers fill `size` from these constants. */
enum {
  CT_CONVERSION_PARAMS_SIZE = 820,
  CT_CONVERSION_HANDLE_SIZE = 872,
  CT_CMYK_OPTIONS_SIZE = 12,
  CT_YUV_LAYOUT_SIZE = 40,
  CT_LAB_OPTIONS_SIZE = 32
};

/* Names of profile and table files: zero-terminated, shorter than this. */
#define CT_NAME_CAPACITY 260

/* Black-generation strength used when a conversion carries no CmykOptions. */
#define CT_DEFAULT_BLACK_RATIO 175

/* ---- Option records -------------------------------------------------------- */

/* Reference white: code 0 means x and y give the white, any other value is an
 * illuminant code (50 is the default). */
typedef struct WhitePoint {
  int32_t code;
  int32_t reserved; /* not read */
  double x;
  double y;
} WhitePoint;

/* Profile bytes handed in by the caller. */
typedef struct MemoryProfile {
  int32_t size; /* not examined */
  const void* data;
  uint32_t byteCount; /* at least 1 */
} MemoryProfile;

typedef struct CmykOptions {
  int32_t size; /* CT_CMYK_OPTIONS_SIZE */
  int32_t BlackRatio; /* black generation strength in thousandths */
  int32_t reserved; /* not read */
} CmykOptions;

/* An arbitrary packed or planar YUV arrangement read by YUV-to-hub runs. */
typedef struct YuvLayout {
  int32_t size; /* CT_YUV_LAYOUT_SIZE */
  int32_t reserved; /* not read */
  int32_t cbColumns; /* pixels of a row sharing one Cb sample */
  int32_t cbRows; /* rows sharing one row of Cb samples (planar only) */
  int32_t crColumns;
  int32_t crRows;
  const int32_t* layoutTable; /* packed: sample offsets; planar: plane order code */
  int32_t groupPixels; /* packed: pixels per group */
  int32_t fullRange; /* zero: Y - 16, Cb - 128, Cr - 128 */
  int32_t planar;
} YuvLayout;

/* Byte encoding of L*, a* and b* for the fixed-point Lab path. */
typedef struct LabOptions {
  int32_t size; /* CT_LAB_OPTIONS_SIZE */
  int32_t reserved; /* not read */
  int32_t lOffset;
  int32_t lRange;
  int32_t aOffset;
  int32_t aRange;
  int32_t bOffset;
  int32_t bRange;
} LabOptions;

/* ---- Conversion parameters --------------------------------------------------- */

typedef struct ConversionParams {
  int32_t size; /* CT_CONVERSION_PARAMS_SIZE */
  int32_t activeMethod;
  const WhitePoint* whitePoint; /* null: illuminant code 50 */
  char sourceProfileName[CT_NAME_CAPACITY];
  const MemoryProfile* sourceProfileMemory; /* takes precedence over the name */
  char destinationProfileName[CT_NAME_CAPACITY];
  const MemoryProfile* destinationProfileMemory;
  char tableFileName[CT_NAME_CAPACITY];
  const CmykOptions* cmykOptions;
  const YuvLayout* yuvLayout;
  const LabOptions* labOptions;
  int32_t enabledMethods;
  int32_t tableConfirm; /* must be 8 when activeMethod is 8 */
} ConversionParams;

/* A conversion created by the engine; its contents are the engine's own. */
typedef struct ConversionHandle ConversionHandle;

#if defined(__cplusplus)
#  define CTKIT_STATIC_ASSERT static_assert
#else
#  define CTKIT_STATIC_ASSERT _Static_assert
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu
CTKIT_STATIC_ASSERT(sizeof(ConversionParams) == CT_CONVERSION_PARAMS_SIZE, "ConversionParams");
CTKIT_STATIC_ASSERT(sizeof(YuvLayout) == CT_YUV_LAYOUT_SIZE, "YuvLayout");
#endif
CTKIT_STATIC_ASSERT(sizeof(CmykOptions) == CT_CMYK_OPTIONS_SIZE, "CmykOptions");
CTKIT_STATIC_ASSERT(sizeof(LabOptions) == CT_LAB_OPTIONS_SIZE, "LabOptions");

/* ---- Direct conversion ------------------------------------------------------- */

/*
 * Converts `rows` rows of `width` pixels from colour space `sourceId` to
 * `destinationId` without a conversion handle, through an RGB buffer when
 * neither side is RGB or BGR. Each side's rows start on multiples of its
 * alignment (0 or 1: contiguous rows); pad bytes are skipped, never written.
 * Returns CT_OK or a negative status.
 */
CTKIT_API int32_t ConvertDirect(ColorSpaceId sourceId, ColorSpaceId destinationId,
                                const void* source, void* destination, int32_t width,
                                int32_t rows, int32_t sourceAlignment,
                                int32_t destinationAlignment);

/* ---- Conversions ------------------------------------------------------------- */

/*
 * Creates a conversion from `source` to `destination` and stores it in
 * `*handle` (left untouched on failure). `params` may be null: the built-in
 * formulas, run directly when either side is RGB or BGR and in two steps
 * through RGB otherwise. Equal identifiers give a copying conversion unless
 * `params` enables CM_CALLER_PROFILES. Returns CT_OK, a negative status, or
 * a positive system error number when a built-in profile cannot be found.
 * Conversions may be created and released on any thread.
 */
CTKIT_API int32_t ConversionCreate(ConversionHandle** handle, ColorSpaceId source,
                                   ColorSpaceId destination, const ConversionParams* params);

/*
 * Converts `rows` rows of `width` pixels with a conversion from
 * ConversionCreate. Each side's rows start on multiples of its alignment
 * (0 or 1: contiguous); pads are skipped, never written. Several threads may
 * run one conversion at once, each on its own buffers. Returns CT_OK, a
 * negative status (CT_NOT_A_CONVERSION for a handle that is not live), or the
 * ICC transform's status on the profile methods.
 */
CTKIT_API int32_t ConversionRun(const ConversionHandle* handle, const void* source,
                                void* destination, int32_t width, int32_t rows,
                                int32_t sourceAlignment, int32_t destinationAlignment);

/* Releases a conversion and everything it owns. CT_OK, CT_INVALID_ARGUMENT for a
 * missing or unreadable handle, CT_NOT_A_CONVERSION when it is not live. */
CTKIT_API int32_t ConversionRelease(ConversionHandle* handle);

CTKIT_EXTERN_C_END

#endif
