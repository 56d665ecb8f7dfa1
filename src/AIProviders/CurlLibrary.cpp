// The module that links libcurl: loaded by the transport at its first transfer.
#include "AIProviders/CurlLibrary.h"

#include <QtGlobal>

#include <openssl/ssl.h>

#include <atomic>

namespace {

// Whether a TLS connection's close_notify came: shared by its context and by the transfers that
// ask, each holding a reference.
struct CloseWatch {
    // Starts at one for the reference held by the SSL_CTX, which freeWatch drops when OpenSSL
    // frees that context.
    std::atomic<int> references{1};
    std::atomic<bool> notified{false};
};

// fetch_sub returns the count from before the decrement, so only the holder that takes it from 1
// to 0 deletes the watch; a null watch is ignored.
void release(CloseWatch* watch)
{
    if (watch && watch->references.fetch_sub(1) == 1)
        delete watch;
}

void freeWatch(void*, void* data, CRYPTO_EX_DATA*, int, long, void*)
{
    release(static_cast<CloseWatch*>(data));
}

int watchIndex()
{
    // A function-local static, so the index is registered once. A negative value means
    // registration failed, and watchTlsClose then attaches nothing.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeWatch);
    return index;
}

void onTlsInfo(const SSL* ssl, int where, int value)
{
    // A close_notify read from the peer: the alert's level in the high byte, its code below.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (value & 0xff) == SSL3_AD_CLOSE_NOTIFY) {
        // The watch hangs on the connection's context, so it is reached through SSL_get_SSL_CTX.
        if (auto* watch = static_cast<CloseWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), watchIndex())))
            watch->notified = true;
    }
}

CURLcode watchTlsClose(CURL*, void* context, void*)
{
    auto* ctx = static_cast<SSL_CTX*>(context);
    // A context that already has a watch is left alone, so each context gets one watch and one
    // info callback.
    if (watchIndex() < 0 || SSL_CTX_get_ex_data(ctx, watchIndex()))
        return CURLE_OK;
    SSL_CTX_set_ex_data(ctx, watchIndex(), new CloseWatch);
    SSL_CTX_set_info_callback(ctx, &onTlsInfo);
    return CURLE_OK;
}

void* tlsCloseWatch(CURL* easy)
{
    curl_tlssessioninfo* session = nullptr;
    // Null for plain HTTP or a backend other than OpenSSL; for OpenSSL, internals is the
    // connection's SSL*.
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session
        || session->backend != CURLSSLBACKEND_OPENSSL || !session->internals)
        return nullptr;
    auto* watch = static_cast<CloseWatch*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(static_cast<SSL*>(session->internals)), watchIndex()));
    // The caller's own reference keeps the watch alive after the context frees it, until
    // releaseTlsCloseWatch.
    if (watch)
        ++watch->references;
    return watch;
}

bool tlsClosedWithNotify(void* watch)
{
    return static_cast<CloseWatch*>(watch)->notified;
}

void releaseTlsCloseWatch(void* watch)
{
    release(static_cast<CloseWatch*>(watch));
}

} // namespace

extern "C" Q_DECL_EXPORT const CurlLibrary* ambrelCurlLibrary()
{
    static const CurlLibrary* const library = []() -> const CurlLibrary* {
        // Runs once: if initialisation fails, this and every later call return null.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        // Aggregate initialisation, so the order must match CurlLibrary's fields.
        static const CurlLibrary functions{
            &curl_multi_init,         &curl_multi_setopt,        &curl_multi_assign,    &curl_multi_socket_action,
            &curl_multi_info_read,    &curl_multi_add_handle,    &curl_multi_remove_handle,
            &curl_multi_cleanup,      &curl_easy_init,           &curl_easy_setopt,     &curl_easy_getinfo,
            &curl_easy_pause,         &curl_easy_cleanup,        &curl_easy_reset,      &curl_slist_append,
            &curl_slist_free_all,
            &watchTlsClose,           &tlsCloseWatch,            &tlsClosedWithNotify,  &releaseTlsCloseWatch,
        };
        return &functions;
    }();
    return library;
}
