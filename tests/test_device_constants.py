"""The Ostra limits: the documented values and the shape readers rely on."""

import orvanta.vyxdev.constants as c


def test_documented_limits():
    assert (c.OSTRA_AZ_MAX_DEG, c.OSTRA_EL_MAX_DEG) == (60, 30)
    assert (c.OSTRA_RF_FREQ_MIN_KHZ, c.OSTRA_RF_FREQ_MAX_KHZ) == (26000000, 29000000)
    assert c.OSTRA_COM_GAIN_MIN_MAX_DB == (0, 5) and c.OSTRA_ELE_GAIN_MIN_MAX_DB == (0, 5)
    # Messages print them as the host prints integers.
    assert f"{c.OSTRA_RF_FREQ_MIN_KHZ}-{c.OSTRA_RF_FREQ_MAX_KHZ}" == "26000000-29000000"


def test_chosen_limits_admit_what_callers_use():
    # The default phase record (theta 0, phi 0, 28 GHz) must be valid, and the
    # element gain default of 5 dB inside its pair.
    assert 0 <= c.OSTRA_THETA_MAX_DEG <= 90 and c.PHI_MAX_DEG >= 0
    assert c.OSTRA_RF_FREQ_MIN_KHZ <= 28000000 <= c.OSTRA_RF_FREQ_MAX_KHZ
    lo, hi = c.OSTRA_ELE_GAIN_MIN_MAX_DB
    assert lo <= 0 and 5 <= hi
    lo, hi = c.OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB
    assert lo <= hi
