"""A fast-beam configuration's beam ids are read as int() reads them: a key
int() reads (digits and blanks of any script, a sign, underscores between
digits) is the beam int() makes of it; a key int() refuses (one holding a
lone surrogate, which JSON may carry) is refused with int()'s own exception
and message, in the phase section, in a gain section and by the import's
steps, and nothing is sent; a beam id past 64 bits, as an int or as text,
is out of range."""

import json

import pytest

from orvanta.VYXPublic import RetCode, RFMode
from sim.outcomes import outcome

PHASE = {"rf_mhz": 28000, "theta": 10, "phi": 1}
GAIN = {"enable": 1, "com": 1, "ele": 1}
KEYS = [
    json.loads(r'"4\udc80"'),
    "\ud800",
    "x\udfff" * 150,  # int() cuts its repr to 200 characters
    "4x",
    "4" + "\u00e9" * 300,
    "\uff14x",
    "\u00a0",
    "4__0",
    "_4",
    "\u0664.\u0662",
    "4\u200b",  # a zero-width space is no blank to int()
    "\x1c4\x1f",  # nor are the separators str.isspace() counts
    "9" * 5000,  # past int()'s digit limit
]
# Keys int() reads, each with the beam it names.
READ = ["\u0664", "\uff14", "4\u00a0", " 4 ", "+4", "4_0", "\u2003\u0664\u3000", "\x854\u2028", "-0", "0_0_1",
        "\u0664_\u0662", "0004", "\U0001d7fa"]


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


# Each way a key reaches the import, with the read of the beam it sets.
CALLS = {
    "phase": (lambda d, key: d.setFastBeamConfig(config(phase={key: PHASE})), lambda d, i: d.getFastBeamPattern(i)),
    "tx_gain": (lambda d, key: d.setFastBeamConfig(config(tx={key: GAIN})), lambda d, i: d.getFastBeamGain(RFMode.TX, i)),
    "rx_gain": (lambda d, key: d.setFastBeamConfig(config(rx={key: GAIN})), lambda d, i: d.getFastBeamGain(RFMode.RX, i)),
    "_setFastBeamPattern": (lambda d, key: d._setFastBeamPattern(key, PHASE), lambda d, i: d.getFastBeamPattern(i)),
    "_setFastBeamGainForMode": (lambda d, key: d._setFastBeamGainForMode(RFMode.TX, "tx_gain", config(tx={key: GAIN})),
                                lambda d, i: d.getFastBeamGain(RFMode.TX, i)),
}


@pytest.mark.parametrize("key", READ, ids=[ascii(k) for k in READ])
@pytest.mark.parametrize("way", list(CALLS))
def test_a_key_int_reads_is_the_beam_int_makes_of_it(ostra_beam_rig, way, key):
    # The key on one Ostra object, the number int() makes of it as text on
    # another: the same result, the same lines, the same beam set.
    call, beam = CALLS[way]
    rig = ostra_beam_rig()
    by_key, by_number = rig.device(), rig.device()
    number = int(key)
    done = []
    for d, k in ((by_number, str(number)), (by_key, key)):
        d.getFastBeamPattern(0)
        rig.sim.received.clear()
        done.append((outcome(lambda: call(d, k)), rig.sim.lines(), outcome(lambda: beam(d, number))))
    assert done[0][0][:2] == ("returned", RetCode.OK)
    assert done[1] == done[0]


@pytest.mark.parametrize("key", KEYS, ids=range(len(KEYS)))
@pytest.mark.parametrize("call", [c for c, _ in CALLS.values()], ids=list(CALLS))
def test_a_key_int_refuses_is_refused_as_int_refuses_it(ostra, call, key):
    d, sim = ostra
    expected = int_refusal(key)
    with pytest.raises(ValueError) as refused:
        call(d, key)
    assert str(refused.value) == str(expected)
    assert sim.lines() == []


# Just past a 64-bit beam id on either side. A gain section's key may be an
# int as well as text; the phase section and _setFastBeamPattern take text
# only, and refuse any int by its type.
PAST_64_BITS = [2**64, 2**63, -2**63 - 1]
INT_KEYED = ["tx_gain", "rx_gain", "_setFastBeamGainForMode"]


PAST_64_BITS_ROWS = [(way, str(n)) for way in CALLS for n in PAST_64_BITS] + [
    (way, n) for way in INT_KEYED for n in PAST_64_BITS]


@pytest.mark.parametrize("way, key", PAST_64_BITS_ROWS,
                         ids=[f"{way}-{type(key).__name__}-{key}" for way, key in PAST_64_BITS_ROWS])
def test_a_key_past_64_bits_is_out_of_range_as_int_and_as_text(ostra, way, key):
    d, sim = ostra
    with pytest.raises(OverflowError) as refused:
        CALLS[way][0](d, key)
    assert str(refused.value) == "beam_id is out of range"
    assert sim.lines() == []
