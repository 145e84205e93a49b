"""The converter's reference clock: configuration read-back and write, the
source switch with its confirmation polls and time-out, and the internal
reference output."""

import logging
import math

import pytest

from orvanta.VYXPublic import UD_REF, RetCode
from orvanta.vyxdev.DevUpDown import _Ref_Type
from sim.converter_core_fixtures import sim, svc, ud  # noqa: F401 (fixtures)
from sim.tcp_instrument import INVALID

SN = "UDC-1"
INTERNAL_DEFAULT = {"output": False, "supported_freq": [10000, 100000], "freq": 10000}
EXTERNAL_DEFAULT = {"supported_freq": [10000], "freq": 10000}




def device_messages(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "Dev." + SN]


# ---- configuration -----------------------------------------------------------------

@pytest.mark.parametrize(
    "number, as_list, config, internal, external, text",
    [
        (0, [0, 0], {"source": UD_REF.INTERNAL, "freq": 0}, INTERNAL_DEFAULT, EXTERNAL_DEFAULT, "not output"),
        (1, [0, 1], {"source": UD_REF.INTERNAL, "freq": 10000}, INTERNAL_DEFAULT, EXTERNAL_DEFAULT, "output 10000kHz"),
        (2, [0, 2], {"source": UD_REF.INTERNAL, "freq": 100000}, dict(INTERNAL_DEFAULT, freq=100000),
         EXTERNAL_DEFAULT, "output 100000kHz"),
        (3, [1, 0], {"source": UD_REF.EXTERNAL, "freq": 10000}, INTERNAL_DEFAULT, EXTERNAL_DEFAULT, "accept 10000kHz"),
    ],
)
def test_configuration_read_back(ud, sim, caplog, number, as_list, config, internal, external, text):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    sim.ref_config = number
    assert ud._getRefConfigList().RetData == as_list
    r = ud.getRefConfig()
    assert (r.RetCode, r.RetData) == (RetCode.OK, config)
    assert r.RetData["source"] is config["source"]
    assert (ud._ref_internal, ud._ref_external) == (internal, external)
    assert f"[{SN}] Get reference source from config: {config['source']}, and {text}" in device_messages(caplog)
    assert ud.getRefConfig(returnIntSource=True).RetData == dict(config, source=config["source"].value)
    assert sim.new_lines() == ["GET_REF_CONFIG"] * 3


@pytest.mark.parametrize("reply", ["4", "5", "-1", "x", "1,2"])
def test_a_read_back_that_cannot_be_decoded_stores_nothing(ud, sim, reply):
    # 4 is the 100 MHz external input, which the core's list does not hold.
    sim.script("GET_REF_CONFIG", reply)
    with pytest.raises((ValueError, IndexError)):
        ud.getRefConfig()
    assert (ud._ref_internal, ud._ref_external) == (INTERNAL_DEFAULT, EXTERNAL_DEFAULT)


def test_a_refused_read_back_is_the_result(svc, sim):
    sim.script("GET_REF_CONFIG", INVALID, INVALID, INVALID)
    for op in (svc.getRefConfig, svc.getFullRefSourceStatus, svc.getOutputReference):
        assert op(SN).RetCode is RetCode.ERROR_SEND_CMD


@pytest.mark.parametrize("source, freq, member", [
    (UD_REF.EXTERNAL, 0, _Ref_Type.INTERNAL),
    (UD_REF.INTERNAL, 0.0, _Ref_Type.INTERNAL),
    (UD_REF.INTERNAL, 100000, _Ref_Type.INTERNAL_OUT_100M),
    (UD_REF.INTERNAL, 1, _Ref_Type.INTERNAL_OUT_10M),
    (UD_REF.EXTERNAL, 10000, _Ref_Type.EXTERNAL_IN_10M),
    (UD_REF.EXTERNAL, 100000.0, _Ref_Type.EXTERNAL_IN_100M),
])
def test_configuration_code(ud, sim, source, freq, member):
    assert ud._convertToRefEnum(source, freq) is member
    assert sim.new_lines() == []


def test_configuration_write(ud, sim):
    assert ud._setRefConfig(UD_REF.EXTERNAL, 4).RetCode is RetCode.OK
    assert sim.received_bytes[-1] == b"SET_REF_CONFIG 4\r"


@pytest.mark.parametrize("source, freqs", [(0, [10000, 100000]), (UD_REF.INTERNAL, [10000, 100000]),
                                           (UD_REF.EXTERNAL, [10000]), (1, [10000])])
def test_frequency_lists(svc, sim, source, freqs):
    r = svc.getRefFrequencyList(SN, source)
    assert (r.RetCode, r.RetData) == (RetCode.OK, freqs)
    assert sim.new_lines() == []


