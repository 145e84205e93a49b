"""RIS pattern generation: orvanta.ptngen's two paths against a NumPy
implementation of the same formulas, in one run.

Surfaces: 4 modules of 32 x 32 elements (the RIS controller's largest) and
64 modules of 32 x 32 (65,536 elements). For each path the reference is the
same computation written with NumPy arrays, each step with that path's
rounding (round(x, 5) done correctly rounded on the arrays, as the host
rounds), and ending, like calc, with the nested Python lists; every result
is compared element by element first and must not differ anywhere.

Figures, as medians of interleaved block pairs (wall and CPU time):
  - calc_* against the NumPy implementation, both building the nested lists;
  - the computation alone (ptngen._calc_bits) against the NumPy computation
    up to its array of bits;
  - the time of building the nested Python result, calc minus the
    computation alone.
Goal: calc >= 4x as fast as NumPy (ratio <= 0.25) on both paths and both
surfaces, with 0 differing elements. Run with the built package on
PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/ptngen.py
"""

import math
import os
import statistics
import sys

from timing import block_time, compare, need_package, report

GOAL = 0.25
SURFACES = [("4 x 32 x 32", (2, 2), 200), ("65,536 elements", (8, 8), 10)]


def config(module_mn):
    return {
        "freq_hz": 28e9,
        "incident": {"angle": (12.5, 30), "distance": 0.6},
        "reflection": {"angle": (35, 200), "distance": 1.5},
        "element_spacing": (5.4, 5.4),
        "module_mn": module_mn,
        "antenna_size": (32, 32),
        "edge_gap_size": (49.1, 50.5, 49.76, 49.84),
    }


def numpy_path(np, plain):
    """The computation of one path on NumPy arrays: bits(cfg) gives the bits
    in calc's element order, calc(cfg) the nested lists."""

    def round5(a):
        # round(a, 5) of every element on its exact binary value, ties to
        # even: the product with 1e5 split into value and exact error.
        k = 100000.0
        y = a * k
        c = 134217729.0 * a
        hi = c - (c - a)
        err = (hi * k - y) + (a - hi) * k
        err = np.where(y < 0, -err, err)
        ay = np.abs(y)
        r = np.floor(ay)
        d = ay - r
        t = (d - 0.5) + err
        up = (d >= 0.25) & ((t > 0) | ((t == 0) & (np.fmod(r, 2.0) != 0)))
        return np.copysign((r + up) / k, a)

    def focal(direction):
        theta, phi = (math.radians(a) for a in direction["angle"])
        d = direction["distance"]
        return (round(d * math.sin(theta) * math.cos(phi), 5), round(d * math.sin(theta) * math.sin(phi), 5),
                round(d * math.cos(theta), 5))

    def bits(cfg):
        wave_len = 300000000.0 / cfg["freq_hz"]
        dx, dy = cfg["element_spacing"]
        row_cnt, col_cnt = cfg["antenna_size"]
        mx, my = cfg["module_mn"][0], cfg["module_mn"][1]
        gaps = cfg["edge_gap_size"]
        x = round5(np.arange(col_cnt) * dx - (col_cnt - 1) / 2 * dx)
        y = round5(np.arange(row_cnt) * dy - (row_cnt - 1) / 2 * dy)
        gx, gy = np.repeat(x, row_cnt), np.tile(y, col_cnt)  # column by column
        order = np.lexsort((gx, -gy))
        sx, sy = gx[order], gy[order]
        if plain:
            x_size = (col_cnt - 1) * dx + round((gaps[0] + gaps[1]) / 2, 5)
            y_size = (row_cnt - 1) * dy + round((gaps[2] + gaps[3]) / 2, 5)
        else:
            x_size = np.ptp(sx) + (gaps[0] + gaps[1]) / 2
            y_size = np.ptp(sy) + (gaps[2] + gaps[3]) / 2
        x_off = (np.arange(mx) - (mx - 1) / 2) * x_size
        y_off = ((my - 1) / 2 - np.arange(my)) * y_size
        px = (sx[None, None, :] + x_off[None, :, None]) * 0.001
        py = (sy[None, None, :] + y_off[:, None, None]) * 0.001
        pz = 0.0 * 0.001
        if plain:
            px, py, pz = round5(px), round5(py), round(pz, 5)
        phases = []
        for f in (focal(cfg["incident"]), focal(cfg["reflection"])):
            ddx, ddy, ddz = f[0] - px, f[1] - py, f[2] - pz
            if plain:
                ddx, ddy, ddz = round5(ddx), round5(ddy), round(ddz, 5)
            ph = np.sqrt(ddx * ddx + ddy * ddy + ddz * ddz).ravel() / wave_len * 360
            phases.append(ph - ph.max())
        delay = np.mod(phases[0] + phases[1], 360)
        return ((delay > 90) & (delay <= 270)).astype(np.int64)

    def calc(cfg):
        row_cnt, col_cnt = cfg["antenna_size"]
        return bits(cfg).reshape(-1, row_cnt, col_cnt).tolist()

    return bits, calc


