// Run-time description of an enumeration: its name, the Python module that
// exposes it, its kind and its members. Every enumeration of the library is
// declared through ORVANTA_ENUM so that one table serves C++ (names in
// messages, numbers on the wire) and the bindings (one line per enumeration).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvanta {

enum class EnumKind {
    Plain,    // compared by identity, no arithmetic
    Integer,  // behaves as an integer
    Flag,     // combinable with |, tested with `in`, behaves as an integer
    Set,      // combinable with |, tested with `in`, not an integer; integers
              // beyond its bits do not convert
};

struct EnumMember {
    const char* name;
    std::int64_t value;
    const char* text = nullptr;  // text form when it is not "<Enum>.<MEMBER>"
};

struct EnumInfo {
    const char* name;
    const char* module;
    EnumKind kind;
    std::span<const EnumMember> members;

    const EnumMember* byValue(std::int64_t v) const;
    const EnumMember* byName(std::string_view n) const;
    bool isFlag() const { return kind == EnumKind::Flag || kind == EnumKind::Set; }
    // Members that count as their numbers (in arithmetic, JSON, int()).
    bool isInteger() const { return kind == EnumKind::Integer || kind == EnumKind::Flag; }
    // str() of a member as the bound Python type prints it: the member's own
    // text when it has one, the number for flags, "Name.MEMBER" otherwise.
    std::string textOf(std::int64_t v) const;
    std::string reprOf(std::int64_t v) const;
    // Name of a single member, or "A|B" for a flag combination.
    std::string memberNameOf(std::int64_t v) const;
    // True when v names a member or, for flags, a combination of members.
    bool isValid(std::int64_t v) const;
};

template <class E>
struct EnumTraits;  // specialised by ORVANTA_ENUM: static const EnumInfo& info();

template <class E>
concept RegisteredEnum = std::is_enum_v<E> && requires { EnumTraits<E>::info(); };

template <RegisteredEnum E>
const EnumInfo& enumInfo() {
    return EnumTraits<E>::info();
}

template <RegisteredEnum E>
std::string_view enumName(E e) {
    const EnumMember* m = enumInfo<E>().byValue(static_cast<std::int64_t>(e));
    return m ? std::string_view(m->name) : std::string_view("?");
}

template <RegisteredEnum E>
std::optional<E> enumFromValue(std::int64_t v) {
    if (!enumInfo<E>().isValid(v)) return std::nullopt;
    return static_cast<E>(v);
}

template <class E>
struct IsFlagEnum : std::false_type {};

template <class E>
    requires IsFlagEnum<E>::value
constexpr E operator|(E a, E b) {
    return static_cast<E>(static_cast<std::int64_t>(a) | static_cast<std::int64_t>(b));
}
template <class E>
    requires IsFlagEnum<E>::value
constexpr E operator&(E a, E b) {
    return static_cast<E>(static_cast<std::int64_t>(a) & static_cast<std::int64_t>(b));
}
// `member in combination` of the flag enumerations.
template <class E>
    requires IsFlagEnum<E>::value
constexpr bool flagHas(E combination, E member) {
    auto m = static_cast<std::int64_t>(member);
    return (static_cast<std::int64_t>(combination) & m) == m;
}

}  // namespace orvanta

#define ORVANTA_ENUM_DECL_(n, v) n = v,
#define ORVANTA_ENUM_DECL_TEXT_(n, v, t) n = v,

// Declares `enum class NAME : int64_t` with the members of LIST (a macro taking
// X(member, value)) and its EnumTraits. Define the table with ORVANTA_ENUM_TABLE.
#define ORVANTA_ENUM(NAME, LIST)                          \
    enum class NAME : std::int64_t { LIST(ORVANTA_ENUM_DECL_) }; \
    template <>                                           \
    struct EnumTraits<NAME> {                             \
        static const EnumInfo& info();                    \
    };

#define ORVANTA_FLAG_ENUM(NAME, LIST) \
    ORVANTA_ENUM(NAME, LIST)          \
    template <>                       \
    struct IsFlagEnum<NAME> : std::true_type {};

#define ORVANTA_ENUM_ROW_(n, v) EnumMember{#n, v},
#define ORVANTA_ENUM_ROW_TEXT_(n, v, t) EnumMember{#n, v, t},

// Enumerations whose members print as their own text: LIST takes
// X(member, value, text), text being nullptr for the default form.
#define ORVANTA_ENUM_TEXT(NAME, LIST)                                  \
    enum class NAME : std::int64_t { LIST(ORVANTA_ENUM_DECL_TEXT_) }; \
    template <>                                                        \
    struct EnumTraits<NAME> {                                          \
        static const EnumInfo& info();                                 \
    };

#define ORVANTA_FLAG_ENUM_TEXT(NAME, LIST) \
    ORVANTA_ENUM_TEXT(NAME, LIST)          \
    template <>                            \
    struct IsFlagEnum<NAME> : std::true_type {};

#define ORVANTA_ENUM_TABLE_TEXT_AS(NAME, PYNAME, MODULE, KIND, LIST)             \
    const EnumInfo& EnumTraits<NAME>::info() {                                    \
        static constexpr EnumMember members[] = {LIST(ORVANTA_ENUM_ROW_TEXT_)};   \
        static const EnumInfo info{PYNAME, MODULE, KIND, std::span(members)};     \
        return info;                                                              \
    }

#define ORVANTA_ENUM_TABLE_TEXT(NAME, MODULE, KIND, LIST) \
    ORVANTA_ENUM_TABLE_TEXT_AS(NAME, #NAME, MODULE, KIND, LIST)

// Defines the member table of an enumeration that Python sees as PYNAME.
#define ORVANTA_ENUM_TABLE_AS(NAME, PYNAME, MODULE, KIND, LIST)                  \
    const EnumInfo& EnumTraits<NAME>::info() {                                   \
        static constexpr EnumMember members[] = {LIST(ORVANTA_ENUM_ROW_)};       \
        static const EnumInfo info{PYNAME, MODULE, KIND, std::span(members)};    \
        return info;                                                             \
    }

#define ORVANTA_ENUM_TABLE(NAME, MODULE, KIND, LIST) ORVANTA_ENUM_TABLE_AS(NAME, #NAME, MODULE, KIND, LIST)
