// Per-thread settings: each thread's file-access table, a set of defaults,
// the temporary directory and the state of its hot-key window.
#pragma once

#include <cstdint>

#include "ctkit/host.h"
#include "platform/platform.h"

namespace ctkit::runtime {

using FileOpenFn = HostFileHandle (*)(const char*, int32_t, int32_t, intptr_t);
using FileReadFn = int32_t (*)(HostFileHandle, void*, int32_t, intptr_t);
using FileWriteFn = int32_t (*)(HostFileHandle, const void*, int32_t, intptr_t);
using FileSeekFn = int64_t (*)(HostFileHandle, int64_t, int32_t, intptr_t);
using FileCloseFn = int32_t (*)(HostFileHandle, intptr_t);

struct FileIoTable {
  FileOpenFn open;
  FileReadFn read;
  FileWriteFn write;
  FileSeekFn seek;
  FileCloseFn close;
};

// Returns 1 to keep the hot-key window, anything else to destroy it.
using HotKeyCallback = int32_t (*)(std::uint32_t virtualKey, std::uint32_t modifiers,
                                   std::intptr_t value);

inline constexpr int kTemporaryDirectoryLength = 260;
// Nine signed words every record carries, in this order, with these values.
// No operation of the module reads them and nothing records what each one
// means, so they keep their place in the record rather than names that would
// only be guesses.
inline constexpr int kSettingCount = 9;
inline constexpr std::int32_t kDefaultSettings[kSettingCount] = {
    7, 150, 150, 1, 2147483647, 0, 0, -100, 1};

struct ThreadSettings {
  FileIoTable fileIo;
  // User values for open, read, write, seek, close.
  std::intptr_t fileIoUser[5];
  std::int32_t settings[kSettingCount];
  char temporaryDirectory[kTemporaryDirectoryLength];
  platform::WindowHandle hotKeyWindow;
  std::uint32_t hotKeyVirtualKey;
  std::uint32_t hotKeyModifiers;
  HotKeyCallback hotKeyCallback;
  std::intptr_t hotKeyCallbackValue;
  std::int32_t hostDefault;
};

// The calling thread's record, created on first use; the shared fallback
// record when it can be neither found nor created.
ThreadSettings* GetThreadSettings();
// The record used when a thread's own cannot be had (filled with defaults).
ThreadSettings* FallbackThreadSettings();

// For tests: the number of live per-thread records.
int LiveThreadSettingsCount();

// The name of the hot-key window class.
inline constexpr const char kHotKeyWindowClass[] = "KestrelGlobalHotKeyClass";
inline constexpr int kHotKeyId = 555;

}  // namespace ctkit::runtime
