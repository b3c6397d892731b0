/*
 * The bytes of a built-in ICC profile, read from the table libctkit carries
 * (declared for C++ only, so a small C++ file reads it for the C hosts:
 * the GIMP plug-in and the libvips module).
 */
#ifndef CTKIT_INTEGRATIONS_BUILTIN_PROFILE_H
#define CTKIT_INTEGRATIONS_BUILTIN_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of built-in profile `id` (ICC_PROFILE_*) and their count, or
 * null (and 0) when there is none of that id. */
const unsigned char* CtBuiltinProfile(uint32_t id, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif
