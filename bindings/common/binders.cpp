/*
 * Binds a module by running each of its registered binders, lowest order first.
 */
#include "common/binders.hpp"

#include <algorithm>

namespace orvanta::py {

void runBinders(const std::vector<BinderEntry>& list, nb::module_& m) {
    // Sorts a copy, so the shared registry list keeps its registration order.
    auto all = list;
    // Stable, so equal orders run in registration order: orders 2, 1, 1 run the second, third,
    // then first.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const auto& b : all) b.fn(m);
}

}  // namespace orvanta::py
