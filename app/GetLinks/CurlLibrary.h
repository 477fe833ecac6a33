#pragma once
// libcurl, loaded the first time a fetch needs it rather than at program
// start: the window then starts without mapping libcurl and its TLS and
// authentication libraries (about 5 MiB of resident memory) until the
// user first asks for a short link.

#include <curl/curl.h>

namespace GetLinks {

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
};

// The loaded and initialised library, or null when it can't be had (every
// fetch then fails as a value). Loaded once, kept for the process's life.
const CurlLibrary *Curl();

} // namespace GetLinks
