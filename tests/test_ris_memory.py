"""RIS controller: module port selection, loaded patterns and the pattern
memory, through the service against the simulated controller."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.risdevice import RISController
from sim.ris import default_record
from sim.ris_fixtures import sent_by
from sim.tcp_instrument import connect

TWO_MODULES = {"1": default_record(sn="M-1"), "2": default_record(sn="M-2")}
# 128 bytes whose data holds CR LF: the block must be read by its length.
PATTERN = bytes(range(128))
PATTERN_HEX = PATTERN.hex()
OTHER = bytes([0xA5]) * 128
INVALID_INDEX = (RetCode.ERROR, "Invalid patterns index")


@pytest.fixture
def rig(ris_rig):
    return ris_rig(fw="0.1.0.6", modules=TWO_MODULES)


def errors(caplog, sn):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}" and r.levelno == logging.ERROR]


# ---- ports and loaded patterns ---------------------------------------------------------


@pytest.mark.parametrize(
    "call, lines, code, msg",
    [
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 32767), ["LOAD_PATTERN_ID 32767"], RetCode.OK, None),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 0), ["LOAD_PATTERN_ID 0"], RetCode.OK, None),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 32768), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index"),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, -1), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index"),
        # The index is checked before the module number.
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 40000, 9), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index"),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 5, 9), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 9."),
        # Past what 64 bits hold is out of range like any other index.
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 2**64), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index"),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, -(2**70), 9), [], RetCode.ERROR_INVALID_PARAMETER,
         "Invalid pattern index"),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 1e30, 2), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid pattern index"),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, True), ["LOAD_PATTERN_ID 1"], RetCode.OK, None),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 5, 2), ["SET_RIS_CHANNEL 2", "LOAD_PATTERN_ID 5"], RetCode.OK, None),
        # Module 0 and none name no port: the one selected last is used.
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 5), ["LOAD_PATTERN_ID 5"], RetCode.OK, None),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, 5, 0), ["LOAD_PATTERN_ID 5"], RetCode.OK, None),
        (lambda s, sn: s.applyMemoryPatternToAnt(sn, index=5.9, module_number=2.2), ["SET_RIS_CHANNEL 2", "LOAD_PATTERN_ID 5"],
         RetCode.OK, None),
        (lambda s, sn: s.LoadPatternFromMemory(sn, 7, 1), ["SET_RIS_CHANNEL 1", "LOAD_PATTERN_ID 7"], RetCode.OK, None),
        (lambda s, sn: s.selectPort(sn, 2), ["SET_RIS_CHANNEL 2"], RetCode.OK, None),
        (lambda s, sn: s.selectPort(sn, 3), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 3."),
        (lambda s, sn: s.selectPort(sn, 0), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 0."),
    ],
)
def test_port_and_load_lines(rig, call, lines, code, msg):
    ret, sent = sent_by(rig, call)
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    assert sent == lines


def test_a_load_on_a_module_leaves_its_port_selected_and_reads_back_as_text(rig):
    assert rig.svc.applyMemoryPatternToAnt(rig.sn, 5, 2).RetCode is RetCode.OK
    port, loaded = rig.svc.getPort(rig.sn), rig.svc.getLoadedId(rig.sn)
    assert (port.RetCode, port.RetData) == (RetCode.OK, "2")
    assert (loaded.RetCode, loaded.RetData) == (RetCode.OK, "5")
    assert rig.sim.loaded == {"2": 5}


def test_a_failed_port_selection_loads_nothing(rig):
    rig.sim.refuse["SET_RIS_CHANNEL"] = True
    ret, sent = sent_by(rig, lambda s, sn: s.applyMemoryPatternToAnt(sn, 5, 1))
    assert ret.RetCode is not RetCode.OK
    assert sent == ["SET_RIS_CHANNEL 1"]


def test_integer_parameters_refuse_text(rig):
    ret, sent = sent_by(rig, lambda s, sn: s.applyMemoryPatternToAnt(sn, "5"))
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling")
    assert sent == []


# A module number past 64 bits names no module, and is answered with its own digits.
PAST_64_BITS = [
    (lambda s, sn: s.selectPort(sn, 2**64), "18446744073709551616"),
    (lambda s, sn: s.selectPort(sn, -(2**64) - 1), "-18446744073709551617"),
    (lambda s, sn: s.selectPort(sn, 1e30), "1000000000000000019884624838656"),
    (lambda s, sn: s._validateModuleNumber(sn, 2**70), "1180591620717411303424"),
    (lambda s, sn: s.setFindMe(sn, True, 2**64), "18446744073709551616"),
    (lambda s, sn: s.setFindMe(sn, False, -(2**70)), "-1180591620717411303424"),
    (lambda s, sn: s.clearMemoryPatterns(sn, 2**64), "18446744073709551616"),
    (lambda s, sn: s.getMemoryPointer(sn, 2**64), "18446744073709551616"),
    (lambda s, sn: s.setMemoryPointer(sn, 5, 2**64), "18446744073709551616"),
    (lambda s, sn: s.applyMemoryPatternToAnt(sn, 5, 2**64), "18446744073709551616"),
    (lambda s, sn: s.LoadPatternFromMemory(sn, 5, module_number=2**65), "36893488147419103232"),
    (lambda s, sn: s.getMemoryPatterns(sn, [0], 2**64), "18446744073709551616"),
    (lambda s, sn: s.setMemoryPatterns(sn, {"0": PATTERN_HEX}, True, 2**64), "18446744073709551616"),
    (lambda s, sn: s.hexPatternToIntMatrix(sn, 2**64, "not hex"), "18446744073709551616"),
]


@pytest.mark.parametrize("call, digits", PAST_64_BITS)
def test_a_module_number_past_64_bits_is_an_invalid_module(rig, caplog, call, digits):
    ret, sent = sent_by(rig, call)
    msg = f"Invalid module number: {digits}."
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, msg)
    assert sent == []
    assert f"[{rig.sn}] {msg}" in errors(caplog, rig.sn)


def test_a_module_key_of_more_than_64_bits_is_named_by_its_digits(ris_sims):
    sim = ris_sims(fw="0.1.0.6", modules=TWO_MODULES)
    d = RISController("SN1", sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value, connect(sim, timeout=2))
    cfg = d._RISController__freq_config
    cfg[str(2**64)] = cfg["1"]
    d._RISController__freq_config = cfg
    sim.received.clear()
    assert d.selectPort(2**64).RetCode is RetCode.OK
    d.setFindMe(True, 2**64)  # the simulated controller has no such module
    assert d._validateModuleNumber(2**64).RetCode is RetCode.OK
    assert d.hexPatternToIntMatrix(2**64, "FF") == [[1] * 8 + [0] * 24] + [[0] * 32] * 31
    assert sim.lines() == ["SET_RIS_CHANNEL 18446744073709551616", "SET_MODULE_FIND_ME 18446744073709551616"]


GATED = {
    "selectPort": lambda s, sn: s.selectPort(sn, 1),
    "getPort": lambda s, sn: s.getPort(sn),
    "applyMemoryPatternToAnt": lambda s, sn: s.applyMemoryPatternToAnt(sn, 40000, 9),
    "LoadPatternFromMemory": lambda s, sn: s.LoadPatternFromMemory(sn, 1, 1),
    "getLoadedId": lambda s, sn: s.getLoadedId(sn),
    "clearMemoryPatterns": lambda s, sn: s.clearMemoryPatterns(sn, 1),
    "setMemoryPatterns": lambda s, sn: s.setMemoryPatterns(sn, {"0": PATTERN_HEX}, module_number=1),
    "getMemoryPatterns": lambda s, sn: s.getMemoryPatterns(sn, [0], 1),
    "getMemoryPointer": lambda s, sn: s.getMemoryPointer(sn, 1),
    "setMemoryPointer": lambda s, sn: s.setMemoryPointer(sn, 40000, 9),
    "setFindMe": lambda s, sn: s.setFindMe(sn, True, 1),
    "setFastParallelMode": lambda s, sn: s.setFastParallelMode(sn, True),
    "getFastParallelMode": lambda s, sn: s.getFastParallelMode(sn),
}


@pytest.mark.parametrize("name", list(GATED))
def test_older_firmware_is_refused_before_anything(ris_rig, name):
    rig = ris_rig(fw="0.1.0.5", modules=TWO_MODULES)
    ret, sent = sent_by(rig, GATED[name])
    assert ret.RetCode is RetCode.ERROR_FW_NOT_SUPPORT
    assert "0.1.0.6" in ret.RetMsg
    assert sent == []


# ---- pattern memory: writing ---------------------------------------------------------------


@pytest.mark.parametrize(
    "override, module, lines",
    [
        (True, 1, ["SET_RIS_CHANNEL 1", "SET_RIS_CHANNEL 1", "ERASE_PATTERN_ROM"]),
        (False, 1, ["SET_RIS_CHANNEL 1"]),
        (True, None, ["ERASE_PATTERN_ROM"]),
        (True, 0, ["ERASE_PATTERN_ROM"]),
        (0, None, []),
    ],
)
def test_writing_one_pattern(rig, override, module, lines):
    # The port selected last, with a pattern already stored at index 9.
    rig.sim.channel = "1"
    rig.sim.memory["1"] = {9: OTHER}
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, {"0": PATTERN_HEX}, override, module))
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sent == lines + ["SET_PATTERN_ID_PTR 0", "SET_PATTERN_ID_DATA #3128"]
    # The exact block: "#3128", the 128 bytes as given, the ending.
    assert rig.sim.memory_blocks == [b"SET_PATTERN_ID_DATA #3128" + PATTERN + b"\r\n"]
    assert rig.sim.memory["1"] == ({0: PATTERN} if override else {0: PATTERN, 9: OTHER})


def test_keys_go_out_as_given_in_the_maps_order(rig):
    patterns = {"0032767": PATTERN_HEX, "007": OTHER.hex(), "3": PATTERN_HEX.upper()}
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, patterns, False, 2))
    assert ret.RetCode is RetCode.OK
    assert sent == ["SET_RIS_CHANNEL 2"] + [
        line for key in patterns for line in (f"SET_PATTERN_ID_PTR {key}", "SET_PATTERN_ID_DATA #3128")
    ]
    assert rig.sim.memory["2"] == {32767: PATTERN, 7: OTHER, 3: PATTERN}


def test_blanks_around_byte_pairs_are_skipped(rig):
    text = " \t" + " ".join(PATTERN_HEX[i : i + 2] for i in range(0, 256, 2)) + "\r\n"
    assert rig.svc.setMemoryPatterns(rig.sn, {"1": text}, False, 1).RetCode is RetCode.OK
    assert rig.sim.memory["1"] == {1: PATTERN}


BAD_INPUTS = [
    ({"0": PATTERN_HEX, "x1": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: 'x1'"),
    ({"0": PATTERN_HEX, " 5": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: ' 5'"),
    ({"0": PATTERN_HEX, "5\r\nERASE_PATTERN_ROM": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid patterns index: '5\\r\\nERASE_PATTERN_ROM'"),
    ({"0": PATTERN_HEX, "\uff15": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: '\uff15'"),
    ({"0": PATTERN_HEX, "-0": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: '-0'"),
    ({"0": PATTERN_HEX, "": PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: ''"),
    ({0: PATTERN_HEX}, RetCode.ERROR_INVALID_PARAMETER, "Invalid patterns index: 0"),
    ({"0": PATTERN_HEX, "32768": PATTERN_HEX}, *INVALID_INDEX),
    ({"0": PATTERN_HEX, "-1": PATTERN_HEX}, *INVALID_INDEX),
    ({"0": PATTERN_HEX, "1" + "0" * 30: PATTERN_HEX}, *INVALID_INDEX),
    ({"0": PATTERN_HEX, "1": "zz" + PATTERN_HEX[2:]}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: no hex digit pair at position 0"),
    ({"0": PATTERN_HEX, "1": PATTERN_HEX[:-2]}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: 127 bytes, not 128"),
    ({"0": PATTERN_HEX, "1": PATTERN_HEX + "00"}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: more than 128 bytes"),
    ({"0": PATTERN_HEX, "1": PATTERN_HEX[:-1]}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: no hex digit pair at position 254"),
    ({"0": PATTERN_HEX, "1": "0 0" + PATTERN_HEX[2:]}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: no hex digit pair at position 0"),
    ({"0": PATTERN_HEX, "1": PATTERN}, RetCode.ERROR_INVALID_PARAMETER,
     "Invalid pattern for index 1: not a text but bytes"),
    ({}, RetCode.ERROR_INVALID_PARAMETER, "No patterns to write"),
]


@pytest.mark.parametrize("patterns, code, msg", BAD_INPUTS)
def test_a_bad_entry_anywhere_refuses_the_whole_call(rig, caplog, patterns, code, msg):
    rig.sim.memory["1"] = {9: OTHER}
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, patterns, True, 1))
    assert (ret.RetCode, ret.RetMsg) == (code, msg)
    # No port selection, no erase, no write.
    assert sent == []
    assert rig.sim.memory == {"1": {9: OTHER}}
    if code is RetCode.ERROR:
        assert errors(caplog, rig.sn)[-1].startswith(f"[{rig.sn}] Invalid patterns index range: ")
    else:
        assert errors(caplog, rig.sn)[-1] == f"[{rig.sn}] {msg}"


def test_the_range_log_names_the_smallest_and_largest_key(rig, caplog):
    rig.svc.setMemoryPatterns(rig.sn, {"00040000": PATTERN_HEX, "12": PATTERN_HEX, "-3": PATTERN_HEX, "-25": PATTERN_HEX})
    assert errors(caplog, rig.sn)[-1] == f"[{rig.sn}] Invalid patterns index range: -25 - 40000"


def test_pattern_dict_must_be_a_dict(rig):
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, None))
    assert ret.RetCode is RetCode.ERROR and ret.RetMsg.startswith("Exception from calling")
    assert sent == []


@pytest.mark.parametrize(
    "module, refuse, log",
    [
        (None, {"SET_PATTERN_ID_DATA": [False, True]}, "Failed in _setPatternIdData for index 20: {}"),
        (2, {"SET_PATTERN_ID_PTR 20": True}, "Failed in _setPatternIdPtr for module 2, index 20: {}"),
    ],
)
def test_a_failed_write_stops_there(rig, caplog, module, refuse, log):
    rig.sim.channel = "2"
    rig.sim.refuse.update(refuse)
    patterns = {"10": PATTERN_HEX, "20": OTHER.hex(), "30": PATTERN_HEX}
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, patterns, False, module))
    assert ret.RetCode is not RetCode.OK
    # The first entry stays written; the third is not tried.
    assert rig.sim.memory["2"] == {10: PATTERN}
    assert "SET_PATTERN_ID_PTR 30" not in sent
    assert errors(caplog, rig.sn)[-1] == f"[{rig.sn}] " + log.format(ret.RetMsg)


def test_a_failed_erase_writes_nothing(rig):
    rig.sim.refuse["ERASE_PATTERN_ROM"] = True
    ret, sent = sent_by(rig, lambda s, sn: s.setMemoryPatterns(sn, {"0": PATTERN_HEX}, True, 1))
    assert ret.RetCode is not RetCode.OK
    assert sent == ["SET_RIS_CHANNEL 1", "SET_RIS_CHANNEL 1", "ERASE_PATTERN_ROM"]


# ---- pattern memory: reading, the pointer, erasing ---------------------------------------------


def test_reading_back_what_was_written(rig):
    rig.svc.setMemoryPatterns(rig.sn, {"0": PATTERN_HEX, "4": OTHER.hex()}, module_number=2)
    ret, sent = sent_by(rig, lambda s, sn: s.getMemoryPatterns(sn))
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData == {"0": PATTERN_HEX.upper()}
    assert sent == ["SET_PATTERN_ID_PTR 0", "GET_PATTERN_ID_DATA"]
    # Twice listed: read twice, one key; keys in the order first read.
    ret, sent = sent_by(rig, lambda s, sn: s.getMemoryPatterns(sn, [4, 0, 4], 2))
    assert list(ret.RetData.items()) == [("4", OTHER.hex().upper()), ("0", PATTERN_HEX.upper())]
    assert sent == ["SET_RIS_CHANNEL 2"] + ["SET_PATTERN_ID_PTR 4", "GET_PATTERN_ID_DATA",
                                           "SET_PATTERN_ID_PTR 0", "GET_PATTERN_ID_DATA"] + [
        "SET_PATTERN_ID_PTR 4", "GET_PATTERN_ID_DATA"]


def test_an_index_whose_pointer_fails_is_left_out(rig, caplog):
    rig.sim.refuse["SET_PATTERN_ID_PTR 4"] = True
    ret = rig.svc.getMemoryPatterns(rig.sn, [3, 4, 5])
    assert ret.RetCode is RetCode.OK and list(ret.RetData) == ["3", "5"]
    assert any(m.startswith(f"[{rig.sn}] Pattern index 4 skipped: ") for m in errors(caplog, rig.sn))


def test_a_failed_read_drops_what_was_read(rig):
    rig.sim.refuse["GET_PATTERN_ID_DATA"] = [False, True]
    ret, sent = sent_by(rig, lambda s, sn: s.getMemoryPatterns(sn, [3, 4, 5]))
    assert ret.RetCode is not RetCode.OK and ret.RetData is None
    assert sent[-1] == "GET_PATTERN_ID_DATA" and "SET_PATTERN_ID_PTR 5" not in sent


@pytest.mark.parametrize(
    "call, lines, code, msg",
    [
        (lambda s, sn: s.getMemoryPatterns(sn, [32767]), ["SET_PATTERN_ID_PTR 32767", "GET_PATTERN_ID_DATA"], RetCode.OK, None),
        (lambda s, sn: s.getMemoryPatterns(sn, [0, 32768]), [], *INVALID_INDEX),
        # The port is selected before the list is looked at.
        (lambda s, sn: s.getMemoryPatterns(sn, [-1], 2), ["SET_RIS_CHANNEL 2"], *INVALID_INDEX),
        (lambda s, sn: s.getMemoryPatterns(sn, [], 2), ["SET_RIS_CHANNEL 2"], RetCode.ERROR, "Exception from calling"),
        (lambda s, sn: s.getMemoryPatterns(sn, ["1"]), [], RetCode.ERROR, "Exception from calling"),
        (lambda s, sn: s.getMemoryPatterns(sn, [0, None], 2), ["SET_RIS_CHANNEL 2"], RetCode.ERROR, "Exception from calling"),
        (lambda s, sn: s.getMemoryPatterns(sn, [float("nan")]), [], RetCode.ERROR, "Exception from calling"),
        # Any number is an index by its integer part; past 64 bits it is out of range.
        (lambda s, sn: s.getMemoryPatterns(sn, [3.9, True]),
         ["SET_PATTERN_ID_PTR 3", "GET_PATTERN_ID_DATA", "SET_PATTERN_ID_PTR 1", "GET_PATTERN_ID_DATA"], RetCode.OK, None),
        (lambda s, sn: s.getMemoryPatterns(sn, [0, 2**64], 2), ["SET_RIS_CHANNEL 2"], *INVALID_INDEX),
        (lambda s, sn: s.getMemoryPatterns(sn, [-(2**64), 5]), [], *INVALID_INDEX),
        (lambda s, sn: s.setMemoryPointer(sn, 2**64, 2), [], *INVALID_INDEX),
        (lambda s, sn: s.setMemoryPointer(sn, -1e19), [], *INVALID_INDEX),
        (lambda s, sn: s.setMemoryPointer(sn, 6.7), ["SET_PATTERN_ID_PTR 6"], RetCode.OK, None),
        (lambda s, sn: s.getMemoryPatterns(sn, (0,)), [], RetCode.ERROR, "Exception from calling"),
        (lambda s, sn: s.setMemoryPointer(sn, 32767), ["SET_PATTERN_ID_PTR 32767"], RetCode.OK, None),
        (lambda s, sn: s.setMemoryPointer(sn, 32768, 2), [], *INVALID_INDEX),
        (lambda s, sn: s.setMemoryPointer(sn, -1), [], *INVALID_INDEX),
        (lambda s, sn: s.setMemoryPointer(sn, 6, 2), ["SET_RIS_CHANNEL 2", "SET_PATTERN_ID_PTR 6"], RetCode.OK, None),
        (lambda s, sn: s.setMemoryPointer(sn, 6, 3), [], RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 3."),
        (lambda s, sn: s.getMemoryPointer(sn, 1), ["SET_RIS_CHANNEL 1", "GET_PATTERN_ID_PTR"], RetCode.OK, None),
        (lambda s, sn: s.getMemoryPointer(sn, 0), ["GET_PATTERN_ID_PTR"], RetCode.OK, None),
        (lambda s, sn: s.clearMemoryPatterns(sn, 2), ["SET_RIS_CHANNEL 2", "ERASE_PATTERN_ROM"], RetCode.OK, None),
        (lambda s, sn: s.clearMemoryPatterns(sn), ["ERASE_PATTERN_ROM"], RetCode.OK, None),
    ],
)
def test_memory_lines(rig, call, lines, code, msg):
    ret, sent = sent_by(rig, call)
    assert ret.RetCode is code
    if msg == "Exception from calling":
        assert ret.RetMsg.startswith(msg)
    else:
        assert ret.RetMsg == msg
    assert sent == lines


@pytest.mark.parametrize(
    "call, log",
    [
        (lambda s, sn: s.setMemoryPointer(sn, 2**64), "Invalid patterns index: 18446744073709551616"),
        (lambda s, sn: s.setMemoryPointer(sn, -(2**64) - 1), "Invalid patterns index: -18446744073709551617"),
        (lambda s, sn: s.setMemoryPointer(sn, 40000.5), "Invalid patterns index: 40000"),
        (lambda s, sn: s.getMemoryPatterns(sn, [5, 2**65, -3, 2**64]),
         "Invalid patterns index range: -3 - 36893488147419103232"),
        (lambda s, sn: s.getMemoryPatterns(sn, [-(2**64), 5, -(2**65)]),
         "Invalid patterns index range: -36893488147419103232 - 5"),
    ],
)
def test_the_refusal_log_names_the_index_as_given(rig, caplog, call, log):
    ret = call(rig.svc, rig.sn)
    assert (ret.RetCode, ret.RetMsg) == INVALID_INDEX
    assert errors(caplog, rig.sn)[-1] == f"[{rig.sn}] {log}"


def test_an_index_list_shortened_while_it_is_read(rig, caplog):
    indexs = []

    class Shrinking(int):
        def __str__(self):
            indexs.clear()
            return int.__str__(self)

    indexs += [Shrinking(2**64), 5, 6]
    ret, sent = sent_by(rig, lambda s, sn: s.getMemoryPatterns(sn, indexs))
    assert (ret.RetCode, ret.RetMsg) == INVALID_INDEX
    assert sent == []
    assert errors(caplog, rig.sn)[-1] == f"[{rig.sn}] Invalid patterns index range: 18446744073709551616 - 18446744073709551616"


def test_the_result_keys_are_the_indexes_read(rig):
    rig.sim.memory["1"] = {1: PATTERN, 3: OTHER}
    rig.sim.channel = "1"
    ret = rig.svc.getMemoryPatterns(rig.sn, [3.9, True, 1])
    assert ret.RetCode is RetCode.OK
    assert list(ret.RetData.items()) == [("3", OTHER.hex().upper()), ("1", PATTERN_HEX.upper())]


def test_pointer_reads_back_as_text_and_module_zero_acts_on_the_port_selected_last(rig):
    rig.svc.setMemoryPointer(rig.sn, 12, 2)
    ret = rig.svc.getMemoryPointer(rig.sn, 0)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "12")
    rig.sim.memory = {"1": {0: OTHER}, "2": {0: OTHER}}
    assert rig.svc.clearMemoryPatterns(rig.sn, 0).RetCode is RetCode.OK
    assert rig.sim.memory == {"1": {0: OTHER}, "2": {}}
