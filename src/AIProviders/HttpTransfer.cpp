#include "AIProviders/HttpTransfer.h"

#include "AIProviders/CurlLibrary.h"
#include "Platform/OnDemandModule.h"

#include <QSocketNotifier>
#include <QTimerEvent>
#include <QTimer>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <utility>

namespace {

class TimerAlarm;

// Lets go of a session from the loop, when this was its last owner: not from inside an event of
// one of the session's own objects.
void letGoLater(std::shared_ptr<HttpSession> session)
{
    if (session && session.use_count() == 1)
        QTimer::singleShot(0, [session] {});
}

// The default alarms of one session's transfers, each a precise timer of this one object while it
// is set: a transfer's alarms cost no objects of their own. An alarm is stopped before its board
// goes (a transfer's are, as it ends or its session goes).
class AlarmBoard final : public QObject {
public:
    explicit AlarmBoard(const std::weak_ptr<HttpSession>& session)
        : m_session(session)
    {
    }
    void set(TimerAlarm* alarm, std::chrono::milliseconds after);
    void unset(TimerAlarm* alarm);

private:
    void timerEvent(QTimerEvent* event) override;

    const std::weak_ptr<HttpSession>& m_session;
    QList<QPair<int, TimerAlarm*>> m_set;
};

class TimerAlarm final : public Platform::DeadlineClock::Alarm {
public:
    TimerAlarm(AlarmBoard& board, std::function<void()> rang)
        : m_board(board)
        , m_rang(std::move(rang))
    {
    }
    ~TimerAlarm() override { stop(); }
    void start(std::chrono::milliseconds after) override { m_board.set(this, after); }
    void stop() override
    {
        if (m_timer != 0)
            m_board.unset(this);
    }
    bool isActive() const override { return m_timer != 0; }

private:
    friend class AlarmBoard;
    AlarmBoard& m_board;
    std::function<void()> m_rang;
    int m_timer = 0;
};

void AlarmBoard::set(TimerAlarm* alarm, std::chrono::milliseconds after)
{
    alarm->stop();
    alarm->m_timer = startTimer(after, Qt::PreciseTimer);
    if (alarm->m_timer != 0)
        m_set.append({alarm->m_timer, alarm});
}

void AlarmBoard::unset(TimerAlarm* alarm)
{
    killTimer(alarm->m_timer);
    m_set.removeIf([alarm](const QPair<int, TimerAlarm*>& entry) { return entry.second == alarm; });
    alarm->m_timer = 0;
}

void AlarmBoard::timerEvent(QTimerEvent* event)
{
    const auto entry = std::find_if(m_set.cbegin(), m_set.cend(),
                                    [event](const QPair<int, TimerAlarm*>& e) { return e.first == event->timerId(); });
    if (entry == m_set.cend())
        return;
    TimerAlarm* const alarm = entry->second;
    unset(alarm);
    // Ringing may delete the alarm, and let go of the session's last owner.
    std::shared_ptr<HttpSession> keep = m_session.lock();
    const std::function<void()> rang = alarm->m_rang;
    rang();
    letGoLater(std::move(keep));
}

// libcurl, from the module that links it, loaded at the first transfer; null when it cannot be.
const CurlLibrary* curl()
{
    static const CurlLibrary* const library = []() -> const CurlLibrary* {
        const auto f = Platform::onDemandModuleFunctions(QStringLiteral(AMBREL_TRANSPORT_MODULE_NAME),
                                                         QStringLiteral(AMBREL_TRANSPORT_MODULE), {curlLibraryEntry});
        return f.isEmpty() ? nullptr : reinterpret_cast<CurlLibraryEntry>(f[0])();
    }();
    return library;
}

std::optional<int> statusOfLine(QByteArrayView line)
{
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    if (!line.startsWith("HTTP/"))
        return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    bool ok = false;
    const int status = line.sliced(space + 1).first(qMin<qsizetype>(3, line.size() - space - 1)).toInt(&ok);
    return ok ? std::optional<int>(status) : std::nullopt;
}

// Whether a comma-separated field names `token`, in any letter case.
bool hasToken(QByteArrayView field, QByteArrayView token)
{
    for (qsizetype from = 0; from <= field.size();) {
        qsizetype comma = field.indexOf(',', from);
        if (comma < 0)
            comma = field.size();
        if (field.sliced(from, comma - from).trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
        from = comma + 1;
    }
    return false;
}

// Hosts reached without a proxy: those the environment names, as curl reads it, and always this
// computer's own, where a local model server listens.
QByteArray hostsWithoutProxy()
{
    QByteArray named = qgetenv("no_proxy");
    if (named.isEmpty())
        named = qgetenv("NO_PROXY");
    if (named.trimmed() == "*")
        return "*";
    const QByteArray own = "localhost,127.0.0.0/8,::1";
    return named.trimmed().isEmpty() ? own : named + ',' + own;
}

} // namespace

TransportError TransportError::fromCurl(int curlCode)
{
    Code code = Code::other;
    switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_CONNECT: code = Code::cannotConnectToHost; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: code = Code::cannotFindHost; break;
    case CURLE_OPERATION_TIMEDOUT: code = Code::timedOut; break;
    // The connection ended before the body its framing announced, or a TLS stream without its
    // close_notify.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: code = Code::networkConnectionLost; break;
    case CURLE_GOT_NOTHING: code = Code::closedWithoutReply; break;
    // Something that is not HTTP answered (HTTP/0.9 is refused).
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: code = Code::badResponse; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: code = Code::untrustedCertificate; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: code = Code::secureConnectionFailed; break;
    case CURLE_ABORTED_BY_CALLBACK: code = Code::cancelled; break;
    default: code = Code::other; break;
    }
    return TransportError{code, curlCode};
}

