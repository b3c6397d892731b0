/*
 * load_ct: identifies a Scitex CT file and loads it through the ctkit filter
 * module, writing the image as a binary PGM (grey files) or PPM (RGB and
 * CMYK files).
 *
 *     load_ct IN.ct OUT.pnm
 *
 * A plain C host of the filter: fltDescribe says what the file holds, fltLoad
 * hands the image over one row at a time, and the rows go straight to the
 * output, so no image is held in memory. A file missing more than its last
 * line is refused, as ctconv refuses it without --fill-missing. CMYK files are converted to RGB by the module
 * through its built-in profiles; on Linux nothing needs registering first.
 *
 * Build against an installed ctkit with
 *     cc load_ct.c $(pkg-config --cflags --libs ctkit) -o load_ct
 * or with the CMakeLists.txt beside this file (find_package(ctkit)).
 *
 * The output is written under a temporary name and renamed into place only
 * when every row arrived, so a failed load leaves no partial file.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ctkit/color.h"
#include "ctkit/describe.h"
#include "ctkit/filter.h"
#include "ctkit/host.h"

/* What the row callback needs, reached through the load record. */
typedef struct Output {
  FILE* file;
  int32_t width;
  int32_t bitsPerPixel;
  int32_t nextRow;    /* the row expected next */
  uint8_t* rgb;       /* one output row (PPM wants R, G, B) */
  int failed;         /* a write failed or rows came out of order */
} Output;

static const char* StatusText(int32_t status) {
  switch (status) {
    case FLT_NO_MEMORY: return "out of memory";
    case FLT_SHORT_OR_MALFORMED: return "the file is short or its header is malformed";
    case FLT_NOT_THIS_FORMAT: return "not a Scitex CT file (or an unsupported number of separations)";
    case FLT_CANNOT_OPEN: return "cannot open the file";
    case FLT_INVALID_ARGUMENT: return "invalid argument";
    case CT_RESOURCE_TYPE_NOT_FOUND:
    case CT_RESOURCE_NOT_FOUND: return "the built-in colour profiles for CMYK files are missing";
    case CT_PROFILE_OPEN_FAILED:
    case CT_PROFILE_UNUSABLE: return "a colour profile for CMYK files is unusable";
    default: return "the colour conversion of a CMYK file failed";
  }
}

/* Called by fltLoad once per row, top row first: 8-bit grey or 24-bit B, G, R. */
static int32_t OnRow(void* hostContext, HostBitmap* bitmap, const uint8_t* row, int32_t rowFlags,
                     int32_t rowIndex, int32_t rowCount, intptr_t userValue) {
  Output* out = (Output*)hostContext;
  (void)rowFlags;
  (void)rowCount;
  (void)userValue;
  if (out->failed) return 1; /* loading cannot be stopped; ignore the rest */
  if (rowIndex != out->nextRow || bitmap->width != out->width ||
      bitmap->bitsPerPixel != out->bitsPerPixel) {
    out->failed = 1;
    return 1;
  }
  const size_t width = (size_t)out->width;
  size_t written;
  if (out->bitsPerPixel == 8) {
    written = fwrite(row, 1, width, out->file);
  } else {
    for (size_t k = 0; k < width; ++k) {
      out->rgb[3 * k] = row[3 * k + 2];
      out->rgb[3 * k + 1] = row[3 * k + 1];
      out->rgb[3 * k + 2] = row[3 * k];
    }
    written = fwrite(out->rgb, 3, width, out->file);
  }
  if (written != width) out->failed = 1;
  ++out->nextRow;
  return 1;
}

/* Asks the filter what the file is: its size, resolution and separations
 * (1 grey, 3 RGB, 4 CMYK: RGB and CMYK files both load as 24 bits), and how
 * much of its pixel data is there. Returns what fltInfo gives for it. */
static int32_t Describe(const char* path, FltDescription* described, FltFileInfo* info,
                        const char** kind) {
  memset(described, 0, sizeof *described);
  described->size = (int32_t)sizeof *described;
  int32_t status = fltDescribe(path, described);
  if (status == FLT_OK) status = described->infoStatus;
  if (status != FLT_OK) return status;
  info->width = described->width;
  info->height = described->height;
  info->bitsPerPixel = described->separations == 1 ? 8 : 24;
  info->xResolution = described->xResolution;
  info->yResolution = described->yResolution;
  *kind = described->separations == 1 ? "grey" : described->separations == 3 ? "RGB" : "CMYK";
  return status;
}

