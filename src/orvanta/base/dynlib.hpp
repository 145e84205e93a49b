// Libraries loaded by name on first use (libcurl, libcrypto): only the
// programs that need them pay for loading them.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace orvanta::dynlib {

// Opens `library` and lets `fill(bind, api)` take its entry points, each by
// `bind(name, api.field)`. On success the table is the caller's to keep, with
// the library, for the life of the process. On failure nothing stays loaded,
// the result is null and `why` says what went wrong, worded to follow the
// library's own description: "could not be loaded: <loader's text>" or
// "lacks <name>".
template <class Api, class Fill>
const Api* loadApi(const char* library, Fill&& fill, std::string& why) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* loader = dlerror();
        why = std::string("could not be loaded: ") + (loader ? loader : library);
        return nullptr;
    }
    auto api = std::make_unique<Api>();
    const char* missing = nullptr;
    auto bind = [&](const char* name, auto& fn) {
        if (missing) return;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        if (!fn) missing = name;
    };
    fill(bind, *api);
    if (missing) {
        dlclose(lib);
        why = std::string("lacks ") + missing;
        return nullptr;
    }
    return api.release();
}

// The table of `library` loaded on first use: the first caller loads it
// (loadApi with `fill`), runs `ready` on it once and keeps it, with the
// library, for the life of the process; later callers get the kept table. A
// failed load throws `error(why)` and is tried again at the next use. Each
// call site keeps its own table: the state lives in this instantiation.
template <class Api, class Fill, class Error, class Ready>
const Api& loadOnce(const char* library, Fill fill, Error error, Ready ready) {
    static std::mutex mutex;
    static const Api* kept = nullptr;
    std::lock_guard lock(mutex);
    if (kept) return *kept;
    std::string why;
    const Api* api = loadApi<Api>(library, fill, why);
    if (!api) throw error(why);
    ready(*api);
    kept = api;
    return *kept;
}

template <class Api, class Fill, class Error>
const Api& loadOnce(const char* library, Fill fill, Error error) {
    return loadOnce<Api>(library, fill, error, [](const Api&) {});
}

}  // namespace orvanta::dynlib
