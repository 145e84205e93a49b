// Lumo: temperature compensation.
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

// Adds the temperature-compensation calls. The public queries carry docstrings, while
// _constructDefaultTC, _checkTCConfig and _setTCChainConfig have underscore names and no
// docstrings. _constructDefaultTC needs per_IC_config, and chain_idx goes through Truncated before
// setTCChainConfig sees it.
void bindLumoTC(LumoClass& cls) {
    cls.def("_constructDefaultTC", op(&Lumo::constructDefaultTC), "per_IC_config"_a)
        .def("queryTCEnable", op(&Lumo::queryTCEnable),
             "Whether temperature compensation is on: RetData is 1 (on) or 0 (off).")
        .def("queryTCConfig", op(&Lumo::queryTCConfig),
             "The temperature-compensation settings: RetData is the per-chain, per-IC configuration.")
        .def("_checkTCConfig", op(&Lumo::checkTCConfig))
        .def("_setTCChainConfig", opWith<Truncated>(&Lumo::setTCChainConfig), "chain_idx"_a)
        .def("getTemperatureADC", op(&Lumo::getTemperatureADC),
             "The ICs' temperature sensors, raw: RetData is a flat list of ADC values (ints), one per IC, chain by "
             "chain.");
}

}  // namespace orvanta::py::lumo
