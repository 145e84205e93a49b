"""Every bound enumeration is a class of the enum module's kind (nanobind
makes it through Python's functional enum API): compared with the class the
functional API makes of the same members, its metaclass, bases, names and
members, and how its members behave.
"""

import enum
import importlib
import pickle
import pkgutil

import pytest

import orvanta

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


def test_every_kind_is_bound():
    assert {kind_of(c) for c in ENUMERATIONS} == set(KINDS)


@pytest.mark.parametrize("cls", ENUMERATIONS, ids=NAMES)
def test_class_is_the_enum_modules_class(cls):
    ref = reference(cls)
    assert type(cls) is type(ref)
    assert cls.__bases__ == ref.__bases__
    assert cls.__mro__[1:] == ref.__mro__[1:]
    assert (cls.__module__, cls.__qualname__) == (ref.__module__, ref.__qualname__)
    assert {k: m.value for k, m in cls._member_map_.items()} == {k: m.value for k, m in ref._member_map_.items()}
    # Leaving out the combinations of flags made (and kept) since.
    def named(table, members):
        return {v: m.name for v, m in table.items() if m.name in members}

    assert named(cls._value2member_map_, cls._member_map_) == named(ref._value2member_map_, ref._member_map_)
    if not issubclass(cls, enum.Flag):
        assert cls._member_names_ == ref._member_names_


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
