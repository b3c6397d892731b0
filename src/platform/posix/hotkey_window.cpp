// An in-process stand-in for window classes, top-most windows and
// system-wide hot keys, enough for the module's hot-key window: classes are
// registered by name and module, a window receives its creation message (and
// may refuse it), hot keys are held per id, and tests deliver a key press.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

// Name and module together identify a class. The name is an owned copy, so the caller's string
// need not outlive the registration.
struct WindowClass {
  std::string name;
  ModuleHandle module;
  WindowProcedure procedure;
};

// The address of this object is the WindowHandle given to callers. The procedure is copied from
// the class, so a window keeps working after its class is unregistered.
struct Window {
  WindowProcedure procedure;
  void* userData = nullptr;
  // Set before kMsgDestroy is delivered; from then on Find no longer returns the window, though it
  // stays in the list until Remove.
  bool destroyed = false;
};

struct HotKey {
  int id;
  Window* window;
  std::uint32_t modifiers;
  std::uint32_t virtualKey;
};

// One mutex guards all three lists. It is not recursive and window procedures call back into these
// functions, so it must be released before a procedure runs.
struct WindowSystem {
  std::mutex mutex;
  std::vector<WindowClass> classes;
  // Held by pointer so that a window's address, and so its handle, stays the same when the vector
  // grows.
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<HotKey> hotKeys;

  // The caller holds the mutex. The handle is only compared with listed addresses, never
  // dereferenced, so a null or unknown one gives null.
  Window* Find(WindowHandle handle) {
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const auto& w) { return w.get() == handle && !w->destroyed; });
    return it == windows.end() ? nullptr : it->get();
  }
  // The caller holds the mutex. Hot keys go along with the window because they point to it;
  // erasing it from the list frees it.
  void Remove(Window* window) {
    std::erase_if(hotKeys, [&](const HotKey& k) { return k.window == window; });
    std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
  }
};

WindowSystem& System() {
  static WindowSystem system;
  return system;
}

}  // namespace

bool RegisterWindowClass(const char* className, WindowProcedure procedure, ModuleHandle module) {
  if (className == nullptr || procedure == nullptr) return false;
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  // The same name may be registered again under another module; only the full pair is a duplicate.
  for (const WindowClass& c : sys.classes) {
    if (c.name == className && c.module == module) return false;  // already registered
  }
  sys.classes.push_back({className, module, procedure});
  return true;
}

bool UnregisterWindowClass(const char* className, ModuleHandle module) {
  if (className == nullptr) return false;
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  const auto removed = std::erase_if(sys.classes, [&](const WindowClass& c) {
    return c.name == className && c.module == module;
  });
  return removed != 0;
}

bool IsWindowClassRegistered(const char* className) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  return std::any_of(sys.classes.begin(), sys.classes.end(),
                     [&](const WindowClass& c) { return c.name == className; });
}

// The position and size are ignored. The class must be registered under the same name and module.
WindowHandle CreateTopmostPopup(const char* className, ModuleHandle module, int, int, int, int,
                                void* createParam) {
  if (className == nullptr) return nullptr;
  WindowSystem& sys = System();
  Window* window = nullptr;
  {
    std::lock_guard lock(sys.mutex);
    auto it = std::find_if(sys.classes.begin(), sys.classes.end(), [&](const WindowClass& c) {
      return c.name == className && c.module == module;
    });
    if (it == sys.classes.end()) return nullptr;
    auto created = std::make_unique<Window>();
    created->procedure = it->procedure;
    window = created.get();
    // The window is listed before kMsgCreate goes out, so the procedure can already store user
    // data and register hot keys with its handle.
    sys.windows.push_back(std::move(created));
  }
  // The procedure runs without the lock: it may register hot keys.
  if (window->procedure(window, kMsgCreate, 0, reinterpret_cast<std::intptr_t>(createParam)) ==
      -1) {
    std::lock_guard lock(sys.mutex);
    // Also drops hot keys the procedure registered before refusing. No kMsgDestroy is sent on this
    // path.
    sys.Remove(window);
    return nullptr;
  }
  return window;
}

void SetWindowUserData(WindowHandle handle, void* data) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  if (Window* window = sys.Find(handle)) window->userData = data;
}

void* GetWindowUserData(WindowHandle handle) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  // Searches the list directly, since Find would hide a window already marked destroyed and its
  // procedure still needs its data in kMsgDestroy.
  for (const auto& w : sys.windows) {
    if (w.get() == handle) return w->userData;  // also while it is being destroyed
  }
  return nullptr;
}

bool IsWindow(WindowHandle handle) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  return handle != nullptr && sys.Find(handle) != nullptr;
}

bool DestroyWindow(WindowHandle handle) {
  WindowSystem& sys = System();
  Window* window = nullptr;
  {
    std::lock_guard lock(sys.mutex);
    window = sys.Find(handle);
    if (window == nullptr) return false;
    window->destroyed = true;  // a second destroy from the procedure fails
  }
  // Runs without the lock, so the procedure can call back. UnregisterHotKey still works here
  // because it compares handles without Find, while RegisterHotKey and IsWindow already return
  // false.
  window->procedure(window, kMsgDestroy, 0, 0);
  std::lock_guard lock(sys.mutex);
  // Hot keys the procedure left registered are released here, and the handle is dead afterwards.
  sys.Remove(window);
  return true;
}

std::intptr_t DefaultWindowProcedure(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

bool RegisterHotKey(WindowHandle handle, int id, std::uint32_t modifiers, std::uint32_t virtualKey) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  Window* window = sys.Find(handle);
  if (window == nullptr) return false;
  // An id is unique across all windows, so even its own window cannot register it twice. The key
  // combination itself is not compared.
  for (const HotKey& k : sys.hotKeys) {
    if (k.id == id) return false;
  }
  sys.hotKeys.push_back({id, window, modifiers, virtualKey});
  return true;
}

bool UnregisterHotKey(WindowHandle handle, int id) {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  // Both the id and the window must match, so one window cannot release another's hot key.
  const auto removed = std::erase_if(
      sys.hotKeys, [&](const HotKey& k) { return k.id == id && k.window == handle; });
  return removed != 0;
}

bool DeliverHotKey(int id) {
  WindowSystem& sys = System();
  Window* window = nullptr;
  std::intptr_t keys = 0;
  {
    std::lock_guard lock(sys.mutex);
    auto it = std::find_if(sys.hotKeys.begin(), sys.hotKeys.end(),
                           [&](const HotKey& k) { return k.id == id; });
    if (it == sys.hotKeys.end()) return false;
    window = it->window;
    // Packs the modifiers into the low 16 bits and the key above them: modifiers 2 with key 0x41
    // give 0x410002.
    keys = static_cast<std::intptr_t>((it->virtualKey << 16) | (it->modifiers & 0xFFFF));
  }
  // Called on the caller's thread after the lock is released, so the procedure may register or
  // release hot keys while handling the press.
  window->procedure(window, kMsgHotKey, static_cast<std::uintptr_t>(id), keys);
  return true;
}

// A window being destroyed still counts until its kMsgDestroy handler has returned and Remove has
// run.
int LiveWindowCount() {
  WindowSystem& sys = System();
  std::lock_guard lock(sys.mutex);
  return static_cast<int>(sys.windows.size());
}

}  // namespace ctkit::platform
