/*
 * ctload, ctload_source and ctload_buffer: Scitex CT files as vips images. Grey files load as one band of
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
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "ctkit/describe.h"
#include "ctkit/filter.h"
#include "ctkit/icc.h"
#include "ctkit/separations.h"

#include "builtin_profile.h"
#include "ct_vips.h"
#include "spool.h"

/* Rows per strip libvips asks for, and rows the ring holds. */
enum { kStripRows = 16, kRingRows = 2 * kStripRows };

/* ---- The reader thread and its ring of rows ------------------------------ */

typedef struct RowPump {
  GMutex lock;
  GCond changed;
  char* path;                /* what the module opens */
  char* name;                /* the file in messages */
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
  record.fileName = pump->path;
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
  g_free(pump->path);
  g_free(pump->name);
  g_free(pump);
}

static RowPump* PumpStart(const char* path, const char* name, const FltDescription* described,
                          int32_t flags) {
  RowPump* pump = g_new0(RowPump, 1);
  g_mutex_init(&pump->lock);
  g_cond_init(&pump->changed);
  pump->path = g_strdup(path);
  pump->name = g_strdup(name);
  pump->flags = flags;
  pump->width = described->width;
  pump->height = described->height;
  pump->bands = described->separations;
  pump->row_bytes = (size_t)described->width * (size_t)described->separations;
  pump->ring = g_try_malloc_n(kRingRows, pump->row_bytes);
  if (pump->ring == NULL) {
    vips_error("ctload", "%s: not enough memory for lines of %d pixels", name,
               (int)described->width);
    PumpFree(pump);
    return NULL;
  }
  GError* error = NULL;
  pump->thread = g_thread_try_new("ctload", PumpRun, pump, &error);
  if (pump->thread == NULL) {
    vips_error("ctload", "%s: cannot start the reader: %s", name, error->message);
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
               pump->name, (int)index, expected);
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
    vips_error("ctload", "%s: the file changed while it was read", pump->name);
  } else if (status == FLT_OK) {
    vips_error("ctload", "%s: %" G_GINT64_FORMAT " of %d lines delivered", pump->name,
               delivered, (int)pump->height);
  } else {
    vips__ct_status_error("ctload", pump->name, status);
  }
  return -1;
}

/* ---- The loaders: what the file and the source loader share ------------- */

typedef struct _VipsForeignLoadCt {
  VipsForeignLoad parent_object;
  char* path;               /* what the module opens: the file, or the spooled source */
  const char* name;         /* the file in messages */
  int spool;                /* the spooled source's descriptor, or -1 */
  FltDescription described; /* by ->header() */
  const void* profile;      /* CMYK: the profile attached */
  size_t profile_size;
  RowPump* pump;            /* by ->load() */
} VipsForeignLoadCt;

typedef VipsForeignLoadClass VipsForeignLoadCtClass;

G_DEFINE_ABSTRACT_TYPE(VipsForeignLoadCt, vips_foreign_load_ct, VIPS_TYPE_FOREIGN_LOAD)

static void vips_foreign_load_ct_dispose(GObject* gobject) {
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)gobject;
  PumpFree(ct->pump);
  ct->pump = NULL;
  if (ct->spool >= 0) close(ct->spool);
  ct->spool = -1;
  G_OBJECT_CLASS(vips_foreign_load_ct_parent_class)->dispose(gobject);
}

static void vips_foreign_load_ct_finalize(GObject* gobject) {
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)gobject;
  g_free(ct->path);
  G_OBJECT_CLASS(vips_foreign_load_ct_parent_class)->finalize(gobject);
}

/* The module's own recognition of the file at `path`: fltInfo's verdict on
 * its header, through fltDescribe. A header that carries the mark but is
 * cut short is taken, so that loading it says what is wrong. */
static gboolean IsCtPath(const char* path) {
  FltDescription described;
  memset(&described, 0, sizeof described);
  described.size = (int32_t)sizeof described;
  return fltDescribe(path, &described) == FLT_OK &&
         described.infoStatus != FLT_NOT_THIS_FORMAT;
}

