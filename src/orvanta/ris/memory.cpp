// Pattern memory: each module stores patterns by index (0 to 32767) and keeps
// a pointer naming the index the next data command writes or reads. The
// commands act on the selected port; the controller object keeps no copy.
#include <string>
#include <utility>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

// Message returned with RetCode::ERROR by setMemoryPointer and by the index-range checks of
// setMemoryPatterns and getMemoryPatterns.
constexpr const char* kInvalidIndex = "Invalid patterns index";

// A key's value as its shortest decimal text (leading zeros dropped, "-"
// first for a negative one), so that keys of any length compare exactly;
// nullopt for a key that is no text of ASCII digits (a negative one is kept
// for the range check, which refuses it).
std::optional<std::string> keyValue(std::string_view text) {
    // The sign is taken off first so that the digit check sees only digits. Examples: "007" gives
    // "7", "-012" gives "-12", "000" gives "0", and "", "-", "1a" give nullopt.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const std::size_t first = text.find_first_not_of('0');
    // An all-zero key is "0", but a negative zero such as "-00" is refused here as no key at all
    // rather than by the range check.
    if (first == std::string_view::npos) return negative ? std::nullopt : std::optional<std::string>("0");
    return (negative ? "-" : "") + std::string(text.substr(first));
}

// Orders two texts from keyValue by the numbers they stand for, without converting, so keys past
// 64 bits still compare; both must be non-empty. A negative one comes first. Since leading zeros
// are gone, a shorter text means a smaller magnitude, and equal lengths compare character by
// character. For negatives the larger magnitude is the smaller number: "-12" against "-3" is not
// shorter and not equal, so it is less.
bool indexLess(const std::string& a, const std::string& b) {
    const bool na = a.front() == '-', nb = b.front() == '-';
    if (na != nb) return na;
    const bool shorter = a.size() != b.size() ? a.size() < b.size() : a < b;
    const bool equal = a == b;
    return na ? !shorter && !equal : shorter;
}

// The limit as decimal text, built on first use, so that indexLess can compare it with keys of any
// length.
const std::string& maxIndexText() {
    static const std::string t = pyfmt::repr(MAX_MEMORY_PATTERNS_INDEX);
    return t;
}

}  // namespace

// digits is empty unless the number lies past 64 bits; then it gives the exact text that value
// cannot hold.
std::string WholeNumber::text() const { return digits.empty() ? pyfmt::repr(value) : digits; }

bool WholeNumber::operator<(const WholeNumber& o) const {
    // Different nearest values settle the order alone; the text is only consulted on a tie.
    if (value != o.value) return value < o.value;
    // The same nearest value: one past 64 bits lies farther from zero than
    // the one that is that value itself.
    const bool mine = !digits.empty(), theirs = !o.digits.empty();
    // On a tie where only one side has digits, the side with digits is the larger one above zero
    // and the smaller one below it.
    if (mine != theirs) return value > 0 ? theirs : mine;
    if (!mine || digits == o.digits) return false;
    // Both past 64 bits on one side: the longer text lies farther from zero.
    const bool closer = digits.size() != o.digits.size() ? digits.size() < o.digits.size() : digits < o.digits;
    // closer means this text lies nearer zero, which makes it the smaller only on the positive
    // side.
    return value > 0 ? closer : !closer;
}

// The erase acts on whatever module prepareModule selected; a refusal from either check sends
// nothing.
RetType RISController::clearMemoryPatterns(const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    if (auto refused = prepareModule(moduleNumber)) return std::move(*refused);
    return device::runOperation(*this, ops::eraseMemory);
}

RetType RISController::getMemoryPointer(const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    if (auto refused = prepareModule(moduleNumber)) return std::move(*refused);
    return device::runOperation(*this, ops::readPointer);
}

RetType RISController::setMemoryPointer(const MemoryIndex& index, const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // Checked before the module is selected, so an out-of-range index sends no command; both ends
    // of the range are accepted.
    if (index.value > MAX_MEMORY_PATTERNS_INDEX || index.value < 0) {
        // text() is logged so that an index past 64 bits shows its full digits.
        logger().error("Invalid patterns index: {}", index.text());
        return RetType(RetCode::ERROR, kInvalidIndex);
    }
    if (auto refused = prepareModule(moduleNumber)) return std::move(*refused);
    return device::runOperation(*this, ops::movePointer, Value(index.value));
}

