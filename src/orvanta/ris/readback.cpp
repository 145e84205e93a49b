// Hex pattern conversion and pattern read-back.
#include <algorithm>
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/records.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// A side the host counts with range(): an integer or a truth value; a
// negative one counts nothing.
std::int64_t side(const Value& v) {
    // A truth value counts as 1 or 0, and a negative integer counts as 0 rows or columns.
    if (v.isBool()) return v.asBool();
    if (!v.isInt()) throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
    return std::max<std::int64_t>(0, v.asInt());
}

}  // namespace

// Dereferences moduleConfig without a check, so callers validate the module number first.
// antenna_size must unpack to exactly two values. The ratio is driver columns over antenna
// columns, truncated and held between 1 and 2^40; driver [.., 32] with 16 columns gives 2, so each
// column reads every second bit of its field row.
CachedPattern RISController::decodeField(const ModuleNumber& moduleNumber, const std::string& hexPattern) const {
    // Read in the conversion's own order: the antenna's two sides, the
    // driver's columns, their ratio, then the rows and the columns counted.
    const std::string key = moduleNumber.text();
    const Value& record = *moduleConfig(key);
    const Value& antenna = itemOf(record, "antenna_size");
    if (!antenna.isList()) throw TypeError("cannot unpack non-iterable " + antenna.typeName() + " object");
    const auto given = static_cast<std::int64_t>(antenna.asList().size());
    if (given < 2) throw ValueError("not enough values to unpack (expected 2, got " + pyfmt::repr(given) + ")");
    if (given > 2) throw ValueError("too many values to unpack (expected 2)");
    const Value &y = antenna.asList()[0], &x = antenna.asList()[1];
    const double quotient = host::truncatedQuotient(indexOf(itemOf(record, "driver_size"), 1), x);
    // Any ratio past the field's bits reads the same zeros.
    const std::int64_t ratio = quotient < 1 ? 1 : static_cast<std::int64_t>(std::min(quotient, 0x1p40));
    // With no rows the column entry is never read, so a non-integer column count throws only when
    // there are rows.
    const std::int64_t rows = side(y), cols = rows > 0 ? side(x) : 0;
    if (rows > kMaxModuleSide || cols > kMaxModuleSide)
        throw ValueError("Module " + key + "'s antenna_size " + pyfmt::repr(antenna) + " is past " +
                         pyfmt::repr(kMaxModuleSide) + " elements a side");
    // Row i of the field starts at bit i*kFieldSize of the expanded hex.
    return CachedPattern::ofBits(fieldBitsOfHex(hexPattern, rows, cols, ratio, kFieldSize), rows, cols);
}

RetType RISController::hexPatternToIntMatrix(const ModuleNumber& moduleNumber, const std::string& hexPattern) const {
    // Validation comes first because decodeField dereferences the record lookup unchecked.
    RetType valid = validateModuleNumber(moduleNumber);
    if (!valid.isOk()) return valid;
    return RetType::ok(decodeField(moduleNumber, hexPattern).matrix());
}

namespace {
// Depth-first, keeping order; tuples stay whole as elements, where the integer check in
// traverseList refuses them.
void flatten(const Value& v, Value::List& out, std::size_t depth) {
    if (depth > Value::kMaxDepth) throw ValueError("module list nested too deeply");
    for (const Value& e : v.asList()) {
        if (e.isList() && !e.isTuple()) flatten(e, out, depth + 1);
        else out.push_back(e);
    }
}
}  // namespace

// For example, [3, [1, [2]]] gives [1, 2, 3]; the stable sort keeps duplicates.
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

// Takes one module number or a nested list of them. Below firmware 1.0.0 nothing is queried: only
// cached patterns that are truthy are returned, and others are left out. From 1.0.0 each module is
// read from the device, decoded and cached.
RetType RISController::getRISPattern(const Value& module) {
    std::vector<std::int64_t> numbers;
    if (module.isInt()) {
        numbers.push_back(module.asInt());
    } else {
        const Value flat = traverseList(module);
        for (const Value& v : flat.asList()) numbers.push_back(v.asInt());
    }
    Value::Map found;
    // Replaces an existing entry, so a duplicate module number yields one entry.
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
    // One module gives its matrix alone; otherwise a map keyed by number text, empty when nothing
    // was found.
    if (found.size() == 1) return RetType::ok(std::move(found.front().second));
    return RetType::ok(Value::map(std::move(found)));
}

}  // namespace orvanta::ris
