/*
 * Acts as a scripted HTTP/1.1 test server, plain or over TLS. Each accepted socket becomes a
 * Connection that buffers input until a full head and its Content-Length body arrive. It records
 * the request on the server and takes a response, first from the queue, then from a route by path,
 * then from the handler, otherwise 404. It writes the head and plays the response's steps: chunks,
 * raw bytes, timed waits, gates opened by release(), stalls and closes. With keepConnections, a
 * connection resets after each complete answer, and once it has answered its share it closes at
 * the next request in the chosen Closing way. The asItIsWritten way relies on an exported send()
 * that shuts the server's end as soon as the client writes on an armed connection.
 */
#include "LoopbackHttpServer.h"
#include "TlsIdentity.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace {

// The kept connections that close as the client begins to write its next request on them, each
// with its socket; touched on the main thread only.
struct ClosingAsWritten {
    // owner is a QPointer, so entries whose Connection is gone are skipped and later purged.
    struct Armed {
        QPointer<QObject> owner;
        QTcpSocket* socket = nullptr;
        std::function<void()> closed; // told once the server's end is shut
    };
    // Checked first by send() on every call, so processes that arm nothing pay for one atomic load
    // only.
    std::atomic<int> count{0};
    QList<Armed> connections;
};

ClosingAsWritten& closingAsWritten()
{
    static ClosingAsWritten armed;
    return armed;
}

quint16 portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The server's end of the connection whose other end `descriptor` is closes now, when it is one
// that closes as its client writes.
void closeIfClosingAsWritten(int descriptor)
{
    ClosingAsWritten& armed = closingAsWritten();
    // The list is touched on the main thread only, so sends from other threads go straight
    // through.
    if (armed.count.load() == 0 || !QCoreApplication::instance()
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    // A descriptor that is not a connected socket makes getpeername fail and passes through
    // untouched.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localSize) != 0
        || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return;
    for (qsizetype i = 0; i < armed.connections.size(); ++i) {
        // A copy is taken because removeAt below drops the list element.
        const ClosingAsWritten::Armed entry = armed.connections.at(i);
        // Ports are crossed: the client's local port is the server socket's peer port and the
        // other way round. Addresses are not compared.
        if (!entry.owner || entry.socket->peerPort() != portOf(local) || entry.socket->localPort() != portOf(peer))
            continue;
        armed.connections.removeAt(i);
        --armed.count;
        // Nothing more is read: what comes is answered with a reset, unacknowledged.
        ::shutdown(int(entry.socket->socketDescriptor()), SHUT_RDWR);
        // Marks the Connection done and closed by us, so its disconnect is not counted as closed
        // by the client.
        entry.closed();
        return;
    }
}

} // namespace

// Every write of the process passes here when the test executable exports this symbol.
extern "C" ssize_t send(int descriptor, const void* data, size_t size, int flags)
{
    closeIfClosingAsWritten(descriptor);
    using Real = ssize_t (*)(int, const void*, size_t, int);
    // RTLD_NEXT finds the send that this definition shadows; the lookup runs once.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "send"));
    return real(descriptor, data, size, flags);
}

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    // Codes that are not listed get the placeholder phrase, so 418 gives "HTTP/1.1 418 Status".
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray LoopbackHttpServer::Request::path() const
{
    const qsizetype query = target.indexOf('?');
    // "/v1/x?a=1" gives "/v1/x".
    return query < 0 ? target : target.left(query);
}

