/*
 * Plays the host for fltLoad and fltSave: Load and Save fill in the records, and the callbacks
 * collect the rows and call counts, aborting when a marker value comes back changed.
 * PrepareCmykLoads sets up the module and its profiles. The leak check compares live blocks and
 * open files at TearDown with counts taken in SetUp, so whatever is meant to outlive a test has to
 * be allocated before those counts.
 */
#include "filter/ct_fixture.h"

#include "builtin_profiles.h"
#include "ctkit/color.h"
#include "filter/failing_new.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace ctkit::test {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

#if defined(_WIN32)
int OpenFileCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}
#else
// The directory being listed is itself open and counted, equally in each call, so only the
// difference between two counts matters.
int OpenFileCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}
#endif

// A failed ASSERT returns from this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
// CmykLoadTest calls it ahead of the base SetUp, so what it leaves allocated belongs to the
// baseline.
void PrepareCmykLoads() {
  // Loaded as a host loads the module, so threads that end give back what
  // they held.
  ASSERT_EQ(DllMain(nullptr, DLL_REASON_PROCESS_ATTACH, nullptr), 1);
  ASSERT_EQ(builtin::RegisterBuiltinProfiles(), 1);
  ConversionHandle* h = nullptr;
  ASSERT_EQ(ConversionCreate(&h, CS_CMYK, CS_BGR, nullptr), 1);
  ASSERT_EQ(ConversionRelease(h), 1);
}

void LeakCheckedTest::SetUp() {
  Load(dir_.Path("warm-up"));  // the thread's settings record lives from here on
  blocks_ = HostDiagLiveBlocks();
  files_ = OpenFileCount();
}

void LeakCheckedTest::TearDown() {
  EXPECT_EQ(HostDiagLiveBlocks(), blocks_);
  EXPECT_EQ(OpenFileCount(), files_);
}

namespace {

int32_t KeepRow(void* context, HostBitmap* bitmap, const uint8_t* row, int32_t flags,
                int32_t index, int32_t count, intptr_t user) {
  // The push_back below allocates, and tests make operator new fail on purpose; the pause lasts to
  // the end of the callback so that the failure strikes the load and not this bookkeeping.
  const NewFailurePause pause;
  auto* result = static_cast<LoadResult*>(context);
  if (user != 0x5151) std::abort();  // the user value travels unchanged
  // Only the pixels are kept: 3 pixels at 24 bits give 9 bytes.
  const std::size_t bytes = static_cast<std::size_t>(bitmap->width) * (bitmap->bitsPerPixel / 8);
  result->rows.push_back({std::vector<std::uint8_t>(row, row + bytes), flags, index, count});
  return 0;  // ignored
}

struct SaveSource {
  int width;
  int bytesPerPixel;
  const std::vector<std::uint8_t>* pixels;
  SaveResult* result;
  std::int32_t preSaveResult;
  std::vector<std::uint8_t> rowBuffer;
};

// Zeroes all count bytes first, so a buffer longer than the line ends in zeros; a shorter one gets
// a cut line. With 5 pixels of 3 bytes, row 2 starts at byte 30.
int32_t ServeRow(const HostBitmap*, void* buffer, int32_t row, int32_t count, void* user) {
  auto* source = static_cast<SaveSource*>(user);
  const std::size_t line = static_cast<std::size_t>(source->width) * source->bytesPerPixel;
  std::memset(buffer, 0, static_cast<std::size_t>(count));
  std::memcpy(buffer, source->pixels->data() + line * static_cast<std::size_t>(row),
              std::min(line, static_cast<std::size_t>(count)));
  return 1;
}

// PreSave and PostSave receive no user pointer, so they find the current save here; only one Save
// may run at a time.
SaveSource* gSource = nullptr;

int32_t PreSave(HostBitmap* bitmap, intptr_t* first, intptr_t preparation, intptr_t* hostBlock,
                void** rowBuffer, int32_t one, intptr_t preparation2, intptr_t preparation3,
                intptr_t* third) {
  SaveSource& s = *gSource;
  ++s.result->preSaveCalls;
  if (first == nullptr || third == nullptr || hostBlock == nullptr || *hostBlock != 0x77 ||
      preparation != 0x11 || preparation2 != 0x22 || preparation3 != 0x33 || one != 1) {
    std::abort();
  }
  // Room for three bytes per pixel even when the bitmap's own line is shorter. The SaveSource owns
  // the buffer, which lives until Save returns.
  s.rowBuffer.assign(std::max<std::size_t>(static_cast<std::size_t>(bitmap->bytesPerLine),
                                           3 * static_cast<std::size_t>(bitmap->width)),
                     0);
  *rowBuffer = s.rowBuffer.data();
  return s.preSaveResult;
}

int32_t PostSave(HostBitmap*, intptr_t*, intptr_t* hostBlock, void** rowBuffer, intptr_t*) {
  SaveSource& s = *gSource;
  ++s.result->postSaveCalls;
  // A null row buffer is accepted; otherwise it must be the one PreSave handed out.
  if (*hostBlock != 0x77 || (*rowBuffer != nullptr && *rowBuffer != s.rowBuffer.data())) {
    std::abort();
  }
  return 0;
}

}  // namespace

LoadResult Load(const std::string& path, std::uint32_t bitmapFlags) {
  LoadResult result;
  result.bitmap.size = sizeof(HostBitmap);
  result.bitmap.flags = bitmapFlags;
  FltLoadRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &result.bitmap;
  record.rowCallback = KeepRow;
  record.userValue = 0x5151;
  record.hostContext = &result;
  result.status = fltLoad(&record);
  return result;
}

SaveResult Save(const std::string& path, int width, int height, int bitsPerPixel,
                const std::vector<std::uint8_t>& pixels, std::int32_t rowOrder,
                std::int32_t preSaveResult) {
  SaveResult result;
  SaveSource source{width, bitsPerPixel / 8, &pixels, &result, preSaveResult, {}};
  gSource = &source;
  HostBitmap bitmap{};
  bitmap.size = sizeof bitmap;
  bitmap.rowSource = ServeRow;
  bitmap.rowSourceUser = &source;
  HostInitBitmap(&bitmap, bitmap.size, width, height, bitsPerPixel);
  // Set after HostInitBitmap, so the caller's order is the one fltSave sees.
  bitmap.rowOrder = rowOrder;
  FltSaveRecord record{};
  record.fileName = path.c_str();
  record.bitmap = &bitmap;
  record.preparation = 0x11;
  record.hostBlock = 0x77;
  record.preparation2 = 0x22;
  record.preparation3 = 0x33;
  record.preSave = PreSave;
  record.postSave = PostSave;
  result.status = fltSave(&record);
  gSource = nullptr;
  return result;
}

}  // namespace ctkit::test
