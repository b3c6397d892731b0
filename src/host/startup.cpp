// The two start-up queries the module makes.
#include <atomic>

#include "ctkit/host.h"

namespace {
std::atomic<std::int64_t> gFirstUseCalls{0};
std::atomic<int32_t> gQueryDefault{0};
}  // namespace

extern "C" {

int32_t HostFirstUse(void) {
  gFirstUseCalls.fetch_add(1);
  return 1;
}

int32_t HostQueryDefault(void) { return gQueryDefault.load(); }

int64_t HostDiagFirstUseCount(void) { return gFirstUseCalls.load(); }

void HostDiagSetQueryDefault(int32_t value) { gQueryDefault.store(value); }

}  // extern "C"
