#include "orvanta/db/db_queryer.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "orvanta/base/dynlib.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/json.hpp"

namespace orvanta::db {

namespace {

// libcurl is loaded on the first request rather than with the package: it
// brings TLS and a dozen other libraries along, which every import would
// otherwise pay for, web mode or not.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlApi {
    CURLcode (*globalInit)(long);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    void (*easyCleanup)(CURL*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
    const char* (*easyStrerror)(CURLcode);
};

class Failed : public std::runtime_error {
public:
    Failed(CURLcode code, const std::string& text) : std::runtime_error(text), code(code) {}
    CURLcode code;
};

// The loaded library; a failed load is tried again on the next request.
const CurlApi& curlApi() {
    return dynlib::loadOnce<CurlApi>(
        kCurlLibrary,
        [](auto bind, CurlApi& curl) {
            bind("curl_global_init", curl.globalInit);
            bind("curl_easy_init", curl.easyInit);
            bind("curl_easy_setopt", curl.easySetopt);
            bind("curl_easy_perform", curl.easyPerform);
            bind("curl_easy_cleanup", curl.easyCleanup);
            bind("curl_slist_append", curl.slistAppend);
            bind("curl_slist_free_all", curl.slistFreeAll);
            bind("curl_easy_strerror", curl.easyStrerror);
        },
        [](const std::string& why) { return Failed(CURLE_FAILED_INIT, "HTTP client library " + why); },
        [](const CurlApi& curl) { curl.globalInit(CURL_GLOBAL_DEFAULT); });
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

// A stop the caller asks for (a signal whose handler raised) ends the
// request. A signal wakes libcurl's wait, which then reports progress: the
// host is asked when nothing moved since the last report (such a wake, or
// one of libcurl's timers), and during a transfer at most every 50 ms, so a
// busy transfer does not take the host's lock for every block it reads.
constexpr auto kAskEvery = std::chrono::milliseconds(50);

struct Progress {
    curl_off_t down = -1, up = -1;
    std::chrono::steady_clock::time_point asked{};
    bool stopped = false;
};

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& p = *static_cast<Progress*>(user);
    const bool moved = down != p.down || up != p.up;
    p.down = down;
    p.up = up;
    const auto now = std::chrono::steady_clock::now();
    if (moved && now - p.asked < kAskEvery) return 0;
    p.asked = now;
    p.stopped = base::interruptRequested();
    return p.stopped ? 1 : 0;  // non-zero aborts the transfer
}

constexpr const char* kStopped = "Table database request interrupted by a signal";

struct CurlDeleter {
    void operator()(CURL* c) const { curlApi().easyCleanup(c); }
};
struct HeadersDeleter {
    void operator()(curl_slist* h) const { curlApi().slistFreeAll(h); }
};

// One POST of `json` to `url`; the reply body, or Failed.
std::string post(const std::string& url, const std::string& json) {
    // A call already stopped, or whose signal's handler has yet to run,
    // sends no further request.
    if (base::stopBeforeStep()) throw Failed(CURLE_ABORTED_BY_CALLBACK, kStopped);
    const CurlApi& api = curlApi();
    std::unique_ptr<CURL, CurlDeleter> curl(api.easyInit());
    if (!curl) throw Failed(CURLE_FAILED_INIT, "HTTP client could not be started");
    // No "Expect: 100-continue" for larger bodies: a service that does not
    // answer it would cost every batch a second of waiting.
    std::unique_ptr<curl_slist, HeadersDeleter> headers(
        api.slistAppend(nullptr, "Content-Type: application/json"));
    if (headers) headers.reset(api.slistAppend(headers.release(), "Expect:"));
    char error[CURL_ERROR_SIZE] = {};
    Body body;
    CURL* c = curl.get();
    api.easySetopt(c, CURLOPT_URL, url.c_str());
    api.easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
    api.easySetopt(c, CURLOPT_POSTFIELDS, json.data());
    api.easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    api.easySetopt(c, CURLOPT_WRITEFUNCTION, &collect);
    api.easySetopt(c, CURLOPT_WRITEDATA, &body);
    api.easySetopt(c, CURLOPT_ERRORBUFFER, error);
    // The whole exchange is bounded; signals stay with the host's threads.
    api.easySetopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(DBQueryer::kTimeout.count()));
    api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
    // A table service speaks HTTP; nothing redirects it to another host or scheme.
    api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    Progress progress;
    api.easySetopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    api.easySetopt(c, CURLOPT_XFERINFODATA, &progress);
    api.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = api.easyPerform(c);
    if (rc != CURLE_OK) {
        if (progress.stopped) throw Failed(rc, kStopped);
        if (body.tooLarge) throw Failed(rc, "Reply larger than the table database may send");
        throw Failed(rc, error[0] ? std::string(error) : std::string(api.easyStrerror(rc)));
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
