// A module's file in the package: an object with no code of its own. It
// needs liborvanta_bindings.so, where the module's PyInit_<Name> is, and
// Python's look-up of that function on this object's handle finds it there.
