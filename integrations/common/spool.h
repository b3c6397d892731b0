/*
 * Bytes without a file of their own (a stream, a buffer) given a name the
 * module can open: an anonymous file in memory (or an unlinked temporary
 * file where memory files are missing) reached through /proc/self/fd.
 */
#ifndef CTKIT_INTEGRATIONS_SPOOL_H
#define CTKIT_INTEGRATIONS_SPOOL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new anonymous file open for reading and writing, or -1 with errno set. */
int CtAnonymousFile(void);

/* Writes all `count` bytes to `fd`, retrying interrupted writes: 0, or -1
 * with errno set. */
int CtWriteAll(int fd, const void* bytes, size_t count);

/* The name under which descriptor `fd` opens ("/proc/self/fd/N"), to be
 * released with g_free. */
char* CtDescriptorPath(int fd);

#ifdef __cplusplus
}
#endif

#endif
