"""LAN exchanges over a link with a delay, each timed against the plain
Python socket loop with each reply acknowledged at once and without it
(bench/plain_loop.py), in rounds whose order rotates (timing.py).

The link: the client runs in the benchmark's own network namespace, the
servers in a second one it makes (`unshare --net`, ended with the
benchmark), joined by two TUN devices and the delay line of
bench/delay_line.py, a program of its own that writes every packet of each
direction (data and acknowledgements alike) to the other side a fixed delay
after reading it. The delay is set each way to 0 (the delay line's own
latency: a fast LAN), 0.1 ms, 0.5 ms and 2 ms in turn; the connections stay
open throughout. Client and servers pinned to processors of their own as in
the other benchmarks (ORVANTA_BENCH_PIN=0 leaves them free); the delay line
is left to the scheduler.

Three workloads at each delay:
  - round trip: _TCPConn.sendCmd of one command with a one-byte reply, as
    bench/tcp_roundtrip.py, to the line server (bench/line_server.py);
    goal: wall <= 1.05x;
  - the Lumo 128-beam sync: service._loadBeamPatternTable(sn, syncToDev=True)
    of a Sarn 28A whose 128 beams are each steered (130 exchanges, then the
    table file's save), through an OrvantaService with its default logging,
    against the same lines' round trips and the same save, as
    bench/steering.py; goal: wall <= 1.25x;
  - the RIS upload: service.setMemoryPatterns of UPLOAD_PATTERNS patterns
    with the erase (2 x UPLOAD_PATTERNS + 3 exchanges; bench/ris.py uploads
    1,000 on loopback, which would take seconds a block here) against the
    round trips of the same lines and blocks; goal: >= 0.90 of the raw
    exchange rate (wall <= 1/0.9).
The goals are judged against the acknowledging loop. Each workload also
prints the acknowledgement's price: the acknowledging loop against the
plain one (wall and client CPU, as a ratio and per round trip): what the
prompt acknowledgement costs on a link of that delay, to the package as to a
script. Client CPU is this process's.

Runs inside scripts/in-test-netns.sh (as make bench runs it); needs
/dev/net/tun, `ip`, `unshare` and `nsenter`. Traffic stays inside the two
namespaces. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg ./scripts/in-test-netns.sh python3 bench/delayed_link.py
"""

import contextlib
import os
import pathlib
import subprocess
import sys
import tempfile

import line_server
from lumo_rig import LumoProcess, default_logging, sarn_service, service_on
from plain_loop import PlainLoops, against_loops, line_ok
from sim_process import SimulatorProcess
from timing import finish, need_package

from conftest import in_test_netns  # tests/ is on the path through lumo_rig

DELAYS_US = (0, 100, 500, 2000)
ROUNDS = 9
UPLOAD_PATTERNS = 64
# The client's side and the servers' addresses (one each: the Lumo's port is fixed).
CLIENT = "10.81.0.1"
LINE_HOST, LUMO_HOST, RIS_HOST = "10.81.0.2", "10.81.0.3", "10.81.0.4"
DELAY_LINE = pathlib.Path(__file__).resolve().parent / "delay_line.py"
SYNCED = "128 distinct steered beams"


def ip(*args, prefix=()):
    subprocess.run([*prefix, "ip", *args], check=True)


class DelayedLink:
    """The second namespace, the delay line and the devices' addresses; a
    context manager that ends the delay line and the namespace's holder (the
    namespace goes with the last process in it)."""

    def __init__(self, delay_us):
        tag = os.getpid() % 100000
        near, far = f"odl{tag}a", f"odl{tag}b"
        self.procs = []
        try:
            # A process holding the servers' namespace, for as long as its input is open.
            holder = self.start(["unshare", "--net", sys.executable, "-c",
                                 "import sys; print('ready', flush=True); sys.stdin.read()"])
            self.prefix = ["nsenter", f"--net=/proc/{holder.pid}/ns/net"]
            self.line = self.start([sys.executable, str(DELAY_LINE), near, far, str(delay_us)])
            ip("link", "set", far, "netns", str(holder.pid))
            ip("addr", "add", f"{CLIENT}/24", "dev", near)
            ip("link", "set", near, "up")
            ip("link", "set", "lo", "up", prefix=self.prefix)
            for address in (LINE_HOST, LUMO_HOST, RIS_HOST):
                ip("addr", "add", f"{address}/24", "dev", far, prefix=self.prefix)
            ip("link", "set", far, "up", prefix=self.prefix)
        except BaseException:
            self.close()
            raise

    def start(self, args):
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(proc)
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{args[0]} did not start")
        return proc

    def set_delay(self, delay_us):
        self.line.stdin.write(f"{delay_us}\n")
        self.line.stdin.flush()
        if self.line.stdout.readline().split() != ["delay", str(delay_us)]:
            raise RuntimeError("the delay line did not take the delay")

    def close(self):
        for proc in reversed(self.procs):
            proc.stdin.close()
            proc.wait()
            proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def placement():
    """(this process's processor, the servers' processor), or (None, None)
    when not pinning, as the other loopback benchmarks place them."""
    cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    if os.environ.get("ORVANTA_BENCH_PIN", "1") == "0" or len(cpus) < 2:
        return None, None
    return cpus[-2], cpus[-1]


