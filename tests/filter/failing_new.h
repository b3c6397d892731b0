// This test binary's global operator new can be told to fail: the n-th
// allocation from now on the calling thread throws std::bad_alloc.
#pragma once

namespace ctkit::test {

void FailNewAfter(int n);  // 0: never
// Allocations made through operator new on this thread so far.
long NewCount();

// Allocations on this thread while one lives are neither counted nor failed:
// the recording host's own are never the ones a test means to fail.
class NewFailurePause {
 public:
  NewFailurePause();
  ~NewFailurePause();
  NewFailurePause(const NewFailurePause&) = delete;
  NewFailurePause& operator=(const NewFailurePause&) = delete;

 private:
  bool outer_;
};

}  // namespace ctkit::test
