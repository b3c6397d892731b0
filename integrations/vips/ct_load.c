/*
 * ctload: Scitex CT files as vips images. Grey files load as one band of
 * B_W, RGB files as three of sRGB, CMYK files as four of CMYK (ink amounts,
 * 0 for no ink) carrying the module's built-in CMYK profile as their
 * icc-profile-data, so that libvips's colour management converts them
 * through the profile the module's own loads use. The resolution becomes
 * xres/yres in pixels per millimetre (1 when the header gives none, as
 * libvips has it for images without one).
 *
 * Rows are streamed: a reader thread runs fltLoadSeparations, whose row
 * callback waits while a small ring of rows is full, and the image's
 * generate function takes rows out of the ring as libvips asks for strips,
 * top to bottom. Memory stays in proportion to the width, whatever the
 * height; a load whose image is dropped early stops the reader.
 */
#include <stdint.h>
#include <string.h>

#include "ctkit/describe.h"
#include "ctkit/filter.h"
#include "ctkit/separations.h"

#include "ct_vips.h"

/* Rows per strip libvips asks for, and rows the ring holds. */
enum { kStripRows = 16, kRingRows = 2 * kStripRows };

/* ---- The reader thread and its ring of rows ------------------------------ */

typedef struct RowPump {
  GMutex lock;
  GCond changed;
  char* filename;
  int32_t flags;             /* FLT_SEPARATIONS_* for the load */
  int32_t width, height, bands;
  size_t row_bytes;
  guchar* ring;              /* kRingRows rows of row_bytes */
  int64_t produced;          /* rows the reader put into the ring */
  int64_t consumed;          /* rows taken out of it */
  gboolean finished;         /* the reader's call has returned */
  gboolean cancelled;        /* no more rows are wanted */
  gboolean file_changed;     /* the reader found another header than was described */
  int32_t status;            /* the reader's result, once finished */
  const FltSeparationLoadRecord* record; /* the reader's record, on its thread only */
  GThread* thread;
} RowPump;

/* The reader's row callback: waits for room in the ring, or stops the load
 * (a result of 0) once no more rows are wanted. */
static int32_t PumpPutRow(void* context, uint8_t* row, int32_t index) {
  RowPump* pump = context;
  const FltSeparationLoadRecord* record = pump->record;
  g_mutex_lock(&pump->lock);
  if (index == 0 && (record->width != pump->width || record->height != pump->height ||
                     record->separations != pump->bands)) {
    pump->file_changed = TRUE;
  }
  while (!pump->cancelled && !pump->file_changed && pump->produced - pump->consumed >= kRingRows) {
    g_cond_wait(&pump->changed, &pump->lock);
  }
  const gboolean go_on = !pump->cancelled && !pump->file_changed && index == pump->produced;
  if (go_on) {
    memcpy(pump->ring + (size_t)(pump->produced % kRingRows) * pump->row_bytes, row, pump->row_bytes);
    ++pump->produced;
    g_cond_broadcast(&pump->changed);
  }
  g_mutex_unlock(&pump->lock);
  return go_on ? 1 : 0;
}

static gpointer PumpRun(gpointer data) {
  RowPump* pump = data;
  FltSeparationLoadRecord record;
  memset(&record, 0, sizeof record);
  record.fileName = pump->filename;
  record.rowCallback = PumpPutRow;
  record.context = pump;
  record.flags = pump->flags;
  pump->record = &record;
  const int32_t status = fltLoadSeparations(&record);
  g_mutex_lock(&pump->lock);
  pump->finished = TRUE;
  pump->status = status;
  g_cond_broadcast(&pump->changed);
  g_mutex_unlock(&pump->lock);
  return NULL;
}

/* Stops the reader (if it still runs) and frees everything. */
static void PumpFree(RowPump* pump) {
  if (pump == NULL) return;
  if (pump->thread != NULL) {
    g_mutex_lock(&pump->lock);
    pump->cancelled = TRUE;
    g_cond_broadcast(&pump->changed);
    g_mutex_unlock(&pump->lock);
    g_thread_join(pump->thread);
  }
  g_mutex_clear(&pump->lock);
  g_cond_clear(&pump->changed);
  g_free(pump->ring);
  g_free(pump->filename);
  g_free(pump);
}

static RowPump* PumpStart(const char* filename, const FltDescription* described, int32_t flags) {
  RowPump* pump = g_new0(RowPump, 1);
  g_mutex_init(&pump->lock);
  g_cond_init(&pump->changed);
  pump->filename = g_strdup(filename);
  pump->flags = flags;
  pump->width = described->width;
  pump->height = described->height;
  pump->bands = described->separations;
  pump->row_bytes = (size_t)described->width * (size_t)described->separations;
  pump->ring = g_try_malloc_n(kRingRows, pump->row_bytes);
  if (pump->ring == NULL) {
    vips_error("ctload", "%s: not enough memory for lines of %d pixels", filename,
               (int)described->width);
    PumpFree(pump);
    return NULL;
  }
  GError* error = NULL;
  pump->thread = g_thread_try_new("ctload", PumpRun, pump, &error);
  if (pump->thread == NULL) {
    vips_error("ctload", "%s: cannot start the reader: %s", filename, error->message);
    g_error_free(error);
    PumpFree(pump);
    return NULL;
  }
  return pump;
}

