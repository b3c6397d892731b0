// How every kernel family picks its fast rows: once, from the processor's
// features, along a chain of forms listed from the weakest instruction set
// to the strongest. A form is a row function or a record of them; a null
// form is one not built for this target. Each family offers
// `<Family>For(features)`, the choice for any feature mask (tests pin masks
// with it), and `Chosen<Family>()`, the choice for this processor, made on
// first use and kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ctkit::color {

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

}  // namespace ctkit::color