def round_trip(stack, link, server_cpu):
    from tcp_roundtrip import LINE, REPLY, orvanta_exchange, reply_ok, send_cmd_block

    server = stack.enter_context(SimulatorProcess(
        [line_server.__file__, REPLY.hex(), LINE_HOST] + ([] if server_cpu is None else [str(server_cpu)]),
        host=LINE_HOST, prefix=link.prefix))
    conn, _ = orvanta_exchange(server.host, server.port)
    stack.callback(conn.closeConnection)
    loops = stack.enter_context(PlainLoops(server.host, server.port, 3.0))

    def workload(delay_us):
        # About 0.1 s a block.
        commands = max(25, min(1000, int(0.1 / (2 * delay_us * 1e-6 + 1e-4))))
        return ("round trip", "_TCPConn.sendCmd", send_cmd_block(conn, commands),
                loops.loops([LINE.encode()], reply_ok, commands), commands, {"wall": 1.05},
                "raw socket with a time-out", commands)

    return workload


def lumo_sync(stack, link, server_cpu, root):
    from steering import recorded_lines, steer_every_beam_through, sync_blocks

    lines = recorded_lines(SYNCED)
    stack.enter_context(LumoProcess(LUMO_HOST, server_cpu, prefix=link.prefix))
    svc, (sn,) = sarn_service(root, [LUMO_HOST])
    stack.callback(svc.DeInitDev, sn)
    print(default_logging())
    steer_every_beam_through(svc, sn)
    loops = stack.enter_context(PlainLoops(LUMO_HOST, 5025))
    sync, references, _, _, _ = sync_blocks(svc, sn, root, loops, lines)

    def workload(delay_us):
        return ("Lumo 128-beam sync", "service._loadBeamPatternTable(sn, syncToDev=True)", sync, references, 1,
                {"wall": 1.25}, "raw round trips of the same lines, then the same save", len(lines))

    return workload


def ris_upload(stack, link, server_cpu):
    import orvanta.vyxdev.device as dev
    from orvanta.VYXPublic import RetCode
    from ris import memory_patterns

    patterns, wire = memory_patterns(UPLOAD_PATTERNS)
    sim = stack.enter_context(SimulatorProcess(
        ["-m", "sim.ris", RIS_HOST, "4"] + ([] if server_cpu is None else [str(server_cpu)]),
        host=RIS_HOST, prefix=link.prefix))
    sim.pinned = server_cpu is not None  # by main, as service_on reports it
    svc, loops = stack.enter_context(service_on(sim, "RIS0", dev.VYXDevType.DEV_RIS_CONTROLLER.value))

    def upload():
        r = svc.setMemoryPatterns("RIS0", patterns, True, 1)
        if r.RetCode is not RetCode.OK:
            raise RuntimeError(f"setMemoryPatterns: {r.RetCode}: {r.RetMsg}")

    references = loops.loops(wire, line_ok)

    def workload(delay_us):
        return (f"RIS upload of {UPLOAD_PATTERNS} patterns", "service.setMemoryPatterns", upload, references, 1,
                {"wall": 1 / 0.90}, "raw round trips of its lines and blocks", len(wire))

    return workload


def main():
    # Its addresses (10.81.0.x) must only ever be the two namespaces' own:
    # on the machine's own interfaces a failed set-up could route them out.
    if not in_test_netns():
        sys.exit("delayed_link: run it inside the benchmarks' network namespace "
                 "(./scripts/in-test-netns.sh, as make bench does); it sends nothing outside it")
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    client_cpu, server_cpu = placement()
    goals = []
    with contextlib.ExitStack() as stack:
        link = stack.enter_context(DelayedLink(0))
        root = stack.enter_context(tempfile.TemporaryDirectory(prefix="orvanta-bench-"))
        cpus = os.sched_getaffinity(0) if client_cpu is not None else None
        if cpus is not None:
            stack.callback(os.sched_setaffinity, 0, cpus)
            os.sched_setaffinity(0, {client_cpu})
        print(f"client in this namespace at {CLIENT}, servers in process-held namespace behind the delay line; "
              f"client on processor {client_cpu}, servers on {server_cpu} (None: not pinned)")
        workloads = [round_trip(stack, link, server_cpu), lumo_sync(stack, link, server_cpu, root),
                     ris_upload(stack, link, server_cpu)]
        for delay_us in DELAYS_US:
            link.set_delay(delay_us)
            print(f"---- delay {delay_us / 1000:g} ms each way; load average {os.getloadavg()[0]:.2f}")
            for make in workloads:
                name, measured_name, measured, references, per_block, goal, what, exchanges = make(delay_us)
                met, results, _ = against_loops(f"delayed_link {delay_us / 1000:g} ms, {name}", measured_name,
                                                measured, references, per_block, goal, what, rounds=ROUNDS,
                                                exchanges=exchanges)
                goals.append((f"{name} at {delay_us / 1000:g} ms each way, wall <= {goal['wall']:.2f}x the "
                               f"acknowledging loop ({results['acking'].ratio('wall'):.3f}x)", met))
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    return finish("delayed_link", goals)


if __name__ == "__main__":
    sys.exit(main())
