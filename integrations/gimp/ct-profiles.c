/*
 * The ICC profiles of a CMYK load: named by the global parasites or in the
 * load dialog, read and checked here, and registered with the module in
 * place of its built-in CMYK and RGB profiles for this run (each GIMP call
 * runs the plug-in afresh), so that fltLoad converts through them.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "builtin_profile.h"
#include "ctkit/color.h"
#include "ctkit/icc.h"
#include "file-ct.h"

/* The largest profile read, as ctconv reads them. */
#define CT_MAX_PROFILE_BYTES ((goffset)64 << 20)

/* Colour-space signatures of a profile header. */
enum { kSpaceRgb = 0x52474220, kSpaceCmyk = 0x434D594B };

/* ---- Names -------------------------------------------------------------- */

static void NameFromParasite(const gchar* parasite_name, gchar* name) {
  GimpParasite* parasite = gimp_get_parasite(parasite_name);
  /* Without the parasite `name` stays as the caller left it; ChooseProfiles clears the names
     first, so it is then empty, which means the built-in profile. */
  if (parasite == NULL) return;
  const gchar* data = gimp_parasite_data(parasite);
  /* Parasite data need not end in a NUL, so the scan is bounded by its size, and by one less than
     the name's capacity to leave room for the terminator. */
  const gsize size = MIN((gsize)gimp_parasite_data_size(parasite), (gsize)CT_PROFILE_NAME_MAX - 1);
  gsize length = 0;
  while (length < size && data[length] != '\0') ++length;
  memcpy(name, data, length);
  name[length] = '\0';
  gimp_parasite_free(parasite);
}

/* The two names are independent: one may come from a parasite while the other stays empty. */
void CtProfileNamesFromParasites(CtProfileNames* names) {
  NameFromParasite(CT_CMYK_PROFILE_PARASITE, names->cmyk);
  NameFromParasite(CT_RGB_PROFILE_PARASITE, names->rgb);
}

/* ---- The dialog --------------------------------------------------------- */

typedef struct ProfileRow {
  /* Borrowed pointers: the widgets belong to the dialog and are gone once CtProfileDialog destroys
     it. */
  GtkWidget* builtin;
  GtkWidget* chooser;
} ProfileRow;

/* Greys out the chooser while "Built-in" is ticked. The chooser's file is left alone, so unticking
   brings it back into use. */
static void OnBuiltinToggled(GtkToggleButton* toggle, gpointer chooser) {
  gtk_widget_set_sensitive(GTK_WIDGET(chooser), !gtk_toggle_button_get_active(toggle));
}

/* Builds one line of the table and stores in `out` the two widgets ReadProfileRow later reads. An
   empty `name` starts with "Built-in" ticked, another one with that file selected. */
static void AddProfileRow(GtkWidget* table, guint row, const gchar* label_text, const gchar* title,
                          const gchar* name, ProfileRow* out) {
  GtkWidget* label = gtk_label_new_with_mnemonic(label_text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);

  out->builtin = gtk_check_button_new_with_label("Built-in");
  gtk_table_attach(GTK_TABLE(table), out->builtin, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);

  out->chooser = gtk_file_chooser_button_new(title, GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileFilter* profiles = gtk_file_filter_new();
  gtk_file_filter_set_name(profiles, "ICC profiles (*.icc, *.icm)");
  /* The patterns are case-sensitive, so both spellings are listed; a mixed-case extension shows
     only under "All files". */
  static const gchar* const kPatterns[] = {"*.icc", "*.ICC", "*.icm", "*.ICM"};
  for (gsize i = 0; i < G_N_ELEMENTS(kPatterns); ++i) gtk_file_filter_add_pattern(profiles, kPatterns[i]);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(out->chooser), profiles);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(out->chooser), all);
  if (name[0] != '\0') gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(out->chooser), name);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), out->chooser);
  gtk_table_attach(GTK_TABLE(table), out->chooser, 2, 3, row, row + 1, GTK_EXPAND | GTK_FILL,
                   GTK_FILL, 0, 0);

  g_signal_connect(out->builtin, "toggled", G_CALLBACK(OnBuiltinToggled), out->chooser);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(out->builtin), name[0] == '\0');
  /* GTK emits "toggled" only when the state changes, and a new check button is already unticked.
     Calling the handler directly sets the chooser's state in both cases. */
  OnBuiltinToggled(GTK_TOGGLE_BUTTON(out->builtin), out->chooser);
}

