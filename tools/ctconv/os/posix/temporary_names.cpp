#include "os/posix/temporary_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace ctconv {
namespace {

constexpr char kStem[] = ".ctconv-";
constexpr std::size_t kStemLength = sizeof kStem - 1;
constexpr std::size_t kRandomLength = 6;  // mkstemp's XXXXXX

struct Owner {
  unsigned long long pid = 0;
  unsigned long long start = 0;
  std::uint32_t host = 0;
  std::uint32_t boot = 0;
};

// Up to `size` - 1 bytes of a small file under /proc or /etc; empty when it
// cannot be read.
std::string ReadSmallFile(const char* path, std::size_t size = 512) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(size, '\0');
  std::size_t held = 0;
  while (held + 1 < size) {
    const ssize_t got = read(fd, text.data() + held, size - 1 - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
  }
  close(fd);
  text.resize(held);
  return text;
}

// Field 22 of /proc/PID/stat: when the process started, in ticks after boot.
std::optional<unsigned long long> StartTime(unsigned long long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%llu/stat", pid);
  const std::string stat = ReadSmallFile(path, 1024);
  const std::size_t close = stat.rfind(')');  // the command name may hold anything
  if (close == std::string::npos) return std::nullopt;
  const char* field = stat.c_str() + close + 1;
  for (int skipped = 0; skipped < 19; ++skipped) {  // state (3) up to starttime (22)
    while (*field == ' ') ++field;
    while (*field != ' ' && *field != '\0') ++field;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long start = std::strtoull(field, &end, 10);
  if (end == field || errno != 0) return std::nullopt;
  return start;
}

std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

std::optional<Owner> ThisProcess() {
  Owner owner;
  owner.pid = static_cast<unsigned long long>(getpid());
  const std::optional<unsigned long long> start = StartTime(owner.pid);
  const std::string machine = ReadSmallFile("/etc/machine-id");
  char ns[128] = {};
  const ssize_t nsLength = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
  std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
  std::erase(boot, '-');
  if (!start || machine.empty() || nsLength <= 0 || boot.size() < 8) return std::nullopt;
  owner.start = *start;
  owner.host = Fnv1a(machine + std::string(ns, static_cast<std::size_t>(nsLength)));
  const std::string bootPrefix = boot.substr(0, 8);
  char* end = nullptr;
  owner.boot = static_cast<std::uint32_t>(std::strtoul(bootPrefix.c_str(), &end, 16));
  if (*end != '\0') return std::nullopt;
  return owner;
}

// Computed once in each process (a forked child is another owner).
const std::optional<Owner>& Me() {
  static pid_t computedFor = -1;
  static std::optional<Owner> me;
  if (computedFor != getpid()) {
    me = ThisProcess();
    computedFor = getpid();
  }
  return me;
}

// A decimal number without sign or leading zero, ended by '-'.
bool TakeNumber(const char*& text, unsigned long long& value) {
  const char* start = text;
  value = 0;
  while (*text >= '0' && *text <= '9') {
    if (value > (~0ull - 9) / 10) return false;
    value = value * 10 + static_cast<unsigned>(*text - '0');
    ++text;
  }
  if (text == start || (*start == '0' && text - start > 1) || *text != '-') return false;
  ++text;
  return true;
}

// Eight lower-case hexadecimal digits, ended by '-'.
bool TakeHex(const char*& text, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 8; ++i, ++text) {
    const char c = *text;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  if (*text != '-') return false;
  ++text;
  return true;
}

// The owner of a name ctconv gives temporary files, or none for any other.
std::optional<Owner> OwnerOf(const char* name) {
  if (std::strncmp(name, kStem, kStemLength) != 0) return std::nullopt;
  const char* text = name + kStemLength;
  Owner owner;
  if (!TakeNumber(text, owner.pid) || !TakeNumber(text, owner.start) || !TakeHex(text, owner.host) ||
      !TakeHex(text, owner.boot)) {
    return std::nullopt;
  }
  std::size_t random = 0;
  for (; text[random] != '\0'; ++random) {
    const char c = text[random];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!allowed) return std::nullopt;
  }
  if (random != kRandomLength) return std::nullopt;
  return owner;
}

bool ProvablyGone(const Owner& owner, const Owner& me) {
  if (owner.host != me.host) return false;  // another machine or namespace: cannot tell
  if (owner.boot != me.boot) return true;   // an earlier boot of this machine
  if (owner.pid == me.pid) return owner.start != me.start;
  if (owner.pid > static_cast<unsigned long long>(INT32_MAX)) return false;
  if (kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH) return true;
  const std::optional<unsigned long long> start = StartTime(owner.pid);
  return start && *start != owner.start;  // the number taken by a later process
}

}  // namespace

std::string TemporaryPrefix(const std::string& directory) {
  const std::optional<Owner>& me = Me();
  if (!me) return directory + "/" + kStem;
  char owner[96];
  std::snprintf(owner, sizeof owner, "%llu-%llu-%08x-%08x-", me->pid, me->start,
                static_cast<unsigned>(me->host), static_cast<unsigned>(me->boot));
  return directory + "/" + kStem + owner;
}

void SweepStaleTemporaries(const std::string& directory) {
  static std::set<std::pair<dev_t, ino_t>> swept;  // folders, by what they are
  const std::optional<Owner>& me = Me();
  if (!me) return;
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  struct stat folder {};
  if (fstat(dirFd, &folder) != 0 || !swept.insert({folder.st_dev, folder.st_ino}).second) {
    close(dirFd);
    return;
  }
  DIR* entries = fdopendir(dirFd);
  if (entries == nullptr) {
    close(dirFd);
    return;
  }
  const uid_t user = geteuid();
  while (const dirent* entry = readdir(entries)) {
    const std::optional<Owner> owner = OwnerOf(entry->d_name);
    if (!owner || !ProvablyGone(*owner, *me)) continue;
    // The entry itself, never what a link points to. An entry replaced
    // between this look and the removal could as well have been removed by
    // whoever replaced it: that takes the same write access to the folder
    // (and in a sticky folder such as /tmp, owning the entry).
    struct stat file {};
    if (fstatat(dirFd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(file.st_mode) || file.st_uid != user) continue;
    unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(entries);
}

}  // namespace ctconv
