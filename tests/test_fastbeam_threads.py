"""Fast-beam records shared between threads: the keeper hands out its records
themselves, so a script thread may assign their fields, or replace them in
the keeper, while the sync, the import or a web-mode read works on the same
records without the interpreter. A program built with the thread sanitizer
(tests/native/fastbeam_race.cpp) drives the core's records, keeper and sync
plan from both sides; a stress run against the Ostra simulator checks that
every synced beam is one state of its record, never a mix of two."""

import os
import pathlib
import shutil
import subprocess
import threading

import pytest

from orvanta.VYXPublic import RetCode, RFMode, ThetaPhiAngle, AzElAngle
from sim.core_fakes import WARNINGS, package_libraries

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ["tests/native/fastbeam_race.cpp", "src/orvanta/fastbeam/records.cpp", "src/orvanta/fastbeam/keeper.cpp",
           "src/orvanta/ostra/fastbeam_sync.cpp"]


def _plain_env():
    # The program carries its own sanitizer: nothing preloaded for the suite
    # may reach it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    env["TSAN_OPTIONS"] = "halt_on_error=1"
    return env


@pytest.fixture(scope="module")
def race_program(tmp_path_factory):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the core under test carries the address sanitizer, which cannot share a program with this one")
    if shutil.which("g++") is None:
        pytest.fail("g++ is needed to build the thread-sanitized program")
    out = tmp_path_factory.mktemp("native")
    env = _plain_env()
    probe = subprocess.run(["g++", "-fsanitize=thread", "-x", "c++", "-", "-o", str(out / "probe")],
                           input="int main() { return 0; }", text=True, capture_output=True, env=env)
    if probe.returncode != 0:
        pytest.skip("this compiler has no thread sanitizer runtime")
    pkg = package_libraries()
    flags = ["g++", "-std=c++20", *WARNINGS, "-O1", "-g", "-fsanitize=thread", "-DFMT_HEADER_ONLY=1", f"-I{ROOT / 'src'}"]
    # The record, keeper and sync sources are compiled with the sanitizer
    # (one process each, side by side); the rest of the core comes from the
    # built library.
    objects = [out / (pathlib.Path(s).stem + ".o") for s in SOURCES]
    jobs = [subprocess.Popen(flags + ["-c", str(ROOT / s), "-o", str(o)], env=env, stderr=subprocess.PIPE, text=True)
            for s, o in zip(SOURCES, objects)]
    for job in jobs:
        _, err = job.communicate(timeout=400)
        assert job.returncode == 0, err
    program = out / "fastbeam_race"
    subprocess.run(flags + [*map(str, objects), str(pkg / "liborvanta_core.so"), f"-Wl,-rpath,{pkg}", "-o", str(program)],
                   check=True, env=env)
    return program


# Compiling the sanitized sources is the long part (a minute on a loaded
# machine), and pytest-timeout counts it in the test's limit.
@pytest.mark.timeout(480)
def test_records_read_and_assigned_from_two_sides_have_no_data_race(race_program):
    run = subprocess.run([str(race_program), "200"], capture_output=True, text=True, timeout=120, env=_plain_env())
    report = "\n".join(run.stderr.splitlines()[:60])
    assert "ThreadSanitizer" not in run.stderr, report
    assert run.returncode == 0, report
    # At least one plan was made whole, every record read.
    assert int(run.stdout) > 0


# ---- the stress run against the simulator ---------------------------------------------------

# Two states of a phase beam and of a gain beam, each written as one update;
# their lines (Hz, theta, phi) and (off, com steps, ele steps) as the store keeps them.
PHASE = [(dict(freq=26000000, theta_phi_deg=ThetaPhiAngle(10, 20)), (26000000000, 10, 20)),
         (dict(freq=29000000, az_el_deg=AzElAngle(0, 30)), (29000000000, 30, 90))]
GAIN = [(dict(enable=True, com_gain_db=0, ele_gain_db=5), (0, 10, 0)),
        (dict(enable=False, com_gain_db=5, ele_gain_db=0), (1, 0, 10))]
BEAMS = range(0, 16)


def test_a_sync_writes_each_beam_as_one_state_of_its_record(ostra_beam_rig):
    rig = ostra_beam_rig()
    dev = rig.device()
    keeper = dev.beam_pattern_mgr
    stop = threading.Event()
    failures = []

    def script():
        # Updates, field assignments and whole records put in place, each
        # leaving a beam in one of its two states.
        try:
            n = 0
            while not stop.is_set():
                n += 1
                fields, _ = PHASE[n % 2]
                gain, _ = GAIN[n % 2]
                for i in BEAMS:
                    if i % 4 == 3:
                        keeper.deserializeFBS(i, {"config_id": i, **fields})
                    else:
                        keeper.getFBSBeamPattern(i).RetData.update_element(**fields)
                    record = keeper.getTDBSBeamPattern(RFMode.TX, i).RetData
                    if i % 2:
                        record.update_element(**gain)
                    else:
                        keeper.setTDBSBeamPattern(RFMode.TX, i, **gain)
                # The simulator answering the sync needs the interpreter too.
                stop.wait(0.001)
        except Exception as e:  # noqa: BLE001 - reported by the test's thread
            failures.append(e)

    worker = threading.Thread(target=script)
    worker.start()
    try:
        for _ in range(20):
            rig.sim.received.clear()
            assert dev.syncFastBeamConfig().RetCode is RetCode.OK
            store = rig.sim.applied_store
            phase_states = {line for _, line in PHASE} | {(28000000000, 0, 0)}
            gain_states = {line for _, line in GAIN} | {(1, 10, 10)}
            assert {store["phase"][i] for i in BEAMS} <= phase_states
            assert {store["gain"][1][i] for i in BEAMS} <= gain_states
    finally:
        stop.set()
        worker.join()
    assert failures == []
