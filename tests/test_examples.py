"""Every script in examples/ runs to its end against its family's simulator
and shows what its steps answered (the quickstart, which `make demo` runs,
has its own closer test in test_demo.py).

Each runs as the README tells a user to, `python examples/<script>` from the
checkout, with an interpreter whose environment holds the package alone (the
package has no run-time needs): what `make demo` leaves has none of the test
tools, so neither the examples nor what they import from tests/ may use them.
The README's interactive session with a simulator is run here too."""

import doctest
import os
import pathlib
import subprocess
import venv

import pytest

import orvanta

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = CHECKOUT / "examples"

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


# What would put more than the package on the bare interpreter's path.
PATH_VARIABLES = {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONSAFEPATH"}


@pytest.fixture(scope="module")
def bare_python(tmp_path_factory):
    """An interpreter of a fresh environment (no pip, no system site-packages)
    that sees the package under test, wherever this run imports it from, and
    nothing else of this run's environment: (interpreter, environment)."""
    root = tmp_path_factory.mktemp("bare")
    venv.create(root / "env", with_pip=False, system_site_packages=False, symlinks=True)
    python = root / "env" / "bin" / "python"
    # The package folder alone, not the folder holding it: an installed
    # package sits beside the test tools.
    (root / "pkg").mkdir()
    (root / "pkg" / "orvanta").symlink_to(pathlib.Path(orvanta.__file__).resolve().parent)
    env = {k: v for k, v in os.environ.items() if k not in PATH_VARIABLES}
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"], env=env,
                          capture_output=True, text=True, check=True).stdout.strip()
    pathlib.Path(site, "orvanta-under-test.pth").write_text(f"{root / 'pkg'}\n")
    return python, env


def test_the_bare_interpreter_has_the_package_and_no_test_tool(bare_python):
    python, env = bare_python
    probe = ("import importlib.util, orvanta; print(orvanta.__file__); "
             "print([m for m in ('pytest', 'numpy', 'mypy') if importlib.util.find_spec(m)])")
    done = subprocess.run([python, "-c", probe], cwd=CHECKOUT, env=env, capture_output=True, text=True, check=True)
    where, tools = done.stdout.splitlines()
    assert pathlib.Path(where).resolve() == pathlib.Path(orvanta.__file__).resolve()
    assert tools == "[]"


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py") if not p.name.startswith("_")))
def test_the_example_runs_to_its_end(script, bare_python):
    assert script in SHOWN, f"examples/{script} has no expected lines here"
    python, env = bare_python
    done = subprocess.run([python, f"examples/{script}"], cwd=CHECKOUT, capture_output=True, text=True,
                          timeout=50, env=env)
    assert done.returncode == 0, done.stderr + done.stdout[-2000:]
    # The FPGA tool writes its own progress lines, each over the last ("\r").
    lines = [line.rsplit("\r", 1)[-1] for line in done.stdout.splitlines()]
    missing = [line for line in SHOWN[script] if line not in lines]
    assert not missing, done.stdout[-3000:]


def test_the_readme_s_interactive_session_answers_as_shown(tmp_path, monkeypatch):
    """The README's session with a simulator, line by line as doctest runs
    it (its working root moved into the test's folder)."""
    readme = (CHECKOUT / "README.md").read_text()
    section = readme.split("### A simulator for an interactive session", 1)[1]
    session = section.split("```", 2)[1]
    assert "/tmp/orvanta-session" in session
    session = session.replace("/tmp/orvanta-session", str(tmp_path / "session"))
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(session, {}, "README session", "README.md", 0)
    assert len(test.examples) >= 6
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    out = []
    runner.run(test, out=out.append)
    assert runner.summarize(verbose=False).failed == 0, "".join(out)
