// Lumo: temperature compensation.
#include "common/args.hpp"
#include "common/value_caster.hpp"
#include "lumo/lumo_binding.hpp"

namespace orvanta::py::lumo {

using namespace nb::literals;

void bindLumoTC(LumoClass& cls) {
    cls.def("_constructDefaultTC", op(&Lumo::constructDefaultTC), "per_IC_config"_a)
        .def("queryTCEnable", op(&Lumo::queryTCEnable))
        .def("queryTCConfig", op(&Lumo::queryTCConfig))
        .def("_checkTCConfig", op(&Lumo::checkTCConfig))
        .def("_setTCChainConfig", opWith<Truncated>(&Lumo::setTCChainConfig), "chain_idx"_a)
        .def("getTemperatureADC", op(&Lumo::getTemperatureADC));
}

}  // namespace orvanta::py::lumo
