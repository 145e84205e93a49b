// Numbers and names as the host does them. Values reach the library from
// scripts, tables and files as the host wrote them; what the library works
// out of them (a frequency plan, a gain sum, a member's name in a line or a
// message) has to be what the host would have worked out.
//
// Truth values: the host counts True and False as 1 and 0 wherever float()
// or `+` takes them. Gains, phases and frequencies handed to an operation
// refuse them instead (number, plus, require); table cells and angles take
// them (real, sum, toFloat, toInt).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/base/value.hpp"

namespace orvanta::host {

// ---- member names -------------------------------------------------------------------

// How a value that names no single member of its enumeration is answered.
enum class MemberNaming {
    // As `.name` reads: "A|B" for a flag combination, else the number's text.
    AnyValue,
    // ValueError "<n> is not a member of <Enum>".
    NotAMember,
    // ValueError "<n> is not a valid <Enum>", as Enum(n) words it.
    NotValid,
};

// The member's name. A value that is no enumeration member is a TypeError:
// "<needed> is needed, not <type>" when `needed` is given, the value's own
// kind error otherwise.
std::string memberName(const Value& member, MemberNaming naming = MemberNaming::AnyValue,
                       const char* needed = nullptr);

// The number of the member of `type` an enumeration argument stands for,
// looked up as the enumeration's own call does: a member of `type` and an
// integer are their numbers; any other value (0.0, a member of another
// enumeration, a truth value) is looked up by the host's call of the
// enumeration (setMemberLookup, host.hpp), which raises its own refusal.
// nullopt where the core alone has no answer (no host), for the caller's
// refusal; the number is the caller's to judge against `type`'s table.
std::optional<std::int64_t> memberNumber(const EnumInfo& type, const Value& v);
template <RegisteredEnum E>
std::optional<E> memberNumber(const Value& v) {
    auto n = memberNumber(enumInfo<E>(), v);
    if (!n) return std::nullopt;
    return enumFromValue<E>(*n);
}

// ---- numbers -----------------------------------------------------------------------

// Truth values refused: TypeError "<what> must be a number, not <type>".
void require(const Value& v, const char* what);
// float(v) of a number that must be one (require's rule).
double number(const Value& v, const char* what);
// float(v) by float()'s own rule for non-text: truth values as 1.0 and 0.0;
// TypeError "<what> must be a real number, not <type>".
double real(const Value& v, const char* what);
// An integer, a real or a truth value.
inline bool isReal(const Value& v) { return v.isNumber() || v.isBool(); }

// a + b, integers staying integers while the sum fits; beyond 64 bits the sum
// goes on as a real, which is how a gain is read afterwards. Both must be
// numbers (ints or reals), which the caller has made sure of.
Value addSpilling(const Value& a, const Value& b);
// a + b of two gains: require()d, then addSpilling.
Value plus(const Value& a, const Value& b, const char* what);
// a + b as the host adds table numbers, truth values counting: TypeError
// "unsupported operand type(s) for +" for anything else; beyond 64 bits, a real.
Value sum(const Value& a, const Value& b);

// Integer arithmetic on layout attributes and frequencies: a result past 64
// bits raises OverflowError "<what> out of range" instead of wrapping (the
// host would carry on with big integers no instrument takes).
[[noreturn]] void overflowError(const std::string& what);
std::int64_t checkedAdd(std::int64_t a, std::int64_t b, const char* what);
std::int64_t checkedMul(std::int64_t a, std::int64_t b, const char* what);
// On numbers (ints or reals): integers stay exact, a real on either side makes a real.
Value add(const Value& a, const Value& b, const char* what);
Value sub(const Value& a, const Value& b, const char* what);
Value multiply(const Value& a, std::int64_t k, const char* what);
// a / d as the host's true division: always a real.
Value divide(const Value& a, std::int64_t d);

// == and <= of two numbers, an integer and a real compared by their exact values.
bool equal(const Value& a, const Value& b);
bool lessEqual(const Value& a, const Value& b);
inline bool equal(const Value& a, std::int64_t b) { return equal(a, Value(b)); }

// int(a) of a number as decimal digits: reals cut toward zero. ValueError for
// NaN, OverflowError for an infinity, as int() does.
std::string truncatedText(const Value& a);
// int(a / b) of two numbers (truth values counting), kept as a real since it
// may lie past 64 bits: the host's errors for what is no number, for a zero
// divisor and for a quotient int() cannot take (NaN, the infinities).
double truncatedQuotient(const Value& a, const Value& b);

// ---- conversions -------------------------------------------------------------------

// int(text) of one field; ValueError with the host's wording otherwise.
std::int64_t parseInt(std::string_view field);
// float(v): numbers, truth values, numeric text and objects with __index__ (a
// NumPy integer); ValueError / TypeError otherwise.
double toFloat(const Value& v);
// int(v): truncates toward zero; text must spell a whole number; an object
// with __index__ (a NumPy integer) is its integer, an int subclass its own.
std::int64_t toInt(const Value& v);

// ---- int() at the step that asks for it ---------------------------------------------

// A parameter an operation converts as the host's int() does (integers,
// integer enumeration members, truth values, reals cut toward zero, decimal
// text), where a check that comes first (a guard) must still see any value:
// the conversion's outcome is kept, and value() raises int()'s own error
// only when the step that needs the number asks for it. The value as given
// stays for the messages that quote it (str() and repr() are its own).
class IntArg final : public Object {
public:
    // int() of `given` by toInt's rule, an integer enumeration member as its number.
    explicit IntArg(Value given);
    // What the host's own int() made of `given`: its number, or its error.
    IntArg(Value given, std::optional<std::int64_t> number, std::string failure, bool typeError);

    const Value& given() const { return given_; }
    // The number; the conversion's ValueError or TypeError when it had none.
    std::int64_t value() const;

    std::string typeName() const override { return given_.typeName(); }
    std::string repr() const override;
    std::string str() const override;

private:
    Value given_;
    std::optional<std::int64_t> number_;
    std::string failure_;
    bool typeError_ = false;
};

// The number of an IntArg held in a value, or toInt() of any other value.
std::int64_t intOf(const Value& v);

}  // namespace orvanta::host
