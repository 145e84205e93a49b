"""Programming and verifying a 1 MiB FPGA image through FpgaTool against the
same number of raw block round trips on a plain blocking socket.

Both talk to the FPGA simulator of the tests (tests/sim/fpga.py), run in a
process of its own on loopback; the client runs pinned to one processor and
the simulator to another when the system allows it (ORVANTA_BENCH_PIN=0
leaves both to the scheduler). One block of the measured side is one
FpgaTool._fpgaProgramFile of the image (erase, rewind, 65,536 acknowledged
program commands, rewind, 65,536 page reads, done, refresh); one block of
the reference sends the same commands from a raw socket and waits for each
reply, acknowledging each receive at once as FpgaTool's link does
(bench/plain_loop.py); the same loop without that acknowledgement is timed
beside it, no goal. The four blocks (the tool with and without a progress
callback, a Python function that does nothing, and the two loops) run in
rounds whose order rotates. The progress lines go to the process's
standard output, which is sent to /dev/null while timing. Goal: FpgaTool
reaches >= 0.9 of the link's rate, i.e. wall time <= 1/0.9 of the
acknowledging raw round trips. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/fpga_program.py
Standard output is buffered as the interpreter left it, and the run says
how: a redirected output is written in blocks, while under PYTHONUNBUFFERED
(or python3 -u) every progress line is a write of its own: one more system
call per exchange, with and without a callback alike.
"""

import contextlib
import logging
import os
import pathlib
import sys
import tempfile

from plain_loop import PlainLoops, acknowledge, report_loops
from sim_process import SimulatorProcess
from timing import interleaved_rounds, need_package

IMAGE_BYTES = 1 << 20
BLOCK = 16
PAIRS = 9
RATE_GOAL = 0.9
SIMULATOR = pathlib.Path(__file__).resolve().parent.parent / "tests" / "sim" / "fpga.py"


def raw_programming(sock, image, ack):
    """The same exchanges on a plain blocking socket, each reply acknowledged
    at once when `ack`."""
    lines = [b"FPGA_PROGRAM #216" + image[i:i + BLOCK] + b"\r\n" for i in range(0, len(image), BLOCK)]
    pages = len(lines)

    def exchange(line, size):
        sock.sendall(line)
        reply = sock.recv(1024)
        if ack:
            acknowledge(sock)
        while len(reply) < size:
            reply += sock.recv(1024)
            if ack:
                acknowledge(sock)
        return reply

    def block():
        exchange(b"FPGA_ERASE 12\r\n", 4)
        exchange(b"FPGA_RST_PAGE_PTR CFG\r\n", 4)
        for line in lines:
            if exchange(line, 3) != b"0\r\n":
                raise RuntimeError("block not acknowledged")
        exchange(b"FPGA_RST_PAGE_PTR CFG\r\n", 4)
        for _ in range(pages):
            exchange(b"FPGA_READ\r\n", 22)
        exchange(b"FPGA_DONE\r\n", 4)
        exchange(b"FPGA_REFRESH\r\n", 4)

    return block


@contextlib.contextmanager
def stdout_to_devnull():
    """The process's standard output (where the progress lines go) sent to
    /dev/null, as when a script's output is redirected."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def tool_programming(port, path, callback):
    from orvanta.VYXFpga import FpgaTool

    tool = FpgaTool(address="127.0.0.1", port=port)
    tool.set_progress_callback(callback)

    def block():
        with stdout_to_devnull():
            if not tool._fpgaProgramFile(path, device_type=32):
                raise RuntimeError("the image did not verify")

    return tool, block


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    logging.getLogger("FPGA").setLevel(logging.WARNING)
    image = os.urandom(IMAGE_BYTES)
    exchanges = 2 * IMAGE_BYTES // BLOCK
    met = True
    with SimulatorProcess([str(SIMULATOR)], pin=True) as sim, tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.bin")
        with open(path, "wb") as f:
            f.write(image)
        print(f"client pinned: {sim.pinned}; FPGA simulator in process {sim.proc.pid} on 127.0.0.1:{sim.port}")
        # The interpreter makes the C library's standard output unbuffered
        # exactly when it makes its own write through.
        print("standard output: " + ("unbuffered (a write per progress line)" if sys.stdout.write_through
                                     else "buffered"))
        with PlainLoops("127.0.0.1", sim.port, None) as loops:
            blocks = {key: raw_programming(sock, image, key == "acking") for key, sock in loops.socks.items()}
            tools = {}
            try:
                for name, callback in (("without a callback", None), ("with a progress callback", lambda *a: None)):
                    tools[name], blocks[name] = tool_programming(sim.port, path, callback)
                times = interleaved_rounds(blocks, PAIRS, warmup=1)
                for name in tools:
                    ok, results = report_loops(f"fpga_program ({name})", "FpgaTool._fpgaProgramFile", times,
                                               exchanges, {"wall": 1 / RATE_GOAL}, "raw round trips", measured=name,
                                               price=name == list(tools)[-1])
                    rate = 1 / results["acking"].ratio("wall")
                    met = met and ok
                    seconds = results["acking"].per_op("measured", "wall") * exchanges / 1e6
                    print(f"  1 MiB programmed and verified in {seconds:.2f} s; "
                          f"{rate:.3f} of the link's rate; goal >= {RATE_GOAL}: {'met' if ok else 'NOT met'}")
            finally:
                for tool in tools.values():
                    tool.disconnect()
    print(f"fpga_program goal (>= {RATE_GOAL} of the link's rate, with and without a callback): "
          f"{'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
