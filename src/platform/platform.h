// The operating-system seam. Everything the module needs from the system
// goes through here, and no other folder includes an OS header. The
// interface speaks plain integers and opaque handles so that a Win32 backend
// can stand beside the POSIX one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctkit::platform {

// ---- Threads ---------------------------------------------------------------

// The system's identifier of the calling thread (never 0).
std::uint32_t CurrentThreadId();

// Called on a thread that is ending, once per thread that asked for it with
// WatchCurrentThreadExit. Set once; later calls replace the handler.
using ThreadExitHandler = void (*)();
void SetThreadExitHandler(ThreadExitHandler handler);
// Asks for the thread-exit handler to run when the calling thread ends.
// Returns false when the system cannot arrange it.
bool WatchCurrentThreadExit();

// ---- Paths and files ---------------------------------------------------------

// Writes the system's temporary directory, with a trailing separator, into
// `buffer` (NUL-terminated, cut to fit). Returns its length, 0 on failure.
std::size_t TemporaryPath(char* buffer, std::size_t capacity);

// True when `path` names an existing file that can be opened for reading.
bool FileExists(const char* path);

// Raw files for the host kernel's default file services. Every file is
// binary. Handles are non-negative; -1 reports a failure.
enum FileOpenOption : std::uint32_t {
  kFileReadWrite = 1u << 0,  // otherwise read only
  kFileWriteOnly = 1u << 1,
  kFileCreate = 1u << 2,
  kFileTruncate = 1u << 3,
  kFileExclusive = 1u << 4,
  kFileAppend = 1u << 5,
  kFileCreateReadOnly = 1u << 6,  // a created file gets no write permission
};
std::intptr_t OpenFile(const char* name, std::uint32_t options);
// Bytes transferred (short only at the end of the file or on error), or -1.
std::int64_t ReadFile(std::intptr_t file, void* buffer, std::size_t count);
std::int64_t WriteFile(std::intptr_t file, const void* buffer, std::size_t count);
// origin: 0 start, 1 current, 2 end. The new position, or -1.
std::int64_t SeekFile(std::intptr_t file, std::int64_t offset, int origin);
bool CloseFile(std::intptr_t file);

// ---- Modules and resources -------------------------------------------------

using ModuleHandle = void*;

// The module handle of the process's executable (never null).
ModuleHandle ExecutableModule();

// A resource of the executable's resource section: its bytes, or the
// system's error number. Executables without resource sections have none.
struct ResourceView {
  const void* data;
  std::size_t size;
  std::uint32_t error;  // 0 when found
};
inline constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr std::uint32_t kErrorResourceNameNotFound = 1814;

ResourceView FindResource(ModuleHandle module, const char* type, std::uint32_t id);

// ---- Caller memory probes ----------------------------------------------------

// True when every byte of [address, address + size) can be read. A size of
// 0 is readable. The range is never touched when it is not.
bool ProbeReadable(const void* address, std::size_t size);
// True when every byte of the range can be written. The probe reads each
// page's first byte and writes it back, as the system's own probes do.
bool ProbeWritable(void* address, std::size_t size);

// ---- Arithmetic -------------------------------------------------------------

// number × numerator ÷ denominator with a 64-bit intermediate, rounded half
// away from zero; -1 when the denominator is 0 or the result overflows.
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator);

// ---- Processor features -------------------------------------------------------

enum CpuFeature : std::uint32_t {
  kCpuMmx = 1u << 0,
  kCpuSse = 1u << 1,
  kCpuSse2 = 1u << 2,
  kCpuSsse3 = 1u << 3,
  kCpuSse41 = 1u << 4,
  kCpuAvx2 = 1u << 5,
};
// The features of this processor, limited by ForceCpuFeatures.
std::uint32_t CpuFeatures();
// Pins the features reported (for tests); ~0u restores the real ones.
void ForceCpuFeatures(std::uint32_t mask);

// ---- The hot-key window -------------------------------------------------------

using WindowHandle = void*;
enum WindowMessage : std::uint32_t {
  kMsgCreate = 0x0001,
  kMsgDestroy = 0x0002,
  kMsgHotKey = 0x0312,
};
// Returns -1 from kMsgCreate to refuse the creation.
using WindowProcedure = std::intptr_t (*)(WindowHandle window, std::uint32_t message,
                                          std::uintptr_t wParam, std::intptr_t lParam);

bool RegisterWindowClass(const char* className, WindowProcedure procedure, ModuleHandle module);
bool UnregisterWindowClass(const char* className, ModuleHandle module);
// A top-most, untitled pop-up window of `className` without parent or menu;
// null when the class is unknown or its procedure refused the creation.
// `createParam` reaches the procedure as the lParam of kMsgCreate.
WindowHandle CreateTopmostPopup(const char* className, ModuleHandle module, int x, int y,
                                int width, int height, void* createParam);
// A pointer-sized value kept with the window for its procedure.
void SetWindowUserData(WindowHandle window, void* data);
void* GetWindowUserData(WindowHandle window);
bool IsWindow(WindowHandle window);
bool DestroyWindow(WindowHandle window);
std::intptr_t DefaultWindowProcedure(WindowHandle window, std::uint32_t message,
                                     std::uintptr_t wParam, std::intptr_t lParam);
// System-wide hot keys: one id per window; registering an id that is taken
// by another window fails.
bool RegisterHotKey(WindowHandle window, int id, std::uint32_t modifiers, std::uint32_t virtualKey);
bool UnregisterHotKey(WindowHandle window, int id);

// For tests: delivers a press of hot key `id` to the window holding it.
// Returns false when no window holds it.
bool DeliverHotKey(int id);
// For tests: the number of live windows and registered classes.
int LiveWindowCount();
bool IsWindowClassRegistered(const char* className);

}  // namespace ctkit::platform
