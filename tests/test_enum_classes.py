"""Every bound enumeration is the class the enum module and nanobind make of it.

Most enumeration classes are made straight from the dictionary of the first
class of the same kind, which nanobind made through Python's functional enum
API. Each is compared with its siblings of the same kind (one of which
nanobind made itself) and with the class the functional API makes of the same
members: metaclass, bases, type flags, and its dictionary entry by entry, in
order.
"""

import collections
import enum
import importlib
import pickle
import pkgutil

import pytest

import orvanta

# Set by the bindings on top of what the enum module makes.
BINDING_ENTRIES = {"__str__", "__repr__", "__nb_enum__"}
# Per-class member tables: compared by content, never shared.
TABLES = ("_member_names_", "_member_map_", "_value2member_map_", "_unhashable_values_")
# A flag's masks, which nanobind works out its own way as members are added.
FLAG_MASKS = ("_flag_mask_", "_singles_mask_", "_all_bits_")
# Flags whose binding sets a boundary of its own.
OWN_BOUNDARY = {"orvanta.VYXPublic.DevInterface"}
# A type's version tag is valid or not by what was looked up in it last.
VALID_VERSION_TAG = 1 << 19
KINDS = (enum.IntFlag, enum.Flag, enum.IntEnum, enum.Enum)


def bound_enumerations():
    found = []
    for info in pkgutil.walk_packages(orvanta.__path__, "orvanta."):
        if info.name.rpartition(".")[2].startswith("lib"):
            continue  # the shared libraries beside the modules
        module = importlib.import_module(info.name)
        for value in vars(module).values():
            if (isinstance(value, enum.EnumType) and value.__module__ == info.name
                    and "__nb_enum__" in value.__dict__):
                found.append(value)
    return found


ENUMERATIONS = bound_enumerations()
NAMES = [f"{c.__module__}.{c.__qualname__}" for c in ENUMERATIONS]


def kind_of(cls):
    return next(base for base in KINDS if issubclass(cls, base))


def reference(cls):
    members = [(name, m.value) for name, m in cls.__members__.items()]
    return kind_of(cls)(cls.__name__, members, module=cls.__module__, qualname=cls.__qualname__)


def entries(cls, leave_out=()):
    return [(k, v) for k, v in cls.__dict__.items()
            if k not in cls.__members__ and k not in leave_out and k != "_iter_member_"]


def test_every_kind_is_bound():
    assert {kind_of(c) for c in ENUMERATIONS} == set(KINDS)


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
def test_classes_of_a_kind_share_its_dictionary(kind):
    classes = [c for c in ENUMERATIONS if kind_of(c) is kind]
    # The boundary is held against the functional API's below.
    own = set(TABLES) | set(FLAG_MASKS) | {"__module__", "__doc__", "__nb_enum__", "__str__", "_boundary_"}

    def shape(cls):
        return [(k, None if k in own else v) for k, v in entries(cls)]

    first = shape(classes[0])
    for cls in classes[1:]:
        assert shape(cls) == first, cls


@pytest.mark.parametrize("cls", ENUMERATIONS, ids=NAMES)
def test_class_is_the_enum_modules_class(cls):
    ref = reference(cls)
    assert type(cls) is type(ref)
    assert cls.__bases__ == ref.__bases__
    assert cls.__mro__[1:] == ref.__mro__[1:]
    assert cls.__flags__ & ~VALID_VERSION_TAG == ref.__flags__ & ~VALID_VERSION_TAG
    assert (cls.__module__, cls.__qualname__) == (ref.__module__, ref.__qualname__)
    mine, theirs = entries(cls, BINDING_ENTRIES), dict(entries(ref, BINDING_ENTRIES))
    assert [k for k, _ in mine] == list(theirs)
    for key, value in mine:
        if key == "__doc__":
            assert value is None or isinstance(value, str)
        elif key in TABLES:
            assert type(value) is type(theirs[key])
        elif key == "_boundary_" and f"{cls.__module__}.{cls.__qualname__}" in OWN_BOUNDARY:
            assert isinstance(value, enum.FlagBoundary)
        elif key not in FLAG_MASKS:
            assert value is theirs[key], key
    assert {k: m.value for k, m in cls._member_map_.items()} == {k: m.value for k, m in ref._member_map_.items()}
    # Leaving out the combinations of flags made (and kept) since.
    def named(table, members):
        return {v: m.name for v, m in table.items() if m.name in members}

    assert named(cls._value2member_map_, cls._member_map_) == named(ref._value2member_map_, ref._member_map_)
    if not issubclass(cls, enum.Flag):
        assert cls._member_names_ == ref._member_names_


def test_member_tables_belong_to_their_class():
    tables = [id(cls.__dict__[t]) for cls in ENUMERATIONS for t in TABLES]
    assert len(set(tables)) == len(tables)


@pytest.mark.parametrize("cls", ENUMERATIONS, ids=NAMES)
def test_members_behave(cls):
    ref = reference(cls)
    for name, member in cls.__members__.items():
        assert type(member) is cls
        if member.name == name:
            # The functional API's fields, and the two nanobind adds (the
            # sort order counts the members added before, in the bindings'
            # order, which may differ from the one listed here).
            mine = {k: v for k, v in vars(member).items() if k not in ("__doc__", "__name__")}
            theirs = dict(vars(ref[name]), __objclass__=cls)
            assert isinstance(mine.pop("_sort_order_"), int) and theirs.pop("_sort_order_") is not None
            assert mine == theirs
            assert (member.__doc__, member.__name__) == (None, name)
        assert cls[name] is member
        assert cls(member.value) is member
        assert pickle.loads(pickle.dumps(member)) is member
