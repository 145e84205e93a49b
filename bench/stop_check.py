"""What the stop check before every exchange costs a round trip: two builds
of the package (one before the check, one with it), each timed against a
raw Python socket kept open to the same server, all interleaved in one run.

Two round trips, each against its own reference:
  - service: service.getLoadedId(sn) (one exchange) on the RIS controller
    simulator (tests/sim/ris.py) brought up through an OrvantaService with
    its default logging, against raw round trips of the same line;
  - connection: _TCPConn.sendCmd on the line server, against a raw socket
    with a time-out (the exchanges of bench/tcp_roundtrip.py).
Both servers run as programs in processes of their own, pinned as
bench/ris.py pins them. Each build runs in a worker process of its own (this
script with --worker, PYTHONPATH naming the build's package). In every
round the driver asks the two workers in turn, its order rotating from round
to round, for one block pair of each kind, the order inside a pair
alternating. Figures: per build, the median of the pair ratios measured over
raw (its parity with the raw socket); between the builds, the median over
the rounds of what one round trip of the second build takes beyond one of
the first, for the measured side and for the raw side (the raw side runs
the same code in both workers, so its difference is what the two workers'
blocks differ by for reasons of their own). No goal: figures for reading.
    python3 bench/stop_check.py BEFORE_PKG AFTER_PKG
"""

import json
import os
import statistics
import subprocess
import sys
import time

from sim_process import TESTS, SimulatorProcess

RIS_ADDRESS = "127.0.92.30"
SN = "BENCH0"
N = {"service": 400, "connection": 1000}
ROUNDS = 41
WARMUP = 3
RIS_LINE = b"GET_LOADED_ID\r\n"


def block_time(fn):
    w0, c0 = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - w0, time.process_time() - c0


class Server:
    """A server the driver started, as lumo_rig.service_on reads one."""

    pinned = "by the driver"
    raw_socket = SimulatorProcess.raw_socket

    def __init__(self, address):
        host, port = address.rsplit(":", 1)
        self.host, self.port = host, int(port)


def service_pair(svc, raw):
    from orvanta.VYXPublic import RetCode

    expected = svc.getLoadedId(SN)
    if expected.RetCode is not RetCode.OK:
        raise RuntimeError(f"getLoadedId: {expected.RetCode}: {expected.RetMsg}")

    def measured():
        for _ in range(N["service"]):
            if svc.getLoadedId(SN).RetData != expected.RetData:
                raise RuntimeError("getLoadedId answered another value")

    def reference():
        for _ in range(N["service"]):
            raw.sendall(RIS_LINE)
            if not raw.recv(1024).endswith(b"\r\n"):
                raise RuntimeError("raw reply without its ending")

    return measured, reference


def worker(ris_address, line_address):
    import orvanta.vyxdev.device as dev
    import tcp_roundtrip
    from lumo_rig import service_on

    tcp_roundtrip.COMMANDS = N["connection"]
    line = Server(line_address)
    conn, ours = tcp_roundtrip.orvanta_exchange(line.host, line.port)
    sock, timed = tcp_roundtrip.raw_exchange(line.host, line.port, 3.0)
    with service_on(Server(ris_address), SN, dev.VYXDevType.DEV_RIS_CONTROLLER.value) as (svc, raw):
        pairs = {"service": service_pair(svc, raw), "connection": (ours, timed)}
        print("ready", flush=True)
        for request in sys.stdin:
            k, kind = request.split()
            measured, reference = pairs[kind]
            if int(k) % 2:
                r = block_time(reference)
                m = block_time(measured)
            else:
                m = block_time(measured)
                r = block_time(reference)
            print(json.dumps({"measured": m, "raw": r}), flush=True)
    conn.closeConnection()
    sock.close()


def start_worker(name, pkg, servers):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([pkg, here, str(TESTS)]))
    addresses = [f"{s.host}:{s.port}" for s in servers]
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", *addresses],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    for line in proc.stdout:
        if line.startswith("ready"):
            return proc
        print(f"  [{name}] {line.rstrip()}")
    raise RuntimeError(f"the worker on {pkg} ended before it was ready")


def ask(proc, k, kind):
    proc.stdin.write(f"{k} {kind}\n")
    proc.stdin.flush()
    return json.loads(proc.stdout.readline())


def quartiles(values):
    lo, mid, hi = statistics.quantiles(values, n=4)
    return statistics.median(values), lo, hi


def summary(kind, rounds):
    per_op = 1e6 / N[kind]
    for name in ("before", "after"):
        for unit, k in (("wall", 0), ("cpu", 1)):
            m = [r[name]["measured"][k] for r in rounds]
            w = [r[name]["raw"][k] for r in rounds]
            ratio, lo, hi = quartiles([a / b for a, b in zip(m, w) if b > 0])
            print(f"  {name} {unit}: {statistics.median(m) * per_op:.2f} us, raw socket "
                  f"{statistics.median(w) * per_op:.2f} us; ratio {ratio:.3f}x (middle half {lo:.3f}-{hi:.3f})")
    for side in ("measured", "raw"):
        for unit, k in (("wall", 0), ("cpu", 1)):
            diff, lo, hi = quartiles([(r["after"][side][k] - r["before"][side][k]) * per_op for r in rounds])
            print(f"  after - before, {side} {unit}: {diff:+.2f} us a round trip (middle half {lo:+.2f} to {hi:+.2f})")


def main(before, after):
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    print(f"load average at the start: {' '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} processors")
    builds = {"before": before, "after": after}
    reply = b"\x2a"
    servers = [SimulatorProcess(["-m", "sim.ris", RIS_ADDRESS, "1"], host=RIS_ADDRESS, pin=True),
               SimulatorProcess([os.path.join(os.path.dirname(os.path.abspath(__file__)), "line_server.py"),
                                 reply.hex()], pin=True)]
    print(f"client pinned: {servers[0].pinned}")
    workers = {}
    rounds = {kind: [] for kind in N}
    try:
        for name, pkg in builds.items():
            print(f"{name}: {pkg}")
            workers[name] = start_worker(name, pkg, servers)
        order = list(workers)
        for i in range(WARMUP + ROUNDS):
            for kind in N:
                got = {name: ask(workers[name], i, kind) for name in order[i % 2:] + order[: i % 2]}
                if i >= WARMUP:
                    rounds[kind].append(got)
    finally:
        for proc in workers.values():
            proc.stdin.close()
            proc.wait()
        for s in servers:
            s.close()

    for kind in N:
        print(f"{kind}: median of {ROUNDS} rounds, each one block pair per build of {N[kind]} round trips")
        summary(kind, rounds[kind])
    print(f"load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--worker"]:
        worker(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3:
        sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
    else:
        sys.exit(__doc__)