std::optional<QByteArray> LoopbackHttpServer::Request::header(const QByteArray& name) const
{
    // The first header that matches wins, compared case-insensitively; later duplicates are not
    // seen.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::header(const QByteArray& name, const QByteArray& value)
{
    // Headers keep their order, and duplicates are allowed.
    headers.append({name, value});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::chunk(const QByteArray& data)
{
    // Chunk steps are the body: they get chunked framing, are counted by the chunk signals and are
    // summed for Content-Length.
    steps.append(Step{Step::Kind::chunk, data, 0});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::raw(const QByteArray& data)
{
    // Raw bytes are written as they are, with no framing, and are left out of the chunk count and
    // Content-Length.
    steps.append(Step{Step::Kind::raw, data, 0});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::wait(int milliseconds)
{
    steps.append(Step{Step::Kind::wait, {}, milliseconds});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::gate()
{
    steps.append(Step{Step::Kind::gate, {}, 0});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::stall()
{
    steps.append(Step{Step::Kind::stall, {}, 0});
    return *this;
}

LoopbackHttpServer::Response& LoopbackHttpServer::Response::close()
{
    // A scripted close ends the response as incomplete, so the chunked terminator is not written
    // and the connection is not kept.
    steps.append(Step{Step::Kind::close, {}, 0});
    return *this;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::withStatus(int status, const QByteArray& body,
                                                                      const QByteArray& contentType)
{
    Response r;
    r.status = status;
    r.header("Content-Type", contentType);
    // An empty body adds no step, so a chunked reply carries only its terminator.
    if (!body.isEmpty())
        r.chunk(body);
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::events(const QList<QByteArray>& chunks)
{
    Response r;
    r.header("Content-Type", "text/event-stream");
    for (const QByteArray& c : chunks)
        r.chunk(c);
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::stalledHead()
{
    Response r;
    r.stallBeforeHead = true;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::sized(int status, const QByteArray& body,
                                                                 const QByteArray& contentType)
{
    Response r = withStatus(status, body, contentType);
    // Content-Length is then the sum of the chunk steps.
    r.chunked = false;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::untilClosed(const QByteArray& body,
                                                                       const QByteArray& contentType)
{
    Response r = withStatus(200, body, contentType);
    // No length is given; the close ends the body, and the head says "Connection: close".
    r.closeDelimited = true;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::cutOff(const QByteArray& body, qsizetype sent,
                                                                  const QByteArray& contentType)
{
    // The head promises the whole length, but only `sent` bytes follow before the close: with 100
    // bytes and sent = 40, 60 bytes are missing. closeDelimited keeps writeHead from adding any
    // length or chunked framing of its own.
    Response r;
    r.closeDelimited = true;
    r.header("Content-Type", contentType);
    r.header("Content-Length", QByteArray::number(body.size()));
    r.raw(body.left(sent));
    r.close();
    return r;
}

// One accepted connection: reads one request, then plays its response step by step.
class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer* server, QTcpSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        // The socket becomes this Connection's child, so deleteLater frees both.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            // Closes we started ourselves set m_closedByUs first, so only the client's closes are
            // counted.
            if (!m_closedByUs) {
                ++m_server->m_closedByClient;
                emit m_server->connectionClosedByClient();
            }
            m_done = true;
            m_timer.stop();
            deleteLater();
        });
        m_timer.setSingleShot(true);
        // A pause lasts what the script says: a coarse timer may end it a twentieth early.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { play(); });
    }

    // The armed entry goes away with the Connection, so send() does not match its socket
    // afterwards.
    ~Connection() override { disarm(); }

    bool waitingAtGate() const { return m_atGate; }
    void resume()
    {
        if (m_atGate) {
            m_atGate = false;
            play();
        }
    }
    bool isOpen() const { return !m_done; }

private:
    // Whether this kept connection has answered its share and closes at the next request.
    bool closing() const { return m_server->m_keptAnswers > 0 && m_answered >= m_server->m_keptAnswers; }

    void disarm()
    {
        ClosingAsWritten& armed = closingAsWritten();
        const qsizetype before = armed.connections.size();
        // Entries whose owner has already been destroyed are dropped as well.
        armed.connections.removeIf(
            [this](const ClosingAsWritten::Armed& entry) { return entry.owner == this || !entry.owner; });
        // The atomic count falls by as many entries as were removed.
        armed.count -= int(before - armed.connections.size());
    }

    void closeNow()
    {
        disarm();
        m_closedByUs = true;
        m_done = true;
        m_timer.stop();
        m_socket->disconnectFromHost();
    }

    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        takeRequest();
    }

    void takeRequest()
    {
        // One request at a time: bytes of the next request stay buffered until keep() runs.
        if (m_haveRequest || m_done)
            return;
        // Counts a request as begun as soon as any byte of it arrives, even if it never completes.
        if (!m_buffer.isEmpty() && !m_begun) {
            m_begun = true;
            ++m_server->m_begun;
        }
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        if (closing() && m_server->m_closing == Closing::onceItsHeadIsRead)
            return closeNow();
        // Lines split on '\n', and each header line then loses its '\r'.
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        Request request;
        // "GET /x HTTP/1.1" gives method GET and target /x.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or with a colon first, are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            // Trailing blanks are kept, so that a value such as "Bearer " is seen as sent.
            QByteArray value = line.mid(colon + 1);
            while (value.startsWith(' ') || value.startsWith('\t'))
                value.remove(0, 1);
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.trimmed().toLongLong();
        }
        const qsizetype bodyStart = headEnd + 4;
        if (m_buffer.size() - bodyStart < contentLength)
            return;
        request.body = m_buffer.mid(bodyStart, contentLength);
        // Bytes past this body stay buffered as the start of a pipelined request.
        m_buffer.remove(0, bodyStart + contentLength);
        m_haveRequest = true;
        m_server->m_requests.append(request);
        if (closing()) {
            // A closing connection records the request and signals it, but never answers.
            emit m_server->requestReceived();
            return closeNow();
        }
        // The response is taken before the signal, so a slot that queues a response affects only
        // later requests.
        m_response = m_server->nextResponse(request);
        emit m_server->requestReceived();
        if (m_response.stallBeforeHead)
            return;
        writeHead();
        play();
    }

    void writeHead()
    {
        // Nothing is written here; any head has to come from the steps.
        if (m_response.ownHead)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + reasonPhrase(m_response.status) + "\r\n";
        for (const auto& [name, value] : m_response.headers)
            head += name + ": " + value + "\r\n";
        // Framing choice: close-delimited adds nothing, chunked adds Transfer-Encoding, otherwise
        // Content-Length is the total of the chunk steps, 8 for "abc" plus "defgh".
        if (m_response.closeDelimited) {
            // the end of the connection ends the body
        } else if (m_response.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            QByteArray body;
            for (const Step& s : m_response.steps) {
                if (s.kind == Step::Kind::chunk)
                    body += s.data;
            }
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        // The client is told to close when connections are not kept or when the close ends the
        // body.
        if (m_server->m_keptAnswers == 0 || m_response.closeDelimited)
            head += "Connection: close\r\n";
        m_socket->write(head + "\r\n");
    }

    void play()
    {
        // Play resumes at m_next after a wait ends or a gate opens.
        while (!m_done && m_next < m_response.steps.size()) {
            const Step step = m_response.steps.at(m_next++);
            switch (step.kind) {
            case Step::Kind::chunk:
                // Empty chunks are skipped: a zero-size chunk would end a chunked body.
                if (step.data.isEmpty())
                    break;
                // The numbering is server-wide across connections: chunkWriting carries the number
                // about to be sent, chunkSent the number just sent.
                emit m_server->chunkWriting(m_server->m_chunksSent + 1);
                if (m_response.chunked && !m_response.closeDelimited)
                    m_socket->write(QByteArray::number(step.data.size(), 16) + "\r\n" + step.data + "\r\n");
                else
                    m_socket->write(step.data);
                m_socket->flush();
                ++m_server->m_chunksSent;
                emit m_server->chunkSent(m_server->m_chunksSent);
                break;
            case Step::Kind::raw:
                m_socket->write(step.data);
                m_socket->flush();
                break;
            case Step::Kind::wait:
                // The single-shot timer calls play() again, which continues from the next step.
                m_timer.start(step.milliseconds);
                return;
            case Step::Kind::gate:
                // A release() made before the gate was reached lets it pass at once.
                if (m_server->takeRelease())
                    break;
                m_atGate = true;
                return;
            case Step::Kind::stall:
                return;
            case Step::Kind::close:
                finish(false);
                return;
            }
        }
        // Running out of steps counts as a complete answer.
        if (!m_done && m_next >= m_response.steps.size())
            finish(true);
    }

    void finish(bool complete)
    {
        if (complete && m_response.chunked && !m_response.closeDelimited)
            m_socket->write("0\r\n\r\n");
        if (complete && m_server->m_keptAnswers > 0 && !m_response.closeDelimited) {
            ++m_answered;
            // A kept connection waits for the next request, except in idly mode, where it closes
            // right after the answer that uses up its share.
            if (!closing() || m_server->m_closing != Closing::idly)
                return keep();
        }
        m_closedByUs = true;
        m_done = true;
        auto* tls = qobject_cast<QSslSocket*>(m_socket);
        // closeWithoutNotify ends with a bare FIN, so the TLS stream stops without close_notify.
        if (tls && m_response.closeWithoutNotify) {
            tls->flush();
            finWithoutNotify(tls);
        } else {
            m_socket->disconnectFromHost(); // over TLS, with its close_notify
        }
    }

    // Ready for the next request on the connection.
    void keep()
    {
        m_socket->flush();
        m_haveRequest = false;
        m_begun = false;
        // Response state is cleared for the next request on the same socket.
        m_response = Response{};
        m_next = 0;
        if (closing() && m_server->m_closing == Closing::asItIsWritten) {
            // Arms the client-write close: send() shuts this socket when the client first writes
            // its next request.
            closingAsWritten().connections.append({this, m_socket, [this] {
                                                       m_closedByUs = true;
                                                       m_done = true;
                                                   }});
            ++closingAsWritten().count;
        }
        // Handles a pipelined request that is already buffered.
        takeRequest();
    }

    // A FIN under the TLS stream once every byte of it is on its way.
    void finWithoutNotify(QSslSocket* tls)
    {
        // Waits until both the plain and the encrypted buffers are empty, re-checking after each
        // encrypted write.
        if (tls->bytesToWrite() > 0 || tls->encryptedBytesToWrite() > 0) {
            connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, tls] { finWithoutNotify(tls); },
                    Qt::SingleShotConnection);
            return;
        }
        ::shutdown(int(tls->socketDescriptor()), SHUT_WR);
    }

    LoopbackHttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    bool m_haveRequest = false;
    bool m_begun = false; // something of the current request came
    int m_answered = 0;
    Response m_response;
    qsizetype m_next = 0;
    QTimer m_timer;
    bool m_atGate = false;
    bool m_done = false;
    bool m_closedByUs = false;
};

// Accepts plain connections, or hands each to TLS as the server's side.
class LoopbackHttpServer::Listener : public QTcpServer {
public:
    Listener(bool tls, QObject* parent)
        : QTcpServer(parent)
        , m_tls(tls)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_tls)
            return QTcpServer::incomingConnection(descriptor);
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(QSslCertificate(TlsIdentity::certificatePem()));
        socket->setPrivateKey(QSslKey(TlsIdentity::privateKeyPem(), QSsl::Ec));
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Server-side handshake, started before the socket is handed out.
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    bool m_tls = false;
};

QByteArray LoopbackHttpServer::certificateAuthority()
{
    return TlsIdentity::certificatePem();
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : LoopbackHttpServer(Setup{}, parent)
{
}

LoopbackHttpServer::LoopbackHttpServer(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(setup)
    , m_server(new Listener(setup.tls, this))
{
    // Port 0 lets the system choose; port() reads it back.
    m_server->listen(setup.address, 0);
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    for (const auto& c : m_connections) {
        if (c)
            c->disconnect();
    }
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(base() + path);
}

QString LoopbackHttpServer::base() const
{
    // IPv6 hosts are bracketed in URLs, so ::1 becomes "[::1]".
    const QString host = m_setup.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + m_setup.address.toString() + u']'
                             : m_setup.address.toString();
    return QStringLiteral("%1://%2:%3").arg(m_setup.tls ? u"https" : u"http", host).arg(port());
}

void LoopbackHttpServer::respond(const Response& response)
{
    // Queued responses are served first-in first-out and take precedence over routes and the
    // handler.
    m_queue.append(response);
}

void LoopbackHttpServer::route(const QByteArray& path, const Response& response)
{
    // A route for the same path replaces the one before it and is reused for every request to that
    // path.
    m_routes.insert(path, response);
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests(const QByteArray& path) const
{
    QList<Request> matching;
    for (const Request& r : m_requests)
        if (r.path() == path)
            matching << r;
    return matching;
}

void LoopbackHttpServer::setHandler(std::function<Response(const Request&)> handler)
{
    m_handler = std::move(handler);
}

int LoopbackHttpServer::openConnections() const
{
    int n = 0;
    for (const auto& c : m_connections) {
        if (c && c->isOpen())
            ++n;
    }
    return n;
}

void LoopbackHttpServer::release()
{
    // Opens the first gated connection; if none is waiting, the release is banked for the next
    // gate reached.
    for (const auto& c : m_connections) {
        if (c && c->waitingAtGate()) {
            c->resume();
            return;
        }
    }
    ++m_releases;
}

bool LoopbackHttpServer::takeRelease()
{
    if (m_releases == 0)
        return false;
    --m_releases;
    return true;
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_accepted;
        m_connections.append(new Connection(this, socket));
    }
}

void LoopbackHttpServer::keepConnections(int answers, Closing closing)
{
    // Closing as the client writes needs every write of the process to pass here first.
    if (closing == Closing::asItIsWritten && dlsym(RTLD_DEFAULT, "send") != reinterpret_cast<void*>(&::send))
        qFatal("LoopbackHttpServer: the test executable does not export send (-Wl,--export-dynamic-symbol=send)");
    m_keptAnswers = answers;
    m_closing = closing;
}

LoopbackHttpServer::Response LoopbackHttpServer::nextResponse(const Request& request)
{
    // The order is: queue, then route, then handler, then 404.
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (const auto route = m_routes.constFind(request.path()); route != m_routes.constEnd())
        return *route;
    if (m_handler)
        return m_handler(request);
    return Response::withStatus(404);
}