QString TransportError::description() const
{
    switch (code) {
    case Code::notConnectedToInternet: return QStringLiteral("notConnectedToInternet");
    case Code::networkConnectionLost: return QStringLiteral("networkConnectionLost");
    case Code::cannotFindHost: return QStringLiteral("cannotFindHost");
    case Code::cannotConnectToHost: return QStringLiteral("cannotConnectToHost");
    case Code::dnsLookupFailed: return QStringLiteral("dnsLookupFailed");
    case Code::timedOut: return QStringLiteral("timedOut");
    case Code::cancelled: return QStringLiteral("cancelled");
    case Code::secureConnectionFailed: return QStringLiteral("secureConnectionFailed");
    case Code::untrustedCertificate: return QStringLiteral("untrustedCertificate");
    case Code::redirectRefused: return QStringLiteral("redirectRefused");
    case Code::badResponse: return QStringLiteral("badResponse");
    case Code::closedWithoutReply: return QStringLiteral("closedWithoutReply");
    case Code::other: return QStringLiteral("other");
    }
    return QString();
}

std::optional<QByteArray> headerValue(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// ---- the session: libcurl's multi interface on the Qt loop ------------------------------------

namespace {

// The reads of a transfer: as large as curl's own, so a fast reply comes in few calls.
constexpr long readSize = 100L * 1024;
// What libcurl has read in one turn and no handler has had yet is held up to about one read.
constexpr qsizetype inboxLimit = readSize;

} // namespace

struct HttpTransfer::State {
    std::shared_ptr<HttpSession> session; // kept while the transfer runs
    const CurlLibrary* lib = nullptr;
    CURL* easy = nullptr;
    void* tlsWatch = nullptr; // of its connection, from the final head on, over TLS
    curl_slist* headerList = nullptr;
    QByteArray url;
    QByteArray body; // libcurl reads the request body from here
    Handlers handlers;
    // The head being read: a redirection's or an interim one is dropped at its end.
    HttpHeaders headFields;
    int headStatus = 0;
    bool http1 = false;       // the head's version: HTTP/1.x frames a body by its fields or not at all
    bool framed = false;      // the final head gives the body's end: chunks, a length, or no body
    bool redirecting = false; // the last head was a redirection that libcurl follows
    // What libcurl has read and no handler has had yet. Handlers run once libcurl has returned,
    // never inside one of its callbacks: a handler may then wait in an event loop of its own (a
    // question, a keychain asking for its password) while the session's other transfers go on.
    bool headRead = false; // the final head, whole
    bool headHanded = false;
    QByteArray inbox;   // body bytes as they came
    QByteArray handing; // the bytes a handler has now (kept for their capacity)
    std::optional<End> result; // libcurl is done with it
    bool inHandler = false; // one of its handlers runs, further up the stack
    bool paused = false;    // libcurl holds what came meanwhile
    bool expired = false;   // a limit fell due while a handler ran: it ends once that has returned
    bool over = false;      // no handler runs any more
    bool attached = false;  // in the multi handle
    bool sentAgain = false; // once, on a new connection
    // What libcurl's trace told: the number of the connection the request went on (-1: none
    // yet), its HTTP/2 stream, and a GOAWAY of that connection (0: none, or a libcurl that does
    // not say).
    qint64 connection = -1;
    quint32 streamID = 0;
    std::optional<quint32> goAwayLastStream;
    bool connectionFailed = false; // its connection could not be read or written
    bool streamRefused = false;    // with REFUSED_STREAM, as libcurl said on a new connection
    // How much of what was written on each of the session's connections their peers had
    // acknowledged when the request took up a kept one, before a byte of it was written.
    QList<QPair<curl_socket_t, quint64>> acknowledgedAtReuse;
    // libcurl is about to send the request again by itself on a new connection, having had
    // nothing back on a kept one: for a request that may not go twice (a POST) that connection
    // is made only when the server cannot have read the request.
    bool idempotent = false;
    bool refuseNewConnection = false;
    bool refusedToSendAgain = false;
    std::shared_ptr<Platform::DeadlineClock> clock; // outlives its alarms
    std::unique_ptr<Platform::DeadlineClock::Alarm> headAlarm;
    std::unique_ptr<Platform::DeadlineClock::Alarm> idleAlarm;
    std::unique_ptr<Platform::DeadlineClock::Alarm> totalAlarm;
    std::chrono::milliseconds idleLimit{0};
    std::chrono::milliseconds lastData{0}; // on `now()`
    bool stirred = false; // something came in the session's current turn

    std::chrono::milliseconds now() const
    {
        if (clock)
            return clock->now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    // Called for every piece that comes, so it only takes note: the time is read once the turn
    // is over (`settle`), and the idle alarm, set once, looks at it when it rings rather than
    // being set again for every piece.
    void activity() { stirred = true; }
    void settle()
    {
        if (!std::exchange(stirred, false) || over)
            return;
        quietFromNow();
    }
    // The server's silence is counted from now: something came, or a handler of ours, during
    // which nothing is read, has returned.
    void quietFromNow()
    {
        lastData = now();
        if (!idleAlarm->isActive() && totalAlarm->isActive())
            idleAlarm->start(idleLimit);
    }
    void stopAlarms()
    {
        headAlarm->stop();
        idleAlarm->stop();
        totalAlarm->stop();
    }
};

struct HttpSession::Private {
    using State = HttpTransfer::State;
    using End = HttpTransfer::End;

    // The notifiers of one socket that libcurl asked to watch, and what it asked for last.
    struct Watch {
        curl_socket_t socket = CURL_SOCKET_BAD;
        int wanted = 0; // CURL_POLL_IN, _OUT or _INOUT
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    HttpSession* q = nullptr;
    std::weak_ptr<HttpSession> self; // a handler may let go of the last owner
    HttpSessionOptions options;
    const CurlLibrary* lib = nullptr; // from the first transfer on
    CURLM* multi = nullptr;
    QTimer timer;
    AlarmBoard alarms{self};
    QList<std::shared_ptr<State>> running;
    QList<Watch*> watches;
    // Notifiers of sockets that are gone, kept to watch the next ones: each new connection would
    // otherwise make its own.
    QList<QSocketNotifier*> spareNotifiers;
    // While a transfer is begun, what libcurl asks of its sockets is only noted: a connection
    // made at once is written to at once, and never needs its socket watched for writing.
    bool watchesHeld = false;
    // A handle with the options common to every transfer of the session already set: that of a
    // transfer that came to its end, reset once its transfer no longer needs it, so that the next
    // request does not wait for it to be made.
    CURL* spare = nullptr;
    QUrl lastUrl;
    QByteArray lastEncoded;
    bool inCurl = false; // libcurl is never called again from inside itself
    // The sockets of the session's connections, from their opening to their close.
    QList<curl_socket_t> sockets;
    // The transfer whose kept connection libcurl found dead under its request and is closing now,
    // to send the request again on a new one.
    std::weak_ptr<State> dying;

    Private(HttpSession* session, HttpSessionOptions sessionOptions)
        : q(session)
        , options(std::move(sessionOptions))
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, q, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Private()
    {
        for (const std::shared_ptr<State>& state : std::as_const(running)) {
            state->over = true;
            state->stopAlarms();
            release(*state);
        }
        running.clear();
        if (spare)
            lib->easyCleanup(spare);
        if (multi)
            lib->multiCleanup(multi);
        for (Watch* watch : std::as_const(watches)) {
            delete watch->read;
            delete watch->write;
            delete watch;
        }
        qDeleteAll(spareNotifiers);
    }

    // libcurl and the multi handle, made at the first transfer; false when libcurl is not there.
    bool ready()
    {
        if (multi)
            return true;
        lib = curl();
        if (!lib || !(multi = lib->multiInit()))
            return false;
        lib->multiSetopt(multi, CURLMOPT_SOCKETFUNCTION, &Private::socketCallback);
        lib->multiSetopt(multi, CURLMOPT_SOCKETDATA, this);
        lib->multiSetopt(multi, CURLMOPT_TIMERFUNCTION, &Private::timerCallback);
        lib->multiSetopt(multi, CURLMOPT_TIMERDATA, this);
        return true;
    }

    static int timerCallback(CURLM*, long milliseconds, void* self)
    {
        auto* d = static_cast<Private*>(self);
        if (milliseconds < 0)
            d->timer.stop();
        else
            d->timer.start(int(qMin<long>(milliseconds, 24L * 3600 * 1000)));
        return 0;
    }

    static int socketCallback(CURL*, curl_socket_t socket, int what, void* self, void* socketData)
    {
        auto* d = static_cast<Private*>(self);
        auto* watch = static_cast<Watch*>(socketData);
        if (what == CURL_POLL_REMOVE) {
            if (watch) {
                d->forget(watch);
                d->lib->multiAssign(d->multi, socket, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new Watch{socket};
            d->watches.append(watch);
            d->lib->multiAssign(d->multi, socket, watch);
        }
        watch->wanted = what;
        if (!d->watchesHeld)
            d->watchAsWanted(*watch);
        return 0;
    }

    // The socket's notifiers enabled as libcurl last asked.
    void watchAsWanted(Watch& watch)
    {
        const bool in = watch.wanted == CURL_POLL_IN || watch.wanted == CURL_POLL_INOUT;
        const bool out = watch.wanted == CURL_POLL_OUT || watch.wanted == CURL_POLL_INOUT;
        if (in || watch.read)
            notifier(watch.read, watch.socket, QSocketNotifier::Read)->setEnabled(in);
        if (out || watch.write)
            notifier(watch.write, watch.socket, QSocketNotifier::Write)->setEnabled(out);
    }

    QSocketNotifier* notifier(QSocketNotifier*& slot, curl_socket_t socket, QSocketNotifier::Type type)
    {
        if (slot)
            return slot;
        const auto spare = std::find_if(spareNotifiers.begin(), spareNotifiers.end(),
                                        [type](const QSocketNotifier* n) { return n->type() == type; });
        if (spare != spareNotifiers.end()) {
            slot = *spare;
            spareNotifiers.erase(spare);
            slot->setSocket(qintptr(socket));
            return slot;
        }
        slot = new QSocketNotifier(qintptr(socket), type, q);
        const int flag = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        QObject::connect(slot, &QSocketNotifier::activated, q, [this, flag](QSocketDescriptor ready) {
            act(curl_socket_t(qintptr(ready)), flag);
        });
        return slot;
    }

    void forget(Watch* watch)
    {
        // Possibly from inside one of its own notifiers' signals, which gives the socket it was
        // activated for: a notifier kept for another socket says that one's next time.
        for (QSocketNotifier* notifier : {watch->read, watch->write}) {
            if (!notifier)
                continue;
            notifier->setEnabled(false);
            if (spareNotifiers.size() < 4)
                spareNotifiers.append(notifier);
            else
                notifier->deleteLater();
        }
        watches.removeOne(watch);
        delete watch;
    }

    // Lets libcurl do what a socket or its timer is ready for, then hands on what it read.
    void act(curl_socket_t socket, int flags)
    {
        if (inCurl || !multi)
            return; // cannot be: libcurl runs no event loop
        std::shared_ptr<HttpSession> keep = self.lock();
        int stillRunning = 0;
        inCurl = true;
        lib->multiSocketAction(multi, socket, flags, &stillRunning);
        inCurl = false;
        dying.reset();
        handOn();
        // Not from inside the signal of a notifier that the session owns.
        letGoLater(std::move(keep));
    }

    // A provider bills each request it acts on, so a request that may not go twice goes again,
    // once and on a new connection, only where its server cannot have read it: it said so (an
    // HTTP/2 GOAWAY whose last stream is below the request's, a stream reset with
    // REFUSED_STREAM), or the connection was closed before a byte of the request reached it.
    // Anything else that ends a request before a byte of its reply (a close once some of it was
    // acknowledged, a GOAWAY naming the request, another reset) may come after the server acted
    // on it, and is a failure. libcurl sends a request again by itself where a kept connection
    // died under it or its stream was refused; it tells the GOAWAY, the connection and the
    // stream only in its trace; where it tells nothing, nothing goes again.
    //
    // Here: a request that libcurl ended, refused by a GOAWAY of its connection.
    bool sendAgain(State& state, CURLcode result)
    {
        if (result == CURLE_OK || state.sentAgain || state.headStatus != 0 || state.streamID == 0
            || !state.goAwayLastStream || *state.goAwayLastStream >= state.streamID)
            return false;
        long headBytes = -1;
        curl_off_t bodyBytes = -1;
        lib->easyGetinfo(state.easy, CURLINFO_HEADER_SIZE, &headBytes);
        lib->easyGetinfo(state.easy, CURLINFO_SIZE_DOWNLOAD_T, &bodyBytes);
        if (headBytes != 0 || bodyBytes != 0)
            return false;
        state.sentAgain = true;
        state.refuseNewConnection = false;
        state.streamID = 0;
        state.goAwayLastStream.reset();
        lib->multiRemoveHandle(multi, state.easy);
        lib->easySetopt(state.easy, CURLOPT_FRESH_CONNECT, 1L);
        state.attached = lib->multiAddHandle(multi, state.easy) == CURLM_OK;
        return state.attached;
    }

    // What the kernel tells of a TCP socket; none for another kind, or a kernel that does not
    // count what its peer acknowledged.
    static std::optional<tcp_info> tcpInfo(curl_socket_t socket)
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || size < socklen_t(offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked))
            return std::nullopt;
        return info;
    }

    // Whether the server of a kept connection that libcurl found dead under a request, and is
    // closing now, cannot have read the request.
    static bool leftUnread(const State& state, curl_socket_t socket)
    {
        const std::optional<tcp_info> info = tcpInfo(socket);
        if (!info)
            return false;
        // Over HTTP/2, libcurl lets a connection that is still open at both ends go, with nothing
        // received for a stream and no failure in reading or writing it, only when the server
        // refused that stream (REFUSED_STREAM): on a kept connection it says no more than that
        // it died.
        constexpr quint8 established = 1; // TCP_ESTABLISHED
        if (state.streamID != 0 && !state.connectionFailed && info->tcpi_state == established)
            return true;
        // Otherwise the server closed or reset it: a server whose end is closed answers what still
        // comes with a reset, unacknowledged. Unread, then, when its peer acknowledged not a byte
        // more than it had when the request took the connection up.
        const auto before = std::find_if(state.acknowledgedAtReuse.cbegin(), state.acknowledgedAtReuse.cend(),
                                         [socket](const auto& entry) { return entry.first == socket; });
        return before != state.acknowledgedAtReuse.cend() && info->tcpi_bytes_acked == before->second;
    }

    // The request is to go again, once, on a connection of its own.
    void allowSendingAgain(State& state)
    {
        state.refuseNewConnection = false;
        state.sentAgain = true;
        // Never on another kept connection, which may be as dead.
        if (state.easy)
            lib->easySetopt(state.easy, CURLOPT_FRESH_CONNECT, 1L);
    }

    // Something of the trace, told to every transfer on the connection of the one it came with.
    template <class Tell>
    void tellConnection(State& state, Tell&& tell)
    {
        tell(state);
        for (const std::shared_ptr<State>& other : std::as_const(running)) {
            if (state.connection >= 0 && other.get() != &state && other->connection == state.connection)
                tell(*other);
        }
    }

    // libcurl's trace, read for the words that decide whether a request may go again.
    static int traceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* state = static_cast<State*>(user);
        if (type != CURLINFO_TEXT || !state || !state->session)
            return 0;
        Private& d = *state->session->d;
        const QByteArrayView line(data, qsizetype(size));
        // "Connected to 127.0.0.1 (127.0.0.1) port 80 (#0)"
        if (line.startsWith("Connected to ")) {
            if (const std::optional<quint32> number = numberAfter(line, "(#"))
                state->connection = *number;
        }
        // "Re-using existing connection #0 with host 127.0.0.1": before the request is written.
        else if (line.startsWith("Re-using existing connection #")) {
            if (const std::optional<quint32> number = numberAfter(line, "connection #"))
                state->connection = *number;
            state->acknowledgedAtReuse.clear();
            for (const curl_socket_t socket : state->idempotent ? QList<curl_socket_t>() : d.sockets) {
                if (const std::optional<tcp_info> info = tcpInfo(socket))
                    state->acknowledgedAtReuse.append({socket, info->tcpi_bytes_acked});
            }
        }
        // "Using Stream ID: 3 (easy handle 0x...)"
        else if (const std::optional<quint32> id = numberAfter(line, "Stream ID: "))
            state->streamID = *id;
        // "received GOAWAY, error=0, last_stream=1": said to the transfer that read it, and
        // meant for every other on its connection.
        else if (line.contains("GOAWAY")) {
            const std::optional<quint32> last = numberAfter(line, "last_stream=");
            d.tellConnection(*state, [last](State& s) { s.goAwayLastStream = last; });
        }
        // A connection that failed to be read or written ("Recv failure: ...", "OpenSSL SSL_read:
        // ...", "... nghttp2_session_mem_recv() returned ..."): what its server did is not known.
        else if (line.contains("Recv failure") || line.contains("Send failure") || line.contains("SSL_read")
                 || line.contains("SSL_write") || line.contains("mem_recv() returned")
                 || line.contains("nghttp2_session_send() failed")) {
            d.tellConnection(*state, [](State& s) { s.connectionFailed = true; });
        }
        // "REFUSED_STREAM, retrying a fresh connect" (on a new connection only), then as for
        // any other: "Connection died, retrying a fresh connect (retry count: 1)". libcurl has
        // had nothing back, and is to send the request again. A stream refused, or named unread
        // by a GOAWAY, goes; otherwise the close of the connection that died tells whether the
        // request reached its server.
        else if (line.startsWith("REFUSED_STREAM")) {
            state->streamRefused = true;
        } else if (line.contains("retrying a fresh connect") && !state->idempotent) {
            state->refuseNewConnection = true;
            if (state->sentAgain)
                return 0;
            if (std::exchange(state->streamRefused, false)
                || (state->streamID != 0 && state->goAwayLastStream && *state->goAwayLastStream < state->streamID)) {
                d.allowSendingAgain(*state);
            } else {
                const auto it = std::find_if(d.running.cbegin(), d.running.cend(),
                                             [state](const std::shared_ptr<State>& s) { return s.get() == state; });
                if (it != d.running.cend())
                    d.dying = *it;
            }
        }
        return 0;
    }

    static curl_socket_t openSocketCallback(void* user, curlsocktype, curl_sockaddr* address)
    {
        auto* state = static_cast<State*>(user);
        if (state && state->refuseNewConnection) {
            state->refusedToSendAgain = true;
            return CURL_SOCKET_BAD;
        }
        const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0)
            return CURL_SOCKET_BAD;
        // A number that libcurl closed without saying so is the new socket's now.
        if (state && state->session && !state->session->d->sockets.contains(curl_socket_t(socket)))
            state->session->d->sockets.append(curl_socket_t(socket));
        return curl_socket_t(socket);
    }

    // The close of a connection's socket: the last look at a kept connection that died under a
    // request, which goes again when its server cannot have read it.
    static int closeSocketCallback(void* user, curl_socket_t socket)
    {
        auto* d = static_cast<Private*>(user);
        d->sockets.removeOne(socket);
        if (const std::shared_ptr<State> state = std::exchange(d->dying, {}).lock();
            state && !state->sentAgain && leftUnread(*state, socket))
            d->allowSendingAgain(*state);
        return ::close(int(socket));
    }

    static std::optional<quint32> numberAfter(QByteArrayView line, QByteArrayView label)
    {
        const qsizetype at = line.indexOf(label);
        if (at < 0)
            return std::nullopt;
        qsizetype end = at + label.size();
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            ++end;
        bool ok = false;
        const quint32 number = line.sliced(at + label.size(), end - at - label.size()).toUInt(&ok);
        return ok ? std::optional<quint32>(number) : std::nullopt;
    }

    // How libcurl's end of a transfer reads: an error with what it was doing when it came, or
    // the body's end and whether anything but the close told it.
    End endOf(CURLcode result, const State& state) const
    {
        End end;
        if (result == CURLE_OK) {
            end.atClose = state.headRead && !state.framed;
            // Anyone on the path can close a TLS connection; only the server can say it did.
            if (end.atClose && state.tlsWatch && !lib->tlsClosedWithNotify(state.tlsWatch))
                end.error = TransportError{TransportError::Code::networkConnectionLost, CURLE_RECV_ERROR};
            return end;
        }
        TransportError error = TransportError::fromCurl(result);
        if (state.refusedToSendAgain)
            error = TransportError{TransportError::Code::closedWithoutReply, CURLE_GOT_NOTHING};
        else if (result == CURLE_UNSUPPORTED_PROTOCOL && state.redirecting)
            error.code = TransportError::Code::redirectRefused; // to a scheme we do not follow to
        else if (result == CURLE_OUT_OF_MEMORY && !state.headRead)
            error.code = TransportError::Code::badResponse; // a head past libcurl's bound
        else if (error.code == TransportError::Code::networkConnectionLost && state.headStatus == 0)
            error.code = TransportError::Code::closedWithoutReply; // nothing of a reply was cut
        end.error = error;
        return end;
    }

    void handOn()
    {
        takeEnds();
        // A handler may start, stop or end transfers, or wait in an event loop that does.
        const QList<std::shared_ptr<State>> states = running;
        for (const std::shared_ptr<State>& state : states) {
            handOn(state);
            // After the handlers: the first bytes reach them before any alarm is touched.
            state->settle();
        }
    }

    // Takes in the ends libcurl reports; a request that failed on a closing connection is sent again.
    void takeEnds()
    {
        int left = 0;
        while (CURLMsg* message = lib->multiInfoRead(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            State* raw = nullptr;
            lib->easyGetinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            const auto it = std::find_if(running.begin(), running.end(), [raw](const auto& s) { return s.get() == raw; });
            if (it == running.end())
                continue;
            const CURLcode result = message->data.result;
            if (sendAgain(**it, result))
                continue;
            (*it)->result = endOf(result, **it);
        }
    }

    // Whether a transfer has something for its handlers, or libcurl holds something back for it.
    bool anythingToHandOn() const
    {
        return std::any_of(running.cbegin(), running.cend(), [](const std::shared_ptr<State>& s) {
            return s->expired || (s->headRead && !s->headHanded) || !s->inbox.isEmpty() || s->paused || s->result
                   || s->stirred;
        });
    }

    // Runs one of a transfer's handlers. What it was given and what it holds stay until it has
    // returned, whatever it stopped meanwhile; false when the transfer is over.
    template <class Call>
    static bool runHandler(State& state, Call&& call)
    {
        state.inHandler = true;
        call();
        state.inHandler = false;
        if (state.over) {
            state.handlers = {};
            return false;
        }
        state.quietFromNow();
        return true;
    }

    // Gives one transfer's handlers what came for it, in order: the head, the body, the end.
    void handOn(const std::shared_ptr<State>& state)
    {
        // A handler of this transfer waits further up the stack: it goes on from there once
        // that handler has returned.
        if (state->inHandler)
            return;
        while (!state->over) {
            if (state->expired) {
                finish(state, End{TransportError{TransportError::Code::timedOut, CURLE_OPERATION_TIMEDOUT}});
            } else if (state->headRead && !state->headHanded) {
                state->headHanded = true;
                // The head's limit runs until the head is whole, however it trickles in.
                state->headAlarm->stop();
                if (state->handlers.head
                    && !runHandler(*state, [&] { state->handlers.head(state->headStatus, state->headFields); }))
                    return;
            } else if (!state->inbox.isEmpty()) {
                state->handing.swap(state->inbox);
                bool going = true;
                if (state->handlers.body
                    && !runHandler(*state, [&] { going = state->handlers.body(QByteArrayView(state->handing)); }))
                    return;
                state->handing.resize(0);
                if (!going)
                    stop(state);
            } else if (state->paused) {
                // What libcurl held comes into the inbox now, or on its next turn.
                state->paused = false;
                inCurl = true;
                lib->easyPause(state->easy, CURLPAUSE_CONT);
                inCurl = false;
            } else if (state->result) {
                finish(state, *state->result);
            } else {
                return;
            }
        }
    }

    // The transfer stops: nothing more is handed on. A handler that runs keeps what it holds
    // until it returns.
    void stop(const std::shared_ptr<State>& state)
    {
        if (state->over)
            return;
        state->over = true;
        if (!state->inHandler)
            state->handlers = {};
        state->stopAlarms();
        detach(state);
    }

    // Ends a transfer: out of the multi handle, then its end handler, once. Never while one of
    // its handlers runs.
    void finish(const std::shared_ptr<State>& state, const End& end)
    {
        if (state->over)
            return;
        state->over = true;
        state->stopAlarms();
        detach(state);
        auto handler = std::move(state->handlers.end);
        state->handlers = {};
        if (handler)
            handler(end);
    }

    // A limit fell due: the transfer ends, once its handler has returned if one runs.
    static void expire(const std::shared_ptr<State>& state)
    {
        if (state->inHandler) {
            state->expired = true;
            return;
        }
        const std::shared_ptr<HttpSession> session = state->session; // outlives what the end handler does
        session->d->finish(state, End{TransportError{TransportError::Code::timedOut, CURLE_OPERATION_TIMEDOUT}});
    }

    // Ends on the loop, as every transfer does, when it could not be begun.
    void failSoon(const std::shared_ptr<State>& state)
    {
        const std::weak_ptr<State> weak = state;
        QTimer::singleShot(0, q, [weak] {
            if (const std::shared_ptr<State> s = weak.lock(); s && s->session)
                s->session->d->finish(s, End{TransportError{TransportError::Code::other, CURLE_FAILED_INIT}});
        });
    }

    void attach(const std::shared_ptr<State>& state)
    {
        if (state->over)
            return;
        state->attached = lib->multiAddHandle(multi, state->easy) == CURLM_OK;
        if (!state->attached)
            return failSoon(state);
        // Begun now rather than at the timer libcurl asks for: the connection is on its way before
        // the caller returns to the loop. What libcurl has to hand on is handed on from the loop,
        // never from inside the caller: in a turn of its own when there is something already,
        // else when the socket or libcurl's timer says.
        if (!inCurl) {
            int stillRunning = 0;
            inCurl = true;
            watchesHeld = true;
            lib->multiSocketAction(multi, CURL_SOCKET_TIMEOUT, 0, &stillRunning);
            sendWhereReady();
            watchesHeld = false;
            for (Watch* watch : std::as_const(watches))
                watchAsWanted(*watch);
            inCurl = false;
            dying.reset();
            takeEnds();
            if (anythingToHandOn())
                timer.start(0);
        }
    }

    // A connection to this computer is mostly made by the time connect() returns: the request then
    // goes out at once, without waiting for the loop to see the socket writable.
    void sendWhereReady()
    {
        std::array<pollfd, 4> ready{};
        nfds_t count = 0;
        for (const Watch* watch : std::as_const(watches)) {
            if (count < ready.size() && (watch->wanted == CURL_POLL_OUT || watch->wanted == CURL_POLL_INOUT))
                ready[count++] = pollfd{int(watch->socket), POLLOUT, 0};
        }
        if (count == 0 || ::poll(ready.data(), count, 0) <= 0)
            return;
        for (nfds_t i = 0; i < count; ++i) {
            if (ready[i].revents == 0)
                continue;
            int stillRunning = 0;
            const int flags = CURL_CSELECT_OUT | ((ready[i].revents & (POLLERR | POLLHUP)) ? CURL_CSELECT_ERR : 0);
            lib->multiSocketAction(multi, ready[i].fd, flags, &stillRunning);
        }
    }

    // The address as it goes on the wire; a session mostly asks the same one again.
    QByteArray encoded(const QUrl& url)
    {
        if (url != lastUrl) {
            lastUrl = url;
            lastEncoded = url.toEncoded();
        }
        return lastEncoded;
    }

    // A handle for a new transfer, with the session's common options.
    CURL* takeHandle()
    {
        if (CURL* easy = std::exchange(spare, nullptr))
            return easy;
        CURL* easy = lib->easyInit();
        if (easy)
            setCommonOptions(easy);
        return easy;
    }

    void setCommonOptions(CURL* easy) const
    {
        lib->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        lib->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A transfer ended while its host name is looked up does not wait for the look-up.
        lib->easySetopt(easy, CURLOPT_QUICK_EXIT, 1L);
        lib->easySetopt(easy, CURLOPT_BUFFERSIZE, readSize);
        lib->easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        lib->easySetopt(easy, CURLOPT_MAXREDIRS, 10L);
        lib->easySetopt(easy, CURLOPT_SSL_CTX_FUNCTION, lib->watchTlsClose);
        if (!options.certificateAuthorities.isEmpty()) {
            curl_blob authorities{const_cast<char*>(options.certificateAuthorities.constData()),
                                  size_t(options.certificateAuthorities.size()), CURL_BLOB_COPY};
            lib->easySetopt(easy, CURLOPT_CAINFO_BLOB, &authorities);
        }
        // The body is handed on as it was sent; ContentDecoder decodes it under our bounds.
        lib->easySetopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        lib->easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        lib->easySetopt(easy, CURLOPT_HEADERFUNCTION, &Private::headerCallback);
        lib->easySetopt(easy, CURLOPT_WRITEFUNCTION, &Private::writeCallback);
        // The trace goes to `traceCallback` alone, never to the error output.
        lib->easySetopt(easy, CURLOPT_DEBUGFUNCTION, &Private::traceCallback);
        lib->easySetopt(easy, CURLOPT_VERBOSE, 1L);
        lib->easySetopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Private::openSocketCallback);
        // A connection keeps the close function of the transfer that opened it, and may outlive
        // that transfer: it is told to the session.
        lib->easySetopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Private::closeSocketCallback);
        lib->easySetopt(easy, CURLOPT_CLOSESOCKETDATA, const_cast<Private*>(this));
    }

    void detach(const std::shared_ptr<State>& state)
    {
        running.removeOne(state);
        release(*state);
    }

    void release(State& state)
    {
        // A name still being looked up is left to its thread: libcurl does not wait for it
        // (CURLOPT_QUICK_EXIT), so no end of a transfer waits on DNS.
        if (state.attached) {
            lib->multiRemoveHandle(multi, state.easy);
            state.attached = false;
        }
        if (state.easy) {
            // Only a handle that libcurl is done with is used again: one stopped short may still
            // have a look-up of its own under way.
            if (!spare && state.result) {
                lib->easyReset(state.easy);
                setCommonOptions(state.easy);
                spare = state.easy;
            } else {
                lib->easyCleanup(state.easy);
            }
            state.easy = nullptr;
        }
        if (state.headerList) {
            lib->slistFreeAll(state.headerList);
            state.headerList = nullptr;
        }
        if (state.tlsWatch) {
            lib->releaseTlsCloseWatch(state.tlsWatch);
            state.tlsWatch = nullptr;
        }
        state.session.reset();
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user)
    {
        auto* state = static_cast<State*>(user);
        const size_t length = size * count;
        if (state->over)
            return 0;
        state->activity();
        const QByteArrayView line = QByteArrayView(data, qsizetype(length)).trimmed();
        if (const std::optional<int> status = statusOfLine(line)) {
            state->headStatus = *status;
            state->http1 = line.startsWith("HTTP/1.");
            state->headFields.clear();
            state->headFields.reserve(8);
            return length;
        }
        if (!line.isEmpty()) {
            if (!state->headRead) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    state->headFields.emplaceBack(line.first(colon).trimmed().toByteArray(),
                                                  line.sliced(colon + 1).trimmed().toByteArray());
            }
            return length;
        }
        // The end of a head. An interim one, or a redirection that libcurl follows, is not the reply.
        const int status = state->headStatus;
        state->redirecting = status >= 300 && status < 400 && headerValue(state->headFields, "Location");
        if ((status >= 100 && status < 200) || state->redirecting)
            return length;
        state->headRead = true;
        if (!state->tlsWatch)
            state->tlsWatch = state->lib->tlsCloseWatch(state->easy);
        const std::optional<QByteArray> coding = headerValue(state->headFields, "Transfer-Encoding");
        state->framed = !state->http1 || (coding && hasToken(*coding, "chunked"))
                        || headerValue(state->headFields, "Content-Length") || status == 204 || status == 304;
        return length;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* user)
    {
        auto* state = static_cast<State*>(user);
        const size_t length = size * count;
        if (state->over)
            return 0;
        state->activity();
        // Its handler has not returned yet, or what came in this turn fills a read already: libcurl
        // keeps the rest, and reads no more of it until the handlers have had what came. libcurl
        // reads on while the socket has data, so a reply sent faster than it is read would
        // otherwise be gathered whole, in buffers as large as the reply.
        if (state->inHandler || state->inbox.size() >= inboxLimit) {
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        state->inbox.append(data, qsizetype(length));
        return length;
    }
};

