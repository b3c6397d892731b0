// The shared library's own part: the module entry point driven from library
// load on systems whose loader does not call it. Linked into the shared
// library only. The exported functions come from the module libraries' own
// objects, which the shared library takes whole.
#include "ctkit/filter.h"
#include "platform/platform.h"

namespace {

#if !defined(_WIN32)
// The Windows loader calls DllMain itself.
__attribute__((constructor)) void AttachOnLoad() {
  DllMain(ctkit::platform::ExecutableModule(), DLL_REASON_PROCESS_ATTACH, nullptr);
}
#endif

}  // namespace
