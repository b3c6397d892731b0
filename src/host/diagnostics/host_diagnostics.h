/*
 * The diagnostics of the test build of the host kernel library
 * (ctkit_host_testing): what tests use to count blocks and to make chosen
 * allocations fail. The shipped library exports none of these.
 */
#ifndef CTKIT_HOST_DIAGNOSTICS_H
#define CTKIT_HOST_DIAGNOSTICS_H

#include <stdint.h>

#include "ctkit/host.h"

CTKIT_EXTERN_C_BEGIN

/* Blocks obtained from HostAlloc/HostAllocZeroed and not yet freed. */
CTKIT_HOST_API int64_t HostDiagLiveBlocks(void);
/*
 * Makes the n-th allocation from now fail (1: the next one); 0 cancels.
 * Only one allocation fails; later ones succeed again.
 */
CTKIT_HOST_API void HostDiagFailAllocation(int64_t n);
/* While on (non-zero), every allocation fails. */
CTKIT_HOST_API void HostDiagFailAllAllocations(int32_t on);
/* Allocations made since the process started (successful or failed). */
CTKIT_HOST_API int64_t HostDiagAllocationCount(void);
/* The number of HostFirstUse calls so far. */
CTKIT_HOST_API int64_t HostDiagFirstUseCount(void);
/* Sets what HostQueryDefault returns (0 by default). */
CTKIT_HOST_API void HostDiagSetQueryDefault(int32_t value);

CTKIT_EXTERN_C_END

#endif