/* Copies bytes [offset, offset + count) of row `index` into `out` once the
 * reader has delivered it. Rows are taken in order, each once. */
static int PumpTakeRow(RowPump* pump, int32_t index, size_t offset, size_t count, guchar* out) {
  g_mutex_lock(&pump->lock);
  if (index != pump->consumed) {
    const int64_t expected = pump->consumed;
    g_mutex_unlock(&pump->lock);
    vips_error("ctload", "%s: line %d asked for out of order (the next is %" G_GINT64_FORMAT ")",
               pump->filename, (int)index, expected);
    return -1;
  }
  while (pump->produced <= pump->consumed && !pump->finished) {
    g_cond_wait(&pump->changed, &pump->lock);
  }
  if (pump->produced > pump->consumed) {
    memcpy(out, pump->ring + (size_t)(pump->consumed % kRingRows) * pump->row_bytes + offset, count);
    ++pump->consumed;
    g_cond_broadcast(&pump->changed);
    g_mutex_unlock(&pump->lock);
    return 0;
  }
  const int32_t status = pump->status;
  const gboolean file_changed = pump->file_changed;
  const int64_t delivered = pump->produced;
  g_mutex_unlock(&pump->lock);
  if (file_changed) {
    vips_error("ctload", "%s: the file changed while it was read", pump->filename);
  } else if (status == FLT_OK) {
    vips_error("ctload", "%s: %" G_GINT64_FORMAT " of %d lines delivered", pump->filename,
               delivered, (int)pump->height);
  } else {
    vips__ct_status_error("ctload", pump->filename, status);
  }
  return -1;
}

/* ---- The loader ---------------------------------------------------------- */

typedef struct _VipsForeignLoadCtFile {
  VipsForeignLoad parent_object;
  char* filename;
  FltDescription described; /* by ->header() */
  const void* profile;      /* CMYK: the profile attached */
  size_t profile_size;
  RowPump* pump;            /* by ->load() */
} VipsForeignLoadCtFile;

typedef VipsForeignLoadClass VipsForeignLoadCtFileClass;

G_DEFINE_TYPE(VipsForeignLoadCtFile, vips_foreign_load_ct_file, VIPS_TYPE_FOREIGN_LOAD)

static void vips_foreign_load_ct_file_dispose(GObject* gobject) {
  VipsForeignLoadCtFile* ct = (VipsForeignLoadCtFile*)gobject;
  PumpFree(ct->pump);
  ct->pump = NULL;
  G_OBJECT_CLASS(vips_foreign_load_ct_file_parent_class)->dispose(gobject);
}

/* The module's own recognition: fltInfo's verdict on the header, through
 * fltDescribe. A header that carries the mark but is cut short is taken,
 * so that loading it says what is wrong. */
static gboolean IsCtFile(const char* filename) {
  FltDescription described;
  memset(&described, 0, sizeof described);
  described.size = (int32_t)sizeof described;
  return fltDescribe(filename, &described) == FLT_OK &&
         described.infoStatus != FLT_NOT_THIS_FORMAT;
}

static VipsForeignFlags GetFlagsFilename(const char* filename) {
  (void)filename;
  return VIPS_FOREIGN_SEQUENTIAL;
}

static VipsForeignFlags GetFlags(VipsForeignLoad* load) {
  (void)load;
  return VIPS_FOREIGN_SEQUENTIAL;
}

/* Describes the file and refuses what cannot become an image. */
static int Describe(VipsForeignLoadCtFile* ct) {
  FltDescription* described = &ct->described;
  memset(described, 0, sizeof *described);
  described->size = (int32_t)sizeof *described;
  int32_t status = fltDescribe(ct->filename, described);
  if (status == FLT_OK) status = described->infoStatus;
  if (status == FLT_OK) status = described->loadStatus;
  if (status != FLT_OK) {
    vips__ct_status_error("ctload", ct->filename, status);
    return -1;
  }
  if (described->width <= 0 || described->height <= 0) {
    vips_error("ctload", "%s: the image is empty (%d x %d)", ct->filename, (int)described->width,
               (int)described->height);
    return -1;
  }
  if (described->dataState == FLT_DATA_LINE_TOO_LARGE) {
    vips_error("ctload", "%s: malformed: one line is larger than all the pixel data (status %d)",
               ct->filename, FLT_SHORT_OR_MALFORMED);
    return -1;
  }
  if (described->dataState == FLT_DATA_TRUNCATED) {
    vips_error("ctload", "%s: truncated: %d of %d lines present (status %d)", ct->filename,
               (int)described->linesPresent, (int)described->height, FLT_SHORT_OR_MALFORMED);
    return -1;
  }
  if (described->separations == 4) {
    ct->profile = vips__ct_builtin_cmyk_profile(&ct->profile_size);
    if (ct->profile == NULL) {
      vips_error("ctload", "%s: the built-in CMYK profile is missing", ct->filename);
      return -1;
    }
  } else if (described->separations != 1 && described->separations != 3) {
    vips__ct_status_error("ctload", ct->filename, FLT_NOT_THIS_FORMAT);
    return -1;
  }
  return 0;
}

