"""What the service adds to a device operation, service.op(sn, ...), set
against a loopback command round trip.

Every device operation of a script takes this road, so the service's share
(finding the operation, the serial number and the device, then the call)
should be lost in the exchange with the instrument. Two interleaved
comparisons in one run:
  - service.op(sn, ...) against the same operation called on the device
    object directly; the difference per call is the forwarding overhead;
  - the loopback round trip: _TCPConn.sendCmd with the line server of
    bench/line_server.py in a process of its own, client and server pinned
    as bench/tcp_roundtrip.py pins them.
Goal: the forwarding overhead <= 2.5 % of the round trip. The device is
created in web mode, so the forwarded operation itself never leaves the
process. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/dispatch.py
"""

import os
import statistics
import tempfile

from line_server import pinned_server
from timing import block_time, compare, need_package, report

N = 20_000
ROUND_TRIPS = 1000
GOAL = 0.025


def forwarding_overhead():
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXUtils import RetType

    ok = RetType(data=0)
    dev_type = dev.VYXDevType.DEV_LUMO.value

    class BenchDev(dev.Device):
        def op(self, *args, **kw):
            return ok

        def itself(self):
            return self

    globals()["BenchDev"] = BenchDev  # the service finds the class by module and name
    os.chdir(tempfile.mkdtemp(prefix="orvanta-bench-"))
    dev._registerDevClass(dev_type, "__main__", "BenchDev")
    try:
        svc = OrvantaService(lambda sn, cmd, rsp: ok, "bench")
        assert svc.initDev("SNB", "nowhere", dev_type).RetCode.name == "OK"
        d = svc.itself("SNB")  # the device object, as the service holds it

        def direct():
            for _ in range(N):
                d.op(1, x=2)

        def forwarded():
            for _ in range(N):
                svc.op("SNB", 1, x=2)

        def forwarded_by_keyword():
            for _ in range(N):
                svc.op(1, sn="SNB", x=2)

        overheads = {}
        for name, fn in (("service.op(sn, ...)", forwarded), ("service.op(..., sn=sn)", forwarded_by_keyword)):
            result = compare(fn, direct, N)
            report("dispatch", result, name, "direct device call", {})
            overheads[name] = result.difference("wall")
        return overheads
    finally:
        dev._unregisterDevClass(dev_type)


def round_trip_us():
    from orvanta.VYXCommService import _TCPConn
    from orvanta.VYXUtils import _RspType as RspType

    server, _ = pinned_server(b"\x2a")
    with server:
        conn = _TCPConn(server.host, server.port)
        if not conn.initConnection():
            raise RuntimeError("could not connect to the line server")
        try:
            def block():
                for _ in range(ROUND_TRIPS):
                    conn.sendCmd("STAT:OPER?\r\n", RspType.RSP_INT)

            block()  # warm-up
            return statistics.median(block_time(block)[0] for _ in range(21)) / ROUND_TRIPS * 1e6
        finally:
            conn.closeConnection()


def main():
    need_package()
    overheads = forwarding_overhead()
    rt = round_trip_us()
    print(f"loopback round trip (_TCPConn.sendCmd, line server in its own process): {rt:.2f} us")
    for name, extra in overheads.items():
        share = extra / rt
        print(f"{name}: adds {extra:.2f} us per call = {100 * share:.1f} % of a round trip; "
              f"goal <= {100 * GOAL:.1f} %: {'met' if share <= GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
