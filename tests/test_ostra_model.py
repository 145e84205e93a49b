"""Ostra: construction (one firmware query, the IF and LO ranges by
firmware), the command table, the module's constants, maps, enumerations and
path selector, the two bases, and the gain and phase step conversions."""

import logging
import math

import pytest

import orvanta.vyxdev.DevOstra as ostra
from orvanta.vyxdev.DevOstra import Ostra
from orvanta.VYXPublic import CellRFMode, RetCode
from orvanta.VYXPublic import POLARIZATION_TYPE as POL
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.BeamSwitchController import BeamSwitchController
from orvanta.vyxdev.device import Device

KEYS = {
    "_getSysStatus": "GET_SYS_STATUS",
    "_setLoFreq": "SET_LO_FREQ",
    "_getLoFreq": "GET_LO_FREQ",
    "_getLoStatus": "GET_LO_STATUS",
    "_setRFFreq": "SET_RF_FREQ",
    "_getRFFreq": "GET_RF_FREQ",
    "_setRefSource": "SET_REF_CONFIG",
    "_getRefSource": "GET_REF_CONFIG",
    "_getRefStatus": "GET_REF_STATUS",
    "_setBeam": "SETBEAM",
    "_setTRx": "TDD",
    "_getTRx": "TDD?",
    "_setBficConfig": "SET_BFIC_CONFIG",
    "_setAllBficEnable": "SET_BEAM_ENABLE",
    "_setUdicAtt": "SET_UDIC_ATT",
    "_getBficPdet": "GET_BFIC_PDET",
    "_getBeamAngle": "GET_BEAM_ANGLE",
    "_getAntEleEirp": "GET_ANT_ELE_EIRP",
}
FAST_BEAM_KEYS = {"_getExtCtrl", "_setExtCtrl", "_setBeamPatternEnable", "_getBeamPatternEnable", "_eraseBeamPattern",
                  "_setBeamPatternStoreTDBS", "_setBeamPatternStoreFBS", "_applyBeamPatternToBFIC"}
OLD = {"RF": (26000000, 29000000), "IF": (5000000, 8000000), "LO": (18000000, 24000000)}
NEW = {"RF": (26000000, 29000000), "IF": (4000000, 10000000), "LO": (16000000, 25000000)}


@pytest.mark.parametrize(
    "fw, ranges",
    [
        ("1.0.0", OLD),
        # Every number counts: a fourth number, even 0, makes a newer version.
        ("1.0.0.0", NEW),
        ("1.0.0.1", NEW),
        ("1.1.0", NEW),
        ("0.9.9.9", OLD),
        (None, OLD),  # the query refused
    ],
)
def test_construction_asks_the_firmware_once_and_takes_its_ranges(ostra_rig, fw, ranges):
    rig = ostra_rig(fw_version=fw) if fw else ostra_rig(refused={"GET_FW_VER"})
    assert rig.ret.RetCode is RetCode.OK, rig.ret.RetMsg
    assert rig.sim.lines() == ["GET_FW_VER"]
    rig.sim.received.clear()
    range_ = rig.svc.getUdRange(rig.sn)
    assert range_.RetCode is RetCode.OK and range_.RetMsg is None
    assert range_.RetData == ranges and list(range_.RetData) == ["RF", "IF", "LO"]
    assert rig.sim.lines() == []  # the ranges are the object's, nothing is asked
    d = rig.device()
    assert (d._if_freq_min, d._if_freq_max, d._lo_freq_min, d._lo_freq_max) == (*ranges["IF"], *ranges["LO"])
    assert d._fw_ver == (VER(fw) if fw else VER("0"))


def test_construction_log_line_and_model(ostra_rig, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.OS1")
    rig = ostra_rig()
    records = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == f"Dev.{rig.sn}"]
    assert (logging.DEBUG, f"[{rig.sn}] DevOstra init") in records
    d = rig.device()
    assert (d._dfu_support, d._fpga_support, d._slot) == (True, True, 0)
    assert (d._az_max, d._el_max, d._array_gain, d._element_pattern) == (60, 30, 18.06, 0.0)
    assert (d._rf_freq_min, d._rf_freq_max) == (26000000, 29000000)


def test_command_table_is_the_base_keys_and_26(ostra_rig):
    table = ostra_rig().device()._cmd_list
    base = set(Device("B", "127.0.0.1", 0, None)._cmd_list)
    assert set(table) - base == set(KEYS) | FAST_BEAM_KEYS
    assert len(set(KEYS) | FAST_BEAM_KEYS) == 26 and not (set(KEYS) | FAST_BEAM_KEYS) & base
    for key, text in KEYS.items():
        assert tuple(table[key]) == (text, RspType.RSP_STRING)


def test_two_bases_in_order_with_the_controllers_own_operations():
    assert Ostra.__mro__.index(Device) < Ostra.__mro__.index(BeamSwitchController)
    assert issubclass(Ostra, Device) and issubclass(Ostra, BeamSwitchController)
    for name in ("getFastParallelMode", "setFastParallelMode", "eraseFastBeamConfig", "beam_pattern_mgr"):
        assert name not in vars(Ostra) and name not in vars(Device)
        assert getattr(Ostra, name) is vars(BeamSwitchController)[name]
    assert Ostra.__abstractmethods__ == frozenset()