HttpSession::HttpSession(HttpSessionOptions options)
    : d(std::make_unique<Private>(this, std::move(options)))
{
}

HttpSession::~HttpSession()
{
    d.reset();
}

std::shared_ptr<HttpSession> makeHttpSession(HttpSessionOptions options)
{
    auto session = std::make_shared<HttpSession>(std::move(options));
    session->d->self = session;
    return session;
}

std::unique_ptr<HttpTransfer> HttpTransfer::start(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                                                  const HttpTimeouts& timeouts, Handlers handlers)
{
    using Private = HttpSession::Private;
    Private* d = session->d.get();
    auto state = std::make_shared<State>();
    state->session = session;
    state->handlers = std::move(handlers);
    state->url = d->encoded(request.url);
    state->body = request.body;
    state->idleLimit = timeouts.idle;
    state->clock = timeouts.clock;
    const std::weak_ptr<State> weak = state;
    // `quiet`: the alarm of the time without data, which looks when the data last came before
    // it ends the transfer.
    const auto alarm = [&state, &weak, d](bool quiet) -> std::unique_ptr<Platform::DeadlineClock::Alarm> {
        auto rang = [weak, quiet] {
            const std::shared_ptr<State> s = weak.lock();
            if (!s || !s->session || s->over)
                return;
            if (quiet) {
                // Nothing is read while a handler of ours runs: the silence is ours, and is
                // counted again from its return.
                if (s->inHandler)
                    return;
                const std::chrono::milliseconds since = s->now() - s->lastData;
                if (since < s->idleLimit) {
                    s->idleAlarm->start(s->idleLimit - since);
                    return;
                }
            }
            Private::expire(s);
        };
        if (state->clock)
            return state->clock->alarm(std::move(rang));
        return std::make_unique<TimerAlarm>(d->alarms, std::move(rang));
    };
    state->headAlarm = alarm(false);
    state->idleAlarm = alarm(true);
    state->totalAlarm = alarm(false);
    state->headAlarm->start(timeouts.request);
    state->totalAlarm->start(timeouts.transfer);
    d->running.append(state);
    auto transfer = std::unique_ptr<HttpTransfer>(new HttpTransfer(state));
    if (!d->ready()) {
        d->failSoon(state);
        return transfer;
    }
    const CurlLibrary& lib = *d->lib;

    CURL* easy = d->takeHandle();
    if (!easy) {
        d->failSoon(state);
        return transfer;
    }
    state->lib = d->lib;
    state->easy = easy;
    lib.easySetopt(easy, CURLOPT_PRIVATE, state.get());
    lib.easySetopt(easy, CURLOPT_URL, state->url.constData());
    // From a secure address only to secure ones.
    lib.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? "https" : "http,https");
    lib.easySetopt(easy, CURLOPT_NOPROXY, hostsWithoutProxy().constData());
    lib.easySetopt(easy, CURLOPT_HEADERDATA, state.get());
    lib.easySetopt(easy, CURLOPT_WRITEDATA, state.get());
    lib.easySetopt(easy, CURLOPT_DEBUGDATA, state.get());
    lib.easySetopt(easy, CURLOPT_OPENSOCKETDATA, state.get());
    state->idempotent = request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS"
                        || request.method == "PUT" || request.method == "DELETE";
    if (request.method == "GET") {
        lib.easySetopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            lib.easySetopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        lib.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(state->body.size()));
        lib.easySetopt(easy, CURLOPT_POSTFIELDS, state->body.constData());
    }
    QByteArray line;
    for (const auto& [name, value] : request.headers) {
        line.resize(0);
        line.append(name).append(": ").append(value);
        state->headerList = lib.slistAppend(state->headerList, line.constData());
    }
    state->headerList = lib.slistAppend(state->headerList, "Accept-Encoding: identity");
    // No "Expect: 100-continue" pause before a larger body.
    state->headerList = lib.slistAppend(state->headerList, "Expect:");
    lib.easySetopt(easy, CURLOPT_HTTPHEADER, state->headerList);

    d->attach(state);
    return transfer;
}

