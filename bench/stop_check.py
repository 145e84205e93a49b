"""What the stop check before each exchange costs a call of many exchanges,
on the main thread (where the signal handlers run, so where the check may
run them) against a worker thread (where it has none to run), alone and
beside a busy pure-Python thread, for two builds of the package in one
interleaved run, each against a plain-Python loop of the same round trips
run in its own process.

Two calls, each through an OrvantaService with its default logging:
  - sync: service._loadBeamPatternTable(sn, syncToDev=True) of a Sarn 28A
    whose 128 beams are each steered to a direction of their own (as
    bench/steering.py's second table) on a Lumo simulator (tests/sim/lumo.py):
    130 exchanges, then the table file's save (on a RAM disk where the
    machine has one); SYNCS calls a block;
  - upload: service.setMemoryPatterns of 1,000 patterns of 128 bytes on
    module 1 with the erase (bench/ris.py's third part) on a RIS controller
    simulator (tests/sim/ris.py): 2,003 exchanges; one call a block.
The check runs its handlers on the main thread only, so a worker thread
making the same call is the call without that part of the check.
Each call is timed in six ways, a block each, by each build:
  - main, worker: the call on the main thread, or on a thread started for
    the block (the timing inside that thread);
  - plain Python: the reference, the way a user does the same work: the
    call's lines sent by a Python socket to the same simulator, one round
    trip each (every reply checked and acknowledged at once, as the
    package's connection does: bench/plain_loop.py), on the main thread; the sync's save is
    not in it. Each build's worker process runs it too, so that each
    build's rows are ratios to the plain loop of its own process, which
    runs where that build runs (the two builds' plain loops compared say
    how alike the two processes' conditions were);
  - each of the three alone, and beside a busy pure-Python thread (a loop
    that lets go of the interpreter lock only when the interpreter asks it
    to, once a switch interval), started before the block and ended after.
Client CPU is this worker process's CPU time less the busy thread's own
(read from its thread clock), so that every thread of the package counts
and the busy loop does not.

Where the client runs against its simulator decides these figures before
the check does: on a virtual machine a round trip to a simulator on another
processor may wait for that processor to wake, one on the client's own
processor for the client to give it the processor. So every process is
pinned, the same for both builds: the simulators run as programs in
processes of their own, both on the processor --simulator names, and each
build runs in a worker process of its own (this script with --worker,
PYTHONPATH naming the build's package first; the worker checks that orvanta
came from there), every thread of it on the processors --client names. By
default the simulators take the last processor this process may use and
the client the two before it (different processors); --simulator naming one
of the client's processors puts them on the same processor. The run prints
where each process ran (the processors each of its threads may use, read
back from the kernel at the start and at the end) and whether the client
and the simulators shared a processor (the client's processors include the
simulators': "sharing CPU n"). A goal is judged only when the rows
it compares ran pinned with one and the same placement, start to end;
otherwise the run says the goals are not judged and why
(ORVANTA_BENCH_PIN=0 pins nothing: figures only).
A round asks every (build, way) once per call, the order rotating from
round to round; WARMUP rounds are not kept (none by default: each worker
makes each call and its reference once before the rounds, untimed).
Figures, each the median over the rounds with its middle half (first to
third quartile): wall and client CPU a call for every build and way; and,
computed within each round, the ratios main/worker, main/plain Python (the
build's own), beside busy/alone and after/before (the second build over the
first), with what a call of the second build takes beyond the first's in
switch intervals. The load average is printed before and after each call's
rounds: every figure beside the busy thread moves with it, the plain-Python
reference's too.
Goals, wall (the exit status is 1 when one judged is missed), each in the
second build: the upload on the main thread beside the busy thread <= 1.5x
the same alone; the sync on the main thread beside the busy thread <= 1.25x
the first build's. The plain loop beside the busy thread pays a switch
interval a round trip (tens of seconds an upload), twice a round now that
both builds run it: the default rounds take several minutes.

Usage:
    python3 bench/stop_check.py [--rounds N] [--warmup N] [--only sync|upload]
        [--client CPUS] [--simulator CPU] BEFORE_PKG AFTER_PKG
A package path is a folder holding the orvanta package folder, e.g. a
development build's build/dev/pkg, or a copy of an installed package made
before the tree changes:
    make install PYTHON=... VENV=.venv-3.11
    mkdir -p /tmp/orvanta-before && cp -a .venv-3.11/lib/python3.11/site-packages/orvanta /tmp/orvanta-before/
    (change the tree, make install again, copy it aside as /tmp/orvanta-after)
    .venv-3.11/bin/python bench/stop_check.py /tmp/orvanta-before /tmp/orvanta-after
    .venv-3.11/bin/python bench/stop_check.py --client 4,5 --simulator 5 /tmp/orvanta-before /tmp/orvanta-after
The same path twice compares a build with itself (the run's own spread).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from plain_loop import PlainLoops, connect, line_ok, round_trips
from sim_process import TESTS, SimulatorProcess
from timing import finish, print_machine

LUMO_ADDRESS = "127.0.91.46"
RIS_ADDRESS = "127.0.92.46"
SN = "BENCH0"
STEERED = "128 distinct steered beams"
SYNCS = 3  # sync calls a block
CALLS = {"sync": SYNCS, "upload": 1}
WAYS = ["main", "worker", "raw", "main+busy", "worker+busy", "raw+busy"]
RAW = "raw"
ROUNDS = 5
WARMUP = 0
# (call, what, the blocks of the ratio (numerator, denominator), goal): wall,
# the median of the ratios computed within each round.
GOALS = [
    ("upload", "upload on the main thread beside a busy thread over the same alone, second build",
     (("after", "main+busy"), ("after", "main")), 1.5),
    ("sync", "sync on the main thread beside a busy thread, second build over first",
     (("after", "main+busy"), ("before", "main+busy")), 1.25),
]


def load():
    return "load average (1, 5, 15 min): " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + \
        f" on {os.cpu_count()} processors"


# ---- the worker: one build's calls, timed on request


class Busy:
    """A pure-Python thread that holds the interpreter lock until the
    interpreter asks it to let go; cpu() reads its own thread clock."""

    def __init__(self):
        self.turns = 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.clock = time.pthread_getcpuclockid(self.thread.ident)
        time.sleep(0.02)  # well inside its loop before the block begins

    def _run(self):
        x = 0
        while not self.stop:
            x += 1
            self.turns = x

    def cpu(self):
        return time.clock_gettime(self.clock)

    def close(self):
        self.stop = True
        self.thread.join()


def timed(fn, busy):
    """Wall and client CPU seconds of fn() on the calling thread, and the busy
    thread's loop turns a second meanwhile: every clock read at the same two
    points, so that the busy thread's CPU taken off is that of the block."""
    w0, c0 = time.perf_counter(), time.process_time()
    b0, t0 = (busy.cpu(), busy.turns) if busy else (0.0, 0)
    fn()
    b1, t1 = (busy.cpu(), busy.turns) if busy else (0.0, 0)
    c1, w1 = time.process_time(), time.perf_counter()
    return w1 - w0, (c1 - c0) - (b1 - b0), (t1 - t0) / (w1 - w0)


