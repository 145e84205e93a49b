// A small dynamic value: what an operation hands back as its payload and what
// JSON, the web bridge and Python exchange with the core. Maps keep insertion
// order, as the dictionaries that users see do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

// Base of the objects a payload can carry (connections, records, and values
// owned by the host interpreter). Shared, never copied.
class Object {
public:
    virtual ~Object();
    virtual std::string typeName() const = 0;
    virtual std::string repr() const;
    virtual std::string str() const { return repr(); }
    // The host interpreter's object when this one only carries it.
    virtual void* foreignHandle() const { return nullptr; }
    // The number the host takes this object for wherever it asks for a float
    // or an int (an instance of a subclass of float, or of int that is no
    // enumeration member): its double or its integer; nothing for any other
    // object. Read without the host, so the core may ask at any time.
    using HostNumber = std::variant<std::monostate, std::int64_t, double>;
    virtual HostNumber hostNumber() const { return {}; }
    // The integer the host's int() and operator.index() take this object for
    // without it being an int (a NumPy integer, through its __index__), and
    // an int subclass's own; nothing otherwise. Read without the host.
    virtual std::optional<std::int64_t> hostIndex() const { return std::nullopt; }
};

struct EnumValue {
    const EnumInfo* type;
    std::int64_t value;
    bool operator==(const EnumValue& o) const { return type == o.type && value == o.value; }
};

struct Bytes {
    std::string data;
    bool operator==(const Bytes& o) const = default;
};

class Value {
public:
    using List = std::vector<Value>;
    using Map = std::vector<std::pair<Value, Value>>;
    using ObjectPtr = std::shared_ptr<Object>;

    enum class Kind { None, Bool, Int, Float, Text, Bytes, List, Map, Enum, Object };

    // The deepest nesting of lists and maps taken from outside (JSON text,
    // the host's objects): far beyond any real payload, and shallow enough
    // that the walks over a value (printing, writing, converting, dropping)
    // stay well inside a thread's stack.
    static constexpr std::size_t kMaxDepth = 1000;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(orvanta::Bytes b) : v_(std::move(b)) {}
    Value(List l, bool tuple = false) : v_(std::move(l)), tuple_(tuple) {}
    Value(Map m) : v_(std::move(m)) {}
    Value(EnumValue e) : v_(e) {}
    template <RegisteredEnum E>
    Value(E e) : v_(EnumValue{&enumInfo<E>(), static_cast<std::int64_t>(e)}) {}
    template <class T>
        requires std::is_base_of_v<Object, T>
    Value(std::shared_ptr<T> o) : v_(ObjectPtr(std::move(o))) {}

    static Value list(List l = {}) { return Value(std::move(l)); }
    static Value tuple(List l) { return Value(std::move(l), true); }
    static Value map(Map m = {}) { return Value(std::move(m)); }
    static Value bytes(std::string data) { return Value(orvanta::Bytes{std::move(data)}); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    bool isBool() const { return kind() == Kind::Bool; }
    // A number, or an object standing for one (Object::hostNumber): a float
    // subclass is a float and an int subclass an int, as the host has it.
    bool isInt() const { return kind() == Kind::Int || objectNumber().index() == 1; }
    bool isFloat() const { return kind() == Kind::Float || objectNumber().index() == 2; }
    bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Float || objectNumber().index() != 0; }
    bool isText() const { return kind() == Kind::Text; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isList() const { return kind() == Kind::List; }
    bool isTuple() const { return isList() && tuple_; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isEnum() const { return kind() == Kind::Enum; }
    bool isObject() const { return kind() == Kind::Object; }
    template <RegisteredEnum E>
    bool isEnum() const {
        return isEnum() && std::get<EnumValue>(v_).type == &enumInfo<E>();
    }

    // Checked accessors: they throw TypeError on the wrong kind. The kind
    // asked for is read in place; the rest (conversions, the refusal) is
    // out of line.
    bool asBool() const;
    std::int64_t asInt() const {
        if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
        return intOfOther();
    }
    double asDouble() const;  // an Int converts
    const std::string& asText() const {
        if (const auto* s = std::get_if<std::string>(&v_)) return *s;
        wrongKind("str");
    }
    const std::string& asBytes() const;
    const List& asList() const {
        if (const auto* l = std::get_if<List>(&v_)) return *l;
        wrongKind("list");
    }
    List& asList() {
        if (auto* l = std::get_if<List>(&v_)) return *l;
        wrongKind("list");
    }
    const Map& asMap() const {
        if (const auto* m = std::get_if<Map>(&v_)) return *m;
        wrongKind("dict");
    }
    Map& asMap() {
        if (auto* m = std::get_if<Map>(&v_)) return *m;
        wrongKind("dict");
    }
    const EnumValue& asEnumValue() const;
    template <RegisteredEnum E>
    E asEnum() const {
        return static_cast<E>(asEnumValue().value);
    }
    const ObjectPtr& asObject() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        return isObject() ? std::dynamic_pointer_cast<T>(std::get<ObjectPtr>(v_)) : nullptr;
    }

    // Python truthiness.
    bool truthy() const;
    // The name of the Python type this value shows as ("int", "tuple", ...).
    std::string typeName() const;

    // Map helpers: lookup by text key, insert-or-assign keeping order.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    const Value* find(const Value& key) const;
    Value& operator[](std::string_view key);  // inserts None when missing (turns None into a map)
    void set(Value key, Value v);
    void push(Value v);  // append to a list (turns None into a list)
    std::size_t size() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::int64_t intOfOther() const;
    [[noreturn]] void wrongKind(const char* want) const;

    Object::HostNumber objectNumber() const {
        const auto* o = std::get_if<ObjectPtr>(&v_);
        return o && *o ? (*o)->hostNumber() : Object::HostNumber();
    }

    std::variant<std::monostate, bool, std::int64_t, double, std::string, orvanta::Bytes, List, Map,
                 EnumValue, ObjectPtr>
        v_;
    bool tuple_ = false;
};

}  // namespace orvanta
