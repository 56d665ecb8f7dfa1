#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

class QTcpServer;

// An HTTP/2 server over TLS on 127.0.0.1 (the certificate of
// `LoopbackHttpServer::certificateAuthority()`), with just enough of the protocol for a client's
// requests on one connection: it answers each request, once the request is whole, with a 200
// event stream of the body it was given, and keeps the connection for the next. A connection that
// has answered `repliesPerConnection` requests is one the server is closing, and the next request
// on it (or the next few, once all of them have begun) meets one of `Closing`.
class LoopbackHttp2Server : public QObject {
    Q_OBJECT
public:
    enum class Closing {
        // Refused at once, unread: a GOAWAY that names the last stream answered, then the close;
        // or the stream reset with REFUSED_STREAM.
        goAway,
        refusedStream,
        // A GOAWAY that names the first of the requests it meets, then the close: that one may
        // have been acted on, those after it were not.
        goAwayNamingTheFirst,
        // Once the request is whole, so that the server may have acted on it: the close alone; a
        // GOAWAY that names this very stream, then the close; the stream reset with
        // INTERNAL_ERROR (the connection stays); or the head and the first half of the body, then
        // the close.
        closeOnly,
        goAwayNamingIt,
        resetWithInternalError,
        partOfAReply,
    };

    explicit LoopbackHttp2Server(QObject* parent = nullptr);
    ~LoopbackHttp2Server() override;

    // https://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;
    void setBody(const QByteArray& body) { m_body = body; }
    // `together`: how many requests the closing connection waits for before it meets them.
    void setRepliesPerConnection(int replies, Closing closing = Closing::goAway, int together = 1)
    {
        m_repliesPerConnection = replies;
        m_closing = closing;
        m_together = together;
    }

    int connections() const { return m_connections; }
    int requests() const { return m_requests; }   // every request that began, refused ones too
    int replies() const { return m_replies; }     // answered whole
    int refused() const { return m_refused; }

private:
    class Connection;
    friend class Connection;

    QTcpServer* m_listener = nullptr;
    QByteArray m_body;
    int m_repliesPerConnection = 1 << 30;
    Closing m_closing = Closing::goAway;
    int m_together = 1;
    int m_connections = 0;
    int m_requests = 0;
    int m_replies = 0;
    int m_refused = 0;
};