def differing(a, b):
    flat_a = [v for m in a for row in m for v in row]
    flat_b = [v for m in b for row in m for v in row]
    return sum(x != y for x, y in zip(flat_a, flat_b)) + abs(len(flat_a) - len(flat_b))


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    # Neither side calls BLAS; its idle worker threads would only add to the
    # CPU time of whichever block runs next to them.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    need_package()
    try:
        import numpy as np
    except ImportError:
        sys.exit("numpy is needed as the reference: `make bench` installs it into the environment")
    from orvanta import ptngen

    met = True
    rows = []
    for label, module_mn, per_block in SURFACES:
        cfg = config(module_mn)
        for name, plain, calc in (("vectorised", False, ptngen.calc_numpy), ("plain", True, ptngen.calc_math)):
            ref_bits, ref_calc = numpy_path(np, plain)
            diff = differing(calc(cfg), ref_calc(cfg))
            if diff:
                print(f"ptngen {label} {name}: {diff} elements differ from the NumPy implementation")
                met = False

            def ours_full():
                for _ in range(per_block):
                    calc(cfg)

            def ref_full():
                for _ in range(per_block):
                    ref_calc(cfg)

            def ours_bits():
                for _ in range(per_block):
                    ptngen._calc_bits(cfg, not plain)

            def ref_only_bits():
                for _ in range(per_block):
                    ref_bits(cfg)

            title = f"ptngen {label}, {name} path"
            full = compare(ours_full, ref_full, per_block, pairs=21)
            met = report(title, full, f"calc_{'math' if plain else 'numpy'}",
                         "NumPy, same formulas, nested lists", {"wall": GOAL, "cpu": GOAL}) and met
            alone = compare(ours_bits, ref_only_bits, per_block, pairs=21)
            report(f"{title}, computation alone", alone, "_calc_bits", "NumPy up to its bits array", {})
            nested = statistics.median(block_time(ours_full)[0] - block_time(ours_bits)[0] for _ in range(11))
            nested_us = nested / per_block * 1e6
            print(f"  building the nested result: {nested_us:.1f} us of {full.per_op('measured', 'wall'):.1f} us; "
                  f"{diff} differing elements")
            rows.append((label, name, full.ratio("wall"), alone.ratio("wall"), nested_us, diff))
    print("summary (wall-time ratios, ours / NumPy):")
    for label, name, r_full, r_alone, nested_us, diff in rows:
        print(f"  {label:16} {name:10} calc {r_full:.3f}x ({1 / r_full:.1f} times as fast), computation alone "
              f"{r_alone:.3f}x, nested result {nested_us:.1f} us, {diff} differing")
    print(f"ptngen goal (calc >= {1 / GOAL:.0f}x as fast as NumPy on both paths and surfaces, 0 differing): "
          f"{'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
