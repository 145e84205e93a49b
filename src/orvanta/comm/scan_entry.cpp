/*
 * Reads and writes scan entries. readScanEntry is the lenient reader that every entry goes
 * through. readDiscoveryReply adds the stricter checks a broadcast answer needs on top of it.
 * entryFromAnswer joins an instrument's fields and reads them back through the same path,
 * formatScanEntry writes the normal form, and isIPv4Address backs the discovery check with
 * inet_pton.
 */
#include "orvanta/comm/scan_entry.hpp"

#include <arpa/inet.h>

#include <charconv>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta::comm {

namespace {

bool hasBlankOrControl(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F) return true;
    return false;
}

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A decimal integer with an optional sign; nullopt when it does not fit.
std::optional<std::int64_t> decimal(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!isDigits(digits)) return std::nullopt;
    std::int64_t v = 0;
    // from_chars takes a minus but no plus.
    std::string_view number = s.front() == '+' ? digits : s;
    auto res = std::from_chars(number.data(), number.data() + number.size(), v);
    if (res.ec != std::errc{} || res.ptr != number.data() + number.size()) return std::nullopt;
    return v;
}

std::string joined(std::string_view sn, std::string_view address, std::string_view type) {
    std::string out;
    out.reserve(sn.size() + address.size() + type.size() + 2);
    out.append(sn).append(",").append(address).append(",").append(type);
    return out;
}

}  // namespace

std::string formatScanEntry(const ScanEntry& e) {
    // The type is always written, even when it is 0, so an entry that was read with two fields
    // comes back with three.
    return joined(e.sn, e.address, pyfmt::repr(e.devType)) + (e.dfu ? ",DFU" : "");
}

std::optional<ScanEntry> entryFromAnswer(std::string_view sn, std::string_view address, std::string_view typeField) {
    // Joining first makes the answer pass the same checks as a stored entry; a comma inside any
    // field shifts the later fields.
    return readScanEntry(joined(sn, address, typeField));
}

std::optional<ScanEntry> readScanEntry(std::string_view entryText) {
    const auto fields = text::split(entryText, ',');
    if (fields.size() < 2) return std::nullopt;
    ScanEntry e;
    e.sn = std::string(text::trim(fields[0]));
    e.address = std::string(text::trim(fields[1]));
    if (e.sn.empty() || e.address.empty() || text::hasControl(e.sn) || text::hasControl(e.address)) return std::nullopt;
    if (fields.size() == 3 || fields.size() == 4) {
        auto type = decimal(text::trim(fields[2]));
        if (!type) return std::nullopt;
        e.devType = *type;
        e.dfu = fields.size() == 4 && text::trim(fields[3]) == "DFU";
    }
    // The original text is kept untrimmed, so results hand on exactly what was read.
    e.text = std::string(entryText);
    return e;
}

std::optional<ScanEntry> readDiscoveryReply(std::string_view entryText) {
    const auto fields = text::split(entryText, ',');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
    for (std::string_view f : fields)
        if (hasBlankOrControl(text::trim(f))) return std::nullopt;
    // readScanEntry alone would accept a signed type such as "-3"; discovery takes plain digits
    // only.
    if (!isDigits(text::trim(fields[2]))) return std::nullopt;
    auto e = readScanEntry(entryText);
    if (!e || !isIPv4Address(e->address)) return std::nullopt;
    return e;
}

bool isIPv4Address(std::string_view text) {
    // Longer text cannot be a dotted quad; this also bounds the copy that follows.
    if (text.size() > INET_ADDRSTRLEN - 1) return false;
    std::string s(text);
    in_addr addr{};
    // inet_pton takes only the four-part decimal form, unlike inet_aton.
    return inet_pton(AF_INET, s.c_str(), &addr) == 1;
}

}  // namespace orvanta::comm
