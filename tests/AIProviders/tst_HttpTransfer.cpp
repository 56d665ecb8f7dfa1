#include "AIProviders/HttpTransfer.h"
#include "ChatEvents.h"
#include "LoopbackHttpServer.h"
#include "ManualClock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

Q_DECLARE_METATYPE(LoopbackHttpServer::Response)
Q_DECLARE_METATYPE(HttpTimeouts)

using Server = LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;
using ChatEvents::piece;

// ---- a resolver that does not answer --------------------------------------------------------

namespace {

// Names under this domain are looked up by a resolver that does not answer until the test lets
// it go (or 20 s have passed); every other name goes to the system's.
const char* const unanswered = "unanswered.test";

struct Resolver {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool answering = false;
};

Resolver& resolver()
{
    static Resolver r;
    return r;
}

void letLookUpsEnd()
{
    Resolver& r = resolver();
    std::unique_lock lock(r.mutex);
    r.answering = true;
    r.changed.notify_all();
    r.changed.wait_for(lock, 20s, [&r] { return r.waiting == 0; });
}

} // namespace

// In place of the C library's for every library of this process (the test is linked to export it).
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node && std::strcmp(node, unanswered) == 0) {
        Resolver& r = resolver();
        std::unique_lock lock(r.mutex);
        ++r.waiting;
        r.changed.notify_all();
        r.changed.wait_for(lock, 20s, [&r] { return r.answering; });
        --r.waiting;
        r.changed.notify_all();
        return EAI_AGAIN;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, result);
}

namespace {

// The longest the main thread went without running its loop while `during` ran.
template <class During>
std::chrono::milliseconds longestStall(During during)
{
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
    beat.start(5);
    during();
    longest = std::max(longest, since.elapsed());
    return std::chrono::milliseconds(longest);
}

// What a transfer's handlers saw, in order.
struct Seen {
    QStringList calls;
    QByteArray body;
    std::optional<HttpTransfer::End> end;
    bool inHandler = false;
    bool endInsideAHandler = false;
    bool heldDestroyedWhileRunning = false;
    qsizetype largestPiece = 0;
};

} // namespace

class HttpTransferTest : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase() { letLookUpsEnd(); }

    void nothingWaitsForALookUp_data();
    void nothingWaitsForALookUp();
    void handlersWaitingAndEndingTheirTransfer_data();
    void handlersWaitingAndEndingTheirTransfer();
    void aFastReplyComesInBoundedPieces();
    void eachRequestGoesAsAsked_data();
    void eachRequestGoesAsAsked();
    void limitsOnRealTime_data();
    void limitsOnRealTime();
};

void HttpTransferTest::nothingWaitsForALookUp_data()
{
    // How a transfer whose host name is being looked up ends.
    QTest::addColumn<QString>("ending");
    QTest::newRow("the transfer deleted") << "delete";
    QTest::newRow("aborted") << "abort";
    QTest::newRow("its head's limit") << "limit";
    QTest::newRow("its session let go with it") << "session";
}

void HttpTransferTest::nothingWaitsForALookUp()
{
    QFETCH(QString, ending);
    auto session = makeHttpSession();
    const int before = [] {
        std::lock_guard lock(resolver().mutex);
        return resolver().waiting;
    }();
    Seen seen;
    QElapsedTimer clock;
    clock.start();
    auto transfer = HttpTransfer::start(session, HttpRequest{QUrl(QStringLiteral("http://%1/v1/models").arg(unanswered))},
                                        HttpTimeouts{300ms, 300ms, 20s},
                                        {.end = [&](const HttpTransfer::End& end) { seen.end = end; }});
    // The look-up has begun, on libcurl's thread.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(resolver().mutex);
            return resolver().waiting > before;
        }(),
        10000);
    qint64 endedAt = -1;
    const auto stall = longestStall([&] {
        if (ending == QLatin1String("delete")) {
            transfer.reset();
        } else if (ending == QLatin1String("abort")) {
            transfer->abort();
        } else if (ending == QLatin1String("session")) {
            transfer.reset();
            session.reset();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(seen.end.has_value(), 10000);
            endedAt = clock.elapsed();
        }
    });
    QVERIFY2(stall < 1000ms, qPrintable(QStringLiteral("the main thread stood still %1 ms").arg(stall.count())));
    if (ending == QLatin1String("limit")) {
        QVERIFY(seen.end && seen.end->error);
        QCOMPARE(seen.end->error->code, TransportError::Code::timedOut);
        QVERIFY2(endedAt < 1500, qPrintable(QStringLiteral("a 300 ms limit told at %1 ms").arg(endedAt)));
    } else {
        QVERIFY(!seen.end);
    }
}

