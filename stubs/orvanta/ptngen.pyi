"""
The RIS pattern generator: the 0/1 element pattern of each module that reflects a wave from one direction to another. Its functions raise on bad input.
"""

from collections.abc import Sequence


light_speed: float = 300000000.0

delta: int = 0

def get_wave_len(freq_hz: float) -> float:
    """Free-space wavelength in metres of a frequency in hertz."""

def calc(ptn_config: dict[str, object], using_numpy: bool, save: bool, plot: bool) -> list[list[list[int]]]:
    """
    The patterns of a RIS set-up (frequency in Hz, directions in degrees, distances in metres, spacings in mm): one 0/1 matrix per module; using_numpy selects the vectorised path, plot requires the plotting library, save has no effect.
    """

def calc_numpy(ptn_config: dict[str, object], save: bool = False, plot: bool = False) -> list[list[list[int]]]:
    """
    The patterns by the vectorised path: calc(ptn_config, True, save, plot).
    """

def calc_math(ptn_config: dict[str, object], save: bool = False, plot: bool = False) -> list[list[list[int]]]:
    """The patterns by the plain path: calc(ptn_config, False, save, plot)."""

def rotate_pattern_90(pattern: list[list[int]], n: int = 1) -> list[list[int]]:
    """
    The pattern after n counter-clockwise quarter turns; with none, the list itself.
    """

def clip(n: object | None, minn: object | None, maxn: object | None) -> object:
    """n limited to the closed range [minn, maxn]."""

def convert_csv(input_path: str, output_path: str) -> None:
    """Writes a CSV file of integers as the text of a nested list."""

def main(argv: Sequence[str] | None = None) -> int:
    """The developer command line (orvanta-ptngen): its exit status."""

def _calc_bits(ptn_config: object | None, using_numpy: object | None) -> bytes:
    """
    The computation alone: the bits of the whole surface, module after module, as bytes.
    """
