#include "orvanta/comm/scanner.hpp"

#include "orvanta/base/text.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace orvanta::comm {

namespace {

// Instruments may end their answer with a line end or pad fields with blanks;
// inside a field, blanks and control characters mean it was not written by
// an instrument.
bool isPlainField(std::string_view field) {
    if (field.empty()) return false;
    for (unsigned char c : field)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<ScanEntry> parseScanEntry(std::string_view entryText) {
    auto fields = text::split(entryText, ',');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
    for (auto& f : fields) f = text::trim(f);
    for (auto f : fields)
        if (!isPlainField(f)) return std::nullopt;
    if (fields.size() == 4 && fields[3] != "DFU") return std::nullopt;

    const std::string_view type = fields[2];
    if (type.size() > 9) return std::nullopt;
    ScanEntry entry;
    for (char c : type)
        if (c < '0' || c > '9') return std::nullopt;
    std::from_chars(type.data(), type.data() + type.size(), entry.devType);
    entry.sn = std::string(fields[0]);
    entry.address = std::string(fields[1]);
    entry.dfu = fields.size() == 4;
    return entry;
}

bool isIPv4Address(std::string_view text) {
    if (text.size() > INET_ADDRSTRLEN - 1) return false;
    std::string s(text);
    in_addr addr{};
    // inet_pton takes only the four-part decimal form, unlike inet_aton.
    return inet_pton(AF_INET, s.c_str(), &addr) == 1;
}

void ScanEntries::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void ScanEntries::append(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> ScanEntries::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

Value ScanEntries::toValue() const {
    Value::List list;
    for (auto& e : snapshot()) list.emplace_back(std::move(e));
    return Value::list(std::move(list));
}

DevScanner::DevScanner() : logger_("Comm") {}

DevScanner::~DevScanner() = default;

}  // namespace orvanta::comm
