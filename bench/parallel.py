"""Instruments driven in parallel: one thread per instrument, the way a
script drives several, against one thread driving one.

Eight Lumo simulators (tests/sim/lumo.py), each run as a program in a
process of its own on a loopback address of its own, and eight Sarn 28A
beamformers brought up on them through one OrvantaService with its default
logging (the package's loggers at INFO, into the log file), on the steering
tables of the tests. Worker threads are started before the timing and wait
at a barrier; a timed block releases them and waits until each has done its
share. Timed, in interleaved block pairs (median of the pair ratios):
  - steering: 8 threads, each doing STEERS service.setBeamAngle calls on its
    own beamformer (20 directions in turn), against 1 thread doing STEERS on
    one; the rate ratio is 8 x (one thread's block time) / (8 threads' block
    time). Goal: >= 3x one thread's rate. The same steering is then timed in
    a child process with ORVANTA_PLAIN_PATHS=1 (the interpreter-specific
    mechanisms off, every thread taking the interpreter lock back the plain
    way), on the same simulators: reported, no goal.
  - plain round trips: 8 threads, each doing ROUND_TRIPS _TCPConn.sendCmd
    ("QUERY_TC_SWITCH", a one-byte reply) on a connection of its own to its
    own simulator, against 1 thread on one. Goal: >= 3x one thread's rate.
Reported beside each, no goal: what 8 client processes reach, each with its
own service and beamformer (or connection) on one of the same simulators,
doing the same work at once after a common start; the rate is the work of
all eight over the time from the first start to the last end (a clock
shared by the processes), median of a few rounds, and the share of that
rate the 8 threads keep (their rate in the comparison above over the
processes' rate). Also without a goal, each timed the same way (8 threads
against 1, interleaved):
  - the same steering with the records of level INFO switched off
    (logging.disable), which separates what the log records cost from the
    rest of a steer;
  - the same round trips on plain blocking Python sockets (sendall, then one
    recv), each thread on a connection of its own to its own simulator: what
    CPython's own socket calls reach from threads on this machine, where
    each return from a call that let go of the interpreter lock has to take
    it back; once with each reply acknowledged at once (TCP_QUICKACK after
    each receive, as the LAN client does; bench/plain_loop.py), once without.
With the default logging, each steer's two records are written to the log
file by the core, one write for the steer, without a Python record each
(the lines written so are counted and printed per steer).
For every side the client's CPU time and its voluntary context switches
(waits: for a reply, or for the interpreter lock) are given per operation;
the machine's load average is printed first and last, since every figure
here moves with it, one thread's rate most: a lone round trip is slower on
an idle machine, where each reply finds the processors asleep (one thread
reached about 8,000 round trips a second at a load of 1, and 45,000-70,000
at loads of 9-20), so the ratios read high there and low on a busy one.
Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/parallel.py
"""

import json
import logging
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from lumo_rig import LumoProcess, default_logging, host, sarn_service
from plain_loop import connect, round_trips
from timing import compare, finish, need_package

DEVICES = 8
STEERS = 500
ROUND_TRIPS = 5000
PAIRS = 7
PROCESS_ROUNDS = 3
GOAL = 3.0
DIRECTIONS = [(t, p) for t in (-40, -20, 0, 20, 40) for p in (0, 45, 90, 135)]


class Crew:
    """Threads, one per job, waiting at a barrier; run() releases them and
    returns when every job is done."""

    def __init__(self, jobs):
        self.jobs = jobs
        self.start = threading.Barrier(len(jobs) + 1)
        self.done = threading.Barrier(len(jobs) + 1)
        self.stopping = False
        self.errors = []
        self.waits = []  # voluntary context switches of the process, per run()
        self.threads = [threading.Thread(target=self._work, args=(job,), daemon=True) for job in jobs]
        for t in self.threads:
            t.start()

    def _work(self, job):
        while True:
            self.start.wait()
            if self.stopping:
                return
            try:
                job()
            except BaseException as e:  # handed to run()
                self.errors.append(e)
            self.done.wait()

    def run(self):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw
        self.start.wait()
        self.done.wait()
        self.waits.append(resource.getrusage(resource.RUSAGE_SELF).ru_nvcsw - before)
        if self.errors:
            raise self.errors[0]

    def close(self):
        self.stopping = True
        self.start.wait()
        for t in self.threads:
            t.join()


def steering_job(svc, sn, steers):
    def job():
        for i in range(steers):
            t, p = DIRECTIONS[i % len(DIRECTIONS)]
            ret = svc.setBeamAngle(sn, -6, t, p)
            if ret.RetCode.name != "OK":
                raise RuntimeError(f"setBeamAngle on {sn}: {ret.RetMsg}")
    return job


