// Names of the temporary files ctconv keeps beside OUT where a file cannot
// be created without a name, and the removal of those a ctconv that was
// killed left behind.
//
// A name carries its owner: ".ctconv-PID-START-HOST-BOOT-XXXXXX", where
// START is the process's start time in clock ticks after boot, HOST a hash
// of the machine id and the process-id namespace, and BOOT the first 32 bits
// of the kernel's boot id. Such a file is stale when it is a regular file of
// this user and its owner is provably gone: the same HOST and another BOOT
// (an earlier boot of this machine), or the same HOST and BOOT and no
// process PID, or a process PID that started at another time. Everything
// else stays: other names, other kinds of file, files of other users, and
// names from other machines or namespaces sharing the folder.
#ifndef CTCONV_OS_POSIX_TEMPORARY_NAMES_H
#define CTCONV_OS_POSIX_TEMPORARY_NAMES_H

#include <string>

namespace ctconv {

// "DIRECTORY/.ctconv-PID-START-HOST-BOOT-", ready for six more characters;
// "DIRECTORY/.ctconv-" when the process cannot tell who it is.
std::string TemporaryPrefix(const std::string& directory);

// Removes the stale temporary files in `directory`, once per directory and
// process (a forked child inherits what its parent swept).
void SweepStaleTemporaries(const std::string& directory);

// Whether files may be created without a name (O_TMPFILE) where the file
// system allows. A test build of ctconv answers no, to run the named path.
bool UnnamedFilesWanted();

}  // namespace ctconv

#endif