static VipsForeignFlags GetFlags(VipsForeignLoad* load) {
  (void)load;
  return VIPS_FOREIGN_SEQUENTIAL;
}

/* Describes the file and refuses what cannot become an image. */
static int Describe(VipsForeignLoadCt* ct) {
  FltDescription* described = &ct->described;
  memset(described, 0, sizeof *described);
  described->size = (int32_t)sizeof *described;
  int32_t status = fltDescribe(ct->path, described);
  if (status == FLT_OK) status = described->infoStatus;
  if (status == FLT_OK) status = described->loadStatus;
  if (status != FLT_OK) {
    vips__ct_status_error("ctload", ct->name, status);
    return -1;
  }
  if (described->width <= 0 || described->height <= 0) {
    vips_error("ctload", "%s: the image is empty (%d x %d)", ct->name, (int)described->width,
               (int)described->height);
    return -1;
  }
  if (described->dataState == FLT_DATA_LINE_TOO_LARGE) {
    vips_error("ctload", "%s: malformed: one line is larger than all the pixel data (status %d)",
               ct->name, FLT_SHORT_OR_MALFORMED);
    return -1;
  }
  if (described->dataState == FLT_DATA_TRUNCATED) {
    vips_error("ctload", "%s: truncated: %d of %d lines present (status %d)", ct->name,
               (int)described->linesPresent, (int)described->height, FLT_SHORT_OR_MALFORMED);
    return -1;
  }
  if (described->separations == 4) {
    uint32_t profile_size = 0;
    ct->profile = CtBuiltinProfile(ICC_PROFILE_CMYK, &profile_size);
    ct->profile_size = profile_size;
    if (ct->profile == NULL) {
      vips_error("ctload", "%s: the built-in CMYK profile is missing", ct->name);
      return -1;
    }
  } else if (described->separations != 1 && described->separations != 3) {
    vips__ct_status_error("ctload", ct->name, FLT_NOT_THIS_FORMAT);
    return -1;
  }
  return 0;
}

/* The image's fields, the same for ->header() and ->load(). */
static int SetFields(VipsForeignLoadCt* ct, VipsImage* image) {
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
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)load;
  if (Describe(ct) != 0) return -1;
  return SetFields(ct, load->out);
}

static int Generate(VipsRegion* region, void* sequence, void* a, void* b, gboolean* stop) {
  VipsForeignLoadCt* ct = a;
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
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)load;
  VipsImage** t = (VipsImage**)vips_object_local_array(VIPS_OBJECT(load), 2);
  if (ct->pump != NULL) {
    vips_error("ctload", "%s: the file is being read already", ct->name);
    return -1;
  }
  t[0] = vips_image_new();
  if (SetFields(ct, t[0]) != 0) return -1;
  /* A last line cut short loads with the rest filled in, as fltLoad does;
   * anything shorter was refused by the description. */
  const int32_t flags =
      ct->described.dataState == FLT_DATA_LAST_LINE_SHORT ? FLT_SEPARATIONS_FILL_MISSING : 0;
  ct->pump = PumpStart(ct->path, ct->name, &ct->described, flags);
  if (ct->pump == NULL) return -1;
  if (vips_image_generate(t[0], NULL, Generate, NULL, ct, NULL) ||
      vips_sequential(t[0], &t[1], "tile_height", kStripRows, NULL) ||
      vips_image_write(t[1], load->real)) {
    return -1;
  }
  return 0;
}

static void vips_foreign_load_ct_class_init(VipsForeignLoadCtClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsForeignLoadClass* load_class = (VipsForeignLoadClass*)class;

  gobject_class->dispose = vips_foreign_load_ct_dispose;
  gobject_class->finalize = vips_foreign_load_ct_finalize;
  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctload_base";
  object_class->description = "load a Scitex CT image";

  load_class->get_flags = GetFlags;
  load_class->header = Header;
  load_class->load = Load;
}

static void vips_foreign_load_ct_init(VipsForeignLoadCt* ct) { ct->spool = -1; }

/* ---- ctload: a file by name ---------------------------------------------- */

