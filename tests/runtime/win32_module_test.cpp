// ctkit.dll as a Windows host sees it: loaded with LoadLibrary, entry points
// found by ordinal, DllMain driven by the loader.
#include <windows.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctkit/filter.h"
#include "ctkit/host.h"
#include "host_diagnostics.h"
#include "support/files.h"

namespace {

using FltInfoFunction = int32_t (*)(FltInfoRequest*);

// fltInfo on a file that is no Scitex CT file: enough for the calling
// thread to get its settings record and slot entries.
// A procedure address as the function type it really has.
template <typename F>
F As(FARPROC address) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

int32_t InfoOn(FltInfoFunction info, const std::string& path) {
  const HostFileHandle file = HostFileOpen(path.c_str(), 0x8000, 0x0100, 0);
  if (file < 0) return -10;
  FltFileInfo out{};
  FltInfoRequest request{0, file, &out};
  const int32_t status = info(&request);
  HostFileClose(file, 0);
  return status;
}

TEST(ModuleLoad, AnAttachThatCannotAllocateRefusesTheLoad) {
  ASSERT_EQ(GetModuleHandleA("ctkit.dll"), nullptr);
  HostDiagFailAllAllocations(1);
  HMODULE refused = LoadLibraryA("ctkit.dll");
  HostDiagFailAllAllocations(0);
  EXPECT_EQ(refused, nullptr);
  if (refused != nullptr) FreeLibrary(refused);
  EXPECT_EQ(GetModuleHandleA("ctkit.dll"), nullptr);
}

TEST(ModuleLoad, EntryPointsByOrdinalAndThreadDetachReclaims) {
  ctkit::test_support::TempDir dir;
  const std::string path = dir.Path("not-ct.bin");
  ctkit::test_support::WriteBytes(path, std::vector<std::uint8_t>(2048, 7));

  HMODULE module = LoadLibraryA("ctkit.dll");
  ASSERT_NE(module, nullptr);
  auto info = As<FltInfoFunction>(GetProcAddress(module, MAKEINTRESOURCEA(100)));
  ASSERT_NE(info, nullptr);
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(101)), nullptr);
  EXPECT_NE(GetProcAddress(module, MAKEINTRESOURCEA(102)), nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "fltInfo")), reinterpret_cast<void*>(info));

  // The first record ever also registers the window class and slot; one
  // thread first, so that the count below holds only per-thread blocks.
  std::thread([&] { EXPECT_EQ(InfoOn(info, path), -9); }).join();
  EXPECT_EQ(InfoOn(info, path), -9);
  const std::int64_t before = HostDiagLiveBlocks();
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&] { EXPECT_EQ(InfoOn(info, path), -9); });
    }
    for (auto& t : threads) t.join();
  }
  // 200 threads came and went: thread detach gave back what each one held.
  EXPECT_EQ(HostDiagLiveBlocks(), before);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
