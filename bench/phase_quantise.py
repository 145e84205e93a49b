"""Phase quantisation and channel addressing of a Lumo: Lumo._phaseDegShift
and Lumo._convertChainICCh called through the binding, against plain Python
functions of the same formulas on an object holding the same layout, in one
run.

Both sit in the per-channel loops of beam steering and of the beam-table
synchronisation (64 beams x every channel). One block quantises 1,000 phases
(reals of any sign, one in ten an integer) to the default 5-degree grid, and
converts every channel of a four-board, 16-channel layout, counted over the
device and over its board, 25 times (800 conversions). The device logger
stays at its default level, so the conversion's debug line is not formatted
on either side; the reference asks its logger the same way. Results are
compared before timing. The figure is the median ratio of interleaved block
pairs, wall and CPU time.
Goal: none (the issue sets none); the ratio is reported. Run with the built
package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/phase_quantise.py
"""

import logging
import random
import sys

from timing import compare, need_package, report

PHASES = 1000
ROUNDS = 25
PAIRS = 31


class PyLumo:
    """The layout and the two formulas, as plain Python writes them."""

    def __init__(self):
        self._num_board, self._num_ic_per_board, self._num_channel_per_ic = 4, 1, 4
        self._chain_ic_map = [4]
        self._logger = logging.getLogger("bench.phase_quantise")

    def _phaseDegShift(self, deg, step=5, divide=True):
        step = int(step)
        if step < 1:
            self._logger.warning("Invalid step:%d", step)
            return 0
        half = step * 0.5
        d = round(deg, 1) % 360
        if not divide:
            return d
        base = int(d / step)
        if d % step >= half:
            base += 1
        return (base * step) % 360

    def _chain_of(self, p):
        total = 0
        for i, count in enumerate(self._chain_ic_map):
            total += count
            if p < total:
                return i, p - (total - count)
        return 0, 0

    def _convertChainICCh(self, channel, board):
        per_ic = self._num_channel_per_ic
        per_board = self._num_ic_per_board * per_ic
        n = channel if board == -1 else (board - 1) * per_board + channel
        count = self._num_board * per_board
        if channel > count:
            replaced = channel % count
            self._logger.warning("Assign WRONG channel: %d -> mod it -> %d", channel, replaced)
            channel = replaced
            n = channel if board == -1 else (board - 1) * per_board + channel
        chain, ic = self._chain_of(int((n - 1) / per_ic))
        ch = (n - 1) % per_ic
        self._logger.debug("BoardCh->ChainICCh: board:%d, ch:%d -> chain:%d, ic:%d, ch:%d for FW",
                           board, channel, chain, ic, ch)
        return chain, ic, ch


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevLumo import Lumo

    # No connection: the firmware query of the construction fails, and its
    # error line goes nowhere.
    logging.getLogger("Dev.BENCH1").addHandler(logging.NullHandler())
    ours = Lumo("BENCH1", "127.0.0.1", dev.VYXDevType.DEV_LUMO.value, None)
    ours._num_board, ours._chain_ic_map, ours._ic_order = 4, [4], [0, 1, 2, 3]
    ref = PyLumo()

    rng = random.Random(7)
    phases = [rng.randrange(-720, 720) if i % 10 == 0 else rng.uniform(-720.0, 720.0) for i in range(PHASES)]
    addresses = [(ch, -1) for ch in range(1, 17)] + [(ch, board) for board in range(1, 5) for ch in range(1, 5)]
    addresses = addresses * ROUNDS

    got = [ours._phaseDegShift(p) for p in phases]
    want = [ref._phaseDegShift(p) for p in phases]
    if got != want or [type(g) for g in got] != [type(w) for w in want]:
        raise RuntimeError("the two sides quantised differently")
    if [ours._convertChainICCh(*a) for a in addresses] != [ref._convertChainICCh(*a) for a in addresses]:
        raise RuntimeError("the two sides addressed differently")

    def ours_phase():
        shift = ours._phaseDegShift
        for p in phases:
            shift(p)

    def ref_phase():
        shift = ref._phaseDegShift
        for p in phases:
            shift(p)

    def ours_address():
        convert = ours._convertChainICCh
        for ch, board in addresses:
            convert(ch, board)

    def ref_address():
        convert = ref._convertChainICCh
        for ch, board in addresses:
            convert(ch, board)

    report("phase_quantise: _phaseDegShift", compare(ours_phase, ref_phase, len(phases), pairs=PAIRS),
           "Lumo._phaseDegShift", "the same formula in Python", {})
    report("phase_quantise: _convertChainICCh", compare(ours_address, ref_address, len(addresses), pairs=PAIRS),
           "Lumo._convertChainICCh", "the same formula in Python", {})
    print("phase_quantise goal: none (ratios reported only)")


if __name__ == "__main__":
    sys.exit(main())
