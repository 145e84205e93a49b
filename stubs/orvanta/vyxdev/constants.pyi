"""
The Ostra's limits: angles in degrees, RF frequencies in kHz, gains in dB.
"""



OSTRA_AZ_MAX_DEG: int = 60

OSTRA_EL_MAX_DEG: int = 30

OSTRA_THETA_MAX_DEG: int = 60

PHI_MAX_DEG: int = 360

OSTRA_RF_FREQ_MIN_KHZ: int = 26000000

OSTRA_RF_FREQ_MAX_KHZ: int = 29000000

OSTRA_COM_GAIN_MIN_MAX_DB: tuple = (0, 5)

OSTRA_ELE_GAIN_MIN_MAX_DB: tuple = (0, 5)

OSTRA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB: tuple = (0, 5)
