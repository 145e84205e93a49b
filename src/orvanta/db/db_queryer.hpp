// The table database's REST client: one object per table, each request one
// JSON POST on the caller's thread, bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "orvanta/base/value.hpp"

namespace orvanta::db {

class DBQueryer {
public:
    static constexpr const char* kUrlVariable = "MONGO_DB_API_URL";
    // Used when the variable is not set.
    static constexpr const char* kDefaultBaseUrl = "http://192.168.10.20:30007/api/db";
    static constexpr std::chrono::milliseconds kTimeout{10000};
    // A reply body beyond this is refused rather than held.
    static constexpr std::size_t kMaxReplyBytes = 64u << 20;

    // `tableName` is the table's text form; the base URL is read now, once.
    explicit DBQueryer(std::string_view tableName);

    // base + "/" + table + "/table/"
    const std::string& url() const { return url_; }

    // The decoded reply, whatever the HTTP status; every failure (no
    // connection, time-out, a payload with no JSON form, a body that is not
    // JSON) comes back as its message text instead.
    Value queryDB(const Value& payload, std::string_view queryCmd = "getData") const;
    // Posts to "setData" and ignores the reply; failures are thrown
    // (TimeoutError, ConnectionError, TypeError for the payload).
    void uploadDB(const Value& payload) const;

private:
    std::string url_;
};

// `url` with any user:password before the host removed, for showing.
std::string redactUrl(std::string_view url);

}  // namespace orvanta::db
