/*
 * A gdk-pixbuf loader for Scitex CT images, over the ctkit filter module.
 *
 * Loading: grey, RGB and CMYK files (padded or not) become 8-bit RGB
 * pixbufs; the resolution goes into the "x-dpi" and "y-dpi" options. CMYK
 * files are converted by the module through its built-in profiles, or
 * through the ICC profile named by CTKIT_CMYK_PROFILE.
 *
 * The module reads a file by name and looks at its end before the first
 * row, so the incremental interface collects the bytes in an anonymous
 * memory file and decodes it when the last bytes have arrived; rows then
 * reach the pixbuf (and the "updated" callback) one at a time. A file given
 * as a regular FILE* is read in place through its descriptor.
 *
 * A caller that asks for a smaller size in its size callback (as
 * gdk_pixbuf_new_from_file_at_size and thumbnailers do) gets the image
 * reduced by the largest whole factor that keeps both sides at least the
 * asked ones, each box of pixels averaged as the rows arrive, in the
 * module's colours; GdkPixbufLoader scales the rest. Any other load is full
 * size.
 *
 * Saving: an RGB pixbuf (any alpha is dropped) becomes a three-separation
 * file at the resolution of the "x-dpi"/"y-dpi" save options, else of the
 * pixbuf's own options of those names, else (or for 0 x 0) 72 x 72. An odd
 * width gets a pad byte after each separation's run, the form other readers
 * expect; the save option "pad" set to "no" writes it without.
 */
#define _GNU_SOURCE
#define GDK_PIXBUF_ENABLE_BACKEND
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include "ctkit/color.h"
#include "ctkit/describe.h"
#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "ctkit/icc.h"
#include "ctkit/separations.h"
#include "spool.h"
#include "status_text.h"

/* ---- Messages ----------------------------------------------------------- */

static void SetStatusError(GError** error, int32_t status) {
  const int code = status == FLT_NOT_THIS_FORMAT ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                   : status == FLT_NO_MEMORY     ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                 : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
  g_set_error(error, GDK_PIXBUF_ERROR, code, "Scitex CT: %s (status %d)", CtStatusText(status),
              (int)status);
}

/* ---- The CMYK profile named by the environment ------------------------- */

static gchar* cmyk_profile_bytes;  /* kept for the process: the engine keeps the pointer */
static gsize cmyk_profile_size;
static gchar* cmyk_profile_error;

/* Registers the profile of CTKIT_CMYK_PROFILE once. FALSE with a message
 * when it is named but cannot be read or registered. */
static gboolean RegisterCmykProfile(GError** error) {
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    const char* name = g_getenv("CTKIT_CMYK_PROFILE");
    if (name != NULL && name[0] != '\0') {
      GError* read_error = NULL;
      if (!g_file_get_contents(name, &cmyk_profile_bytes, &cmyk_profile_size, &read_error)) {
        cmyk_profile_error = g_strdup_printf("CTKIT_CMYK_PROFILE: %s", read_error->message);
        g_error_free(read_error);
      } else if (cmyk_profile_size == 0 || cmyk_profile_size > UINT32_MAX) {
        cmyk_profile_error = g_strdup_printf("CTKIT_CMYK_PROFILE: %s: not a usable profile", name);
      } else {
        const int32_t status = IccRegisterBuiltinProfile(ICC_PROFILE_CMYK, cmyk_profile_bytes,
                                                         (uint32_t)cmyk_profile_size);
        if (status != 1) {
          cmyk_profile_error = g_strdup_printf("CTKIT_CMYK_PROFILE: %s: cannot register (status %d)",
                                               name, (int)status);
        }
      }
    }
    g_once_init_leave(&once, 1);
  }
  if (cmyk_profile_error != NULL) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, cmyk_profile_error);
    return FALSE;
  }
  return TRUE;
}

/* ---- Decoding a file by name -------------------------------------------- */

/* The largest reduction: a column of a box sums to at most 257 x 255, which
 * 16 bits hold. Larger images than 257 times the size asked for reach the
 * caller larger than they could, and it scales the rest. */
enum { kMaxReduction = 257 };

