"""The RD tool's RIS controller: its built-in module, no network information,
no boot-loader query and no firmware-update mode, through the service against
the simulated controller."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.risdevice import RISController, RISRdtool
from sim.ris import default_record
from sim.ris_fixtures import sent_by
from sim.tcp_instrument import connect

RDTOOL = dev.VYXDevType.DEV_RIS_RDTOOL.value
CONTROLLER = dev.VYXDevType.DEV_RIS_CONTROLLER.value
NOT_SUPPORTED = "Not support for getting network info on RD Tool"


@pytest.fixture
def tool(workdir, ris_sims):
    """An RD tool brought up through a service on a controller of firmware
    0.1.0.6 that would report two modules if it were asked."""
    from types import SimpleNamespace

    svc = OrvantaService(working_root=str(workdir))
    sim = ris_sims(fw="0.1.0.6", modules={"1": default_record(sn="M-1"), "2": default_record(sn="M-2")})
    ret = svc.initDev("RD1", sim.host, RDTOOL)
    yield SimpleNamespace(svc=svc, sim=sim, sn="RD1", ret=ret)
    svc.DeInitDev("RD1")


def test_bring_up_asks_no_module_information(tool):
    assert tool.ret.RetCode is RetCode.OK, tool.ret.RetMsg
    assert tool.sim.lines() == ["GET_FW_VER", "GET_HW_VER"]
    ret, sent = sent_by(tool, lambda s, sn: s.getRISModuleInfo(sn))
    assert sent == []
    assert ret.RetCode is RetCode.OK
    assert list(ret.RetData) == ["1"]
    module = ret.RetData["1"]
    assert module["module_sn"] == "RIS-7306184-0300" and module["hw_ver"] == "v0"
    assert "features" not in module


def test_network_information_is_refused_and_the_setters_still_send(tool, caplog):
    ret, sent = sent_by(tool, lambda s, sn: s.getNetInfo(sn))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_METHOD_NOT_SUPPORT, NOT_SUPPORTED, None)
    assert sent == []
    assert f"[{tool.sn}] {NOT_SUPPORTED}" in [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    ret, sent = sent_by(tool, lambda s, sn: s.setGateway(sn, "10.0.0.254"))
    assert ret.RetCode is RetCode.OK and sent == ["SET_GATEWAY 10,0,0,254"]


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda s, sn: s.selectPort(sn, 2), RetCode.ERROR_INVALID_PARAMETER),
        # The built-in module's hardware is 0, below what find-me needs.
        (lambda s, sn: s.setFindMe(sn, True, 1), RetCode.ERROR_METHOD_NOT_SUPPORT),
    ],
)
def test_only_the_built_in_module_is_there(tool, call, code):
    ret, sent = sent_by(tool, call)
    assert ret.RetCode is code
    assert sent == []


def test_command_table_and_construction_log(ris_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    sim = ris_sims(fw="0.1.0.6")
    tool = RISRdtool("SN1", sim.host, RDTOOL, connect(sim, timeout=2))
    controller = RISController("SN2", sim.host, CONTROLLER, connect(sim, timeout=2))
    assert "_qLoaderVer" not in tool._cmd_list
    assert set(tool._cmd_list) == set(controller._cmd_list) - {"_qLoaderVer"}
    assert (tool._dfu_support, controller._dfu_support) == (False, True)
    texts = [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"]
    assert "[SN1] RISRdtool init" in texts
    with pytest.raises(TypeError):
        RISRdtool("SN3", sim.host, RDTOOL, connection=connect(sim))


def test_a_scan_never_marks_an_rd_tool_in_firmware_update_mode(workdir):
    svc = OrvantaService()
    entries = [f"RD1,10.77.0.5,{RDTOOL},DFU", f"RC1,10.77.0.6,{CONTROLLER},DFU", f"RD2,10.77.0.7,{RDTOOL}"]

    def scan(mode, interface):
        return RetType(RetCode.OK, None, list(entries))

    assert svc.scanDevices(callback=scan).RetCode is RetCode.OK
    table = svc.getScanInfo().RetData
    assert table == {
        "RD1": ("10.77.0.5", RDTOOL, False),
        "RC1": ("10.77.0.6", CONTROLLER, True),
        "RD2": ("10.77.0.7", RDTOOL, False),
    }
