// Window classes, top-most pop-up windows and system-wide hot keys through
// user32. The module's window procedure has a portable signature; one
// system window procedure per process forwards every message to the
// procedure registered with the window's class (looked up by class atom),
// and hands kMsgCreate the creation parameter itself, as the portable
// interface promises, instead of the system's CREATESTRUCT.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace ctkit::platform {
namespace {

struct ClassEntry {
  ATOM atom;
  WindowProcedure procedure;
};

struct HotKeyEntry {
  HWND window;
  int id;
};

struct WindowTables {
  std::mutex mutex;
  std::vector<ClassEntry> classes;
  std::vector<HWND> windows;       // created here and not yet gone
  std::vector<HotKeyEntry> hotKeys;  // registered here and not yet removed
};

WindowTables& Tables() {
  static WindowTables tables;
  return tables;
}

WindowProcedure ProcedureOf(HWND window) {
  const auto atom = static_cast<ATOM>(::GetClassLongA(window, GCW_ATOM));
  WindowTables& t = Tables();
  std::lock_guard lock(t.mutex);
  for (const ClassEntry& c : t.classes) {
    if (c.atom == atom) return c.procedure;
  }
  return nullptr;
}

LRESULT CALLBACK SystemWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowProcedure procedure = ProcedureOf(window);
  if (message == WM_NCDESTROY) {
    WindowTables& t = Tables();
    std::lock_guard lock(t.mutex);
    std::erase(t.windows, window);
    std::erase_if(t.hotKeys, [&](const HotKeyEntry& k) { return k.window == window; });
  }
  if (procedure == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    lParam = reinterpret_cast<LPARAM>(create->lpCreateParams);
  }
  return procedure(window, message, wParam, lParam);
}

}  // namespace

bool RegisterWindowClass(const char* className, WindowProcedure procedure, ModuleHandle module) {
  if (className == nullptr || procedure == nullptr) return false;
  WNDCLASSA windowClass{};  // every field not named here stays zero
  windowClass.lpfnWndProc = SystemWindowProcedure;
  windowClass.hInstance = static_cast<HINSTANCE>(module);
  windowClass.lpszClassName = className;
  const ATOM atom = ::RegisterClassA(&windowClass);
  if (atom == 0) return false;
  WindowTables& t = Tables();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.classes, [&](const ClassEntry& c) { return c.atom == atom; });
  try {
    t.classes.push_back({atom, procedure});
  } catch (...) {
    ::UnregisterClassA(className, static_cast<HINSTANCE>(module));
    return false;
  }
  return true;
}

bool UnregisterWindowClass(const char* className, ModuleHandle module) {
  if (className == nullptr) return false;
  WNDCLASSA info{};
  const auto atom = static_cast<ATOM>(
      ::GetClassInfoA(static_cast<HINSTANCE>(module), className, &info));
  if (!::UnregisterClassA(className, static_cast<HINSTANCE>(module))) return false;
  WindowTables& t = Tables();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.classes, [&](const ClassEntry& c) { return c.atom == atom; });
  return true;
}

bool IsWindowClassRegistered(const char* className) {
  if (className == nullptr) return false;
  WNDCLASSA info{};
  return ::GetClassInfoA(static_cast<HINSTANCE>(ExecutableModule()), className, &info) != 0;
}

WindowHandle CreateTopmostPopup(const char* className, ModuleHandle module, int x, int y, int width,
                                int height, void* createParam) {
  if (className == nullptr) return nullptr;
  WindowTables& t = Tables();
  {
    // Room for the new handle before the window exists, so recording it
    // cannot fail afterwards.
    std::lock_guard lock(t.mutex);
    try {
      t.windows.reserve(t.windows.size() + 1);
    } catch (...) {
      return nullptr;
    }
  }
  const HWND window = ::CreateWindowExA(WS_EX_TOPMOST, className, nullptr, WS_POPUP, x, y, width,
                                        height, nullptr, nullptr, static_cast<HINSTANCE>(module),
                                        createParam);
  if (window == nullptr) return nullptr;
  std::lock_guard lock(t.mutex);
  t.windows.push_back(window);
  return window;
}

void SetWindowUserData(WindowHandle window, void* data) {
  ::SetWindowLongPtrA(static_cast<HWND>(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

void* GetWindowUserData(WindowHandle window) {
  return reinterpret_cast<void*>(::GetWindowLongPtrA(static_cast<HWND>(window), GWLP_USERDATA));
}

bool IsWindow(WindowHandle window) {
  return window != nullptr && ::IsWindow(static_cast<HWND>(window));
}

bool DestroyWindow(WindowHandle window) {
  return window != nullptr && ::DestroyWindow(static_cast<HWND>(window));
}

std::intptr_t DefaultWindowProcedure(WindowHandle window, std::uint32_t message,
                                     std::uintptr_t wParam, std::intptr_t lParam) {
  return ::DefWindowProcA(static_cast<HWND>(window), message, wParam, lParam);
}

bool RegisterHotKey(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t virtualKey) {
  WindowTables& t = Tables();
  {
    std::lock_guard lock(t.mutex);
    try {
      t.hotKeys.reserve(t.hotKeys.size() + 1);
    } catch (...) {
      return false;
    }
  }
  if (!::RegisterHotKey(static_cast<HWND>(window), id, modifiers, virtualKey)) return false;
  std::lock_guard lock(t.mutex);
  t.hotKeys.push_back({static_cast<HWND>(window), id});
  return true;
}

bool UnregisterHotKey(WindowHandle window, int id) {
  if (!::UnregisterHotKey(static_cast<HWND>(window), id)) return false;
  WindowTables& t = Tables();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.hotKeys, [&](const HotKeyEntry& k) { return k.window == window && k.id == id; });
  return true;
}

bool DeliverHotKey(int id) {
  HWND window = nullptr;
  {
    WindowTables& t = Tables();
    std::lock_guard lock(t.mutex);
    const auto it = std::find_if(t.hotKeys.begin(), t.hotKeys.end(),
                                 [&](const HotKeyEntry& k) { return k.id == id; });
    if (it == t.hotKeys.end()) return false;
    window = it->window;
  }
  // A window of another thread gets the message sent (the system runs it on
  // that thread); our own is posted and then delivered by a message loop.
  if (::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) {
    ::SendMessageA(window, WM_HOTKEY, static_cast<WPARAM>(id), 0);
    return true;
  }
  if (!::PostMessageA(window, WM_HOTKEY, static_cast<WPARAM>(id), 0)) return false;
  MSG message;
  while (::PeekMessageA(&message, window, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
    ::DispatchMessageA(&message);
  }
  return true;
}

int LiveWindowCount() {
  WindowTables& t = Tables();
  std::lock_guard lock(t.mutex);
  // The system destroys an ending thread's windows without a message to
  // the thread; those handles are no windows any more.
  std::erase_if(t.windows, [](HWND window) { return !::IsWindow(window); });
  return static_cast<int>(t.windows.size());
}

}  // namespace ctkit::platform
