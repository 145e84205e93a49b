// What the Lumo models share: the model's and the band's share of
// construction, and the answer of a switched-off operation.
#include "orvanta/lumo/models.hpp"

#include <algorithm>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::lumo {

namespace {

// The accepted types act as a map keyed by device type: a type already
// there keeps its place.
void accept(Lumo& d, std::int64_t type) {
    std::vector<std::int64_t> types = d.supportDevTypes();
    if (std::find(types.begin(), types.end(), type) != types.end()) return;
    types.push_back(type);
    d.setSupportDevTypes(std::move(types));
}

}  // namespace

void shapeModel(Lumo& d, std::string_view module, Layout layout) {
    d.logger().debug("{} init", module);
    d.setLayout(std::move(layout));
    if (!enumFromValue<VYXDevType>(d.devtype()))
        throw ValueError(pyfmt::repr(d.devtype()) + " is not a valid VYXDevType");
    accept(d, d.devtype());
}

void shapeBand(Lumo& d, const Band& band) {
    auto info = d.currentDevClassInfo();
    d.logger().debug("{} init", info ? info->className : std::string_view("None"));
    if (band.freq) d.setFreq(Value(*band.freq));
    Value tc = Value::list();
    for (std::int64_t v : band.tc) tc.push(Value(v));
    d.constructDefaultTC(tc);
    for (VYXDevType t : band.accepted) accept(d, static_cast<std::int64_t>(t));
}

RetType disabledOperation(std::string_view name, std::string_view className) {
    return RetType(RetCode::ERROR_NOT_SUPPORT, std::string(name) + " is not supported in " + std::string(className));
}

}  // namespace orvanta::lumo
