"""The power detector's calibration cache: what setCaliConfig sends and
keeps, and the replay that gives a restarted detector its points back."""

import json
import logging
import pickle

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.device import VYXDevType
from orvanta.vyxdev.DevPowerDetector import PD
from sim.recording_conn import RecordingConn

A = {"lowPower": -30, "lowVolt": 120.5, "highPower": 0, "highVolt": 900}
A2 = {"lowPower": -31, "lowVolt": 100, "highPower": 1, "highVolt": 880}
B = {"lowPower": -40, "lowVolt": 50, "highPower": 5, "highVolt": 950}
C = {"lowPower": -20, "lowVolt": 10, "highPower": 10, "highVolt": 800}


def line(data):
    return (json.dumps({"CmdId": 6, "Data": [data]}) + "\r\n").encode()


def result(r):
    return (r.RetCode, r.RetMsg, r.RetData)


def replayed(t):
    """The cache as the replay sends it: one command per label, in order."""
    t.sim.received.clear()
    r = t.svc._PD__reCaliConfig(t.sn)
    sent = list(t.sim.received)
    t.sim.received.clear()
    return result(r), sent


def test_one_command_carries_the_whole_configuration_and_no_data_comes_back(detector_service):
    t = detector_service
    config = {"28GHz": A, "39GHz": B}
    t.model.replies[6] = {"RetCode": RetCode.OK.value, "RetData": [42]}
    r = t.svc.setCaliConfig(t.sn, config)
    assert result(r) == (RetCode.OK, None, None)
    assert t.sim.received == [
        b'{"CmdId": 6, "Data": [{"28GHz": {"lowPower": -30, "lowVolt": 120.5, "highPower": 0, "highVolt": 900}, '
        b'"39GHz": {"lowPower": -40, "lowVolt": 50, "highPower": 5, "highVolt": 950}}]}\r\n'
    ]
    assert comm_info(t) == [f"[{t.sn}] setCaliConfig return: [RetType] OK"]
    del t.model.replies[6]
    assert replayed(t) == ((RetCode.OK, None, None), [line({"28GHz": A}), line({"39GHz": B})])


@pytest.mark.parametrize(
    "config, wire",
    [
        ({"28GHz": {"lowPower": -30.0, "lowVolt": 1e-3}}, b'{"28GHz": {"lowPower": -30.0, "lowVolt": 0.001}}'),
        ({"28GHz \u00b1": {"\u00fcber": "\u00e9\U0001f600"}}, b'{"28GHz \\u00b1": {"\\u00fcber": "\\u00e9\\ud83d\\ude00"}}'),
        ({'a"b\\c\t': None, "x": [True, False]}, b'{"a\\"b\\\\c\\t": null, "x": [true, false]}'),
    ],
)
def test_labels_and_entries_reach_the_detector_exactly_as_given(detector_service, config, wire):
    t = detector_service
    assert t.svc.setCaliConfig(t.sn, config).RetCode is RetCode.OK
    assert t.sim.received == [b'{"CmdId": 6, "Data": [' + wire + b"]}\r\n"]
    assert t.model.calibration == config


def comm_info(t):
    return [r.getMessage() for r in t.log.records if r.name == "Dev." + t.sn and r.levelno == logging.INFO]


def test_setting_a_label_again_replaces_its_entry_in_its_place(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, {"28GHz": A, "39GHz": B})
    t.svc.setCaliConfig(t.sn, {"28GHz": A2})
    t.svc.setCaliConfig(t.sn, {"60GHz": C, "39GHz": B})
    assert replayed(t)[1] == [line({"28GHz": A2}), line({"39GHz": B}), line({"60GHz": C})]
    # The detector was given every label back, with its last entry.
    assert t.model.calibration == {"28GHz": A2, "39GHz": B, "60GHz": C}


