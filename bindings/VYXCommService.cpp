// orvanta.VYXCommService: connections, scanners and the communication services.
#include <nanobind/nanobind.h>

#include "comm/registry.hpp"
#include "common/module.hpp"

NB_MODULE(VYXCommService, m) {
    orvanta::py::setUpModule();
    m.doc() = "Connections to instruments (LAN, serial port, USB, web), the scanners that find them and the "
              "communication services the OrvantaService uses.";
    // Modules are set up first, then the foundation modules are imported, and only then are the
    // comm module's types registered on m by bindAll.
    orvanta::py::importFoundation();
    orvanta::py::bindAll<orvanta::py::comm::Module>(m);
}
