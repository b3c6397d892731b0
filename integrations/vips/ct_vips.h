/*
 * The Scitex CT loader and saver of the libvips module: what the two share.
 */
#ifndef CTKIT_VIPS_CT_VIPS_H
#define CTKIT_VIPS_CT_VIPS_H

#include <stdint.h>

#include <vips/vips.h>

G_BEGIN_DECLS

GType vips_foreign_load_ct_file_get_type(void);
GType vips_foreign_load_ct_source_get_type(void);
GType vips_foreign_load_ct_buffer_get_type(void);
GType vips_foreign_save_ct_file_get_type(void);

/* The file name extensions both classes answer to. */
extern const char* vips__ct_suffs[];

/* Reports `status` of a module call about `filename` through vips_error,
 * under the operation's nickname `domain`. */
void vips__ct_status_error(const char* domain, const char* filename, int32_t status);

G_END_DECLS

#endif
