/*
 * Looks controls up by name, scales twips to pixels and derives the tab order, all from the
 * constant layout table.
 */
#include "app/common/WindowLayout.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hidfw::layout {

const Control& control(std::string_view name) {
  const auto found = std::find_if(Controls.begin(), Controls.end(),
                                  [name](const Control& c) { return c.name == name; });
  if (found == Controls.end()) throw std::out_of_range("no control " + std::string(name));
  return *found;
}

int toPixels(int twips, int dpi) {
  const long long scaled = static_cast<long long>(twips) * dpi;
  // Adding half the divisor before dividing rounds to nearest: 285 twips at 120 dpi give 34200,
  // then 34920 / 1440 = 24.
  return static_cast<int>((scaled + TwipsPerInch / 2) / TwipsPerInch);
}

std::array<std::string_view, 4> focusOrder() {
  std::array<const Control*, 4> takers{};
  std::size_t n = 0;
  // The table must hold exactly four such controls: at() throws on a fifth, and a missing one
  // leaves a null pointer for the sort to dereference.
  for (const Control& c : Controls)
    if (c.kind == Kind::Button || c.kind == Kind::Track || c.kind == Kind::Strip) takers.at(n++) = &c;
  std::sort(takers.begin(), takers.end(),
            [](const Control* a, const Control* b) { return a->tabIndex < b->tabIndex; });
  std::array<std::string_view, 4> names{};
  std::transform(takers.begin(), takers.end(), names.begin(),
                 [](const Control* c) { return c->name; });
  return names;
}

}  // namespace hidfw::layout
