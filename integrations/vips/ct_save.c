/*
 * ctsave: grey, RGB and CMYK images as Scitex CT files of 1, 3 and 4
 * separations (libvips first brings other images to one of those, 8 bits,
 * alpha flattened). As ctconv writes them: an odd width gets a pad byte
 * after each separation's run unless "no_pad" is set, the resolution is the
 * image's (xres/yres, in pixels per inch, to the nearest), or 72 x 72 when
 * it has none (libvips's 1 pixel per millimetre), and the header's name
 * field is the file name as given.
 *
 * The module takes rows from a callback, top row first; the callback asks
 * libvips for strips of the image as it goes. The file is written under a
 * temporary name in the target's folder and renamed over the target only
 * once it is complete, so a failure leaves an existing file as it was.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "ctkit/filter.h"
#include "ctkit/separations.h"

#include "ct_vips.h"

/* Rows asked of libvips at a time. */
enum { kStripRows = 64 };

/* Pixels per inch for an image without a resolution of its own. */
enum { kDefaultResolution = 72 };

typedef struct _VipsForeignSaveCtFile {
  VipsForeignSave parent_object;
  char* filename;
  gboolean no_pad;
} VipsForeignSaveCtFile;

typedef VipsForeignSaveClass VipsForeignSaveCtFileClass;

G_DEFINE_TYPE(VipsForeignSaveCtFile, vips_foreign_save_ct_file, VIPS_TYPE_FOREIGN_SAVE)

/* ---- Rows from the image ------------------------------------------------- */

typedef struct RowSource {
  VipsImage* image;
  VipsRegion* region;
  int strip_top;
  int strip_rows;
  gboolean failed; /* libvips could not compute a strip (its error is set) */
} RowSource;

static int32_t ServeRow(void* context, uint8_t* row, int32_t index) {
  RowSource* source = context;
  VipsImage* image = source->image;
  if (index < 0 || index >= image->Ysize) return 0;
  if (index < source->strip_top || index >= source->strip_top + source->strip_rows) {
    VipsRect strip = {0, index, image->Xsize, VIPS_MIN(kStripRows, image->Ysize - index)};
    if (vips_region_prepare(source->region, &strip) != 0) {
      source->failed = TRUE;
      return 0;
    }
    source->strip_top = index;
    source->strip_rows = strip.height;
  }
  memcpy(row, VIPS_REGION_ADDR(source->region, 0, index), VIPS_IMAGE_SIZEOF_LINE(image));
  return 1;
}

/* Pixels per inch from pixels per millimetre, to the nearest; INT32_MAX
 * for what no header can hold (the module refuses it). */
static int32_t PixelsPerInch(double per_millimetre) {
  const double per_inch = floor(per_millimetre * 25.4 + 0.5);
  if (!(per_inch >= 0.0)) return 0;
  return per_inch >= (double)INT32_MAX ? INT32_MAX : (int32_t)per_inch;
}

/* ---- Where the file is written ------------------------------------------- */

typedef struct Output {
  char* target;    /* the file replaced (symbolic links followed) */
  char* temporary; /* what the module writes; NULL when it writes target itself */
  gboolean replacing;
} Output;

static void OutputFree(Output* output) {
  if (output->temporary != NULL) g_unlink(output->temporary);
  g_free(output->temporary);
  g_free(output->target);
  memset(output, 0, sizeof *output);
}

static int OutputCreate(Output* output, const char* filename) {
  memset(output, 0, sizeof *output);
  struct stat status;
  if (stat(filename, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      vips_error("ctsave", "%s: is a directory", filename);
      return -1;
    }
    if (!S_ISREG(status.st_mode)) {
      /* A device or a pipe: written straight through. */
      output->target = g_strdup(filename);
      return 0;
    }
    output->replacing = TRUE;
    output->target = realpath(filename, NULL);
    if (output->target == NULL) {
      vips_error("ctsave", "%s: %s", filename, g_strerror(errno));
      return -1;
    }
  } else {
    output->target = g_strdup(filename);
  }
  char* folder = g_path_get_dirname(output->target);
  output->temporary = g_build_filename(folder, ".ctsave-XXXXXX", NULL);
  g_free(folder);
  /* Mode 0666 less the umask, as a new file gets. */
  const int fd = g_mkstemp_full(output->temporary, O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    vips_error("ctsave", "%s: cannot create a file beside it: %s", filename, g_strerror(errno));
    g_free(output->temporary);
    output->temporary = NULL;
    OutputFree(output);
    return -1;
  }
  if (output->replacing && fchmod(fd, status.st_mode & 07777) != 0) {
    vips_error("ctsave", "%s: %s", filename, g_strerror(errno));
    close(fd);
    OutputFree(output);
    return -1;
  }
  close(fd);
  return 0;
}

/* The name the module writes. */
static const char* OutputPath(const Output* output) {
  return output->temporary != NULL ? output->temporary : output->target;
}

