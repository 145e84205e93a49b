// The JSON writer: json.dumps's text of a value (see json.hpp).
#include "orvanta/base/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_integer.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/real_groups.hpp"
#include "orvanta/base/tree_record.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::json {

namespace {

void appendCodeUnit(std::string& out, unsigned cu) {
    // Code units stop at 0xFFFF, but the buffer holds any unsigned, so that
    // no value can cut the escape short.
    char b[16];
    std::snprintf(b, sizeof b, "\\u%04x", cu);
    out += b;
}

// The host's json.dumps gives its text, which the callers of the writer
// without ensure_ascii store as UTF-8; a lone surrogate has no UTF-8 form.
// The error names it, or the run of them it begins, where `str.encode` would
// in the whole text, of which `out` is written so far.
[[noreturn]] void noUtf8Form(std::string_view out, std::string_view s, std::size_t at) {
    // What is written so far is UTF-8: a character to each byte that does
    // not continue one.
    const auto chars = std::count_if(out.begin(), out.end(),
                                     [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    throw Failure("UnicodeEncodeError", text::encodeErrorAt(s, at, static_cast<std::size_t>(chars)));
}

// With `ensureAscii` false, text beyond ASCII is written as it is.
void writeString(std::string& out, std::string_view s, bool ensureAscii = true) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // A run of characters written as they are goes in with one append.
        std::size_t plain = i;
        while (plain < s.size()) {
            const auto p = static_cast<unsigned char>(s[plain]);
            if (p < 0x20 || p == '"' || p == '\\' || p >= 0x7f) break;
            ++plain;
        }
        if (plain != i) {
            out.append(s.data() + i, plain - i);
            i = plain;
            continue;
        }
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
                    // Control characters, and DEL where only ASCII is written.
                    if (c < 0x20 || (c == 0x7f && ensureAscii)) appendCodeUnit(out, c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t len = text::decodeUtf8(s, i, cp);
        if (len == 0) {
            char32_t unit;
            len = text::strayUnit(s, i, unit);
            if (!ensureAscii) noUtf8Form(out, s, i);
            appendCodeUnit(out, unit);
        } else if (!ensureAscii) {
            out.append(s.data() + i, len);
        } else if (cp >= 0x10000) {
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

std::string floatText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return pyfmt::repr(d);
}

struct Layout {
    int indent = -1;  // below 0: one line
    bool ensureAscii = true;
    int level = 0;
    // The objects whose JSON form is being written, outermost first, each by
    // the host's object it carries (or itself): a form that holds one of them
    // again would be written without end.
    std::vector<const void*> forms;
};

// While an object's JSON form is written. An object met inside its own form
// is refused as the host's writer refuses it; the forms of distinct objects
// nest no deeper than any value may.
class OpenForm {
public:
    OpenForm(Layout& layout, const Object& o) : layout_(layout) {
        const void* id = o.foreignHandle() ? o.foreignHandle() : static_cast<const void*>(&o);
        if (std::find(layout.forms.begin(), layout.forms.end(), id) != layout.forms.end())
            throw ValueError("Circular reference detected");
        if (layout.forms.size() >= Value::kMaxDepth)
            throw Failure("RecursionError", "maximum recursion depth exceeded while encoding a JSON object");
        layout.forms.push_back(id);
    }
    ~OpenForm() { layout_.forms.pop_back(); }
    OpenForm(const OpenForm&) = delete;
    OpenForm& operator=(const OpenForm&) = delete;

private:
    Layout& layout_;
};

void write(std::string& out, const Value& v, Layout& layout);

// Before an item: ", " on one line, or ",\n" and the item's indentation.
void separate(std::string& out, bool first, const Layout& layout) {
    if (layout.indent < 0) {
        if (!first) out += ", ";
        return;
    }
    if (!first) out += ',';
    out += '\n';
    out.append(static_cast<std::size_t>(layout.indent * layout.level), ' ');
}

void closeLevel(std::string& out, bool empty, Layout& layout, char bracket) {
    --layout.level;
    if (layout.indent >= 0 && !empty) {
        out += '\n';
        out.append(static_cast<std::size_t>(layout.indent * layout.level), ' ');
    }
    out += bracket;
}

// The digits of an integer past 64 bits, as the host's writer takes them from
// int's own conversion; the host refuses one past its digit limit.
std::optional<std::string> bigDigits(const Value& v) {
    auto digits = host::bigIntegerText(v);
    if (digits && digits->empty())
        throw ValueError("Exceeds the limit for integer string conversion");
    return digits;
}

std::string keyText(const Value& k) {
    switch (k.kind()) {
        case Value::Kind::Text: return k.asText();
        case Value::Kind::Bool: return k.asBool() ? "true" : "false";
        case Value::Kind::None: return "null";
        case Value::Kind::Int: return pyfmt::repr(k.asInt());
        case Value::Kind::Float: return floatText(k.asDouble());
        case Value::Kind::Enum:
            if (k.asEnumValue().type->isInteger()) return pyfmt::repr(k.asEnumValue().value);
            [[fallthrough]];
        case Value::Kind::Object:
            // A float or int subclass is the number it stands for, as json.dumps has it.
            if (k.isFloat()) return floatText(k.asDouble());
            if (k.isInt()) return pyfmt::repr(k.asInt());
            if (auto digits = bigDigits(k)) return *digits;
            // A string of the host's own kind (a str subclass) is the text it
            // holds, an enumeration member of int or float the number it is.
            if (k.kind() == Value::Kind::Object && k.asObject())
                if (auto form = k.asObject()->jsonForm();
                    form && (form->isText() || form->isNumber() || host::bigIntegerText(*form)))
                    return keyText(*form);
            [[fallthrough]];
        default:
            throw TypeError("keys must be str, int, float, bool or None, not " + k.typeName());
    }
}

void write(std::string& out, const Value& v, Layout& layout) {
    switch (v.kind()) {
        case Value::Kind::None: out += "null"; return;
        case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
        case Value::Kind::Int: pyfmt::appendRepr(out, v.asInt()); return;
        case Value::Kind::Float: out += floatText(v.asDouble()); return;
        case Value::Kind::Text: writeString(out, v.asText(), layout.ensureAscii); return;
        case Value::Kind::List: {
            out += '[';
            ++layout.level;
            bool first = true;
            for (const auto& e : v.asList()) {
                separate(out, first, layout);
                first = false;
                write(out, e, layout);
            }
            closeLevel(out, first, layout, ']');
            return;
        }
        case Value::Kind::Map: {
            out += '{';
            ++layout.level;
            bool first = true;
            for (const auto& [k, e] : v.asMap()) {
                separate(out, first, layout);
                first = false;
                // A text key, the usual kind, is written without a copy.
                if (k.kind() == Value::Kind::Text)
                    writeString(out, k.asText(), layout.ensureAscii);
                else
                    writeString(out, keyText(k), layout.ensureAscii);
                out += ": ";
                write(out, e, layout);
            }
            closeLevel(out, first, layout, '}');
            return;
        }
        case Value::Kind::Enum: {
            const auto& e = v.asEnumValue();
            if (e.type->isInteger()) {
                pyfmt::appendRepr(out, e.value);
                return;
            }
            throw TypeError("Object of type " + std::string(e.type->name) + " is not JSON serializable");
        }
        case Value::Kind::Bytes:
            throw TypeError("Object of type bytes is not JSON serializable");
        case Value::Kind::Object: {
            if (v.isFloat()) {
                out += floatText(v.asDouble());
                return;
            }
            if (v.isInt()) {
                pyfmt::appendRepr(out, v.asInt());
                return;
            }
            if (auto digits = bigDigits(v)) {
                out += *digits;
                return;
            }
            const auto& o = v.asObject();
            if (auto* groups = dynamic_cast<const RealGroups*>(o.get())) {
                write(out, groups->tree(), layout);
                return;
            }
            if (auto* record = dynamic_cast<const TreeRecord*>(o.get())) {
                write(out, record->tree(), layout);
                return;
            }
            if (o) {
                OpenForm open(layout, *o);
                if (auto form = o->jsonForm()) {
                    write(out, *form, layout);
                    return;
                }
            }
            throw TypeError("Object of type " + (o ? o->typeName() : std::string("object")) +
                            " is not JSON serializable");
        }
    }
}

}  // namespace

std::string dumps(const Value& v) {
    std::string out;
    Layout layout;
    write(out, v, layout);
    return out;
}

std::string dumps(const Value& v, int indent, bool ensureAscii) {
    std::string out;
    Layout layout{indent, ensureAscii, 0, {}};
    write(out, v, layout);
    return out;
}

}  // namespace orvanta::json
