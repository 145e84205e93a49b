// Libraries loaded by name on first use (libcurl, libcrypto): only the
// programs that need them pay for loading them.
#pragma once

#include <dlfcn.h>

#include <memory>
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

}  // namespace orvanta::dynlib
