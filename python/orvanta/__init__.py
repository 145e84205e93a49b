"""orvanta: control of millimetre-wave radio instruments.

Create one ``orvanta.OrvantaService.OrvantaService``, scan, initialise an
instrument by its serial number and call ``service.<operation>(sn, ...)``.
"""

import atexit as _atexit

from ._version import __version__

__all__ = ["__version__"]

# What the compiled modules do as the interpreter exits, put here by the
# first of them to load.
_at_exit = []


def _exit():
    for close in _at_exit:
        close()


# Registered as the package is imported, so that what a script registers
# after `import orvanta` runs before it, while every call of the package still
# runs, and only what was registered before the import runs after it. It runs
# in a namespace of its own that holds that list alone: the package's holds
# every submodule, which would live as long as the function stays registered.
_atexit.register(type(_exit)(_exit.__code__, {"_at_exit": _at_exit}, "_exit"))
del _exit
