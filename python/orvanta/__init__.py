"""orvanta: control of millimetre-wave radio instruments.

Create one ``orvanta.OrvantaService.OrvantaService``, scan, initialise an
instrument by its serial number and call ``service.<operation>(sn, ...)``.
"""

from ._version import __version__

__all__ = ["__version__"]
