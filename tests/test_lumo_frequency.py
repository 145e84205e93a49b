"""Lumo operating frequency and RF mode."""

import logging
import pathlib

import pytest

import orvanta.vyxdev.DevLumo as L
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _webConn
from orvanta.VYXPublic import CellRFMode, RetCode, RFMode
from orvanta.VYXUtils import RetType
from sim.lumo import make_lumo, models
from sim.web_host import WebHost

DATA = pathlib.Path(__file__).parent / "data"
LUMO = dev.VYXDevType.DEV_LUMO.value
CALI_28 = (DATA / "calibration" / "S1_28GHz.csv").read_text().replace("SN,S1", "SN,SN1")
# 27 GHz: its own ranges, so the table in use can be told apart.
CALI_27 = CALI_28.replace("FCENTER,28.0", "FCENTER,27.0").replace("DR,-12,-6,-10,-5", "DR,-12,-6,-9,-4")
KIT = (DATA / "aakit" / "official.csv").read_text()


@pytest.fixture
def lumo(kit_dir, lumo_sims):
    """A preloading model brought up at 28 GHz, with tables for 27 and 28 GHz."""
    (kit_dir / "SN1_28GHz.csv").write_text(CALI_28)
    (kit_dir / "SN1_27GHz.csv").write_text(CALI_27)
    (kit_dir / "AAKIT_official.csv").write_text(KIT)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["PreloadLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    sim.received.clear()
    return d, sim, kit_dir


def dev_messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "Dev.SN1" and (level is None or r.levelno == level)]


# ---- operating frequency ----------------------------------------------------------


@pytest.mark.parametrize("freq, tx_range", [(28, [-10.0, -5.0]), (27.0, [-9.0, -4.0]), (28.0, [-10.0, -5.0])])
def test_a_listed_frequency_reloads_the_table_and_is_kept_as_given(lumo, caplog, freq, tx_range):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    d, sim, _ = lumo
    d._load_beam_table = False
    ret = d.setOperatingFreq(freq)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    got = d.getOperatingFreq().RetData
    assert (got, type(got)) == (freq, type(freq))
    assert d.getDR().RetData["TX"] == tx_range
    # The full load writes the table's compensation again.
    assert sim.lines() == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,3,2,11"]
    assert dev_messages(caplog)[-1] == f"[SN1] Set Freq: {float(freq):.6f} OK"


@pytest.mark.parametrize(
    "freq, files, message",
    [
        (28.05, ("SN1_27GHz.csv", "SN1_28GHz.csv"), "Freq: 28.05 is invalid, available frequency range is [27.0, 28.0]"),
        (29, ("SN1_27GHz.csv", "SN1_28GHz.csv"), "Freq: 29 is invalid, available frequency range is [27.0, 28.0]"),
        (28, (), "Freq: 28 is invalid, available frequency range is []"),
    ],
)
def test_an_unlisted_frequency_is_refused(lumo, caplog, freq, files, message):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    d, sim, folder = lumo
    for name in ("SN1_27GHz.csv", "SN1_28GHz.csv"):
        if name not in files:
            (folder / name).unlink()
    d.setOperatingFreq(27)  # a refusal or a change: either way the next call is measured
    before = d.getOperatingFreq().RetData
    sim.received.clear()
    ret = d.setOperatingFreq(freq)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_FREQ_RANGE, message)
    assert dev_messages(caplog)[-1] == "[SN1] " + message
    assert d.getOperatingFreq().RetData == before
    assert sim.lines() == []


def test_the_beam_table_loader_runs_only_behind_its_flag(lumo, caplog):
    caplog.set_level(logging.WARNING, logger="Dev.SN1")
    d, _, folder = lumo
    d._load_beam_table = False
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    assert dev_messages(caplog, logging.WARNING) == []
    assert d._beam_mgt is None
    d._load_beam_table = True
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    assert d._beam_mgt is not None
    assert (folder / "BeamTable" / "Beam_Configuration_SN1_28GHz.json").exists()


def broken_27(d, sim, folder):
    (folder / "SN1_27GHz.csv").write_text(CALI_27.replace("END\n", ""))


def refused_tc_write(d, sim, folder):
    sim.status["TC_MODULE_CTRL_ "] = 3


@pytest.mark.parametrize(
    "prepare, code",
    [(broken_27, RetCode.ERROR_BF_CALI_PARSE), (refused_tc_write, RetCode.ERROR_BF_TC)],
)
def test_a_failed_change_keeps_the_previous_frequency_and_its_table(lumo, prepare, code):
    d, sim, folder = lumo
    d._load_beam_table = False
    prepare(d, sim, folder)
    ret = d.setOperatingFreq(27)
    assert ret.RetCode is code
    assert d.getOperatingFreq().RetData == 28
    # The store serves the 28 GHz table again, not the one given up.
    assert d.getDR().RetData["TX"] == [-10.0, -5.0]


def test_an_exception_inside_the_load_keeps_the_previous_frequency_and_its_table(lumo):
    d, sim, _ = lumo
    d._load_beam_table = False
    # A chain the trees were not built for: the gain preset fails half-way.
    d._chain_ic_map = [1, 1]
    ret = d.setOperatingFreq(27)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception")
    assert d.getOperatingFreq().RetData == 28
    assert d.getDR().RetData["TX"] == [-10.0, -5.0]


def test_without_a_calibration_store_the_change_is_an_exception(lumo_sims, caplog):
    d = make_lumo(lumo_sims())
    ret = d.setOperatingFreq(27)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception")
    assert d._freq == 28
    records = [r for r in caplog.records if r.name == "Dev.SN1" and r.getMessage() == "[SN1] exception"]
    assert records and records[0].exc_info


