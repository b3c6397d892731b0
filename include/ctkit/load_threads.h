/*
 * Extension beside fltLoad: how many threads a load may start beside its
 * caller. fltLoad converts the lines of large four-separation images on a
 * few threads of its own (at most seven, one fewer than the processors, and
 * no more than other loads of the process leave free); everything else it
 * does, and every row it delivers, stays the same whatever the cap.
 */
#ifndef CTKIT_LOAD_THREADS_H
#define CTKIT_LOAD_THREADS_H

#include <stdint.h>

#include "ctkit/export.h"
#include "ctkit/filter.h"

CTKIT_EXTERN_C_BEGIN

/*
 * Extension: caps the threads each fltLoad that starts after the call runs
 * beside its caller, for the whole process: 0 converts every line on the
 * calling thread; a cap above the module's own limit leaves that limit.
 * Results: FLT_OK, or FLT_INVALID_ARGUMENT for a negative `most` (the cap
 * then stays as it was).
 */
CTKIT_API int32_t fltSetLoadThreads(int32_t most) CTKIT_NOEXCEPT;

CTKIT_EXTERN_C_END

#endif
