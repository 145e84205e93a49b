/*
 * Reads the parts of a header-carrying FPGA image file and the device types its JSON header names.
 * qbinLayout decodes the three fixed big-endian fields and cuts views for the two tags, the header
 * bytes and the image, each cut short at the end of the file. readQbinHeader then takes those
 * header bytes, strips their NUL padding, parses the JSON object and turns its device type value
 * into integers and a key of zero-padded digit groups. imageSuffix gives the lower-case suffix
 * that tells the two file kinds apart.
 */
#include "orvanta/fpga/image_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::fpga {

namespace {

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    // Most significant byte first: bytes 00 00 01 02 give 258; the caller keeps at + 4 within the
    // view.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// file[at, at + len), cut at the end of the file.
std::string_view region(std::string_view file, std::size_t at, std::size_t len) {
    // A start at or past the end gives an empty view instead of letting substr throw.
    if (at >= file.size()) return {};
    // A 100-byte file with at 80 and len 50 gives the 20 bytes that exist.
    return file.substr(at, std::min(len, file.size() - at));
}

// Python's int() of a header value, for the digits of the key: numbers,
// booleans, and texts of an optional sign and decimal digits.
std::int64_t deviceTypeNumber(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool: return v.asBool() ? 1 : 0;
        case Value::Kind::Int: return v.asInt();
        case Value::Kind::Float: {
            // Truncates toward zero as int() does: 3.9 gives 3, -3.9 gives -3.
            const double d = std::trunc(v.asDouble());
            // Keeps the cast to int64 defined; NaN, infinities and values beyond the bound are
            // refused.
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
                throw ValueError("device type out of range: " + fmt::format("{}", v.asDouble()));
            return static_cast<std::int64_t>(d);
        }
        case Value::Kind::Text:
            if (auto n = pyfmt::parseInt(v.asText())) return *n;
            throw ValueError("invalid device type text in the header: " + pyfmt::reprText(v.asText()));
        default: throw TypeError("a device type must be a number or a decimal text, not " + v.typeName());
    }
}

bool isNumeric(const Value& v) { return v.isBool() || v.isInt() || v.isFloat(); }

long double numericOf(const Value& v) {
    // A boolean counts as 0 or 1, so true sorts level with 1.
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt()) return static_cast<long double>(v.asInt());
    return static_cast<long double>(v.asDouble());
}

// The order sorted() gives a list of device types: numbers by value, texts by
// character; anything else (mixed kinds, lists, maps, null) cannot be sorted.
Value::List sortedTypes(const Value::List& in) {
    Value::List items = in;
    // Fewer than two items need no order, so a lone item of any kind passes without the TypeError.
    if (items.size() < 2) return items;
    const bool numbers = std::all_of(items.begin(), items.end(), isNumeric);
    const bool texts = std::all_of(items.begin(), items.end(), [](const Value& v) { return v.isText(); });
    if (!numbers && !texts) throw TypeError("the device types of the header cannot be ordered");
    // A stable sort leaves equal values, such as 1 and true, in their given order, as sorted()
    // does.
    if (numbers)
        std::stable_sort(items.begin(), items.end(),
                         [](const Value& a, const Value& b) { return numericOf(a) < numericOf(b); });
    else
        std::stable_sort(items.begin(), items.end(),
                         [](const Value& a, const Value& b) { return a.asText() < b.asText(); });
    return items;
}

}  // namespace

std::string imageSuffix(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // ".bashrc" and "a." give "", and "dir/a.b.QBIN" gives ".qbin".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    std::string suffix(name.substr(dot));
    for (char& c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return suffix;
}

QbinLayout qbinLayout(std::string_view file) {
    // Twelve bytes cover the three u32 fields; the tags, header and image are cut by region, so a
    // short file gives empty or partial views for them.
    if (file.size() < 12)
        throw ValueError(fmt::format("the file holds {} bytes, too few for the fixed fields", file.size()));
    QbinLayout l;
    l.headerLength = bigEndian32(file, 0);
    l.imageLength = bigEndian32(file, 4);
    l.imageStart = bigEndian32(file, 8);
    l.headerTag = region(file, 16, kTagSize);
    l.imageTag = region(file, 16 + kTagSize, kTagSize);
    l.headerBytes = region(file, kHeaderOffset, l.headerLength);
    // The image is taken where its own offset points, independently of the header length.
    l.image = region(file, l.imageStart, l.imageLength);
    return l;
}

QbinHeader readQbinHeader(std::string_view headerBytes) {
    std::string_view text = headerBytes;
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (auto why = text::utf8Error(text)) throw ValueError(*why);
    QbinHeader h;
    h.json = json::loads(text);
    if (!h.json.isMap()) throw ValueError("the header is not a JSON object");
    const Value* type = h.json.find(std::string_view("DEV_TYPE"));
    // Falls back to the lower-case key when the upper-case one is missing or falsy, such as 0, ""
    // or an empty list.
    if (!type || !type->truthy()) type = h.json.find(std::string_view("dev_type"));
    // Leaves devtypeDigits as nullopt and deviceTypes empty.
    if (!type || type->isNone()) return h;
    std::string digits;
    auto add = [&](const Value& v) {
        const std::int64_t n = deviceTypeNumber(v);
        h.deviceTypes.push_back(n);
        // Each number takes at least three digits: 7 gives "007", 1234 gives "1234".
        digits += fmt::format("{:03d}", n);
    };
    // A list is sorted first, so [12, 3] gives the same key "003012" in any order.
    if (type->isList()) {
        for (const Value& v : sortedTypes(type->asList())) add(v);
    } else {
        add(*type);
    }
    h.devtypeDigits = std::move(digits);
    return h;
}

}  // namespace orvanta::fpga
