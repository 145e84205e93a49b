"""The device base's operation rows (key, argument formatter, reply reader,
guards, failure code and message), run by a family that exists only in C++
(tests/fakes/fake_operations.cpp, type 90) through the service."""

import logging

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.core_fakes import COMPILES, load_core_fake
from sim.tcp_instrument import REFUSE

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

ROWS_TYPE = 90


@pytest.fixture(scope="session")
def fake_rows(tmp_path_factory):
    return load_core_fake("fake_operations.cpp", tmp_path_factory.mktemp("rows"))


@pytest.fixture
def rig(workdir, fake_rows, tcp_instruments):
    sim = tcp_instruments(table={"GET_SN": b"unit-7\r\n", "GET_FW_VER": b"v9\r\n", "GET_HW_VER": b"2.0\r\n"})
    svc = OrvantaService(working_root=str(workdir))

    def make(sn):
        svc.scanDevices(callback=lambda mode, i: RetType(data=[f"{sn},{sim.host},{ROWS_TYPE}"]))
        assert svc.initDev(sn).RetCode is RetCode.OK
        return svc, sim

    return make


def test_a_reader_makes_the_result_and_a_formatter_the_argument(rig):
    svc, sim = rig("R1")
    assert svc.querySN("R1").RetData == "UNIT-7"
    assert svc.queryHWVer("R1").RetData == "2.0"
    assert sim.lines() == ["GET_SN", "GET_HW_VER ALL"]


def test_a_guard_refuses_before_anything_is_sent(rig, caplog):
    svc, sim = rig("DENY-1")
    ret = svc.queryFWVer("DENY-1")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, "Version not asked of DENY-1")
    assert sim.lines() == []
    assert "[DENY-1] Version not asked of DENY-1" in [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    svc2, _ = rig("R2")
    assert svc2.queryFWVer("R2").RetData == "v9"


def test_a_failed_exchange_answers_the_rows_code(rig, caplog):
    svc, sim = rig("R3")
    sim.inject(REFUSE)
    ret = svc.queryHWVer("R3")
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_CMD_PARAM, "HW version not read")
    # The exchange's own failure is in the log; a row without a code of its
    # own hands the failure back unchanged.
    assert any(r.getMessage().startswith("[R3] HW version not read: ") for r in caplog.records)
    sim.inject(REFUSE)
    assert svc.querySN("R3").RetCode not in (RetCode.OK, RetCode.ERROR_CMD_PARAM)