typedef struct _VipsForeignLoadCtFile {
  VipsForeignLoadCt parent_object;
  char* filename;
} VipsForeignLoadCtFile;

typedef VipsForeignLoadCtClass VipsForeignLoadCtFileClass;

G_DEFINE_TYPE(VipsForeignLoadCtFile, vips_foreign_load_ct_file, vips_foreign_load_ct_get_type())

static int vips_foreign_load_ct_file_build(VipsObject* object) {
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)object;
  VipsForeignLoadCtFile* file = (VipsForeignLoadCtFile*)object;
  if (file->filename != NULL && ct->path == NULL) {
    ct->path = g_strdup(file->filename);
    ct->name = file->filename;
  }
  return VIPS_OBJECT_CLASS(vips_foreign_load_ct_file_parent_class)->build(object);
}

static VipsForeignFlags GetFlagsFilename(const char* filename) {
  (void)filename;
  return VIPS_FOREIGN_SEQUENTIAL;
}

static void vips_foreign_load_ct_file_class_init(VipsForeignLoadCtFileClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsForeignClass* foreign_class = (VipsForeignClass*)class;
  VipsForeignLoadClass* load_class = (VipsForeignLoadClass*)class;

  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctload";
  object_class->description = "load a Scitex CT file";
  object_class->build = vips_foreign_load_ct_file_build;

  foreign_class->suffs = vips__ct_suffs;

  load_class->is_a = IsCtPath;
  load_class->get_flags_filename = GetFlagsFilename;

  VIPS_ARG_STRING(class, "filename", 1, "Filename", "Filename to load from",
                  VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadCtFile, filename),
                  NULL);
}

static void vips_foreign_load_ct_file_init(VipsForeignLoadCtFile* file) { (void)file; }

/* ---- Bytes without a name of their own ----------------------------------- */

/* The module opens files by name and looks at their end first: a source
 * that is a plain file is read in place, other sources and buffers are
 * copied into an anonymous file named by its descriptor. */

/* The header the module needs to recognise a file: what it reads of one. */
enum { kHeaderBytes = 2048 };

/* The module's recognition of the first `count` bytes of a file. */
static gboolean IsCtHead(const void* head, size_t count) {
  if (count == 0) return FALSE;
  const int fd = CtAnonymousFile();
  if (fd < 0) return FALSE;
  gboolean is_ct = FALSE;
  if (CtWriteAll(fd, head, VIPS_MIN(count, (size_t)kHeaderBytes)) == 0) {
    gchar* path = CtDescriptorPath(fd);
    is_ct = IsCtPath(path);
    g_free(path);
  }
  close(fd);
  return is_ct;
}

/* Starts the anonymous file the module reads; the loader closes it. */
static int SpoolBegin(VipsForeignLoadCt* ct) {
  ct->spool = CtAnonymousFile();
  if (ct->spool < 0) {
    vips_error("ctload", "%s: cannot create a temporary file: %s", ct->name, g_strerror(errno));
    return -1;
  }
  ct->path = CtDescriptorPath(ct->spool);
  return 0;
}

static int SpoolWrite(VipsForeignLoadCt* ct, const void* bytes, size_t count) {
  if (CtWriteAll(ct->spool, bytes, count) == 0) return 0;
  vips_error("ctload", "%s: cannot buffer the file: %s", ct->name, g_strerror(errno));
  return -1;
}

/* ---- ctload_source: a file, a pipe or memory ----------------------------- */

typedef struct _VipsForeignLoadCtSource {
  VipsForeignLoadCt parent_object;
  VipsSource* source;
} VipsForeignLoadCtSource;

typedef VipsForeignLoadCtClass VipsForeignLoadCtSourceClass;

G_DEFINE_TYPE(VipsForeignLoadCtSource, vips_foreign_load_ct_source, vips_foreign_load_ct_get_type())

static gboolean IsCtSource(VipsSource* source) {
  unsigned char* head = NULL;
  const gint64 count = vips_source_sniff_at_most(source, &head, kHeaderBytes);
  return count > 0 && IsCtHead(head, (size_t)count);
}

