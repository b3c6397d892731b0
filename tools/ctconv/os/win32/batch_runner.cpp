// The batch on Windows: the conversions run one after another in this
// process (there is no fork), so -j N changes nothing here; each failure is
// still one line naming its file and the others are still done.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "os/batch_runner.h"
#include "convert.h"
#include "cli/progress.h"

namespace ctconv {
namespace {

Failure DirectoryFailure(const std::string& what, int error) {
  return MakeFailure(Status::kCannotCreateOutput, what + ": " + std::strerror(error));
}

}  // namespace

std::uint64_t BatchProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// A file made and removed at once tells whether files can be created in DIR.
Error CheckBatchDirectory(const std::string& directory) {
  struct _stat64 entry {};
  if (_stat64(directory.c_str(), &entry) != 0) {
    return DirectoryFailure("cannot use the output directory", errno);
  }
  if ((entry.st_mode & _S_IFDIR) == 0) {
    return DirectoryFailure("cannot use the output directory", ENOTDIR);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = directory + "/.ctconv-probe-" + std::to_string(attempt);
    const int fd = _open(probe.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      std::remove(probe.c_str());
      return std::nullopt;
    }
    if (errno != EEXIST) break;
  }
  return DirectoryFailure("cannot write into the output directory", errno);
}

std::size_t RunBatchItems(const Options& options, const std::vector<BatchItem>& items, std::size_t) {
  Progress progress("ctconv: " + *options.outputDirectory, static_cast<std::int64_t>(items.size()),
                    Progress::Wanted(options.quiet), Progress::Unit::kFiles);
  std::size_t failed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Options one = options;
    one.outputDirectory.reset();
    one.jobs.reset();
    one.quiet = true;
    one.files = {items[i].in, items[i].out};
    int status = 1;
    try {
      status = RunConvert(one);
    } catch (const std::bad_alloc&) {
      Report(items[i].in, MakeFailure(Status::kTooLarge, "out of memory"));
    }
    if (status != 0) ++failed;
    progress.Update(static_cast<std::int64_t>(i + 1));
  }
  progress.Finish();
  return failed;
}

}  // namespace ctconv
