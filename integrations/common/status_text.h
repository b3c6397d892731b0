/*
 * What a status of the module means, in the words the C hosts put into
 * their messages ("...: <text> (status N)").
 */
#ifndef CTKIT_INTEGRATIONS_STATUS_TEXT_H
#define CTKIT_INTEGRATIONS_STATUS_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A short phrase for `status` (one of fltInfo's, fltLoad's or fltSave's);
 * the statuses of the colour conversion of CMYK files that have no phrase
 * of their own read "the colour conversion of a CMYK file failed". */
const char* CtStatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