/* Loads `input` into the open `file`. Returns 0 on success. */
static int LoadInto(const char* input, const FltFileInfo* info, FILE* file) {
  Output out;
  out.file = file;
  out.width = info->width;
  out.bitsPerPixel = info->bitsPerPixel;
  out.nextRow = 0;
  out.failed = 0;
  out.rgb = (size_t)info->width <= SIZE_MAX / 3 ? malloc(3 * (size_t)info->width) : NULL;
  if (out.rgb == NULL) {
    fprintf(stderr, "load_ct: %s: out of memory\n", input);
    return 1;
  }
  if (fprintf(file, "%s\n%d %d\n255\n", info->bitsPerPixel == 8 ? "P5" : "P6", (int)info->width,
              (int)info->height) < 0) {
    out.failed = 1;
  }

  /* The bitmap only carries the geometry: without HOST_BITMAP_WANT_STORAGE
   * fltLoad sets it up without pixel storage and every row comes to OnRow. */
  HostBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.size = (int32_t)sizeof bitmap;

  FltLoadRecord record;
  memset(&record, 0, sizeof record);
  record.fileName = input;
  record.bitmap = &bitmap;
  record.rowCallback = OnRow;
  record.hostContext = &out;

  const int32_t status = out.failed ? FLT_OK : fltLoad(&record);
  HostReleaseBitmap(&bitmap);
  free(out.rgb);

  if (status != FLT_OK) {
    fprintf(stderr, "load_ct: %s: %s (status %d)\n", input, StatusText(status), (int)status);
    return 1;
  }
  if (out.failed || out.nextRow != info->height) {
    fprintf(stderr, "load_ct: %s: %s\n", input,
            out.failed ? "cannot write the output" : "fewer rows than the header promises");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: load_ct IN.ct OUT.pnm\n");
    return 2;
  }
  const char* input = argv[1];
  const char* output = argv[2];

  FltDescription described;
  FltFileInfo info;
  memset(&info, 0, sizeof info);
  const char* kind = "unknown";
  const int32_t status = Describe(input, &described, &info, &kind);
  if (status != FLT_OK) {
    fprintf(stderr, "load_ct: %s: %s (status %d)\n", input, StatusText(status), (int)status);
    return 1;
  }
  printf("%s: %d x %d, %s, %d x %d pixels per inch\n", input, (int)info.width, (int)info.height,
         kind, (int)info.xResolution, (int)info.yResolution);
  if (info.width <= 0 || info.height <= 0) {
    fprintf(stderr, "load_ct: %s: the image is empty; nothing to write\n", input);
    return 1;
  }
  /* fltLoad fills in what a file cut short lacks: the last line's missing
   * pixels are worth it, a picture made up mostly of filler is not. */
  if (described.dataState == FLT_DATA_TRUNCATED || described.dataState == FLT_DATA_LINE_TOO_LARGE) {
    fprintf(stderr, "load_ct: %s: truncated: %d of %d lines present (status %d)\n", input,
            (int)described.linesPresent, (int)info.height, FLT_SHORT_OR_MALFORMED);
    return 1;
  }
  if (described.dataState == FLT_DATA_LAST_LINE_SHORT) {
    fprintf(stderr, "load_ct: %s: warning: the last line is cut short; its missing pixels are filled in\n",
            input);
  }

  /* "x": never overwrite a file that happens to have the temporary name. */
  const size_t length = strlen(output);
  char* temporary = malloc(length + sizeof ".part");
  if (temporary == NULL) {
    fprintf(stderr, "load_ct: out of memory\n");
    return 1;
  }
  memcpy(temporary, output, length);
  memcpy(temporary + length, ".part", sizeof ".part");
  FILE* file = fopen(temporary, "wbx");
  if (file == NULL) {
    fprintf(stderr, "load_ct: %s: cannot create: %s\n", temporary, strerror(errno));
    free(temporary);
    return 1;
  }
  int failed = LoadInto(input, &info, file);
  if (fclose(file) != 0 && !failed) {
    fprintf(stderr, "load_ct: %s: cannot write: %s\n", temporary, strerror(errno));
    failed = 1;
  }
  if (!failed && rename(temporary, output) != 0) {
    fprintf(stderr, "load_ct: %s: cannot create: %s\n", output, strerror(errno));
    failed = 1;
  }
  if (failed) remove(temporary);
  free(temporary);
  if (!failed) printf("wrote %s\n", output);
  return failed;
}
