/*
 * Holds the out-of-line parts of Value: the checked accessors and their TypeError refusal,
 * Python-style type names and truthiness, map and list helpers, and equality. Objects carrying a
 * host number count as ints or floats through objectNumber. Maps are vectors of pairs searched
 * linearly, so inserts keep insertion order.
 */
#include "orvanta/base/value.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta {

Object::~Object() = default;

std::string Object::repr() const { return "<" + typeName() + " object>"; }

std::optional<Value> Object::jsonForm() const { return std::nullopt; }

namespace {
// Marked noreturn so each accessor below may end after calling it, with no return statement.
[[noreturn]] void refuseKind(const char* want, const Value& got) {
    throw TypeError(std::string("expected ") + want + ", got " + got.typeName());
}
}  // namespace

void Value::wrongKind(const char* want) const { refuseKind(want, *this); }

bool Value::asBool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    refuseKind("bool", *this);
}

// Reached when no plain int is held. A bool gives 0 or 1, an integer-kind enum gives its value,
// and a host object gives its int. A float is refused, never truncated.
std::int64_t Value::intOfOther() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto* e = std::get_if<EnumValue>(&v_); e && e->type->isInteger()) return e->value;
    if (auto n = objectNumber(); auto* i = std::get_if<std::int64_t>(&n)) return *i;
    refuseKind("int", *this);
}

double Value::asDouble() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    // Bools and int-like host objects go through asInt, so True gives 1.0.
    if (isInt() || isBool()) return static_cast<double>(asInt());
    if (auto n = objectNumber(); auto* d = std::get_if<double>(&n)) return *d;
    refuseKind("float", *this);
}

const std::string& Value::asBytes() const {
    if (auto* b = std::get_if<orvanta::Bytes>(&v_)) return b->data;
    refuseKind("bytes", *this);
}

const EnumValue& Value::asEnumValue() const {
    if (auto* e = std::get_if<EnumValue>(&v_)) return *e;
    refuseKind("enum", *this);
}

const Value::ObjectPtr& Value::asObject() const {
    if (auto* o = std::get_if<ObjectPtr>(&v_)) return *o;
    refuseKind("object", *this);
}

std::string Value::typeName() const {
    switch (kind()) {
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Text: return "str";
        case Kind::Bytes: return "bytes";
        case Kind::List: return isTuple() ? "tuple" : "list";
        case Kind::Map: return "dict";
        case Kind::Enum: return std::get<EnumValue>(v_).type->name;
        case Kind::Object: {
            const auto& o = std::get<ObjectPtr>(v_);
            return o ? o->typeName() : "NoneType";
        }
    }
    return "object";
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::None: return false;
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<std::int64_t>(v_) != 0;
        case Kind::Float: return std::get<double>(v_) != 0.0;
        case Kind::Text: return !std::get<std::string>(v_).empty();
        case Kind::Bytes: return !std::get<orvanta::Bytes>(v_).data.empty();
        case Kind::List: return !std::get<List>(v_).empty();
        case Kind::Map: return !std::get<Map>(v_).empty();
        case Kind::Enum: {
            const auto& e = std::get<EnumValue>(v_);
            // Plain enum members are always true; other enum kinds are false only at value 0.
            return e.type->kind == EnumKind::Plain || e.value != 0;
        }
        case Kind::Object: {
            // A host number decides first, so an object standing for 0.0 is false even though its
            // pointer is set.
            const auto n = objectNumber();
            if (auto* i = std::get_if<std::int64_t>(&n)) return *i != 0;
            if (auto* d = std::get_if<double>(&n)) return *d != 0.0;
            return std::get<ObjectPtr>(v_) != nullptr;
        }
    }
    return false;
}

const Value* Value::find(std::string_view key) const {
    // On every step of a walk through a tree by its keys: the kind of each
    // key is read once, in place.
    const auto* m = std::get_if<Map>(&v_);
    if (!m) return nullptr;
    for (const auto& [k, v] : *m) {
        // Keys of any other kind are skipped, so an int key never matches its digits.
        const auto* text = std::get_if<std::string>(&k.v_);
        if (text && std::string_view(*text) == key) return &v;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

const Value* Value::find(const Value& key) const {
    if (!isMap()) return nullptr;
    for (const auto& [k, v] : std::get<Map>(v_))
        if (k == key) return &v;
    return nullptr;
}

Value& Value::operator[](std::string_view key) {
    // Only None converts; a list or number makes asMap throw TypeError.
    if (isNone()) v_ = Map{};
    if (Value* v = find(key)) return *v;
    auto& m = asMap();
    // Appending can move the vector, so a reference returned by an earlier call may no longer
    // point into the map.
    m.emplace_back(Value(key), Value());
    return m.back().second;
}

void Value::set(Value key, Value v) {
    if (isNone()) v_ = Map{};
    auto& m = asMap();
    // Keys match by ==, so setting key 1.0 where 1 exists overwrites that value and keeps the key
    // 1.
    for (auto& [k, old] : m)
        if (k == key) {
            old = std::move(v);
            return;
        }
    m.emplace_back(std::move(key), std::move(v));
}

void Value::push(Value v) {
    if (isNone()) v_ = List{};
    asList().push_back(std::move(v));
}

std::size_t Value::size() const {
    switch (kind()) {
        case Kind::List: return std::get<List>(v_).size();
        case Kind::Map: return std::get<Map>(v_).size();
        case Kind::Text: return std::get<std::string>(v_).size();
        case Kind::Bytes: return std::get<orvanta::Bytes>(v_).data.size();
        default: return 0;
    }
}

bool operator==(const Value& a, const Value& b) {
    // Numbers compare across int, float and bool, as in Python.
    auto numeric = [](const Value& v) {
        return v.isInt() || v.isFloat() || v.isBool() ||
               (v.isEnum() && v.asEnumValue().type->isInteger());
    };
    if (numeric(a) && numeric(b)) {
        if (a.isFloat() || b.isFloat()) return a.asDouble() == b.asDouble();
        // Two enums also need the same type, while an enum still equals the plain int 1.
        if (a.isEnum() && b.isEnum()) return a.asEnumValue() == b.asEnumValue();
        return a.asInt() == b.asInt();
    }
    // Past the numbers, differing variant slots never match. tuple_ is not compared, so a tuple
    // equals a list with the same items, and objects match by pointer identity.
    if (a.v_.index() != b.v_.index()) return false;
    if (a.isObject()) return a.asObject() == b.asObject();
    return a.v_ == b.v_;
}

}  // namespace orvanta
