// What the host library's services tell a diagnostics build about their
// work. The shipped library has no diagnostics: the hooks are empty and the
// compiler removes them. The test build of the library (ctkit_host_testing)
// defines CTKIT_HOST_DIAGNOSTICS and gets them from diagnostics/diagnostics.cpp.
#ifndef CTKIT_HOST_ALLOCATION_HOOKS_H
#define CTKIT_HOST_ALLOCATION_HOOKS_H

#include <cstdint>

namespace ctkit::host {

#if defined(CTKIT_HOST_DIAGNOSTICS)
// Counts one allocation attempt; false when that attempt is to fail.
bool AllocationAllowed();
void BlockObtained();
void BlockReleased();
void FirstUseCalled();
std::int32_t QueryDefaultValue();
#else
inline bool AllocationAllowed() { return true; }
inline void BlockObtained() {}
inline void BlockReleased() {}
inline void FirstUseCalled() {}
inline std::int32_t QueryDefaultValue() { return 0; }
#endif

}  // namespace ctkit::host

#endif
