// ctconv in process: its argument handling, its readers and writers, its
// profile files and its outputs, fed arbitrary bytes as IN (Scitex CT, PNG,
// TIFF or PNM by content) and as a profile file. Everything is written in a
// private temporary folder, emptied after every input.
//
// Byte 0 chooses the command line; the rest is the file `in`. Commands 0 to 11
// are fixed lines; 12 and above split the rest at NUL bytes into the words
// of a command line of their own (no word may leave the folder, read
// standard input or raise the pixel limit), with the file `in` holding the
// same bytes. Every line starts with a pixel limit of 2^22, so that images
// stay at a size a fuzzer can run through many times a second.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_limits.h"
#include "io/ordered_workers.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

const char* const kFixed[][8] = {
    {"info", "in"},
    {"convert", "in", "out.png"},
    {"convert", "in", "out.tif"},
    {"convert", "in", "out.ppm"},
    {"convert", "in", "out.pnm"},
    {"convert", "in", "out.ct"},
    {"--fill-missing", "convert", "in", "out.pgm"},
    {"--max-pixels", "4096", "convert", "in", "out.png"},
    {"--cmyk-profile", "in", "info", "cmyk.ct"},
    {"--cmyk-profile", "in", "convert", "cmyk.ct", "out.png"},
    {"--rgb-profile", "in", "convert", "cmyk.ct", "out.ppm"},
    {"--rgb-profile", "in", "profiles"},
};
constexpr std::size_t kFixedCount = sizeof kFixed / sizeof kFixed[0];

// A small CMYK Scitex CT file for the profile commands.
void WriteCmykCt(const fs::path& path) {
  std::vector<char> bytes(2048 + 4 * 2 * 4, 0);
  auto put = [&](std::size_t offset, const char* text) {
    for (std::size_t i = 0; text[i] != '\0'; ++i) bytes[offset + i] = text[i];
  };
  put(80, "CT");
  bytes[1024] = 1;
  bytes[1025] = 4;
  bytes[1027] = 15;
  put(1028, "+1.00000000000+1.00000000000+00000000002+00000000004");
  for (std::size_t i = 2048; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Where the folder is made. Every unit creates and removes a handful of
// small files in it: unless TMPDIR names a place, /dev/shm (a memory file
// system on Linux) when the process may write there, since on a disk file
// system the journal work of those creations and removals was a quarter of
// a unit's time. What ctconv does with the files is the same on either.
fs::path TemporaryRoot() {
  const char* asked = std::getenv("TMPDIR");
  std::error_code ignored;
  if ((asked == nullptr || *asked == '\0') && fs::is_directory("/dev/shm", ignored) &&
      access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

// The folder, made once; the process works inside it. Its path is never
// destroyed: the exit handler, registered while the path is being made, runs
// after the destructors of statics made before that registration ended, and
// would find an emptied path and leave the folder behind.
const fs::path& Folder() {
  static const fs::path* const folder = [] {
    std::string pattern = (TemporaryRoot() / "ctkit-fuzz-ctconv-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const auto* made = new fs::path(pattern);
    fs::current_path(*made);
    // Lines for people go nowhere; libFuzzer's own reports use stderr.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

// A word that names only something in the folder and never standard input
// or output.
std::string Confined(std::string word) {
  for (char& c : word) {
    if (c == '/') c = '_';
  }
  if (word == "-" || word == "." || word == "..") return "in";
  if (word.rfind("--max-pixels", 0) == 0) return "-q";  // also --max-pixels=N
  // A value attached to an option (-o.., --export=.) names no folder above.
  if (word.size() > 2 && word[0] == '-') {
    for (char& c : word) {
      if (c == '.') c = '_';
    }
  }
  return word;
}

void EmptyFolder(const fs::path& folder) {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

// Bounds on what one input may cost: small transform grids, and one worker
// beside the caller for the writers that compress parts of an image side by
// side (one per processor would start a dozen threads for every PNG; one
// still takes every path of the ordered hand-back).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ctkit_fuzz::LimitTransformGrid();
  ctconv::SetDefaultWorkerCount(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fs::path& folder = Folder();
  WriteCmykCt(folder / "cmyk.ct");
  std::ofstream(folder / "in", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  std::vector<std::string> words = {"ctconv", "-q", "--max-pixels", "4194304"};
  if (data[0] < kFixedCount) {
    for (const char* word : kFixed[data[0]]) {
      if (word != nullptr) words.emplace_back(word);
    }
  } else {
    std::string word;
    for (std::size_t i = 1; i < size && words.size() < 16; ++i) {
      if (data[i] == '\0') {
        words.push_back(Confined(word));
        word.clear();
      } else {
        word += static_cast<char>(data[i]);
      }
    }
    if (!word.empty() && words.size() < 16) words.push_back(Confined(word));
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ctconv::Run(static_cast<int>(argv.size() - 1), argv.data());
  std::fflush(stdout);
  EmptyFolder(folder);
  return 0;
}
