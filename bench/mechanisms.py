"""What each interpreter-specific mechanism (bindings/interp/interp.hpp)
buys, measured alone: the figure it exists for, with it and with it alone
switched off.

For each mechanism built in on this interpreter, child processes run the
figure's workload, ROUNDS with the mechanism on (ORVANTA_PLAIN_PATHS unset)
and ROUNDS with it alone off (ORVANTA_PLAIN_PATHS=<its name>), interleaved:
one of each a round, the order alternating from round to round, all on the
same simulators (tests/sim/lumo.py, each a program in a process of its
own). Every child reports which mechanisms ran in it
(orvanta.VYXUtils._interp_mechanisms()); a round where the switch did not
do what it should fails the run. The workloads are those of steering.py and
parallel.py, imported from them:
  - direct_log_writer (the core writes a hand-over's lines to the package's
    log file itself): steering.py's setBeamAngle comparison, in each child:
    blocks of 200 service.setBeamAngle on a Sarn 28A through an
    OrvantaService with its default logging (INFO on, into the log file)
    against the same blocks with INFO off, 21 interleaved pairs; the client
    and the simulator pinned to processors of their own as steering.py
    pins them (ORVANTA_BENCH_PIN=0 leaves them free). The figure: the median
    of the pairs' client CPU ratios (INFO on over INFO off). Beside it: the
    log lines the core wrote itself a steer (2 with the writer, 0 without).
  - level_watch (the core's loggers keep the levels Python's logging gave
    them until its configuration changes; without it every message asks
    Python's logging for its level again, taking the interpreter lock to
    do so): the same child workload; the figure: the client CPU of one
    setBeamAngle with the default logging, in microseconds (the median of
    the child's 21 INFO-on blocks); beside it, the wall time of one. And
    the threads workload below, with its figures (there a level check
    waits for the lock that the other threads hold).
  - gil_watch (a thread coming back from an instrument watches the
    interpreter lock instead of sleeping in the interpreter's wait),
    CPython 3.11 only: parallel.py's steering, in each child: 8 threads,
    each doing 500 setBeamAngle on its own Sarn 28A through one service
    with its default logging, against one thread doing 500 on one, 7
    interleaved block pairs, 8 simulators, nothing pinned (as parallel.py).
    The figures: 8 threads' rate over one thread's (the median of the
    pairs), the 8 threads' steers a second and the client CPU of one steer
    with 8 threads (each the median of the 8-thread blocks; every thread's
    CPU counts). One thread alone never finds the lock held, so only the
    8 threads' side of the ratio can move with the watch. And the mixed
    workload, where the lock is held long rather than handed round: in
    each child, one thread doing setBeamAngle on one Sarn 28A through a
    service with its default logging beside one busy pure-Python thread
    (a loop that lets go of the lock only when the interpreter asks it
    to, once a switch interval), MIXED_BLOCKS blocks of MIXED_STEERS
    after a warm-up block. The figures: the steers a second and the busy
    thread's loop turns a second (each the median of the child's blocks).
Timed, in every child: only those blocks (set-up, bring-up and the warm-up
pairs are not). For each figure: the median of the children's figures on
each side and their middle half (first to third quartile); the figure
moves when the two middle halves do not overlap. Every figure here moves
with the machine's load, so the load average is printed before and after
each mechanism. These are reports: the exit status is non-zero only when a
run failed.

Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/mechanisms.py
Names on the command line run those rows alone: a mechanism's name, or a
mechanism and a workload as name/workload, e.g.
    PYTHONPATH=build/dev/pkg python3 bench/mechanisms.py gil_watch/mixed
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from lumo_rig import LumoProcess, host, sarn_service
from parallel import DEVICES, load, steering_alone, steering_job
from steering import pinned_processors, ram_disk, steer_logging
from timing import finish, need_package

ROUNDS = 7

STEER = "steer"
THREADS = "threads"
MIXED = "mixed"
MIXED_STEERS = 100
MIXED_BLOCKS = 5
# One thread alone never waits for the interpreter lock, so its rate is only
# the ratio's yardstick (and a noisy one: a lone round trip's latency moves
# with the machine's load); the threads' own rate and CPU are figures too.
THREADS_FIGURES = [
    ("rate_ratio", f"{DEVICES} threads steering through one service over one thread's rate", "{:.2f}x"),
    ("rate", f"steers a second with {DEVICES} threads", "{:,.0f}/s"),
    ("cpu_us", f"client CPU of one steer with {DEVICES} threads", "{:.1f} us"),
]

# (mechanism, workload, its figures [(key, what the figure is, format)], what is printed beside them)
MEASURES = [
    ("direct_log_writer", STEER, [("cpu_ratio", "setBeamAngle client CPU, INFO on over INFO off", "{:.3f}x")],
     "{direct:.2f} lines written by the core a steer"),
    ("level_watch", STEER, [("cpu_us", "client CPU of one setBeamAngle with the default logging", "{:.2f} us")],
     "{wall_us:.2f} us wall a steer"),
    ("level_watch", THREADS, THREADS_FIGURES, ""),
    ("gil_watch", THREADS, THREADS_FIGURES, ""),
    ("gil_watch", MIXED, [("rate", "steers a second by one thread beside a busy pure-Python thread", "{:,.0f}/s"),
                          ("busy_rate", "the busy thread's loop turns a second", "{:,.0f}/s")], ""),
]


def child_steer(address, cpu):
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    with tempfile.TemporaryDirectory(dir=ram_disk()) as root:
        svc, (sn,) = sarn_service(root, [address])
        try:
            result, _, direct = steer_logging(svc, sn)
        finally:
            svc.DeInitDev(sn)
    return {"cpu_ratio": result.ratio("cpu"), "cpu_us": result.per_op("measured", "cpu"),
            "wall_us": result.per_op("measured", "wall"), "direct": direct}


def child_threads(hosts):
    with tempfile.TemporaryDirectory() as root:
        ratio, _, rate, cpu_us = steering_alone(hosts, root)
    return {"rate_ratio": ratio, "rate": rate, "cpu_us": cpu_us}


class Busy:
    """A pure-Python thread that holds the interpreter lock until the
    interpreter asks it to let go; `turns` counts its loop's turns."""

    def __init__(self):
        self.turns = 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            self.turns += 1

    def close(self):
        self.stop = True
        self.thread.join()


