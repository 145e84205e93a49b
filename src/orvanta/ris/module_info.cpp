// Module information: what the controller reports of its modules (or the
// default records of early firmware and hardware), the frequency
// configuration derived from it, the module-number check and default patterns.
#include <cmath>
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// Returned with ERROR_RIS_MODULE when the firmware cannot report modules or the reply yields no
// records.
constexpr const char* kNoModule = "No module information found, please check module connection";

// A record that is not a dict or lacks the key throws, aborting the whole update it is part of.
const Value& need(const Value& record, std::string_view key) {
    if (!record.isMap()) throw TypeError(record.typeName() + " object is not a module record");
    const Value* v = record.find(key);
    if (!v) throw KeyError(pyfmt::reprText(key));
    return *v;
}

double number(const Value& v, std::string_view what) {
    // A bool is taken as 1 or 0 before the number check.
    if (v.isBool()) return v.asBool() ? 1.0 : 0.0;
    if (!v.isNumber()) throw TypeError(std::string(what) + " must be a number, not " + v.typeName());
    return v.asDouble();
}

// The list must hold exactly count numbers, each scaled by 0.001: 5400 gives 5.4, and with
// rounded, 49100 gives 49.1 to five places.
Value scaled(const Value& list, std::string_view what, std::size_t count, bool rounded) {
    if (!list.isList() || list.asList().size() != count)
        throw ValueError(std::string(what) + " must hold " + std::to_string(count) + " numbers");
    Value::List out;
    for (const Value& v : list.asList()) {
        const double mm = number(v, what) * 0.001;
        out.emplace_back(rounded ? pyfmt::round(mm, 5) : mm);
    }
    return Value::list(std::move(out));
}

// Two integers from 1 to kMaxModuleSide: what a pattern of the module is sized by.
void checkSize(const Value& size, std::string_view what) {
    bool ok = size.isList() && size.asList().size() == 2;
    if (ok)
        for (const Value& v : size.asList()) ok = ok && v.isInt() && v.asInt() >= 1 && v.asInt() <= kMaxModuleSide;
    if (!ok) throw ValueError(std::string(what) + " must be two integers from 1 to " + std::to_string(kMaxModuleSide));
}

// Only an exact match with one of the three supported bands is returned: 28000.0 gives 28000,
// while 28000.5 gives nullopt. A bool is excluded before the number test.
std::optional<std::int64_t> band(const Value& freq) {
    if (!freq.isNumber() || freq.isBool()) return std::nullopt;
    for (std::int64_t b : {28000, 4700, 3500})
        if (freq.asDouble() == static_cast<double>(b)) return b;
    return std::nullopt;
}

}  // namespace

std::optional<Value> RISController::createDefaultModuleInfo(const Value& fMhz, bool packageIncludeModId) const {
    const std::optional<std::int64_t> b = band(fMhz);
    if (!b) {
        logger().error("Not support create module info for this freq:{}MHz!", pyfmt::str(fMhz));
        return std::nullopt;
    }
    // Builds a list of integer Values from a brace list.
    auto ints = [](std::initializer_list<std::int64_t> l) {
        Value::List out;
        for (auto v : l) out.emplace_back(v);
        return Value::list(std::move(out));
    };
    Value record;
    // band returns only the three listed values, so default is the 3500 band.
    switch (*b) {
        case 28000:
            record = Value::map({{"module_sn", "RIS-7306184-0300"}, {"freq", std::int64_t{28000}}, {"hw_ver", 0},
                                 {"fpga_ver", "0.0.0.0"}, {"element_spacing", ints({5400, 5400})},
                                 {"antenna_size", ints({32, 32})}, {"driver_size", ints({32, 32})},
                                 {"edge_gap_size", ints({49100, 50500, 49760, 49840})}});
            break;
        case 4700:
            record = Value::map({{"module_sn", "RIS-7306184-0310"}, {"freq", std::int64_t{4700}}, {"hw_ver", 0},
                                 {"fpga_ver", "0.0.0.0"}, {"element_spacing", ints({27000, 27000})},
                                 {"antenna_size", ints({16, 16})}, {"driver_size", ints({16, 32})},
                                 {"edge_gap_size", ints({50180, 51820, 51590, 50410})}});
            break;
        default:
            record = Value::map({{"module_sn", "RIS-7306184-0320"}, {"freq", std::int64_t{3500}}, {"hw_ver", 0},
                                 {"fpga_ver", "0.0.0.0"}, {"element_spacing", ints({42000, 42000})},
                                 {"antenna_size", ints({10, 10})}, {"driver_size", ints({10, 20})},
                                 {"edge_gap_size", ints({63800, 65200, 64390, 64610})}});
    }
    // With packageIncludeModId, the record is wrapped under key "1" as a one-module table.
    if (!packageIncludeModId) return record;
    return Value::map({{"1", std::move(record)}});
}

