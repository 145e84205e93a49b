"""An instrument that closes the connection instead of answering a command
never took it: every operation that sent that command fails, whatever kind
of reply it expected, for every LAN family's operations, and fails with the
exchange's own result (or, where its family reports a failed command under
an own code, that code), never with an exception.

The rows are the GIL test's (sim/<family>_rows.py): each operation, the
lines it sends, and a rig that brings the device up first. For every
command of a row, the simulator closes the connection each time that command
comes, so the reconnect and the command sent again meet the same end."""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevLumo import Lumo
from orvanta.vyxdev.DevPowerDetector import PD
from sim.command_line import parse_command_line
from sim.gil import family_modules, gather, lan_device
from sim.tcp_instrument import connect

ANSWERS, FAMILY_OPERATIONS, RIGS, _ = gather(family_modules())
BASE_OPERATIONS = FAMILY_OPERATIONS[dev.Device]
# The power detector is a serial instrument.
LAN_FAMILIES = [cls for cls in FAMILY_OPERATIONS if cls is not PD]

CLOSED = "TCP cmd exception: connection closed by the instrument"
TIMEOUT = RetCode.ERROR_SEND_CMD_TIMEOUT

# Commands the shared rows do not reach, reached with other answers of the
# instrument: class -> label -> (call, lines, answers replacing the shared ones).
MORE_ROWS = {
    Lumo: {
        # With dynamic compensation on, the configuration itself is asked.
        "queryTCConfig, compensation on": (
            lambda d: d.queryTCConfig(), ["QUERY_TC_SWITCH", "QUERY_TC_PARAMS"], {"QUERY_TC_SWITCH": b"\x01"}),
    },
}

# Operations whose own lines the instrument did take, which go on past a
# query that failed, by design (and log it): the answer is OK
# because the operation's work was done.
GOES_ON_PAST_A_FAILED_QUERY = {
    # The bring-up proper is done; the configurations are read after it.
    ("Vornet", "_instanceInit", "QUERY_MODULE_CH_CONFIG"),
    ("VornetPlon", "_instanceInit", "QUERY_MODULE_CH_CONFIG"),
    # The state is asked only to skip a switch already in place.
    ("VornetQemra", "setFastParallelMode", "QUERY_TR_Rel_STatus?"),
    ("VornetTrevik", "setFastParallelMode", "QUERY_TR_Rel_STatus?"),
    # An index whose pointer cannot be set is left out of the result.
    ("RISController", "getMemoryPatterns", "SET_PATTERN_ID_PTR"),
    # The lock state is refreshed on the way; the configuration decides.
    ("UDConverter", "getOutputReference", "GET_REF_STATUS"),
    # The dump has no status: a closed stream is its end.
    ("Lumo", "exportDevLog", "DUMP_LOG"),
}

# Every other failed case answers the exchange's own result, (TIMEOUT,
# CLOSED), but these: a family that reports a failed command under its own
# code (most name the exchange's failure in the message), or a row that
# judges the result itself (None).
LUMO_CHAIN_LINE = ("[SN-T] SCPI cmd:MODULE_CTRL_  with TX mode return: ([RetType] ERROR_SEND_CMD_TIMEOUT, "
                   + CLOSED + ")")
