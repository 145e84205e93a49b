"""What the Vornet reads back: its operating status, its register
configuration, and the polarisation synthesis setting it keeps."""

import copy
import logging

import pytest

from orvanta.VYXPublic import CellRFMode, POLAR_SYNTHESIS, POLARIZATION, RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevVornet import Vornet
from sim.tcp_instrument import REFUSE

STATUS = [10, 11, 12, 13, 20, 21, 22, 23, 73, 0, 3300, 500, 1650, 1800, 100, 180]


# ---- operating status ------------------------------------------------------------


def test_the_status_map(vornet_cell):
    d, sim = vornet_cell
    ret = d.getOperatingStatus()
    assert sim.lines() == ["STAT:OPER?"]
    assert ret.RetData == {
        "pdet": {"horizon": [10, 11, 12, 13], "vertical": [20, 21, 22, 23]},
        "temperature": 80.84,
        "power": {"vddPa": {"V": 3300, "I": 500, "P": 1650}, "vdd1v8": {"V": 1800, "I": 100, "P": 180}},
    }
    assert list(ret.RetData) == ["pdet", "temperature", "power"]


def test_the_status_shows_as_its_map(vornet_cell):
    # Printed, written as JSON and read as the map itself would be, and read
    # afresh each time.
    d, sim = vornet_cell
    ret = d.getOperatingStatus()
    as_map = RetType(data=ret.RetData)
    assert (str(ret), ret.toJson()) == (str(as_map), as_map.toJson())
    first = ret.RetData
    first["pdet"]["horizon"].append(99)
    assert ret.RetData["pdet"]["horizon"] == [10, 11, 12, 13]


@pytest.mark.parametrize("raw, celsius", [(73, 80.84), (100, 56.0), (0, 148.0), (161, -0.12)])
def test_temperature(vornet_cell, raw, celsius):
    d, sim = vornet_cell
    sim.stat = STATUS[:8] + [raw] + STATUS[9:]
    t = d.getOperatingStatus().RetData["temperature"]
    assert (t, type(t)) == (celsius, float)


def test_the_unused_field_changes_nothing(vornet_cell):
    d, sim = vornet_cell
    first = d.getOperatingStatus().RetData
    sim.stat = STATUS[:9] + [-77] + STATUS[10:]
    assert d.getOperatingStatus().RetData == first


@pytest.mark.parametrize("text", [",".join(map(str, STATUS[:15])), ",".join(map(str, STATUS + [1]))])
def test_a_wrong_count_is_a_state_error(vornet_cell, caplog, text):
    d, sim = vornet_cell
    sim.stat_text = text
    ret = d.getOperatingStatus()
    msg = "FW returns the wrong numbers of operating status"
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_BF_STATE, msg, None)
    assert any(r.levelno == logging.ERROR and r.getMessage().endswith(msg) for r in caplog.records)


@pytest.mark.parametrize("bad", ["1.5", "", "x"])
def test_a_field_that_is_no_integer_raises(vornet_cell, bad):
    d, sim = vornet_cell
    sim.stat_text = ",".join(map(str, STATUS[:15])) + "," + bad
    with pytest.raises(ValueError):
        d.getOperatingStatus()


@pytest.mark.parametrize("tail", [["x"], ["1", "1.5"], ["", "2"]])
def test_a_bad_field_beyond_the_sixteenth_still_raises(vornet_cell, tail):
    # Every field is read before the count is looked at.
    d, sim = vornet_cell
    sim.stat_text = ",".join(list(map(str, STATUS)) + tail)
    with pytest.raises(ValueError, match="invalid literal for int"):
        d.getOperatingStatus()


@pytest.mark.parametrize("field, value", [("+5", 5), ("-0", 0), ("1_000", 1000), ("007", 7), ("-42", -42),
                                          ("9223372036854775807", 2**63 - 1), ("-9223372036854775807", -(2**63 - 1)),
                                          ("0", 0), ("999999999999999999", 10**18 - 1),
                                          ("1234567890123456789", 1234567890123456789), (" 12", 12), ("12 ", 12)])
def test_a_field_is_read_as_int_reads_it(vornet_cell, field, value):
    d, sim = vornet_cell
    sim.stat_text = ",".join([field] + list(map(str, STATUS[1:])))
    assert d.getOperatingStatus().RetData["pdet"]["horizon"] == [value, 11, 12, 13]


@pytest.mark.parametrize("field", ["1__0", "_1", "1_", "-", "+", "1 2", "0x1f", "--1", "12x", "1-2"])
def test_a_field_int_refuses_raises(vornet_cell, field):
    d, sim = vornet_cell
    sim.stat_text = ",".join([field] + list(map(str, STATUS[1:])))
    with pytest.raises(ValueError, match="invalid literal for int"):
        d.getOperatingStatus()


