"""The Hollin box through the service: connection reset and bring-up, its
command set with "\\n" endings, the LO forms by firmware version, the static
address and the state word."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import UD_REF, RetCode, UDState
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevHollin import Hollin
from sim.converter import HollinSim, bring_up, brought_up
from sim.tcp_instrument import INVALID
from sim.web_host import WebHost

SN = "HOL-1"
HOLLIN = dev.VYXDevType.DEV_UD_00F.value
ITEMS = ["PLO_LOCK", "CH1", "CH2", "OUT_10M", "OUT_100M", "SOURCE_100M", "LED_100M", "PWR_5V", "PWR_9V"]


def state(digits):
    return dict(zip(ITEMS, (int(c) for c in digits)))


@pytest.fixture
def sim(workdir, converter_sims):
    return converter_sims(cls=HollinSim)


@pytest.fixture
def svc(sim):
    svc, ret = bring_up(sim, SN, HOLLIN)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    sim.new_lines()
    return svc


@pytest.fixture
def box(sim):
    return brought_up(sim, Hollin, SN, HOLLIN)


def test_bring_up(sim, workdir, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev." + SN)
    caplog.set_level(logging.DEBUG, logger="UDDeltaTbl")
    (workdir / "files").mkdir(exist_ok=True)
    (workdir / "files" / f"{SN}.csv").write_text("250\n")
    svc, ret = bring_up(sim, SN, HOLLIN)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    # The service's connection was closed and a new one opened before the first line.
    assert (sim.connections, sim.disconnects) == (2, 1)
    assert sim.new_lines() == ["QUERYFWV?", "QUERYHWV?", "UDGETSTATE"]
    assert all(not raw.endswith(b"\r") for raw in sim.received_bytes)
    messages = [r.getMessage() for r in caplog.records]
    assert f"[{SN}] DevHollin init" in messages
    assert [m for m in messages if m.startswith("Update delta freq")] == ["Update delta freq to 250"]
    r = svc.getUDState(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, state("100000000"))
    assert sim.new_lines() == ["UDGETSTATE"]


def test_command_table(box, sim):
    table = box._cmd_list
    assert "_qLoaderVer" not in table and "_setDFUMode" not in table
    own = {
        "_querySN": "QUERYSN?", "_qHWVer": "QUERYHWV?", "_qFWVer": "QUERYFWV?", "_qMAC": "QUERYMAC?",
        "_resetIP": "RESET_STATIC_IP", "_resetIPReboot": "RESET_STATIC_IP_REBOOT", "_setLOFreq": "FREQ",
        "_setLOFreqNS": "FREQ:NOSAVE", "_queryFreq": "QUERYFREQ?", "_getState": "UDGETSTATE",
        "_setState": "UDSETSTATE",
    }
    assert {k: table[k] for k in own} == {k: (v, RspType.RSP_STRING) for k, v in own.items()}
    assert table["_getAllStatus"] == ("GET_ALL_STATUS", RspType.RSP_STRING)
    assert box._cmd_ending == "\n"
    assert box._delta_mgt is not None
    assert not hasattr(box, "_ref")


def test_web_mode_sends_one_connect_line(workdir):
    host = WebHost()
    svc = OrvantaService(web_callback=host, web_client_id="client")
    ret = svc.initDev(SN, "127.0.0.9", HOLLIN)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert host.calls[0] == (SN, "connect:127.0.0.9:1", RspType.RSP_NONE)


@pytest.mark.parametrize("fw, line", [
    ("v2.1.3", "UDFREQ 24000000 RFFREQ 29000000 IFFREQ 5000000"),
    ("v2.0", "UDFREQ 24000000 RFFREQ 29000000 IFFREQ 5000000"),
    ("v2.1.4", "FREQ 24000000"),
    ("v2.1.3.0", "FREQ 24000000"),
    ("v3.0.0", "FREQ 24000000"),
])
def test_lo_form_by_firmware(workdir, converter_sims, fw, line):
    sim = converter_sims(cls=HollinSim)
    sim.fw = fw
    svc, ret = bring_up(sim, SN, HOLLIN)
    sim.new_lines()
    r = svc.setUDFreq(SN, 24000000.9, 29000000, 5000000.5, forceSend=True)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert sim.new_lines() == [line]


def test_lo_read_back_on_old_firmware_sends_nothing(workdir, converter_sims, caplog):
    sim = converter_sims(cls=HollinSim)
    sim.fw = "v2.1.3"
    svc, _ = bring_up(sim, SN, HOLLIN)
    sim.new_lines()
    r = svc.getUDFreq(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"UDFreq": 0, "RFFreq": 0, "IFFreq": 0})
    assert sim.new_lines() == []
    assert f"[{SN}] This FW ver not support query current frequency from UD" in [m.getMessage() for m in caplog.records]


@pytest.mark.parametrize("reply, code, data", [
    ("24000000", RetCode.OK, {"UDFreq": 24000000, "RFFreq": 0, "IFFreq": 0}),
    ("24.0e6", RetCode.ERROR_CMD, None),
    ("lock", RetCode.ERROR_CMD, None),
])
def test_lo_read_back(svc, sim, reply, code, data):
    sim.script("QUERYFREQ?", reply)
    r = svc.getUDFreq(SN)
    assert (r.RetCode, r.RetData) == (code, data)
    if data:
        assert type(r.RetData["UDFreq"]) is int
    else:
        assert r.RetMsg == "Exception"
    assert sim.new_lines() == ["QUERYFREQ?"]


# ---- static address -------------------------------------------------------------------

@pytest.mark.parametrize("fw", ["v3.0.2.1", "v3.0.2.0", "v2.1.3"])
def test_static_address_needs_newer_firmware(box, sim, caplog, fw):
    box._fw_ver = VER(fw)
    shown = VER(fw)
    msg = f"This FW ver: {shown} not support query Static IP, please upgrade to v3.1.0 or later."
    for r in (box.queryStaticIP(), box.resetStaticIP(), box.resetStaticIP(True)):
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FW_NOT_SUPPORT, msg)
    assert sim.new_lines() == []
    assert [r.levelno for r in caplog.records if r.getMessage() == f"[{SN}] {msg}"] == [logging.ERROR] * 3


@pytest.mark.parametrize("call, replies, lines, code", [
    (lambda s: s.queryStaticIP(SN), {}, ["GET_STATIC_IP"], RetCode.OK),
    (lambda s: s.resetStaticIP(SN, True), {}, ["RESET_STATIC_IP_REBOOT"], RetCode.OK),
    (lambda s: s.resetStaticIP(SN, reboot=True), {"RESET_STATIC_IP_REBOOT": INVALID}, ["RESET_STATIC_IP_REBOOT"],
     RetCode.ERROR_SEND_CMD),
    (lambda s: s.resetStaticIP(SN), {}, ["RESET_STATIC_IP", "REBOOT"], RetCode.OK),
    # A refusal without the number 0 as data: no reboot.
    (lambda s: s.resetStaticIP(SN), {"RESET_STATIC_IP": INVALID}, ["RESET_STATIC_IP"], RetCode.ERROR_SEND_CMD),
])
def test_static_address(svc, sim, call, replies, lines, code):
    for command, reply in replies.items():
        sim.script(command, reply)
    r = call(svc)
    assert r.RetCode is code
    assert sim.new_lines() == lines


# ---- state word --------------------------------------------------------------------------

@pytest.mark.parametrize("reply", ["100000000", "1000000000000", "1"])
def test_a_reply_of_the_wrong_length(box, sim, reply):
    before = box._Hollin__state
    sim.script("UDGETSTATE", reply)
    r = box.getUDState()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, f"Invalid state: {reply}")
    assert box._Hollin__state == before


@pytest.mark.parametrize("item, data", [
    (UDState.NO_SET, state("110000101")),
    (UDState.CH1, 1),
    (1, 1),
    (UDState.PWR_9V, 1),
    (UDState.SOURCE_100M, 0),
])
def test_state_read(box, sim, item, data):
    sim.digits = [int(c) for c in "110000101"]
    r = box.getUDState(item)
    assert (r.RetCode, r.RetData) == (RetCode.OK, data)
    assert sim.new_lines() == ["UDGETSTATE"]


def test_a_code_other_than_ok(box, sim):
    sim.script("UDGETSTATE", "1200000002")
    r = box.getUDState()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "Unknown UD state:120000000(2)")
    assert box._Hollin__state["CH1"] == 2


@pytest.mark.parametrize("reply", ["1x00000000", "100000000999", "10000000a0"])
def test_a_garbled_word(box, sim, reply):
    sim.script("UDGETSTATE", reply)
    r = box.getUDState()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "UD state checking exception")


@pytest.mark.parametrize("unlocked, reads", [(1, 2), (11, 12)])
def test_lock_wait(box, sim, unlocked, reads):
    # The eleventh wait's read is examined too: a box locking on it is locked.
    sim.unlocked_reads = unlocked
    r = box.getUDState()
    assert (r.RetCode, r.RetData) == (RetCode.OK, state("100000000"))
    assert sim.new_lines() == ["UDGETSTATE"] * reads


def test_never_locks(svc, sim):
    sim.unlocked_reads = 100
    r = svc.getUDState(SN)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_PLO_UNLOCK, "PLO unlock for 3.3s")
    assert sim.new_lines() == ["UDGETSTATE"] * 12


@pytest.mark.parametrize("new, item, word", [
    (UD_REF.EXTERNAL, UDState.SOURCE_100M, "110001101"),
    (1, UDState.SOURCE_100M.value, "110001101"),
    (0, UDState.CH1, "100000101"),
    (True, UDState.CH2, "111000101"),
    (state("100110000"), UDState.NO_SET, "100110000"),
    (dict(state("100110000"), SOURCE_100M=UD_REF.EXTERNAL), UDState.NO_SET, "100111000"),
])
def test_state_write(box, sim, new, item, word):
    sim.digits = [int(c) for c in "110000101"]
    box.getUDState()
    sim.new_lines()
    r = box.setUDState(new, item)
    assert (r.RetCode, r.RetData) == (RetCode.OK, state(word))
    assert sim.new_lines() == ["UDSETSTATE " + word]


@pytest.mark.parametrize("new, item", [
    ({"PLO_LOCK": 1}, UDState.NO_SET),  # items missing
    (dict(state("100000000"), CH1="1\n"), UDState.NO_SET),  # would put a second line on the wire
    (dict(state("100000000"), CH1=10), UDState.NO_SET),
    (2, UDState.SOURCE_100M),
    ("1", UDState.CH1),
    (1, 42),
    (1, "CH1"),
])
def test_a_state_that_cannot_be_written_sends_nothing(svc, sim, caplog, new, item):
    r = svc.setUDState(SN, new, item)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    assert sim.new_lines() == []


def test_a_single_item_needs_the_cache(box, sim):
    box._Hollin__state = {}
    r = box.setUDState(1, UDState.CH1)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    assert sim.new_lines() == []


def test_an_unknown_item_to_read_sends_nothing(svc, sim):
    r = svc.getUDState(SN, 42)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getUDState")
    assert sim.new_lines() == []
