// The status read-out: system, LO lock and reference lock, each a firmware
// number decoded into its enumeration.
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/converter/replies.hpp"
#include "orvanta/converter/ud_converter.hpp"

namespace orvanta::converter {

namespace {

// Converts a firmware number into a member of E by its value; a number that matches no member
// raises ValueError, with the message naming the number's repr and the enum's name.
template <class E>
E member(std::int64_t n) {
    if (auto e = enumFromValue<E>(n)) return *e;
    throw ValueError(pyfmt::repr(n) + " is not a valid " + enumInfo<E>().name);
}

// One status number of a single-item query.
std::int64_t single(const Value& v) {
    // A list reply is refused instead of having its first number taken, so each single-item query
    // must decode to exactly one integer.
    if (!v.isInt()) throw ValueError("a single status reply holds more than one value");
    return v.asInt();
}

}  // namespace

Value UDConverter::transformFWState(const Value& value) { return transformStatus(value); }

Value UDConverter::convertUDState(const Value& state) {
    // An integer reply is decoded directly; text goes through readStatusReply; any other kind of
    // value raises TypeError.
    if (state.isInt()) return transformStatus(state);
    if (!state.isText()) throw TypeError("a status reply must be text, not " + state.typeName());
    return readStatusReply(state.asText());
}

RetType UDConverter::getUDState(VeskState item, bool returnIntState) {
    Value state = Value::map();
    std::optional<UD_REF> ref;
    // ALL sends one query whose reply holds three numbers, in the order system, PLO lock,
    // reference lock; any numbers past the third are ignored.
    if (item == VeskState::ALL) {
        RetType ret = callKey("_getAllStatus");
        // A failed call is returned as it came back. On the flagged path below, this drops the
        // results already read by earlier queries in the same call.
        if (!ret.isOk()) return ret;
        const Value numbers = convertUDState(ret.data);
        if (!numbers.isList() || numbers.asList().size() < 3)
            throw Failure("IndexError", "the all-status reply holds fewer than three values");
        const auto& n = numbers.asList();
        state.set(Value("SYSTEM"), Value(member<VESK_SYS>(n[0].asInt())));
        state.set(Value("PLO_LOCK"), Value(member<UD_PLO>(n[1].asInt())));
        ref = member<UD_REF>(n[2].asInt());
        state.set(Value("REF_LOCK"), Value(*ref));
    } else {
        // Each flag is tested on its own, so a combined item sends one query per set flag, always
        // in the order SYSTEM, PLO_LOCK, REF_LOCK.
        if (flagHas(item, VeskState::SYSTEM)) {
            RetType ret = callKey("_getSysStatus");
            if (!ret.isOk()) return ret;
            state.set(Value("SYSTEM"), Value(member<VESK_SYS>(single(convertUDState(ret.data)))));
        }
        if (flagHas(item, VeskState::PLO_LOCK)) {
            RetType ret = callKey("_getLOStatus");
            if (!ret.isOk()) return ret;
            state.set(Value("PLO_LOCK"), Value(member<UD_PLO>(single(convertUDState(ret.data)))));
        }
        if (flagHas(item, VeskState::REF_LOCK)) {
            RetType ret = callKey("_getRefStatus");
            if (!ret.isOk()) return ret;
            ref = member<UD_REF>(single(convertUDState(ret.data)));
            state.set(Value("REF_LOCK"), Value(*ref));
        }
    }
    // Written only once every reply of the call has decoded. A converter
    // brought up without reference maps records no source.
    if (ref && recordedSource()) setRecordedSource(*ref);
    // Replaces each enum member in the map with its numeric value and keeps the keys.
    if (returnIntState)
        for (auto& [key, value] : state.asMap()) value = Value(value.asEnumValue().value);
    // The enabled check skips formatting the map when debug logging is off.
    if (logger().enabled(log::DEBUG)) logger().debug("UDC state: {}", pyfmt::str(state));
    return RetType::ok(std::move(state));
}

}  // namespace orvanta::converter