def run_block(fn, way):
    """One block of fn in `way`: (wall, client CPU, busy loop turns a second)."""
    busy = Busy() if way.endswith("+busy") else None
    try:
        if way.startswith("worker"):
            out = []
            t = threading.Thread(target=lambda: out.append(timed(fn, busy)))
            t.start()
            t.join()
            if not out:
                raise RuntimeError("the worker thread's block failed")
            return out[0]
        return timed(fn, busy)
    finally:
        if busy:
            busy.close()


def sync_calls(stack, address):
    """The sync's call and its raw reference on a kept-open socket."""
    from lumo_rig import sarn_service
    from steering import ram_disk, recorded_lines, steer_every_beam_through

    wire = [line.encode() for line in recorded_lines(STEERED)]
    root = stack.enter_context(tempfile.TemporaryDirectory(prefix="orvanta-bench-", dir=ram_disk()))
    svc, (sn,) = sarn_service(root, [address])
    stack.callback(svc.DeInitDev, sn)
    steer_every_beam_through(svc, sn)
    sock = connect(address, 5025, 5.0)
    stack.callback(sock.close)

    def measured():
        for _ in range(SYNCS):
            ret = svc._loadBeamPatternTable(sn, syncToDev=True)
            if ret.RetCode.name != "OK":
                raise RuntimeError(f"the sync failed: {ret.RetMsg}")

    one = round_trips(sock, wire, lambda r: r == b"\x00", True)

    def reference():
        for _ in range(SYNCS):
            one()

    return measured, reference, len(wire)


