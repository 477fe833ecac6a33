/*
 * Loads libcurl at run time through dlopen and fills a table of its function pointers. Curl() runs
 * the load under call_once, so concurrent first callers wait for a single attempt. A failed
 * attempt is kept as null for the rest of the process.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>
#include <mutex>

namespace GetLinks {

namespace {

template <typename Fn> bool Bind(void *Lib, const char *Name, Fn &Slot)
{
    Slot = reinterpret_cast<Fn>(::dlsym(Lib, Name));
    return Slot != nullptr;
}

const CurlLibrary *Load()
{
    // The soname of libcurl's ABI 4, which every libcurl 7.x and 8.x keeps.
    void *Lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!Lib)
        return nullptr;
    // A function-local static, so the returned pointer stays valid after Load returns.
    static CurlLibrary Api;
    const bool Bound = Bind(Lib, "curl_global_init", Api.global_init) &&
                       Bind(Lib, "curl_easy_init", Api.easy_init) &&
                       Bind(Lib, "curl_easy_setopt", Api.easy_setopt) &&
                       Bind(Lib, "curl_easy_cleanup", Api.easy_cleanup) &&
                       Bind(Lib, "curl_multi_init", Api.multi_init) &&
                       Bind(Lib, "curl_multi_add_handle", Api.multi_add_handle) &&
                       Bind(Lib, "curl_multi_remove_handle", Api.multi_remove_handle) &&
                       Bind(Lib, "curl_multi_perform", Api.multi_perform) &&
                       Bind(Lib, "curl_multi_poll", Api.multi_poll) &&
                       Bind(Lib, "curl_multi_wakeup", Api.multi_wakeup) &&
                       Bind(Lib, "curl_multi_info_read", Api.multi_info_read) &&
                       Bind(Lib, "curl_multi_cleanup", Api.multi_cleanup);
    // A missing symbol or a failed global init closes the library and returns null, so a partly
    // filled table is never handed out; on success the handle stays open, keeping the pointers
    // valid.
    if (!Bound || Api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        ::dlclose(Lib);
        return nullptr;
    }
    return &Api;
}

} // namespace

const CurlLibrary *Curl()
{
    static std::once_flag Once;
    static const CurlLibrary *Loaded = nullptr;
    std::call_once(Once, [] { Loaded = Load(); });
    return Loaded;
}

} // namespace GetLinks
