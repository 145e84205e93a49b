/*
 * TableDb builds each request from its template plus a category and query paths. A single query is
 * sent with "getData". Queued queries wait under "query-<n>" keys until the next applied query,
 * and then the whole queue goes out with "getMultiData". readReply turns an answer into a result
 * or a TableDbError, and batchAnswers puts a batch reply back into queue order. mutex_ guards
 * templ_ and queue_, and sending happens outside the lock.
 */
#include "orvanta/tables/table_db.hpp"

#include <atomic>
#include <charconv>
#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/log_names.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/enums.hpp"
#include "orvanta/host.hpp"

namespace orvanta::tables {

namespace {

// Read once, when an adapter is built, so a new loader affects only adapters built after it is
// set.
std::atomic<ClientLoader> clientLoader{nullptr};

[[noreturn]] void unreadable() { throw TableDbError(RetCode::ERROR_DB_SERVER, kDbServerError); }

// A code of false, 0 or 0.0 means success; any other type, text "0" included, does not.
bool isZero(const Value& v) {
    if (v.isBool()) return !v.asBool();
    if (v.isInt()) return v.asInt() == 0;
    if (v.isFloat()) return v.asDouble() == 0.0;
    return false;
}

// Names joined by ".", as a key path.
std::string joinPath(const Value::List& names) {
    std::string path;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name that is not text raises TypeError naming its index: ["a", 1] fails at item 1.
        if (!names[i].isText())
            throw TypeError(fmt::format("sequence item {}: expected str instance, {} found", i, names[i].typeName()));
        if (i) path += '.';
        path += names[i].asText();
    }
    return path;
}

// "a.b" gives ["a.b"], ["a","b"] gives ["a.b"], and [["a","b"],["c"]] gives ["a.b","c"].
Value keyPaths(const Value& key) {
    Value paths = Value::list();
    if (!key.isList()) {
        paths.push(key);
        return paths;
    }
    for (const Value& element : key.asList()) {
        // Once one element is not a list, the whole key is joined as a single path, so [["a"],"b"]
        // raises TypeError at item 0.
        if (!element.isList()) {
            paths.asList().clear();
            paths.push(Value(joinPath(key.asList())));
            return paths;
        }
        paths.push(Value(joinPath(element.asList())));
    }
    return paths;
}

std::string queueKey(std::size_t n) { return "query-" + std::to_string(n); }

}  // namespace

void setClientLoader(ClientLoader loader) { clientLoader.store(loader); }

RetType readReply(const Value& answer) {
    if (!answer.isMap()) unreadable();
    const Value* code = answer.find(std::string_view("code"));
    if (!code) unreadable();
    if (isZero(*code)) {
        const Value* data = answer.find(std::string_view("data"));
        if (!data) unreadable();
        // A data map of one entry is unwrapped: {"data": {"x": 5}} yields 5.
        if (data->isMap() && data->size() == 1) return RetType::ok(data->asMap().front().second);
        return RetType::ok(*data);
    }
    const Value* message = answer.find(std::string_view("message"));
    if (!message) unreadable();
    throw TableDbError(RetCode::ERROR_DB_FEEDBACK, pyfmt::str(*message));
}

Value::List batchAnswers(const Value& data, std::size_t queued) {
    // The sizes must match, and the keys are checked to be distinct and in range, so every slot
    // gets filled.
    if (!data.isMap() || data.size() != queued) unreadable();
    Value::List answers(queued);
    std::vector<bool> seen(queued, false);
    constexpr std::string_view prefix = "query-";
    for (const auto& [key, value] : data.asMap()) {
        if (!key.isText()) unreadable();
        const std::string_view k = key.asText();
        if (k.substr(0, prefix.size()) != prefix) unreadable();
        const std::string_view digits = k.substr(prefix.size());
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        // from_chars takes no sign, so "query-+1" is unreadable, as is a key with anything after
        // its digits.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) unreadable();
        if (index >= queued || seen[index]) unreadable();
        seen[index] = true;
        answers[index] = value;
    }
    return answers;
}

TableDb::TableDb(const std::string& tableName, Value templ) : logger_(log::names::kTableDB), templ_(std::move(templ)) {
    // Thrown before the try, so a template that is not a map fails construction.
    if (!templ_.isMap()) throw TypeError("the request template must be a dict");
    try {
        const ClientLoader loader = clientLoader.load();
        client_ = loader ? loader(tableName) : std::make_shared<db::DBQueryer>(tableName);
        if (!client_) throw ImportError("no table database client");
    } catch (const std::exception& e) {
        // With no client, every later send raises the server error.
        client_.reset();
        logger_.exception("Dynamically import DB lib failed", e);
    }
}

Value TableDb::send(const Value& body, const std::string& cmd) const {
    // Without a client nothing can be read: the store's handlers take this
    // like any unreachable service.
    if (!client_) unreadable();
    return client_->queryDB(body, cmd);
}

RetType TableDb::query(const Value& key, const std::string& category, bool applySetting) {
    Value body;
    Value batch;
    {
        std::lock_guard lock(mutex_);
        body = templ_;
        body.set(Value("category"), Value(category));
        body.set(Value("query"), keyPaths(key));
        // The current queue size becomes the key number of the new entry.
        const std::size_t n = queue_.size();
        if (!applySetting) {
            queue_.emplace_back(Value(queueKey(n)), std::move(body));
            return RetType();
        }
        if (n > 0) {
            // The applied query goes last in the batch, so its answer is the last in the list.
            queue_.emplace_back(Value(queueKey(n)), body);
            batch = Value(queue_);
            // Sent now, whatever comes back: a failed batch left queued would
            // ride in front of the next one and shift every answer after it.
            queue_.clear();
        }
    }
    logger_.debug("[Query]: {}", pyfmt::repr(body));
    // No queue: only this body is sent.
    if (batch.isNone()) return readReply(send(body, "getData"));
    const std::size_t queued = batch.size();
    const RetType reply = readReply(send(batch, "getMultiData"));
    return RetType::ok(Value(batchAnswers(reply.data, queued)));
}

RetType TableDb::getTableList(const std::string& name) {
    Value templ;
    {
        std::lock_guard lock(mutex_);
        templ = templ_;
    }
    // A name such as "Beam" sends the command "getBeamList" with a copy of the template.
    return readReply(send(templ, "get" + name + "List"));
}

RetType TableDb::setFreq(Value freq) {
    std::lock_guard lock(mutex_);
    templ_.set(Value("frequency"), std::move(freq));
    return RetType();
}

RetType TableDb::setAAKitName(Value name) {
    std::lock_guard lock(mutex_);
    // The key is the member name of AAKIT_NAME.
    templ_.set(Value(enumName(AAKitField::AAKIT_NAME)), std::move(name));
    return RetType();
}

void TableDb::cleanQueryCache() {
    std::lock_guard lock(mutex_);
    // Drops queued bodies that were never sent.
    queue_.clear();
}

}  // namespace orvanta::tables