HttpTransfer::HttpTransfer(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

HttpTransfer::~HttpTransfer()
{
    abort();
}

void HttpTransfer::abort()
{
    if (!m_state || m_state->over)
        return;
    if (const std::shared_ptr<HttpSession> session = m_state->session)
        session->d->stop(m_state);
}

// ---- decoding ----------------------------------------------------------------------------------

struct ContentDecoder::Inflater {
    static constexpr qsizetype pieceSize = 64 * 1024;

    Inflater() { ready = inflateInit2(&stream, MAX_WBITS + 32) == Z_OK; } // gzip or zlib, by its header
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }

    z_stream stream{};
    QByteArray piece{pieceSize, Qt::Uninitialized};
    bool ready = false;
    bool ended = false; // at the end of a compressed stream
};

ContentDecoder::ContentDecoder(QByteArrayView contentEncoding)
{
    if (contentEncoding.isEmpty())
        return;
    int compressions = 0;
    for (QByteArrayView coding : QByteArray(contentEncoding.toByteArray()).split(',')) {
        coding = coding.trimmed();
        if (coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0)
            continue;
        if (coding.compare("gzip", Qt::CaseInsensitive) == 0 || coding.compare("x-gzip", Qt::CaseInsensitive) == 0
            || coding.compare("deflate", Qt::CaseInsensitive) == 0)
            ++compressions;
        else
            compressions = 2;
    }
    if (compressions == 0)
        return;
    m_inflater = std::make_unique<Inflater>();
    m_coding = compressions == 1 && m_inflater->ready ? Coding::compressed : Coding::unknown;
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::whole() const
{
    return m_coding == Coding::identity || m_fed == 0 || (m_inflater && m_inflater->ended);
}

bool ContentDecoder::feed(QByteArrayView bytes, const std::function<bool(QByteArrayView)>& out)
{
    if (m_corrupt || m_coding == Coding::unknown)
        return false;
    m_fed += bytes.size();
    if (m_coding == Coding::identity)
        return bytes.isEmpty() || out(bytes);
    Inflater& z = *m_inflater;
    z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.stream.avail_in = uInt(bytes.size());
    for (;;) {
        if (z.ended) {
            if (z.stream.avail_in == 0)
                break;
            // More after the end: the next member of a gzip file, or bytes that do not decode.
            inflateReset(&z.stream);
            z.ended = false;
        }
        z.stream.next_out = reinterpret_cast<Bytef*>(z.piece.data());
        z.stream.avail_out = uInt(z.piece.size());
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            m_corrupt = true;
            return false;
        }
        z.ended = result == Z_STREAM_END;
        const bool drained = z.stream.avail_in == 0 && z.stream.avail_out > 0; // nothing held back
        const qsizetype produced = z.piece.size() - qsizetype(z.stream.avail_out);
        if (produced > 0 && !out(QByteArrayView(z.piece.constData(), produced)))
            return false;
        if ((drained && !z.ended) || result == Z_BUF_ERROR)
            break;
    }
    return true;
}

