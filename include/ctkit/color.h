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
  CT_YUV_ROWS_NOT_MULTIPLE = -795, /* sub-sampled YUV encoder: rows not a multiple */
  CT_YUV_WIDTH_NOT_MULTIPLE = -796,/* ... width not a multiple */
  CT_YUV_BOTH_NOT_MULTIPLE = -797  /* ... neither */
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

CTKIT_EXTERN_C_END

#endif