def connection(address):
    from orvanta.VYXCommService import _TCPConn

    conn = _TCPConn(address, 5025)
    # A loaded machine can hold a simulator's answer back for a while; a
    # reconnect would be work the other side does not do.
    conn.setConnTimeout(30)
    if conn.initConnection() is not True:
        raise RuntimeError(f"could not connect to the simulator at {address}")
    return conn


def round_trip_job(conn, count):
    from orvanta.VYXUtils import _RspType as RspType

    def job():
        for _ in range(count):
            ret = conn.sendCmd("QUERY_TC_SWITCH\r\n", RspType.RSP_INT)
            if ret.RetCode.name != "OK":
                raise RuntimeError(f"round trip: {ret.RetMsg}")
    return job


def raw_round_trip_job(address, count, ack):
    """A plain blocking socket (the least a round trip costs from Python) to
    the simulator at `address`, and a job of `count` round trips on it."""
    sock = connect(address, 5025, None)
    return sock, round_trips(sock, [b"QUERY_TC_SWITCH\r\n"], lambda reply: reply == b"\x00", ack, count)


def threads_against_one(title, jobs, count, goal=True):
    """8 jobs on 8 threads against the first alone on one; returns the rate
    ratio, one thread's rate and all threads' rate (operations a second),
    and the client CPU of one operation with all threads, in us."""
    many, one = Crew(jobs), Crew(jobs[:1])
    try:
        result = compare(many.run, one.run, count, pairs=PAIRS, warmup=1)
    finally:
        many.close()
        one.close()
    n = len(jobs)
    one_ms, many_ms = (statistics.median(w for w, _ in blocks) * 1e3 for blocks in (result.reference, result.measured))
    one_cpu, many_cpu = (statistics.median(c for _, c in blocks) * 1e3 for blocks in (result.reference, result.measured))
    # The warm-up pair's runs come first in each crew's list.
    one_waits, many_waits = (statistics.median(crew.waits[-PAIRS:]) for crew in (one, many))
    ratios = [n / r for r in result.ratios("wall")]
    lo, _, hi = statistics.quantiles(ratios, n=4)
    ratio = statistics.median(ratios)
    single = count / (one_ms / 1e3)
    print(f"{title}: {n} threads against 1, median of {PAIRS} interleaved block pairs")
    print(f"  1 thread, {count} operations: {one_ms:.1f} ms wall, {one_cpu:.1f} ms client CPU ({single:,.0f}/s); "
          f"per operation {one_cpu * 1e3 / count:.1f} us client CPU, "
          f"{one_waits / count:.2f} voluntary context switches")
    many_rate, many_cpu_op = n * count / (many_ms / 1e3), many_cpu * 1e3 / (n * count)
    print(f"  {n} threads, {count} operations each: {many_ms:.1f} ms wall, {many_cpu:.1f} ms client CPU "
          f"({many_rate:,.0f}/s); per operation {many_cpu_op:.1f} us client CPU, "
          f"{many_waits / (n * count):.2f} voluntary context switches")
    verdict = f"goal >= {GOAL:.0f}x: {'met' if ratio >= GOAL else 'NOT met'}" if goal else "no goal"
    print(f"  {n} threads reach {ratio:.2f}x one thread's rate (middle half {lo:.2f}-{hi:.2f}); {verdict}")
    return ratio, single, many_rate, many_cpu_op


def load():
    return "machine load average (1, 5, 15 min): " + ", ".join(f"{x:.1f}" for x in os.getloadavg()) + \
        f" on {os.cpu_count()} processors"


def child(kind, address, count, root):
    """One of the 8 client processes: sets up, says so, waits for the start
    line, does its work and prints when it started and ended."""
    if kind == "steer":
        svc, (sn,) = sarn_service(root, [address])
        job = steering_job(svc, sn, count)
        job_warm = steering_job(svc, sn, len(DIRECTIONS))
    else:
        conn = connection(address)
        job = round_trip_job(conn, count)
        job_warm = round_trip_job(conn, 100)
    job_warm()
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        t0 = time.perf_counter()  # CLOCK_MONOTONIC: one clock for every process
        job()
        t1 = time.perf_counter()
        print(json.dumps([t0, t1]), flush=True)


