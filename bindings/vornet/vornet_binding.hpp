// The Vornet class is bound from one file per area (bindings/vornet/*.cpp);
// bindings/DevVornet.cpp makes the classes and calls them in order.
#pragma once

#include "lumo/model_binding.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::py::vornet {

namespace nb = nanobind;
using ::orvanta::vornet::Vornet;
using VornetClass = ::orvanta::py::lumo::ModelClass<Vornet, ::orvanta::lumo::Lumo>;

// The RF-mode read-back, the read-outs and the polarisation settings (vornet_core.cpp).
void bindVornetCore(VornetClass& cls);
// The register-step computation, the common gain and the channel switches (vornet_control.cpp).
void bindVornetControl(VornetClass& cls);

}  // namespace orvanta::py::vornet
