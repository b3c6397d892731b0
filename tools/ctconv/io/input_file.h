// IN as the readers open it: the named file, or for "-" a copy of standard
// input in an unnamed scratch file. It remembers which file it was and how
// large, so that a file changed or replaced during the conversion is noticed.
// Standard input is kept only when its first bytes are those of a format
// ctconv reads, and only up to StandardInputLimit; a named IN must be a
// regular file (a directory is left for the readers to report).
#ifndef CTCONV_INPUT_FILE_H
#define CTCONV_INPUT_FILE_H

#include <sys/stat.h>

#include <string>

#include "cli/status.h"
#include "io/input_limits.h"

namespace ctconv {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // A file that cannot be looked at is left for the readers to report.
  Error Open(const std::string& name, const InputLimits& limits);
  const std::string& path() const { return path_; }
  // An error when the file is no longer the one opened, or changed size or
  // modification time since.
  Error CheckUnchanged() const;

 private:
  std::string path_;
  int spool_ = -1;
  bool known_ = false;
  struct stat identity_ {};

  Error Spool(const InputLimits& limits);
};

}  // namespace ctconv

#endif
