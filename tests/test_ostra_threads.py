"""Eight threads on one Ostra: its operations, edits of its table keeper and
of the records the keeper hands out, reads of the keeper's tables and
whole-table syncs, all at once (sim.ostra_thread_mix). The mix runs as a
program of its own, whose watchdog prints every stack and ends it when the
threads have not finished by its deadline, so that a lock taken in the wrong
order fails this test instead of hanging the run.

The records keep a script's own numbers (a NumPy float passes a field's
check) and an operation that edits a record runs without the interpreter
lock: a replaced number must never be released while the record's field
lock is held, since its release takes the interpreter lock, which a thread
reading the same record holds while it waits for the field lock."""

import subprocess
import sys

import pytest

from sim.child import child_env

ROUNDS = 200
DEADLINE = 90


@pytest.mark.timeout(DEADLINE + 60)
def test_eight_threads_mixing_operations_keeper_edits_and_syncs_all_finish():
    try:
        run = subprocess.run([sys.executable, "-m", "sim.ostra_thread_mix", str(ROUNDS), str(DEADLINE)],
                             env=child_env(), capture_output=True, text=True, timeout=DEADLINE + 30)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the mix outlived its own watchdog:\n{e.stdout}\n{e.stderr}")
    report = "\n".join((run.stdout + run.stderr).splitlines()[:200])
    assert run.returncode == 0, report
    assert run.stdout.splitlines()[-1] == "done", report