def test_blanks_around_fields_are_read_over(vornet_cell):
    d, sim = vornet_cell
    sim.stat_text = ", ".join(map(str, STATUS))
    assert d.getOperatingStatus().RetData["pdet"]["vertical"] == [20, 21, 22, 23]


@pytest.mark.parametrize("level", [logging.DEBUG, logging.INFO])
@pytest.mark.parametrize(
    "read, record",
    [
        (lambda d: d.getOperatingStatus(), "[IC_Stat] "),
        (lambda d: d.getOperatingConfig(CellRFMode.TX), "[Mod_Config] "),
    ],
    ids=["status", "config"],
)
def test_the_read_back_map_is_a_debug_record_only(vornet_cell, caplog, level, read, record):
    d, sim = vornet_cell
    caplog.set_level(level, logger="Dev.SN1")
    data = read(d).RetData
    written = [r.getMessage() for r in caplog.records if record in r.getMessage()]
    if level == logging.DEBUG:
        assert len(written) == 1 and written[0].endswith(record + str(data))
    else:
        assert written == []


def test_the_status_key_follows_a_table_changed_between_polls(vornet_cell):
    d, sim = vornet_cell
    assert d.getOperatingStatus().RetCode is RetCode.OK
    d._cmd_list["_queryStat"] = ("STAT:OPER:ALL?", RspType.RSP_STRING)
    d.getOperatingStatus()  # the simulator may refuse a command it does not know
    del d._cmd_list["_queryStat"]
    assert d.getOperatingStatus().RetCode is RetCode.ERROR_METHOD_NOT_FOUND
    assert sim.lines() == ["STAT:OPER?", "STAT:OPER:ALL?"]


@pytest.mark.parametrize(
    "read, line",
    [(lambda d: d.getOperatingStatus(), "STAT:OPER?"),
     (lambda d: d.getOperatingConfig(CellRFMode.RX), "QUERY_MODULE_CH_CONFIG 2")],
    ids=["status", "config"],
)
def test_a_failed_status_query_is_handed_back(vornet_cell, read, line):
    # The command layer's own result, the mirror as it was.
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    sim.inject(REFUSE)
    ret = read(d)
    assert ret.RetCode is not RetCode.OK
    assert (ret.RetMsg, ret.RetData) == (f"Wrong response(0xFF), please check cmd:{line} is valid or not", None)
    assert d._dev_config == before


def test_a_field_that_is_no_integer_is_the_dispatchers_error(vornet_rig):
    """Through the service the device's raise is the dispatcher's ERROR (the
    communication service's own status path keeps answering ERROR_BF_STATE)."""
    r = vornet_rig()
    r.sim.stat_text = ",".join(map(str, STATUS[:15])) + ",1.5"
    ret = r.svc.getOperatingStatus(r.sn)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getOperatingStatus")


# ---- register configuration --------------------------------------------------------


@pytest.mark.parametrize("mode, line", [(CellRFMode.TX, "QUERY_MODULE_CH_CONFIG 1"), (CellRFMode.RX, "QUERY_MODULE_CH_CONFIG 2"),
                                        (0, "QUERY_MODULE_CH_CONFIG 1")])
def test_a_mode_is_read_back_by_its_ic_code(vornet_cell, mode, line):
    d, sim = vornet_cell
    sim.config_text[int(line[-1])] = ",".join(str(v) for v in range(26))
    ret = d.getOperatingConfig(mode)
    assert sim.lines() == [line]
    assert ret.RetData == {
        "HORIZON": {"DISABLE": [[[0, 1, 2, 3]]], "PHASE": [[[9, 10, 11, 12]]], "GAIN": [[[4, 5, 6, 7]]], "COM_STEP": [[8]]},
        "VERTICAL": {"DISABLE": [[[13, 14, 15, 16]]], "PHASE": [[[22, 23, 24, 25]]], "GAIN": [[[17, 18, 19, 20]]],
                     "COM_STEP": [[21]]},
    }
    name = CellRFMode(mode).name
    assert d._dev_config[name] == ret.RetData
    # A copy: changing it changes nothing of the device's.
    ret.RetData["HORIZON"]["COM_STEP"][0][0] = 99
    assert d._dev_config[name]["HORIZON"]["COM_STEP"] == [[8]]


def test_a_longer_reply_uses_its_first_block(vornet_cell):
    d, sim = vornet_cell
    sim.config_text[1] = ",".join(str(v) for v in range(52))
    assert d.getOperatingConfig(CellRFMode.TX).RetData["VERTICAL"]["PHASE"] == [[[22, 23, 24, 25]]]


@pytest.mark.parametrize("count", [13, 25, 27])
def test_a_wrong_length_keeps_the_mirror(vornet_cell, count):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    sim.config_text[1] = ",".join("1" * count)
    ret = d.getOperatingConfig(CellRFMode.TX)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "Response length not match, please check network transmission")
    assert d._dev_config == before


