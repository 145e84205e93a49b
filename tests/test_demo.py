"""The demo (examples/quickstart.py, run by `make demo`) runs to its end
against the simulated Sarn and shows what each step answered."""

import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parent.parent / "examples" / "quickstart.py"


def test_the_demo_brings_a_sarn_up_and_sets_it():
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
    ):
        assert expected in lines
    # The instrument saw the bring-up, the compensation of its four boards
    # (the last first) and the RF mode.
    wire = lines[lines.index("what the instrument received:") + 1:]
    assert [w.strip() for w in wire][:2] == ["GET_FW_VER", "INIT 0"]
    assert "TC_MODULE_CTRL_ 4,0,8,3,2,14,8,3,2,13,8,3,2,12,8,3,2,11" in [w.strip() for w in wire]
    assert [w.strip() for w in wire][-1] == "TDD 1"
