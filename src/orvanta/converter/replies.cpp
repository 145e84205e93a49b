/*
 * Parses the converter's comma-separated text replies with host::parseInt. A field that does not
 * read as an integer throws before any result is built. Frequency bounds go from Hz to kHz reals
 * through host::divide, status numbers pass through the firmware transform, and the reference
 * configuration number splits into a source and an index.
 */
#include "orvanta/converter/replies.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

namespace {

std::int64_t transformOne(const Value& v) {
    if (!v.isInt()) throw TypeError("a status number must be an integer, not " + v.typeName());
    const std::int64_t n = v.asInt();
    // Example: 17 has bit 16 set and reads as -1, 20 reads as -4, 16 reads as 0, and 3 has the bit
    // clear and stays 3.
    return (n & 16) == 16 ? 16 - n : n;
}

}  // namespace

std::pair<Value, Value> readFreqBounds(std::string_view reply) {
    // Every field must read before the bounds are taken, as the host converts them all.
    const auto fields = text::split(reply, ',');
    // Only the first two fields are kept, but the loop parses every field, so a bad trailing field
    // still throws ValueError.
    std::int64_t hz[2] = {0, 0};
    std::size_t n = 0;
    for (auto f : fields) {
        const std::int64_t v = host::parseInt(f);
        if (n < 2) hz[n] = v;
        ++n;
    }
    if (n < 2) throw Failure("IndexError", "list index out of range");
    return {host::divide(Value(hz[0]), 1000), host::divide(Value(hz[1]), 1000)};
}

Value transformStatus(const Value& value) {
    if (value.isList()) {
        Value::List out;
        for (const auto& e : value.asList()) out.emplace_back(transformOne(e));
        return Value::list(std::move(out));
    }
    return Value(transformOne(value));
}

Value readStatusReply(std::string_view reply) {
    const auto fields = text::split(reply, ',');
    // A single field gives a plain integer rather than a one-element list; setRefSource relies on
    // that when it checks the reference status.
    if (fields.size() == 1) return transformStatus(Value(host::parseInt(fields[0])));
    Value::List numbers;
    for (auto f : fields) numbers.emplace_back(host::parseInt(f));
    return transformStatus(Value::list(std::move(numbers)));
}

std::int64_t readSetStatus(std::string_view reply) {
    const std::size_t comma = reply.rfind(',');
    // Without a comma the whole reply is the status; for example, "0,1,255" gives 255.
    return host::parseInt(comma == std::string_view::npos ? reply : reply.substr(comma + 1));
}

Value readRefConfig(std::string_view reply) {
    const std::int64_t n = host::parseInt(reply);
    // Only 0 to 4 are valid; any other number throws before being split.
    if (!enumFromValue<RefType>(n)) throw ValueError(pyfmt::repr(n) + " is not a valid _Ref_Type");
    const auto external = static_cast<std::int64_t>(UD_REF::EXTERNAL);
    const auto internal = static_cast<std::int64_t>(UD_REF::INTERNAL);
    // Example: 4 gives [EXTERNAL, 1] and 2 gives [INTERNAL, 2]. An external index is 0 or 1, an
    // internal one 0 to 2.
    return n >= 3 ? Value::list({Value(external), Value(n - 3)}) : Value::list({Value(internal), Value(n)});
}

}  // namespace orvanta::converter