// ---- a whole reply -----------------------------------------------------------------------------

BufferedRequest::BufferedRequest(QObject* owner)
    : QObject(owner)
{
}

BufferedRequest::~BufferedRequest() = default;

void BufferedRequest::start(const std::shared_ptr<HttpSession>& session, const HttpRequest& request,
                            const HttpTimeouts& timeouts, QObject* owner, std::function<void(const Outcome&)> done,
                            qsizetype maximumBody)
{
    auto* self = new BufferedRequest(owner ? owner : session.get());
    self->m_done = std::move(done);
    self->m_maximum = maximumBody;
    self->m_transfer = HttpTransfer::start(
        session, request, timeouts,
        HttpTransfer::Handlers{
            .head = [self](int status, const HttpHeaders& headers) { self->onHead(status, headers); },
            .body = [self](QByteArrayView bytes) { return self->onBody(bytes); },
            .end = [self](const HttpTransfer::End& end) { self->onEnd(end); },
        });
}

void BufferedRequest::onHead(int status, const HttpHeaders& headers)
{
    m_status = status;
    m_headers = headers;
    m_decoder = std::make_unique<ContentDecoder>(headerValue(headers, "Content-Encoding").value_or(QByteArray()));
}

bool BufferedRequest::onBody(QByteArrayView bytes)
{
    if (!m_decoder)
        m_decoder = std::make_unique<ContentDecoder>();
    m_decoder->feed(bytes, [this](QByteArrayView piece) {
        m_body.append(piece.first(qMin(piece.size(), m_maximum + 1 - m_body.size())));
        return m_body.size() <= m_maximum;
    });
    if (m_body.size() <= m_maximum)
        return true;
    Outcome outcome;
    outcome.status = m_status;
    outcome.headers = m_headers;
    outcome.body = m_body;
    outcome.bodyTooLarge = true;
    conclude(outcome);
    return false;
}

void BufferedRequest::onEnd(const HttpTransfer::End& end)
{
    // A body delimited by the close is whole as far as it reads whole: the callers' JSON.
    const std::optional<TransportError>& error = end.error;
    Outcome outcome;
    outcome.status = m_status;
    if (error || !m_status) {
        outcome.transportError = error.value_or(TransportError{});
        conclude(outcome);
        return;
    }
    const bool decoded = m_decoder && m_decoder->readable() && !m_decoder->corrupt();
    // A compressed body is whole only at the end of its stream, whatever the framing said.
    if (m_decoder && !m_decoder->corrupt() && !m_decoder->whole()) {
        outcome.transportError = TransportError{TransportError::Code::networkConnectionLost, CURLE_PARTIAL_FILE};
        conclude(outcome);
        return;
    }
    outcome.headers = m_headers;
    // A body that cannot be decoded is no body at all, not some of one.
    outcome.body = !m_decoder || decoded ? m_body : QByteArray();
    conclude(outcome);
}

void BufferedRequest::conclude(Outcome outcome)
{
    if (m_concluded)
        return;
    m_concluded = true;
    if (m_transfer)
        m_transfer->abort();
    auto done = std::move(m_done);
    deleteLater();
    if (done)
        done(outcome);
}
