// How every fast row in the module is chosen: once, from the processor's
// features (CpuFeatures, narrowed by the forced mask tests set), along a
// chain of forms listed from the weakest instruction set to the strongest.
// A form is a row function or a record of them; a null form is one not
// built for this target.
//
// Each family offers `<Family>For(features)`, the choice for any feature
// mask (tests pin masks with it), and `Chosen<Family>()`, the choice for
// this processor, made on first use and kept. The forms themselves live in
// files named for their instruction set (name_sse2.cpp, _ssse3, _sse41,
// _avx2), which the build compiles with that set's flags on x86 targets
// only (ctkit_isa_sources, cmake/CtkitOptions.cmake); elsewhere the family
// gives null for them, behind the one guard below.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 on x86 targets (32 and 64 bits), whose processors the per-ISA forms run on.
#if defined(__x86_64__) || defined(__i386__)
#define CTKIT_X86 1
#else
#define CTKIT_X86 0
#endif

namespace ctkit::platform {

template <typename Form>
struct RowForm {
  std::uint32_t features;  // every one of these must be reported
  Form form;
};

// The strongest form whose features are all in `features`; `scalar` when
// none is.
template <typename Form, std::size_t N>
constexpr Form ChooseRows(std::uint32_t features, Form scalar, const RowForm<Form> (&chain)[N]) {
  Form chosen = scalar;
  for (const RowForm<Form>& candidate : chain) {
    if (candidate.form != nullptr && (features & candidate.features) == candidate.features) {
      chosen = candidate.form;
    }
  }
  return chosen;
}

}  // namespace ctkit::platform
