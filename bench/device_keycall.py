"""Cost of a keyed device call against handing the same line to the same
connection directly.

Both sides use one Python connection that answers at once, so the ratio shows
what the Device base adds to a command (key look-up, line building, the
ending, the crossing into the core and back). No goal: the figure is for
reading. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/device_keycall.py
"""


import sys

import orvanta.vyxdev.device as dev
from lumo_rig import TESTS  # noqa: F401  (puts tests/ on the path)
from sim.recording_conn import RecordingConn
from timing import compare, need_package, report
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType

N = 20_000
OK = RetType(data=0)


class InstantConn(RecordingConn):
    """Keeps nothing, so that neither side of the figure pays for a record."""

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        return OK


class BenchDev(dev.Device):
    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_setModule"] = ("MODULE_CTRL_", RspType.RSP_INT)


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    conn = InstantConn()
    d = BenchDev("SNB", "127.0.0.1", 20, conn)
    arg = "1,0,1,2,3,4,5,6,7"
    line = "MODULE_CTRL_" + arg + "\r\n"

    def direct():
        for _ in range(N):
            conn.sendCmd(line, RspType.RSP_INT, 0.01)

    def keyed():
        for _ in range(N):
            d._setModule(arg)

    def send_cmd():
        for _ in range(N):
            d._sendCMD("MODULE_CTRL_" + arg, RspType.RSP_INT)

    for name, fn in (("keyed call", keyed), ("_sendCMD", send_cmd)):
        report("device_keycall", compare(fn, direct, N), name, "the direct connection call", {})
    print("device_keycall goal: none, the figure is for reading")


if __name__ == "__main__":
    sys.exit(main())