@pytest.mark.parametrize("bad", ["x", "", "2.0"])
def test_a_field_that_is_no_integer_raises_and_keeps_the_mirror(vornet_cell, bad):
    d, sim = vornet_cell
    before = copy.deepcopy(d._dev_config)
    sim.config_text[1] = ",".join(["1"] * 25 + [bad])
    with pytest.raises(ValueError):
        d.getOperatingConfig(CellRFMode.TX)
    assert d._dev_config == before


def test_standby_is_refused_without_a_line(vornet_cell, caplog):
    d, sim = vornet_cell
    ret = d.getOperatingConfig(CellRFMode.STANDBY)
    msg = "STANDBY not support get config, only TX/RX"
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_RFMODE, msg)
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR] == ["[SN1] " + msg]
    assert sim.lines() == []
    with pytest.raises(ValueError):
        d.getOperatingConfig(5)


# ---- polarisation synthesis and index ------------------------------------------------


@pytest.mark.parametrize("given, stored, name, logged", [
    (-90, 270, POLAR_SYNTHESIS.LEFT_HAND_CIRCULAR, "Set polarization synthesis to 270 -> "),
    (450, 90, POLAR_SYNTHESIS.RIGHT_HAND_CIRCULAR, "Set polarization synthesis to 090 -> "),
    (720, 0, POLAR_SYNTHESIS.FORWARD, "Set polarization synthesis to 000 -> "),
    (359.5, 359.5, "Unknown", "Set polarization synthesis to 359"),
    (90.0, 90.0, POLAR_SYNTHESIS.RIGHT_HAND_CIRCULAR, "Set polarization synthesis to 090 -> "),
    (-0.5, 359.5, "Unknown", "Set polarization synthesis to 359"),
    # A member named for its offset, and integers of any size, are the whole numbers they are.
    (POLAR_SYNTHESIS.LEFT_HAND_CIRCULAR, 270, POLAR_SYNTHESIS.LEFT_HAND_CIRCULAR, "Set polarization synthesis to 270 -> "),
    (360 * 10**20 + 90, 90, POLAR_SYNTHESIS.RIGHT_HAND_CIRCULAR, "Set polarization synthesis to 090 -> "),
    (-(360 * 10**20) - 90, 270, POLAR_SYNTHESIS.LEFT_HAND_CIRCULAR, "Set polarization synthesis to 270 -> "),
    (10**20, 280, "Unknown", "Set polarization synthesis to 280"),
])
def test_polarisation_synthesis(vornet_cell, caplog, given, stored, name, logged):
    d, sim = vornet_cell
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    assert d._setPolarSynthesis(given).RetCode is RetCode.OK
    got = d._getPolarSynthesis().RetData
    assert (got, type(got)) == (stored, type(stored))
    assert d._getPolarSynthesisName().RetData == name
    message = [r.getMessage() for r in caplog.records if "polarization synthesis" in r.getMessage()][-1]
    if name == "Unknown":
        assert message == "[SN1] " + logged
    else:
        assert message == "[SN1] " + logged + str(name)
    assert sim.lines() == []


@pytest.mark.parametrize("kept, name", [(POLAR_SYNTHESIS.BACKWARD, POLAR_SYNTHESIS.BACKWARD), (180.0, POLAR_SYNTHESIS.BACKWARD),
                                        (10**20, "Unknown"), (-0.0, POLAR_SYNTHESIS.FORWARD)])
def test_a_setting_assigned_as_it_is_is_named(vornet_cell, kept, name):
    d, _ = vornet_cell
    d._delta_polar_phase = kept
    got = d._getPolarSynthesis().RetData
    assert (got, type(got), d._getPolarSynthesisName().RetData) == (kept, type(kept), name)


def test_a_new_device_names_the_forward_synthesis(vornet_cell):
    d, _ = vornet_cell
    assert (d._getPolarSynthesis().RetData, d._getPolarSynthesisName().RetData) == (0, POLAR_SYNTHESIS.FORWARD)


@pytest.mark.parametrize("bad, error", [("90", TypeError), (float("nan"), ValueError), (float("inf"), ValueError)])
def test_a_synthesis_that_is_no_number_keeps_the_setting(vornet_cell, bad, error):
    d, _ = vornet_cell
    d._setPolarSynthesis(90)
    with pytest.raises(error):
        d._setPolarSynthesis(bad)
    assert d._getPolarSynthesis().RetData == 90


@pytest.mark.parametrize("pol, index", [(POLARIZATION.HORIZON, 0), (POLARIZATION.VERTICAL, 1), (POLARIZATION.DUAL, 2)])
def test_polarisation_index(vornet_cell, pol, index):
    assert vornet_cell[0]._getABValue(pol) == index


def test_the_default_kit_fails_without_a_store(vornet_sims):
    from sim.vornet import make_vornet
    import orvanta.vyxdev.device as dev

    d = make_vornet(vornet_sims(), Vornet, dev.VYXDevType.DEV_VORNET)
    with pytest.raises(AttributeError):
        d._constructDefaultAAKit()
