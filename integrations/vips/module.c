/*
 * A libvips module for Scitex CT files, over the ctkit filter module:
 * "ctload" (by name), "ctload_source" (files, pipes) and "ctload_buffer"
 * (memory) read grey, RGB and CMYK files; "ctsave" writes them. libvips
 * loads every module of its module folder at start-up
 * (LIBDIR/vips-modules-MAJOR.MINOR, under VIPSHOME when that is set).
 */
#include <gmodule.h>

#include "ctkit/filter.h"

#include "ct_vips.h"
#include "status_text.h"

/* Called by GModule when libvips opens the module. */
G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module);

const gchar* g_module_check_init(GModule* module) {
  vips_foreign_load_ct_file_get_type();
  vips_foreign_load_ct_source_get_type();
  vips_foreign_load_ct_buffer_get_type();
  vips_foreign_save_ct_file_get_type();
  /* The types stay registered with GObject: the code behind them must stay. */
  g_module_make_resident(module);
  return NULL;
}

const char* vips__ct_suffs[] = {".ct", ".sct", NULL};

void vips__ct_status_error(const char* domain, const char* filename, int32_t status) {
  vips_error(domain, "%s: %s (status %d)", filename, CtStatusText(status), (int)status);
}
