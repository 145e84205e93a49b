"""Two paths on which the package runs a script's own Python code, timed per
call, so that builds can be held against each other: whatever the package
does around each call into a script (taking the interpreter, sorting what
the call raised) is paid on these paths once per callback.

(a) web mode: service.queryFWVer(sn) on an Ostra brought up through an
    OrvantaService whose host callback is a plain function answering at
    once; the command goes service, device, web connection, callback, and
    back. One figure is one call.
(b) a beam-table batch checked by the script's checks: 64 beams (32 TX beams
    by angle, each through the beam check, and 32 RX beams by channel, each
    through the IC gain check once per board: 160 callbacks) handed to
    BeamPatternTableManager._setBatchBeamPattern with VALIDATE alone, so
    nothing is written. One figure is one batch.

The callbacks do as little as they can, so the figures are mostly what the
package spends around them. Each block runs WEB_CALLS calls of (a) or
BATCHES batches of (b); the two blocks run back to back in rotating order,
`--blocks` rounds after 2 that are not kept (timing.interleaved_rounds), and
the figures are the median over the rounds, wall and CPU time of this
process. This measures the build `orvanta` is imported from:
    PYTHONPATH=build/dev/pkg python3 bench/script_calls.py [--blocks N]

Two builds are compared with --compare OLD_PKG NEW_PKG --rounds R: this
script runs itself R times on each build, as child processes in this
process's network namespace, old and new alternating (the one that starts
alternates from round to round), and prints for (a) and (b) the ratio
new/old of the medians over the rounds, wall and CPU, the spread of each
side over the rounds, and the load average before and after. Goal, each
path, wall and CPU: new/old <= 1.05, or the new median within the old
build's own spread over the rounds (at most its slowest round's figure).
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

# No table database is used here; should anything ask, it asks loopback,
# never a default endpoint.
os.environ["MONGO_DB_API_URL"] = "http://127.0.0.1:9/"

from timing import finish, interleaved_rounds, need_package, print_machine  # noqa: E402

WEB_CALLS = 10_000
BATCHES = 30
BEAMS_PER_SIDE = 32
BLOCKS = 41
ROUNDS = 10
GOAL_RATIO = 1.05
FIGURES = "script_calls figures: "
PATHS = {"web": "(a) web mode, service.queryFWVer through the host callback, per call",
         "batch": f"(b) beam-table batch of {2 * BEAMS_PER_SIDE} beams, VALIDATE with the script's checks, per batch"}

# The calibrated ranges of four boards of one IC with four channels.
DR = {"TX": [-10, -5], "RX": [-12, -4]}
COMDR = [[[-6.5, 10.0], [-5.0, 11.0], [-6.0, 10.0], [-5.0, 10.5]],
         [[-7.0, 9.0], [-7.0, 8.0], [-7.0, 7.0], [-7.0, 6.0]]]
ELEDR = [[3.5, 1.0, 3.5, 2.5], [2.0, 2.0, 1.5, 1.5]]


def batch():
    def by_angle(b):
        return {"beam_description": f"t{b}", "beam_type": 0,
                "beam_config": {"db": -8 + b % 3, "theta": b % 40, "phi": (7 * b) % 360}}

    def by_channel(b):
        return {"beam_description": f"r{b}", "beam_type": 1, "channel_config": {
            f"board_{n}": {"common_db": 5.0, **{f"channel_{k}": {"sw": 0, "db": 1.0 + 0.5 * ((b + k) % 3), "deg": 0}
                                                for k in range(1, 5)}}
            for n in range(1, 5)}}

    beams = range(1, BEAMS_PER_SIDE + 1)
    return {"TX": {str(b): by_angle(b) for b in beams}, "RX": {str(b): by_channel(b) for b in beams}}


def measure(blocks):
    """Per-call figures of this process's build: {path: {wall, cpu}} in
    microseconds, each the median over the kept rounds."""
    import orvanta
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode
    from orvanta.VYXUtils import RetType
    from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager, BTSetOption

    answer = RetType(data="v1.0.0")
    handed = [0]

    def host(sn, cmd, rsp_type):
        return answer

    def beam_check(mode, gain, theta, phi, polar):
        handed[0] += 1
        return RetType(data=(gain, theta, phi))

    def ic_gain_check(mode, board, gains, common):
        handed[0] += 1
        return RetType(data=gains)

    with tempfile.TemporaryDirectory(prefix="orvanta-bench-") as tmp:
        svc = OrvantaService(host, "bench", working_root=tmp)
        if svc.initDev("SNB", "web", dev.VYXDevType.DEV_OSTRA.value).RetCode is not RetCode.OK:
            raise RuntimeError("the web-mode device did not come up")
        try:
            if svc.queryFWVer("SNB").RetData != answer.RetData:
                raise RuntimeError("the device call did not come back with the host's answer")
            store = BeamPatternTableManager("SNB", 7, 64, (4, 1, 4), [beam_check, ic_gain_check])
            store._updateFreq(28, DR, COMDR, ELEDR)
            beams = batch()
            ret = store._setBatchBeamPattern(beams, BTSetOption.VALIDATE, None)
            if ret.RetCode is not RetCode.OK or handed[0] != BEAMS_PER_SIDE * 5:
                raise RuntimeError(f"the batch was not checked whole: {ret.RetCode} {ret.RetMsg}, "
                                   f"{handed[0]} callbacks")

            def web():
                for _ in range(WEB_CALLS):
                    svc.queryFWVer("SNB")

            def checked_batches():
                for _ in range(BATCHES):
                    store._setBatchBeamPattern(beams, BTSetOption.VALIDATE, None)

            rounds = interleaved_rounds({"web": web, "batch": checked_batches}, blocks)
        finally:
            svc.DeInitDev("SNB")
    per = {"web": WEB_CALLS, "batch": BATCHES}
    figures = {name: {kind: statistics.median(t[k] for t in rounds[name]) / per[name] * 1e6
                      for k, kind in enumerate(("wall", "cpu"))}
               for name in rounds}
    return figures, str(pathlib.Path(orvanta.__file__).resolve().parent)


def single(blocks, as_json):
    need_package()
    print(f"timed, {blocks} rounds of back-to-back blocks in rotating order: {WEB_CALLS} web-mode calls, "
          f"{BATCHES} checked batches of {2 * BEAMS_PER_SIDE} beams")
    figures, package = measure(blocks)
    for name, text in PATHS.items():
        print(f"  {text}: {figures[name]['wall']:.2f} us wall, {figures[name]['cpu']:.2f} us CPU")
    if as_json:
        print(FIGURES + json.dumps({"package": package, "figures": figures}), flush=True)
    return finish("script_calls", [])


def child_figures(pkg, blocks):
    """Runs this script on the build at `pkg` in a child process (same
    interpreter, same network namespace) and returns its figures."""
    env = {**os.environ, "PYTHONPATH": pkg}
    done = subprocess.run([sys.executable, __file__, "--blocks", str(blocks), "--json"],
                          env=env, capture_output=True, text=True, timeout=1200)
    lines = [line for line in done.stdout.splitlines() if line.startswith(FIGURES)]
    if done.returncode or not lines:
        sys.exit(f"the run on {pkg} failed (status {done.returncode}):\n{done.stdout}{done.stderr}")
    out = json.loads(lines[-1][len(FIGURES):])
    if pathlib.Path(out["package"]) != pathlib.Path(pkg).resolve() / "orvanta":
        sys.exit(f"the run meant for {pkg} imported orvanta from {out['package']}")
    return out["figures"]


def load_line(when):
    return f"load average (1, 5, 15 min) {when}: " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def compare_builds(old, new, rounds, blocks):
    print_machine()
    for name, pkg in (("old", old), ("new", new)):
        if not (pathlib.Path(pkg) / "orvanta").is_dir():
            sys.exit(f"no orvanta package in {pkg} ({name})")
    print(f"old: {pathlib.Path(old).resolve()}\nnew: {pathlib.Path(new).resolve()}")
    print(f"{rounds} rounds, each one child process per build, which starts alternating; each child "
          f"{blocks} rounds of {WEB_CALLS} web-mode calls and {BATCHES} checked batches")
    print(load_line("before"), flush=True)
    runs = {"old": [], "new": []}
    for i in range(rounds):
        order = (("old", old), ("new", new)) if i % 2 == 0 else (("new", new), ("old", old))
        for side, pkg in order:
            runs[side].append(child_figures(pkg, blocks))
    print(load_line("after"))
    goals = []
    for name, text in PATHS.items():
        print(text)
        for kind in ("wall", "cpu"):
            per = {side: [r[name][kind] for r in runs[side]] for side in runs}
            med = {side: statistics.median(v) for side, v in per.items()}
            ratio = med["new"] / med["old"]
            pair = [n / o for n, o in zip(per["new"], per["old"])]
            print(f"  {kind}: old {med['old']:.2f} us (rounds {min(per['old']):.2f}-{max(per['old']):.2f}), "
                  f"new {med['new']:.2f} us (rounds {min(per['new']):.2f}-{max(per['new']):.2f}); "
                  f"new/old {ratio:.3f}x (round by round {min(pair):.3f}-{max(pair):.3f})")
            met = ratio <= GOAL_RATIO or med["new"] <= max(per["old"])
            goals.append((f"{name} {kind}: new/old <= {GOAL_RATIO:.2f} or within the old run's own spread "
                          f"({ratio:.3f}x; new {med['new']:.2f} us, old's slowest round {max(per['old']):.2f} us)",
                          met))
    return finish("script_calls", goals)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--blocks", type=int, default=BLOCKS, help=f"kept rounds of blocks (default {BLOCKS})")
    ap.add_argument("--json", action="store_true", help="also print the figures as one JSON line (for --compare)")
    ap.add_argument("--compare", nargs=2, metavar=("OLD_PKG", "NEW_PKG"),
                    help="run this script alternately on two builds' package folders and compare them")
    ap.add_argument("--rounds", type=int, default=ROUNDS,
                    help=f"child runs per build with --compare (default {ROUNDS})")
    args = ap.parse_args()
    if args.blocks < 1 or args.rounds < 1:
        ap.error("--blocks and --rounds must be at least 1")
    if args.compare:
        return compare_builds(*args.compare, args.rounds, args.blocks)
    return single(args.blocks, args.json)


if __name__ == "__main__":
    sys.exit(main())
