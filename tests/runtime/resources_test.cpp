// The engine's resource lookup: registered bytes first, then the
// executable's own resource section, with the system's error numbers.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/resources.h"

namespace pf = ctkit::platform;
namespace rt = ctkit::runtime;

namespace {

TEST(Resources, MissingTypeAndMissingIdHaveDistinctErrors) {
  // The table of registered bytes outlives a test, so it is emptied first; entries left by another
  // test would turn a missing type into a missing id.
  rt::ClearResources();
  const pf::ModuleHandle exe = pf::ExecutableModule();
  static const unsigned char bytes[] = {1, 2, 3};
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 1).error, pf::kErrorResourceTypeNotFound);
  // From here the type exists through its id 1 alone: asking for id 2 changes from a type error to
  // a name error, while "ZY" still gives the type error.
  ASSERT_TRUE(rt::RegisterResource("ZZ", 1, bytes, sizeof bytes));
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 2).error, pf::kErrorResourceNameNotFound);
  EXPECT_EQ(rt::FindResource(exe, "ZY", 1).error, pf::kErrorResourceTypeNotFound);
  const pf::ResourceView found = rt::FindResource(exe, "ZZ", 1);
  EXPECT_EQ(found.error, 0u);
  // The very pointer that was registered comes back, not a copy, so the bytes must live as long as
  // their entry; hence the static arrays.
  EXPECT_EQ(found.data, bytes);
  EXPECT_EQ(found.size, 3u);
  // Registering again replaces; empty bytes are an entry too, missing ones
  // with a size are refused.
  static const unsigned char other[] = {9};
  ASSERT_TRUE(rt::RegisterResource("ZZ", 1, other, sizeof other));
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 1).data, other);
  ASSERT_TRUE(rt::RegisterResource("ZZ", 1, nullptr, 0));
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 1).error, 0u);
  // An empty entry is found with error 0 and size 0, so callers must tell a missing resource by
  // its error and not by its size.
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 1).size, 0u);
  EXPECT_FALSE(rt::RegisterResource("ZZ", 3, nullptr, 1));
  EXPECT_FALSE(rt::RegisterResource(nullptr, 3, bytes, 1));
  EXPECT_EQ(rt::FindResource(exe, nullptr, 1).error, pf::kErrorResourceTypeNotFound);
  rt::ClearResources();
  EXPECT_EQ(rt::FindResource(exe, "ZZ", 1).error, pf::kErrorResourceTypeNotFound);
}

// On Windows this program carries "ICM" resource 105
// (tests/platform/win32_resources.rc); POSIX executables carry none.
TEST(Resources, RegisteredBytesStandInForTheExecutablesOwnUntilCleared) {
  rt::ClearResources();
  const pf::ModuleHandle exe = pf::ExecutableModule();
  // The platform's own answer is the yardstick, whether it is the resource or an error, so the
  // same checks hold for executables with and without the resource.
  const pf::ResourceView own = pf::FindResource(exe, "ICM", 105);
  const pf::ResourceView before = rt::FindResource(exe, "ICM", 105);
  EXPECT_EQ(before.error, own.error);
  EXPECT_EQ(before.data, own.data);
  static const char replacement[] = "other";
  // The size 5 leaves out the terminating zero of "other".
  ASSERT_TRUE(rt::RegisterResource("ICM", 105, replacement, 5));
  EXPECT_EQ(rt::FindResource(exe, "ICM", 105).data, replacement);
  // The type exists now, whatever the resource section holds.
  EXPECT_EQ(rt::FindResource(exe, "ICM", 999).error, pf::kErrorResourceNameNotFound);
  rt::ClearResources();
  const pf::ResourceView after = rt::FindResource(exe, "ICM", 105);
  EXPECT_EQ(after.error, own.error);
  EXPECT_EQ(after.data, own.data);
  EXPECT_EQ(after.size, own.size);
}

TEST(Resources, OnlyTheExecutablesModuleSeesTheTable) {
  static const unsigned char bytes[] = {1};
  ASSERT_TRUE(rt::RegisterResource("ZZ", 1, bytes, sizeof bytes));
  // A null handle does not stand for the executable here, so the entry registered just above stays
  // unseen.
  EXPECT_EQ(rt::FindResource(nullptr, "ZZ", 1).error, pf::kErrorResourceTypeNotFound);
#if !defined(_WIN32)
  // The address of a local serves as a handle that is not the executable's. On Windows a module
  // handle names a loaded module, so a made-up one is not tried there.
  int otherModule = 0;
  EXPECT_EQ(rt::FindResource(&otherModule, "ZZ", 1).error, pf::kErrorResourceTypeNotFound);
#endif
  rt::ClearResources();
}

}  // namespace