def upload_calls(stack, address, port):
    import orvanta.vyxdev.device as dev
    from lumo_rig import service_on
    from ris import memory_patterns

    class Sim:  # the simulator the driver started, as service_on reads one
        pinned = "by the driver"
        host = address

        def plain_loops(self):
            return PlainLoops(self.host, self.port, 5.0)


    Sim.port = port
    patterns, wire = memory_patterns()
    svc, loops = stack.enter_context(service_on(Sim(), SN, dev.VYXDevType.DEV_RIS_CONTROLLER.value))

    def measured():
        ret = svc.setMemoryPatterns(SN, patterns, True, 1)
        if ret.RetCode.name != "OK":
            raise RuntimeError(f"setMemoryPatterns: {ret.RetCode}: {ret.RetMsg}")

    return measured, round_trips(loops.socks["acking"], wire, line_ok, True), len(wire)


def worker(pkg, lumo, ris):
    import contextlib

    import orvanta
    import orvanta.OrvantaService  # noqa: F401  (loads the package's libraries)

    if not os.path.abspath(orvanta.__file__).startswith(os.path.join(pkg, "")):
        sys.exit(f"orvanta came from {orvanta.__file__}, not from {pkg}")
    if os.path.exists("/proc/self/maps"):
        with open("/proc/self/maps") as maps:
            libs = {line.split()[-1] for line in maps if "orvanta" in line.rsplit("/", 1)[-1]}
        home = os.path.join(os.path.realpath(os.path.dirname(orvanta.__file__)), "")
        elsewhere = [lib for lib in libs if not os.path.realpath(lib).startswith(home)]
        if not libs or elsewhere:
            sys.exit(f"the package's libraries were not loaded from {pkg}: {sorted(elsewhere) or 'none loaded'}")
    with contextlib.ExitStack() as stack:
        calls = {}
        if lumo != "-":
            calls["sync"] = sync_calls(stack, lumo.rsplit(":", 1)[0])
        if ris != "-":
            host, port = ris.rsplit(":", 1)
            calls["upload"] = upload_calls(stack, host, int(port))
        for measured, reference, _ in calls.values():  # first calls, untimed
            measured()
            reference()
        print("ready " + json.dumps({k: v[2] for k, v in calls.items()}), flush=True)
        for request in sys.stdin:
            kind, way = request.split()
            measured, reference, _ = calls[kind]
            fn = reference if way.startswith("raw") else measured
            print(json.dumps(run_block(fn, way)), flush=True)


# ---- the driver


def start_worker(name, pkg, cpus, lumo, ris):
    """The build's worker process, every thread of it on `cpus` (None: where
    the scheduler puts it), pinned before it runs a line of its own."""
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([pkg, here, str(TESTS)]))
    args = [sys.executable, os.path.abspath(__file__), "--worker", pkg, lumo, ris]
    pin = None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                            preexec_fn=pin)
    for line in proc.stdout:
        if line.startswith("ready "):
            return proc, json.loads(line[6:])
        print(f"  [{name}] {line.rstrip()}")
    raise RuntimeError(f"the worker on {pkg} ended before it was ready")


def ask(proc, kind, way):
    proc.stdin.write(f"{kind} {way}\n")
    proc.stdin.flush()
    line = proc.stdout.readline()
    if not line:
        raise RuntimeError(f"a worker ended during a {kind} block ({way})")
    return json.loads(line)


def spread(values):
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4)
    return statistics.median(values), q1, q3


def fmt(values, scale=1.0, unit="", digits=2):
    m, lo, hi = spread([v * scale for v in values])
    return f"{m:.{digits}f}{unit} ({lo:.{digits}f}{' to ' if lo < 0 else '-'}{hi:.{digits}f})"


def label(way):
    return way.replace(RAW, "plain Python").replace("+busy", " beside busy")


