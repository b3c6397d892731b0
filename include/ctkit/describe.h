/*
 * Extension beside fltInfo, fltLoad and fltSave: what a Scitex CT file holds,
 * described to a host in one record, so that no host reads the header's bytes
 * itself. fltDescribe changes nothing fltInfo, fltLoad or fltSave do; it says
 * what they (and fltLoadSeparations) would make of the file.
 */
#ifndef CTKIT_DESCRIBE_H
#define CTKIT_DESCRIBE_H

#include <stdint.h>

#include "ctkit/export.h"
#include "ctkit/filter.h"

CTKIT_EXTERN_C_BEGIN

/* How much of the pixel data the header promises the file holds, in lines
 * of the layout the loaders read (`padded`). */
enum {
  FLT_DATA_COMPLETE = 0,        /* every line's pixels (a padded file may lack its
                                   very last pad byte), or more */
  FLT_DATA_LAST_LINE_SHORT = 1, /* only the last line's pixels are incomplete: loads with
                                   the rest filled in */
  FLT_DATA_TRUNCATED = 2,       /* more than one line missing: hosts refuse unless asked to
                                   fill (fltLoadSeparations' FLT_SEPARATIONS_FILL_MISSING) */
  FLT_DATA_LINE_TOO_LARGE = 3   /* one line is larger than all the pixel data, or the file
                                   ends inside its header: malformed, fltLoad and
                                   fltLoadSeparations give FLT_SHORT_OR_MALFORMED */
};

/* The argument of fltDescribe. The caller sets `size`; the call fills the
 * rest. Fields the file does not reach are 0 (texts empty). */
typedef struct FltDescription {
  int32_t size;            /* sizeof(FltDescription); a smaller size is FLT_INVALID_ARGUMENT */
  int32_t infoStatus;      /* what fltInfo gives for this file: FLT_OK or its failure */
  int32_t loadStatus;      /* what fltLoad's header checks give: FLT_OK,
                              FLT_SHORT_OR_MALFORMED or FLT_NOT_THIS_FORMAT */
  int32_t width;           /* pixels per line: the count field as read */
  int32_t height;          /* lines */
  int32_t separations;     /* the separations byte as read, 0..255 (1 grey, 3 RGB, 4 CMYK
                              when the file loads) */
  int32_t units;           /* the units byte as read: 0 millimetres, 1 inches */
  int32_t hasPhysicalSize; /* 1 when both physical-size fields read as numbers */
  double physicalHeight;   /* the two size fields as fltInfo reads them, in `units` */
  double physicalWidth;
  int32_t xResolution;     /* pixels per inch as fltInfo gives them; 0 when it gives none */
  int32_t yResolution;
  char heightField[16];    /* the 13 characters after each size field's "+", terminated */
  char widthField[16];
  char name[84];           /* the name field up to its first zero byte (at most 80), terminated */
  int32_t padded;          /* 1 when fltLoad and fltLoadSeparations read lines with a pad
                              byte after each separation run: pixel data of exactly
                              height x (width + 1) x separations bytes is padded, of
                              height x width x separations bytes not; any other size (a
                              file cut short, or with bytes left over) is read the way
                              its bytes show (where pad bytes would lie, which stride
                              lines up neighbouring lines, which one it ends on), and
                              padded where they cannot tell */
  int32_t dataState;       /* FLT_DATA_*: the module's one verdict on a file cut short,
                              in lines of lineBytes */
  int32_t linesPresent;    /* lines whose pixels the data holds in that layout, at most
                              height: the lines a filled load delivers as they are */
  uint64_t fileSize;       /* bytes */
  uint64_t dataBytes;      /* the pixel data: fileSize - 2048, or 0 */
  uint64_t lineBytes;      /* bytes of one line as read: separations x (width + padded) */
  uint64_t promisedSize;   /* 2048 + height x lineBytes; 0 when beyond 2^64 */
} FltDescription;

/*
 * Extension: describes the file `fileName` through the same file services as
 * fltInfo (opened and closed by the call). Results: FLT_OK when the header
 * reaches its first field (the "CT" mark), the record then filled with
 * infoStatus and loadStatus saying what the entry points would give;
 * FLT_INVALID_ARGUMENT without a name or record, or with a size smaller than
 * the record; FLT_CANNOT_OPEN; FLT_SHORT_OR_MALFORMED when the file ends
 * before the mark (fltInfo and fltLoad both give that status then).
 */
CTKIT_API int32_t fltDescribe(const char* fileName, FltDescription* description) CTKIT_NOEXCEPT;

CTKIT_EXTERN_C_END

#endif
