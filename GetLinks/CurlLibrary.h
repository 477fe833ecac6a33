#pragma once
// libcurl, in the library "getlinks" loaded the first time a fetch or an
// address check needs it rather than at program start: the window then starts
// without mapping libcurl and its TLS and authentication libraries (about
// 5 MiB of resident memory) until the user first asks for a short link.
// "getlinks_linked" links it instead, for a short-lived process.

#include <curl/curl.h>

#include <string>

namespace GetLinks {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded and initialised library, or null when it can't be had (every
// fetch then fails as a value). Loaded once, kept for the process's life.
const CurlLibrary *Curl();

// The parts of an address, as libcurl's URL parser reads it.
struct AddressParts {
    bool parsed = false;
    std::string scheme, user, host, port; // port only when the address names one
};
AddressParts ParseAddress(const std::string &Address);

} // namespace GetLinks
