"""
The RIS pattern generator: the 0/1 element pattern of each module that reflects a wave from one direction to another. Its functions raise on bad input; calc's docstring lists the configuration's keys and units.
"""

from collections.abc import Sequence


light_speed: float = 300000000.0

delta: int = 0

def get_wave_len(freq_hz: float) -> float:
    """Free-space wavelength in metres of a frequency in hertz."""

def calc(ptn_config: dict[str, object], using_numpy: bool, save: bool, plot: bool) -> list[list[list[int]]]:
    """
    The patterns of a RIS set-up: one 0/1 matrix per module; using_numpy selects the vectorised path, plot requires the plotting library, save has no effect.

    ptn_config, the map the pattern computation reads (the command line makes it from its options):
      "freq_hz"          operating frequency in Hz (--freq, given in GHz)
      "incident"         {"angle": (theta, phi) in degrees, "distance": in metres}: the feed's focal point;
                         theta from the surface normal, phi around it from the x axis, the distance from
                         the surface centre (--inc, the first --feed value)
      "reflection"       the same for the reflection's (target's) focal point (--ref, the second --feed value)
      "element_spacing"  (dx, dy) in millimetres: pitch between element columns (along x) and rows (along y)
      "antenna_size"     (rows, columns) of elements in one module
      "module_mn"        (m, n): m modules per row (along x) first, then n rows of modules (along y)
                         (--module_mn m n); swapped, they describe another surface
      "edge_gap_size"    (L, R, U, D) in millimetres: the gaps at a module's left, right, upper and lower edge;
                         L and R widen the module pitch along x, U and D along y (--edge_gap_size)
    Other keys are ignored. The result holds one 0/1 matrix per module: the rows of modules from the top
    (largest y), each from the left, so matrix i is row i // m, column i % m; in a matrix, row 0 is the top
    row of elements and column 0 the leftmost.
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
