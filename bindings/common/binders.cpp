#include "common/binders.hpp"

#include <algorithm>
#include <vector>

namespace orvanta::py {

namespace {

struct BinderEntry {
    int order;
    const char* name;
    Binder fn;
};

std::vector<BinderEntry>& binders() {
    static std::vector<BinderEntry> all;
    return all;
}

}  // namespace

RegisterBinder::RegisterBinder(int order, const char* name, Binder fn) { binders().push_back({order, name, fn}); }

void bindAll(nb::module_& m) {
    auto all = binders();
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const auto& b : all) b.fn(m);
}

}  // namespace orvanta::py
