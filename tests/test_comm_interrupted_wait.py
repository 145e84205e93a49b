"""A signal that interrupts a wait on an instrument: the core asks the
check the host installs. When it says stop, the exchange ends at once with a
failure (no reconnect, no re-send) and the connection, whose answer is still
owed, is closed: the next command reconnects and reads its own answer;
otherwise the wait goes on for the time it had left. A program built against
the core (tests/native/interrupted_wait.cpp) installs its own check and signals its waiting thread; the exchange's
time-out is 30 s, far past the run's time limit, so an ignored signal fails
the run instead of passing late."""

import shutil
import subprocess
import pathlib

import pytest

from orvanta.VYXPublic import RetCode
from sim.core_fakes import COMPILES, WARNINGS, package_libraries
from sim.tcp_instrument import LATE

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    if shutil.which("g++") is None:
        pytest.fail("g++ is needed to build the interrupted-wait program")
    pkg = package_libraries()
    out = tmp_path_factory.mktemp("native") / "interrupted_wait"
    subprocess.run(
        ["g++", "-std=c++20", *WARNINGS, "-O1", "-pthread", "-DFMT_HEADER_ONLY=1", f"-I{ROOT / 'src'}",
         str(ROOT / "tests" / "native" / "interrupted_wait.cpp"), str(pkg / "liborvanta_core.so"),
         f"-Wl,-rpath,{pkg}", "-o", str(out)],
        check=True,
    )
    return out


def run(program, sim, mode):
    done = subprocess.run([str(program), sim.host, str(sim.port), mode], capture_output=True, text=True, timeout=20)
    assert done.returncode == 0, done.stderr
    *results, checks = done.stdout.splitlines()
    return [tuple(line.split("|")) for line in results], int(checks.split()[1])


def test_a_stopping_check_ends_the_exchange_and_the_next_command_reconnects(program, tcp_instruments):
    sim = tcp_instruments(table={"Q?": "late\r\n", "P?": "fresh\r\n"})
    sim.inject((LATE, 1.0))
    results, checks = run(program, sim, "stop")
    assert results == [
        (str(RetCode.ERROR_SEND_CMD_TIMEOUT.value), "Command interrupted by a signal", "None"),
        # The late answer to Q? went to the closed connection, not to P?.
        (str(RetCode.OK.value), "None", "'fresh'"),
    ]
    assert checks == 1
    # Q? sent once, never again; P? on a connection of its own.
    assert sim.lines() == ["Q?", "P?"]
    assert sim.connections == 2
    assert sim.late_sent


def test_a_check_that_lets_the_call_go_on_resumes_the_wait(program, tcp_instruments):
    sim = tcp_instruments(table={"Q?": "late\r\n"})
    sim.inject((LATE, 0.6))
    results, checks = run(program, sim, "resume")
    assert results == [(str(RetCode.OK.value), "None", "'late'")]
    assert checks == 1
    assert sim.lines() == ["Q?"]
    assert sim.connections == 1