VORNET_CHAIN_LINE = LUMO_CHAIN_LINE.replace("MODULE_CTRL_", "CH_MODULE_CTRL")
NAMED = " to device and return error code: ERROR_SEND_CMD_TIMEOUT"
OWN_RESULT = {
    # The bring-up hands nothing back: each query's failure is logged and
    # the next one asked.
    **{("UDConverter", "_initDevStruct", c): None
       for c in ("GET_FW_VER", "GET_HW_VER", "GET_LO_CAPABILITY", "GET_LO_RANGE", "GET_ALL_STATUS")},
    # A state reply that is not text is one of the set's own failures.
    ("Hollin", "setUDState", "UDSETSTATE"): (RetCode.ERROR_UD_STATE, "SetUDState exception"),
    # A chain line's failure is ERROR_BF_BEAM naming the exchange's result.
    **{("Lumo", name, "MODULE_CTRL_ "): (RetCode.ERROR_BF_BEAM, LUMO_CHAIN_LINE)
       for name in ("_setChainConfig", "_setDevConfig", "_setDeviceControl", "switchChannel", "setChannelPhaseStep",
                    "setChannelGainStep", "setComGainStep", "setIcChannelGain", "setChannelGainPhase")},
    **{("Vornet", name, "CH_MODULE_CTRL "): (RetCode.ERROR_BF_BEAM, VORNET_CHAIN_LINE)
       for name in ("_setDeviceControl", "switchChannel")},
    # A compensation write without a status is a fault of the write.
    ("Lumo", "_setTCChainConfig", "TC_MODULE_CTRL_ "): (RetCode.ERROR_BF_TC, "SetTC exception"),
    ("Pellin", "setTCConfig", "TC_MODULE_CTRL_ "): (RetCode.ERROR_BF_TC, "SetTC exception"),
    ("Lumo", "setRFMode", "TDD "): (RetCode.ERROR_BF_RFMODE, "[SN-T] Set RF mode: RX" + NAMED),
    # The switching goes on past the failed query; the switch that follows
    # is one the shared simulator does not know.
    ("Lumo", "setFastParallelMode", "QUERY_TDBS_SWITCH"):
        (RetCode.ERROR_BF_BEAM, "_setExtSPI(False) failed due to network issue"),
    ("Ostra", "_setFastBeamPattern", "GET_FPGA_VER"):
        (RetCode.ERROR, "Failed to set FBS config for beam_id 4: " + CLOSED),
    ("Ostra", "estimateEIRP", "TDD?"):
        (RetCode.ERROR, "Failed to get RF mode for EIRP estimation (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "estimateEIRP", "GET_LO_FREQ"):
        (RetCode.ERROR_UD_FREQ,
         "Failed to get LO frequency for EIRP estimation (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "estimateEIRP", "GET_ANT_ELE_EIRP"):
        (RetCode.ERROR, f"Failed to get antenna element power detected for tmode 0 (error: {TIMEOUT.value})"),
    ("Ostra", "estimateEIRP", "GET_BEAM_ANGLE"): (RetCode.ERROR, "Failed to get beam angle for EIRP estimation"),
    ("Ostra", "getAntEleEirpList", "GET_ANT_ELE_EIRP"):
        (RetCode.ERROR, f"Failed to get antenna element power detected for tmode 0 (error: {TIMEOUT.value})"),
    ("Ostra", "getBficPdetList", "GET_BFIC_PDET"):
        (RetCode.ERROR, f"Failed to get bfic power detected for tmode 3 (error: {TIMEOUT.value})"),
    ("Ostra", "getBeamAngle", "GET_BEAM_ANGLE"):
        (RetCode.ERROR_BF_PHASE, "Failed to get beam angle for polar POLARIZATION_TYPE.POL_1 and rf_mode CellRFMode.TX "
                                 "(error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "getRefSource", "GET_REF_CONFIG"):
        (RetCode.ERROR_UD_STATE, "Failed to get reference source (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "getRefSource", "GET_REF_STATUS"):
        (RetCode.ERROR_UD_STATE, "Failed to get reference lock status (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "setBeamAngle", "SET_UDIC_ATT"):
        (RetCode.ERROR, "Failed to set UD gain: 30.0 dB (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    ("Ostra", "setUdGain", "SET_UDIC_ATT"):
        (RetCode.ERROR, "Failed to set UD gain: 20.0 dB (error: RetCode.ERROR_SEND_CMD_TIMEOUT)"),
    # The closing pair's answers change nothing: the store's refusal by the
    # shared simulator, which the row checks, stays the result.
    ("Ostra", "setFastBeamConfig", "BEAM_PATTERN_APPLY_BFIC"): None,
    ("Ostra", "syncFastBeamConfig", "BEAM_PATTERN_APPLY_BFIC"): None,
    # The code is the exchange's, the message names the query.
    **{("RISController", "getNetInfo", f"GET_{what.upper()}"): (TIMEOUT, f"Get {what} error: " + CLOSED)
       for what in ("mac", "ip_mode", "static_ip", "subnet_mask", "gateway")},
    ("VornetQemra", "_instanceInit", "TDD "): (RetCode.ERROR_BF_RFMODE, "[SN-T] Set RF mode: STANDBY" + NAMED),
    ("VornetQemra", "setRFMode", "TDD "): (RetCode.ERROR_BF_RFMODE, "[SN-T] Set RF mode: TX" + NAMED),
    ("VornetQemra", "_setBeamBase", "SETBEAM"): (RetCode.ERROR_BF_BEAM, "[SN-T] Set Beam: TX" + NAMED),
    ("VornetQemra", "setBeamAngle", "SETBEAM"): (RetCode.ERROR_BF_BEAM, "[SN-T] Set Beam: TX" + NAMED),
    ("VornetQemra", "setFlexibleBeam", "SETBEAM"): (RetCode.ERROR_BF_BEAM, "[SN-T] Set Beam: RX" + NAMED),
    ("VornetQemra", "disableSlot", "DISable_SLOT"): (RetCode.ERROR_CMD, "Disable failed: ERROR_SEND_CMD_TIMEOUT"),
    ("VornetQemra", "setAmpAttenuation", "AMP_IC_CTRL"):
        (RetCode.ERROR_CMD, "Set Amp att to device and return error code: ERROR_SEND_CMD_TIMEOUT"),
    ("VornetQemra", "setUdAttenuation", "RX_USER_ATT"):
        (RetCode.ERROR_CMD, "Set UDIC att to device and return error code: ERROR_SEND_CMD_TIMEOUT"),
    ("VornetQemra", "setLOFreq", "PLO_FREQ_CTRL"): (RetCode.ERROR_UD_FREQ, "[SN-T] Set LO: 28000000" + NAMED),
    # The lock is polled past failed status queries until the time-out.
    ("VornetQemra", "setRefSource", "GET_LO_STATUS"):
        (RetCode.ERROR_REF_CHANGE, "Reference source changing timeout for 0.3s"),
    ("VornetTrevik", "setBeamAngle", "SETBEAM"): (RetCode.ERROR_BF_BEAM, "[SN-T] Set Beam: TX" + NAMED),
    ("VornetTrevik", "setLOFreq", "PLO_FREQ_CTRL"): (RetCode.ERROR_UD_FREQ, "[SN-T] Set LO: 28000000" + NAMED),
    ("VornetTrevik", "switchChannel", "SWITCH_TR_POLAR_CHS"):
        (RetCode.ERROR_CMD, "[SN-T] Set all channel: TX" + NAMED),
}


def rows_of(cls):
    return {**BASE_OPERATIONS, **FAMILY_OPERATIONS.get(cls, {}), **MORE_ROWS.get(cls, {})}


def commands(lines):
    return [parse_command_line(line, ANSWERS.keys()).command for line in lines]


def closing_cases():
    """(class, operation, command closed on) for every command a row sends."""
    for cls in LAN_FAMILIES:
        for name, (_, lines, *_) in sorted(rows_of(cls).items()):
            if lines is None:
                continue
            for command in sorted(set(commands([lines] if isinstance(lines, str) else lines))):
                yield cls, name, command


CASES = list(closing_cases())


def expected(cls, name, command):
    """OK for an operation that goes on past the failed query; None for a
    row that hands nothing back; else the (code, message) answered."""
    case = (cls.__name__, name, command)
    if case in GOES_ON_PAST_A_FAILED_QUERY:
        return RetCode.OK
    return OWN_RESULT.get(case, (TIMEOUT, CLOSED))


@pytest.mark.parametrize("cls, name, command", CASES, ids=lambda v: getattr(v, "__name__", v))
def test_an_operation_answers_the_failure_of_a_command_the_instrument_closed_on(
        cls, name, command, tcp_instruments, detectors):
    call, _, *answers = rows_of(cls)[name]
    sim = tcp_instruments(table={**ANSWERS, **(answers[0] if answers else {})})
    if cls in RIGS:
        device, _ = RIGS[cls]({"detectors": detectors, "sim": sim})
    else:
        device = lan_device(cls, sim)
    sim.close_on.add(command)
    # No exception is caught: a missing reply is no reason to raise.
    ret = call(device)
    want = expected(cls, name, command)
    if want is None:
        assert ret is None
    elif want is RetCode.OK:
        assert ret.RetCode is RetCode.OK, (ret.RetMsg, ret.RetData)
    else:
        assert (ret.RetCode, ret.RetMsg, ret.RetData) == (*want, None)
    assert command in commands(sim.lines())


def test_every_case_named_in_the_tables_is_swept():
    named = GOES_ON_PAST_A_FAILED_QUERY | set(OWN_RESULT)
    assert named - {(cls.__name__, name, command) for cls, name, command in CASES} == set()


@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_LIST, RspType.RSP_INT, RspType.RSP_BOOL])
def test_a_close_fails_every_reply_kind_after_reconnecting_and_sending_again(tcp_instruments, rsp):
    sim = tcp_instruments(table={"Q?": b"x\r\n"})
    sim.close_on.add("Q?")
    conn = connect(sim)
    cmd = b"Q?\r\n" if rsp == RspType.RSP_LIST else "Q?\r\n"
    ret = conn.sendCmd(cmd, rsp, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD_TIMEOUT, CLOSED, None)
    assert sim.lines() == ["Q?"] * 3
    assert sim.connections == 3


@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_LIST])
def test_an_empty_text_reply_stays_ok_with_empty_text(tcp_instruments, rsp):
    # Each empty line is read again; the third gives the empty answer.
    sim = tcp_instruments(table={"Q?": [b"\r\n", b"\r\n", b"\r\n"]})
    conn = connect(sim)
    cmd = b"Q?\r\n" if rsp == RspType.RSP_LIST else "Q?\r\n"
    ret = conn.sendCmd(cmd, rsp, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, "")
    assert sim.lines() == ["Q?"]
    assert sim.connections == 1
