// The result every public operation returns: a code, a message and a payload.
#pragma once

#include <optional>
#include <string>

#include "orvanta/base/ret_code.hpp"
#include "orvanta/base/value.hpp"

namespace orvanta {

// How a command's reply is decoded.
#define ORVANTA_RSPTYPE_MEMBERS(X) X(RSP_NONE, 0) X(RSP_STRING, 1) X(RSP_INT, 2) X(RSP_BOOL, 3) X(RSP_LIST, 4)
ORVANTA_ENUM(RspType, ORVANTA_RSPTYPE_MEMBERS)

// Listening window of a LAN scan.
#define ORVANTA_SCANMODE_MEMBERS(X) X(SCAN_NORMAL, 0) X(SCAN_FAST, 1) X(SCAN_COMM_SKIP, 2)
ORVANTA_ENUM(ScanMode, ORVANTA_SCANMODE_MEMBERS)

class RetTypeBase {
public:
    explicit RetTypeBase(RetCode ret = RetCode::OK)
        : name_(enumName(ret)), value_(static_cast<std::int64_t>(ret)) {}
    // Fixed at construction; not refreshed when the code changes later. A
    // view of the member's name in the enumeration's table (which lasts), so
    // a result is moved and dropped without a text of its own.
    std::string_view name() const { return name_; }
    std::int64_t value() const { return value_; }

private:
    std::string_view name_;
    std::int64_t value_;
};

class RetType : public RetTypeBase {
public:
    explicit RetType(RetCode ret = RetCode::OK, std::optional<std::string> msg = std::nullopt, Value data = {})
        : RetTypeBase(ret), code(ret), msg(std::move(msg)), data(std::move(data)) {}

    static RetType ok(Value data = {}) { return RetType(RetCode::OK, std::nullopt, std::move(data)); }
    static RetType error(RetCode code, std::string msg) { return RetType(code, std::move(msg)); }

    bool isOk() const { return code == RetCode::OK; }

    // "[RetType] OK"; the payload's own text for OK with a payload;
    // "[RetType] <CODE>, <message or None>" otherwise.
    std::string str() const;
    // {"RetCode": n[, "RetMsg": ...][, "RetData": ...]}; the object is left as it was.
    // Throws TypeError when the payload has no JSON form.
    std::string toJson() const;
    // Fills the code, and the message and payload when present and not null.
    // Throws ValueError (bad JSON, missing or unknown code) and changes nothing then.
    // The text is the host's (its lone surrogates in the core's form, as
    // json.dumps without ensure_ascii writes them) or UTF-8.
    void reload(std::string_view text);

    RetCode code;
    std::optional<std::string> msg;
    Value data;
};

}  // namespace orvanta