typedef struct Decoder {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GdkPixbuf* pixbuf;
  int32_t width, height; /* of the image in the file */
  int32_t next_row;
  gboolean out_of_order;
  /* A load at a reduced size: each box of reduction x reduction pixels of
   * the image (fewer at the right and bottom edges) becomes one pixel of
   * the pixbuf, their average. `sums` holds, for each byte of a row as the
   * module delivers it, the sum over the rows gathered so far of the band
   * of boxes the current row belongs to. Reduction 1 is a full-size load. */
  int32_t reduction;
  int bytes_per_pixel; /* of the module's rows: 1 grey, 3 B, G, R */
  guint16* sums;
} Decoder;

/* The largest whole factor (at most kMaxReduction) by which a side of `side`
 * pixels can be divided, rounding up, keeping at least `wanted` pixels. */
static int32_t SideReduction(int32_t side, int wanted) {
  if (wanted <= 1) return kMaxReduction;
  if (wanted >= side) return 1;
  const int32_t factor = (side - 1) / (wanted - 1); /* ceil(side / factor) >= wanted */
  return factor < kMaxReduction ? factor : kMaxReduction;
}

static int32_t ReducedSide(int32_t side, int32_t reduction) {
  return (int32_t)(((int64_t)side + reduction - 1) / reduction);
}

/* Row `index` of the pixbuf from the sums of its band of `band_rows` rows,
 * rounding each average half up, and the sums cleared for the next band. */