void HttpTransferTest::handlersWaitingAndEndingTheirTransfer_data()
{
    // What a handler does: wait in an event loop of its own while the test's clock passes a
    // limit, or end its own transfer, and what the transfer does after.
    // The one that acts: the head's, the body's on its second piece (once the transfer counts
    // the server's silence), or the end's.
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QString>("act");
    QTest::addColumn<QStringList>("calls"); // what the handlers saw, in order (pieces of the body as one)
    QTest::addColumn<int>("endError");     // -1: whole; else the TransportError::Code
    const int whole = -1;
    const int timedOut = int(TransportError::Code::timedOut);
    // Nothing is read while a handler waits: its wait is not the server's silence.
    QTest::newRow("body waits past the idle limit") << "body" << "wait idle" << QStringList{"head", "body", "end"} << whole;
    QTest::newRow("head waits past the idle limit") << "head" << "wait idle" << QStringList{"head", "body", "end"} << whole;
    // The head came whole before its handler ran.
    QTest::newRow("head waits past the head's limit") << "head" << "wait head" << QStringList{"head", "body", "end"} << whole;
    // The whole transfer's limit holds, but its end comes once the handler has returned.
    QTest::newRow("body waits past the whole limit") << "body" << "wait whole" << QStringList{"head", "body", "end"} << timedOut;
    QTest::newRow("head waits past the whole limit") << "head" << "wait whole" << QStringList{"head", "end"} << timedOut;
    QTest::newRow("body deletes its transfer") << "body" << "delete" << QStringList{"head", "body"} << whole;
    QTest::newRow("body aborts its transfer") << "body" << "abort" << QStringList{"head", "body"} << whole;
    QTest::newRow("head deletes its transfer") << "head" << "delete" << QStringList{"head"} << whole;
    QTest::newRow("body waits and its transfer is deleted meanwhile")
        << "body" << "wait, deleted" << QStringList{"head", "body"} << whole;
    QTest::newRow("body waits past the whole limit, then deletes its transfer")
        << "body" << "wait whole, delete" << QStringList{"head", "body"} << whole;
    QTest::newRow("end deletes its transfer") << "end" << "delete" << QStringList{"head", "body", "end"} << whole;
}

void HttpTransferTest::handlersWaitingAndEndingTheirTransfer()
{
    QFETCH(QString, handler);
    QFETCH(QString, act);
    QFETCH(QStringList, calls);
    QFETCH(int, endError);
    const auto clock = std::make_shared<ManualClock>();
    const HttpTimeouts limits{1s, 1s, 5s, clock};
    Server server;
    server.respond(Response::events({piece("first")}).gate().chunk(piece("second")).gate().chunk(piece("third")));
    auto session = makeHttpSession();
    std::unique_ptr<HttpTransfer> transfer;
    Seen seen;
    bool acted = false;
    // What every handler holds, and only they: it must outlive each call that holds it.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;

    const auto act_ = [&](const QString& who) {
        if (who != handler || (who == QLatin1String("body") && !seen.body.endsWith(piece("second")))
            || std::exchange(acted, true))
            return;
        const auto passLimit = [&](std::chrono::milliseconds by) {
            // In the handler's own loop, as a question window's: the server writes on meanwhile.
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                server.release();
                clock->advance(by);
                QTimer::singleShot(50, &loop, &QEventLoop::quit);
            });
            loop.exec();
        };
        if (act == QLatin1String("wait idle"))
            passLimit(2s);
        else if (act == QLatin1String("wait head"))
            passLimit(1500ms);
        else if (act.startsWith(QLatin1String("wait whole")))
            passLimit(6s);
        if (act == QLatin1String("wait, deleted")) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                transfer.reset();
                loop.quit();
            });
            loop.exec();
        }
        if (act.endsWith(QLatin1String("delete")))
            transfer.reset();
        else if (act == QLatin1String("abort"))
            transfer->abort();
        if (watched.expired())
            seen.heldDestroyedWhileRunning = true;
    };
    transfer = HttpTransfer::start(
        session, HttpRequest{server.url(QStringLiteral("/v1/chat/completions"))}, limits,
        HttpTransfer::Handlers{
            .head =
                [&, held](int, const HttpHeaders&) {
                    seen.calls << QStringLiteral("head");
                    seen.inHandler = true;
                    act_(QStringLiteral("head"));
                    seen.inHandler = false;
                },
            .body =
                [&, held](QByteArrayView bytes) {
                    if (seen.calls.last() != QLatin1String("body"))
                        seen.calls << QStringLiteral("body");
                    seen.body += bytes;
                    seen.inHandler = true;
                    act_(QStringLiteral("body"));
                    seen.inHandler = false;
                    // The next piece comes once this one was had (a handler that waits lets it
                    // come meanwhile).
                    server.release();
                    return true;
                },
            .end =
                [&, held](const HttpTransfer::End& end) {
                    seen.calls << QStringLiteral("end");
                    seen.endInsideAHandler = seen.inHandler;
                    seen.end = end;
                    act_(QStringLiteral("end"));
                },
        });
    held.reset();
    // The handler has done what the row asks (the first piece alone already ends the calls of some rows).
    QTRY_VERIFY_WITH_TIMEOUT(acted && seen.calls.endsWith(calls.last()) && seen.calls.size() >= calls.size(), 20000);
    // Nothing more comes, whatever the server still sends.
    server.release();
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 20000);
    QCOMPARE(seen.calls, calls);
    QVERIFY2(!seen.heldDestroyedWhileRunning, "what the handler holds was destroyed while it ran");
    QVERIFY2(!seen.endInsideAHandler, "the transfer ended inside one of its handlers");
    if (calls.last() == QLatin1String("end")) {
        QVERIFY(seen.end);
        QCOMPARE(seen.end->error ? int(seen.end->error->code) : -1, endError);
        if (endError < 0)
            QCOMPARE(seen.body, piece("first") + piece("second") + piece("third"));
    }
    QCOMPARE(clock->armed(), 0);
}