def test_module_constants_maps_and_enumerations():
    assert (ostra._MAX_UD_GAIN_DB, ostra._MAX_UD_GAIN_STEPS, ostra._MAX_BF_GAIN_DB) == (30, 200, 10)
    assert (ostra._MIN_BF_GAIN_STEPS, ostra._MAX_BF_GAIN_STEPS, ostra._MAX_BF_GAIN_STEP_PER_IC) == (3, 13, 10)
    assert ostra._RF_MODE_MAP == {"tx": 0, "rx": 1} and ostra._POL_MAP == {"pol_1": 0, "pol_2": 1}
    assert list(ostra._SYNTHESIS_OFFSET.items()) == [(2, 0), (3, 180), (4, 90), (5, 270)]
    members = {
        ostra._LO_STATUS: {"LO_LOCKED": 0, "LO_UNLOCKED": 17},
        ostra._REF_STATUS: {"REF_LOCKED_IN": 0, "REF_LOCKED_EXT": 1, "REF_UNLOCKED": 17},
        ostra._SYS_STATUS: {"SYS_NORMAL": 0, "SYS_ERROR": 17},
        ostra._REF_SOURCE: {"INTERNAL": 0, "EXTERNAL_10M": 1, "EXTERNAL_100M": 2},
        ostra._TMode: {"TX_A": 0, "TX_B": 1, "RX_A": 2, "RX_B": 3},
    }
    for enum, expected in members.items():
        assert {m.name: m.value for m in enum} == expected
        assert all(m == m.value for m in enum)  # integer enumerations
    t = ostra._TMode
    assert ostra._TMODE_LOOKUP == {(0, 0): t.TX_A, (1, 0): t.TX_B, (0, 1): t.RX_A, (1, 1): t.RX_B}
    assert ostra.POL is POL and ostra._ICMode.TX.value == 1


@pytest.mark.parametrize(
    "pol, rf_mode, expected",
    [
        (POL.POL_2, CellRFMode.RX, "RX_B"),
        (1, 0, "TX_B"),
        (0, 1, "RX_A"),
        ("1", 0.9, "TX_B"),  # int() of text digits and of a float
        (True, CellRFMode.TX, "TX_B"),
    ],
)
def test_path_selector(pol, rf_mode, expected):
    assert ostra._PolTRx2TMode(pol, rf_mode) is ostra._TMode[expected]


@pytest.mark.parametrize(
    "pol, rf_mode, error, text",
    [
        (0, -1, ValueError, "Invalid combination of polarization and RF mode: pol=0, rf_mode=-1"),
        (2, 0, ValueError, "Invalid combination of polarization and RF mode: pol=2, rf_mode=0"),
        (POL.POL_H, CellRFMode.STANDBY, ValueError,
         "Invalid combination of polarization and RF mode: pol=POLARIZATION_TYPE.POL_H, rf_mode=CellRFMode.STANDBY"),
        ("x", 0, ValueError, "invalid literal for int() with base 10: 'x'"),
        (None, 0, TypeError, "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
    ],
)
def test_path_selector_refusals(pol, rf_mode, error, text):
    with pytest.raises(error) as e:
        ostra._PolTRx2TMode(pol, rf_mode)
    assert str(e.value) == text


@pytest.mark.parametrize(
    "db, ic, steps",
    [(0.125, "UD", 0), (0.375, "UD", 2), (0.75, "BF", 2), (1.25, "BF", 2), (-1.0, "UD", -4), (2, "BF", 4),
     (12.375, "UD", 50), (1e3, "UD", 4000)],
)
def test_gain_steps(ostra_rig, db, ic, steps):
    assert ostra_rig().device()._dB2Step(db, ic) == steps


@pytest.mark.parametrize("deg, steps", [(359.0, 64), (-8.4375, -2), (45, 8), (2.8125, 0), (8.4375, 2), (360, 64),
                                        (-5.625, -1)])
def test_phase_steps(ostra_rig, deg, steps):
    assert ostra_rig().device()._Deg2Step(deg) == steps


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda d: d._dB2Step(1.0, "ud"), ValueError, "Unknown IC type: ud"),
        (lambda d: d._dB2Step(1.0, 5), TypeError, None),
        (lambda d: d._dB2Step("1", "UD"), TypeError, None),
        (lambda d: d._dB2Step(math.nan, "UD"), ValueError, "cannot convert float NaN to integer"),
        (lambda d: d._dB2Step(math.inf, "BF"), OverflowError, "cannot convert float infinity to integer"),
        (lambda d: d._Deg2Step(-math.inf), OverflowError, "cannot convert float infinity to integer"),
    ],
)
def test_step_conversion_refusals(ostra_rig, call, error, text):
    with pytest.raises(error) as e:
        call(ostra_rig().device())
    if text:
        assert str(e.value) == text
