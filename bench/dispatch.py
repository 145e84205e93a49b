"""What the service adds to a device operation, service.op(sn, ...), set
against a loopback command round trip.

Every device operation of a script takes this road, so the service's share
(finding the operation, the serial number and the device, then the call)
should be lost in the exchange with the instrument. Timed, in rounds whose
blocks run back to back in a rotating order:
  - N calls of service.op(sn, ...), N calls of service.op(..., sn=sn), and N
    calls of the same operation on the device object directly;
  - ROUND_TRIPS loopback round trips: _TCPConn.sendCmd with the line server
    of bench/line_server.py in a process of its own, client and server
    pinned as bench/tcp_roundtrip.py pins them.
Per round, the forwarding overhead is (forwarded block - direct block) / N,
and its share is that over the round trip of the same round; the figure is
the median of the per-round shares. Goal: the forwarding overhead <= 2.5 %
of the round trip. The device is created in web mode, so the forwarded
operation itself never leaves the process. Run with the built package on
PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/dispatch.py
"""

import os
import statistics
import sys
import tempfile

from line_server import pinned_server
from timing import finish, interleaved_rounds, need_package

N = 20_000
ROUND_TRIPS = 1000
ROUNDS = 31
GOAL = 0.025


def main():
    need_package()
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXCommService import _TCPConn
    from orvanta.VYXUtils import RetType
    from orvanta.VYXUtils import _RspType as RspType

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
    server, pinned = pinned_server(b"\x2a")
    conn = None
    try:
        svc = OrvantaService(lambda sn, cmd, rsp: ok, "bench")
        assert svc.initDev("SNB", "nowhere", dev_type).RetCode.name == "OK"
        d = svc.itself("SNB")  # the device object, as the service holds it
        conn = _TCPConn(server.host, server.port)
        if not conn.initConnection():
            raise RuntimeError("could not connect to the line server")

        def direct():
            for _ in range(N):
                d.op(1, x=2)

        def forwarded():
            for _ in range(N):
                svc.op("SNB", 1, x=2)

        def forwarded_by_keyword():
            for _ in range(N):
                svc.op(1, sn="SNB", x=2)

        def round_trips():
            for _ in range(ROUND_TRIPS):
                conn.sendCmd("STAT:OPER?\r\n", RspType.RSP_INT)

        print(f"dispatch: client pinned: {pinned}; line server in process {server.proc.pid}")
        print(f"timed, {ROUNDS} rounds of back-to-back blocks in rotating order: {N} direct device calls, {N} "
              f"service.op(sn, ...), {N} service.op(..., sn=sn), {ROUND_TRIPS} loopback round trips")
        rounds = interleaved_rounds({"direct": direct, "service.op(sn, ...)": forwarded,
                                     "service.op(..., sn=sn)": forwarded_by_keyword, "round trip": round_trips},
                                    ROUNDS)
        rt = [w / ROUND_TRIPS * 1e6 for w, _ in rounds["round trip"]]
        direct_us = [w / N * 1e6 for w, _ in rounds["direct"]]
        print(f"  loopback round trip (_TCPConn.sendCmd): {statistics.median(rt):.2f} us "
              f"(middle half of the rounds {statistics.quantiles(rt, n=4)[0]:.2f}-{statistics.quantiles(rt, n=4)[2]:.2f})")
        print(f"  direct device call: {statistics.median(direct_us):.3f} us")
        goals = []
        for name in ("service.op(sn, ...)", "service.op(..., sn=sn)"):
            extra = [w / N * 1e6 - base for (w, _), base in zip(rounds[name], direct_us)]
            shares = [e / r for e, r in zip(extra, rt)]
            lo, _, hi = statistics.quantiles(shares, n=4)
            share = statistics.median(shares)
            print(f"  {name}: adds {statistics.median(extra):.3f} us per call; share of the same round's round trip "
                  f"{100 * share:.2f} % (middle half {100 * lo:.2f}-{100 * hi:.2f} %)")
            goals.append((f"{name} adds <= {100 * GOAL:.1f} % of a round trip ({100 * share:.2f} %)", share <= GOAL))
        return finish("dispatch", goals)
    finally:
        if conn is not None:
            conn.closeConnection()
        server.__exit__()
        dev._unregisterDevClass(dev_type)


if __name__ == "__main__":
    sys.exit(main())
