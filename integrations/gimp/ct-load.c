/*
 * Loading: the module describes the file, fltLoad delivers its rows (grey
 * as stored, RGB and converted CMYK as B, G, R), and the rows go into the
 * image's one layer a strip at a time.
 */
#include <string.h>

#include <libgimp/gimp.h>

#include "ctkit/describe.h"
#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "file-ct.h"

/* Pixels per inch when the header gives none. */
enum { kDefaultResolution = 72 };
/* The most bytes one strip of rows holds (at least one row). */
enum { kStripBytes = 4 << 20, kStripRows = 64 };

/* Settles whether the file can be loaded before any image or dialog is made. RunLoad calls it
   first, reads `separations` from the filled description to decide whether profiles are needed,
   and hands the same description to CtLoad, which relies on the size limits checked here. On
   FALSE, `error` is set. */
gboolean CtDescribe(const gchar* filename, FltDescription* description, GError** error) {
  memset(description, 0, sizeof *description);
  description->size = (int32_t)sizeof *description;
  int32_t status = fltDescribe(filename, description);
  /* Each later status is looked at only while the earlier ones are good, so the message carries
     the first failure. */
  if (status == FLT_OK) status = description->infoStatus;
  if (status == FLT_OK) status = description->loadStatus;
  if (status != FLT_OK) {
    CtSetStatusError(error, "Could not open", filename, status);
    return FALSE;
  }
  if (description->width <= 0 || description->height <= 0) {
    g_set_error(error, CT_ERROR, 0, "Could not open '%s': the image is empty (%d x %d)",
                gimp_filename_to_utf8(filename), (int)description->width, (int)description->height);
    return FALSE;
  }
  if (description->width > GIMP_MAX_IMAGE_SIZE || description->height > GIMP_MAX_IMAGE_SIZE) {
    g_set_error(error, CT_ERROR, 0,
                "Could not open '%s': %d x %d pixels is larger than GIMP's images can be",
                gimp_filename_to_utf8(filename), (int)description->width, (int)description->height);
    return FALSE;
  }
  /* No image larger than the file can fill: every line but the last must
   * be there (the module fills in the rest of a last line). */
  if (description->dataState == FLT_DATA_TRUNCATED ||
      description->dataState == FLT_DATA_LINE_TOO_LARGE) {
    g_set_error(error, CT_ERROR, 0,
                "Could not open '%s': the file is truncated, %d of %d lines present (status %d)",
                gimp_filename_to_utf8(filename), (int)description->linesPresent,
                (int)description->height, FLT_SHORT_OR_MALFORMED);
    return FALSE;
  }
  return TRUE;
}

/* The state CtLoad shares with OnRow through the load record's hostContext. While rows are
   accepted, first + filled == next_row, and between callbacks filled is below strip_rows, so there
   is room for one more row. */
typedef struct Loader {
  GeglBuffer* buffer;
  const Babl* format;
  gint width;
  gint height;
  gint channels;   /* 1 grey, 3 RGB */
  guint8* strip;   /* rows [first, first + filled) */
  gint strip_rows;
  gint first;
  gint filled;
  gint next_row;
  /* Once set it stays set: later rows are dropped and CtLoad fails the load. */
  gboolean out_of_order;
} Loader;

/* Moves the collected rows into the layer and empties the strip. OnRow calls it when the strip is
   full, CtLoad once more for the rest: with 100 rows and strips of 64, rows 0 to 63 go first
   (progress 0.64), then rows 64 to 99. */
static void FlushStrip(Loader* loader) {
  if (loader->filled == 0) return;
  /* The rectangle covers `filled` rows, not strip_rows, so a short last strip does not write
     leftover rows past its end. The automatic stride means tightly packed rows, as OnRow lays them
     out. */
  gegl_buffer_set(loader->buffer, GEGL_RECTANGLE(0, loader->first, loader->width, loader->filled), 0,
                  loader->format, loader->strip, GEGL_AUTO_ROWSTRIDE);
  loader->first += loader->filled;
  loader->filled = 0;
  gimp_progress_update((gdouble)loader->first / (gdouble)loader->height);
}

static int32_t OnRow(void* host_context, HostBitmap* bitmap, const uint8_t* row, int32_t row_flags,
                     int32_t row_index, int32_t row_count, intptr_t user_value) {
  Loader* loader = host_context;
  (void)row_flags;
  (void)row_count;
  (void)user_value;
  /* The copy below relies on these checks: the width and depth must match the strip's row size,
     and next_row starts at 0 and grows by one, so gaps, repeats and negative indexes are all
     refused. */
  if (loader->out_of_order || row_index != loader->next_row || row_index >= loader->height ||
      bitmap->width != loader->width ||
      bitmap->bitsPerPixel != (loader->channels == 1 ? 8 : 24)) {
    loader->out_of_order = TRUE;
    /* A refused row also returns 1; the failure is reported through out_of_order after fltLoad
       returns. */
    return 1;
  }
  guint8* out = loader->strip + (gsize)loader->filled * (gsize)loader->width * (gsize)loader->channels;
  if (loader->channels == 1) {
    memcpy(out, row, (gsize)loader->width);
  } else {
    for (gint k = 0; k < loader->width; ++k) {
      /* Swaps the outer bytes of each pixel: 10, 20, 30 (B, G, R) is stored as 30, 20, 10 (R, G,
         B). */
      out[3 * k] = row[3 * k + 2];
      out[3 * k + 1] = row[3 * k + 1];
      out[3 * k + 2] = row[3 * k];
    }
  }
  ++loader->next_row;
  if (++loader->filled == loader->strip_rows) FlushStrip(loader);
  return 1;
}

