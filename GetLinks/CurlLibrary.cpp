/*
 * Gives the rest of the program libcurl's functions through one table of pointers. The table is
 * filled either from symbols linked at build time or by dlopen and dlsym, depending on
 * KURZO_CURL_LINKED. Curl() runs Load exactly once under call_once and hands every caller the same
 * table, or null. curl_global_init runs once, after every pointer is bound. ParseAddress uses the
 * table's URL functions to split an address into scheme, user, host and port.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace GetLinks {

namespace {

// Casts the dlsym result to the slot's own pointer type. It returns false for a missing symbol,
// and Load's && chain stops at the first one that fails.
template <typename Fn> bool Bind(void *Lib, const char *Name, Fn &Slot)
{
    Slot = reinterpret_cast<Fn>(::dlsym(Lib, Name));
    return Slot != nullptr;
}

#ifdef KURZO_CURL_LINKED
// Linked at build time (the terminal tool): libcurl and its libraries are
// then bound with the program at start, in one pass, as for curl(1) itself;
// a dlopen later would search every library already loaded for each symbol.
const CurlLibrary *Load()
{
    // Load is reached only through Curl's call_once, so this static table is built once and
    // global_init runs once. A null return leaves Curl() null for the life of the process.
    static const CurlLibrary Api{
        &curl_global_init,     &curl_easy_init,         &curl_easy_setopt,
        &curl_easy_getinfo,    &curl_easy_strerror,     &curl_easy_cleanup,
        &curl_multi_init,      &curl_multi_add_handle,  &curl_multi_remove_handle,
        &curl_multi_perform,   &curl_multi_poll,        &curl_multi_wakeup,
        &curl_multi_info_read, &curl_multi_cleanup,     &curl_url,
        &curl_url_set,         &curl_url_get,           &curl_url_cleanup,
        &curl_free,            &curl_slist_append,      &curl_slist_free_all};
    return Api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? &Api : nullptr;
}
#else
const CurlLibrary *Load()
{
    // The soname of libcurl's ABI 4, which every libcurl 7.x and 8.x keeps.
    void *Lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!Lib)
        return nullptr;
    // Static so that the returned pointer outlives Load. On success the library handle is never
    // closed, so the bound pointers stay valid for the process's life.
    static CurlLibrary Api;
    const bool Bound = Bind(Lib, "curl_global_init", Api.global_init) &&
                       Bind(Lib, "curl_easy_init", Api.easy_init) &&
                       Bind(Lib, "curl_easy_setopt", Api.easy_setopt) &&
                       Bind(Lib, "curl_easy_getinfo", Api.easy_getinfo) &&
                       Bind(Lib, "curl_easy_strerror", Api.easy_strerror) &&
                       Bind(Lib, "curl_easy_cleanup", Api.easy_cleanup) &&
                       Bind(Lib, "curl_multi_init", Api.multi_init) &&
                       Bind(Lib, "curl_multi_add_handle", Api.multi_add_handle) &&
                       Bind(Lib, "curl_multi_remove_handle", Api.multi_remove_handle) &&
                       Bind(Lib, "curl_multi_perform", Api.multi_perform) &&
                       Bind(Lib, "curl_multi_poll", Api.multi_poll) &&
                       Bind(Lib, "curl_multi_wakeup", Api.multi_wakeup) &&
                       Bind(Lib, "curl_multi_info_read", Api.multi_info_read) &&
                       Bind(Lib, "curl_multi_cleanup", Api.multi_cleanup) &&
                       Bind(Lib, "curl_url", Api.url) && Bind(Lib, "curl_url_set", Api.url_set) &&
                       Bind(Lib, "curl_url_get", Api.url_get) &&
                       Bind(Lib, "curl_url_cleanup", Api.url_cleanup) &&
                       Bind(Lib, "curl_free", Api.free) &&
                       Bind(Lib, "curl_slist_append", Api.slist_append) &&
                       Bind(Lib, "curl_slist_free_all", Api.slist_free_all);
    // On a failed bind or init the library is closed. Api may then hold some stale pointers, but
    // it is never returned, since Curl keeps null.
    if (!Bound || Api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        ::dlclose(Lib);
        return nullptr;
    }
    return &Api;
}
#endif

} // namespace

const CurlLibrary *Curl()
{
    static std::once_flag Once;
    static const CurlLibrary *Loaded = nullptr;
    // Thread-safe single load. A failed load is not retried: every later call gets the same null.
    std::call_once(Once, [] { Loaded = Load(); });
    return Loaded;
}

AddressParts ParseAddress(const std::string &Address)
{
    AddressParts Parts;
    const CurlLibrary *Api = Curl();
    if (!Api)
        return Parts;
    struct UrlDeleter {
        const CurlLibrary *api;
        void operator()(CURLU *U) const { api->url_cleanup(U); }
    };
    // The deleter calls url_cleanup through the same table that made the handle. A null handle or
    // an address the parser rejects leaves parsed false and every part empty.
    std::unique_ptr<CURLU, UrlDeleter> Url(Api->url(), UrlDeleter{Api});
    if (!Url || Api->url_set(Url.get(), CURLUPART_URL, Address.c_str(), 0) != CURLUE_OK)
        return Parts;
    auto Get = [&](CURLUPart Part, std::string &Into) {
        char *Text = nullptr;
        if (Api->url_get(Url.get(), Part, &Text, 0) == CURLUE_OK && Text)
            Into = Text;
        Api->free(Text);
    };
    Get(CURLUPART_SCHEME, Parts.scheme);
    Get(CURLUPART_USER, Parts.user);
    Get(CURLUPART_HOST, Parts.host);
    Get(CURLUPART_PORT, Parts.port);
    // Both a scheme and a host are needed before the address counts as parsed; user and port may
    // be empty.
    Parts.parsed = !Parts.scheme.empty() && !Parts.host.empty();
    return Parts;
}

} // namespace GetLinks