static void EmitBand(Decoder* decoder, int32_t index, int32_t band_rows) {
  const int bytes_per_pixel = decoder->bytes_per_pixel;
  const int32_t f = decoder->reduction;
  const int width = gdk_pixbuf_get_width(decoder->pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(decoder->pixbuf) +
                (gsize)index * (gsize)gdk_pixbuf_get_rowstride(decoder->pixbuf);
  const guint16* sums = decoder->sums;
  for (int j = 0; j < width; ++j) {
    const int32_t first = j * f;
    const int32_t end = decoder->width - first < f ? decoder->width : first + f;
    const uint32_t count = (uint32_t)(end - first) * (uint32_t)band_rows;
    uint32_t box[3] = {0, 0, 0};
    if (bytes_per_pixel == 1) {
      for (int32_t x = first; x < end; ++x) box[0] += sums[x];
      box[2] = box[1] = box[0];
    } else {
      for (int32_t x = first; x < end; ++x) {
        box[0] += sums[3 * x + 2];
        box[1] += sums[3 * x + 1];
        box[2] += sums[3 * x];
      }
    }
    for (int c = 0; c < 3; ++c) out[3 * j + c] = (guchar)((box[c] + count / 2) / count);
  }
  memset(decoder->sums, 0, (gsize)decoder->width * (gsize)bytes_per_pixel * sizeof *decoder->sums);
}

static int32_t OnRow(void* host_context, HostBitmap* bitmap, const uint8_t* row, int32_t row_flags,
                     int32_t row_index, int32_t row_count, intptr_t user_value) {
  Decoder* decoder = host_context;
  (void)row_flags;
  (void)row_count;
  (void)user_value;
  const int width = decoder->width;
  const int bytes_per_pixel = bitmap->bitsPerPixel == 8 ? 1 : 3;
  if (decoder->out_of_order || row_index != decoder->next_row || row_index >= decoder->height ||
      bitmap->width != width || bytes_per_pixel != decoder->bytes_per_pixel) {
    decoder->out_of_order = TRUE;
    return 1;
  }
  ++decoder->next_row;
  if (decoder->reduction > 1) {
    const gsize count = (gsize)width * (gsize)bytes_per_pixel;
    guint16* sums = decoder->sums;
    for (gsize k = 0; k < count; ++k) sums[k] = (guint16)(sums[k] + row[k]);
    const int32_t f = decoder->reduction;
    const int32_t band = row_index / f;
    if (row_index % f == f - 1 || row_index == decoder->height - 1) {
      EmitBand(decoder, band, row_index - band * f + 1);
      if (decoder->updated_func != NULL) {
        decoder->updated_func(decoder->pixbuf, 0, band, gdk_pixbuf_get_width(decoder->pixbuf), 1,
                              decoder->user_data);
      }
    }
    return 1;
  }
  guchar* out = gdk_pixbuf_get_pixels(decoder->pixbuf) +
                (gsize)row_index * (gsize)gdk_pixbuf_get_rowstride(decoder->pixbuf);
  if (bytes_per_pixel == 1) {
    for (int k = 0; k < width; ++k) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = row[k];
  } else {
    for (int k = 0; k < width; ++k) {
      out[3 * k] = row[3 * k + 2];
      out[3 * k + 1] = row[3 * k + 1];
      out[3 * k + 2] = row[3 * k];
    }
  }
  if (decoder->updated_func != NULL) {
    decoder->updated_func(decoder->pixbuf, 0, row_index, width, 1, decoder->user_data);
  }
  return 1;
}

static gboolean DecodePath(const char* path, Decoder* decoder, GError** error) {
  FltDescription described;
  memset(&described, 0, sizeof described);
  described.size = (int32_t)sizeof described;
  int32_t status = fltDescribe(path, &described);
  if (status == FLT_OK) status = described.infoStatus;
  if (status != FLT_OK) {
    SetStatusError(error, status);
    return FALSE;
  }
  if (described.width <= 0 || described.height <= 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Scitex CT: the image is empty (%d x %d)", (int)described.width,
                (int)described.height);
    return FALSE;
  }
  /* No pixbuf larger than the file can fill: all lines but the last must be
   * there, and one line must not be larger than all the pixel data. */
  if (described.dataState == FLT_DATA_TRUNCATED || described.dataState == FLT_DATA_LINE_TOO_LARGE) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Scitex CT: truncated: %d of %d lines present (status %d)",
                (int)described.linesPresent, (int)described.height, FLT_SHORT_OR_MALFORMED);
    return FALSE;
  }
  if (described.separations == 4 && !RegisterCmykProfile(error)) return FALSE;

  decoder->width = described.width;
  decoder->height = described.height;
  decoder->reduction = 1;
  decoder->bytes_per_pixel = described.separations == 1 ? 1 : 3;
  if (decoder->size_func != NULL) {
    int width = described.width, height = described.height;
    decoder->size_func(&width, &height, decoder->user_data);
    if (width == 0 || height == 0) return TRUE; /* the caller only wanted the size */
    /* A smaller size asked for (as thumbnailers ask): the image reduced by
     * a whole factor, no smaller than asked; the caller scales the rest. */
    if (width > 0 && height > 0) {
      const int32_t x = SideReduction(described.width, width);
      const int32_t y = SideReduction(described.height, height);
      decoder->reduction = x < y ? x : y;
    }
  }
  const int32_t f = decoder->reduction;
  if (f > 1) {
    decoder->sums = g_try_malloc0_n((gsize)described.width * (gsize)decoder->bytes_per_pixel,
                                    sizeof(guint16));
  }
  if (f == 1 || decoder->sums != NULL) {
    decoder->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, ReducedSide(described.width, f),
                                     ReducedSide(described.height, f));
  }
  if (decoder->pixbuf == NULL) {
    g_clear_pointer(&decoder->sums, g_free);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Scitex CT: not enough memory for an image of %d x %d", (int)described.width,
                (int)described.height);
    return FALSE;
  }
  gchar dpi[16];
  g_snprintf(dpi, sizeof dpi, "%d", (int)described.xResolution);
  gdk_pixbuf_set_option(decoder->pixbuf, "x-dpi", dpi);
  g_snprintf(dpi, sizeof dpi, "%d", (int)described.yResolution);
  gdk_pixbuf_set_option(decoder->pixbuf, "y-dpi", dpi);
  if (decoder->prepared_func != NULL) decoder->prepared_func(decoder->pixbuf, NULL, decoder->user_data);

  /* fltLoad for every kind: CMYK needs its conversion to RGB, and grey rows
   * arrive as stored, as fltLoadSeparations would hand them, one line at a
   * time; the pixbuf gets them in one pass either way. */
  HostBitmap bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.size = (int32_t)sizeof bitmap;
  FltLoadRecord record;
  memset(&record, 0, sizeof record);
  record.fileName = path;
  record.bitmap = &bitmap;
  record.rowCallback = OnRow;
  record.hostContext = decoder;
  status = fltLoad(&record);
  HostReleaseBitmap(&bitmap);
  g_clear_pointer(&decoder->sums, g_free);
  if (status != FLT_OK) {
    SetStatusError(error, status);
    return FALSE;
  }
  if (decoder->out_of_order || decoder->next_row != described.height) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "Scitex CT: %d of %d rows delivered", (int)decoder->next_row, (int)described.height);
    return FALSE;
  }
  return TRUE;
}