/* The chosen file of a row into `name`; empty for the built-in profile. */
static void ReadProfileRow(const ProfileRow* row, gchar* name) {
  /* Cleared first, so a ticked box or a chooser without a file leaves the name empty. */
  name[0] = '\0';
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(row->builtin))) return;
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(row->chooser));
  /* The length test keeps a path from being cut short: it is copied whole with its terminator or
     not at all. */
  if (file != NULL && strlen(file) < CT_PROFILE_NAME_MAX) g_strlcpy(name, file, CT_PROFILE_NAME_MAX);
  g_free(file);
}

/* Unlike gtk_init, gtk_init_check returns FALSE rather than ending the process when there is no
   display. ChooseProfiles then goes on with the remembered or parasite names. */
gboolean CtCanShowDialog(void) {
  /* The display GIMP runs on, as gimp_ui_init opens it. */
  const gchar* display = gimp_display_name();
  /* Must happen before GTK is initialised, which reads DISPLAY to find its display. */
  if (display != NULL) g_setenv("DISPLAY", display, TRUE);
  return gtk_init_check(NULL, NULL);
}

/* `names` is both input and output: it fills the rows at the start and is rewritten only when the
   user confirms. After FALSE it is unchanged, and ChooseProfiles turns that into a cancelled run. */
gboolean CtProfileDialog(const gchar* filename, CtProfileNames* names) {
  gimp_ui_init(CT_PLUG_IN_BINARY, FALSE);
  GtkWidget* dialog = gimp_dialog_new("Open Scitex CT", CT_PLUG_IN_BINARY, NULL, 0,
                                      NULL, NULL, "_Cancel",
                                      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_OK, NULL);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL,
                                           -1);
  gimp_window_set_transient(GTK_WINDOW(dialog));

  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  gchar* text = g_strdup_printf(
      "'%s' holds CMYK separations. They are converted to RGB from the CMYK profile into the "
      "RGB profile, which becomes the image's colour profile.",
      gimp_filename_to_utf8(filename));
  GtkWidget* intro = gtk_label_new(text);
  g_free(text);
  gtk_label_set_line_wrap(GTK_LABEL(intro), TRUE);
  gtk_misc_set_alignment(GTK_MISC(intro), 0.0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), intro, FALSE, FALSE, 0);

  GtkWidget* table = gtk_table_new(2, 3, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  ProfileRow cmyk, rgb;
  AddProfileRow(table, 0, "_CMYK profile:", "Choose the CMYK profile of the separations",
                names->cmyk, &cmyk);
  AddProfileRow(table, 1, "_RGB profile:", "Choose the RGB profile to convert into", names->rgb,
                &rgb);

  gtk_widget_show_all(dialog);
  /* Closing the window counts as cancelling, since only the OK response is accepted. */
  const gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (ok) {
    /* The choices live in the widgets, so they must be read before the dialog is destroyed. */
    ReadProfileRow(&cmyk, names->cmyk);
    ReadProfileRow(&rgb, names->rgb);
  }
  gtk_widget_destroy(dialog);
  return ok;
}

/* ---- Reading and registering -------------------------------------------- */

/* Reads the profile file `path` whole; FALSE with `*why` set. */
static gboolean ReadProfileFile(const gchar* path, guint8** bytes, gsize* size, const gchar** why,
                                int* error_number) {
  *bytes = NULL;
  *size = 0;
  *error_number = 0;
  /* O_NONBLOCK: a FIFO must not wait for a writer; it is refused below. */
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  /* Checking the open descriptor rather than the path makes the type and size those of the very
     file read below. */
  struct stat entry;
  if (fd < 0 || fstat(fd, &entry) != 0) {
    *error_number = errno;
    *why = "cannot read it";
    /* errno is already saved, because close may change it. */
    if (fd >= 0) close(fd);
    return FALSE;
  }
  gboolean ok = FALSE;
  /* These three refusals leave error_number at 0, so RegisterNamed prints the reason without a
     system error text. The size limit also keeps the later casts to uint32_t from losing bits. */
  if (!S_ISREG(entry.st_mode)) {
    *why = "it is not a regular file";
  } else if (entry.st_size == 0) {
    *why = "it is empty";
  } else if ((goffset)entry.st_size > CT_MAX_PROFILE_BYTES) {
    *why = "it is larger than the 64 MiB read of a profile";
  } else {
    *size = (gsize)entry.st_size;
    *bytes = g_malloc(*size);
    gsize filled = 0;
    /* read may deliver less than asked, so the loop goes on from `filled` until the whole size is
       in. */
    while (filled < *size) {
      const ssize_t got = read(fd, *bytes + filled, *size - filled);
      if (got < 0 && errno == EINTR) continue;
      /* Zero means the file ended before the size fstat gave, a negative value that reading
         failed. Either way `filled` stays short and the result is FALSE. */
      if (got <= 0) break;
      filled += (gsize)got;
    }
    ok = filled == *size;
    if (!ok) {
      *error_number = errno;
      *why = "cannot read it";
      /* Frees the buffer and sets the caller's pointer to NULL, so a failed read leaves nothing to
         own. */
      g_clear_pointer(bytes, g_free);
      *size = 0;
    }
  }
  close(fd);
  return ok;
}

