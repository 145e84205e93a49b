/*
 * Turns a result into text and JSON and reads JSON back into it, and registers the tables of its
 * three enumerations with the modules Python finds them in.
 */
#include "orvanta/base/ret_type.hpp"

#include <cmath>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

namespace {
constexpr const char* kUtilsModule = "orvanta.VYXUtils";
// RetCode is bound with the public enumerations.
constexpr const char* kPublicModule = "orvanta.VYXPublic";

// A whole number that an integer can hold: anything else (1e300, a fraction)
// is no code, and converting it would be undefined.
bool isWhole(double d) { return d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d); }
}

ORVANTA_ENUM_TABLE(RetCode, kPublicModule, EnumKind::Integer, ORVANTA_RETCODE_MEMBERS)
ORVANTA_ENUM_TABLE_AS(RspType, "_RspType", kUtilsModule, EnumKind::Integer, ORVANTA_RSPTYPE_MEMBERS)
ORVANTA_ENUM_TABLE(ScanMode, kUtilsModule, EnumKind::Integer, ORVANTA_SCANMODE_MEMBERS)

std::string RetType::str() const {
    if (code == RetCode::OK) {
        if (data.isNone()) return "[RetType] OK";
        return pyfmt::str(data);
    }
    // Uses the current code, not the name fixed in the base at construction, so a reloaded result
    // prints its new code.
    return std::string("[RetType] ") + std::string(enumName(code)) + ", " + (msg ? *msg : std::string("None"));
}

std::string RetType::toJson() const {
    Value obj = Value::map();
    // The code goes out as its number; RetMsg and RetData are left out when absent or null.
    obj.set("RetCode", static_cast<std::int64_t>(code));
    if (msg) obj.set("RetMsg", *msg);
    if (!data.isNone()) obj.set("RetData", data);
    return json::dumps(obj);
}

void RetType::reload(std::string_view text) {
    Value obj = json::loads(text, json::BigIntegers::Exact, json::RawSurrogates::Read);
    if (!obj.isMap()) throw ValueError("RetType JSON must be an object");
    const Value* c = obj.find("RetCode");
    if (!c) throw KeyError("'RetCode'");
    std::int64_t n = 0;
    // A whole float such as 2.0 is taken as code 2; 2.5 or 1e300 is refused.
    if (c->isInt()) n = c->asInt();
    else if (c->isFloat() && isWhole(c->asDouble()))
        n = static_cast<std::int64_t>(c->asDouble());
    else throw ValueError(pyfmt::repr(*c) + " is not a valid RetCode");
    auto rc = enumFromValue<RetCode>(n);
    if (!rc) throw ValueError(pyfmt::repr(n) + " is not a valid RetCode");
    const Value* m = obj.find("RetMsg");
    std::optional<std::string> newMsg = msg;
    // A message that is not text, such as the number 5, is stored as its str() form, "5".
    if (m && !m->isNone()) newMsg = m->isText() ? m->asText() : pyfmt::str(*m);
    const Value* d = obj.find("RetData");
    // Members are assigned only after every check has passed, so a throw above leaves the object
    // unchanged.
    code = *rc;
    msg = std::move(newMsg);
    if (d && !d->isNone()) data = *d;
}

}  // namespace orvanta
