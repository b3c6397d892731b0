// The shared library's own part: the list of what it exports, which keeps
// those functions in the link, and the module entry point driven from library
// load on systems whose loader does not call it. Linked into the shared
// library only.
#include "ctkit/color.h"
#include "ctkit/filter.h"
#include "ctkit/icc.h"
#include "platform/platform.h"

namespace {

[[gnu::used]] void* const kExports[] = {
    reinterpret_cast<void*>(&DllMain),
    reinterpret_cast<void*>(&fltInfo),
    reinterpret_cast<void*>(&fltLoad),
    reinterpret_cast<void*>(&fltSave),
    reinterpret_cast<void*>(&ConvertDirect),
    reinterpret_cast<void*>(&ConversionCreate),
    reinterpret_cast<void*>(&ConversionRun),
    reinterpret_cast<void*>(&ConversionRelease),
    reinterpret_cast<void*>(&IccTransformCreate),
    reinterpret_cast<void*>(&IccTransformCreateXy),
    reinterpret_cast<void*>(&IccTransformRun),
    reinterpret_cast<void*>(&IccTransformRelease),
    reinterpret_cast<void*>(&IccRegisterBuiltinProfile),
};

#if !defined(_WIN32)
// The Windows loader calls DllMain itself.
__attribute__((constructor)) void AttachOnLoad() {
  DllMain(ctkit::platform::ExecutableModule(), DLL_REASON_PROCESS_ATTACH, nullptr);
}
#endif

}  // namespace