void HttpTransferTest::aFastReplyComesInBoundedPieces()
{
    // A reply written faster than it is read reaches its handler in pieces of about one read,
    // never gathered whole.
    QByteArray body;
    while (body.size() < 16 * 1024 * 1024)
        body += piece(QString(1000, QLatin1Char('x')));
    Server server;
    server.respond(Response::sized(200, body, "text/event-stream"));
    auto session = makeHttpSession();
    Seen seen;
    qint64 received = 0;
    auto transfer = HttpTransfer::start(session, HttpRequest{server.url(QStringLiteral("/v1/chat/completions"))},
                                        HttpTimeouts{20s, 20s, 60s},
                                        {.body =
                                             [&](QByteArrayView bytes) {
                                                 received += bytes.size();
                                                 seen.largestPiece = std::max(seen.largestPiece, bytes.size());
                                                 return true;
                                             },
                                         .end = [&](const HttpTransfer::End& end) { seen.end = end; }});
    QTRY_VERIFY_WITH_TIMEOUT(seen.end.has_value(), 60000);
    QVERIFY(!seen.end->error);
    QCOMPARE(received, body.size());
    QVERIFY2(seen.largestPiece <= 256 * 1024, qPrintable(QString::number(seen.largestPiece)));
}

void HttpTransferTest::eachRequestGoesAsAsked_data()
{
    // Two requests of one session, the second once the first has ended: the second goes on the
    // wire as it was asked, with nothing of the first, however the first ended.
    QTest::addColumn<QByteArray>("firstMethod");
    QTest::addColumn<QString>("firstEnd"); // whole, refused (a 404), redirected, stopped (by its body handler)
    QTest::addColumn<QByteArray>("nextMethod");
    QTest::newRow("a POST, then a GET") << QByteArray("POST") << "whole" << QByteArray("GET");
    QTest::newRow("a GET, then a POST") << QByteArray("GET") << "whole" << QByteArray("POST");
    QTest::newRow("a method of its own, then a POST") << QByteArray("DELETE") << "whole" << QByteArray("POST");
    QTest::newRow("a POST, then a method of its own") << QByteArray("POST") << "whole" << QByteArray("PUT");
    QTest::newRow("a refused POST, then a GET") << QByteArray("POST") << "refused" << QByteArray("GET");
    QTest::newRow("a redirected GET, then a POST") << QByteArray("GET") << "redirected" << QByteArray("POST");
    QTest::newRow("a POST stopped by its reader, then a GET") << QByteArray("POST") << "stopped" << QByteArray("GET");
}

