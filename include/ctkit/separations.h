/*
 * Extensions beside fltInfo, fltLoad and fltSave: a Scitex CT file's
 * separations as they are. fltLoadSeparations reads grey, RGB and CMYK lines
 * without converting them; fltSaveSeparations writes grey (1), RGB (3) and
 * CMYK (4) separation files at a given resolution. Both go through the same
 * file services as the entry points (HostFileOpen and kin, or a thread's
 * redirected file access), hold one line at a time (memory in proportion to
 * the width) and leave what fltInfo, fltLoad and fltSave do unchanged.
 *
 * Rows cross these calls with their pixels interleaved, one byte per
 * separation:
 *   1 separation:  grey level, as stored;
 *   3 separations: R, G, B in that order, as stored (fltLoad hands B, G, R);
 *   4 separations: C, M, Y, K in that order, as ink amounts, 0 for no ink
 *                  (the file stores 255 minus the ink amount; both calls
 *                  complement, as fltLoad does before converting).
 */
#ifndef CTKIT_SEPARATIONS_H
#define CTKIT_SEPARATIONS_H

#include <stdint.h>

#include "ctkit/export.h"
#include "ctkit/filter.h"

CTKIT_EXTERN_C_BEGIN

/*
 * One row of `width` × `separations` bytes, rows top-down from index 0. On
 * loading `row` holds the line (the call's buffer, valid during the call
 * only); on saving the callback fills it. A result of 1 or more goes on; a
 * smaller result stops the call, which then returns that result.
 */
typedef int32_t (*FltSeparationRowCallback)(void* context, uint8_t* row, int32_t index);

/* Flags of FltSeparationLoadRecord. */
enum {
  /* A file whose pixel data ends inside a line delivers the lines that are
   * there and then -7 (FLT_SHORT_OR_MALFORMED). With this flag every line is
   * delivered, the missing bytes read as zero bytes of the file (black grey
   * and RGB, full ink CMYK), as fltLoad delivers a file cut short in its
   * first line. */
  FLT_SEPARATIONS_FILL_MISSING = 0x1
};

/* The argument of fltLoadSeparations. The caller fills the first four
 * fields; the call fills the rest once the header has been read, before the
 * first row. */
typedef struct FltSeparationLoadRecord {
  const char* fileName;   /* the file to read; opened and closed by the call */
  FltSeparationRowCallback rowCallback; /* receives the rows; null: the header
                                           is read and described, no row is */
  void* context;          /* passed back to the row callback */
  int32_t flags;          /* FLT_SEPARATIONS_* */
  int32_t width;          /* pixels per line */
  int32_t height;         /* lines */
  int32_t separations;    /* 1, 3 or 4 */
  int32_t xResolution;    /* pixels per inch as fltInfo gives them, or 0 when */
  int32_t yResolution;    /* the header's physical size gives none */
} FltSeparationLoadRecord;

/* Flags of FltSeparationSaveRecord. */
enum {
  /* An image of odd width gets one pad byte (zero) after each separation's
   * run, the form other readers of the format expect of odd widths; even
   * widths are written as without it. fltLoad, fltLoadSeparations and
   * fltDescribe read both forms. */
  FLT_SEPARATIONS_PAD_ODD_WIDTHS = 0x2
};

/* The argument of fltSaveSeparations. The caller fills every field but
 * `flags`, which is 0 in a record set to zero first (`= {0}`, memset) and
 * then writes no pad bytes, as the record did before it had the field. */
typedef struct FltSeparationSaveRecord {
  const char* fileName;   /* the file to create (truncated if it exists) */
  const char* headerName; /* the header's name field (first 80 bytes); null:
                             fileName, as fltSave writes it */
  int32_t width;          /* pixels per line, 0 or more */
  int32_t height;         /* lines, 0 or more */
  int32_t separations;    /* 1, 3 or 4 */
  int32_t xResolution;    /* pixels per inch, both positive; the header then */
  int32_t yResolution;    /* gives the physical size in inches from which
                             fltInfo computes these two again. Both 0: the
                             fixed physical size fltSave writes. */
  FltSeparationRowCallback rowCallback; /* required: fills each row */
  void* context;          /* passed back to the row callback */
  int32_t flags;          /* FLT_SEPARATIONS_PAD_ODD_WIDTHS, or 0; other bits
                             are FLT_INVALID_ARGUMENT */
} FltSeparationSaveRecord;

/*
 * Extension: reads the file's lines with their separations untouched and
 * hands them to the row callback, top line first. Padded and unpadded files
 * deliver the same rows, in the layout fltLoad and fltDescribe read (see
 * FltDescription's `padded`). Results:
 * FLT_OK when every line was delivered; FLT_INVALID_ARGUMENT without a
 * record or file name; FLT_CANNOT_OPEN; FLT_SHORT_OR_MALFORMED for a header
 * fltLoad refuses with it, for a line larger than all the file's pixel data,
 * and for data that ends inside a line (see FLT_SEPARATIONS_FILL_MISSING);
 * FLT_NOT_THIS_FORMAT for a number of separations other than 1, 3 or 4;
 * FLT_NO_MEMORY; or the callback's result below 1.
 */
CTKIT_API int32_t fltLoadSeparations(FltSeparationLoadRecord* record) CTKIT_NOEXCEPT;

/*
 * Extension: writes a file of 1, 3 or 4 separations, taking each row from
 * the callback, top row first; pad bytes only as `flags` asks (fltSave never
 * writes them). Results: FLT_OK; FLT_INVALID_ARGUMENT for a missing record,
 * name or callback, a negative size, separations other than 1, 3 or 4, a
 * resolution that is not two positive values or two zeros, or one the
 * header's size fields cannot give back, flags other than those above;
 * FLT_CANNOT_CREATE when the file cannot be created or a write
 * fails; FLT_NO_MEMORY; or the callback's result below 1. After a failure
 * once the file was created it is left incomplete: write to a temporary
 * name and rename it on success when that matters.
 */
CTKIT_API int32_t fltSaveSeparations(const FltSeparationSaveRecord* record) CTKIT_NOEXCEPT;

CTKIT_EXTERN_C_END

#endif
