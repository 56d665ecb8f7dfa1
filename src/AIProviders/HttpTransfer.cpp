#include "AIProviders/HttpTransfer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <utility>

namespace {

// The default alarm: a precise timer of the thread it was made on.
class TimerAlarm final : public DeadlineClock::Alarm {
public:
    explicit TimerAlarm(std::function<void()> rang)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(rang));
    }
    void start(std::chrono::milliseconds after) override { m_timer.start(after); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

} // namespace

TransportError TransportError::fromCurl(int curlCode)
{
    Code code = Code::other;
    switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_CONNECT: code = Code::cannotConnectToHost; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: code = Code::cannotFindHost; break;
    case CURLE_OPERATION_TIMEDOUT: code = Code::timedOut; break;
    // The connection ended before the body its framing announced, or before any reply.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: code = Code::networkConnectionLost; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: code = Code::secureConnectionFailed; break;
    case CURLE_ABORTED_BY_CALLBACK: code = Code::cancelled; break;
    default: code = Code::other; break;
    }
    return TransportError{code, curlCode};
}

bool TransportError::notHttp() const
{
    return code == Code::other && (platformCode == CURLE_WEIRD_SERVER_REPLY || platformCode == CURLE_UNSUPPORTED_PROTOCOL);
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
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    QByteArray url;
    QByteArray body; // libcurl reads the request body from here
    Handlers handlers;
    // The head being read: a redirection's or an interim one is dropped at its end.
    HttpHeaders headFields;
    int headStatus = 0;
    // What libcurl has read and no handler has had yet. Handlers run once libcurl has returned,
    // never inside one of its callbacks: a handler may then wait in an event loop of its own (a
    // question, a keychain asking for its password) while the session's other transfers go on.
    bool headRead = false; // the final head, whole
    bool headHanded = false;
    QByteArray inbox;   // body bytes as they came
    QByteArray handing; // the bytes a handler has now (kept for their capacity)
    std::optional<std::optional<TransportError>> result; // libcurl is done with it: none, or why not
    bool inHandler = false; // one of its handlers runs, further up the stack
    bool paused = false;    // libcurl holds what came meanwhile
    bool over = false;      // no handler runs any more
    bool attached = false;  // in the multi handle
    std::shared_ptr<DeadlineClock> clock; // outlives its alarms
    std::unique_ptr<DeadlineClock::Alarm> headAlarm;
    std::unique_ptr<DeadlineClock::Alarm> idleAlarm;
    std::unique_ptr<DeadlineClock::Alarm> totalAlarm;
    std::chrono::milliseconds idleLimit{0};
    std::chrono::milliseconds lastData{0}; // on `now()`
    bool stirred = false; // something came in the session's current turn
    bool heard = false;   // something came at all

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
        lastData = now();
        if (!std::exchange(heard, true))
            headAlarm->stop();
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

    // The notifiers of one socket that libcurl asked to watch.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    HttpSession* q = nullptr;
    std::weak_ptr<HttpSession> self; // a handler may let go of the last owner
    CURLM* multi = nullptr;
    QTimer timer;
    QList<std::shared_ptr<State>> running;
    QList<Watch*> watches;
    bool inCurl = false; // libcurl is never called again from inside itself

    explicit Private(HttpSession* session)
        : q(session)
    {
        initialiseCurlOnce();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Private::socketCallback);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Private::timerCallback);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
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
        curl_multi_cleanup(multi);
        for (Watch* watch : std::as_const(watches)) {
            delete watch->read;
            delete watch->write;
            delete watch;
        }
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
                curl_multi_assign(d->multi, socket, nullptr);
            }
            return 0;
        }
        if (!watch) {
            watch = new Watch;
            d->watches.append(watch);
            curl_multi_assign(d->multi, socket, watch);
        }
        const auto notifier = [d, socket](QSocketNotifier*& slot, QSocketNotifier::Type type, int flag) {
            if (!slot) {
                slot = new QSocketNotifier(qintptr(socket), type, d->q);
                QObject::connect(slot, &QSocketNotifier::activated, d->q, [d, socket, flag] { d->act(socket, flag); });
            }
            return slot;
        };
        const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (in || watch->read)
            notifier(watch->read, QSocketNotifier::Read, CURL_CSELECT_IN)->setEnabled(in);
        if (out || watch->write)
            notifier(watch->write, QSocketNotifier::Write, CURL_CSELECT_OUT)->setEnabled(out);
        return 0;
    }

    void forget(Watch* watch)
    {
        // Possibly from inside one of its own notifiers' signals: they go once that has returned.
        for (QSocketNotifier* notifier : {watch->read, watch->write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        watches.removeOne(watch);
        delete watch;
    }

    // Lets libcurl do what a socket or its timer is ready for, then hands on what it read.
    void act(curl_socket_t socket, int flags)
    {
        if (inCurl)
            return; // cannot be: libcurl runs no event loop
        const std::shared_ptr<HttpSession> keep = self.lock();
        int stillRunning = 0;
        inCurl = true;
        curl_multi_socket_action(multi, socket, flags, &stillRunning);
        inCurl = false;
        handOn();
        // Not from inside the signal of a notifier that the session owns.
        if (keep && keep.use_count() == 1)
            QTimer::singleShot(0, [keep] {});
    }

    void handOn()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            State* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            const auto it = std::find_if(running.begin(), running.end(), [raw](const auto& s) { return s.get() == raw; });
            if (it == running.end())
                continue;
            const CURLcode result = message->data.result;
            (*it)->result = result == CURLE_OK ? std::nullopt : std::optional(TransportError::fromCurl(result));
        }
        // A handler may start, stop or end transfers, or wait in an event loop that does.
        const QList<std::shared_ptr<State>> states = running;
        for (const std::shared_ptr<State>& state : states) {
            handOn(state);
            // After the handlers: the first bytes reach them before any alarm is touched.
            state->settle();
        }
    }

    // Gives one transfer's handlers what came for it, in order: the head, the body, the end.
    void handOn(const std::shared_ptr<State>& state)
    {
        // A handler of this transfer waits further up the stack: it goes on from there once
        // that handler has returned.
        if (state->inHandler)
            return;
        while (!state->over) {
            if (state->headRead && !state->headHanded) {
                state->headHanded = true;
                if (state->handlers.head) {
                    state->inHandler = true;
                    state->handlers.head(state->headStatus, state->headFields);
                    state->inHandler = false;
                }
            } else if (!state->inbox.isEmpty()) {
                state->handing.swap(state->inbox);
                bool going = true;
                if (state->handlers.body) {
                    state->inHandler = true;
                    going = state->handlers.body(QByteArrayView(state->handing));
                    state->inHandler = false;
                }
                state->handing.resize(0);
                if (!going)
                    stop(state);
            } else if (state->paused) {
                // What libcurl held comes into the inbox now, or on its next turn.
                state->paused = false;
                inCurl = true;
                curl_easy_pause(state->easy, CURLPAUSE_CONT);
                inCurl = false;
            } else if (state->result) {
                finish(state, *state->result);
            } else {
                return;
            }
        }
    }

    // A handler stopped its transfer: nothing more is handed on.
    void stop(const std::shared_ptr<State>& state)
    {
        if (state->over)
            return;
        state->over = true;
        state->handlers = {};
        state->stopAlarms();
        detach(state);
    }

    // Ends a transfer: out of the multi handle, then its end handler, once.
    void finish(const std::shared_ptr<State>& state, const std::optional<TransportError>& error)
    {
        if (state->over)
            return;
        state->over = true;
        state->stopAlarms();
        detach(state);
        auto end = std::move(state->handlers.end);
        state->handlers = {};
        if (end)
            end(error);
    }

    void attach(const std::shared_ptr<State>& state)
    {
        if (state->over)
            return;
        state->attached = curl_multi_add_handle(multi, state->easy) == CURLM_OK;
        if (!state->attached) {
            // Ends on the loop, as every transfer does.
            const std::weak_ptr<State> weak = state;
            QTimer::singleShot(0, q, [weak] {
                if (const std::shared_ptr<State> s = weak.lock(); s && s->session)
                    s->session->d->finish(s, TransportError{TransportError::Code::other, CURLE_FAILED_INIT});
            });
        }
    }

    void detach(const std::shared_ptr<State>& state)
    {
        running.removeOne(state);
        release(*state);
    }

    void release(State& state)
    {
        if (state.attached) {
            curl_multi_remove_handle(multi, state.easy);
            state.attached = false;
        }
        if (state.easy) {
            curl_easy_cleanup(state.easy);
            state.easy = nullptr;
        }
        if (state.headerList) {
            curl_slist_free_all(state.headerList);
            state.headerList = nullptr;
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
            state->headFields.clear();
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
        if ((status >= 100 && status < 200) || (status >= 300 && status < 400 && headerValue(state->headFields, "Location")))
            return length;
        state->headRead = true;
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

HttpSession::HttpSession()
    : d(std::make_unique<Private>(this))
{
}

HttpSession::~HttpSession()
{
    d.reset();
}

std::shared_ptr<HttpSession> makeHttpSession()
{
    auto session = std::make_shared<HttpSession>();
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
    state->url = request.url.toEncoded();
    state->body = request.body;
    state->idleLimit = timeouts.idle;
    state->clock = timeouts.clock;
    const std::weak_ptr<State> weak = state;
    // `quiet`: the alarm of the time without data, which looks when the data last came before
    // it ends the transfer.
    const auto alarm = [&state, &weak](bool quiet) -> std::unique_ptr<DeadlineClock::Alarm> {
        auto rang = [weak, quiet] {
            const std::shared_ptr<State> s = weak.lock();
            if (!s || !s->session)
                return;
            if (quiet) {
                const std::chrono::milliseconds since = s->now() - s->lastData;
                if (since < s->idleLimit) {
                    s->idleAlarm->start(s->idleLimit - since);
                    return;
                }
            }
            const std::shared_ptr<HttpSession> session = s->session; // outlives what the end handler does
            session->d->finish(s, TransportError{TransportError::Code::timedOut, CURLE_OPERATION_TIMEDOUT});
        };
        if (state->clock)
            return state->clock->alarm(std::move(rang));
        return std::make_unique<TimerAlarm>(std::move(rang));
    };
    state->headAlarm = alarm(false);
    state->idleAlarm = alarm(true);
    state->totalAlarm = alarm(false);

    CURL* easy = curl_easy_init();
    state->easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, state.get());
    curl_easy_setopt(easy, CURLOPT_URL, state->url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, readSize);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // From a secure address only to secure ones.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? "https" : "http,https");
    // The body is handed on as it was sent; ContentDecoder decodes it under our bounds.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Private::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Private::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(state->body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.constData());
    }
    HttpHeaders headers = request.headers;
    headers.emplaceBack("Accept-Encoding", "identity");
    for (const auto& [name, value] : std::as_const(headers))
        state->headerList = curl_slist_append(state->headerList, (name + ": " + value).constData());
    // No "Expect: 100-continue" pause before a larger body.
    state->headerList = curl_slist_append(state->headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headerList);

    state->headAlarm->start(timeouts.request);
    state->totalAlarm->start(timeouts.transfer);
    d->running.append(state);
    d->attach(state);
    return std::unique_ptr<HttpTransfer>(new HttpTransfer(state));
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
            .end = [self](const std::optional<TransportError>& error) { self->onEnd(error); },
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

void BufferedRequest::onEnd(const std::optional<TransportError>& error)
{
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
