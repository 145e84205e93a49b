#include "tables/calibration_dict.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "common/value_caster.hpp"

namespace orvanta::py::tables {

namespace nb = nanobind;
using orvanta::tables::CaliStepLevel;
using orvanta::tables::CaliTable;

namespace {

PyObject* checked(PyObject* made) {
    if (!made) throw nb::python_error();
    return made;
}

// The key texts of one conversion, each made once: the step levels of a
// table (boards, modes, COM steps) repeat the same channels, gains and
// phases, and a dict takes a text it has seen with its hash already known.
class KeyTexts {
public:
    KeyTexts() = default;
    KeyTexts(const KeyTexts&) = delete;
    KeyTexts& operator=(const KeyTexts&) = delete;
    ~KeyTexts() {
        for (const Slot& s : slots_) Py_XDECREF(s.text);
    }

    // A new reference to the key of entry `at` of `level`.
    PyObject* get(const CaliStepLevel& level, std::size_t at) {
        std::uint64_t packed = 0;
        if (!pack(level, at, packed)) return make(level, at);
        if ((used_ + 1) * 2 > slots_.size()) grow();
        std::size_t i = home(packed);
        while (slots_[i].text && slots_[i].packed != packed) i = (i + 1) & (slots_.size() - 1);
        if (!slots_[i].text) {
            slots_[i] = Slot{packed, make(level, at)};
            ++used_;
        }
        Py_INCREF(slots_[i].text);
        return slots_[i].text;
    }

private:
    struct Slot {
        std::uint64_t packed = 0;
        PyObject* text = nullptr;
    };

    // The key's three parts in one word, when each is small enough.
    static bool pack(const CaliStepLevel& level, std::size_t at, std::uint64_t& out) {
        constexpr std::int64_t kHalf = std::int64_t{1} << 23;
        const std::uint32_t ch = level.channel(at);
        const std::int64_t t = level.tenths(at), p = level.phase(at);
        if (ch >= (1u << 16) || t < -kHalf || t >= kHalf || p < -kHalf || p >= kHalf || level.wide(at)) return false;
        out = (std::uint64_t{ch} << 48) | (static_cast<std::uint64_t>(t + kHalf) << 24) |
              static_cast<std::uint64_t>(p + kHalf);
        return true;
    }

    std::size_t home(std::uint64_t packed) const {
        return static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
    }

    PyObject* make(const CaliStepLevel& level, std::size_t at) {
        scratch_.clear();
        level.key(at, scratch_);
        return checked(
            PyUnicode_DecodeUTF8(scratch_.data(), static_cast<Py_ssize_t>(scratch_.size()), "surrogateescape"));
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 1024 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (!s.text) continue;
            std::size_t i = home(s.packed);
            while (slots_[i].text) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    std::string scratch_;
};

class Converter {
public:
    explicit Converter(const CaliTable& table) : table_(table) {}

    nb::object convert(const orvanta::Value& v) {
        if (!v.isMap()) return fromValue(v);
        if (const CaliStepLevel* s = table_.steps(v)) return level(*s);
        nb::dict out;
        for (const auto& [k, e] : v.asMap()) out[fromValue(k)] = convert(e);
        return out;
    }

private:
    nb::object level(const CaliStepLevel& s) {
        nb::object out = nb::steal(checked(PyDict_New()));
        for (std::size_t at = 0; at < s.size(); ++at) {
            const CaliStepLevel::Values v = s.values(at);
            nb::object four = nb::steal(checked(PyList_New(4)));
            PyList_SET_ITEM(four.ptr(), 0, checked(PyLong_FromLongLong(v.gainStep)));
            PyList_SET_ITEM(four.ptr(), 1, checked(PyLong_FromLongLong(v.phaseStep)));
            PyList_SET_ITEM(four.ptr(), 2, checked(PyFloat_FromDouble(v.gainDiff)));
            PyList_SET_ITEM(four.ptr(), 3, checked(PyFloat_FromDouble(v.phaseDiff)));
            nb::object key = nb::steal(keys_.get(s, at));
            if (PyDict_SetItem(out.ptr(), key.ptr(), four.ptr()) != 0) throw nb::python_error();
        }
        return out;
    }

    const CaliTable& table_;
    KeyTexts keys_;
};

// The collector held off while a table is made: a table is hundreds of
// thousands of new lists, none of which can be part of a cycle, and a
// collector left on walks every object of the interpreter again and again
// while they are made (a full collection each time the long-lived objects
// grow by a quarter). No other thread runs meanwhile, as the interpreter
// is held throughout; the lists made are counted as ever, so the collector
// takes them up on its own schedule once it is back on.
class CollectorHeldOff {
public:
    CollectorHeldOff() : was_(PyGC_Disable()) {}
    ~CollectorHeldOff() {
        if (was_) PyGC_Enable();
    }
    CollectorHeldOff(const CollectorHeldOff&) = delete;
    CollectorHeldOff& operator=(const CollectorHeldOff&) = delete;

private:
    int was_;
};

}  // namespace

nb::object caliTableObject(const CaliTable& table) {
    if (!table.hasSteps()) return fromValue(table.tree());
    const CollectorHeldOff heldOff;
    Converter c(table);
    return c.convert(table.tree());
}

}  // namespace orvanta::py::tables