/* An anonymous file for bytes that have no name of their own. */
static int AnonymousFile(GError** error) {
  const int fd = CtAnonymousFile();
  if (fd < 0) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "Scitex CT: cannot create a temporary file: %s", g_strerror(errno));
  }
  return fd;
}

static gboolean WriteAll(int fd, const guchar* bytes, gsize count, GError** error) {
  if (CtWriteAll(fd, bytes, count) == 0) return TRUE;
  g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
              "Scitex CT: cannot buffer the image: %s", g_strerror(errno));
  return FALSE;
}

/* ---- Whole-file loading ------------------------------------------------- */

static GdkPixbuf* LoadFile(FILE* file, GError** error) {
  Decoder decoder;
  memset(&decoder, 0, sizeof decoder);
  struct stat status;
  int fd = fileno(file);
  int copy = -1;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    /* A pipe or the like: copy it into a file the module can seek in. */
    copy = AnonymousFile(error);
    if (copy < 0) return NULL;
    guchar buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
      if (!WriteAll(copy, buffer, got, error)) {
        close(copy);
        return NULL;
      }
    }
    fd = copy;
  }
  gchar* path = CtDescriptorPath(fd);
  const gboolean ok = DecodePath(path, &decoder, error);
  g_free(path);
  if (copy >= 0) close(copy);
  if (!ok && decoder.pixbuf != NULL) g_clear_object(&decoder.pixbuf);
  return decoder.pixbuf;
}

/* ---- Incremental loading ------------------------------------------------ */

typedef struct Incremental {
  Decoder decoder;
  int fd;
} Incremental;

static gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func,
                          GdkPixbufModulePreparedFunc prepared_func,
                          GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                          GError** error) {
  const int fd = AnonymousFile(error);
  if (fd < 0) return NULL;
  Incremental* context = g_new0(Incremental, 1);
  context->fd = fd;
  context->decoder.size_func = size_func;
  context->decoder.prepared_func = prepared_func;
  context->decoder.updated_func = updated_func;
  context->decoder.user_data = user_data;
  return context;
}

static gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
  Incremental* context = data;
  return WriteAll(context->fd, buffer, size, error);
}

static gboolean StopLoad(gpointer data, GError** error) {
  Incremental* context = data;
  gchar* path = CtDescriptorPath(context->fd);
  const gboolean ok = DecodePath(path, &context->decoder, error);
  g_free(path);
  close(context->fd);
  /* The loader holds its own reference to a prepared pixbuf. */
  g_clear_object(&context->decoder.pixbuf);
  g_free(context);
  return ok;
}

/* ---- Saving ------------------------------------------------------------- */

/* Row `index` of the pixbuf as R, G, B (any alpha dropped). */
static int32_t PixbufRow(void* context, uint8_t* row, int32_t index) {
  const GdkPixbuf* pixbuf = context;
  if (index < 0 || index >= gdk_pixbuf_get_height(pixbuf)) return 0;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf) + (gsize)index * (gsize)gdk_pixbuf_get_rowstride(pixbuf);
  for (int k = 0; k < width; ++k) {
    row[3 * k] = in[channels * k];
    row[3 * k + 1] = in[channels * k + 1];
    row[3 * k + 2] = in[channels * k + 2];
  }
  return 1;
}

/* The value of save option `key`, or NULL. */
static const gchar* SaveOption(gchar** keys, gchar** values, const char* key) {
  for (int i = 0; keys != NULL && keys[i] != NULL; ++i) {
    if (strcmp(keys[i], key) == 0) return values[i];
  }
  return NULL;
}

