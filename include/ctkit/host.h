/*
 * The host kernel library: memory, host bitmaps and their rows, the default
 * file services and two start-up queries. The filter module allocates every
 * block it uses here and reaches files only through these services.
 */
#ifndef CTKIT_HOST_H
#define CTKIT_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "ctkit/export.h"

CTKIT_EXTERN_C_BEGIN

/* ---- Memory ------------------------------------------------------------ */

/* A block with undefined contents, or null. */
CTKIT_HOST_API void* HostAlloc(size_t byteCount);
/* A zero-filled block, or null. The second argument is always 1. */
CTKIT_HOST_API void* HostAllocZeroed(size_t byteCount, int32_t one);
/* Releases a block of either allocator; null is allowed. Returns 1. */
CTKIT_HOST_API int32_t HostFree(void* block);

/* ---- Bitmaps ----------------------------------------------------------- */

/* HostBitmap.flags */
enum {
  HOST_BITMAP_READY = 0x1,         /* storage and geometry already set up */
  HOST_BITMAP_WANT_STORAGE = 0x2,  /* HostInitBitmap allocates pixel storage */
  HOST_BITMAP_GRAY = 0x4           /* HostPrepareGrayBitmap gave it a grey palette */
};

struct HostBitmap;

/*
 * Supplies row `row` of a bitmap that has no storage of its own (a host that
 * streams rows). Copies at most `byteCount` bytes into `buffer`; returns 1.
 */
typedef int32_t (*HostRowSource)(const struct HostBitmap* bitmap, void* buffer,
                                 int32_t row, int32_t byteCount, void* user);

typedef struct HostBitmap {
  int32_t size;          /* sizeof(HostBitmap) */
  int32_t width;         /* pixels */
  int32_t height;        /* rows */
  int32_t bitsPerPixel;  /* 8 or 24 */
  int32_t bytesPerLine;  /* width × bytes per pixel, rounded up to 4 */
  uint32_t flags;        /* HOST_BITMAP_* */
  int32_t rowOrder;      /* 1: row 0 is the top row of the image */
  int32_t colorOrder;    /* 1: 24-bit pixels are stored B, G, R */
  /* Storage: height × bytesPerLine bytes when HOST_BITMAP_WANT_STORAGE was
   * set, else null. Owned by the bitmap; HostReleaseBitmap frees it. */
  uint8_t* pixels;
  /* Rows of a bitmap without storage come from here (may be null). */
  HostRowSource rowSource;
  void* rowSourceUser;
  /* Grey palette set by HostPrepareGrayBitmap: entry i is (i, i, i). */
  uint32_t paletteEntries;
} HostBitmap;

/*
 * Sets the geometry of a bitmap for `height` rows of `width` pixels of
 * `bitsPerPixel` bits, and allocates storage when the caller set
 * HOST_BITMAP_WANT_STORAGE. Sets HOST_BITMAP_READY on success.
 * Returns 1, or 0 when the geometry is invalid or storage cannot be had.
 */
CTKIT_HOST_API int32_t HostInitBitmap(HostBitmap* bitmap, int32_t sizeField, int32_t width,
                                      int32_t height, int32_t bitsPerPixel);
/* Frees the storage of a bitmap set up by HostInitBitmap. */
CTKIT_HOST_API void HostReleaseBitmap(HostBitmap* bitmap);
/* Marks an 8-bit bitmap as grey (a linear 256-entry palette). Returns 1. */
CTKIT_HOST_API int32_t HostPrepareGrayBitmap(HostBitmap* bitmap);
/*
 * Copies row `row` into `buffer` (`byteCount` bytes at most), from the
 * bitmap's storage or its row source. Returns 1, or 0 when the row does not
 * exist or the bitmap has neither storage nor row source.
 */
CTKIT_HOST_API int32_t HostGetBitmapRow(const HostBitmap* bitmap, void* buffer, int32_t row,
                                        int32_t byteCount);
/* The row `row` of a bitmap with storage, or null. */
CTKIT_HOST_API uint8_t* HostBitmapRow(const HostBitmap* bitmap, int32_t row);

