// orvanta.VYXPublic: the public enumerations and records.
#include <nanobind/nanobind.h>

#include "common/enums.hpp"
#include "common/module.hpp"
#include "orvanta/public/enums.hpp"

namespace nb = nanobind;
using namespace orvanta;

NB_MODULE(VYXPublic, m) {
    py::setUpModule();

    py::bindEnum<RetCode>(m);
    py::bindEnum<DevInterface>(m);
    py::bindEnum<ScanFilter>(m);
    py::bindEnum<RFMode>(m);
    py::bindEnum<CellRFMode>(m);
    py::bindEnum<BeamType>(m);
    py::bindEnum<POLARIZATION>(m);
    py::bindEnum<POLARIZATION_TYPE>(m);
    py::bindEnum<POLAR_SYNTHESIS>(m);
    py::bindEnum<UD_REF>(m);
    py::bindEnum<UD_PLO>(m);
    py::bindEnum<UDState>(m);
    py::bindEnum<UDFreq>(m);
    py::bindEnum<UD_LO_CONFIG>(m);
    py::bindEnum<UD_SN_TYPE>(m);
    py::bindEnum<VeskState>(m);
    py::bindEnum<VESK_SYS>(m);
    py::bindEnum<IPMode>(m);
    py::bindEnum<DUT_SYSTEM_STATE>(m);
    py::bindEnum<FBSMode>(m);
}
