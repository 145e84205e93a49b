"""The Device base's angle conversions: azimuth/elevation to theta/phi and
back, the largest theta at a phi, and rounding to nine places.
"""

import math

import pytest

from sim.probe_device import conn, device  # noqa: F401 (fixtures)


@pytest.mark.parametrize(
    "az, el, theta, phi",
    [(0, 0, 0, 0), (30, 0, 30, 0), (0, 30, 30, 90), (-30, 0, 30, 180), (0, -30, 30, 270), (45, 45, 60, 54.7356103)],
)
def test_azel_thetaphi(device, az, el, theta, phi):
    t, p = device._convert_azel_to_thetaphi(az, el)
    assert (t, p) == pytest.approx((theta, phi), abs=1e-6)
    assert isinstance(t, float) and isinstance(p, float)
    a, e = device._convert_thetaphi_to_azel(t, p)
    assert (a, e) == pytest.approx((az, el), abs=1e-9)


@pytest.mark.parametrize(
    "phi, expected",
    [(0, 60), (180, 60), (90, 30), (270, 30), (45, math.degrees(math.asin(0.5 / math.sin(math.radians(45)))))],
)
def test_max_theta_at_phi(device, phi, expected):
    assert device._get_max_theta_at_phi(60, 30, phi) == pytest.approx(expected, abs=1e-9)


@pytest.mark.parametrize(
    "call, args, expected",
    [
        # A limit reads back as itself, so theta 60 is allowed at phi 0.
        ("_get_max_theta_at_phi", (60, 60, 0), 60.0),
        ("_get_max_theta_at_phi", (60, 60, 180), 60.0),
        ("_get_max_theta_at_phi", (45, 30, 90), 30.0),
        ("_convert_azel_to_thetaphi", (60, 0), (60.0, 0.0)),
        ("_convert_azel_to_thetaphi", (0, 60), (60.0, 90.0)),
        ("_convert_azel_to_thetaphi", (-60, 0), (60.0, 180.0)),
        # Just below 360 after rounding is 0, never 360.
        ("_convert_azel_to_thetaphi", (1, -1e-13), (1.0, 0.0)),
        ("_convert_thetaphi_to_azel", (60, 0), (60.0, 0.0)),
        ("_convert_thetaphi_to_azel", (60, 90), (0.0, 60.0)),
        ("_convert_thetaphi_to_azel", (45, 54.7356103172453), (30.0, 35.264389683)),
    ],
)
def test_angles_are_rounded_to_nine_places(device, call, args, expected):
    got = getattr(device, call)(*args)
    assert got == expected
    assert all(math.copysign(1.0, v) == 1.0 for v in (got if isinstance(got, tuple) else (got,)) if v == 0)
