/*
 * Replaces this binary's global operator new and delete with malloc and free, keeping the count,
 * countdown and pause separately for each thread.
 */
#include "filter/failing_new.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int gFailIn = 0;
thread_local long gCount = 0;
thread_local bool gPaused = false;
}  // namespace

namespace ctkit::test {
void FailNewAfter(int n) { gFailIn = n; }
long NewCount() { return gCount; }
NewFailurePause::NewFailurePause() : outer_(gPaused) { gPaused = true; }
NewFailurePause::~NewFailurePause() { gPaused = outer_; }
}  // namespace ctkit::test

void* operator new(std::size_t size) {
  if (!gPaused) {
    ++gCount;
    // Reaching zero also disarms the countdown: with 2 set, the second allocation throws and the
    // third succeeds.
    if (gFailIn > 0 && --gFailIn == 0) throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
