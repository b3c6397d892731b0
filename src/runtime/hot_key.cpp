#include "runtime/hot_key.h"

namespace ctkit::runtime {
namespace {

// Unregisters the hot key and destroys the window; true when the key was
// unregistered.
bool TearDown(ThreadSettings& record) {
  const bool unregistered = platform::UnregisterHotKey(record.hotKeyWindow, kHotKeyId);
  platform::DestroyWindow(record.hotKeyWindow);
  record.hotKeyWindow = nullptr;
  return unregistered;
}

}  // namespace

std::intptr_t HotKeyWindowProcedure(platform::WindowHandle window, std::uint32_t message,
                                    std::uintptr_t wParam, std::intptr_t lParam) {
  // The record that created the window travels with it, so the procedure
  // never has to look one up (it also runs while a record is torn down).
  if (message == platform::kMsgCreate) {
    platform::SetWindowUserData(window, reinterpret_cast<void*>(lParam));
  }
  auto* owner = static_cast<ThreadSettings*>(platform::GetWindowUserData(window));
  if (owner == nullptr) return platform::DefaultWindowProcedure(window, message, wParam, lParam);
  ThreadSettings& record = *owner;
  switch (message) {
    case platform::kMsgCreate:
      if (static_cast<std::int32_t>(record.hotKeyVirtualKey) > 0 &&
          !platform::RegisterHotKey(window, kHotKeyId, record.hotKeyModifiers,
                                    record.hotKeyVirtualKey)) {
        return -1;  // refuse the creation
      }
      return 0;
    case platform::kMsgHotKey:
      if (wParam == static_cast<std::uintptr_t>(kHotKeyId)) {
        if (record.hotKeyCallback != nullptr &&
            record.hotKeyCallback(record.hotKeyVirtualKey, record.hotKeyModifiers,
                                  record.hotKeyCallbackValue) != 1) {
          platform::DestroyWindow(window);
        }
        return 0;
      }
      break;
    case platform::kMsgDestroy:
      // Forget the handle so that it is never used once the window is gone.
      if (record.hotKeyWindow == window) record.hotKeyWindow = nullptr;
      break;
    default:
      break;
  }
  return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

std::int32_t SetGlobalHotKey(std::uint32_t virtualKey, std::uint32_t modifiers,
                             HotKeyCallback callback, std::intptr_t value) {
  ThreadSettings& record = *GetThreadSettings();
  if (virtualKey == 0 || callback == nullptr) {
    if (record.hotKeyWindow == nullptr || !platform::IsWindow(record.hotKeyWindow)) {
      return kHotKeyNothingToRemove;
    }
    return TearDown(record) ? 1 : kHotKeyNothingToRemove;
  }
  if (record.hotKeyWindow != nullptr) TearDown(record);
  record.hotKeyVirtualKey = virtualKey;
  record.hotKeyModifiers = modifiers;
  record.hotKeyCallback = callback;
  record.hotKeyCallbackValue = value;
  record.hotKeyWindow = platform::CreateTopmostPopup(
      kHotKeyWindowClass, platform::ExecutableModule(), 0, 0, 20, 20, &record);
  return record.hotKeyWindow != nullptr ? 1 : kHotKeyNoWindow;
}

}  // namespace ctkit::runtime
