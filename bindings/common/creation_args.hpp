// The creation arguments of a device class's constructor: serial number,
// address, device type and connection, and for the classes that take it the
// interface kind. By position only, as the service and the model classes
// hand them on; a keyword is refused by the call itself. The signature keeps
// the names a reader knows them by.
#pragma once

#include <nanobind/nanobind.h>

#include "orvanta/public/enums.hpp"

#define ORVANTA_CREATION_ARGS                                                                        \
    ::nanobind::arg(), ::nanobind::arg(), ::nanobind::arg(), ::nanobind::arg().none(),                \
        ::nanobind::sig("def __init__(self, sn: str, address: str, devtype: int, connection: "       \
                        "orvanta.VYXUtils._CoreObject | None, /) -> None")

#define ORVANTA_CREATION_ARGS_WITH_INTERFACE                                                         \
    ::nanobind::arg(), ::nanobind::arg(), ::nanobind::arg(), ::nanobind::arg().none(),                \
        ::nanobind::arg() = ::orvanta::DevInterface::LAN,                                             \
        ::nanobind::sig("def __init__(self, sn: str, address: str, devtype: int, connection: "       \
                        "orvanta.VYXUtils._CoreObject | None, devinterface: orvanta.VYXPublic.DevInterface = " \
                        "orvanta.VYXPublic.DevInterface.LAN, /) -> None")