/* Puts the complete file in the target's place. */
static int OutputCommit(Output* output, const char* filename) {
  if (output->temporary == NULL) return 0;
  if (output->replacing) {
    /* A crash must leave the old file or the whole new one. */
    const int fd = g_open(output->temporary, O_RDONLY | O_CLOEXEC, 0);
    const gboolean synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced) {
      vips_error("ctsave", "%s: cannot flush the file: %s", filename, g_strerror(errno));
      return -1;
    }
  }
  if (g_rename(output->temporary, output->target) != 0) {
    vips_error("ctsave", "%s: %s", filename, g_strerror(errno));
    return -1;
  }
  g_free(output->temporary);
  output->temporary = NULL;
  return 0;
}

/* ---- The saver ----------------------------------------------------------- */

static int WriteImage(VipsForeignSaveCtFile* ct, VipsImage* image, const char* path) {
  int32_t x_ppi = kDefaultResolution, y_ppi = kDefaultResolution;
  if (image->Xres > 0.0 && image->Yres > 0.0 && !(image->Xres == 1.0 && image->Yres == 1.0)) {
    x_ppi = PixelsPerInch(image->Xres);
    y_ppi = PixelsPerInch(image->Yres);
  }
  RowSource source;
  memset(&source, 0, sizeof source);
  source.image = image;
  source.region = vips_region_new(image);
  FltSeparationSaveRecord record;
  memset(&record, 0, sizeof record);
  record.fileName = path;
  record.headerName = ct->filename;
  record.width = image->Xsize;
  record.height = image->Ysize;
  record.separations = image->Bands;
  record.xResolution = x_ppi;
  record.yResolution = y_ppi;
  record.rowCallback = ServeRow;
  record.context = &source;
  record.flags = ct->no_pad ? 0 : FLT_SEPARATIONS_PAD_ODD_WIDTHS;
  const int32_t status = fltSaveSeparations(&record);
  g_object_unref(source.region);
  if (status == FLT_OK) return 0;
  if (source.failed) {
    vips_error("ctsave", "%s: the image could not be computed", ct->filename);
  } else if (status == FLT_INVALID_ARGUMENT) {
    vips_error("ctsave", "%s: a resolution of %d x %d pixels per inch cannot be stored in a Scitex CT header",
               ct->filename, (int)x_ppi, (int)y_ppi);
  } else {
    vips__ct_status_error("ctsave", ct->filename, status);
  }
  return -1;
}

static int vips_foreign_save_ct_file_build(VipsObject* object) {
  VipsForeignSave* save = (VipsForeignSave*)object;
  VipsForeignSaveCtFile* ct = (VipsForeignSaveCtFile*)object;
  if (VIPS_OBJECT_CLASS(vips_foreign_save_ct_file_parent_class)->build(object)) return -1;
  VipsImage* image = save->ready;
  if (image->BandFmt != VIPS_FORMAT_UCHAR || image->Coding != VIPS_CODING_NONE ||
      (image->Bands != 1 && image->Bands != 3 && image->Bands != 4) ||
      (image->Bands == 4 && image->Type != VIPS_INTERPRETATION_CMYK)) {
    vips_error("ctsave", "%s: only grey, RGB and CMYK images of 8 bits can be saved (this has %d bands)",
               ct->filename, image->Bands);
    return -1;
  }
  if (vips_image_pio_input(image) != 0) return -1;
  Output output;
  if (OutputCreate(&output, ct->filename) != 0) return -1;
  const int result = WriteImage(ct, image, OutputPath(&output)) != 0 || OutputCommit(&output, ct->filename) != 0
                         ? -1
                         : 0;
  OutputFree(&output);
  return result;
}

/* Every band format is saved as 8 bits. */
static VipsBandFormat kSaveFormats[10] = {
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR,
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR, VIPS_FORMAT_UCHAR};

static void vips_foreign_save_ct_file_class_init(VipsForeignSaveCtFileClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsForeignClass* foreign_class = (VipsForeignClass*)class;
  VipsForeignSaveClass* save_class = (VipsForeignSaveClass*)class;

  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctsave";
  object_class->description = "save image to a Scitex CT file";
  object_class->build = vips_foreign_save_ct_file_build;

  foreign_class->suffs = vips__ct_suffs;

  save_class->saveable = VIPS_SAVEABLE_RGB_CMYK;
  save_class->format_table = kSaveFormats;

  VIPS_ARG_STRING(class, "filename", 1, "Filename", "Filename to save to",
                  VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignSaveCtFile, filename),
                  NULL);
  VIPS_ARG_BOOL(class, "no_pad", 20, "No pad",
                "Write an odd width without the pad byte after each separation's run",
                VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignSaveCtFile, no_pad), FALSE);
}

static void vips_foreign_save_ct_file_init(VipsForeignSaveCtFile* ct) { (void)ct; }
