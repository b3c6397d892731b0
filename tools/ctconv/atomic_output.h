// The output of a conversion goes into a temporary file beside OUT and is
// renamed over OUT only when the conversion succeeded. Every other end
// removes the temporary file: failure, destruction, and SIGINT, SIGTERM or
// SIGHUP arriving meanwhile. An existing OUT is never touched before the
// rename.
#ifndef CTCONV_ATOMIC_OUTPUT_H
#define CTCONV_ATOMIC_OUTPUT_H

#include <string>

#include "status.h"

namespace ctconv {

class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Creates an empty temporary file in the directory of `target`.
  Error Create(const std::string& target);
  // The temporary file, for the writers to open by name.
  const std::string& temporaryPath() const { return temporary_; }
  // Gives the temporary file OUT's permissions (those of an existing OUT, or
  // those a new file gets), flushes it to disk and renames it to OUT.
  Error Commit();
  // Removes the temporary file.
  void Discard();

 private:
  std::string target_;
  std::string temporary_;
};

}  // namespace ctconv

#endif
