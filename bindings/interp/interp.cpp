#include "interp/interp.hpp"

#include <nanobind/nanobind.h>

#include <string>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace orvanta::py::interp {

namespace {

constexpr bool kBuiltIn[kMechanisms] = {ORVANTA_INTERP_GIL_WATCH, ORVANTA_INTERP_DIRECT_LOG,
                                         ORVANTA_INTERP_LEVEL_WATCH};
constexpr const char* kNames[kMechanisms] = {"gil_watch", "direct_log_writer", "level_watch"};

// Set once, by readSwitch, before any module's code runs; read from any thread.
std::atomic<bool> on[kMechanisms] = {};
std::atomic<bool> switchRead{false};

int index(Mechanism m) noexcept { return static_cast<int>(m); }

}  // namespace

bool enabled(Mechanism m) noexcept { return on[index(m)].load(std::memory_order_relaxed); }

namespace {

// Whether the switch's value turns mechanism `i` off: "1" turns every one
// off; otherwise it is a comma-separated list of mechanisms' names (blanks
// around a name aside), and a word that names none turns nothing off.
bool switchedOff(std::string_view value, int i) {
    if (value == "1") return true;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view word = value.substr(0, comma);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        if (word == kNames[i]) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

void readSwitch() noexcept {
    if (switchRead.exchange(true)) return;
    const char* v = std::getenv("ORVANTA_PLAIN_PATHS");
    const std::string_view value = v ? v : "";
    for (int i = 0; i < kMechanisms; ++i)
        on[i].store(kBuiltIn[i] && !switchedOff(value, i), std::memory_order_relaxed);
}

const char* name(Mechanism m) noexcept { return kNames[index(m)]; }

#if ORVANTA_INTERP_DIRECT_LOG
PyObject* classDict(PyTypeObject* t) noexcept { return t->tp_dict; }
PyObject* classMro(PyTypeObject* t) noexcept { return t->tp_mro; }
#else
PyObject* classDict(PyTypeObject*) noexcept { return nullptr; }
PyObject* classMro(PyTypeObject*) noexcept { return nullptr; }
#endif

bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

PyObject** instanceDictSlot(PyObject* self) noexcept {
    const Py_ssize_t offset = Py_TYPE(self)->tp_dictoffset;
    if (offset <= 0) return nullptr;  // none, or at the end of a variable-size object (not ours)
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

namespace {
namespace nb = nanobind;
constexpr const char* kWatchName = "_orvanta_clear_cache";
constexpr const char* kCacheMethod = "_clear_cache";
}  // namespace

void addEnumAlias(PyObject* cls, const char* name, PyObject* member) {
    nb::handle c(cls);
    // Set on the class: its metaclass refuses to reassign a member's name.
    nb::setattr(c, name, member);
    nb::borrow<nb::dict>(c.attr("_member_map_"))[name] = nb::borrow(member);
}

void makeFlagStrict(PyObject* cls) {
    nb::setattr(cls, "_boundary_", nb::module_::import_("enum").attr("STRICT"));
}

bool watchLevelChanges(PyObject* logging, void (*changed)()) {
    if (!enabled(Mechanism::LevelWatch)) return false;
    nb::object manager = nb::handle(logging).attr("Logger").attr("manager");
    if (!nb::hasattr(manager, kCacheMethod)) return false;
    nb::object current = manager.attr(kCacheMethod);
    if (nb::hasattr(current, "__name__") && nb::cast<std::string>(current.attr("__name__")) == kWatchName) return true;
    manager.attr(kCacheMethod) = nb::cpp_function(
        [current, changed](nb::args args, nb::kwargs kwargs) {
            struct Notify {
                void (*changed)();
                ~Notify() { changed(); }
            } notify{changed};
            return current(*args, **kwargs);
        },
        nb::name(kWatchName));
    return true;
}

}  // namespace orvanta::py::interp
