"""The device base learns the FPGA version when a gate first needs it:
"GET_FPGA_VER" once, kept once read; a version set on the object is used as
it is."""

import pickle

import pytest

from orvanta.VYXCommService import _TCPConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER
from orvanta.vyxdev.device import Device, VYXDevType

GATE = VER("0.2.4.4")


@pytest.fixture
def gated(ostra_sims):
    """gated(**sim_kw) -> (device with an FPGA, simulator); nothing sent yet."""

    def make(**kw):
        sim = ostra_sims(**kw)
        conn = _TCPConn(sim.host, sim.port)
        assert conn.initConnection() is True
        d = Device("SN5", sim.host, VYXDevType.DEV_OSTRA.value, conn)
        d._fpga_support = True
        return d, sim

    return make


@pytest.mark.parametrize("fpga, code", [("0.2.4.4", RetCode.OK), ("v0.2.5", RetCode.OK), ("0.2.4.3", RetCode.ERROR_FW_NOT_SUPPORT)])
def test_first_gate_asks_once_and_the_answer_is_kept(gated, fpga, code):
    d, sim = gated(fpga_version=fpga)
    assert sim.lines() == []
    for _ in range(3):
        assert d.checkFPGAVersion(GATE).RetCode is code
    assert sim.lines() == ["GET_FPGA_VER"]
    assert d._fpga_ver == VER(fpga)


def test_a_version_set_on_the_object_is_used_as_it_is(gated):
    d, sim = gated(fpga_version="0.2.4.4")
    d._fpga_ver = VER("0.2.4.3")
    assert d.checkFPGAVersion(GATE).RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    d._fpga_ver = VER("0.3")
    assert d.checkFPGAVersion(GATE).RetCode is RetCode.OK
    assert sim.lines() == []


def test_a_failed_query_is_the_gates_answer_and_is_asked_again(gated):
    d, sim = gated(fpga_version="0.2.4.4")
    sim.refused = {"GET_FPGA_VER"}
    first = d.checkFPGAVersion(GATE)
    assert first.RetCode is not RetCode.OK
    sim.refused = set()
    assert d.checkFPGAVersion(GATE).RetCode is RetCode.OK
    assert d.checkFPGAVersion(GATE).RetCode is RetCode.OK
    assert sim.lines() == ["GET_FPGA_VER", "GET_FPGA_VER"]


def test_no_fpga_no_question(gated):
    d, sim = gated()
    d._fpga_support = False
    assert d.checkFPGAVersion(GATE).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert sim.lines() == []


def test_an_unknown_version_stays_unknown_across_saving(gated):
    d, sim = gated(fpga_version="0.2.4.4")
    assert d._fpga_ver is None
    conn, d.connection = d.connection, None  # a LAN connection is not saved
    back = pickle.loads(pickle.dumps(d))
    back.connection = conn
    assert back._fpga_ver is None
    assert back.checkFPGAVersion(GATE).RetCode is RetCode.OK
    assert sim.lines() == ["GET_FPGA_VER"] and back._fpga_ver == VER("0.2.4.4")
    # None forgets a version: the next gate asks again.
    back._fpga_ver = None
    assert back.checkFPGAVersion(GATE).RetCode is RetCode.OK
    assert sim.lines() == ["GET_FPGA_VER", "GET_FPGA_VER"]