@pytest.mark.parametrize("source", [2, -1, "EXTERNAL", None])
def test_an_unknown_source_sends_nothing(svc, sim, source):
    for op in (lambda: svc.getRefFrequencyList(SN, source), lambda: svc.setRefSource(SN, source, 10000)):
        assert op().RetCode is RetCode.ERROR
    assert sim.new_lines() == []


# ---- source switching --------------------------------------------------------------

@pytest.mark.parametrize("freq", [0, 100000])
def test_internal_source(ud, sim, caplog, freq):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    r = ud.setRefSource(UD_REF.INTERNAL, freq)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert sim.new_lines() == ["SET_REF_CONFIG 0"]
    assert (ud._ref_internal, ud._ref_external) == (INTERNAL_DEFAULT, EXTERNAL_DEFAULT)
    assert f"[{SN}] Setting reference source to UD_REF.INTERNAL: {freq}kHz" in device_messages(caplog)


@pytest.mark.parametrize("source, freq", [(UD_REF.EXTERNAL, 0), (1, 100000), (UD_REF.EXTERNAL, 10001)])
def test_an_unsupported_external_frequency_sends_nothing(svc, sim, source, freq):
    r = svc.setRefSource(SN, source, freq)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FREQ_RANGE, "EXTERNAL reference source freq is not supported!")
    assert sim.new_lines() == []


@pytest.mark.parametrize("freq", [10000, 10000.0])
def test_external_source_stores_the_callers_frequency(ud, sim, freq):
    ud._ref_external = {"supported_freq": [10000], "freq": 5}
    r = ud.setRefSource(1, freq)
    assert r.RetCode is RetCode.OK
    assert sim.new_lines() == ["SET_REF_CONFIG 3"]
    assert ud._ref_external["freq"] == freq
    assert type(ud._ref_external["freq"]) is type(freq)


def test_a_refused_write_keeps_the_checked_frequency(ud, sim):
    ud._ref_external = {"supported_freq": [10000], "freq": 5}
    sim.script("SET_REF_CONFIG", INVALID)
    assert ud.setRefSource(UD_REF.EXTERNAL, 10000).RetCode is RetCode.ERROR_SEND_CMD
    assert ud._ref_external["freq"] == 10000
    # Nothing was switched: the recorded source stays.
    assert ud._ref["source"] is UD_REF.INTERNAL


@pytest.mark.parametrize(
    "timeout, queries, shown",
    [(0.9, 5, "1.2"), (1.8, 7, "1.8"), (3, 11, "3.0"), (0.01, 2, "0.3"), (-1, 1, "0.0")],
)
def test_time_out_without_confirmation(svc, sim, timeout, queries, shown):
    sim.ref_lock_delay = 100  # keeps reporting the internal source
    r = svc.setRefSource(SN, UD_REF.EXTERNAL, 10000, timeout)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_REF_CHANGE, f"Reference source changing timeout for {shown}s")
    assert sim.new_lines() == ["SET_REF_CONFIG 3"] + ["GET_REF_STATUS"] * queries


@pytest.mark.parametrize(
    "replies, queries",
    [
        ([], 2),  # confirms at once: two reads, one pause
        (["1", "0", "1", "1"], 4),
        (["1", INVALID, "1", "1"], 4),  # a failed read restarts the confirmation
    ],
)
def test_confirmation(svc, sim, caplog, replies, queries):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    sim.script("GET_REF_STATUS", *replies)
    r = svc.setRefSource(SN, UD_REF.EXTERNAL, 10000, timeout=5)
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, None)
    assert sim.new_lines() == ["SET_REF_CONFIG 3"] + ["GET_REF_STATUS"] * queries
    assert f"[{SN}] Reference source changed to UD_REF.EXTERNAL successfully" in device_messages(caplog)


def test_a_status_that_names_no_source_ends_the_wait(svc, sim):
    sim.script("GET_REF_STATUS", "17")
    r = svc.setRefSource(SN, UD_REF.EXTERNAL, 10000, timeout=5)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: setRefSource")
    assert sim.new_lines() == ["SET_REF_CONFIG 3", "GET_REF_STATUS"]


@pytest.mark.parametrize("timeout", [math.nan, math.inf, "1", None])
def test_a_wait_that_could_not_end_sends_nothing(svc, sim, timeout):
    r = svc.setRefSource(SN, UD_REF.EXTERNAL, 10000, timeout)
    assert r.RetCode is RetCode.ERROR
    assert sim.new_lines() == []


# ---- internal output ---------------------------------------------------------------

