// A table database's answer, as the web-mode adapter reads it: the JSON body,
// then the reply document (code, message, data), then a batch's answers in
// queue order. Each step either reads or throws the adapter's error; none
// crashes, and a batch read gives one answer per queued query.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"
#include "orvanta/tables/table_db.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Value answer;
    try {
        answer = json::loads(text);
    } catch (const ValueError&) {
        answer = Value(std::string(text));  // what the client hands over for a failure
    }
    RetType reply;
    try {
        reply = tables::readReply(answer);
    } catch (const tables::TableDbError& e) {
        if (e.ret().code != RetCode::ERROR_DB_SERVER && e.ret().code != RetCode::ERROR_DB_FEEDBACK) __builtin_trap();
        return 0;
    }
    if (reply.code != RetCode::OK) __builtin_trap();
    const std::size_t entries = reply.data.isMap() ? reply.data.size() : 0;
    for (std::size_t queued : {entries, entries + 1, std::size_t{2}}) {
        try {
            if (tables::batchAnswers(reply.data, queued).size() != queued) __builtin_trap();
        } catch (const tables::TableDbError& e) {
            if (e.ret().code != RetCode::ERROR_DB_SERVER) __builtin_trap();
        }
    }
    return 0;
}
