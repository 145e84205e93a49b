"""orvanta: control of millimetre-wave radio instruments.

Create one ``orvanta.OrvantaService.OrvantaService``, scan, initialise an
instrument by its serial number and call ``service.<operation>(sn, ...)``.
"""

import atexit as _atexit

from ._version import __version__

__all__ = ["__version__"]

# What the compiled modules do as the interpreter exits, handed over by the
# first of them to load. The exit function is registered here, as the
# package is imported, so that whatever a script registers after
# `import orvanta` runs before it, while the package's calls all still run,
# and only what was registered before the import runs after it.
_close_for_exit = None


def _exit():
    if _close_for_exit is not None:
        _close_for_exit()


_atexit.register(_exit)
