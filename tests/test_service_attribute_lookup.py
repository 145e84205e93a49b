"""OrvantaService subclasses with names of their own: every name the ordinary
attribute look-up finds keeps its Python meaning, and only a name found
nowhere is forwarded; presence, listing and saving of such services.
"""

import pickle

import pytest

from orvanta.OrvantaService import OrvantaService

# Services whose classes and instances add names of their own: every name
# the ordinary look-up finds keeps its Python meaning, and only a name found
# nowhere is forwarded.


class WithOwnNames(OrvantaService):
    flag = "class attribute"

    @property
    def prop(self):
        return "property"

    @property
    def failing(self):
        raise AttributeError("raised inside the getter")


class WithGetattr(OrvantaService):
    def __getattr__(self, name):
        return ("own __getattr__", name)


class WithSuperGetattr(OrvantaService):
    def __getattr__(self, name):
        return super().__getattr__(name)


class WithGetattribute(OrvantaService):
    def __getattribute__(self, name):
        if name == "masked":
            return "own __getattribute__"
        return super().__getattribute__(name)


class WithDefaultingGetattribute(OrvantaService):
    def __getattribute__(self, name):
        try:
            return super().__getattribute__(name)
        except AttributeError:
            return "default"


class WithoutInit(OrvantaService):
    def __init__(self):
        pass


class TextName(str):
    pass


def with_instance_names(svc):
    svc.op = "set on the instance"
    svc.initDev = "shadows the method"
    svc.__dict__["running"] = "under the property"
    return svc


class Alias:
    """A key that is equal to the text it stands for."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        return other == self.name


def with_entry(key, value):
    """A service with one entry of its instance dict besides its own."""
    svc = OrvantaService()
    svc.__dict__[key] = value
    return svc


def named_by_its_class_later():
    """A service whose class gains a name after the service was made and the name forwarded once."""
    cls = type("Later", (OrvantaService,), {})
    svc = cls()
    assert looked_up(svc, lambda s: s.op) == FORWARDED
    cls.op = "added to the class"
    return svc


def deleted_again(svc):
    svc.op = "set, then deleted"
    del svc.op
    return svc


FORWARDED, METHOD = "forwarded", "bound method"


def looked_up(obj, get):
    """What `get(obj)` gives: FORWARDED, METHOD, the exception's type, or the value."""
    try:
        value = get(obj)
    except Exception as e:
        return type(e)
    if type(value).__name__ == "_DeviceOperation":
        return FORWARDED
    if getattr(value, "__self__", None) is obj:
        return METHOD
    return value


MAKERS = {
    "service": OrvantaService,
    "service with instance names": lambda: with_instance_names(OrvantaService()),
    "service after del": lambda: deleted_again(OrvantaService()),
    "service with one instance name": lambda: with_entry("op", "set on the instance"),
    "service with a text subclass key": lambda: with_entry(TextName("op"), "under a text subclass"),
    "service with a key equal to the name": lambda: with_entry(Alias("op"), "under an alias"),
    "WithOwnNames": WithOwnNames,
    "service whose class is named later": named_by_its_class_later,
    "WithOwnNames with instance names": lambda: with_instance_names(WithOwnNames()),
    "WithGetattr": WithGetattr,
    "WithSuperGetattr": WithSuperGetattr,
    "WithGetattribute": WithGetattribute,
    "WithDefaultingGetattribute": WithDefaultingGetattribute,
    "WithoutInit": WithoutInit,
}

# (maker, look-up of `s`, what it gives)
LOOK_UPS = [
    ("service", "s.op", FORWARDED),
    ("service", "s.initDev", METHOD),
    ("service", "s.running", True),
    ("service", "s.__reduce__", METHOD),
    ("service", "s.__deepcopy__", AttributeError),
    ("service", 'getattr(s, TextName("op"))', FORWARDED),
    ("service", 'OrvantaService.__getattribute__(s, "op")', AttributeError),
    ("service", 's.__getattribute__("initDev")', METHOD),
    ("service", 's.__getattr__("op")', FORWARDED),
    ("service", 's.__getattr__(func_name="op")', FORWARDED),
    ("service", 's.__getattr__("__len__")', AttributeError),
    ("service", "s.__getattr__(5)", TypeError),
    ("service with instance names", "s.op", "set on the instance"),
    ("service with instance names", "s.initDev", "shadows the method"),
    ("service with instance names", "s.running", True),
    ("service after del", "s.op", FORWARDED),
    ("service with one instance name", "s.op", "set on the instance"),
    ("service with one instance name", 'getattr(s, "".join(["o", "p"]))', "set on the instance"),  # another object
    ("service with one instance name", "s.other", FORWARDED),
    ("service with a text subclass key", "s.op", "under a text subclass"),
    ("service with a key equal to the name", "s.op", "under an alias"),
    ("service with a key equal to the name", "s.other", FORWARDED),
    ("service whose class is named later", "s.op", "added to the class"),
    ("service whose class is named later", "s.other", FORWARDED),
    ("WithOwnNames", "s.flag", "class attribute"),
    ("WithOwnNames", "s.prop", "property"),
    ("WithOwnNames", "s.failing", FORWARDED),
    ("WithOwnNames", "s.op", FORWARDED),
    ("WithOwnNames", "s.__copy__", AttributeError),
    ("WithOwnNames with instance names", "s.op", "set on the instance"),
    ("WithGetattr", "s.op", ("own __getattr__", "op")),
    ("WithGetattr", "s.__deepcopy__", ("own __getattr__", "__deepcopy__")),
    ("WithGetattr", "s.initDev", METHOD),
    ("WithSuperGetattr", "s.op", FORWARDED),
    ("WithSuperGetattr", "s.__deepcopy__", AttributeError),
    ("WithGetattribute", "s.masked", "own __getattribute__"),
    ("WithGetattribute", "s.op", FORWARDED),
    ("WithGetattribute", "s.initDev", METHOD),
    ("WithDefaultingGetattribute", "s.op", "default"),
    ("WithDefaultingGetattribute", "s.running", True),
    ("WithoutInit", "s.op", TypeError),
    ("WithoutInit", "s.initDev", METHOD),
    ("WithoutInit", "s.__deepcopy__", AttributeError),
]


@pytest.mark.parametrize("make, look_up, expected", LOOK_UPS, ids=[f"{m}: {e}" for m, e, _ in LOOK_UPS])
def test_attribute_look_up(workdir, make, look_up, expected):
    assert looked_up(MAKERS[make](), eval("lambda s: " + look_up)) == expected


@pytest.mark.parametrize("make", [OrvantaService, WithOwnNames, WithGetattribute])
def test_presence_and_listing_of_names(workdir, make):
    svc = make()
    assert hasattr(svc, "anything_at_all")
    assert not hasattr(svc, "__anything__")
    assert getattr(svc, "__len__", "fallback") == "fallback"
    svc.extra = 1
    names = dir(svc)
    assert {"initDev", "running", "extra", "__getattr__"} <= set(names)
    assert "anything_at_all" not in names


def test_a_saved_subclass_keeps_its_names_and_forwards(workdir):
    svc = WithOwnNames()
    svc.extra = "kept"
    restored = pickle.loads(pickle.dumps(svc))
    assert type(restored) is WithOwnNames
    assert (restored.extra, restored.flag, restored.prop) == ("kept", "class attribute", "property")
    assert looked_up(restored, lambda s: s.op) == FORWARDED
