#include "orvanta/db/db_queryer.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/json.hpp"

namespace orvanta::db {

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string data;
    bool tooLarge = false;
};

std::size_t collect(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t len = size * n;
    if (body->data.size() + len > DBQueryer::kMaxReplyBytes) {
        body->tooLarge = true;
        return 0;  // ends the transfer
    }
    body->data.append(ptr, len);
    return len;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeadersDeleter {
    void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};

class Failed : public std::runtime_error {
public:
    Failed(CURLcode code, const std::string& text) : std::runtime_error(text), code(code) {}
    CURLcode code;
};

// One POST of `json` to `url`; the reply body, or Failed.
std::string post(const std::string& url, const std::string& json) {
    initCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw Failed(CURLE_FAILED_INIT, "HTTP client could not be started");
    // No "Expect: 100-continue" for larger bodies: a service that does not
    // answer it would cost every batch a second of waiting.
    std::unique_ptr<curl_slist, HeadersDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    if (headers) headers.reset(curl_slist_append(headers.release(), "Expect:"));
    char error[CURL_ERROR_SIZE] = {};
    Body body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The whole exchange is bounded; signals stay with the host's threads.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(DBQueryer::kTimeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A table service speaks HTTP; nothing redirects it to another host or scheme.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        if (body.tooLarge) throw Failed(rc, "Reply larger than the table database may send");
        throw Failed(rc, error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
    return std::move(body.data);
}

std::string baseUrl() {
    const char* v = std::getenv(DBQueryer::kUrlVariable);
    return v ? std::string(v) : std::string(DBQueryer::kDefaultBaseUrl);
}

}  // namespace

DBQueryer::DBQueryer(std::string_view tableName) : url_(baseUrl() + "/" + std::string(tableName) + "/table/") {}

Value DBQueryer::queryDB(const Value& payload, std::string_view queryCmd) const {
    try {
        const std::string body = post(url_ + std::string(queryCmd), json::dumps(payload));
        return json::loads(body);
    } catch (const std::exception& e) {
        return Value(std::string(e.what()));
    }
}

void DBQueryer::uploadDB(const Value& payload) const {
    const std::string json = json::dumps(payload);
    try {
        post(url_ + "setData", json);
    } catch (const Failed& e) {
        if (e.code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(e.what());
        throw ConnectionError(e.what());
    }
}

std::string redactUrl(std::string_view url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    const auto at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace orvanta::db
