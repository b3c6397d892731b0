/*
 * Gives nameless bytes a descriptor, a full write and a /proc name; that name resolves only while
 * the descriptor stays open.
 */
#define _GNU_SOURCE
#include "spool.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

int CtAnonymousFile(void) {
  int fd = memfd_create("ctkit-scitex-ct", MFD_CLOEXEC);
  if (fd < 0) {
    gchar* name = NULL;
    fd = g_file_open_tmp("ctkit-scitex-ct-XXXXXX", &name, NULL);
    /* With its name gone, the temporary file lasts only until its last descriptor is closed. */
    if (fd >= 0) g_unlink(name);
    g_free(name);
  }
  return fd;
}

int CtWriteAll(int fd, const void* bytes, size_t count) {
  const unsigned char* next = bytes;
  while (count > 0) {
    const ssize_t written = write(fd, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      /* A write of 0 bytes sets no errno, so callers that report errno get one here. */
      if (written == 0) errno = EIO;
      return -1;
    }
    next += written;
    count -= (size_t)written;
  }
  return 0;
}

char* CtDescriptorPath(int fd) { return g_strdup_printf("/proc/self/fd/%d", fd); }
