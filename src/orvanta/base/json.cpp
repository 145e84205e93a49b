#include "orvanta/base/json.hpp"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::json {

namespace {

void appendCodeUnit(std::string& out, unsigned cu) {
    char b[8];
    std::snprintf(b, sizeof b, "\\u%04x", cu);
    out += b;
}

void writeString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        if (c == 0x7f) out += static_cast<char>(c);
                        else appendCodeUnit(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; an invalid byte is written as its code point.
        unsigned cp = c;
        std::size_t len = 1;
        // The lead byte fixes the sequence length and its payload bits. A lone continuation byte
        // or other stray byte keeps len 1 and is then treated as invalid.
        if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        // A sequence running past the end of the text, or with a byte that is not 10xxxxxx, falls
        // back to writing only the lead byte.
        bool ok = len > 1 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) { cp = c; len = 1; }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendCodeUnit(out, 0xD800 + (cp >> 10));
            appendCodeUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendCodeUnit(out, cp);
        }
        i += len;
    }
    out += '"';
}

// NaN and the infinities are written as the host's json.dumps writes them, which is not strict
// JSON. Finite reals use the host's repr.
std::string floatText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return pyfmt::repr(d);
}

void write(std::string& out, const Value& v);

std::string keyText(const Value& k) {
    switch (k.kind()) {
        case Value::Kind::Text: return k.asText();
        case Value::Kind::Bool: return k.asBool() ? "true" : "false";
        case Value::Kind::None: return "null";
        case Value::Kind::Int: return pyfmt::repr(k.asInt());
        case Value::Kind::Float: return floatText(k.asDouble());
        case Value::Kind::Enum:
            // A non-Plain enumeration member is keyed by its number's text. A Plain one falls
            // through to the TypeError.
            if (k.asEnumValue().type->kind != EnumKind::Plain) return pyfmt::repr(k.asEnumValue().value);
            [[fallthrough]];
        default:
            throw TypeError("keys must be str, int, float, bool or None, not " + pyfmt::repr(k));
    }
}

void write(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: out += "null"; return;
        case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
        case Value::Kind::Int: out += pyfmt::repr(v.asInt()); return;
        case Value::Kind::Float: out += floatText(v.asDouble()); return;
        case Value::Kind::Text: writeString(out, v.asText()); return;
        case Value::Kind::List: {
            out += '[';
            bool first = true;
            for (const auto& e : v.asList()) {
                if (!first) out += ", ";
                first = false;
                write(out, e);
            }
            out += ']';
            return;
        }
        case Value::Kind::Map: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.asMap()) {
                if (!first) out += ", ";
                first = false;
                // Every key is quoted, so an int key 1 is written as "1" and a None key as "null".
                writeString(out, keyText(k));
                out += ": ";
                write(out, e);
            }
            out += '}';
            return;
        }
        case Value::Kind::Enum: {
            const auto& e = v.asEnumValue();
            if (e.type->kind != EnumKind::Plain) {
                out += pyfmt::repr(e.value);
                return;
            }
            throw TypeError("Object of type " + std::string(e.type->name) + " is not JSON serializable");
        }
        case Value::Kind::Bytes:
            throw TypeError("Object of type bytes is not JSON serializable");
        case Value::Kind::Object: {
            const auto& o = v.asObject();
            throw TypeError("Object of type " + (o ? o->typeName() : std::string("object")) +
                            " is not JSON serializable");
        }
    }
}

Value fromJson(const nlohmann::ordered_json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            // nlohmann keeps large non-negative numbers as unsigned; those above INT64_MAX become
            // the nearest real.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
            return Value(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value::List l;
            l.reserve(j.size());
            for (const auto& e : j) l.push_back(fromJson(e));
            return Value(std::move(l));
        }
        case nlohmann::json::value_t::object: {
            Value::Map m;
            m.reserve(j.size());
            // Pairs are appended in document order. A repeated key in the text is kept as
            // nlohmann's ordered object holds it.
            for (auto it = j.begin(); it != j.end(); ++it) m.emplace_back(Value(it.key()), fromJson(it.value()));
            return Value(std::move(m));
        }
        // Remaining nlohmann types, such as binary, are not produced by text parsing; they read as
        // None.
        default: return Value();
    }
}

}  // namespace

std::string dumps(const Value& v) {
    std::string out;
    write(out, v);
    return out;
}

Value loads(std::string_view text) {
    try {
        // Parsing and conversion are separate steps. Only nlohmann's own exceptions become
        // ValueError, with its message after the "Invalid JSON: " prefix.
        return fromJson(nlohmann::ordered_json::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::exception& e) {
        throw ValueError(std::string("Invalid JSON: ") + e.what());
    }
}

}  // namespace orvanta::json
