// _TCPConn: the LAN connection. Every operation may wait on the socket or on
// the connection's lock, so each one lets go of the interpreter first.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "common/release.hpp"
#include "common/value_caster.hpp"
#include "comm/registry.hpp"
#include "orvanta/comm/tcp_connection.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace orvanta;
using orvanta::comm::DevConnection;
using orvanta::comm::TcpConnection;

namespace {

using Release = py::ReleasedCall;

void bindTcp(nb::module_& m) {
    // Order 20 puts _TCPConn after DevConnection at 10. HOST, PORT and _TCPConn__TIMEOUT are read
    // through the core's accessors on each access.
    nb::class_<TcpConnection, DevConnection>(m, "_TCPConn")
        .def(nb::init<std::string, int>(), "address"_a = TcpConnection::kDefaultAddress,
             "port"_a = TcpConnection::kDefaultPort)
        .def_ro_static("BUF_SIZE", &TcpConnection::BUF_SIZE)
        .def_prop_ro("HOST", &TcpConnection::host)
        .def_prop_ro("PORT", &TcpConnection::port)
        .def_prop_ro("_TCPConn__TIMEOUT", &TcpConnection::timeout)
        .def("initConnection", nb::overload_cast<int>(&TcpConnection::initConnection), Release(), "retry"_a = TcpConnection::kOpenAttempts)
        .def("getConnAvailable", &TcpConnection::getConnAvailable, Release(), "Check connection is ready or not.")
        .def("setConnTimeout", &TcpConnection::setConnTimeout, Release(), "timeout"_a = nb::none())
        .def("_set_tcp_keepalive", &TcpConnection::setTcpKeepalive, Release(), "after_idle_sec"_a = 10,
             "interval_sec"_a = 5, "max_fails"_a = 4, "Must set keep-alive after connection.")
        .def("sendCmd", &TcpConnection::sendCmd, Release(), "cmd"_a, "rspType"_a = RspType::RSP_NONE,
             "user_delay"_a = 0.01)
        .def("closeConnection", &TcpConnection::closeConnection, Release())
        .def("pureSendTcpCmd", &TcpConnection::pureSendTcpCmd, Release(), "cmd"_a)
        .def("pureRecvTcp", &TcpConnection::pureRecvTcp, Release(), "bufSize"_a = TcpConnection::BUF_SIZE)
        .def(
            "sendRawBytes",
            [](TcpConnection& c, nb::bytes data) {
                // The bytes are copied into a std::string while the lock is held, because the
                // Python object must not be read once the lock is released.
                std::string copy(data.c_str(), data.size());
                py::Released release;
                return c.sendRawBytes(copy);
            },
            "data"_a)
        .def(
            "recvRawBytes",
            [](TcpConnection& c, long bufSize) {
                std::string got;
                {
                    py::Released release;
                    // The receive waits without the lock. The Python bytes object is built only
                    // after the lock is taken back at the end of this block.
                    got = c.recvRawBytes(bufSize);
                }
                // Using the explicit size keeps any NUL bytes in the received data.
                return nb::bytes(got.data(), got.size());
            },
            "bufSize"_a = TcpConnection::BUF_SIZE)
        .def("__repr__", &TcpConnection::repr);
}

const orvanta::py::comm::RegisterBinder reg(orvanta::py::comm::kBindTcp, "_TCPConn", bindTcp);

}  // namespace