@pytest.mark.parametrize(
    "number, output, freq",
    [
        # Index 0 reads the last entry of the list, as the converter has it.
        (0, False, 100000),
        (1, True, 10000),
        (2, True, 100000),
    ],
)
def test_output_read_back(ud, sim, caplog, number, output, freq):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    sim.ref_config = number
    r = ud.getOutputReference()
    assert (r.RetCode, r.RetData) == (RetCode.OK, output)
    assert (ud._ref_internal["output"], ud._ref_internal["freq"]) == (output, freq)
    assert sim.new_lines() == ["GET_REF_STATUS", "GET_REF_CONFIG"]
    messages = device_messages(caplog)
    assert f"[{SN}] Get reference source: UD_REF.INTERNAL" in messages
    assert f"[{SN}] Internal reference source output: {freq}kHz" in messages


def test_output_read_back_from_an_external_reference(ud, sim):
    sim.script("GET_REF_STATUS", "1")
    r = ud.getOutputReference()
    assert (r.RetCode, r.RetData) == (RetCode.OK, False)
    assert sim.new_lines() == ["GET_REF_STATUS"]
    assert ud._ref["source"] is UD_REF.EXTERNAL
    assert ud._ref_internal == INTERNAL_DEFAULT


@pytest.mark.parametrize(
    "output, freq, line, stored",
    [
        (True, 100000, "SET_REF_CONFIG 2", {"output": True, "freq": 100000}),
        (True, 10000, "SET_REF_CONFIG 1", {"output": True, "freq": 10000}),
        (1, 100000.0, "SET_REF_CONFIG 2", {"output": True, "freq": 100000.0}),
        # Off ignores the frequency and keeps the stored one.
        (False, 10000, "SET_REF_CONFIG 0", {"output": False, "freq": 77}),
        ("", 0, "SET_REF_CONFIG 0", {"output": False, "freq": 77}),
    ],
)
def test_output_switch(ud, sim, output, freq, line, stored):
    ud._ref_internal = dict(INTERNAL_DEFAULT, freq=77)
    r = ud.setOutputReference(output, freq)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert sim.new_lines() == [line]
    assert {k: ud._ref_internal[k] for k in stored} == stored


@pytest.mark.parametrize("freq", [0, 50000, 10000.5])
def test_an_unsupported_output_frequency_sends_nothing(svc, sim, freq):
    r = svc.setOutputReference(SN, True, freq)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_FREQ_RANGE, "INTERNAL reference source freq is not supported!")
    assert sim.new_lines() == []


@pytest.mark.parametrize("output", [True, False])
def test_no_output_from_an_external_reference(ud, sim, output):
    sim.script("GET_ALL_STATUS", "0,0,1")
    ud.getUDState()
    sim.new_lines()
    r = ud.setOutputReference(output, 10000)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "Not allow output from external reference source.")
    assert sim.new_lines() == []
    assert ud._ref_internal == INTERNAL_DEFAULT


def test_a_switch_records_the_new_source(ud, sim):
    """After switching to the external reference, switching the output on
    must not send code 1, which would move the unit back to its internal one."""
    assert ud.setRefSource(UD_REF.EXTERNAL, 10000).RetCode is RetCode.OK
    assert ud._ref["source"] is UD_REF.EXTERNAL
    r = ud.setOutputReference(True, 10000)
    assert r.RetCode is RetCode.ERROR_UD_STATE
    # Back on the internal reference the output is off (code 0 turned it off).
    assert ud.setRefSource(UD_REF.INTERNAL).RetCode is RetCode.OK
    assert ud.setOutputReference(True, 100000).RetCode is RetCode.OK
    assert ud.setRefSource(UD_REF.INTERNAL).RetCode is RetCode.OK
    assert ud._ref_internal["output"] is False
    assert sim.new_lines() == ["SET_REF_CONFIG 3", "SET_REF_CONFIG 0", "SET_REF_CONFIG 2", "SET_REF_CONFIG 0"]


@pytest.mark.parametrize(
    "number, status",
    [
        (0, {"source": UD_REF.INTERNAL, "output": False, "freq": 0}),
        (1, {"source": UD_REF.INTERNAL, "output": True, "freq": 10000}),
        (2, {"source": UD_REF.INTERNAL, "output": True, "freq": 100000}),
        (3, {"source": UD_REF.EXTERNAL, "output": False, "freq": 10000}),
    ],
)
def test_full_status(svc, sim, caplog, number, status):
    caplog.set_level(logging.INFO, logger="Dev." + SN)
    sim.ref_config = number
    r = svc.getFullRefSourceStatus(SN)
    assert (r.RetCode, r.RetData) == (RetCode.OK, status)
    assert list(r.RetData) == ["source", "output", "freq"]
    assert sim.new_lines() == ["GET_REF_CONFIG"]
    source = status["source"]
    shown = f"{{'source': <UD_REF.{source.name}: {source.value}>, 'output': {status['output']}, 'freq': {status['freq']}}}"
    assert f"[{SN}] Full ref source status: {shown}" in device_messages(caplog)


def test_full_status_past_the_external_list(svc, sim):
    sim.ref_config = 4
    r = svc.getFullRefSourceStatus(SN)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getFullRefSourceStatus")
