/*
 * Serves just enough HTTP/2 over TLS for a client to send requests and read event-stream replies.
 * The listener wraps each accepted socket in server-side TLS that offers only h2, and gives it a
 * Connection parented to the socket. The Connection sends an empty SETTINGS once encrypted, strips
 * the client preface, then cuts buffered input into 9-byte-headed frames and dispatches them. A
 * request is whole at END_STREAM and is answered with an HPACK head plus DATA frames of the
 * server's body. Once a connection has answered its share, later HEADERS go into m_closingStreams
 * and meet the server's Closing mode, either at once or when whole, while the server's counters
 * are bumped through friend access.
 */
#include "LoopbackHttp2Server.h"

#include "TlsIdentity.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtEndian>

#include <memory>

namespace {

enum FrameType : quint8 { data = 0, headers = 1, resetStream = 3, settings = 4, ping = 6, goAway = 7, continuation = 9 };
enum ErrorCode : quint32 { internalError = 2, refusedStream = 7 };
// endStream and ack share bit 0x1: ack is read only on SETTINGS and PING, endStream only on
// HEADERS and DATA.
enum Flag : quint8 { endStream = 0x1, ack = 0x1, endHeaders = 0x4 };
constexpr QByteArrayView preface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
// The protocol's default largest frame payload; the body is never sent in bigger DATA frames.
constexpr int maximumFrame = 16384;

QByteArray frame(quint8 type, quint8 flags, quint32 stream, QByteArrayView payload = {})
{
    // A frame header is a 24-bit length, the type, the flags and a 31-bit stream id, big-endian; a
    // 17-byte payload gives length bytes 00 00 11, and the reserved top bit of the id is cleared.
    QByteArray f(9, Qt::Uninitialized);
    const quint32 length = quint32(payload.size());
    f[0] = char(length >> 16);
    f[1] = char(length >> 8);
    f[2] = char(length);
    f[3] = char(type);
    f[4] = char(flags);
    qToBigEndian(stream & 0x7fffffffu, f.data() + 5);
    return f + payload.toByteArray();
}

// The head of a 200 event stream in HPACK: ":status: 200" from the static table, then
// "content-type" by its static name and a literal value, not indexed.
QByteArray replyHead()
{
    const QByteArray type = "text/event-stream";
    QByteArray block;
    // An indexed field takes a single byte with the top bit set, here naming static entry 8.
    block += char(0x88);
    // A literal without indexing has a 4-bit name-index prefix; 15 fills it, so the remainder 31 −
    // 15 follows in the next byte, naming static entry 31.
    block += char(0x0f);
    block += char(31 - 15);
    block += char(type.size());
    block += type;
    return block;
}

} // namespace

