"""Complex numbers as the interpreter orders them: not at all. NumPy orders
its complex scalars by their parts; what an operation's range check does
with one is held to what the interpreter's own comparison does with the
plain complex of the same value, under the given value's type name."""

import numbers
import re

import numpy as np
import pytest


class Phasor(complex):
    pass


# Complex numbers of every kind an operation may be handed.
COMPLEX_VALUES = [3 + 0j, Phasor(3), np.complex128(3), np.complex64(3), np.complex128(20)]


def is_complex(v):
    return isinstance(v, numbers.Complex) and not isinstance(v, numbers.Real)


def type_name_in_messages(v):
    """The interpreter's own name of v's type in its TypeErrors."""
    with pytest.raises(TypeError) as e:
        len(v)
    return re.fullmatch(r"object of type '(.+)' has no len\(\)", str(e.value)).group(1)


def refusal(compare, *args):
    """The TypeError text `compare(*args)` raises once its one complex
    argument (a NumPy array of no dimensions as its element) is the plain
    complex of its value, named by its own type."""
    given = [a[()] if isinstance(a, np.ndarray) else a for a in args]
    (number,) = [a for a in given if is_complex(a)]
    with pytest.raises(TypeError) as e:
        compare(*[complex(a) if a is number else a for a in given])
    return str(e.value).replace("'complex'", f"'{type_name_in_messages(number)}'")