/* Reads the named profile of `kind` ("CMYK" or "RGB", colour space
 * `space`) and registers it as built-in profile `id`. The bytes stay for the
 * run: the module keeps the pointer. */
static gboolean RegisterNamed(const gchar* path, const gchar* kind, guint32 space, guint32 id,
                              CtRgbProfile* registered, GError** error) {
  guint8* bytes = NULL;
  gsize size = 0;
  const gchar* why = NULL;
  int error_number = 0;
  /* Doubles as the failure flag: each failing step sets it, and NULL after the checks means the
     profile is registered. */
  gchar* reason = NULL;
  if (!ReadProfileFile(path, &bytes, &size, &why, &error_number)) {
    reason = error_number != 0 ? g_strdup_printf("%s: %s", why, g_strerror(error_number))
                               : g_strdup(why);
  } else {
    guint32 colour_space = 0;
    /* The success value of this call and of the registration is 1, not FLT_OK. */
    const int32_t status = IccProfileSpaces(NULL, bytes, (uint32_t)size, &colour_space, NULL);
    if (status != 1) {
      reason = g_strdup_printf("not an ICC profile the colour engine can read (status %d)", (int)status);
    } else if (colour_space != space) {
      /* Unpacks the signature from the highest byte down into printable text: 0x52474220 becomes
         'RGB ' with its trailing space. */
      const gchar sig[5] = {(gchar)(colour_space >> 24), (gchar)(colour_space >> 16),
                            (gchar)(colour_space >> 8), (gchar)colour_space, '\0'};
      reason = g_strdup_printf("its colour space is '%s', not %s (status %d)", sig, kind,
                               CT_PROFILE_UNUSABLE);
    } else {
      /* Comes only after the colour space is confirmed, so a profile of the wrong kind does not
         replace the built-in one. */
      const int32_t registered_status = IccRegisterBuiltinProfile(id, bytes, (uint32_t)size);
      if (registered_status != 1) {
        reason = g_strdup_printf("cannot register it (status %d)", (int)registered_status);
      }
    }
  }
  if (reason != NULL) {
    g_set_error(error, CT_ERROR, 0, "Could not use the %s profile '%s': %s", kind,
                gimp_filename_to_utf8(path), reason);
    g_free(reason);
    /* `bytes` is NULL when the read itself failed, which g_free accepts. */
    g_free(bytes);
    return FALSE;
  }
  registered->bytes = bytes;
  registered->size = size;
  return TRUE;
}

/* An empty name keeps the module's own profile. Whichever RGB profile applies, `rgb` receives its
   bytes, because CtLoad attaches the same profile the pixels were converted into. */
gboolean CtRegisterProfiles(const CtProfileNames* names, CtRgbProfile* rgb, GError** error) {
  /* Receives the CMYK bytes only because RegisterNamed hands them out. They go unused here and
     must not be freed, as the module still points to them. */
  CtRgbProfile cmyk = {NULL, 0};
  if (names->cmyk[0] != '\0' &&
      !RegisterNamed(names->cmyk, "CMYK", kSpaceCmyk, ICC_PROFILE_CMYK, &cmyk, error)) {
    return FALSE;
  }
  if (names->rgb[0] != '\0') {
    return RegisterNamed(names->rgb, "RGB", kSpaceRgb, ICC_PROFILE_RGB, rgb, error);
  }
  uint32_t size = 0;
  /* These bytes were not allocated here, while those of a named profile were, so a holder of `rgb`
     must not free them. */
  rgb->bytes = CtBuiltinProfile(ICC_PROFILE_RGB, &size);
  rgb->size = size;
  if (rgb->bytes == NULL) {
    g_set_error(error, CT_ERROR, 0, "the built-in RGB profile is missing (status %d)",
                CT_RESOURCE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
