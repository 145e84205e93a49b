"""
The records of a fast-beam table: phase beams (OstraFBSPattern: frequency and direction) and gain beams (OstraTDBSPattern: enable, common and element gain).
"""

import enum

import orvanta.VYXUtils


class BeamMode(enum.Enum):
    """FBS mode"""

    THETA_PHI = 'theta_phi_deg'
    """FBS mode"""

    AZ_EL = 'az_el_deg'
    """FBS mode"""

class BasePattern:
    """Protocol for all Beam structures"""

    def update_element(self, **kwargs) -> None:
        """Changes fields of the record, given by name."""

    def serialize(self) -> object:
        """The record as a map."""

    @classmethod
    def from_dict(cls, data: object) -> object:
        """A new record of this kind from a map."""

    @classmethod
    def create(cls, beam_id: object) -> object:
        """A new default record with the given id."""

    def validate(self) -> bool:
        """True: the records check each field as it is set."""

    __slots__: tuple = ()

    @classmethod
    def __init_subclass__(cls, /, **kwargs) -> None: ...

    __abstractmethods__: frozenset = ...

class OstraFBSPattern(orvanta.VYXUtils._CoreObject, BasePattern):
    """A single Config for Ostra (2 Polarizations)"""

    def __init__(self, config_id: object | None, mode: object | None, freq: object | None, theta_phi_deg: object | None = None, az_el_deg: object | None = None) -> None: ...

    @property
    def config_id(self) -> object: ...

    @config_id.setter
    def config_id(self, value: object | None) -> None: ...

    @property
    def mode(self) -> object: ...

    @mode.setter
    def mode(self, value: object | None) -> None: ...

    @property
    def freq(self) -> object: ...

    @freq.setter
    def freq(self, value: object | None) -> None: ...

    @property
    def theta_phi_deg(self) -> object: ...

    @theta_phi_deg.setter
    def theta_phi_deg(self, value: object | None) -> None: ...

    @property
    def az_el_deg(self) -> object: ...

    @az_el_deg.setter
    def az_el_deg(self, value: object | None) -> None: ...

    def update_element(self, freq: float, theta_phi_deg: object = None, az_el_deg: object = None) -> None:
        """
        Changes the frequency and the beam direction; the angle given sets the mode. All or nothing.
        """

    def serialize(self) -> object:
        """The record as a map: config_id, freq, and the angle pair of its mode."""

    def __eq__(self, arg: object, /) -> object: ...

    def __repr__(self) -> str: ...

    def __reduce__(self) -> tuple: ...

    __hash__: None = None

    @classmethod
    def from_dict(cls, data: object | None) -> object:
        """A new record from a map."""

    @classmethod
    def create(cls, config_id: object | None) -> object:
        """A new default record: 28 GHz, theta and phi 0."""

    __abstractmethods__: frozenset = ...

class OstraTDBSPattern(orvanta.VYXUtils._CoreObject, BasePattern):
    """A single TDBS for Ostra (2 Polarizations)"""

    def __init__(self, config_id: object | None, com_gain_db: object | None = 0, enable: object | None = True, ele_gain_db: object | None = 0) -> None: ...

    @property
    def config_id(self) -> object: ...

    @config_id.setter
    def config_id(self, value: object | None) -> None: ...

    @property
    def com_gain_db(self) -> object: ...

    @com_gain_db.setter
    def com_gain_db(self, value: object | None) -> None: ...

    @property
    def enable(self) -> object: ...

    @enable.setter
    def enable(self, value: object | None) -> None: ...

    @property
    def ele_gain_db(self) -> object: ...

    @ele_gain_db.setter
    def ele_gain_db(self, value: object | None) -> None: ...

    def update_element(self, enable: bool | None = None, com_gain_db: float | None = None, ele_gain_db: int | None = None) -> None:
        """Changes the fields given (None keeps a field). All or nothing."""

    def serialize(self) -> object:
        """The record as a map: config_id, enable, ele_gain_db, com_gain_db."""

    def __eq__(self, arg: object, /) -> object: ...

    def __repr__(self) -> str: ...

    def __reduce__(self) -> tuple: ...

    __hash__: None = None

    @classmethod
    def from_dict(cls, data: object | None) -> object:
        """A new record from a map."""

    @classmethod
    def create(cls, config_id: object | None) -> object:
        """A new default record: disabled, both gains 0."""

    __abstractmethods__: frozenset = ...
