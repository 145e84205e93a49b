// Set-up shared by every extension module: installs what the core asks of
// its host, each part made in the file of its job (module_parts.hpp).
#include "module.hpp"

#include <cstdint>
#include <optional>

#include "common/module_parts.hpp"
#include "common/exit_guard.hpp"
#include "common/release.hpp"
#include "common/value_caster.hpp"
#include "interp/interp.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/host.hpp"

namespace orvanta::py {

namespace {

// int(text) for the core, as Python's int() reads a str: the digits and
// blanks of every script, and its own refusal. No Python code runs.
std::optional<std::int64_t> intOfText(const Value& text) {
    return withGil([&]() -> std::optional<std::int64_t> {
        nb::object str = fromValue(text);
        nb::object n = nb::steal(PyLong_FromUnicodeObject(str.ptr(), 10));
        if (!n.is_valid()) throw nb::python_error();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (overflow) return std::nullopt;
        return static_cast<std::int64_t>(v);
    });
}

}  // namespace

void setUpModule() {
    interp::readSwitch();
    // Enumeration types and loggers are cached for the life of the process.
    nb::set_leak_warnings(false);
    static bool done = false;
    if (done) return;
    done = true;
    log::setSink(makePythonSink());
    // Run by the exit function the package registered as it was imported.
    nb::module_::import_("orvanta").attr("_at_exit").attr("append")(
        nb::cpp_function([] { closeForExit(); }, nb::name("orvanta_close_for_exit")));
    installInterruptChecks();
    json::nameTrailingCommas(PY_VERSION_HEX >= 0x030D0000);
    wait::setHook(&releaseWhileWaiting);
    installFailureMapping();
    installMemberLookup();
    host::setIntOfText(&intOfText);
}

void importFoundation() {
    nb::module_::import_("orvanta.VYXPublic");
    nb::module_::import_("orvanta.VYXUtils");
}

}  // namespace orvanta::py