/* Attaches the RGB profile the pixels were converted into. */
static gboolean AttachProfile(gint32 image, const CtRgbProfile* rgb, const gchar* filename,
                              GError** error) {
  GError* profile_error = NULL;
  GimpColorProfile* profile = gimp_color_profile_new_from_icc_profile(rgb->bytes, rgb->size, &profile_error);
  /* The order matters: the NULL test guards the two calls after it. Only a failed parse fills
     profile_error, so the other two failures give the message without a reason. */
  gboolean ok = profile != NULL && gimp_color_profile_is_rgb(profile) &&
                gimp_image_set_color_profile(image, profile);
  if (!ok) {
    g_set_error(error, CT_ERROR, 0,
                "Could not open '%s': the RGB profile it was converted into cannot be attached%s%s",
                gimp_filename_to_utf8(filename), profile_error != NULL ? ": " : "",
                profile_error != NULL ? profile_error->message : "");
  }
  g_clear_error(&profile_error);
  if (profile != NULL) g_object_unref(profile);
  return ok;
}

/* Returns the new image's ID, or -1 with no image left behind. The description must have passed
   CtDescribe, since its width is a divisor below. `profiles` is read only for four separations,
   and registering comes before fltLoad because the conversion uses what is registered. */
gint32 CtLoad(const gchar* filename, const FltDescription* description,
              const CtProfileNames* profiles, GError** error) {
  const gboolean grey = description->separations == 1;
  CtRgbProfile rgb = {NULL, 0};
  if (description->separations == 4 && !CtRegisterProfiles(profiles, &rgb, error)) return -1;

  Loader loader;
  memset(&loader, 0, sizeof loader);
  loader.width = description->width;
  loader.height = description->height;
  loader.channels = grey ? 1 : 3;
  const gsize row_bytes = (gsize)loader.width * (gsize)loader.channels;
  /* As many rows as fit into 4 MiB, but from 1 to 64. An RGB width of 1000 takes 3000 bytes a row,
     1398 would fit, so 64 are used; a width of 100000 takes 300000 bytes a row, which gives 13. */
  loader.strip_rows = (gint)MAX(1, MIN((gsize)kStripRows, kStripBytes / row_bytes));
  loader.strip = g_try_malloc(row_bytes * (gsize)loader.strip_rows);
  if (loader.strip == NULL) {
    CtSetStatusError(error, "Could not open", filename, FLT_NO_MEMORY);
    return -1;
  }

  gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
  const gint32 image = gimp_image_new(loader.width, loader.height, grey ? GIMP_GRAY : GIMP_RGB);
  gboolean ok = image != -1;
  if (ok) {
    gimp_image_set_filename(image, filename);
    /* Each axis falls back on its own, so a header with only one usable value keeps it. */
    const gdouble x = description->xResolution > 0 ? description->xResolution : kDefaultResolution;
    const gdouble y = description->yResolution > 0 ? description->yResolution : kDefaultResolution;
    gimp_image_set_resolution(image, x, y);
    gimp_image_set_unit(image, description->units == 0 ? GIMP_UNIT_MM : GIMP_UNIT_INCH);
    /* Has to come before the layer's format is fetched, which carries the image's colour space.
       rgb.bytes is NULL unless the file was CMYK. */
    if (rgb.bytes != NULL) ok = AttachProfile(image, &rgb, filename, error);
  }
  gint32 layer = -1;
  if (ok) {
    layer = gimp_layer_new(image, "Background", loader.width, loader.height,
                           grey ? GIMP_GRAY_IMAGE : GIMP_RGB_IMAGE, 100, GIMP_LAYER_MODE_NORMAL);
    ok = layer != -1 && gimp_image_insert_layer(image, layer, -1, 0);
  }
  if (ok) {
    /* The layer's own format: the bytes go in as they are, in the space
     * of the profile just attached. */
    loader.buffer = gimp_drawable_get_buffer(layer);
    loader.format = gimp_drawable_get_format(layer);

    HostBitmap bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.size = (int32_t)sizeof bitmap;
    FltLoadRecord record;
    memset(&record, 0, sizeof record);
    record.fileName = filename;
    record.bitmap = &bitmap;
    record.rowCallback = OnRow;
    record.hostContext = &loader;
    const int32_t status = fltLoad(&record);
    HostReleaseBitmap(&bitmap);
    /* The last strip is seldom full, so its rows are still waiting here; they must be written
       before the buffer is released. */
    FlushStrip(&loader);
    g_object_unref(loader.buffer);
    if (status != FLT_OK) {
      CtSetStatusError(error, "Could not open", filename, status);
      ok = FALSE;
    } else if (loader.out_of_order || loader.next_row != loader.height) {
      /* A good status alone is not enough: a refused row or too few rows would leave part of the
         layer unfilled. */
      g_set_error(error, CT_ERROR, 0, "Could not open '%s': %d of %d rows delivered",
                  gimp_filename_to_utf8(filename), (int)loader.next_row, (int)loader.height);
      ok = FALSE;
    }
  } else if (error != NULL && *error == NULL) {
    /* Reached with `error` still empty when the image or layer could not be made; AttachProfile
       has already set its own message, which must not be overwritten. */
    g_set_error(error, CT_ERROR, 0, "Could not open '%s': GIMP cannot make an image of %d x %d",
                gimp_filename_to_utf8(filename), (int)loader.width, (int)loader.height);
  }
  g_free(loader.strip);
  gimp_progress_update(1.0);
  if (!ok) {
    if (image != -1) gimp_image_delete(image);
    return -1;
  }
  return image;
}