def rows(kind, rounds, names, per_call, exchanges):
    """Prints the figures of one call's kept rounds: rounds[i][(name, way)] =
    (wall, cpu, busy loop turns a second)."""
    def col(block, k):
        return [r[block][k] / per_call for r in rounds]

    def ratio(a, b, k):
        return [r[a][k] / r[b][k] for r in rounds if r[b][k] > 0]

    def line(text, block):
        text = f"  {text:36}: wall {fmt(col(block, 0), 1e3, ' ms')}, client CPU {fmt(col(block, 1), 1e3, ' ms')}"
        if block[1].endswith("+busy"):
            text += f", busy loop {fmt([r[block][2] for r in rounds], 1e-6, 'M turns/s', 1)}"
        print(text)

    def both(text, a, b, digits=3):
        print(f"    {text}: wall {fmt(ratio(a, b, 0), unit='x', digits=digits)}, "
              f"client CPU {fmt(ratio(a, b, 1), unit='x', digits=digits)}")

    print(f"{kind} ({exchanges} exchanges a call), a call's figures: the median of {len(rounds)} rounds "
          f"(middle half), {per_call} call(s) a block")
    for name in names:
        for way in WAYS:
            line(f"{name} {label(way)}", (name, way))
    for name in names:
        print(f"  {name}: ratios, each computed within a round, to this build's own plain Python")
        for busy in ("", "+busy"):
            beside = "beside busy" if busy else "alone"
            both(f"main/worker, {beside}", (name, "main" + busy), (name, "worker" + busy))
            both(f"main/plain Python, {beside}", (name, "main" + busy), (name, RAW + busy))
        for way in ("main", "worker", RAW):
            both(f"{label(way)} beside busy/alone", (name, way + "+busy"), (name, way), digits=2)
    if len(names) == 2:
        before, after = names
        print(f"  {after}/{before}, each way, within a round; and what a call of {after} takes beyond one of "
              f"{before}, in ms and in switch intervals (plain Python: the same code in two processes)")
        for way in WAYS:
            both(f"{label(way):26}", (after, way), (before, way))
            extra = [(r[(after, way)][0] - r[(before, way)][0]) / per_call for r in rounds]
            print(f"    {'':26}  wall {fmt(extra, 1e3, ' ms', 2)}, "
                  f"{fmt(extra, 1 / sys.getswitchinterval(), ' switch intervals', 1)}")


def cpu_set(text):
    """Processors as given on the command line: "4", "4,5" or "4-6"."""
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return frozenset(out)


def stated_placement(client, simulator):
    """(the client's processors, the simulators' processor) to pin to, or
    (None, why) when nothing is pinned."""
    if os.environ.get("ORVANTA_BENCH_PIN", "1") == "0":
        return None, "ORVANTA_BENCH_PIN=0: nothing pinned"
    if not hasattr(os, "sched_setaffinity"):
        return None, "this system cannot pin a process to a processor"
    allowed = sorted(os.sched_getaffinity(0))
    if client is None and simulator is None and len(allowed) < 3:
        return None, f"{len(allowed)} processor(s) to pin to, fewer than the default placement's three"
    sim = int(simulator) if simulator is not None else allowed[-1]
    cpus = cpu_set(client) if client is not None else frozenset(c for c in allowed if c != sim)
    if client is None:
        cpus = frozenset(sorted(cpus)[-2:])
    outside = sorted((cpus | {sim}) - set(allowed))
    if outside:
        sys.exit(f"processor(s) {outside} are not among those this process may use: {allowed}")
    return (cpus, sim), None


def where(pid):
    """The processors the threads of process `pid` may run on, read back from
    the kernel: the union over its threads, and whether every thread has the
    same."""
    seen = set()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            seen.add(frozenset(os.sched_getaffinity(int(tid))))
        except OSError:  # a thread that ended meanwhile
            pass
    return frozenset().union(*seen), len(seen) <= 1


def cpus_text(cpus):
    return ("CPU " if len(cpus) == 1 else "CPUs ") + ",".join(map(str, sorted(cpus)))


def placements(workers, sims):
    """{build: (its worker's processors, the simulators' processors)} as the
    kernel has them now, printed with the relation of the two."""
    sim_cpus, sims_alike = frozenset(), True
    for sim in sims:
        cpus, alike = where(sim.proc.pid)
        sim_cpus, sims_alike = sim_cpus | cpus, sims_alike and alike
    out = {}
    for name, proc in workers.items():
        cpus, alike = where(proc.pid)
        shared = cpus & sim_cpus
        relation = f"sharing {cpus_text(shared)}" if shared else "different processors"
        print(f"  {name}: client (every thread of process {proc.pid}) on {cpus_text(cpus)}"
              f"{'' if alike else ' (its threads differ)'}; simulators "
              f"({', '.join(str(s.proc.pid) for s in sims)}) on {cpus_text(sim_cpus)}"
              f"{'' if sims_alike else ' (their threads differ)'}: {relation}")
        out[name] = (cpus, sim_cpus) if alike and sims_alike else None
    return out


