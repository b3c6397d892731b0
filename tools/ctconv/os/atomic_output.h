// Where a conversion writes OUT, by what OUT is:
// - a regular file, or nothing yet: the output goes into a temporary file in
//   OUT's directory, linked in and renamed over OUT only when the
//   conversion succeeded. Where the file system allows, the temporary file
//   has no name until then (O_TMPFILE), so even kill -9 leaves nothing
//   behind; elsewhere it is a named ".ctconv-…" that says which process
//   owns it (os/posix/temporary_names.h), removed on failure, on
//   destruction and when SIGINT, SIGTERM or SIGHUP arrives; one a kill -9
//   left is removed by the next ctconv that needs a named file there.
// - a symbolic link: followed; its final target is replaced as above and the
//   link stays.
// - a character device, a FIFO, or "-" (standard output): written straight
//   through when the format streams; a format that must seek is built in an
//   unnamed temporary file and copied through at the end.
// - a directory, or any other kind of file: an error.
// An existing OUT is never touched before the conversion succeeded.
//
// Flushing to disk: a replaced OUT is flushed before the rename, so that a
// crash leaves either the old file or the whole new one, never a file
// emptied by the rename reaching the disk before the data. A new OUT has no
// old data to lose and is left to the kernel's write-back (a crash soon
// after may lose it or leave it short). SyncPolicy::kAlways flushes every
// output and its directory; kNever flushes nothing.
#ifndef CTCONV_ATOMIC_OUTPUT_H
#define CTCONV_ATOMIC_OUTPUT_H

#include <string>

#include "cli/status.h"

namespace ctconv {

enum class SyncPolicy { kReplaced, kAlways, kNever };

// Whether a signal asked the conversion to stop, so that its files are
// closed before the temporary file is removed. Only Windows asks: a file
// open there cannot be removed, so its Ctrl-C handler waits for the
// conversion to close the files (AtomicOutput::Discard) and to remove the
// temporary file itself. POSIX removes an open file at once.
bool StopRequested();
Failure StoppedFailure();

// An unnamed scratch file in the temporary directory (TMPDIR when it is an
// absolute path, else /tmp), open for reading and writing as `fd` and
// reachable by name as `path` while `fd` stays open.
Error CreateScratchFile(int& fd, std::string& path);

class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Prepares the output for `target`; `streams` says whether the writer can
  // write its format front to back without seeking.
  Error Create(const std::string& target, bool streams = false);
  // When Commit flushes to disk; kReplaced unless set before Commit.
  void SetSyncPolicy(SyncPolicy policy) { sync_ = policy; }
  // The file the writers open by name.
  const std::string& temporaryPath() const { return path_; }
  // Finishes the output: a replaced file gets OUT's permissions (those of an
  // existing OUT, or those a new file gets), is flushed to disk as the sync
  // policy says and takes OUT's place; a copied one is copied through.
  Error Commit();
  // Drops what was written, where that is still possible.
  void Discard();

 private:
  enum class Mode { kNone, kReplace, kDirect, kCopy };

  Error CreateReplacement();
  Error CreateCopy();
  Error CommitReplacement();
  Error CommitCopy();
  void CloseTemporary();

  Mode mode_ = Mode::kNone;
  std::string target_;  // the file replaced or written through ("-": standard output)
  std::string path_;    // what the writers open
  std::string named_;   // a named temporary file, when there is one
  int fd_ = -1;         // the temporary file, when it is held open
  bool unnamed_ = false;  // fd_ is an O_TMPFILE file in the target's directory
  bool replacing_ = false;  // an existing regular file is replaced
  SyncPolicy sync_ = SyncPolicy::kReplaced;
};

}  // namespace ctconv

#endif
