// Hex pattern conversion and pattern read-back.
#include <algorithm>
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

CachedPattern RISController::decodeField(std::int64_t moduleNumber, const std::string& hexPattern) const {
    const Value& config = *moduleConfig(pyfmt::repr(moduleNumber));
    const Value::List& antenna = config.find(std::string_view("antenna_size"))->asList();
    const std::int64_t antennaY = antenna[0].asInt(), antennaX = antenna[1].asInt();
    const std::int64_t driverX = config.find(std::string_view("driver_size"))->asList()[1].asInt();
    const std::int64_t ratio = std::max<std::int64_t>(1, driverX / antennaX);
    return CachedPattern::ofBits(fieldBitsOfHex(hexPattern, antennaY, antennaX, ratio, kFieldSize), antennaY,
                                 antennaX);
}

RetType RISController::hexPatternToIntMatrix(std::int64_t moduleNumber, const std::string& hexPattern) const {
    RetType valid = validateModuleNumber(moduleNumber);
    if (!valid.isOk()) return valid;
    return RetType::ok(decodeField(moduleNumber, hexPattern).matrix());
}

namespace {
void flatten(const Value& v, Value::List& out, std::size_t depth) {
    if (depth > Value::kMaxDepth) throw ValueError("module list nested too deeply");
    for (const Value& e : v.asList()) {
        if (e.isList() && !e.isTuple()) flatten(e, out, depth + 1);
        else out.push_back(e);
    }
}
}  // namespace

Value RISController::traverseList(const Value& lst) {
    if (!lst.isList()) throw TypeError("'" + lst.typeName() + "' object is not iterable");
    Value::List flat;
    flatten(lst, flat, 0);
    // Module numbers only: each becomes the argument of a command.
    for (const Value& v : flat)
        if (!v.isInt()) throw TypeError("module numbers must be integers, not " + v.typeName());
    std::stable_sort(flat.begin(), flat.end(), [](const Value& a, const Value& b) { return a.asInt() < b.asInt(); });
    return Value::list(std::move(flat));
}

RetType RISController::getRISPattern(const Value& module) {
    std::vector<std::int64_t> numbers;
    if (module.isInt()) {
        numbers.push_back(module.asInt());
    } else {
        const Value flat = traverseList(module);
        for (const Value& v : flat.asList()) numbers.push_back(v.asInt());
    }
    Value::Map found;
    auto put = [](Value::Map& m, const std::string& key, Value v) {
        for (auto& [k, old] : m)
            if (k.isText() && k.asText() == key) {
                old = std::move(v);
                return;
            }
        m.emplace_back(Value(key), std::move(v));
    };
    if (fwVer() < VER("1.0.0")) {
        for (std::int64_t n : numbers) {
            const std::string key = pyfmt::repr(n);
            for (const auto& [k, v] : pattern_)
                if (k.isText() && k.asText() == key && v.truthy()) put(found, key, v.matrix());
        }
    } else {
        std::optional<RetType> firstFailure;
        for (std::int64_t n : numbers) {
            const std::string key = pyfmt::repr(n);
            RetType reply = device::runOperation(*this, ops::readPattern, Value(key));
            if (!reply.isOk()) {
                logger().error("Pattern of module {} not read: {}", key, reply.msg.value_or(""));
                if (!firstFailure) firstFailure = reply;
                continue;
            }
            // The conversion's checks, then one decoding: the result takes
            // the lists, the cache the bits.
            RetType valid = validateModuleNumber(n);
            if (!valid.isOk()) return valid;
            CachedPattern read = decodeField(n, reply.data.asText());
            put(found, key, read.matrix());
            storePattern(key, std::move(read));
        }
        // Nothing read at all is the device's failure, not an empty OK.
        if (found.empty() && firstFailure) return std::move(*firstFailure);
    }
    if (found.size() == 1) return RetType::ok(std::move(found.front().second));
    return RetType::ok(Value::map(std::move(found)));
}

}  // namespace orvanta::ris
