// What the calibration store's files share and nobody else uses: the
// store's lock, the subscript rules of the host language on a table value,
// and the clearing of the table database's queue.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::tables::cali_detail {

// The store's lock. What is logged while it is held reaches the handlers
// once it is let go, so a handler may read the store: the deferral is made
// first and so ends last.
class StoreLock {
public:
    explicit StoreLock(wait::OwnedMutex& m) : lock_(wait::lock(m)) {}

private:
    log::Deferred records_;
    std::unique_lock<wait::OwnedMutex> lock_;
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

// A caller's argument that must be a list.
inline const Value::List& listArg(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not iterable");
    return v.asList();
}

// Requests queued for earlier boards never outlive the call that queued
// them: left in the adapter they would ride in front of the next batch and
// shift every board's answer.
struct QueueGuard {
    TableDb* db;
    ~QueueGuard() {
        if (db) db->cleanQueryCache();
    }
};

}  // namespace orvanta::tables::cali_detail
