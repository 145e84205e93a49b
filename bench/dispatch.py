"""Cost of reaching a device operation through the service, service.op(sn, ...),
against calling the same operation on the device object directly.

Every device operation of a script takes this road, so the service's share
(look-up of the name, the serial number and the device, the debug-level
check, the call) should stay a small multiple of a plain method call. The
device is created by the direct route in web mode, so nothing leaves the
process. Run with the built package on PYTHONPATH: python3 bench/dispatch.py
"""

import os
import tempfile

import orvanta.vyxdev.device as dev
from timing import best_of
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXUtils import RetType

N = 100_000
OK = RetType(data=0)
DEV_TYPE = dev.VYXDevType.DEV_LUMO.value


class BenchDev(dev.Device):
    def op(self, *args, **kw):
        return OK

    def itself(self):
        return self


def main():
    os.chdir(tempfile.mkdtemp(prefix="orvanta-bench-"))
    dev._registerDevClass(DEV_TYPE, "__main__", "BenchDev")
    try:
        svc = OrvantaService(lambda sn, cmd, rsp: OK, "bench")
        assert svc.initDev("SNB", "nowhere", DEV_TYPE).RetCode.name == "OK"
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

        ref = best_of(direct)
        print(f"direct device call: {ref / N * 1e6:.2f} us per call")
        for name, fn in (("service.op(sn, ...)", forwarded), ("service.op(..., sn=sn)", forwarded_by_keyword)):
            t = best_of(fn)
            print(f"{name}: {t / N * 1e6:.2f} us per call, {t / ref:.2f}x the direct call")
    finally:
        dev._unregisterDevClass(DEV_TYPE)


if __name__ == "__main__":
    main()
