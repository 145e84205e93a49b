// What the calibration store's files share and nobody else uses: the
// store's lock, and the subscript rules of the host language on a table value.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta::tables::cali_detail {

// The store's lock. What is logged while it is held reaches the handlers
// once it is let go, so a handler may read the store: the deferral is made
// first and so ends last.
class StoreLock {
public:
    explicit StoreLock(std::mutex& m) : lock_(m) {}

private:
    log::Deferred records_;
    std::lock_guard<std::mutex> lock_;
};

inline const Value& at(const Value& v, std::string_view key) {
    if (!v.isMap()) throw TypeError("'" + v.typeName() + "' object is not subscriptable");
    const Value* e = v.find(key);
    if (!e) throw KeyError(std::string(key));
    return *e;
}

inline const Value& atIndex(const Value& list, std::int64_t i) {
    const auto& l = list.asList();
    return l[checked::hostPosition(i, l.size())];
}

}  // namespace orvanta::tables::cali_detail