def test_custom_calibration_refuses_the_change(lumo):
    d, sim, _ = lumo
    d._is_custom_calibration = True
    assert d.setOperatingFreq(27).RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert d._freq == 28


@pytest.mark.parametrize("freq", ["28", True, None])
def test_frequency_must_be_a_number(lumo, freq):
    d, _, _ = lumo
    with pytest.raises(TypeError):
        d.setOperatingFreq(freq)


# ---- RF mode ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "polarizations, mode, line, stored",
    [
        (1, RFMode.TX, "TDD 1", RFMode.TX),
        (1, RFMode.RX, "TDD 2", RFMode.RX),
        (1, 1, "TDD 2", RFMode.RX),
        (2, 1, "TDD 2", CellRFMode.RX),
        (2, 0, "TDD 1", CellRFMode.TX),
        (2, CellRFMode.STANDBY, "TDD 0", CellRFMode.STANDBY),
    ],
)
def test_set_rf_mode(lumo_sims, caplog, polarizations, mode, line, stored):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    sim = lumo_sims()
    d = make_lumo(sim)
    d._num_polarization = polarizations
    ret = d.setRFMode(mode)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines()[1:] == [line]
    assert d.getRFMode().RetData is stored
    assert d._rf_mode is stored
    assert dev_messages(caplog)[-1] == f"[SN1] Set RF mode: {stored.name}"


def test_refused_modes_keep_the_previous_one(lumo_sims):
    sim = lumo_sims()
    d = make_lumo(sim)
    assert d.setRFMode(RFMode.RX).RetCode is RetCode.OK
    sim.status["TDD "] = 3
    ret = d.setRFMode(RFMode.TX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "[SN1] Set RF mode: TX to device and return error: 3")
    assert d.getRFMode().RetData is RFMode.RX


@pytest.mark.parametrize(
    "mode, slots, message",
    [
        (9, None, "[Exception] Invalid RF mode: 9"),
        (-1, None, "[Exception] Invalid RF mode: -1"),
        (RFMode.TX, [1, 2], "[Exception] Invalid RF mode: 0"),  # no slots on this model
    ],
)
def test_invalid_modes_send_nothing(lumo_sims, caplog, mode, slots, message):
    sim = lumo_sims()
    d = make_lumo(sim)
    ret = d.setRFMode(mode, slots)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, message)
    assert sim.lines() == ["GET_FW_VER"]
    assert d._rf_mode is None
    record = [r for r in caplog.records if r.name == "Dev.SN1"][-1]
    assert record.getMessage() == "[SN1] " + message and record.exc_info


@pytest.mark.parametrize("slots", ["1,2", (1, 2), 3])
def test_slots_must_be_a_list(lumo_sims, slots):
    sim = lumo_sims()
    d = make_lumo(sim)
    with pytest.raises(TypeError):
        d.setRFMode(RFMode.TX, slots)
    assert sim.lines() == ["GET_FW_VER"]


class SlotLumo(L.Lumo):
    def _convertDictToList(self, slots):
        return sum(1 << (s - 1) for s in slots)


@pytest.mark.parametrize("slots, line", [([1, 3], "TDD 1,1,5"), ([], "TDD 1,1,0"), ([4], "TDD 1,1,8")])
def test_slots_go_as_the_models_mask(lumo_sims, slots, line):
    sim = lumo_sims()
    d = make_lumo(sim, cls=SlotLumo)
    assert d.setRFMode(RFMode.TX, slots).RetCode is RetCode.OK
    assert sim.lines()[1:] == [line]
    assert sim.tdd == [int(v) for v in line[4:].split(",")]


def test_an_ok_answer_without_data_is_a_refusal():
    host = WebHost()
    host.replies = [RetType(RetCode.OK, None, "v1.2.10"), RetType(RetCode.OK)]
    d = L.Lumo("SN1", "127.0.0.1", LUMO, _webConn("SN1", host, "client"))
    ret = d.setRFMode(RFMode.RX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "[SN1] Set RF mode: RX to device and return error code: OK")
    assert host.calls[-1][1] == "TDD 2\r\n"


def test_no_mode_yet(lumo_sims, caplog):
    d = make_lumo(lumo_sims())
    ret = d.getRFMode()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")
    assert dev_messages(caplog)[-1] == "[SN1] Please call setRFMode() first"
    with pytest.raises(ValueError, match="Please call setRFMode"):
        d._getICRFMode()


def test_ic_mode_follows_the_name(lumo_sims):
    d = make_lumo(lumo_sims())
    assert d.setRFMode(RFMode.RX).RetCode is RetCode.OK
    assert d._getICRFMode() is L._ICMode.RX
    assert d._getICRFMode(RFMode.TX) is L._ICMode.TX
    assert d._getICRFMode(CellRFMode.STANDBY) is L._ICMode.STANDBY


def test_through_the_service(workdir, lumo_sims):
    sim = lumo_sims()
    svc = OrvantaService(working_root=str(workdir))
    (workdir / "files" / "SN1_28GHz.csv").write_text(CALI_28)
    assert svc.initDev("SN1", sim.host, LUMO).RetCode is RetCode.OK
    assert svc.setRFMode("SN1", RFMode.RX).RetCode is RetCode.OK
    assert svc.getRFMode("SN1").RetData is RFMode.RX
    assert svc.getFrequencyList("SN1").RetData == [28.0]
    assert svc.setOperatingFreq("SN1", 28).RetCode is RetCode.OK
    assert svc.getOperatingFreq("SN1").RetData == 28
    assert svc.setOperatingFreq("SN1", 27).RetCode is RetCode.ERROR_FREQ_RANGE
    svc.DeInitDev("SN1")
