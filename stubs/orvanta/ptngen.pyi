"""
The RIS pattern generator: the 0/1 element pattern of each module that reflects a wave from one direction to another. Its functions raise on bad input.
"""



light_speed: float = 300000000.0

delta: int = 0

def get_wave_len(freq_hz: object | None) -> float:
    """Free-space wavelength in metres of a frequency in hertz."""

def calc(*args, **kwargs) -> object:
    """
    calc(ptn_config, using_numpy, save, plot): one 0/1 matrix per module; using_numpy selects the vectorised path, plot requires the plotting library, save has no effect.
    """

def calc_numpy(ptn_config: object | None, save: object | None = False, plot: object | None = False) -> object:
    """calc(ptn_config, True, save, plot): the vectorised path."""

def calc_math(ptn_config: object | None, save: object | None = False, plot: object | None = False) -> object:
    """calc(ptn_config, False, save, plot): the plain path."""

def rotate_pattern_90(pattern: object | None, n: object | None = 1) -> object:
    """
    The pattern after n counter-clockwise quarter turns; with none, the list itself.
    """

def clip(n: object | None, minn: object | None, maxn: object | None) -> object:
    """n limited to the closed range [minn, maxn]."""

def convert_csv(input_path: str, output_path: str) -> None:
    """Writes a CSV file of integers as the text of a nested list."""

def main(argv: object | None = None) -> object:
    """The developer command line (orvanta-ptngen)."""

def _calc_bits(ptn_config: object | None, using_numpy: object | None) -> bytes:
    """
    The computation alone: the bits of the whole surface, module after module, as bytes.
    """