/* ---- Row sinks (extension) ---------------------------------------------
 *
 * Not one of the services the module calls: an addition for hosts that want
 * a load's rows in a buffer of their own without writing a row callback (a
 * host in another language whose callbacks are dear). The two callbacks
 * below match FltRowCallback (ctkit/filter.h) and FltSeparationRowCallback
 * (ctkit/separations.h); the sink record goes in the load record's
 * hostContext (fltLoad) or context (fltLoadSeparations). They touch nothing
 * but the record and its buffer, so loads into different records may run on
 * any number of threads at once.
 */

/* HostRowSink.options, set by the host */
enum {
  /* Each 3-byte pixel is stored reversed: fltLoad's B, G, R rows land as
   * R, G, B. rowBytes must then be a multiple of 3. */
  HOST_ROW_SINK_SWAP_24 = 0x1
};

/* HostRowSink.status, set by the callbacks */
enum {
  /* A row came out of order (not nextRow), beyond rowCount, with a row
   * count other than 1, shorter than rowBytes, or the record itself is
   * unusable (no buffer, stride below rowBytes). Nothing is copied after. */
  HOST_ROW_SINK_BAD = 0x1
};

typedef struct HostRowSink {
  uint8_t* base;      /* row 0 of the caller's buffer */
  intptr_t stride;    /* bytes from one row of the buffer to the next */
  int32_t rowBytes;   /* bytes copied from each row delivered */
  int32_t rowCount;   /* rows the buffer holds */
  int32_t options;    /* HOST_ROW_SINK_* options */
  int32_t nextRow;    /* the row expected next: rows stored so far; 0 at start */
  int32_t status;     /* 0 at start; HOST_ROW_SINK_BAD once a row was refused */
  int32_t reserved;   /* 0 */
} HostRowSink;

/*
 * A FltRowCallback storing fltLoad's rows in the HostRowSink that is the
 * load record's hostContext. A row is taken only when it is the next one
 * and the bitmap's rows hold rowBytes bytes. Returns 1 (fltLoad ignores
 * the result), 0 for a null sink.
 */
CTKIT_HOST_API int32_t HostRowSinkLoadRow(void* hostContext, HostBitmap* bitmap,
                                          const uint8_t* row, int32_t rowFlags, int32_t rowIndex,
                                          int32_t rowCount, intptr_t userValue);
/*
 * A FltSeparationRowCallback storing fltLoadSeparations' rows (rowBytes
 * bytes each) in the HostRowSink that is the load record's context.
 * Returns 1, or 0 (which stops the load) for a refused row or a null sink.
 */
CTKIT_HOST_API int32_t HostRowSinkSeparationRow(void* context, uint8_t* row, int32_t index);

/* ---- Default file services -------------------------------------------- */

/* Open flags */
enum {
  HOST_O_RDWR = 0x0002,
  HOST_O_CREAT = 0x0100,
  HOST_O_TRUNC = 0x0200,
  HOST_O_BINARY = 0x8000  /* untranslated data; every file is binary here */
};
/* Permission modes */
enum {
  HOST_S_IWRITE = 0x0080,
  HOST_S_IREAD = 0x0100
};
/* Seek origins */
enum { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };

typedef intptr_t HostFileHandle; /* negative on failure */

CTKIT_HOST_API HostFileHandle HostFileOpen(const char* name, int32_t flags, int32_t mode,
                                           intptr_t user);
/* Bytes read (0 at the end of the file), or -1 on error. */
CTKIT_HOST_API int32_t HostFileRead(HostFileHandle file, void* buffer, int32_t count,
                                    intptr_t user);
/* Bytes written, or -1 on error. */
CTKIT_HOST_API int32_t HostFileWrite(HostFileHandle file, const void* buffer, int32_t count,
                                     intptr_t user);
/* The new position from the start, or -1 on error. */
CTKIT_HOST_API int64_t HostFileSeek(HostFileHandle file, int64_t offset, int32_t origin,
                                    intptr_t user);
/* 0 on success, -1 on error. */
CTKIT_HOST_API int32_t HostFileClose(HostFileHandle file, intptr_t user);

/* ---- Start-up queries --------------------------------------------------- */

/* Called when the module's first per-thread settings record comes to life. */
CTKIT_HOST_API int32_t HostFirstUse(void);
/* The value the module stores in each new per-thread settings record. */
CTKIT_HOST_API int32_t HostQueryDefault(void);

CTKIT_EXTERN_C_END

#endif