void HttpTransferTest::eachRequestGoesAsAsked()
{
    QFETCH(QByteArray, firstMethod);
    QFETCH(QString, firstEnd);
    QFETCH(QByteArray, nextMethod);
    Server server;
    if (firstEnd == QLatin1String("refused")) {
        server.respond(Response::withStatus(404, R"({"error":{"message":"no"}})"));
    } else if (firstEnd == QLatin1String("redirected")) {
        server.respond(Response::withStatus(307).header("Location", server.url(QStringLiteral("/moved")).toEncoded()));
        server.respond(Response::events({piece("first")}));
    } else {
        server.respond(Response::events({piece("first")}).gate().chunk(piece("more")));
    }
    server.respond(Response::events({piece("next")}));
    auto session = makeHttpSession();
    const auto request = [&server](const QByteArray& method, const QByteArray& path, const QByteArray& header) {
        HttpRequest r{server.url(QString::fromLatin1(path)), method, {{header, "yes"}}, {}};
        if (method != "GET")
            r.body = path + " body";
        return r;
    };

    Seen first;
    auto transfer = HttpTransfer::start(session, request(firstMethod, "/first", "X-First"), HttpTimeouts{20s, 20s, 60s},
                                        {.body =
                                             [&](QByteArrayView bytes) {
                                                 first.body += bytes;
                                                 if (firstEnd == QLatin1String("stopped"))
                                                     return false;
                                                 server.release();
                                                 return true;
                                             },
                                         .end = [&](const HttpTransfer::End& end) { first.end = end; }});
    if (firstEnd == QLatin1String("stopped")) {
        QTRY_VERIFY_WITH_TIMEOUT(!first.body.isEmpty(), 20000);
        QVERIFY(!first.end);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(first.end.has_value(), 20000);
        QVERIFY(!first.end->error);
    }
    transfer.reset();

    Seen next;
    transfer = HttpTransfer::start(session, request(nextMethod, "/next", "X-Next"), HttpTimeouts{20s, 20s, 60s},
                                   {.body =
                                        [&](QByteArrayView bytes) {
                                            next.body += bytes;
                                            return true;
                                        },
                                    .end = [&](const HttpTransfer::End& end) { next.end = end; }});
    QTRY_VERIFY_WITH_TIMEOUT(next.end.has_value(), 20000);
    QVERIFY(!next.end->error);
    QCOMPARE(next.body, piece("next"));
    const QList<Server::Request> sent = server.requests("/next");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].method, nextMethod);
    QCOMPARE(sent[0].header("X-Next"), std::optional<QByteArray>("yes"));
    QVERIFY2(!sent[0].hasHeader("X-First"), "a header of the request before went again");
    QCOMPARE(sent[0].body, nextMethod == "GET" ? QByteArray() : QByteArray("/next body"));
    QCOMPARE(sent[0].hasHeader("Content-Length"), nextMethod != "GET");
}

void HttpTransferTest::limitsOnRealTime_data()
{
    // Without a clock of the test's, each limit is real time: it ends the transfer once it has
    // passed and not before, and pieces that keep coming keep only the silence's limit away.
    QTest::addColumn<Response>("response");
    QTest::addColumn<HttpTimeouts>("limits");
    QTest::addColumn<int>("atLeast"); // ms from the start
    QTest::addColumn<bool>("letGoOfSession"); // the end handler lets go of the transfer and the session
    Response trickle = Response::events({});
    for (int i = 0; i < 200; ++i)
        trickle.chunk(piece(QStringLiteral("p"))).wait(40);
    QTest::newRow("no head") << Response::stalledHead() << HttpTimeouts{300ms, 20s, 20s} << 300 << false;
    QTest::newRow("silence after a piece") << Response::events({piece("first")}).stall() << HttpTimeouts{20s, 300ms, 20s}
                                           << 300 << false;
    QTest::newRow("pieces past the whole limit") << trickle << HttpTimeouts{20s, 250ms, 900ms} << 900 << false;
    QTest::newRow("no head, and the end lets go of the session")
        << Response::stalledHead() << HttpTimeouts{300ms, 20s, 20s} << 300 << true;
}

void HttpTransferTest::limitsOnRealTime()
{
    QFETCH(Response, response);
    QFETCH(HttpTimeouts, limits);
    QFETCH(int, atLeast);
    QFETCH(bool, letGoOfSession);
    Server server;
    server.respond(response);
    auto session = makeHttpSession();
    const std::weak_ptr<HttpSession> watched = session;
    Seen seen;
    int pieces = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 endedAt = -1;
    std::unique_ptr<HttpTransfer> transfer;
    transfer = HttpTransfer::start(session, HttpRequest{server.url(QStringLiteral("/v1/chat/completions"))}, limits,
                                   {.body =
                                        [&](QByteArrayView bytes) {
                                            pieces += int(QByteArrayView(bytes).count("data:"));
                                            return true;
                                        },
                                    .end =
                                        [&](const HttpTransfer::End& end) {
                                            endedAt = elapsed.elapsed();
                                            seen.end = end;
                                            if (letGoOfSession) {
                                                transfer.reset();
                                                session.reset();
                                            }
                                        }});
    QTRY_VERIFY_WITH_TIMEOUT(seen.end.has_value(), 30000);
    QVERIFY2(endedAt >= atLeast, qPrintable(QStringLiteral("ended at %1 ms").arg(endedAt)));
    QVERIFY(seen.end->error);
    QCOMPARE(seen.end->error->code, TransportError::Code::timedOut);
    if (QByteArrayView(QTest::currentDataTag()).startsWith("pieces"))
        QVERIFY2(pieces >= 5, qPrintable(QStringLiteral("%1 pieces before the whole limit").arg(pieces)));
    if (letGoOfSession)
        QTRY_VERIFY_WITH_TIMEOUT(watched.expired(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
}

QTEST_GUILESS_MAIN(HttpTransferTest)
#include "tst_HttpTransfer.moc"
