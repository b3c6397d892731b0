// Compiled into the fuzz build's module only. A fuzz target feeds many
// thousand profiles a second through hosts such as ctconv, which create their
// transforms through the module's entry points; sampling each into the full
// grid would be nearly all of a unit's time. The hook shrinks the grid of
// every transform the process creates from then on, so each build stays
// cheap while every stage, evaluator and failure path is still reached.
#include <cstdint>

#include "color/icc/build.h"

extern "C" __attribute__((visibility("default"))) void CtkitFuzzLimitTransformGrid(std::uint32_t threeInputs,
                                                                                    std::uint32_t fourInputs) {
  ctkit::icc::SetCreationGrid({threeInputs, fourInputs});
}