def child_mixed(address):
    with tempfile.TemporaryDirectory() as root:
        svc, (sn,) = sarn_service(root, [address])
        busy = Busy()
        try:
            steering_job(svc, sn, MIXED_STEERS // 5)()  # warm-up
            rates, busy_rates = [], []
            for _ in range(MIXED_BLOCKS):
                job = steering_job(svc, sn, MIXED_STEERS)
                t0, b0 = time.perf_counter(), busy.turns
                job()
                t1, b1 = time.perf_counter(), busy.turns
                rates.append(MIXED_STEERS / (t1 - t0))
                busy_rates.append((b1 - b0) / (t1 - t0))
        finally:
            busy.close()
            svc.DeInitDev(sn)
    return {"rate": statistics.median(rates), "busy_rate": statistics.median(busy_rates)}


def child(kind, args):
    """A child's work: prints what its workload prints, then one JSON line."""
    from orvanta.VYXUtils import _interp_mechanisms

    if kind == STEER:
        figures = child_steer(args[0], None if args[1] == "-" else int(args[1]))
    elif kind == MIXED:
        figures = child_mixed(args[0])
    else:
        figures = child_threads(args)
    print(json.dumps({"mechanisms": dict(_interp_mechanisms()), "figures": figures}), flush=True)


def built_in():
    """The mechanisms that run in a child with no switch set."""
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PLAIN_PATHS"}
    out = subprocess.run([sys.executable, "-c", "import json, orvanta.VYXUtils as u; "
                          "print(json.dumps(dict(u._interp_mechanisms())))"],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def run_child(name, off, kind, args):
    """One child, with `name` off or not; returns its mechanisms and figures,
    or None when it failed (its output is printed then)."""
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PLAIN_PATHS"}
    if off:
        env["ORVANTA_PLAIN_PATHS"] = name
    p = subprocess.run([sys.executable, __file__, "--child", kind, *args], env=env, stdout=subprocess.PIPE, text=True)
    lines = p.stdout.strip().splitlines()
    try:
        if p.returncode != 0:
            raise ValueError(f"exit status {p.returncode}")
        return json.loads(lines[-1])
    except (ValueError, IndexError) as e:
        print(f"  the child with {name} {'off' if off else 'on'} failed ({e}); its output:")
        print("\n".join("    " + line for line in lines))
        return None


def spread(values):
    q1, _, q3 = statistics.quantiles(values, n=4)
    return statistics.median(values), q1, q3


def measure(name, kind, figures, beside, args, expected):
    """ROUNDS of the workload with the mechanism on and off, interleaved;
    prints each figure on both sides and whether it moves. Returns True when
    every child ran as it should."""
    print(f"---- {name}, {kind} workload: {'; '.join(text for _, text, _ in figures)}; "
          f"{ROUNDS} children a side, interleaved")
    print("  " + load())
    sides = {False: [], True: []}  # off: [the children's figures]
    ok = True
    for i in range(ROUNDS):
        for off in ((False, True) if i % 2 == 0 else (True, False)):
            got = run_child(name, off, kind, args)
            want = dict(expected, **{name: False}) if off else expected
            if got is None:
                ok = False
            elif got["mechanisms"] != want:
                print(f"  the child with {name} {'off' if off else 'on'} ran {got['mechanisms']}, not {want}")
                ok = False
            else:
                sides[off].append(got["figures"])
                print(f"  round {i + 1}, {name} {'off' if off else 'on '}: "
                      + "; ".join([fmt.format(got["figures"][key]) for key, _, fmt in figures]
                                  + ([beside.format(**got["figures"])] if beside else [])))
    print("  " + load())
    if any(len(side) < 2 for side in sides.values()):
        print(f"  {name}: too few children ran to compare")
        return False
    for key, text, fmt in figures:
        (m_on, lo_on, hi_on), (m_off, lo_off, hi_off) = (spread([f[key] for f in sides[off]]) for off in (False, True))
        moves = hi_on < lo_off or hi_off < lo_on
        print(f"  {name}: {text}: with it {fmt.format(m_on)} (middle half {fmt.format(lo_on)}-{fmt.format(hi_on)}), "
              f"without it {fmt.format(m_off)} (middle half {fmt.format(lo_off)}-{fmt.format(hi_off)}); without it "
              f"{m_off / m_on:.2f} times the figure with it; "
              + ("moves beyond the run-to-run spread" if moves else "does NOT move beyond the run-to-run spread"))
    return ok


def selected(wanted):
    """The rows the command line names (every row when it names none);
    exits when a name matches no row."""
    rows = [(name, kind) for name, kind, _, _ in MEASURES]
    for w in wanted:
        if not any(w in (name, f"{name}/{kind}") for name, kind in rows):
            sys.exit(f"mechanisms: no row {w!r}; the rows: " + ", ".join(f"{n}/{k}" for n, k in rows))
    return [(name, kind) for name, kind in rows if not wanted or name in wanted or f"{name}/{kind}" in wanted]


def main(wanted):
    rows = selected(wanted)
    need_package()
    print(f"mechanisms: each interpreter-specific mechanism's figures with it and with it alone off "
          f"(ORVANTA_PLAIN_PATHS=<name>), in child processes, {ROUNDS} rounds of one child a side, interleaved; "
          f"Python {sys.version.split()[0]}")
    print("goal: none; a report of whether each figure moves (a mechanism whose figures do not is a candidate "
          "for removal)")
    expected = built_in()
    print("built in here: " + ", ".join(f"{n} {'yes' if on else 'no'}" for n, on in expected.items()))
    failed = []

    def run(kind, args):
        for name, k, figures, beside in MEASURES:
            if k != kind or (name, k) not in rows:
                continue
            if not expected.get(name):
                print(f"---- {name}, {kind} workload: not built in on this interpreter, nothing to measure")
            elif not measure(name, kind, figures, beside, args, expected):
                failed.append(f"{name} ({kind})")

    kinds = {kind for _, kind in rows}
    if STEER in kinds:
        cpus, (sim_cpu, _) = pinned_processors()
        with LumoProcess(host(0), sim_cpu) as sim:
            print(f"steer workload: client and simulator pinned to processors of their own: {cpus is not None}")
            run(STEER, [sim.host, "-" if cpus is None else str(sorted(cpus)[-3])])
    sims = []
    try:
        for n in range(DEVICES if THREADS in kinds else 1 if MIXED in kinds else 0):
            sims.append(LumoProcess(host(n)))
        if THREADS in kinds:
            run(THREADS, [s.host for s in sims])
        if MIXED in kinds:
            run(MIXED, [sims[0].host])
    finally:
        for s in sims:
            s.close()
    if failed:
        print(f"mechanisms: a run failed: {', '.join(failed)}")
        return 1
    return finish("mechanisms", [])


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(main(sys.argv[1:]))
