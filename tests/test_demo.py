"""The demo (examples/quickstart.py, run by `make demo`) runs to its end
against the simulated Sarn and shows what each step answered."""

import itertools
import os
import pathlib
import socket
import subprocess
import sys

import pytest

from sim.tcp_instrument import loopback_addresses

DEMO = pathlib.Path(__file__).resolve().parent.parent / "examples" / "quickstart.py"


@pytest.fixture
def other_programs(request):
    """Listeners of other programs on port 5025 of the first addresses the
    demo's simulator would take."""
    held = []
    for host in itertools.islice(loopback_addresses(), request.param):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held.append(s)
        # As a server would: ports left in TIME_WAIT by earlier tests do not stop it.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, 5025))
        s.listen(1)
    yield [s.getsockname() for s in held]
    for s in held:
        s.close()


@pytest.mark.parametrize("other_programs", [0, 2], indirect=True, ids=["all free", "first two held"])
def test_the_demo_brings_a_sarn_up_sets_it_and_steers_it(other_programs):
    done = subprocess.run([sys.executable, str(DEMO)], cwd=DEMO.parent, capture_output=True, text=True, timeout=50,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    for expected in (
        "initDev: OK None",
        "model: ('orvanta.vyxdev.DevSarn', 'Sarn28A')",
        "boards: 4  channels: 16",
        "operating frequency 28 GHz: OK",
        "RF mode TX: OK RFMode.TX",
        "antenna kit Sarn4x4: OK",
        "beam at -6 dB to theta 30, phi 90: OK",
        "  its element gains (dB): " + str([[-6.0] * 4] * 4),
        # The rows of the four boards, 84 degrees apart, on the 5-degree grid.
        "  its element phases (degrees): [[0, 0, 0, 0], [85, 85, 85, 85], [170, 170, 170, 170], [250, 250, 250, 250]]",
        "a beam beyond the kit's steering range: [RetType] ERROR_BF_BEAM, Set BeamAngle: Invalid theta: 50",
    ):
        assert expected in lines
    # The instrument saw the bring-up, the compensation of its four boards,
    # the RF mode and one line of the steered beam, board 4's block first.
    wire = [w.strip() for w in lines[lines.index("what the instrument received:") + 1:]]
    assert wire[:2] == ["GET_FW_VER", "INIT 0"]
    assert wire[-3:-1] == ["TC_MODULE_CTRL_ 4,0" + ",8,3,2,11" * 4, "TDD 1"]
    blocks = [[0] * 4 + [p // 5] * 4 + [12] * 4 + [1] for p in (250, 170, 85, 0)]
    assert wire[-1] == "MODULE_CTRL_ 4,1,0," + ",".join(str(v) for b in blocks for v in b)
