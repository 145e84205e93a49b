"""Calibration and kit tables on which every steered beam has its register
steps: the steering tests and bench/steering.py bring their simulated
beamformers up on them.

For `boards` boards of one IC with four channels: DR TX [-10, -5], RX
[-12, -6]; every board's common range TX [-10, -8], RX [-12, -8] and element
range 2.0, so a default per-channel beam asks -6.0 dB; one COM step (1) that
covers every window; a data entry for every channel at -6.0, -7.0 and -8.0 dB
and every phase of the 5-degree grid, whose gain step is -2 x gain and whose
phase step is phase / 5. No phase offsets, neither in the table nor in the
kit, so a steered phase reaches the wire as quantise(phase) / 5.
"""

import math

GAINS = (-6.0, -7.0, -8.0)


def phase_diffs(theta, phi, freq=28, spacing=(5, 5), dual=False):
    """The steering formula's two phase steps (along a row, between rows),
    written out plainly in Python's floating point."""
    lumda = (3 * 100.0) / freq
    sin_t = math.sin(math.radians(theta))
    dx = math.degrees(2 * spacing[0] * math.pi / lumda * sin_t * math.cos(math.radians(phi)))
    dy = math.degrees(2 * spacing[1] * math.pi / lumda * sin_t * math.sin(math.radians(phi)))
    if abs(theta) > 30 and not dual:
        factor = 1 + 0.015 * (abs(theta) - 31)
        dx, dy = dx * factor, dy * factor
    return dx, dy


def gain_step(gain):
    return int(-2 * gain)


def quantise(deg):
    """The device's 5-degree grid: 0.1 degree, [0, 360), halves up."""
    d = round(deg, 1) % 360
    n = int(d / 5)
    if d % 5 >= 2.5:
        n += 1
    return n * 5 % 360


def calibration(boards, sn="SN1"):
    rows = ["VER,2.0.0", "REALVER,2.3.1", f"SN,{sn}", "FCENTER,28.0", "DR,-12,-6,-10,-5"]
    rows += ["OFFSET_TX," + ",".join(["0"] * 4 * boards), "OFFSET_RX," + ",".join(["0"] * 4 * boards)]
    for b in range(1, boards + 1):
        rows += [
            f"COMDR,TX,c,{b},c,-10.0,-8.0", f"ELEDR,TX,c,{b},c,2.0",
            f"COMDR,RX,c,{b},c,-12.0,-8.0", f"ELEDR,RX,c,{b},c,2.0",
            f"TEMPADC,c,{b},c,37", f"TC,c,{b},c,8,3,2,11",
        ]
    for b in range(1, boards + 1):
        for mode in ("TX", "RX"):
            rows.append(f"COMSTEPDR,{mode},c,{b},c,c,1,c,-5.0,c,-12.0")
    for b in range(1, boards + 1):
        for mode in ("TX", "RX"):
            for ch in range(1, 5):
                for gain in GAINS:
                    for phase in range(0, 360, 5):
                        rows.append(
                            f"DATA,{mode},c,{b},c,1,c,{ch},c,c,{gain},c,{phase},c,1,c,{gain_step(gain)},{phase // 5},c,0.1,0.0"
                        )
    rows.append("END")
    return "\n".join(rows) + "\n"


def kit(boards, name="K1", dev_type=7):
    zeros = ",".join(["0"] * 4 * boards)
    return "\n".join(
        [
            f"AAKIT_NAME,{name}", f"DEV_TYPE,{dev_type}", "TYPE,0", "SPACING,5,5", "STEERING_H,-45.0,45.0",
            "STEERING_V,-30.0,30.0", f"OFFSET_TX,{zeros}", f"OFFSET_RX,{zeros}",
        ]
    ) + "\n"