def test_an_empty_configuration_is_sent_and_keeps_the_cache(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, {"28GHz": A})
    t.sim.received.clear()
    assert t.svc.setCaliConfig(t.sn, {}).RetCode is RetCode.OK
    assert t.sim.received == [b'{"CmdId": 6, "Data": [{}]}\r\n']
    assert replayed(t)[1] == [line({"28GHz": A})]


def test_replay_of_an_empty_cache_sends_nothing(detector_service):
    assert replayed(detector_service) == ((RetCode.OK, None, None), [])


def test_replay_stops_at_the_first_refused_label(detector_service):
    t = detector_service
    t.svc.setCaliConfig(t.sn, {"28GHz": A, "39GHz": B, "60GHz": C})
    calls = []
    model = t.sim.on_cmd

    def refuse_second(cmd):
        calls.append(cmd)
        if len(calls) == 2:
            return {"RetCode": RetCode.ERROR.value, "RetMsg": "bad", "RetData": [1]}
        return model(cmd)

    t.sim.on_cmd = refuse_second
    assert replayed(t) == ((RetCode.ERROR_PD_CALI, "Please calibrate PD", None), [line({"28GHz": A}), line({"39GHz": B})])
    # The refused label stays, to be sent again by the next replay.
    t.sim.on_cmd = model
    assert replayed(t)[1] == [line({"28GHz": A}), line({"39GHz": B}), line({"60GHz": C})]


def test_a_refused_configuration_is_kept_for_the_next_replay(detector_service):
    t = detector_service
    t.model.refuse[6] = 1
    r = t.svc.setCaliConfig(t.sn, {"28GHz": A})
    assert result(r) == (RetCode.ERROR, "refused", None)
    assert comm_info(t) == [f"[{t.sn}] setCaliConfig return: [RetType] ERROR, refused"]
    assert replayed(t) == ((RetCode.OK, None, None), [line({"28GHz": A})])


@pytest.mark.parametrize(
    "config",
    [
        None,
        [("28GHz", A)],
        "28GHz",
        5,
        # A value the command object cannot hold: nothing of it is kept, so
        # no later replay trips over it.
        {"28GHz": A, "39GHz": {"lowPower": object()}},
        {"28GHz": A, "39GHz": {1, 2}},
    ],
)
def test_a_configuration_that_cannot_be_sent_leaves_the_cache_and_the_wire_alone(detector_service, config):
    t = detector_service
    t.svc.setCaliConfig(t.sn, {"60GHz": C})
    t.sim.received.clear()
    pd = PD("PD-X", "", VYXDevType.DEV_PD_COMPORT.value, RecordingConn())
    pd.setCaliConfig({"60GHz": C})
    with pytest.raises(TypeError) as e:
        pd.setCaliConfig(config)
    if not isinstance(config, dict):
        assert "'config'" in str(e.value)
    assert pd._PD__cali_cache == {"60GHz": C}
    assert len(pd.connection.sent) == 1
    # Through the service the same call is an error result.
    r = t.svc.setCaliConfig(t.sn, config)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: setCaliConfig")
    assert t.sim.received == []
    assert replayed(t)[1] == [line({"60GHz": C})]


def test_the_cache_is_a_copy_and_survives_saving():
    conn = RecordingConn()
    pd = PD("PD-S", "", VYXDevType.DEV_PD_COMPORT.value, conn)
    entry = dict(A)
    pd.setCaliConfig({"28GHz": entry, "39GHz": B})
    entry["lowPower"] = 99
    got = pd._PD__cali_cache
    got["28GHz"]["lowPower"] = 77
    assert pd._PD__cali_cache == {"28GHz": A, "39GHz": B}
    restored = pickle.loads(pickle.dumps(pd))
    assert type(restored) is PD
    assert list(restored._PD__cali_cache.items()) == [("28GHz", A), ("39GHz", B)]
    assert restored._PD__reCaliConfig().RetCode is RetCode.OK
    assert restored.connection.lines == [line({"28GHz": A}).decode(), line({"39GHz": B}).decode()]
