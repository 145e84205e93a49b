// The web-mode source of the table stores: a table database reached through
// its REST client, and the one exception of that path.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/db/db_queryer.hpp"

namespace orvanta::tables {

// A table-database request that failed (ERROR_DB_SERVER: no usable answer;
// ERROR_DB_FEEDBACK: the service reported an error). It carries the result
// its catcher returns; its text is that result's message.
class TableDbError : public std::runtime_error {
public:
    TableDbError(RetCode code, const std::string& msg) : std::runtime_error(msg), ret_(code, msg) {}
    const RetType& ret() const noexcept { return ret_; }

private:
    RetType ret_;
};

inline constexpr const char* kDbServerError = "DB server connection error";

// What a client's answer means: the reply's data (a map of one entry
// unwrapped to its value), or TableDbError. A text answer is the client's
// failure; an answer that is not a reply document counts as unreadable.
RetType readReply(const Value& answer);
// The answers of a batch of `queued` queries in queue order, from the data
// of its reply (a map keyed "query-<n>"); TableDbError when it is not that.
Value::List batchAnswers(const Value& data, std::size_t queued);

// _VYXTableDB: builds a request body per query, queues queries and sends
// them as one batch, and checks every reply. A caller's template is copied;
// setFreq and setAAKitName change the adapter's own. Its state is guarded
// for callers on several threads, but never while it logs or waits for the
// service.
class TableDb {
public:
    TableDb(const std::string& tableName, Value templ);

    // `key`: a path (text), a list of names (one path) or a list of lists
    // (a path each). With applySetting false the body is only queued.
    RetType query(const Value& key = Value(""), const std::string& category = "GENERAL", bool applySetting = true);
    RetType getTableList(const std::string& name);
    RetType setFreq(Value freq);
    RetType setAAKitName(Value name);
    void cleanQueryCache();

private:
    Value send(const Value& body, const std::string& cmd) const;

    log::Logger logger_;
    std::shared_ptr<db::DBQueryer> client_;
    mutable std::mutex mutex_;
    Value templ_;
    Value::Map queue_;
};

}  // namespace orvanta::tables