/* The image's fields, the same for ->header() and ->load(). */
static int SetFields(VipsForeignLoadCtFile* ct, VipsImage* image) {
  const FltDescription* described = &ct->described;
  const VipsInterpretation interpretation = described->separations == 1   ? VIPS_INTERPRETATION_B_W
                                            : described->separations == 3 ? VIPS_INTERPRETATION_sRGB
                                                                          : VIPS_INTERPRETATION_CMYK;
  const double xres = described->xResolution > 0 ? described->xResolution / 25.4 : 1.0;
  const double yres = described->yResolution > 0 ? described->yResolution / 25.4 : 1.0;
  vips_image_init_fields(image, described->width, described->height, described->separations,
                         VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, interpretation, xres, yres);
  vips_image_set_string(image, VIPS_META_RESOLUTION_UNIT, "in");
  if (ct->profile != NULL) {
    /* The bytes are libctkit's, for the life of the process. */
    vips_image_set_blob(image, VIPS_META_ICC_NAME, NULL, ct->profile, ct->profile_size);
  }
  return vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, NULL);
}

static int Header(VipsForeignLoad* load) {
  VipsForeignLoadCtFile* ct = (VipsForeignLoadCtFile*)load;
  if (Describe(ct) != 0) return -1;
  return SetFields(ct, load->out);
}

static int Generate(VipsRegion* region, void* sequence, void* a, void* b, gboolean* stop) {
  VipsForeignLoadCtFile* ct = a;
  const VipsRect* r = &region->valid;
  const size_t bands = (size_t)ct->described.separations;
  (void)sequence;
  (void)b;
  (void)stop;
  for (int y = r->top; y < VIPS_RECT_BOTTOM(r); ++y) {
    if (PumpTakeRow(ct->pump, y, (size_t)r->left * bands, (size_t)r->width * bands,
                    VIPS_REGION_ADDR(region, r->left, y)) != 0) {
      return -1;
    }
  }
  return 0;
}

static int Load(VipsForeignLoad* load) {
  VipsForeignLoadCtFile* ct = (VipsForeignLoadCtFile*)load;
  VipsImage** t = (VipsImage**)vips_object_local_array(VIPS_OBJECT(load), 2);
  if (ct->pump != NULL) {
    vips_error("ctload", "%s: the file is being read already", ct->filename);
    return -1;
  }
  t[0] = vips_image_new();
  if (SetFields(ct, t[0]) != 0) return -1;
  /* A last line cut short loads with the rest filled in, as fltLoad does;
   * anything shorter was refused by the description. */
  const int32_t flags =
      ct->described.dataState == FLT_DATA_LAST_LINE_SHORT ? FLT_SEPARATIONS_FILL_MISSING : 0;
  ct->pump = PumpStart(ct->filename, &ct->described, flags);
  if (ct->pump == NULL) return -1;
  if (vips_image_generate(t[0], NULL, Generate, NULL, ct, NULL) ||
      vips_sequential(t[0], &t[1], "tile_height", kStripRows, NULL) ||
      vips_image_write(t[1], load->real)) {
    return -1;
  }
  return 0;
}

static void vips_foreign_load_ct_file_class_init(VipsForeignLoadCtFileClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsForeignClass* foreign_class = (VipsForeignClass*)class;
  VipsForeignLoadClass* load_class = (VipsForeignLoadClass*)class;

  gobject_class->dispose = vips_foreign_load_ct_file_dispose;
  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctload";
  object_class->description = "load a Scitex CT file";

  foreign_class->suffs = vips__ct_suffs;

  load_class->is_a = IsCtFile;
  load_class->get_flags_filename = GetFlagsFilename;
  load_class->get_flags = GetFlags;
  load_class->header = Header;
  load_class->load = Load;

  VIPS_ARG_STRING(class, "filename", 1, "Filename", "Filename to load from",
                  VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadCtFile, filename),
                  NULL);
}

static void vips_foreign_load_ct_file_init(VipsForeignLoadCtFile* ct) { (void)ct; }
