// orvanta.VYXCommService: connections, scanners and the communication services.
#include <nanobind/nanobind.h>

#include <algorithm>

#include "comm/registry.hpp"
#include "common/module.hpp"

namespace orvanta::py::comm {
std::vector<BinderEntry>& binders() {
    static std::vector<BinderEntry> all;
    return all;
}
}  // namespace orvanta::py::comm

NB_MODULE(VYXCommService, m) {
    orvanta::py::setUpModule();
    orvanta::py::importFoundation();
    auto all = orvanta::py::comm::binders();
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const auto& b : all) b.fn(m);
}
