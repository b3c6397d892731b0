/*
 * Saving: the image's visible pixels (all visible layers composed, as GIMP
 * shows them) are read a strip at a time as 8-bit grey or R, G, B with
 * alpha, in the image's own colour space, and fltSaveSeparations writes
 * them without the alpha into a temporary file beside the target, which
 * replaces the target once it is complete.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include "ctkit/filter.h"
#include "ctkit/separations.h"
#include "file-ct.h"

enum { kStripRows = 64, kStripBytes = 4 << 20 };

typedef struct Saver {
  GeglBuffer* buffer;
  const Babl* format; /* grey or R, G, B, then alpha, 8 bits each */
  gint width;
  gint height;
  gint channels;      /* 1 or 3, without the alpha */
  guint8* strip;      /* rows [first, first + rows) with alpha */
  gint strip_rows;
  gint first;
  gint rows;
  gboolean transparent; /* a pixel was not fully opaque */
} Saver;

static int32_t ServeRow(void* context, uint8_t* row, int32_t index) {
  Saver* saver = context;
  if (index < 0 || index >= saver->height) return 0;
  if (index < saver->first || index >= saver->first + saver->rows) {
    saver->first = index;
    saver->rows = MIN(saver->strip_rows, saver->height - index);
    gegl_buffer_get(saver->buffer, GEGL_RECTANGLE(0, saver->first, saver->width, saver->rows), 1.0,
                    saver->format, saver->strip, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    gimp_progress_update((gdouble)index / (gdouble)saver->height);
  }
  const gint stride = saver->channels + 1;
  const guint8* in = saver->strip + (gsize)(index - saver->first) * (gsize)saver->width * (gsize)stride;
  for (gint k = 0; k < saver->width; ++k, in += stride) {
    for (gint c = 0; c < saver->channels; ++c) row[saver->channels * k + c] = in[c];
    if (in[saver->channels] != 255) saver->transparent = TRUE;
  }
  return 1;
}

/* The image's resolution in whole pixels per inch, at least 1. */
static int32_t WholeResolution(gdouble ppi) {
  if (!(ppi >= 1.0)) return 1;
  if (ppi >= (gdouble)INT32_MAX) return INT32_MAX;
  return (int32_t)lround(ppi);
}

/* The name to write to: a symbolic link's target, so that the link stays. */
static gchar* ResolvedTarget(const gchar* filename) {
  gchar* path = g_strdup(filename);
  for (int hops = 0; hops < 40 && g_file_test(path, G_FILE_TEST_IS_SYMLINK); ++hops) {
    gchar* link = g_file_read_link(path, NULL);
    if (link == NULL) break;
    if (!g_path_is_absolute(link)) {
      gchar* directory = g_path_get_dirname(path);
      gchar* joined = g_build_filename(directory, link, NULL);
      g_free(directory);
      g_free(link);
      link = joined;
    }
    g_free(path);
    path = link;
  }
  return path;
}

/* An existing target keeps its permission bits; a new one gets 0666 less
 * the umask. */
static mode_t TargetMode(const gchar* target) {
  GStatBuf existing;
  if (g_stat(target, &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

static gboolean WriteFile(const gchar* filename, Saver* saver, int32_t x_ppi, int32_t y_ppi,
                          GError** error) {
  gchar* target = ResolvedTarget(filename);
  gchar* directory = g_path_get_dirname(target);
  gchar* base = g_path_get_basename(target);
  gchar* temporary = g_strdup_printf("%s/.%s.XXXXXX", directory, base);
  g_free(directory);
  g_free(base);
  gboolean ok = FALSE;
  const int fd = g_mkstemp(temporary);
  if (fd < 0) {
    g_set_error(error, CT_ERROR, 0, "Could not save '%s': cannot create a file beside it: %s",
                gimp_filename_to_utf8(filename), g_strerror(errno));
  } else {
    FltSeparationSaveRecord record;
    memset(&record, 0, sizeof record);
    record.fileName = temporary;
    record.headerName = filename;
    record.width = saver->width;
    record.height = saver->height;
    record.separations = saver->channels;
    record.xResolution = x_ppi;
    record.yResolution = y_ppi;
    record.rowCallback = ServeRow;
    record.context = saver;
    record.flags = FLT_SEPARATIONS_PAD_ODD_WIDTHS;
    const int32_t status = fltSaveSeparations(&record);
    if (status == FLT_INVALID_ARGUMENT) {
      g_set_error(error, CT_ERROR, 0,
                  "Could not save '%s': a resolution of %d x %d pixels per inch cannot be stored "
                  "in a Scitex CT header (status %d)",
                  gimp_filename_to_utf8(filename), (int)x_ppi, (int)y_ppi, (int)status);
    } else if (status != FLT_OK) {
      CtSetStatusError(error, "Could not save", filename, status);
    } else if (fchmod(fd, TargetMode(target)) != 0 || fsync(fd) != 0 ||
               g_rename(temporary, target) != 0) {
      g_set_error(error, CT_ERROR, 0, "Could not save '%s': %s", gimp_filename_to_utf8(filename),
                  g_strerror(errno));
    } else {
      ok = TRUE;
    }
    close(fd);
    if (!ok) g_unlink(temporary);
  }
  g_free(temporary);
  g_free(target);
  return ok;
}

gboolean CtSave(const gchar* filename, gint32 image, GError** error) {
  const GimpImageBaseType base = gimp_image_base_type(image);
  if (base != GIMP_RGB && base != GIMP_GRAY) {
    g_set_error(error, CT_ERROR, 0,
                "Could not save '%s': only grey and RGB images can be saved as Scitex CT "
                "(convert an indexed image first)",
                gimp_filename_to_utf8(filename));
    return FALSE;
  }
  Saver saver;
  memset(&saver, 0, sizeof saver);
  saver.width = gimp_image_width(image);
  saver.height = gimp_image_height(image);
  saver.channels = base == GIMP_GRAY ? 1 : 3;
  const gsize row_bytes = (gsize)saver.width * (gsize)(saver.channels + 1);
  saver.strip_rows = (gint)MAX(1, MIN((gsize)kStripRows, kStripBytes / MAX(row_bytes, 1)));
  saver.strip = g_try_malloc(MAX(row_bytes, 1) * (gsize)saver.strip_rows);
  if (saver.strip == NULL) {
    CtSetStatusError(error, "Could not save", filename, FLT_NO_MEMORY);
    return FALSE;
  }
  gdouble x = 0, y = 0;
  gimp_image_get_resolution(image, &x, &y);

  gimp_progress_init_printf("Saving '%s'", gimp_filename_to_utf8(filename));
  /* The composite of the visible layers, as a layer of its own (never
   * added to the image). */
  const gint32 visible = gimp_layer_new_from_visible(image, image, "Scitex CT");
  gboolean ok = visible != -1;
  if (!ok) {
    g_set_error(error, CT_ERROR, 0, "Could not save '%s': GIMP gave no visible pixels",
                gimp_filename_to_utf8(filename));
  } else {
    saver.buffer = gimp_drawable_get_buffer(visible);
    saver.format = babl_format_with_space(saver.channels == 1 ? "Y'A u8" : "R'G'B'A u8",
                                          gimp_drawable_get_format(visible));
    ok = WriteFile(filename, &saver, WholeResolution(x), WholeResolution(y), error);
    g_object_unref(saver.buffer);
    gimp_item_delete(visible);
  }
  g_free(saver.strip);
  gimp_progress_update(1.0);
  if (ok && saver.transparent) {
    g_message("'%s': Scitex CT has no transparency; the alpha channel was dropped.",
              gimp_filename_to_utf8(filename));
  }
  return ok;
}
