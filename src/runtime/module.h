// The module's attach slot, its entry point, and the engine's per-thread mark.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "runtime/thread_slots.h"

namespace ctkit::runtime {

// Marks the calling thread in the engine slot the first time it enters the
// engine. A failure here never stops the engine operation.
void MarkEngineThread();
// The executable's module handle, fetched by the first MarkEngineThread; the
// module in which the engine looks for its resources.
platform::ModuleHandle EngineModule();

// For tests.
SlotHandle AttachSlot();
SlotHandle EngineSlot();
int AttachCount();
int EngineCount();

}  // namespace ctkit::runtime
