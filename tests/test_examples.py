"""Every script in examples/ runs to its end against its family's simulator
and shows what its steps answered (the quickstart, which `make demo` runs,
has its own closer test in test_demo.py)."""

import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"

# Lines each example prints when its family's operations answer as they should.
SHOWN = {
    "quickstart.py": ["initDev: OK None", "antenna kit Sarn4x4: OK"],
    "vornet.py": ["initDev: [RetType] OK", "antenna kit Vorn2x2: [RetType] OK", "   COM_CH_IC_CTRL 0,1,0,7",
                  "   STAT:OPER?"],
    "ostra.py": ["initDev: [RetType] OK", "RF, IF and LO ranges (kHz): {'RF': (26000000, 29000000), "
                 "'IF': (4000000, 10000000), 'LO': (16000000, 25000000)}",
                 "TX beam of polarisation 1 to theta 30, phi 60 at 35 dB: OK", "   SETBEAM 0,3,13,30,60,0"],
    "converter.py": ["initDev: [RetType] OK",
                     "LO for RF 29 GHz, IF 3 GHz, low- and high-side (kHz): {'LSI': 26000000.0, 'HSI': 32000000.0}",
                     "plan read back (kHz): {'UDFreq': 26000000.0, 'RFFreq': 0, 'IFFreq': 0}",
                     "   SET_LO_FREQ 26000000000"],
    "power_detector.py": ["initDev: [RetType] OK", "voltage at 28 GHz (mV): 250.0",
                          "calibration of 28 GHz: [RetType] OK", '   {"CmdId": 5, "Data": [28]}'],
    "ris_pattern.py": ["upload to module 1: [RetType] OK", "read back from module 1: OK",
                       "read back equals the computed pattern: True",
                       "reflection to theta 30, phi 45 computed by the controller: [RetType] OK", "   GET_PATTERN 1"],
    "fpga_update.py": ["write: 2048 of 2048 bytes", "verify: 2048 of 2048 bytes",
                       "update: OK {'success': True, 'error_message': '', 'fw_version': '0.2.3.4'}",
                       "the simulator holds the image: True"],
}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py") if not p.name.startswith("_")))
def test_the_example_runs_to_its_end(script):
    assert script in SHOWN, f"examples/{script} has no expected lines here"
    done = subprocess.run([sys.executable, script], cwd=EXAMPLES, capture_output=True, text=True, timeout=50,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr + done.stdout[-2000:]
    # The FPGA tool writes its own progress lines, each over the last ("\r").
    lines = [line.rsplit("\r", 1)[-1] for line in done.stdout.splitlines()]
    missing = [line for line in SHOWN[script] if line not in lines]
    assert not missing, done.stdout[-3000:]
