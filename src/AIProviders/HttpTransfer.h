#pragma once

#include "Platform/DeadlineClock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What went wrong below HTTP, in one neutral enumeration (the transport's own number is kept for
// logs only).
struct TransportError {
    enum class Code {
        notConnectedToInternet,
        networkConnectionLost,
        cannotFindHost,
        cannotConnectToHost,
        dnsLookupFailed,
        timedOut,
        cancelled,
        secureConnectionFailed,
        untrustedCertificate, // the server's certificate is not one this computer trusts
        redirectRefused,      // a redirection to an address less safe than the one asked
        badResponse,          // something answered, and not with HTTP a client can read
        closedWithoutReply,   // the server closed the connection before a byte of a reply
        other,
    };

    Code code = Code::other;
    int platformCode = 0; // the transport's number, for logs

    // From a libcurl result code alone.
    static TransportError fromCurl(int curlCode);

    QString description() const;
    bool operator==(const TransportError&) const = default;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The limits of one request: the head must arrive within `request`, then data may pause for at
// most `idle`, and the whole transfer may take at most `transfer`.
struct HttpTimeouts {
    std::chrono::milliseconds request{60'000};
    std::chrono::milliseconds idle{120'000};
    std::chrono::milliseconds transfer{600'000};
    std::shared_ptr<Platform::DeadlineClock> clock; // none: real time
};

// One request as it goes on the wire. Every request of ours keeps no cookies, uses no cache,
// follows redirects only to equally safe addresses, checks certificates, takes its proxy from the
// environment (https_proxy, no_proxy, ...) but never for this computer's own addresses, and asks
// for the body as it is ("Accept-Encoding: identity"): a compressed body is decoded by
// `ContentDecoder`, under our own bounds.
struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
};

// How a session checks certificates.
struct HttpSessionOptions {
    // PEM certificates of the authorities to trust in place of the system's (empty: the system's).
    QByteArray certificateAuthorities;
};

class HttpTransfer;
class HttpSession;
std::shared_ptr<HttpSession> makeHttpSession(HttpSessionOptions options = {});

// The transfers of one thread, all on its Qt event loop: libcurl's multi interface, with a socket
// notifier for each socket it watches and one timer for its own time-outs, so that the bytes of a
// reply reach their reader in the turn that reads them off the socket. Make it, use it and let it
// go on one thread; it must outlive its transfers' handles only as a shared pointer does. libcurl
// is loaded at its first transfer.
class HttpSession : public QObject {
    Q_OBJECT
public:
    explicit HttpSession(HttpSessionOptions options = {});
    ~HttpSession() override;

private:
    friend class HttpTransfer;
    friend std::shared_ptr<HttpSession> makeHttpSession(HttpSessionOptions options);
    struct Private;
    std::unique_ptr<Private> d;
};

// One request under way. Its handlers run on the session's thread, in the turn of the event loop
// that read what they are given, one at a time, in the order head, body, end, but never inside
// libcurl. A handler may delete the handle or `abort()`, start or stop other transfers, or wait in
// an event loop of its own: the session's other transfers go on meanwhile; this one's next bytes,
// and its end (a time-out that falls due meanwhile included), wait for the handler to return, and
// nothing the handler holds is destroyed before it has. The time it waits is not the server's
// silence. None runs after the handle is deleted or `abort()`ed. The end of a transfer never waits
// for a name being looked up.
class HttpTransfer {
public:
    // How a transfer ended.
    struct End {
        // None when the body came to an end that its framing vouches for (a chunked body with
        // its last chunk, a sized one to its length, an HTTP/2 stream to its end, or a body that
        // has none), else why not. A TLS connection closed without its close_notify is a lost
        // connection. A time-out of ours comes as `timedOut`.
        std::optional<TransportError> error;
        // The body had no framing and ended where the connection did: a cut looks the same, so
        // only what the body says can vouch for its end.
        bool atClose = false;
    };

    struct Handlers {
        // The final head (not a followed redirection or an interim 1xx): status and fields.
        std::function<void(int status, const HttpHeaders& headers)> head;
        // A piece of the body, as it came; false stops the transfer (nothing is called after).
        std::function<bool(QByteArrayView bytes)> body;
        // Once, at the end.
        std::function<void(const End& end)> end;
    };

    static std::unique_ptr<HttpTransfer> start(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                               const HttpTimeouts& timeouts, Handlers handlers);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Stops for good: the connection is closed and no handler runs any more.
    void abort();

    struct State; // shared with the session

private:
    explicit HttpTransfer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// A reply's body as it was sent, decoded. A server that compresses although asked not to
// ("Content-Encoding" gzip or deflate) is decoded here; a compressed body is whole only when its
// compressed stream came to its end, which tells a cut body even where the framing cannot.
class ContentDecoder {
public:
    // `contentEncoding`: the reply's header, as it came (empty for none).
    explicit ContentDecoder(QByteArrayView contentEncoding = {});
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // A coding of which nothing can be decoded (brotli, say): the body is unreadable.
    bool readable() const { return m_coding != Coding::unknown; }
    bool identity() const { return m_coding == Coding::identity; }
    // Hands on what `bytes` decode to, in pieces of at most 64 KiB (a small compressed body can
    // stand for a huge one); `out` returns false to stop, and then nothing of the decoder is
    // touched again before it returns (`out` may delete its owner). Returns false when it stopped,
    // by `out` or because the bytes do not decode (then `corrupt()`).
    bool feed(QByteArrayView bytes, const std::function<bool(QByteArrayView)>& out);
    bool corrupt() const { return m_corrupt; }
    // Whether the body so far is whole: always without a coding; a compressed one (that is not
    // empty) only at the end of its stream.
    bool whole() const;

private:
    enum class Coding { identity, compressed, unknown };
    struct Inflater;

    Coding m_coding = Coding::identity;
    std::unique_ptr<Inflater> m_inflater;
    qint64 m_fed = 0;
    bool m_corrupt = false;
};

// The first value of a header field, in any letter case.
std::optional<QByteArray> headerValue(const HttpHeaders& headers, QByteArrayView name);

// A request whose whole reply is collected (a reply larger than `maximumBody` bytes, decoded,
// ends as soon as that is known, with `bodyTooLarge` and its first bytes). The callback runs
// once, unless `owner` is destroyed first, which aborts.
class BufferedRequest : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        std::optional<int> status; // none when no HTTP response came
        HttpHeaders headers;
        QByteArray body;
        std::optional<TransportError> transportError;
        bool bodyTooLarge = false;
    };

    static constexpr qsizetype defaultMaximumBody = 16 * 1024 * 1024;

    // `owner` (may be null) bounds its life.
    static void start(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                      const HttpTimeouts& timeouts, QObject* owner, std::function<void(const Outcome&)> done,
                      qsizetype maximumBody = defaultMaximumBody);

    ~BufferedRequest() override;

private:
    explicit BufferedRequest(QObject* owner);
    void onHead(int status, const HttpHeaders& headers);
    bool onBody(QByteArrayView bytes);
    void onEnd(const HttpTransfer::End& end);
    void conclude(Outcome outcome);

    std::unique_ptr<HttpTransfer> m_transfer;
    std::function<void(const Outcome&)> m_done;
    std::optional<int> m_status;
    HttpHeaders m_headers;
    std::unique_ptr<ContentDecoder> m_decoder; // from the head on
    QByteArray m_body;
    qsizetype m_maximum = defaultMaximumBody;
    bool m_concluded = false;
};
