#pragma once

#include <curl/curl.h>

// libcurl's functions as the transport calls them. They come from a module of their own
// (CurlLibrary.cpp, linked with libcurl and OpenSSL), loaded at the first transfer: a start that
// makes no AI request maps neither libcurl nor the libraries it needs.
struct CurlLibrary {
    CURLM* (*multiInit)();
    CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multiAssign)(CURLM*, curl_socket_t, void*);
    CURLMcode (*multiSocketAction)(CURLM*, curl_socket_t, int, int*);
    CURLMsg* (*multiInfoRead)(CURLM*, int*);
    CURLMcode (*multiAddHandle)(CURLM*, CURL*);
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*multiCleanup)(CURLM*);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easyPause)(CURL*, int);
    void (*easyCleanup)(CURL*);
    void (*easyReset)(CURL*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
    // libcurl takes the close of a TLS connection for the end of its data, with or without the
    // close_notify that tells a close of the server's from one on the path. These tell which:
    // a CURLOPT_SSL_CTX_FUNCTION that watches each new connection for it; then, during a
    // transfer, the watch of its connection (null when it has none: plain HTTP), which is kept
    // until released and says whether the close_notify came.
    curl_ssl_ctx_callback watchTlsClose;
    void* (*tlsCloseWatch)(CURL*);
    bool (*tlsClosedWithNotify)(void* watch);
    void (*releaseTlsCloseWatch)(void* watch);
};

// The module's one entry point: the functions, libcurl initialised once; null when it cannot be.
using CurlLibraryEntry = const CurlLibrary* (*)();
inline constexpr const char* curlLibraryEntry = "ambrelCurlLibrary";
