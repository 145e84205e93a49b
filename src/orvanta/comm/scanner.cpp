/*
 * Keeps each scanner's found entries in a mutex-guarded list, so discovery threads can append
 * while others read copies. DevScanner stamps each entry with its own interface kind before
 * storing it.
 */
#include "orvanta/comm/scanner.hpp"

#include "orvanta/base/log_names.hpp"

namespace orvanta::comm {

void ScanEntries::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void ScanEntries::append(ScanEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<ScanEntry> ScanEntries::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

Value ScanEntries::toValue() const {
    Value::List list;
    // Only each entry's text goes into the result. It is taken from a snapshot, so the lock is not
    // held while the list is built.
    for (auto& e : snapshot()) list.emplace_back(std::move(e.text));
    return Value::list(std::move(list));
}

DevScanner::DevScanner(DevInterface kind) : logger_(log::names::kComm), kind_(kind) {}

DevScanner::~DevScanner() = default;

std::vector<std::string> DevScanner::recvQueue() const {
    std::vector<std::string> out;
    for (auto& e : recvQueue_.snapshot()) out.push_back(std::move(e.text));
    return out;
}

void DevScanner::found(ScanEntry entry) {
    entry.interface = kind_;
    recvQueue_.append(std::move(entry));
}

}  // namespace orvanta::comm
