"""After a stray answer on the LAN (one answered twice, or in two pieces), the
line is in step again at the first pause as long as the instrument's answer
time.

Replies are unframed (one receive is one reply), so the stray piece is read
as the next command's answer, and that command's own answer comes after it.
The simulator here, as most instruments' stacks, does not set no-delay: it
holds a small answer back until the client has acknowledged the one before.
The client acknowledges each reply at once, so an answer owed to an earlier
command arrives while the script pauses, and the settling before the next
write drops it (logged). Calls made back to back, faster than the instrument
answers, may keep reading the answer before their own until such a pause."""

import logging
import time

import pytest

from orvanta.VYXPublic import RetCode
from sim.logs import comm_messages
from sim.lumo import make_lumo, text_reply

ANSWER_DELAY = 0.002
PAIRS = 200
# What the instrument answers after its first GET_MAC: the answer twice, or
# in two pieces (the simulator sends the pieces of a list 20 ms apart).
STRAYS = {
    "doubled": lambda mac: [mac, mac],
    "split": lambda mac: [mac[:6], mac[6:]],
}


@pytest.fixture(params=list(STRAYS))
def strayed(request, lumo_sims, comm_log):
    """A Lumo whose simulator answers ANSWER_DELAY after each command, after
    one GET_MAC answered as the parameter says; the fixture asks it once
    (answered by its first piece) and returns (device, sim, own answers)."""
    sim = lumo_sims()
    device = make_lumo(sim)
    own = {"fw": sim.fw_version, "mac": sim.mac}
    odd = [STRAYS[request.param](text_reply(sim.mac))]
    sim.add_handlers({"GET_MAC": lambda line: odd.pop() if odd else text_reply(sim.mac)})
    sim.answer_delay = ANSWER_DELAY
    first = device.queryMAC()
    assert first.RetCode is RetCode.OK and not odd
    comm_log.clear()
    return device, sim, own


def ask_pairs(device, own, count, pause):
    """Asks `count` firmware/MAC pairs, sleeping `pause` after each call (none
    when 0): the answers that were another command's, in order."""
    wrong = []
    for _ in range(count):
        for name, query in (("fw", device.queryFWVer), ("mac", device.queryMAC)):
            ret = query()
            assert ret.RetCode is RetCode.OK, ret.RetMsg
            if ret.RetData != own[name]:
                wrong.append((name, ret.RetData))
            if pause:
                time.sleep(pause)
    return wrong


def stale_drops(comm_log):
    return [m for m in comm_messages(comm_log, logging.WARNING) if m.startswith("Discarded ")]


@pytest.mark.parametrize("pause", [0.003, 0.01])
def test_a_stray_answer_is_gone_at_the_first_pause(strayed, comm_log, pause):
    device, _, own = strayed
    wrong = ask_pairs(device, own, PAIRS, pause)
    # The stray piece comes 20 ms after the first: at most the call waiting
    # then reads it, and the answer owed behind it is dropped at the pause.
    assert len(wrong) <= 2, wrong[:6]
    assert stale_drops(comm_log), "no stale answer was dropped"


def test_back_to_back_calls_are_in_step_after_a_pause(strayed):
    device, sim, own = strayed
    # Answers 50 ms after each command, so that calls made back to back go
    # out before the answer owed to the one before, and may read it (how
    # many do depends on the machine's load: a client held up that long
    # pauses, and is in step from there). None of that is asserted: only
    # that a pause puts the line in step whatever came before.
    sim.answer_delay = 0.05
    ask_pairs(device, own, 10, 0)
    # One pause as long as the instrument's answer time puts the line in step.
    time.sleep(2 * sim.answer_delay)
    assert ask_pairs(device, own, 10, 0) == []
