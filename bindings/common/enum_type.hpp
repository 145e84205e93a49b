// Makes the Python class of a bound enumeration and registers it with
// nanobind, as nanobind's own enumeration binding does, for a fraction of its
// cost at import.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>

namespace orvanta::py {

namespace nb = nanobind;

// The class of the enumeration described by `ed`, made and registered
// (without members): the same class nanobind's enum_create makes, with the
// same dictionary in the same order, the same bases and metaclass. The first
// class of each kind (Enum, IntEnum, Flag, IntFlag) is made by nanobind
// itself, through Python's functional enum API; its dictionary, as that API
// and nanobind left it, is kept, and every later class of the kind is made
// from a copy of it (fresh member tables, its own module, name and
// documentation) by the metaclass's type constructor, which skips the
// functional API's Python-level work of working that dictionary out again.
nb::object makeEnumType(const nb::detail::enum_data_init& ed);

// Adds members to a class made by makeEnumType, as nanobind's enum_append
// does (the same member objects, class entries and maps), setting the class's
// entries as type.__setattr__ does: the metaclass's own __setattr__, a Python
// function run once per entry, only refuses to reassign a member, which
// `add` refuses itself.
class EnumMembers {
public:
    // `expected`: how many members and names are to be added, if known.
    explicit EnumMembers(nb::handle cls, std::size_t expected = 0);
    void add(const char* name, std::int64_t value);
    // `name` as a second name of the member `canonical`.
    void alias(const char* name, const char* canonical);

private:
    nb::handle cls_;
    void* record_;  // nanobind's record of the class
    nb::dict valueMap_, memberMap_;
    nb::list names_;
    bool integer_ = false;  // made by int.__new__, else by object.__new__
    bool init_ = true;  // whether the members' __init__ does anything
    bool direct_ = false;  // whether the members' entries are written into their dictionaries
};

}  // namespace orvanta::py
