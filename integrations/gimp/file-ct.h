/*
 * The GIMP file plug-in for Scitex CT images: what its parts share.
 *
 * file-ct.c registers the procedures and answers GIMP's calls, ct-load.c
 * and ct-save.c move the pixels between GIMP images and the ctkit module,
 * ct-profiles.c finds, checks and registers the ICC profiles a CMYK file is
 * converted with, and asks for them when GIMP runs interactively;
 * ct-messages.c words the errors GIMP shows.
 */
#ifndef FILE_CT_H
#define FILE_CT_H

#include <libgimp/gimp.h>

#include "ctkit/describe.h"

#define CT_LOAD_PROC "file-ct-load"
#define CT_SAVE_PROC "file-ct-save"
#define CT_PLUG_IN_BINARY "file-ct"

/* The global parasites that name a CMYK source or RGB destination profile
 * (their data: a file name), for runs without the dialog. */
#define CT_CMYK_PROFILE_PARASITE "ctkit-cmyk-profile"
#define CT_RGB_PROFILE_PARASITE "ctkit-rgb-profile"

/* The error domain of the plug-in's messages. */
#define CT_ERROR (g_quark_from_static_string("file-ct-error-quark"))

/* Sets `error` to "VERB 'FILE': WHAT (status N)", the text GIMP shows. */
void CtSetStatusError(GError** error, const gchar* verb, const gchar* filename, gint32 status);

/* The ICC profiles of a CMYK load, by file name; an empty name stands for
 * the built-in profile of that kind. Kept between runs with gimp_set_data,
 * hence the fixed size. */
enum { CT_PROFILE_NAME_MAX = 4096 };
typedef struct CtProfileNames {
  gchar cmyk[CT_PROFILE_NAME_MAX];
  gchar rgb[CT_PROFILE_NAME_MAX];
} CtProfileNames;

/* The names given by the global parasites, else empty. */
void CtProfileNamesFromParasites(CtProfileNames* names);

/* Whether a dialog can be shown: an interactive run may have no display
 * (a script asking for RUN-INTERACTIVE in `gimp -i`). */
gboolean CtCanShowDialog(void);

/* Lets the user choose the profiles for loading `filename`, starting from
 * `names`; FALSE when the dialog was cancelled. */
gboolean CtProfileDialog(const gchar* filename, CtProfileNames* names);

/* The RGB profile the converted pixels are in, to attach to the image. */
typedef struct CtRgbProfile {
  const guint8* bytes;
  gsize size;
} CtRgbProfile;

/* Reads the named profiles, checks that each is a profile of its colour
 * space, and registers them with the module in place of the built-in ones.
 * `rgb` receives the bytes of the RGB profile the conversion goes into,
 * valid for the rest of the run. */
gboolean CtRegisterProfiles(const CtProfileNames* names, CtRgbProfile* rgb, GError** error);

/* Describes `filename` through the module and checks that it loads: FALSE
 * with a message for anything GIMP could not open. */
gboolean CtDescribe(const gchar* filename, FltDescription* description, GError** error);

/* Loads a file CtDescribe accepted; the new image, or -1 with `error` set. */
gint32 CtLoad(const gchar* filename, const FltDescription* description,
              const CtProfileNames* profiles, GError** error);

/* Saves the visible pixels of a grey or RGB image; FALSE with `error` set.
 * Nothing is left at `filename` unless the whole file was written. */
gboolean CtSave(const gchar* filename, gint32 image, GError** error);

#endif
