// The two start-up queries the module makes.
#include "allocation_hooks.h"
#include "ctkit/host.h"

extern "C" {

int32_t HostFirstUse(void) {
  ctkit::host::FirstUseCalled();
  return 1;
}

int32_t HostQueryDefault(void) { return ctkit::host::QueryDefaultValue(); }

}  // extern "C"
