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
  /* Four-separation (CMYK) files pass on the colour engine's status
   * (ctkit/color.h) unchanged: a negative CT_* value, or when a built-in
   * profile cannot be found the system's error number of the resource
   * lookup: 1812 (the executable has no resources at all), 1813
   * (CT_RESOURCE_TYPE_NOT_FOUND, none of type "ICM") or 1814
   * (CT_RESOURCE_NOT_FOUND, none with the profile's identifier). On Linux and other POSIX systems the
   * library's own profiles serve when the host registered none, so a host
   * that links the libraries loads CMYK files without further set-up. */
};

/* The format code fltInfo reports for Scitex CT files. */
enum { FLT_FORMAT_SCITEX_CT = 250 };

/* What fltInfo reports. The host only provides the record; fltInfo fills
 * every field on success (and only bitsPerPixel on some failures). */
typedef struct FltFileInfo {
  int32_t formatCode;    /* FLT_FORMAT_SCITEX_CT */
  int32_t width;         /* pixels per line */
  int32_t height;        /* lines */
  int32_t bitsPerPixel;  /* of the loaded image: 8 grey, 24 RGB and CMYK */
  int32_t xResolution;   /* pixels per inch, truncated */
  int32_t yResolution;
} FltFileInfo;

/* The argument of fltInfo. The host fills: */
typedef struct FltInfoRequest {
  intptr_t reserved;     /* not used; 0 */
  HostFileHandle file;   /* the file, opened by the host for reading with
                            HostFileOpen(name, HOST_O_BINARY, HOST_S_IREAD, 0);
                            fltInfo seeks in it and does not close it */
  FltFileInfo* info;     /* the record to fill */
} FltInfoRequest;

/* Row flags handed to the row callback. */
enum {
  FLT_ROW_ALWAYS = 0x3,
  FLT_ROW_FIRST = 0x4,
  FLT_ROW_LAST = 0x8
};

/*
 * Receives one row of the image, top row first, on the thread that called
 * fltLoad: `bitmap->width` samples of 8-bit grey (a one-separation file), or
 * of 24-bit B, G, R (three and four separations). `row` is fltLoad's own
 * buffer, valid only during the call: copy what you keep. `rowFlags` has
 * FLT_ROW_ALWAYS set, FLT_ROW_FIRST on row 0 and FLT_ROW_LAST on the last
 * row; `rowCount` is always 1. `hostContext` and `userValue` are the load
 * record's. The result is ignored: loading cannot be stopped from here.
 */
typedef int32_t (*FltRowCallback)(void* hostContext, HostBitmap* bitmap, const uint8_t* row,
                                  int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                  intptr_t userValue);

/* The argument of fltLoad. The host fills: */
typedef struct FltLoadRecord {
  const char* fileName;  /* the file to load; fltLoad opens and closes it */
  HostBitmap* bitmap;    /* a bitmap with its `size` field set. Unless
                            HOST_BITMAP_READY is in its flags, fltLoad sets it
                            up with HostInitBitmap for the file's width,
                            height and 8 or 24 bits (with pixel storage only
                            when the host set HOST_BITMAP_WANT_STORAGE; a host
                            that takes rows from the callback needs none; it
                            releases storage with HostReleaseBitmap). fltLoad
                            sets rowOrder and colorOrder to 1; rows reach the
                            bitmap only through the callback. */
  intptr_t reserved;     /* not used; 0 */
  FltRowCallback rowCallback; /* receives the rows; without one they are dropped */
  intptr_t userValue;    /* passed back to the row callback as its last argument */
  void* hostContext;     /* passed back to the row callback as its first argument */
} FltLoadRecord;

/*
 * Prepares the bitmap for saving; called once, first. `firstState` and
 * `thirdState` point at two values owned by the fltSave call, 0 on entry;
 * fltSave never looks at them and hands the same addresses to the post-save
 * callback, so the host can keep there whatever it must undo. `rowBuffer`
 * points at the call's row buffer pointer, null on entry: point it at a
 * buffer of at least one row (the bitmap's bytes per line, and at least
 * 3 × width bytes), which fltSave overwrites while it writes. `hostBlock` is
 * the address of the save record's hostBlock field; `preparation`,
 * `preparation2` and `preparation3` are the record's fields; `one` is
 * always 1. The bitmap may still be changed here (fltSave reads its fields
 * afterwards). A result of 1 or more means ready; a smaller one is
 * fltSave's result, after the post-save callback.
 */
typedef int32_t (*FltPreSaveCallback)(HostBitmap* bitmap, intptr_t* firstState,
                                      intptr_t preparation, intptr_t* hostBlock,
                                      void** rowBuffer, int32_t one, intptr_t preparation2,
                                      intptr_t preparation3, intptr_t* thirdState);
/*
 * Undoes the preparation; called once on every return after the pre-save
 * callback, success or failure, with the same addresses the pre-save
 * callback got (so `*rowBuffer` is the buffer it supplied, to free here).
 * The result is ignored.
 */
typedef int32_t (*FltPostSaveCallback)(HostBitmap* bitmap, intptr_t* firstState,
                                       intptr_t* hostBlock, void** rowBuffer,
                                       intptr_t* thirdState);

/* The argument of fltSave. The host fills: */
typedef struct FltSaveRecord {
  const char* fileName;  /* the file to create (truncated if it exists); its
                            first 80 bytes also go into the header's name field */
  HostBitmap* bitmap;    /* 24 bits per pixel (B, G, R) once prepared; its rows
                            come from HostGetBitmapRow (storage or row
                            source), top row first when rowOrder is 1,
                            otherwise bottom row first */
  intptr_t preparation;  /* handed to the pre-save callback; the host's own */
  intptr_t reserved;     /* not used; 0 */
  intptr_t hostBlock;    /* its address is handed to both callbacks */
  intptr_t preparation2; /* handed to the pre-save callback; the host's own */
  intptr_t preparation3; /* the same */
  FltPreSaveCallback preSave;   /* required: without it fltSave returns -13 */
  FltPostSaveCallback postSave; /* may be null */
} FltSaveRecord;

/* Describes an open file: FLT_OK when it is a Scitex CT file (the info
 * record filled), FLT_NOT_THIS_FORMAT when not, FLT_SHORT_OR_MALFORMED when
 * a read came short. */
CTKIT_API int32_t fltInfo(FltInfoRequest* request) CTKIT_NOEXCEPT;
/* Loads a file row by row through the record's callback: FLT_OK when every
 * line was delivered, otherwise a status above (no further rows). */
CTKIT_API int32_t fltLoad(FltLoadRecord* record) CTKIT_NOEXCEPT;
/* Writes the bitmap as a three-separation (RGB) Scitex CT file: FLT_OK, the
 * pre-save callback's result when below 1, or a status above. */
CTKIT_API int32_t fltSave(FltSaveRecord* record) CTKIT_NOEXCEPT;

/* The module entry point; driven by library load and thread exit on POSIX,
 * called by the loader on Windows. */
enum { DLL_REASON_PROCESS_ATTACH = 1, DLL_REASON_THREAD_DETACH = 3 };
CTKIT_API int32_t CTKIT_ENTRY_CALL DllMain(void* module, uint32_t reason, void* reserved);

CTKIT_EXTERN_C_END

#endif