static int SpoolSource(VipsForeignLoadCt* ct, VipsSource* source) {
  if (SpoolBegin(ct) != 0 || vips_source_rewind(source) != 0) return -1;
  guchar buffer[65536];
  gint64 got;
  while ((got = vips_source_read(source, buffer, sizeof buffer)) > 0) {
    if (SpoolWrite(ct, buffer, (size_t)got) != 0) return -1;
  }
  return got < 0 ? -1 : 0;
}

static int vips_foreign_load_ct_source_build(VipsObject* object) {
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)object;
  VipsForeignLoadCtSource* source = (VipsForeignLoadCtSource*)object;
  if (source->source != NULL && ct->path == NULL) {
    VipsConnection* connection = VIPS_CONNECTION(source->source);
    ct->name = vips_connection_nick(connection);
    const char* filename = vips_connection_filename(connection);
    if (vips_source_is_file(source->source) && filename != NULL) {
      ct->path = g_strdup(filename);
    } else if (SpoolSource(ct, source->source) != 0) {
      return -1;
    }
  }
  return VIPS_OBJECT_CLASS(vips_foreign_load_ct_source_parent_class)->build(object);
}

static void vips_foreign_load_ct_source_class_init(VipsForeignLoadCtSourceClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsOperationClass* operation_class = (VipsOperationClass*)class;
  VipsForeignLoadClass* load_class = (VipsForeignLoadClass*)class;

  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctload_source";
  object_class->description = "load a Scitex CT image from a source";
  object_class->build = vips_foreign_load_ct_source_build;

  operation_class->flags |= VIPS_OPERATION_NOCACHE;

  load_class->is_a_source = IsCtSource;

  VIPS_ARG_OBJECT(class, "source", 1, "Source", "Source to load from",
                  VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadCtSource, source),
                  VIPS_TYPE_SOURCE);
}

static void vips_foreign_load_ct_source_init(VipsForeignLoadCtSource* source) { (void)source; }

/* ---- ctload_buffer: bytes in memory -------------------------------------- */

typedef struct _VipsForeignLoadCtBuffer {
  VipsForeignLoadCt parent_object;
  VipsBlob* blob;
} VipsForeignLoadCtBuffer;

typedef VipsForeignLoadCtClass VipsForeignLoadCtBufferClass;

G_DEFINE_TYPE(VipsForeignLoadCtBuffer, vips_foreign_load_ct_buffer, vips_foreign_load_ct_get_type())

static gboolean IsCtBuffer(const void* data, size_t size) { return IsCtHead(data, size); }

static int vips_foreign_load_ct_buffer_build(VipsObject* object) {
  VipsForeignLoadCt* ct = (VipsForeignLoadCt*)object;
  VipsForeignLoadCtBuffer* buffer = (VipsForeignLoadCtBuffer*)object;
  if (buffer->blob != NULL && ct->path == NULL) {
    ct->name = "buffer";
    const VipsArea* area = VIPS_AREA(buffer->blob);
    if (SpoolBegin(ct) != 0 || SpoolWrite(ct, area->data, area->length) != 0) return -1;
  }
  return VIPS_OBJECT_CLASS(vips_foreign_load_ct_buffer_parent_class)->build(object);
}

static void vips_foreign_load_ct_buffer_class_init(VipsForeignLoadCtBufferClass* class) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(class);
  VipsObjectClass* object_class = (VipsObjectClass*)class;
  VipsForeignLoadClass* load_class = (VipsForeignLoadClass*)class;

  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;

  object_class->nickname = "ctload_buffer";
  object_class->description = "load a Scitex CT image from a buffer";
  object_class->build = vips_foreign_load_ct_buffer_build;

  load_class->is_a_buffer = IsCtBuffer;

  VIPS_ARG_BOXED(class, "buffer", 1, "Buffer", "Buffer to load from",
                 VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadCtBuffer, blob),
                 VIPS_TYPE_BLOB);
}

static void vips_foreign_load_ct_buffer_init(VipsForeignLoadCtBuffer* buffer) { (void)buffer; }