def processes(kind, hosts, count, root):
    """The rate (operations a second) 8 client processes reach together,
    median of PROCESS_ROUNDS rounds."""
    procs = [subprocess.Popen([sys.executable, __file__, "--child", kind, address, str(count), f"{root}/p{n}"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for n, address in enumerate(hosts)]
    try:
        for p in procs:
            if p.stdout.readline().strip() != "ready":
                raise RuntimeError("a client process did not come up")
        rates = []
        for _ in range(PROCESS_ROUNDS):
            for p in procs:
                p.stdin.write("go\n")
                p.stdin.flush()
            spans = [json.loads(p.stdout.readline()) for p in procs]
            wall = max(e for _, e in spans) - min(s for s, _ in spans)
            rates.append(len(procs) * count / wall)
        return statistics.median(rates)
    finally:
        for p in procs:
            p.stdin.close()
            p.wait(timeout=60)
            p.stdout.close()


def steering_alone(hosts, root):
    """The steering comparison alone (the plain-path child's work); returns
    what threads_against_one does."""
    svc, sns = sarn_service(f"{root}/threads", hosts)
    try:
        return threads_against_one("steering, one service", [steering_job(svc, sn, STEERS) for sn in sns], STEERS,
                                   goal=False)
    finally:
        for sn in sns:
            svc.DeInitDev(sn)


def plain_paths_steering(hosts, root):
    """The steering comparison in a child process with ORVANTA_PLAIN_PATHS=1."""
    print("with ORVANTA_PLAIN_PATHS=1 (a child process, the same simulators):", flush=True)
    env = dict(os.environ, ORVANTA_PLAIN_PATHS="1")
    subprocess.run([sys.executable, __file__, "--plain-steering", f"{root}/plain", *hosts], env=env, check=True)


def main():
    need_package()
    from orvanta.VYXLogging import _direct_lines

    print(f"parallel: {DEVICES} Lumo simulators in processes of their own; timed: {DEVICES} threads against 1, "
          f"each thread on its own instrument ({STEERS} setBeamAngle through one service with its default logging; "
          f"{ROUND_TRIPS} _TCPConn.sendCmd round trips on its own connection); {PAIRS} interleaved block pairs; "
          f"beside them {DEVICES} client processes doing the same")
    print(load())
    goals = []
    sims = []
    try:
        for n in range(DEVICES):
            sims.append(LumoProcess(host(n)))
        hosts = [s.host for s in sims]
        with tempfile.TemporaryDirectory() as tmp:
            svc, sns = sarn_service(f"{tmp}/threads", hosts)
            print(default_logging())
            try:
                jobs = [steering_job(svc, sn, STEERS) for sn in sns]
                direct = _direct_lines()
                ratio, single, threads_rate, _ = threads_against_one("steering, one service", jobs, STEERS)
                # Both crews' blocks and the warm-up pair: the records went to the log file by the core's direct way.
                steers = (PAIRS + 1) * (DEVICES + 1) * STEERS
                print(f"  log lines the core wrote directly: {(_direct_lines() - direct) / steers:.2f} a steer")
                goals.append((f"{DEVICES} threads steering {DEVICES} instruments >= {GOAL:.0f}x one thread's rate "
                              f"({ratio:.2f}x)", ratio >= GOAL))
                rate = processes("steer", hosts, STEERS, tmp)
                print(f"  {DEVICES} processes, each with its own service and instrument: {rate:,.0f} steers/s, "
                      f"{rate / single:.2f}x one thread's rate (no goal); {DEVICES} threads keep "
                      f"{threads_rate / rate:.2f} of it")
                logging.disable(logging.INFO)
                try:
                    threads_against_one("steering, one service, records of level INFO off", jobs, STEERS, goal=False)
                finally:
                    logging.disable(logging.NOTSET)
            finally:
                for sn in sns:
                    svc.DeInitDev(sn)
            plain_paths_steering(hosts, tmp)
            conns = [connection(a) for a in hosts]
            try:
                jobs = [round_trip_job(c, ROUND_TRIPS) for c in conns]
                ratio, single, threads_rate, _ = threads_against_one("plain round trips", jobs, ROUND_TRIPS)
                goals.append((f"{DEVICES} threads doing round trips on {DEVICES} connections >= {GOAL:.0f}x one "
                              f"thread's rate ({ratio:.2f}x)", ratio >= GOAL))
            finally:
                for c in conns:
                    c.closeConnection()
            rate = processes("round trips", hosts, ROUND_TRIPS, tmp)
            print(f"  {DEVICES} processes, each with its own connection: {rate:,.0f} round trips/s, "
                  f"{rate / single:.2f}x one thread's rate (no goal); {DEVICES} threads keep "
                  f"{threads_rate / rate:.2f} of it")
            for ack, how in ((True, "each reply acknowledged at once"),
                             (False, "without the per-reply acknowledgement")):
                socks, jobs = zip(*(raw_round_trip_job(a, ROUND_TRIPS, ack) for a in hosts))
                try:
                    threads_against_one(f"the same round trips on plain blocking Python sockets, {how}", list(jobs),
                                        ROUND_TRIPS, goal=False)
                finally:
                    for s in socks:
                        s.close()
    finally:
        for s in sims:
            s.close()
    print(load())
    return finish("parallel", goals)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif sys.argv[1:2] == ["--plain-steering"]:
        steering_alone(sys.argv[3:], sys.argv[2])
    else:
        sys.exit(main())
