"""A fast-beam configuration's beam ids are read as int() reads them: a key
int() refuses (one holding a lone surrogate, which JSON may carry) is refused
with int()'s own exception and message, in the phase section, in a gain
section and by the import's steps, and nothing is sent."""

import json

import pytest

from orvanta.VYXPublic import RFMode

PHASE = {"rf_mhz": 28000, "theta": 10, "phi": 1}
GAIN = {"enable": 1, "com": 1, "ele": 1}
KEYS = [
    json.loads(r'"4\udc80"'),
    "\ud800",
    "x\udfff" * 150,  # int() cuts its repr to 200 characters
    "4x",
    "4" + "\u00e9" * 300,
]


def int_refusal(key):
    with pytest.raises(ValueError) as refused:
        int(key)
    return refused.value


def config(phase=None, tx=None, rx=None):
    return {"phase": phase or {}, "tx_gain": tx or {}, "rx_gain": rx or {}}


@pytest.fixture
def ostra(ostra_beam_rig):
    """An Ostra object on its own connection, past the fast-beam gate, with
    an empty record of lines."""
    rig = ostra_beam_rig()
    d = rig.device()
    d.getFastBeamPattern(0)
    rig.sim.received.clear()
    return d, rig.sim


@pytest.mark.parametrize("key", KEYS, ids=range(len(KEYS)))
@pytest.mark.parametrize(
    "call",
    [
        lambda d, key: d.setFastBeamConfig(config(phase={key: PHASE})),
        lambda d, key: d.setFastBeamConfig(config(tx={key: GAIN})),
        lambda d, key: d.setFastBeamConfig(config(rx={key: GAIN})),
        lambda d, key: d._setFastBeamPattern(key, PHASE),
        lambda d, key: d._setFastBeamGainForMode(RFMode.TX, "tx_gain", config(tx={key: GAIN})),
    ],
    ids=["phase", "tx_gain", "rx_gain", "_setFastBeamPattern", "_setFastBeamGainForMode"],
)
def test_a_key_int_refuses_is_refused_as_int_refuses_it(ostra, call, key):
    d, sim = ostra
    expected = int_refusal(key)
    with pytest.raises(ValueError) as refused:
        call(d, key)
    assert str(refused.value) == str(expected)
    assert sim.lines() == []
