"""A device class of the Device base's tests and the fixtures that make one.

`conn` is a recording connection (sim.recording_conn.RecordingConn) that keeps
every line it is handed and answers with scripted results; `device` is a
ProbeDev on it. Test modules import both fixtures by name: `device` here is
not the service's stand-in of sim.service_fixtures.
"""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.recording_conn import RecordingConn


class ProbeDev(dev.Device):
    """A device class of the tests: a few keys of its own."""

    seen_during_init = None

    def _initDevCmd(self):
        super()._initDevCmd()
        # What the hook can rely on while it runs.
        ProbeDev.seen_during_init = (self._logger.name, self._endian, "_qFWVer" in self._cmd_list)
        self._cmd_list["_setTDD"] = ("TDD", RspType.RSP_INT)
        self._cmd_list["_setFastBeamMode"] = ("FAST_BEAM_MODE_", RspType.RSP_INT)
        self._cmd_list["_setExtSPI"] = ("ExternalSPI:EN_", RspType.RSP_INT)
        self._cmd_list["_setPattern"] = ("SET_PATTERN", RspType.RSP_STRING)
        self._cmd_list["_setPatternIdData"] = (b"SET_PATTERN_ID_DATA", RspType.RSP_LIST)
        self._cmd_list["_queryICMode"] = ("QUERY_TDD", RspType.RSP_STRING)
        self._cmd_list["queryTCEnable"] = ("QUERY_TC", RspType.RSP_INT)
        self._cmd_list["_setGain"] = ("GAIN:", RspType.RSP_INT)

    def queryTCEnable(self):
        return RetType(data="method")


@pytest.fixture
def conn():
    return RecordingConn()


@pytest.fixture
def device(conn):
    return ProbeDev("SN001", "10.77.0.9", dev.VYXDevType.DEV_OSTRA.value, conn)