def not_judged(stated, start, end, a, b):
    """Why the goal comparing the rows of builds a and b is not judged, or
    None when it ran pinned with one placement throughout."""
    if stated is None:
        return "the client and the simulators were not pinned, so the figures say where the scheduler put them"
    want = (stated[0], frozenset({stated[1]}))
    for when, place in (("at the start", start), ("at the end", end)):
        for name in (a, b):
            if place[name] != want:
                return f"{name}'s placement {when} was not the one stated"
    return None


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("before", help="the build before: a folder holding the orvanta package folder")
    p.add_argument("after", help="the build after (the same path twice: a build against itself)")
    p.add_argument("--rounds", type=int, default=ROUNDS, help=f"rounds kept (default {ROUNDS})")
    p.add_argument("--warmup", type=int, default=WARMUP, help=f"rounds run first and not kept (default {WARMUP})")
    p.add_argument("--only", choices=sorted(CALLS), help="time this call alone")
    p.add_argument("--client", metavar="CPUS",
                   help="the processors of both builds' worker processes, e.g. 4,5 (default: the two before "
                        "the simulators')")
    p.add_argument("--simulator", metavar="CPU",
                   help="the processor of both simulators (default: the last this process may use)")
    args = p.parse_args(argv)
    kinds = [args.only] if args.only else list(CALLS)
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    for name, pkg in builds.items():
        if not os.path.isdir(os.path.join(pkg, "orvanta")):
            sys.exit(f"{name}: {pkg} holds no orvanta package folder")
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    print_machine()
    print(f"Python {sys.version.split()[0]}; switch interval {sys.getswitchinterval() * 1e3:.1f} ms; "
          f"{args.rounds} rounds kept after {args.warmup}")
    print(f"at the start: {load()}")
    stated, unpinned = stated_placement(args.client, args.simulator)
    if stated:
        cpus, sim = stated
        print(f"pinned, the same for both builds: the client on {cpus_text(cpus)}, the simulators on "
              f"{cpus_text({sim})} ({'sharing CPU ' + str(sim) if sim in cpus else 'different processors'})")
    else:
        print(f"not pinned: {unpinned}")
    sims, workers, goals, unjudged = [], {}, [], []
    try:
        lumo = ris = "-"

        def simulator(args, address):
            sims.append(SimulatorProcess(args + ([str(stated[1])] if stated else []), host=address))
            return f"{address}:{sims[-1].port}"

        if "sync" in kinds:
            lumo = simulator(["-m", "sim.lumo", LUMO_ADDRESS], LUMO_ADDRESS)
        if "upload" in kinds:
            ris = simulator(["-m", "sim.ris", RIS_ADDRESS, "4"], RIS_ADDRESS)
        for name, pkg in builds.items():
            print(f"{name}: {pkg}")
            workers[name], exchanges = start_worker(name, pkg, stated[0] if stated else None, lumo, ris)
        names = list(workers)
        print("where each ran, at the start:")
        start = placements(workers, sims)
        for kind in kinds:
            blocks = [(name, way) for way in WAYS for name in names]
            kept = []
            print(f"---- {kind}: {load()}")
            t0 = time.perf_counter()
            for i in range(args.warmup + args.rounds):
                k = i % len(blocks)
                got = {b: ask(workers[b[0]], kind, b[1]) for b in blocks[k:] + blocks[:k]}
                if i >= args.warmup:
                    kept.append(got)
            print(f"  {time.perf_counter() - t0:.0f} s; at the end: {load()}")
            rows(kind, kept, names, CALLS[kind], exchanges[kind])
            print(f"where each ran, at the end of the {kind} rounds:")
            end = placements(workers, sims)
            for call, what, (a, b), goal in GOALS:
                if call != kind:
                    continue
                figure = fmt([r[a][0] / r[b][0] for r in kept], unit='x')
                why = not_judged(stated, start, end, a[0], b[0])
                if why:
                    unjudged.append(f"{what} ({figure}): not judged: {why}")
                    continue
                value = statistics.median(r[a][0] / r[b][0] for r in kept)
                goals.append((f"{what} <= {goal}x, wall ({figure})", value <= goal))
    finally:
        for proc in workers.values():
            proc.stdin.close()
            proc.wait()
        for s in sims:
            s.close()
    print(f"at the end: {load()}")
    for text in unjudged:
        print(f"stop_check goal: {text}")
    return finish("stop_check", goals)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker(*sys.argv[2:5])
    else:
        sys.exit(main(sys.argv[1:]))
