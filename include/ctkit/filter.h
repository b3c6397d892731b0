/*
 * The filter module's entry points for Scitex CT files: identify a file,
 * load it row by row, save a 24-bit bitmap as an RGB file.
 */
#ifndef CTKIT_FILTER_H
#define CTKIT_FILTER_H

#include <stdint.h>

#include "ctkit/export.h"
#include "ctkit/host.h"

CTKIT_EXTERN_C_BEGIN

/* Results of the entry points. */
enum {
  FLT_OK = 1,
  FLT_NO_MEMORY = -1,         /* a working buffer cannot be allocated */
  FLT_SHORT_OR_MALFORMED = -7,/* a read came short, or the header is malformed */
  FLT_NOT_THIS_FORMAT = -9,   /* not a Scitex CT file, or unsupported separations */
  FLT_CANNOT_OPEN = -10,      /* the file to load cannot be opened */
  FLT_INVALID_ARGUMENT = -13, /* a record or a field it needs is missing */
  FLT_CANNOT_CREATE = -14,    /* the file to save cannot be created */
  FLT_NOT_24_BITS = -16       /* the bitmap to save is not 24 bits per pixel */
  /* Four-separation files pass on the colour engine's status (ctkit/color.h),
   * or the system's error number when a built-in profile cannot be found. */
};

/* The format code fltInfo reports for Scitex CT files. */
enum { FLT_FORMAT_SCITEX_CT = 250 };

typedef struct FltFileInfo {
  int32_t formatCode;
  int32_t width;         /* pixels per line */
  int32_t height;        /* lines */
  int32_t bitsPerPixel;  /* 8 grey, 24 RGB and CMYK */
  int32_t xResolution;   /* pixels per inch */
  int32_t yResolution;
} FltFileInfo;

typedef struct FltInfoRequest {
  intptr_t reserved;
  HostFileHandle file;   /* opened for reading by the host; not closed */
  FltFileInfo* info;
} FltInfoRequest;

/* Row flags handed to the row callback. */
enum {
  FLT_ROW_ALWAYS = 0x3,
  FLT_ROW_FIRST = 0x4,
  FLT_ROW_LAST = 0x8
};

/*
 * Receives one row: 8-bit grey, or 24-bit B, G, R. The result is ignored.
 */
typedef int32_t (*FltRowCallback)(void* hostContext, HostBitmap* bitmap, const uint8_t* row,
                                  int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                  intptr_t userValue);

typedef struct FltLoadRecord {
  const char* fileName;
  HostBitmap* bitmap;
  intptr_t reserved;
  FltRowCallback rowCallback;
  intptr_t userValue;
  void* hostContext;     /* passed back to the row callback */
} FltLoadRecord;

/*
 * Prepares the bitmap for saving. `rowBuffer` is to be pointed at a buffer of
 * at least one row (its bytes per line, and at least 3 × width bytes).
 * A result of 1 or more means ready; a smaller one is fltSave's result.
 */
typedef int32_t (*FltPreSaveCallback)(HostBitmap* bitmap, intptr_t* firstState,
                                      intptr_t preparation, intptr_t* hostBlock,
                                      void** rowBuffer, int32_t one, intptr_t preparation2,
                                      intptr_t preparation3, intptr_t* thirdState);
/* Undoes the preparation. The result is ignored. */
typedef int32_t (*FltPostSaveCallback)(HostBitmap* bitmap, intptr_t* firstState,
                                       intptr_t* hostBlock, void** rowBuffer,
                                       intptr_t* thirdState);

typedef struct FltSaveRecord {
  const char* fileName;  /* also written into the header's name field */
  HostBitmap* bitmap;
  intptr_t preparation;
  intptr_t reserved;
  intptr_t hostBlock;    /* its address is passed to both callbacks */
  intptr_t preparation2;
  intptr_t preparation3;
  FltPreSaveCallback preSave;
  FltPostSaveCallback postSave;
} FltSaveRecord;

CTKIT_API int32_t fltInfo(FltInfoRequest* request);
CTKIT_API int32_t fltLoad(FltLoadRecord* record);
CTKIT_API int32_t fltSave(FltSaveRecord* record);

/* The module entry point; driven by library load and thread exit on POSIX,
 * called by the loader on Windows. */
enum { DLL_REASON_PROCESS_ATTACH = 1, DLL_REASON_THREAD_DETACH = 3 };
CTKIT_API int32_t CTKIT_ENTRY_CALL DllMain(void* module, uint32_t reason, void* reserved);

CTKIT_EXTERN_C_END

#endif