/* A resolution option's value: 0 when absent or 0, -1 when not a number from
 * 0 to 2^31 - 1. */
static int ResolutionValue(const gchar* text) {
  if (text == NULL) return 0;
  char* end = NULL;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT32_MAX) return -1;
  return (int)value;
}

/* Pixels per inch when the image carries none. */
enum { kDefaultResolution = 72 };

static gboolean SaveFile(FILE* file, GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                         GError** error) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) < 3) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "Scitex CT: only 8-bit RGB images can be saved");
    return FALSE;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  int x_dpi = ResolutionValue(SaveOption(keys, values, "x-dpi"));
  int y_dpi = ResolutionValue(SaveOption(keys, values, "y-dpi"));
  if (x_dpi < 0 || y_dpi < 0 || (x_dpi == 0) != (y_dpi == 0)) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "Scitex CT: x-dpi and y-dpi must both be given, as positive integers");
    return FALSE;
  }
  if (x_dpi == 0) {
    /* The pixbuf's own resolution (a loader's options), when it has one. */
    const int own_x = ResolutionValue(gdk_pixbuf_get_option(pixbuf, "x-dpi"));
    const int own_y = ResolutionValue(gdk_pixbuf_get_option(pixbuf, "y-dpi"));
    const gboolean own = own_x > 0 && own_y > 0;
    x_dpi = own ? own_x : kDefaultResolution;
    y_dpi = own ? own_y : kDefaultResolution;
  }
  const gchar* pad = SaveOption(keys, values, "pad");
  if (pad != NULL && strcmp(pad, "yes") != 0 && strcmp(pad, "no") != 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "Scitex CT: the pad option is \"yes\" or \"no\"");
    return FALSE;
  }
  const int fd = AnonymousFile(error);
  if (fd < 0) return FALSE;
  gchar* path = CtDescriptorPath(fd);
  /* The name field stays empty: the file's name here is the descriptor's. */
  FltSeparationSaveRecord record;
  memset(&record, 0, sizeof record);
  record.fileName = path;
  record.headerName = "";
  record.width = width;
  record.height = height;
  record.separations = 3;
  record.xResolution = x_dpi;
  record.yResolution = y_dpi;
  record.rowCallback = PixbufRow;
  record.context = pixbuf;
  record.flags = pad != NULL && strcmp(pad, "no") == 0 ? 0 : FLT_SEPARATIONS_PAD_ODD_WIDTHS;
  const int32_t status = fltSaveSeparations(&record);
  g_free(path);
  if (status != FLT_OK) {
    close(fd);
    /* Everything else the module checks holds for an RGB pixbuf. */
    if (status == FLT_INVALID_ARGUMENT) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "Scitex CT: a resolution of %d x %d cannot be stored in the header", x_dpi,
                  y_dpi);
    } else {
      SetStatusError(error, status);
    }
    return FALSE;
  }
  gboolean ok = lseek(fd, 0, SEEK_SET) == 0;
  guchar buffer[65536];
  ssize_t got = 0;
  while (ok && (got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && fwrite(buffer, 1, (size_t)got, file) == (size_t)got;
  }
  close(fd);
  if (!ok) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "Scitex CT: cannot write: %s",
                g_strerror(errno));
  }
  return ok;
}

/* ---- Module ------------------------------------------------------------- */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = LoadFile;
  module->begin_load = BeginLoad;
  module->stop_load = StopLoad;
  module->load_increment = LoadIncrement;
  module->save = SaveFile;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  /* Used where gdk-pixbuf sniffs by its own patterns rather than by the MIME
   * database: the mark at byte 80 ("x": any byte, " ": that byte). */
  static GdkPixbufModulePattern signature[] = {
      {"                                                                                CT",
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  ",
       80},
      {NULL, NULL, 0}};
  static gchar* mime_types[] = {"image/x-scitex-ct", NULL};
  static gchar* extensions[] = {"ct", "sct", NULL};
  info->name = "scitex-ct";
  info->signature = signature;
  info->description = "Scitex CT";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
