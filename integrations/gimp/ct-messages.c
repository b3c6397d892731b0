/*
 * The plug-in's error messages: what GIMP shows when the module refuses a
 * file or a save.
 */
#include <libgimp/gimp.h>

#include "file-ct.h"
#include "status_text.h"

void CtSetStatusError(GError** error, const gchar* verb, const gchar* filename, gint32 status) {
  g_set_error(error, CT_ERROR, 0, "%s '%s': %s (status %d)", verb, gimp_filename_to_utf8(filename),
              CtStatusText(status), (int)status);
}