// For each record this builds a config entry into freqConfig_ and a reshaped record into modInfo.
// The config entry holds the frequency in Hz, normalised versions, spacing and gaps scaled by
// 0.001, and sizes checked to be 1 to kMaxModuleSide.
void RISController::updateFreqConfig(Value& modInfo) {
    if (!modInfo.isMap()) throw TypeError("module information must be a dict, not " + modInfo.typeName());
    const Value ranges = freqRange();
    Value::Map config, returned;
    for (const auto& [key, record] : modInfo.asMap()) {
        const Value& sn = need(record, "module_sn");
        const double freq = number(need(record, "freq"), "freq");
        const std::string hw = VER(pyfmt::str(need(record, "hw_ver"))).str();
        const std::string fpga = VER(pyfmt::str(need(record, "fpga_ver")), false).str();
        const Value* range = nullptr;
        // A frequency outside the three bands, or one that freqRange() does not list, throws
        // KeyError.
        if (auto b = band(need(record, "freq"))) range = ranges.find(Value(*b));
        if (!range) throw KeyError(pyfmt::repr(need(record, "freq")));
        const Value spacing = scaled(need(record, "element_spacing"), "element_spacing", 2, false);
        const Value& antenna = need(record, "antenna_size");
        const Value& driver = need(record, "driver_size");
        checkSize(antenna, "antenna_size");
        checkSize(driver, "driver_size");
        const Value gaps = scaled(need(record, "edge_gap_size"), "edge_gap_size", 4, true);

        // freq_hz is the MHz value times a million: a freq of 4700 gives 4.7e9.
        config.emplace_back(key, Value::map({{"module_sn", sn},
                                             {"freq_hz", freq * 1000000.0},
                                             {"hw_ver", hw},
                                             {"fpga_ver", fpga},
                                             {"element_spacing", spacing},
                                             {"antenna_size", antenna},
                                             {"driver_size", driver},
                                             {"edge_gap_size", gaps}}));
        // The returned record drops freq and driver_size, keeps the normalised version texts, and
        // gains freq_mhz from the band's range entry.
        Value::Map out;
        for (const auto& [k, v] : record.asMap()) {
            if (k.isText() && (k.asText() == "freq" || k.asText() == "driver_size")) continue;
            if (k.isText() && k.asText() == "hw_ver") out.emplace_back(k, hw);
            else if (k.isText() && k.asText() == "fpga_ver") out.emplace_back(k, fpga);
            else out.emplace_back(k, v);
        }
        out.emplace_back("freq_mhz", *range);
        returned.emplace_back(key, Value::map(std::move(out)));
    }
    // Both outputs are assigned only after every record has passed, so an exception thrown
    // mid-loop leaves freqConfig_ and modInfo unchanged.
    freqConfig_ = std::move(config);
    modInfo = Value::map(std::move(returned));
}