RetType RISController::setMemoryPatterns(const Value& patternDict, bool override,
                                         const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // A wrong type throws, while a bad key or pattern below only returns an error code.
    if (!patternDict.isMap()) throw TypeError("pattern_dict must be a dict, not " + patternDict.typeName());
    const Value::Map& entries = patternDict.asMap();
    // These refusals carry ERROR_INVALID_PARAMETER; a key out of range instead returns
    // RetCode::ERROR.
    auto refuse = [&](std::string msg) {
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, std::move(msg));
    };
    if (entries.empty()) return refuse("No patterns to write");

    // The whole input is read before anything goes out: the erase comes
    // first, and an entry refused half-way would leave a memory emptied.
    const std::string* smallest = nullptr;
    const std::string* largest = nullptr;
    std::vector<std::string> canonical;
    canonical.reserve(entries.size());
    // Only text keys are read; "05" becomes "5", and a non-text key is refused.
    for (const auto& [key, pattern] : entries) {
        std::optional<std::string> c;
        if (key.isText()) c = keyValue(key.asText());
        if (!c) return refuse("Invalid patterns index: " + pyfmt::repr(key));
        canonical.push_back(std::move(*c));
    }
    // The pointers point into canonical, which gets no more elements after the first loop, so they
    // stay valid.
    for (const std::string& c : canonical) {
        if (!smallest || indexLess(c, *smallest)) smallest = &c;
        if (!largest || indexLess(*largest, c)) largest = &c;
    }
    // A negative smallest key or a largest one past the limit refuses the whole dict before any
    // pattern is converted.
    if (smallest->front() == '-' || indexLess(maxIndexText(), *largest)) {
        logger().error("Invalid patterns index range: {} - {}", *smallest, *largest);
        return RetType(RetCode::ERROR, kInvalidIndex);
    }
    std::vector<std::string> blocks;
    blocks.reserve(entries.size());
    // blocks is filled in entry order, so blocks[i] belongs to the i-th entry of the write loop
    // below.
    for (const auto& [key, pattern] : entries) {
        std::string why = "not a text but " + pattern.typeName();
        std::optional<std::string> block;
        if (pattern.isText()) block = memoryBlockOfText(pattern.asText(), cmdEnding(), why);
        // Keys were checked to be text above, so asText is sound here; the message shows the key
        // as given, not its canonical form.
        if (!block) return refuse("Invalid pattern for index " + key.asText() + ": " + why);
        blocks.push_back(std::move(*block));
    }

    // The module is selected only once the whole input has passed every check.
    if (auto refused = prepareModule(moduleNumber)) return std::move(*refused);
    if (override) {
        // clearMemoryPatterns runs the port gate and module selection again before it erases.
        RetType cleared = clearMemoryPatterns(moduleNumber);
        if (!cleared.isOk()) return cleared;
    }
    // Read once, so that no pattern text is formatted per entry while debug output is off.
    const bool debug = logger().enabled(log::DEBUG);
    // A present, non-zero module number is named in the failure log.
    const bool named = moduleNumber && !moduleNumber->isZero();
    std::size_t i = 0;
    for (const auto& [key, pattern] : entries) {
        const std::string& index = key.asText();
        if (debug) logger().debug("Setting pattern for index {}: {}", index, pattern.asText());
        // Records which of the two steps failed, for the log.
        const device::Operation* step = &ops::movePointer;
        // The pointer is moved with the key as given, not its canonical text.
        RetType ret = device::runOperation(*this, ops::movePointer, key);
        if (ret.isOk()) {
            step = &ops::writeMemory;
            ret = device::runOperation(*this, ops::writeMemory, Value::bytes(std::move(blocks[i])));
        }
        // The first failure ends the call; entries written before it stay in memory.
        if (!ret.isOk()) {
            const std::string msg = ret.msg ? *ret.msg : "None";
            if (named)
                logger().error("Failed in {} for module {}, index {}: {}", step->key, moduleNumber->text(), index, msg);
            else logger().error("Failed in {} for index {}: {}", step->key, index, msg);
            return ret;
        }
        ++i;
    }
    return RetType::ok();
}

RetType RISController::getMemoryPatterns(const Value& indexs, const std::optional<ModuleNumber>& moduleNumber) {
    if (RetType gate = portGate(); !gate.isOk()) return gate;
    // The port is selected before the list is looked at.
    if (auto refused = prepareModule(moduleNumber)) return std::move(*refused);
    // This type check and the ones below throw only after the module has already been selected.
    if (!indexs.isList()) throw TypeError("indexs must be a list, not " + indexs.typeName());
    const Value::List& list = indexs.asList();
    // An empty list throws, unlike an empty dict in setMemoryPatterns, which returns an error
    // code.
    if (list.empty()) throw ValueError("indexs holds no index");
    std::vector<MemoryIndex> indexes;
    indexes.reserve(list.size());
    for (const Value& v : list) {
        // Plain integers and LargeMemoryIndex objects are both accepted, so a value past 64 bits
        // reaches the range check with its exact text.
        if (v.isInt()) indexes.emplace_back(v.asInt());
        else if (auto large = v.objectAs<LargeMemoryIndex>()) indexes.push_back(large->index());
        else throw TypeError("memory indexes must be integers, not " + v.typeName());
    }
    const MemoryIndex* smallest = &indexes.front();
    const MemoryIndex* largest = &indexes.front();
    for (const MemoryIndex& i : indexes) {
        if (i < *smallest) smallest = &i;
        if (*largest < i) largest = &i;
    }
    // Out-of-range values at either end refuse the whole list before any pointer moves.
    if (largest->value > MAX_MEMORY_PATTERNS_INDEX || smallest->value < 0) {
        logger().error("Invalid patterns index range: {} - {}", smallest->text(), largest->text());
        return RetType(RetCode::ERROR, kInvalidIndex);
    }
    Value::Map found;
    for (const MemoryIndex& i : indexes) {
        const std::int64_t index = i.value;
        // The module is passed as nullopt so the port selected above stays in use;
        // setMemoryPointer still runs the port gate for each index.
        RetType moved = setMemoryPointer(index, std::nullopt);
        if (!moved.isOk()) {
            // Left out of the result, which still answers OK: said here.
            logger().error("Pattern index {} skipped: {}", index, moved.msg.value_or("None"));
            continue;
        }
        // A failed read aborts the whole call, whereas a failed pointer move only skips that
        // index.
        RetType read = device::runOperation(*this, ops::readMemory);
        if (!read.isOk()) return read;
        const std::string key = pyfmt::repr(index);
        bool replaced = false;
        // A repeated index replaces the earlier read in place. For the indexes [5, 3, 5], the keys
        // come out as "5" then "3", and "5" holds the second read.
        for (auto& [k, old] : found)
            if (k.asText() == key) {
                old = std::move(read.data);
                replaced = true;
                break;
            }
        if (!replaced) found.emplace_back(Value(key), std::move(read.data));
    }
    return RetType::ok(Value::map(std::move(found)));
}

}  // namespace orvanta::ris