// The per-socket protocol state, a child of its socket, so it is deleted along with the socket
// after a disconnect.
class LoopbackHttp2Server::Connection : public QObject {
public:
    Connection(LoopbackHttp2Server* server, QSslSocket* socket)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
    {
        connect(socket, &QSslSocket::encrypted, this, [this] {
            // The server's SETTINGS must be its first frame; empty, it keeps every default.
            m_socket->write(frame(settings, 0, 0));
        });
        connect(socket, &QSslSocket::readyRead, this, [this] { read(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void read()
    {
        m_in += m_socket->readAll();
        if (!m_sawPreface) {
            // A partial preface waits for more bytes; a wrong one aborts the connection.
            if (m_in.size() < preface.size())
                return;
            if (!m_in.startsWith(preface))
                return m_socket->abort();
            m_in.remove(0, preface.size());
            m_sawPreface = true;
        }
        // The state check stops dispatch once a handler has begun closing the socket, so frames
        // still buffered after a GOAWAY are dropped.
        while (m_in.size() >= 9 && m_socket->state() == QAbstractSocket::ConnectedState) {
            const auto* p = reinterpret_cast<const uchar*>(m_in.constData());
            // For example, bytes 00 40 00 give 16384.
            const int length = (p[0] << 16) | (p[1] << 8) | p[2];
            // A frame that is not yet whole stays buffered, header included, until the next
            // readyRead.
            if (m_in.size() < 9 + length)
                return;
            const quint8 type = p[3];
            const quint8 flags = p[4];
            const quint32 stream = qFromBigEndian<quint32>(p + 5) & 0x7fffffffu;
            const QByteArray payload = m_in.mid(9, length);
            // The frame leaves the buffer before it is handled, so the next loop pass starts at
            // the following frame.
            m_in.remove(0, 9 + length);
            handle(type, flags, stream, payload);
        }
    }

    void handle(quint8 type, quint8 flags, quint32 stream, const QByteArray& payload)
    {
        switch (type) {
        case settings:
            if (!(flags & ack))
                m_socket->write(frame(settings, ack, 0));
            return;
        case ping:
            if (!(flags & ack))
                m_socket->write(frame(ping, ack, 0, payload));
            return;
        case headers:
            // Every HEADERS frame counts as a request, including those that are then refused.
            ++m_server->m_requests;
            // A connection that is closing refuses what comes next on it, or meets it when whole.
            if (m_answered >= m_server->m_repliesPerConnection) {
                ++m_server->m_refused;
                m_closingStreams.append(stream);
                // With together = 2, the first closing HEADERS is only recorded and the second
                // sends the GOAWAY.
                const bool allCame = m_closingStreams.size() >= m_server->m_together;
                if (m_server->m_closing == Closing::goAway) {
                    if (allCame)
                        goAwayAfter(m_lastAnswered);
                    return;
                }
                if (m_server->m_closing == Closing::goAwayNamingTheFirst) {
                    if (allCame)
                        goAwayAfter(m_closingStreams.first());
                    return;
                }
                if (m_server->m_closing == Closing::refusedStream) {
                    reset(stream, refusedStream);
                    return;
                }
            }
            // HEADERS carrying END_STREAM is a request without a body, so it is already whole.
            if (flags & endStream)
                whole(stream);
            return;
        case data:
            if (flags & endStream)
                whole(stream);
            return;
        default: return; // window updates, priorities, continuations of heads we do not read
        }
    }

    void goAwayAfter(quint32 last)
    {
        // The last stream id fills the first four bytes; the error code stays zero, which is
        // NO_ERROR.
        QByteArray payload(8, '\0');
        qToBigEndian(last, payload.data());
        m_socket->write(frame(goAway, 0, 0, payload));
        // disconnectFromHost writes any pending bytes before closing, so the GOAWAY still goes
        // out.
        m_socket->disconnectFromHost();
    }

    void reset(quint32 stream, quint32 code)
    {
        QByteArray payload(4, '\0');
        qToBigEndian(code, payload.data());
        m_socket->write(frame(resetStream, 0, stream, payload));
    }

    // A request has come whole.
    void whole(quint32 stream)
    {
        // Streams opened before the connection began closing are answered normally.
        if (!m_closingStreams.contains(stream))
            return answer(stream);
        const QByteArray& body = m_server->m_body;
        switch (m_server->m_closing) {
        case Closing::goAway:
        case Closing::goAwayNamingTheFirst:
        // These modes act when the HEADERS arrive, so a whole request needs nothing more.
        case Closing::refusedStream: return;
        case Closing::closeOnly: m_socket->disconnectFromHost(); return;
        case Closing::goAwayNamingIt: goAwayAfter(stream); return;
        // Only the stream is reset; the connection stays open for more requests.
        case Closing::resetWithInternalError: reset(stream, internalError); return;
        case Closing::partOfAReply:
            m_socket->write(frame(headers, endHeaders, stream, replyHead()));
            // Half the body, capped at one frame and without END_STREAM, then the close: a 10-byte
            // body sends 5 bytes, a 100000-byte body sends 16384.
            m_socket->write(frame(data, 0, stream, QByteArrayView(body).first(qMin<qsizetype>(body.size() / 2, maximumFrame))));
            m_socket->disconnectFromHost();
            return;
        }
    }

    void answer(quint32 stream)
    {
        m_socket->write(frame(headers, endHeaders, stream, replyHead()));
        const QByteArray& body = m_server->m_body;
        // A 40000-byte body goes out as 16384, 16384 and 7232 bytes; only the last has END_STREAM,
        // since 32768 + 16384 >= 40000.
        for (qsizetype at = 0; at < body.size(); at += maximumFrame)
            m_socket->write(frame(data, at + maximumFrame >= body.size() ? endStream : 0, stream,
                                  QByteArrayView(body).sliced(at, qMin<qsizetype>(maximumFrame, body.size() - at))));
        // The loop sends nothing for an empty body, so one empty DATA frame ends the stream.
        if (body.isEmpty())
            m_socket->write(frame(data, endStream, stream));
        // goAway mode later names this stream as the last one processed.
        m_lastAnswered = stream;
        ++m_answered;
        ++m_server->m_replies;
    }

    LoopbackHttp2Server* m_server;
    QSslSocket* m_socket;
    QByteArray m_in;
    bool m_sawPreface = false;
    int m_answered = 0;
    quint32 m_lastAnswered = 0;
    QList<quint32> m_closingStreams; // the requests the closing connection meets
};

namespace {

class TlsListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setLocalCertificate(QSslCertificate(TlsIdentity::certificatePem()));
        configuration.setPrivateKey(QSslKey(TlsIdentity::privateKeyPem(), QSsl::Ec));
        // No client certificate is asked for.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        // ALPN offers only h2, so the client has to speak HTTP/2.
        configuration.setAllowedNextProtocols({QByteArrayLiteral("h2")});
        socket->setSslConfiguration(configuration);
        socket->startServerEncryption();
        // The handshake carries on asynchronously after the socket is queued for
        // nextPendingConnection.
        addPendingConnection(socket);
    }
};

} // namespace

LoopbackHttp2Server::LoopbackHttp2Server(QObject* parent)
    : QObject(parent)
    , m_listener(new TlsListener(this))
{
    // Port 0 lets the system choose a port; url() reads the port back.
    m_listener->listen(QHostAddress::LocalHost, 0);
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        // Pending connections are typed as QTcpSocket, so the cast recovers the TLS socket queued
        // by the listener.
        while (auto* socket = qobject_cast<QSslSocket*>(m_listener->nextPendingConnection())) {
            ++m_connections;
            // Not kept here: it lives as a child of the socket.
            new Connection(this, socket);
        }
    });
}

LoopbackHttp2Server::~LoopbackHttp2Server() = default;

QUrl LoopbackHttp2Server::url(const QString& path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_listener->serverPort()).arg(path));
}