// FindMe is enabled only when hw_ver compares equal to version 1.0; an existing features entry is
// overwritten, and one is appended otherwise.
Value RISController::updateFeaturesConfig(Value modInfo) const {
    if (!modInfo.isMap()) throw TypeError("module information must be a dict, not " + modInfo.typeName());
    for (auto& [key, record] : modInfo.asMap()) {
        const bool findMe = VER(pyfmt::str(need(record, "hw_ver"))) == VER("1.0");
        Value::Map& m = record.asMap();
        bool had = false;
        for (auto& [k, v] : m)
            if (k.isText() && k.asText() == "features") {
                v = Value::map({{"is_enable_findme", findMe}});
                had = true;
            }
        if (!had) m.emplace_back("features", Value::map({{"is_enable_findme", findMe}}));
    }
    return modInfo;
}

RetType RISController::getRISModuleInfo() {
    Value modInfo;
    const VER& fw = fwVer();
    if (fw <= VER("0.0.0.5")) {
        if (hwVer_ == VER("0.0.0.0")) modInfo = *createDefaultModuleInfo(Value(std::int64_t{28000}), true);
        else if (hwVer_ == VER("0.0.0.1")) modInfo = *createDefaultModuleInfo(Value(std::int64_t{4700}), true);
    }
    if (!modInfo.truthy()) {
        if (fw < VER("0.0.0.4")) return RetType(RetCode::ERROR_RIS_MODULE, kNoModule);
        RetType reply = device::runOperation(*this, ops::moduleInfo);
        if (!reply.isOk()) return reply;
        // A non-text reply is parsed as empty text.
        modInfo = readModuleInfo(reply.data.isText() ? std::string_view(reply.data.asText()) : std::string_view());
        if (!modInfo.truthy()) return RetType(RetCode::ERROR_RIS_MODULE, kNoModule);
        if (!modInfo.isMap()) throw TypeError("module information must be a dict, not " + modInfo.typeName());
        if (fw == VER("0.0.0.5")) {
            for (auto& [key, record] : modInfo.asMap()) {
                std::optional<Value> d = createDefaultModuleInfo(need(record, "freq"), false);
                record = d ? std::move(*d) : Value();
            }
        }
    }
    if (logger().enabled(log::INFO)) logger().info("mymod: {}", pyfmt::repr(modInfo));
    // updateFreqConfig runs first because it normalises hw_ver, which updateFeaturesConfig then
    // compares.
    updateFreqConfig(modInfo);
    return RetType::ok(updateFeaturesConfig(std::move(modInfo)));
}

RetType RISController::validateModuleNumber(const ModuleNumber& moduleNumber) const {
    const std::string key = moduleNumber.text();
    // A number is valid when moduleConfig finds an entry under its text.
    if (moduleConfig(key)) return RetType::ok();
    std::string msg = "Invalid module number: " + key + ".";
    logger().log(log::ERROR, msg);
    return RetType(RetCode::ERROR_INVALID_PARAMETER, std::move(msg));
}

// Returns rows lists of cols zeros: [2, 3] gives [[0, 0, 0], [0, 0, 0]]. Zero is allowed here,
// unlike the 1-based size check.
Value RISController::getDefaultPattern(const Value& size) {
    if (!size.isList() || size.asList().size() != 2 || !size.asList()[0].isInt() || !size.asList()[1].isInt())
        throw ValueError("size must be two integers [rows, columns]");
    const std::int64_t rows = size.asList()[0].asInt(), cols = size.asList()[1].asInt();
    if (rows < 0 || cols < 0 || rows > kMaxModuleSide || cols > kMaxModuleSide)
        throw ValueError("size must be two integers from 0 to " + std::to_string(kMaxModuleSide));
    Value::List out;
    out.reserve(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r)
        out.emplace_back(Value::List(static_cast<std::size_t>(cols), Value(std::int64_t{0})));
    return Value::list(std::move(out));
}

}  // namespace orvanta::ris
