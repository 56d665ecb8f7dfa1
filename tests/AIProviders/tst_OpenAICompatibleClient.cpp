/*
 * Tests a streaming chat client and its model-list request against loopback HTTP/1.1 and HTTP/2
 * servers, which play back scripted replies: gated chunks, stalls, cuts, compressed bodies and
 * closes. The `read` helper connects a stream's delta, finished and failed signals to a `Reading`,
 * and `readReply` runs the event loop until that stream has ended. The `client()` member builds
 * each client over `m_manager`, a session that `init` makes fresh before each test and that trusts
 * the loopback servers' certificate authority. Data-driven tests pair each scripted reply with the
 * pieces, error and note the stream must report. Time limits run on a `ManualClock` that the test
 * advances, so results do not depend on scheduling, and proxy variables are restored once a test
 * that sets them is done.
 */
#include "AIProviders/OpenAICompatibleClient.h"
#include "ChatEvents.h"
#include "Compressed.h"
#include "LoopbackHttp2Server.h"
#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "RefusingPort.h"
#include "SecurityCore/PrivacyLog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <ctime>

#include <malloc.h>

// Registers these types with Qt's meta-type system so that QTest data columns and QFETCH can carry
// them; a column of an unregistered type does not compile.
Q_DECLARE_METATYPE(AIProviderID)
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)
Q_DECLARE_METATYPE(HttpTimeouts)
Q_DECLARE_METATYPE(LoopbackHttpServer::Setup)

using Server = LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;
using ChatEvents::done;
using ChatEvents::piece;

namespace {

// The base URL is the server's "/v1", so a chat request lands on "/v1/chat/completions" and a
// model list on "/v1/models", as requestOnTheWire and headersPerProvider check; "test-model" is
// the model name the request body must carry.
AIConfiguration configurationFor(const Server& server, AIProviderID provider = AIProviderID::openAICompatible)
{
    return AIConfiguration{provider, QStringLiteral("r"), server.url("/v1"), QStringLiteral("test-model")};
}

// Everything a stream delivered.
struct Reading {
    QStringList pieces;
    QList<int> chunksSentAtPiece; // what the server had sent when each piece arrived
    bool finished = false;
    // Set by `failed`; it stays empty for a stream that finished.
    std::optional<AIError> error;
    // Counts both `finished` and `failed`, so a test can require that a stream ends exactly once
    // and never reports both.
    int ends = 0;

    // True once either ending signal has come; `readReply` and the QTRY checks poll it.
    bool over() const { return ends > 0; }
};

// The stream is the context object of each connection, so the connections die with it; `r` is
// captured by reference and must outlive every signal the stream can still send.
void read(AIStream* stream, Reading& r, const Server* server = nullptr)
{
    // With a server given, the number of chunks sent so far is recorded beside each piece, which
    // lets a test prove that a piece was handed on before the next chunk left the server.
    QObject::connect(stream, &AIStream::delta, stream, [&r, server](const QString& text) {
        r.pieces << text;
        if (server)
            r.chunksSentAtPiece << server->chunksSent();
    });
    // Marks a successful end; `ends` goes up on this path as well, so a stray second ending shows
    // as a count of 2.
    QObject::connect(stream, &AIStream::finished, stream, [&r] {
        r.finished = true;
        ++r.ends;
    });
    // Keeps the last error reported; `ends` shows whether more than one came.
    QObject::connect(stream, &AIStream::failed, stream, [&r](const AIError& e) {
        r.error = e;
        ++r.ends;
    });
}

// A stream of `configuration` read to its end (the caller checks that it ended).
Reading readReply(const OpenAICompatibleClient& client, const AIConfiguration& configuration)
{
    // The stream lives only in this function, so it is destroyed on return, after it ended or
    // after the wait ran out.
    auto stream = client.streamCompletion(configuration, "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    // A stream that has not ended within 10 s returns unfinished; the caller's check of `over()`
    // is what fails then.
    static_cast<void>(QTest::qWaitFor([&r] { return r.over(); }, 10000));
    return r;
}

// One reply of a fresh server streamed through the client, read to its end.
Reading readReply(const OpenAICompatibleClient& client, const Response& response, Server::Setup setup = {})
{
    // The server must outlive the stream; the nested `readReply` returns before `server` goes out
    // of scope.
    Server server(setup);
    server.respond(response);
    return readReply(client, configurationFor(server));
}

// How a reply travels: in plain, or over TLS with its close_notify at the close or without.
enum class Wire { plain, tls, tlsWithoutNotify };

// The first field of `Setup` turns TLS on, so any wire other than plain is served over TLS.
Server::Setup setupFor(Wire wire)
{
    return Server::Setup{wire != Wire::plain};
}

// Only the close_notify flag changes; the rest of the scripted reply is passed through as it was.
Response over(Wire wire, Response response)
{
    response.closeWithoutNotify = wire == Wire::tlsWithoutNotify;
    return response;
}

// Used as the `%s` prefix of the row names built in `bodyEndingShortOfItsFraming_data`.
const char* nameOf(Wire wire)
{
    return wire == Wire::plain ? "http" : wire == Wire::tls ? "https" : "https, no close_notify";
}

// How a request reaches its server: over HTTP/1.1 in plain, over TLS or through the environment's
// proxy, or over HTTP/2 (with TLS).
enum class Road { http1, https1, http1ThroughAProxy, h2 };

// Row-name prefixes for `aRequestOnAConnectionItsServerIsClosing_data`; the final `return {}`
// covers a value outside the four enumerators.
QByteArray nameOf(Road road)
{
    switch (road) {
    case Road::http1: return "http/1.1";
    case Road::https1: return "https/1.1";
    case Road::http1ThroughAProxy: return "http/1.1 through a proxy";
    case Road::h2: return "h2";
    }
    return {};
}

// What a request meets on a connection its server is closing (see the fixtures' `Closing`).
enum class Meets {
    closedIdly,          // HTTP/1.1: at once after the last answer, seen before the next request
    closedAsItIsWritten, // HTTP/1.1: as the client writes, before a byte of it came
    closedOnceItsHeadIsRead,
    closedOnceRead,
    goAway, // HTTP/2 from here on
    goAwayNamingTheFirst,
    refusedStream,
    goAwayNamingIt,
    resetWithInternalError,
    partOfAReply,
};

// Any value past the first three, including `closedOnceRead` and the HTTP/2 ones, maps to
// `onceRead`; only HTTP/1.1 rows reach this function.
LoopbackHttpServer::Closing http1Closing(Meets meets)
{
    switch (meets) {
    case Meets::closedIdly: return LoopbackHttpServer::Closing::idly;
    case Meets::closedAsItIsWritten: return LoopbackHttpServer::Closing::asItIsWritten;
    case Meets::closedOnceItsHeadIsRead: return LoopbackHttpServer::Closing::onceItsHeadIsRead;
    default: return LoopbackHttpServer::Closing::onceRead;
    }
}

// Each HTTP/1.1 value falls to `closeOnly`, which is what the HTTP/2 rows that pass
// `closedOnceRead` rely on.
LoopbackHttp2Server::Closing http2Closing(Meets meets)
{
    using Closing = LoopbackHttp2Server::Closing;
    switch (meets) {
    case Meets::goAway: return Closing::goAway;
    case Meets::goAwayNamingTheFirst: return Closing::goAwayNamingTheFirst;
    case Meets::refusedStream: return Closing::refusedStream;
    case Meets::goAwayNamingIt: return Closing::goAwayNamingIt;
    case Meets::resetWithInternalError: return Closing::resetWithInternalError;
    case Meets::partOfAReply: return Closing::partOfAReply;
    default: return Closing::closeOnly;
    }
}

// "http_proxy" set to `proxy` and "no_proxy" unset while it lives.
class ProxyOfTheEnvironment {
public:
    // The members below are initialised before this body runs, so they hold the environment as it
    // was before these changes.
    explicit ProxyOfTheEnvironment(const QByteArray& proxy)
    {
        qputenv("http_proxy", proxy);
        qunsetenv("no_proxy");
    }
    // A null saved value means that the variable was unset, and it is unset again; an empty but
    // set value is written back as it was.
    ~ProxyOfTheEnvironment()
    {
        for (const auto& [name, saved] : {std::pair{"http_proxy", m_proxy}, std::pair{"no_proxy", m_noProxy}}) {
            if (saved.isNull())
                qunsetenv(name);
            else
                qputenv(name, saved);
        }
    }
    // A copy would restore the environment twice, the second time over whatever came in between.
    ProxyOfTheEnvironment(const ProxyOfTheEnvironment&) = delete;
    ProxyOfTheEnvironment& operator=(const ProxyOfTheEnvironment&) = delete;

private:
    // Default member initialisers run ahead of the constructor body, so these capture the values
    // from before the change.
    const QByteArray m_proxy = qgetenv("http_proxy");
    const QByteArray m_noProxy = qgetenv("no_proxy");
};

} // namespace

// Declared outside the anonymous namespace, after it closes, so that QFETCH can take these enums
// as column types.
Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(Meets)

class OpenAICompatibleClientTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each of its data rows, so each row starts with a session
    // that holds no connections from earlier rows.
    void init();

    void eachPieceArrivesBeforeTheNextChunkIsSent();
    void requestOnTheWire();
    void streamsThatEndWithoutPieces_data();
    void streamsThatEndWithoutPieces();
    void doneStopsReadingAndLeavesTheRest();
    void errorsAndEndingsInsideTheReply_data();
    void errorsAndEndingsInsideTheReply();
    void failuresSayWhatFailed_data();
    void failuresSayWhatFailed();
    void headLimitCountsUntilTheHeadIsWhole();
    void failingStatuses_data();
    void failingStatuses();
    void longErrorBodyIsCutAndNotAwaited();
    void timeOuts_data();
    void timeOuts();
    void wholeTransferLimitDespiteData();
    void limitsOnRealTime();
    void readerCancellingAfterTheFirstPiece_data();
    void readerCancellingAfterTheFirstPiece();
    void readerWaitingInItsSlotHoldsNothingUp_data();
    void readerWaitingInItsSlotHoldsNothingUp();
    void proxyOfTheEnvironment_data();
    void proxyOfTheEnvironment();
    void redirections_data();
    void redirections();
    void closedPort();
    void aRequestOnAConnectionItsServerIsClosing_data();
    void aRequestOnAConnectionItsServerIsClosing();
    void aServerThatSpeaksNoHttp_data();
    void aServerThatSpeaksNoHttp();
    void closedMidLine();
    void floodWithoutLineBreaks();
    void replyLargerThanAnyModelWrites_data();
    void replyLargerThanAnyModelWrites();
    void replyAtTheDefaultBound();
    void keptStartOfAReplyIsBounded();
    void bodyEndingShortOfItsFraming_data();
    void bodyEndingShortOfItsFraming();
    void compressedReplies_data();
    void compressedReplies();
    void headersPerProvider_data();
    void headersPerProvider();
    void keyThatWouldBreakTheHeader_data();
    void keyThatWouldBreakTheHeader();
    void streamsShareOneManager();
    void modelList_data();
    void modelList();
    void modelListTransportFailureIsPassedOn();
    void modelListCutShortIsALostConnection();
    void compressedModelList_data();
    void compressedModelList();
    void modelListOwnerGoneMeansNoCallback();
    void secretsNeverReachTheLog();

private:
    // With no timeouts given, `HttpTimeouts{}` stands, and the reply bound is the client's
    // default; tests that need limits short enough to reach, or the 1 MiB bound, pass them here.
    OpenAICompatibleClient client(HttpTimeouts timeouts = {},
                                  qint64 replyLimit = OpenAICompatibleClient::defaultReplyLimit) const
    {
        return OpenAICompatibleClient(m_manager, OpenAICompatibleClient::AppAttribution{"https://ref.test/", "Corvish"},
                                      timeouts, replyLimit);
    }

    // Shared by every client that `client()` builds in one test, so their requests go through one
    // session; `streamsShareOneManager` and the connection-reuse rows depend on that.
    std::shared_ptr<HttpSession> m_manager;
};

// A new session per test keeps connections kept alive by one test out of the counts of the next.
void OpenAICompatibleClientTest::init()
{
    // It trusts the loopback servers' certificate, as a system trusts a provider's.
    m_manager = makeHttpSession({LoopbackHttpServer::certificateAuthority()});
}

// Proves that the client hands each piece on as soon as its line arrives instead of waiting for
// the rest of the body.
void OpenAICompatibleClientTest::eachPieceArrivesBeforeTheNextChunkIsSent()
{
    Server server;
    // Chunk 1 carries "Hel"; each gate holds the next chunk until `release()`, and ", world" and
    // the end marker leave together as chunks 3 and 4.
    server.respond(Response::events({piece("Hel")}).gate().chunk(piece("lo")).gate().chunk(piece(", world")).chunk(done));
    auto stream = client().streamCompletion(configurationFor(server), "k", "sys", "user");
    Reading r;
    read(stream.get(), r, &server);
    // Each gate opens only once the piece before it has been handed on.
    connect(stream.get(), &AIStream::delta, &server, [&server] { server.release(); });
    QTRY_VERIFY(r.over());
    QCOMPARE(r.pieces, (QStringList{"Hel", "lo", ", world"}));
    // Piece 1 came with 1 chunk sent and piece 2 with 2; the third piece can arrive with 3 or 4
    // chunks sent, as the end marker has no gate before it, so only the first two are compared.
    QCOMPARE(r.chunksSentAtPiece.mid(0, 2), (QList<int>{1, 2}));
    QVERIFY(r.finished);
    QCOMPARE(stream->state(), AIStream::State::finished);
}

// Checks method, target, headers and JSON body of one chat request exactly as the server received
// them.
void OpenAICompatibleClientTest::requestOnTheWire()
{
    Server server;
    server.respond(Response::events({piece("x"), done}));
    // The fifth argument is the temperature, found again in the body as 0.5.
    auto stream = client().streamCompletion(configurationFor(server), "sk-1", "Be brief.", "Say ok", 0.5);
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QCOMPARE(server.requests().size(), 1);
    const auto request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v1/chat/completions"));
    QCOMPARE(request.header("Accept"), std::optional<QByteArray>("text/event-stream"));
    QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    // The client asks for an uncompressed body; `compressedReplies` covers servers that compress
    // all the same.
    QCOMPARE(request.header("Accept-Encoding"), std::optional<QByteArray>("identity"));
    QVERIFY(!request.hasHeader("Cookie"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QCOMPARE(body.value("model").toString(), QStringLiteral("test-model"));
    QCOMPARE(body.value("stream"), QJsonValue(true));
    QCOMPARE(body.value("temperature").toDouble(), 0.5);
    // Message 0 carries the system text and message 1 the user text, in that order.
    QCOMPARE(body.value("messages").toArray().at(0).toObject().value("content").toString(), QStringLiteral("Be brief."));
    QCOMPARE(body.value("messages").toArray().at(1).toObject().value("content").toString(), QStringLiteral("Say ok"));
}

// Each row is a 200 reply that holds no content piece; the stream must finish cleanly with nothing
// handed on.
void OpenAICompatibleClientTest::streamsThatEndWithoutPieces_data()
{
    QTest::addColumn<Response>("response");
    // Lines starting with ':' are event-stream comments, and "event" and "id" fields carry no
    // data, so none of these rows yields a piece.
    QTest::newRow("comments and blank lines") << Response::events({": hello\n\n", ":\r\n\r\n", "event: ping\nid: 3\n\n"});
    // A whole completion body without a "delta" gives no piece to the streaming reader and is not
    // taken as an error either.
    QTest::newRow("plain JSON body")
        << Response::withStatus(200, R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})");
    // Lines that are not events, and a data line whose JSON does not parse, are skipped rather
    // than ending the stream with an error.
    QTest::newRow("garbage lines") << Response::events({"\x01\x02garbage\n", "data: {not json\n", "data: \xff\xfe\n\n"});
    QTest::newRow("empty body") << Response::events({});
}

void OpenAICompatibleClientTest::streamsThatEndWithoutPieces()
{
    QFETCH(Response, response);
    const Reading r = readReply(client(), response);
    QVERIFY(r.over());
    QVERIFY(r.finished);
    QCOMPARE(r.pieces, QStringList{});
    // Exactly one ending: finished, never also failed.
    QCOMPARE(r.ends, 1);
}

// The limits of 5 s are no shorter than the default QTRY wait, so the stream ending within that
// wait points to the end marker and not to a time limit.
void OpenAICompatibleClientTest::doneStopsReadingAndLeavesTheRest()
{
    Server server;
    // After the end marker the server sends garbage and then never finishes: the stream must not
    // wait for it, and must not hand on anything after the marker.
    server.respond(Response::events({piece("a"), done + piece("after"), "\x00\x01 not an event\n"}).stall());
    // Judging by `timeOuts_data`, the three durations are the limits for the head, for idle time
    // and for the whole transfer.
    auto stream = client(HttpTimeouts{5s, 5s, 10s}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QVERIFY(r.finished);
    QCOMPARE(r.pieces, QStringList{"a"});
    // The server stalls and never closes, so the one connection closed must have been closed by
    // the client once it met the marker.
    QTRY_COMPARE(server.connectionsClosedByClient(), 1);
}

void OpenAICompatibleClientTest::errorsAndEndingsInsideTheReply_data()
{
    // What the provider says of the reply's end inside a 200 reply: an error ends it as an error
    // in the provider's words, whatever came before, also when the whole body is an error in
    // place of a stream; a reply stopped at the model's length limit, filtered or stopped for
    // another reason is told, and one filtered before any text is the filter's refusal.
    QTest::addColumn<Response>("response");
    // `error` and `message` are compared apart: the first is the description the user sees, the
    // second the provider's own words.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error");   // empty: the stream finishes
    QTest::addColumn<QString>("message"); // what the provider said
    QTest::addColumn<QString>("note");    // what the card is to say of a finished reply
    // An error object and the finish reason "error" on one line, with an empty content delta.
    const QByteArray disconnected =
        R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})" "\n\n";
    // Every error row expects this description; only `message` tells the rows apart.
    const QString reported = AIError::reportedInReply({}).description();
    // Builds one data line that carries `content` and `finish_reason`; an empty `content` gives a
    // delta with an empty string.
    const auto ending = [](const QByteArray& content, const QByteArray& reason) {
        return R"(data: {"choices":[{"delta":{"content":")" + content + R"("},"finish_reason":")" + reason + R"("}]})" "\n\n";
    };
    QTest::newRow("an error after some text")
        << Response::events({piece("one"), piece("two"), disconnected, done}) << QStringList{"one", "two"} << reported
        << "Provider disconnected unexpectedly" << "";
    QTest::newRow("an error before any text") << Response::events({disconnected}) << QStringList{} << reported
                                              << "Provider disconnected unexpectedly" << "";
    QTest::newRow("an error object alone, then the end marker")
        << Response::events({R"(data: {"error":{"message":"overloaded","code":"overloaded"}})" "\n\n", done})
        << QStringList{} << reported << "overloaded" << "";
    // The finish reason "error" with no error object: the text "b" on the line is still handed on,
    // and the provider message stays empty.
    QTest::newRow("the reason error, with text on its line")
        << Response::events({piece("a"), R"(data: {"choices":[{"delta":{"content":"b"},"finish_reason":"error"}]})" "\n\n"})
        << QStringList{"a", "b"} << reported << "" << "";
    // No end marker; the sized body ends at its length, and the error in it still decides the
    // ending.
    QTest::newRow("an error in a sized body") << Response::sized(200, piece("one") + disconnected, "text/event-stream")
                                              << QStringList{"one"} << reported << "Provider disconnected unexpectedly"
                                              << "";
    QTest::newRow("a JSON error in place of a stream")
        << Response::withStatus(200, R"({"error":{"message":"Model is overloaded"}})") << QStringList{} << reported
        << "Model is overloaded" << "";
    // The JSON error spreads over several lines and runs until the close, so the client has to
    // read it whole as one document, not line by line.
    QTest::newRow("a JSON error in place of a stream, over lines, to the close")
        << Response::untilClosed("{\n  \"error\": {\n    \"message\": \"Model is overloaded\"\n  }\n}\n", "application/json")
        << QStringList{} << reported << "Model is overloaded" << "";
    // The pieces stand and the stream finishes, but `replyNoteKey()` names the length limit.
    QTest::newRow("stopped at the length limit")
        << Response::events({piece("one"), ending("two", "length"), done}) << QStringList{"one", "two"} << QString()
        << QString() << "ai.reply.lengthLimit";
    QTest::newRow("stopped as it meant to")
        << Response::events({piece("one"), R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" "\n\n", done})
        << QStringList{"one"} << QString() << QString() << "";
    QTest::newRow("filtered after some text")
        << Response::events({piece("one"), ending("", "content_filter"), done}) << QStringList{"one"} << QString()
        << QString() << "ai.reply.filtered";
    QTest::newRow("filtered, to the close")
        << Response::untilClosed(piece("one") + ending("two", "content_filter"), "text/event-stream")
        << QStringList{"one", "two"} << QString() << QString() << "ai.reply.filtered";
    // With no text before the filter, the stream fails with the filter's error instead of
    // finishing with a note.
    QTest::newRow("filtered before any text") << Response::events({ending("", "content_filter"), done}) << QStringList{}
                                              << AIError::contentFiltered().description() << QString() << "";
    // Any finish reason other than "stop", "length", "content_filter" or "error" gives the
    // stopped-early note here.
    QTest::newRow("stopped for another reason")
        << Response::events({piece("one"), ending("", "tool_calls"), done}) << QStringList{"one"} << QString() << QString()
        << "ai.reply.stoppedEarly";
    // The last word stands: a reason, then more text and its end.
    QTest::newRow("a reason, then the end")
        << Response::events({piece("one"), ending("", "content_filter"), ending("two", "stop"), done})
        << QStringList{"one", "two"} << QString() << QString() << "";
}

// The stream must end exactly once, with the given pieces, error description, provider words and
// note key.
void OpenAICompatibleClientTest::errorsAndEndingsInsideTheReply()
{
    QFETCH(Response, response);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, note);
    Server server;
    server.respond(response);
    auto stream = client().streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QCOMPARE(r.ends, 1);
    QCOMPARE(r.pieces, pieces);
    QCOMPARE(r.error ? r.error->description() : QString(), error);
    QCOMPARE(r.error ? r.error->providerMessage : QString(), message);
    // A stream with no note compares as an empty string, the value used by rows that expect none.
    QCOMPARE(stream->replyNoteKey().value_or(QString()), note);
}

// Each row ends before a usable HTTP reply, and the stream and the model list must both report the
// same description.
void OpenAICompatibleClientTest::failuresSayWhatFailed_data()
{
    // Each failure below HTTP says what failed, for a stream and for a model list alike.
    QTest::addColumn<Response>("response");
    QTest::addColumn<Server::Setup>("setup");
    QTest::addColumn<bool>("trusted");          // the client trusts the server's certificate
    QTest::addColumn<bool>("redirectToPlain"); // the server sends the request on to a plain address
    QTest::addColumn<AIError>("expected");
    const Response reply = Response::events({piece("x"), done});
    // The first field of `Setup` turns TLS on.
    const Server::Setup tls{true};
    // `trusted` is false, so the test builds a client over a session made without the loopback
    // authority.
    QTest::newRow("a certificate this computer does not trust")
        << reply << tls << false << false << AIError::networkUnavailable(NetworkFailure::untrustedCertificate);
    // The HTTPS server redirects to a plain HTTP server; following it would send the request in
    // the clear.
    QTest::newRow("https sent on to http") << reply << tls << true << true
                                           << AIError::networkUnavailable(NetworkFailure::redirectRefused);
    // A single header line of 1 MiB is expected to be refused as an invalid response rather than
    // read into memory.
    Response bigHeader = reply;
    bigHeader.header("X-Padding", QByteArray(1024 * 1024, 'a'));
    QTest::newRow("a header line of 1 MB") << bigHeader << Server::Setup{} << true << false << AIError::invalidResponse();
    // `ownHead` with nothing written before `close()` makes the server close without sending a
    // byte.
    Response silent;
    silent.ownHead = true;
    silent.close();
    QTest::newRow("closed without a byte") << silent << Server::Setup{} << true << false << AIError::modelDidNotRespond();
    QTest::newRow("closed without a byte, over TLS") << silent << tls << true << false << AIError::modelDidNotRespond();
    // Over TLS the server now also skips its close_notify; the outcome must not change.
    silent.closeWithoutNotify = true;
    QTest::newRow("closed without a byte, over TLS, no close_notify")
        << silent << tls << true << false << AIError::modelDidNotRespond();
}

// Checks both request kinds against the same expected failure, with the same server setup.
void OpenAICompatibleClientTest::failuresSayWhatFailed()
{
    QFETCH(Response, response);
    QFETCH(Server::Setup, setup);
    QFETCH(bool, trusted);
    QFETCH(bool, redirectToPlain);
    QFETCH(AIError, expected);
    Server server(setup);
    // Counts any request the redirection could have led to; `plain.requests()` must stay empty.
    Server plain;
    plain.setHandler([](const Server::Request&) { return Response::events({piece("insecure"), done}); });
    if (redirectToPlain)
        server.setHandler([&plain](const Server::Request& request) {
            // 307 keeps the method and body, and the path is kept, so only the scheme and port
            // change.
            return Response::withStatus(307).header("Location", plain.url(QString::fromUtf8(request.path())).toEncoded());
        });
    else
        server.setHandler([response](const Server::Request&) { return response; });
    // An untrusted row uses a session without the loopback authority; the others use the shared
    // one.
    const OpenAICompatibleClient c(trusted ? m_manager : makeHttpSession(),
                                   OpenAICompatibleClient::AppAttribution{"https://ref.test/", "Corvish"});
    const Reading r = readReply(c, configurationFor(server));
    QVERIFY(r.over());
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), expected.description());
    QCOMPARE(r.pieces, QStringList{});

    std::optional<OpenAICompatibleClient::ModelListResult> listed;
    // The callback is bound to `this`, which outlives the wait below.
    c.fetchModels(configurationFor(server), "k", this, [&](const auto& result) { listed = result; });
    QTRY_VERIFY(listed);
    QVERIFY(!listed->has_value());
    // A model list reports failures below HTTP as a `TransportError`, mapped here to an AIError so
    // that both paths compare on one description.
    const AIError told = std::holds_alternative<TransportError>(listed->error())
                             ? OpenAICompatibleClient::map(std::get<TransportError>(listed->error()), false)
                             : std::get<AIError>(listed->error());
    QCOMPARE(told.description(), expected.description());
    QCOMPARE(plain.requests().size(), 0);
}

// Per the head limit of 600 ms and idle limit of 500 ms: each field arrives 200 ms after the last,
// within the idle limit, yet after three steps the head has waited 600 ms and the stream must end.
void OpenAICompatibleClientTest::headLimitCountsUntilTheHeadIsWhole()
{
    // A head that trickles in, a field now and then, each within the idle limit, ends at the
    // head's limit all the same.
    const auto clock = std::make_shared<ManualClock>();
    Response trickle;
    trickle.ownHead = true;
    // The gate before the status line holds back even that until the first release, so the head
    // grows one line per release and never gets its closing blank line.
    trickle.gate().raw("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 4; ++i)
        trickle.gate().raw("X-Trickle: " + QByteArray::number(i) + "\r\n");
    trickle.stall();
    Server server;
    server.respond(trickle);
    auto stream = client(HttpTimeouts{600ms, 500ms, 20s, clock}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    // The clock must not move before the request has reached the server.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    for (int line = 0; line < 3; ++line) {
        // The transfer reads its clock once it has taken in what came.
        const int reads = clock->reads();
        server.release();
        QTRY_VERIFY_WITH_TIMEOUT(clock->reads() > reads, 30000);
        clock->advance(200ms);
        // After the first two steps the clock stands at 200 and 400 ms, short of the 600 ms head
        // limit, so the stream must still be open; at the third step, 600 ms, it may end.
        QVERIFY2(line == 2 || !r.over(), qPrintable(QStringLiteral("over at %1 ms").arg(clock->now().count())));
    }
    QVERIFY2(r.over(), "the head's limit passed while its fields trickled in");
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), AIError::modelDidNotRespond().description());
}

// `words` is the message the provider's body holds; empty where the body holds none.
void OpenAICompatibleClientTest::failingStatuses_data()
{
    // Each with what the provider said of it, where its body says something.
    QTest::addColumn<Response>("response");
    QTest::addColumn<AIProviderID>("provider");
    QTest::addColumn<AIError>("expected");
    QTest::addColumn<QString>("words");
    // A 400 whose message speaks of the context length becomes "content too long"; a 400 with any
    // other message stays a plain server error.
    QTest::newRow("400 context")
        << Response::withStatus(400, R"({"error":{"message":"maximum context length exceeded"}})")
        << AIProviderID::openAICompatible << AIError::contentTooLong() << "maximum context length exceeded";
    QTest::newRow("400 invalid model")
        << Response::withStatus(400, R"({"error":{"message":"Invalid model \"model-x\"","type":"invalid_request_error"}})")
        << AIProviderID::openAICompatible << AIError::serverError(400) << "Invalid model \"model-x\"";
    QTest::newRow("500 in the provider's words")
        << Response::withStatus(500, R"({"error":{"message":"The server had an error while processing your request"}})")
        << AIProviderID::openAICompatible << AIError::serverError(500)
        << "The server had an error while processing your request";
    // The message is only in the body: reading it proves the body of a challenge is read.
    QTest::newRow("401 with a challenge")
        << Response::withStatus(401, R"({"error":{"message":"Key revoked","code":"401"}})")
               .header("WWW-Authenticate", "Bearer realm=\"api\"")
        << AIProviderID::openRouter << AIError::authenticationFailed(AuthFailureHint::credentialRevoked) << "Key revoked";
    QTest::newRow("401 basic challenge")
        << Response::withStatus(401, R"({"error":{"message":"disabled"}})").header("WWW-Authenticate", "Basic realm=\"x\"")
        << AIProviderID::openRouter << AIError::authenticationFailed(AuthFailureHint::credentialRevoked) << "disabled";
    // For this provider a 403 carries the region hint; the empty object gives no provider words.
    QTest::newRow("403 alibaba") << Response::withStatus(403, "{}") << AIProviderID::alibabaBailian
                                 << AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch) << "";
    // A numeric Retry-After of 7 becomes a delay of 7 seconds.
    QTest::newRow("429 with Retry-After")
        << Response::withStatus(429, R"({"error":{"message":"slow down"}})").header("Retry-After", "7")
        << AIProviderID::openAICompatible << AIError::rateLimited(7.0) << "slow down";
    // A value such as "inf" is not taken as a delay; the error carries none.
    QTest::newRow("429 with a bad Retry-After")
        << Response::withStatus(429, "{}").header("Retry-After", "inf") << AIProviderID::openAICompatible
        << AIError::rateLimited() << "";
    // A plain-text body still supplies the provider's words.
    QTest::newRow("404") << Response::withStatus(404, "not found", "text/plain") << AIProviderID::ollama
                         << AIError::modelNotFound() << "not found";
    QTest::newRow("503 without body") << Response::withStatus(503) << AIProviderID::openAICompatible
                                      << AIError::serverError(503) << "";
    // The error body arrives in two chunks with a pause between them; the message "x" is only
    // there once both are joined.
    QTest::newRow("500 in pieces")
        << Response::withStatus(500).chunk(R"({"error":)").wait(20).chunk(R"({"message":"x"}})")
        << AIProviderID::openAICompatible << AIError::serverError(500) << "x";
}

void OpenAICompatibleClientTest::failingStatuses()
{
    QFETCH(Response, response);
    QFETCH(AIProviderID, provider);
    QFETCH(AIError, expected);
    QFETCH(QString, words);
    // Setting the words on the expected error lets `==` compare the provider's message as well as
    // the kind of error.
    expected.providerMessage = words;
    Server server;
    server.respond(response);
    auto stream = client().streamCompletion(configurationFor(server, provider), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), expected.description());
    // Equality covers more than the description, such as the hint, the delay and the provider
    // message.
    QVERIFY(*r.error == expected);
    QCOMPARE(r.pieces, QStringList{});
    QCOMPARE(server.requests().size(), 1); // never answered with credentials
}

// A 400 body of over 9 KiB whose message would mean "too long" must give only a status-based
// error, and the client must not wait for the rest.
void OpenAICompatibleClientTest::longErrorBodyIsCutAndNotAwaited()
{
    Server server;
    // A valid envelope whose message would mean "too long", padded to 9 KB: cut at 8 KB it no
    // longer decodes, so only the status counts. The server then never finishes the body.
    QByteArray body = R"({"error":{"message":"maximum context length","pad":")" + QByteArray(9 * 1024, 'p') + R"("}})";
    // The first 3000 bytes, then the rest, then a stall that never finishes the body.
    server.respond(Response::withStatus(400).chunk(body.left(3000)).chunk(body.mid(3000)).stall());
    // The limits are no shorter than the QTRY wait, so an ending within it comes from the body
    // limit and not from a time limit.
    auto stream = client(HttpTimeouts{5s, 5s, 10s}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), AIError::serverError(400).description());
    QCOMPARE(r.error->providerMessage, QString()); // nor words from a body cut inside its JSON
    // The server never closes, so this one close was the client's, made once the limit was
    // reached.
    QTRY_COMPARE(server.connectionsClosedByClient(), 1);

    // The same envelope within the limit is read whole.
    Server small;
    // 8000 bytes of padding plus the envelope stay under 8 KiB (8192 bytes), so this body is read
    // whole and its message counts.
    small.respond(Response::withStatus(400, R"({"error":{"message":"maximum context length","pad":")" + QByteArray(8000, 'p') + R"("}})"));
    auto second = client().streamCompletion(configurationFor(small), "k", "s", "u");
    Reading r2;
    read(second.get(), r2);
    QTRY_VERIFY(r2.over());
    AIError tooLong = AIError::contentTooLong();
    tooLong.providerMessage = QStringLiteral("maximum context length");
    QVERIFY(r2.error && *r2.error == tooLong);
}

// The expected error depends on what the server had sent: nothing, only a head or an error body
// gives "did not respond", while a piece followed by a stall gives "timed out".
void OpenAICompatibleClientTest::timeOuts_data()
{
    // The limits run on a clock that the test moves once the server has come to its stall and
    // the client has handed on what came before it: the result never depends on how soon the
    // process runs.
    QTest::addColumn<Response>("response");
    QTest::addColumn<HttpTimeouts>("timeouts");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<AIError>("expected");
    // Head limit 300 ms and idle limit 300 ms; the 20 s transfer limit is never reached.
    const HttpTimeouts shortIdle{300ms, 300ms, 20s};
    // Once the head has come only the idle limit is short: the test moves the clock only then.
    const HttpTimeouts idleAfterTheHead{2s, 300ms, 20s};
    QTest::newRow("stall before the head") << Response::stalledHead() << shortIdle << QStringList{}
                                           << AIError::modelDidNotRespond();
    QTest::newRow("stall after one line") << Response::events({piece("first")}).stall() << shortIdle
                                          << QStringList{"first"} << AIError::timedOut();
    QTest::newRow("stall after the head, before any line") << Response::events({}).stall() << idleAfterTheHead
                                                           << QStringList{} << AIError::modelDidNotRespond();
    QTest::newRow("stall in an error body") << Response::withStatus(500, R"({"error":)").stall() << idleAfterTheHead
                                            << QStringList{} << AIError::modelDidNotRespond();
    // Only the whole transfer's limit is short: the stream waits for it, not for the others.
    QTest::newRow("stall, the transfer's limit first") << Response::events({piece("first")}).stall()
                                                       << HttpTimeouts{2s, 2s, 300ms} << QStringList{"first"}
                                                       << AIError::timedOut();
}

// Each row runs until the soonest deadline is armed at 300 ms, then checks that the stream ends at
// that exact moment and not one millisecond early.
void OpenAICompatibleClientTest::timeOuts()
{
    QFETCH(Response, response);
    QFETCH(HttpTimeouts, timeouts);
    QFETCH(QStringList, pieces);
    QFETCH(AIError, expected);
    const auto clock = std::make_shared<ManualClock>();
    // Injecting the clock makes the client's timers run on test time only.
    timeouts.clock = clock;
    Server server;
    server.respond(response);
    auto stream = client(timeouts).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    // The limit that is to ring is the soonest one set.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1 && r.pieces == pieces && clock->nextDue() == 300ms, 30000);
    // At 299 ms no limit may have fired.
    clock->advance(299ms);
    QVERIFY(!r.over());
    // The final millisecond brings the clock to 300 ms, the deadline, and the stream must end on
    // that advance.
    clock->advance(1ms);
    QVERIFY(r.over());
    QCOMPARE(r.pieces, pieces);
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), expected.description());
    QCOMPARE(r.ends, 1);
    // No timer may stay armed on the clock once the stream has ended.
    QCOMPARE(clock->armed(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionsClosedByClient(), 1, 30000);
}

// Idle limit 300 ms, transfer limit 1000 ms: the clock moves 250 ms between pieces, within the
// idle limit, and the transfer limit still ends the stream at 1000 ms.
void OpenAICompatibleClientTest::wholeTransferLimitDespiteData()
{
    // Data keeps coming, each piece within the idle limit, but the whole transfer takes longer
    // than allowed.
    const auto clock = std::make_shared<ManualClock>();
    Server server;
    // One piece per release; after "t3" the server stalls.
    server.respond(Response::events({piece("t0")}).gate().chunk(piece("t1")).gate().chunk(piece("t2")).gate().chunk(piece("t3")).stall());
    // The head limit is 300 ms too, but the head came with "t0", before the clock first moved.
    auto stream = client(HttpTimeouts{300ms, 300ms, 1000ms, clock}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_COMPARE_WITH_TIMEOUT(r.pieces.size(), 1, 30000);
    // Three steps of 250 ms bring the clock to 750 ms, each gap shorter than the idle limit.
    for (int i = 1; i <= 3; ++i) {
        clock->advance(250ms);
        QVERIFY2(!r.over(), qPrintable(QStringLiteral("%1 ms").arg(clock->now().count())));
        server.release();
        QTRY_COMPARE_WITH_TIMEOUT(r.pieces.size(), i + 1, 30000);
    }
    // 750 + 249 = 999 ms, short of the 1000 ms transfer limit; the idle deadline, at 750 + 300 =
    // 1050 ms, is further still.
    clock->advance(249ms);
    QVERIFY(!r.over());
    // At 1000 ms the transfer limit fires before the idle one, so the error is "timed out".
    clock->advance(1ms);
    QVERIFY(r.over());
    QCOMPARE(r.pieces, (QStringList{"t0", "t1", "t2", "t3"}));
    QVERIFY(r.error && *r.error == AIError::timedOut());
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionsClosedByClient(), 1, 30000);
}

// No clock in `HttpTimeouts`, so the 300 ms head limit runs on real time.
void OpenAICompatibleClientTest::limitsOnRealTime()
{
    // Without a clock of the test's, the limits are real time: a server that never answers ends
    // the stream once the limit has passed, and never before.
    Server server;
    server.respond(Response::stalledHead());
    QElapsedTimer elapsed;
    elapsed.start();
    auto stream = client(HttpTimeouts{300ms, 300ms, 20s}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY_WITH_TIMEOUT(r.over(), 30000);
    // Checked against real elapsed time: the stream must not end before the limit.
    QVERIFY2(elapsed.elapsed() >= 300, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(r.error && *r.error == AIError::modelDidNotRespond());
    // The client closes the connection it gave up on.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
}

void OpenAICompatibleClientTest::readerCancellingAfterTheFirstPiece_data()
{
    // False: the slot calls `cancel()`; true: the slot destroys the stream while it is still
    // emitting.
    QTest::addColumn<bool>("deleteStream");
    QTest::newRow("cancel()") << false;
    QTest::newRow("stream deleted in its own slot") << true;
}

// After the first piece the reader stops the stream; nothing else may be handed on and no ending
// signal may come.
void OpenAICompatibleClientTest::readerCancellingAfterTheFirstPiece()
{
    QFETCH(bool, deleteStream);
    Server server;
    // The first two pieces share one chunk, so the second is already in hand when the first is
    // delivered; the test requires that it is dropped.
    server.respond(Response::events({piece("first") + piece("same packet")}).gate().chunk(piece("later")).chunk(done));
    std::unique_ptr<AIStream> stream = client().streamCompletion(configurationFor(server), "k", "s", "u");
    QStringList pieces;
    int ends = 0;
    connect(stream.get(), &AIStream::finished, this, [&] { ++ends; });
    connect(stream.get(), &AIStream::failed, this, [&] { ++ends; });
    connect(stream.get(), &AIStream::delta, this, [&](const QString& text) {
        pieces << text;
        if (deleteStream)
            stream.reset();
        else
            stream->cancel();
    });
    // The client closes the connection once it is stopped.
    QTRY_COMPARE(server.connectionsClosedByClient(), 1);
    // The rest of the reply is released after the close, so any late delivery would show in
    // `pieces`.
    server.release();
    // Gives a late signal time to arrive before the counts are checked.
    QTest::qWait(100);
    QCOMPARE(pieces, QStringList{"first"});
    // Stopping by the reader is neither a finish nor a failure.
    QCOMPARE(ends, 0);
    // Only checked for `cancel()`, as the deleted stream cannot be asked.
    if (!deleteStream)
        QCOMPARE(stream->state(), AIStream::State::cancelled);
}

void OpenAICompatibleClientTest::readerWaitingInItsSlotHoldsNothingUp_data()
{
    // What the slot of the first piece waits for, in an event loop of its own (as a question
    // window or a keychain that asks for its password does).
    QTest::addColumn<QString>("awaited");
    // Each row names what the slot of the first piece waits for in its nested event loop.
    QTest::newRow("another stream under way") << QStringLiteral("stream");
    QTest::newRow("another stream started while it waits") << QStringLiteral("new stream");
    QTest::newRow("a model list asked while it waits") << QStringLiteral("model list");
    QTest::newRow("the rest of its own reply") << QStringLiteral("own reply");
}

// The slot of stream `a` spins its own event loop; what it waits for must still make progress, and
// the loop must sleep rather than spin the processor.
void OpenAICompatibleClientTest::readerWaitingInItsSlotHoldsNothingUp()
{
    QFETCH(QString, awaited);
    Server server;
    Server other;
    // The stream's first two pieces come in one packet; the rest only once the first was read.
    server.respond(Response::events({piece("a1") + piece("a2")}).gate().chunk(piece("a3")).chunk(done));
    // The other server's stream stops after "b1" until its gate opens; its model list answers at
    // once.
    other.route("/v1/chat/completions", Response::events({piece("b1")}).gate().chunk(piece("b2")).chunk(done));
    other.route("/v1/models", Response::withStatus(200, R"({"data":[{"id":"m1"}]})"));
    const OpenAICompatibleClient c = client();
    std::unique_ptr<AIStream> b;
    Reading rb;
    // Stream `b` is started first and held at its gate with "b1" delivered, so it is under way
    // while `a`'s slot waits.
    if (awaited == QLatin1String("stream")) {
        b = c.streamCompletion(configurationFor(other), "k", "s", "u");
        read(b.get(), rb);
        QTRY_COMPARE(rb.pieces, QStringList{"b1"});
    }
    std::optional<OpenAICompatibleClient::ModelListResult> models;

    auto a = c.streamCompletion(configurationFor(server), "k", "s", "u");
    QStringList pieces;
    int ends = 0;
    bool awaitedCame = false;
    double cpuWhileWaiting = -1;
    qint64 wallWhileWaiting = 0;
    connect(a.get(), &AIStream::finished, this, [&] { ++ends; });
    connect(a.get(), &AIStream::failed, this, [&] { ++ends; });
    connect(a.get(), &AIStream::delta, this, [&](const QString& text) {
        pieces << text;
        // Only the first piece waits; later pieces are only recorded.
        if (text != QLatin1String("a1"))
            return;
        QEventLoop loop;
        QTimer guard;
        guard.setSingleShot(true);
        guard.setTimerType(Qt::PreciseTimer);
        connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Processor time of this thread alone, from the POSIX per-thread clock, so time spent by
        // other threads is not counted.
        const auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        const double cpuBefore = cpu();
        QElapsedTimer wall;
        wall.start();
        // The rest of its own reply is sent at once, and comes while the slot waits.
        server.release();
        if (awaited == QLatin1String("own reply")) {
            // In this row the loop runs for 300 ms on the timer alone, standing for a reader busy
            // elsewhere.
            guard.start(300); // a reader busy a while before it comes back for the rest
        } else {
            if (awaited == QLatin1String("stream")) {
                // `b` was under way before the wait; opening its gate lets it finish, and its
                // `finished` quits the loop.
                other.release();
            } else if (awaited == QLatin1String("new stream")) {
                // A stream started from inside the slot; each of its pieces opens the other
                // server's gate, so it runs to its end.
                b = c.streamCompletion(configurationFor(other), "k", "s", "u");
                read(b.get(), rb);
                connect(b.get(), &AIStream::delta, &other, [&other] { other.release(); });
            } else {
                // The loop is the callback's owner, and the callback quits the loop once the list
                // has come.
                c.fetchModels(configurationFor(other), "k", &loop, [&](const OpenAICompatibleClient::ModelListResult& result) {
                    models = result;
                    loop.quit();
                });
            }
            if (b)
                connect(b.get(), &AIStream::finished, &loop, &QEventLoop::quit);
            // The 10 s guard only matters if what was awaited never comes; `awaitedCame` then
            // stays false.
            guard.start(10'000); // only a failure waits this long
        }
        loop.exec();
        cpuWhileWaiting = cpu() - cpuBefore;
        wallWhileWaiting = wall.elapsed();
        // Measured right after the loop returns; for the other rows, success means `b` finished or
        // the model list arrived.
        awaitedCame = awaited == QLatin1String("own reply") || (b && rb.finished) || models.has_value();
    });
    QTRY_VERIFY_WITH_TIMEOUT(ends == 1, 30000);
    QVERIFY2(awaitedCame, "the other request did not go on while the slot waited");
    // Waiting is no work: the loop sleeps until something comes.
    QVERIFY2(cpuWhileWaiting < 0.25 * double(wallWhileWaiting) / 1000.0 + 0.02,
             qPrintable(QStringLiteral("%1 s of processor time in %2 ms").arg(cpuWhileWaiting).arg(wallWhileWaiting)));
    if (awaited == QLatin1String("own reply"))
        QVERIFY(wallWhileWaiting >= 300);
    // Once the slot returns, `a` must go on to its own end.
    QTRY_COMPARE(a->state(), AIStream::State::finished);
    QCOMPARE(pieces, (QStringList{"a1", "a2", "a3"}));
    // The other server lists one model, so a list that came has one entry.
    if (models)
        QCOMPARE(models->value_or(QList<AIModelOption>()).size(), 1);
    if (b)
        QCOMPARE(rb.pieces, (QStringList{"b1", "b2"}));
}

void OpenAICompatibleClientTest::proxyOfTheEnvironment_data()
{
    // As curl takes them: the proxy for plain addresses from "http_proxy", hosts named in
    // "no_proxy" reached directly; and this computer's own addresses always directly, where a
    // local model server listens: its key and the selected text never go to a proxy.
    QTest::addColumn<QString>("host"); // the provider's; loopback ones are the test server's
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("a provider's host, through the proxy") << "provider.test" << QByteArray() << true;
    // "no_proxy" names another host, so the provider's host still goes through the proxy.
    QTest::newRow("another host named in no_proxy") << "provider.test" << QByteArray("example.test") << true;
    QTest::newRow("127.0.0.1, directly") << "127.0.0.1" << QByteArray() << false;
    QTest::newRow("::1, directly") << "[::1]" << QByteArray() << false;
    QTest::newRow("localhost, directly") << "localhost" << QByteArray() << false;
    // A loopback address goes directly even when "no_proxy" names only some other host.
    QTest::newRow("127.0.0.1, with another host in no_proxy") << "127.0.0.1" << QByteArray("example.test") << false;
}

// The proxy is a second loopback server that answers "proxied", so the piece read tells which of
// the two received the request.
void OpenAICompatibleClientTest::proxyOfTheEnvironment()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, throughProxy);
    // The second field of `Setup` is the listening address: the IPv6 loopback for the "[::1]" row,
    // the IPv4 one otherwise.
    Server server(Server::Setup{false, host == QLatin1String("[::1]") ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                                      : QHostAddress(QHostAddress::LocalHost)});
    Server proxy;
    server.respond(Response::events({piece("direct"), done}));
    proxy.respond(Response::events({piece("proxied"), done}));
    const QByteArray savedProxy = qgetenv("http_proxy");
    const QByteArray savedNoProxy = qgetenv("no_proxy");
    qputenv("http_proxy", proxy.base().toUtf8());
    if (noProxy.isEmpty())
        qunsetenv("no_proxy");
    else
        qputenv("no_proxy", noProxy);
    // The guard restores the saved values on every exit, also when a QCOMPARE returns early.
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, saved] : {std::pair{"http_proxy", savedProxy}, std::pair{"no_proxy", savedNoProxy}}) {
            if (saved.isNull())
                qunsetenv(name);
            else
                qputenv(name, saved);
        }
    });
    AIConfiguration configuration = configurationFor(server);
    // Replaces the host and keeps the server's port; "provider.test" is never looked up, as its
    // requests go to the proxy.
    configuration.baseURL = QUrl(QStringLiteral("http://%1:%2/v1").arg(host).arg(server.port()));
    const Reading r = readReply(client(), configuration);
    QVERIFY(r.finished);
    QCOMPARE(r.pieces, QStringList{throughProxy ? "proxied" : "direct"});
    QCOMPARE(proxy.requests().size(), throughProxy ? 1 : 0);
    QCOMPARE(server.requests().size(), throughProxy ? 0 : 1);
    if (throughProxy)
        QCOMPARE(proxy.lastRequest().target, configuration.baseURL.toEncoded() + "/chat/completions");
}

void OpenAICompatibleClientTest::redirections_data()
{
    QTest::addColumn<bool>("sameAddress");
    QTest::newRow("to the same address") << true;
    QTest::newRow("to another address") << false;
}

// Sends a chat request to a server that answers 307, once to another path on the same server and
// once to a second server.
void OpenAICompatibleClientTest::redirections()
{
    // A redirection is followed with the request whole; the key goes only to the address it was
    // given for.
    QFETCH(bool, sameAddress);
    Server server;
    Server elsewhere;
    // A reference to one of the two servers, so the same checks apply to either row.
    Server& target = sameAddress ? server : elsewhere;
    // A 307 keeps the method and body, which the client must send again unchanged.
    server.route("/v1/chat/completions",
                 Response::withStatus(307).header("Location", target.url("/moved/chat/completions").toEncoded()));
    target.route("/moved/chat/completions", Response::events({piece("moved"), done}));
    const Reading r = readReply(client(), configurationFor(server));
    QVERIFY(r.finished);
    QCOMPARE(r.pieces, QStringList{"moved"});
    const QList<Server::Request> moved = target.requests("/moved/chat/completions");
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.first().method, QByteArray("POST"));
    QCOMPARE(moved.first().body, server.requests("/v1/chat/completions").first().body);
    // The key goes along only when the redirection stays on the same address.
    QCOMPARE(moved.first().header("Authorization"), sameAddress ? std::optional<QByteArray>("Bearer k") : std::nullopt);
}

void OpenAICompatibleClientTest::closedPort()
{
    // A port that refuses connections, as a local model server does when it is not running.
    const RefusingPort refusing;
    AIConfiguration configuration{AIProviderID::ollama, "local",
                                  QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(refusing.port())), "m"};
    // An empty key is passed, as for a local server that needs none.
    auto stream = client().streamCompletion(configuration, QString(), "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    // A refusal by this computer: its server is not running.
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), AIError::networkUnavailable(NetworkFailure::localServerNotRunning).description());
}

// Each row fixes how many requests a connection answers, how it closes on the next one and what
// each later request must end with.
void OpenAICompatibleClientTest::aRequestOnAConnectionItsServerIsClosing_data()
{
    // The server answers `answered` requests on a connection and keeps it; what comes next on it
    // meets the connection's close. A provider bills each request it acted on, so a chat request
    // goes again, once and on a new connection, only where its server cannot have read it: it
    // said so (a GOAWAY naming an earlier stream, REFUSED_STREAM), or the connection was closed
    // before a byte of the request reached it. Wherever the server may have read it, it fails,
    // whatever it was answered with so far. The model list may go twice.
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("modelList");
    // The "head read, body still going" row uses 8 MiB, so the body is still being written when
    // the server has read the head and closes.
    QTest::addColumn<qsizetype>("promptBytes"); // of each chat request's user prompt
    QTest::addColumn<int>("answered");          // on a connection before it closes
    QTest::addColumn<Meets>("meets");           // what the requests after those meet
    QTest::addColumn<int>("together");          // requests sent at once, after the first ones
    // Of those, in order: the pieces read, then " -> " and the error if it failed; the first
    // model's name for the model list.
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("begun"); // requests of which the server had anything

    // The two pieces joined by a space, the way `send` records a finished stream.
    const QString whole = QStringLiteral("one two");
    const QString noReply = QStringLiteral(" -> ") + AIError::modelDidNotRespond().description();
    const QString lost = QStringLiteral(" -> ") + AIError::networkUnavailable(NetworkFailure::connectionLost).description();

    for (const Road road : {Road::http1, Road::https1, Road::http1ThroughAProxy}) {
        const QByteArray name = nameOf(road);
        // Three in a row: the first answered, and each after it meets its kept connection
        // closed under it and goes again.
        QTest::newRow(name + ": closed as the next request is written, twice")
            << road << false << qsizetype(1) << 1 << Meets::closedAsItIsWritten << 1 << QStringList{whole, whole} << 3 << 3;
        // The server read the request and then closed: the client cannot know whether it acted on
        // it, so it fails with 1 connection and 2 requests begun.
        QTest::newRow(name + ": closed once the next request was read")
            << road << false << qsizetype(1) << 1 << Meets::closedOnceRead << 1 << QStringList{noReply} << 1 << 2;
        // The close is seen before the next request is written, so that request simply takes a new
        // connection: 2 connections, 2 requests begun.
        QTest::newRow(name + ": closed idly, before the next request")
            << road << false << qsizetype(1) << 1 << Meets::closedIdly << 1 << QStringList{whole} << 2 << 2;
    }
    // Part of the request reached the server: it may have acted on it.
    QTest::newRow("http/1.1: closed once the next request's head was read, its body still going")
        << Road::http1 << false << qsizetype(8 << 20) << 1 << Meets::closedOnceItsHeadIsRead << 1 << QStringList{noReply}
        << 1 << 2;
    // The model list may go twice: read and closed on the first connection, sent again on a
    // second, so 3 requests begun on 2 connections.
    QTest::newRow("http/1.1: the model list, closed once read")
        << Road::http1 << true << qsizetype(1) << 1 << Meets::closedOnceRead << 1 << QStringList{"m1"} << 2 << 3;
    QTest::newRow("http/1.1: the model list, closed as it is written")
        << Road::http1 << true << qsizetype(1) << 1 << Meets::closedAsItIsWritten << 1 << QStringList{"m1"} << 2 << 2;

    // HTTP/2, over TLS.
    const qsizetype p = 1;
    // The GOAWAY names the first stream, so the later one was not acted on: it goes again on a
    // second connection, with 3 requests begun.
    QTest::newRow("h2: refused with a GOAWAY naming an earlier stream")
        << Road::h2 << false << p << 1 << Meets::goAway << 1 << QStringList{whole} << 2 << 3;
    // Each goes again on a connection of its own.
    QTest::newRow("h2: two in flight, refused with a GOAWAY naming an earlier stream")
        << Road::h2 << false << p << 1 << Meets::goAway << 2 << QStringList{whole, whole} << 3 << 5;
    // The GOAWAY names the first of the two, so that one may have been acted on and fails; only
    // the second goes again: 2 connections, 1 + 2 + 1 = 4 requests begun.
    QTest::newRow("h2: two in flight, a GOAWAY naming the first of them")
        << Road::h2 << false << p << 1 << Meets::goAwayNamingTheFirst << 2 << QStringList{noReply, whole} << 2 << 4;
    QTest::newRow("h2: refused with REFUSED_STREAM")
        << Road::h2 << false << p << 1 << Meets::refusedStream << 1 << QStringList{whole} << 2 << 3;
    // A GOAWAY that names the request itself means the server may have acted on it, so it fails.
    QTest::newRow("h2: a GOAWAY naming it, then the close")
        << Road::h2 << false << p << 1 << Meets::goAwayNamingIt << 1 << QStringList{noReply} << 1 << 2;
    QTest::newRow("h2: reset with INTERNAL_ERROR")
        << Road::h2 << false << p << 1 << Meets::resetWithInternalError << 1 << QStringList{noReply} << 1 << 2;
    QTest::newRow("h2: closed once read") << Road::h2 << false << p << 1 << Meets::closedOnceRead << 1 << QStringList{noReply}
                                          << 1 << 2;
    // Part of the reply had come: its piece "one" stays, and the stream fails as a lost
    // connection.
    QTest::newRow("h2: answered in part, then closed")
        << Road::h2 << false << p << 1 << Meets::partOfAReply << 1 << QStringList{QStringLiteral("one") + lost} << 1 << 2;
    // With 0 answered, every connection closes on its first request: it was read, so it fails
    // without a second try.
    QTest::newRow("h2: closed on a new connection")
        << Road::h2 << false << p << 0 << Meets::closedOnceRead << 1 << QStringList{noReply} << 1 << 1;
    QTest::newRow("h2: reset on a new connection")
        << Road::h2 << false << p << 0 << Meets::resetWithInternalError << 1 << QStringList{noReply} << 1 << 1;
    // Sent again once only, however often its server refuses it.
    QTest::newRow("h2: refused on every connection with a GOAWAY")
        << Road::h2 << false << p << 0 << Meets::goAway << 1 << QStringList{noReply} << 2 << 2;
    QTest::newRow("h2: refused on every connection with REFUSED_STREAM")
        << Road::h2 << false << p << 0 << Meets::refusedStream << 1 << QStringList{noReply} << 2 << 2;
}

// Runs the answered requests one at a time, then sends the rest in rounds of `together` and
// compares each outcome, the connections opened and the requests the server began.
void OpenAICompatibleClientTest::aRequestOnAConnectionItsServerIsClosing()
{
    QFETCH(Road, road);
    QFETCH(bool, modelList);
    QFETCH(qsizetype, promptBytes);
    QFETCH(int, answered);
    QFETCH(Meets, meets);
    QFETCH(int, together);
    QFETCH(QStringList, outcomes);
    QFETCH(int, connections);
    QFETCH(int, begun);
    const QByteArray events = piece("one") + piece("two") + done;
    const QByteArray models = R"({"data":[{"id":"m1"}]})";
    // The base URL is filled in below, once the server for this road exists.
    AIConfiguration configuration{AIProviderID::openAICompatible, QStringLiteral("r"), QUrl(), QStringLiteral("test-model")};

    std::unique_ptr<Server> http1;
    std::unique_ptr<LoopbackHttp2Server> http2;
    std::optional<ProxyOfTheEnvironment> proxy;
    if (road == Road::h2) {
        http2 = std::make_unique<LoopbackHttp2Server>();
        http2->setBody(events);
        // Each connection answers `answered` requests, then meets the rest, `together` at a time,
        // with the chosen close.
        http2->setRepliesPerConnection(answered, http2Closing(meets), together);
        configuration.baseURL = http2->url("/v1");
    } else {
        http1 = std::make_unique<Server>(Server::Setup{road == Road::https1});
        // Keeps each connection for `answered` replies, then closes it in the chosen way on the
        // next request.
        http1->keepConnections(answered, http1Closing(meets));
        // Sized, so that a reply read to its end leaves its connection kept.
        http1->setHandler([&](const Server::Request& request) {
            // A GET is the model list, any other method a chat request.
            return request.method == "GET" ? Response::sized(200, models, "application/json")
                                           : Response::sized(200, events, "text/event-stream");
        });
        configuration.baseURL = http1->url("/v1");
        if (road == Road::http1ThroughAProxy) {
            // The server is the proxy; the provider's host is never looked up.
            proxy.emplace(http1->base().toUtf8());
            configuration.baseURL = QUrl(QStringLiteral("http://provider.test/v1"));
        }
    }
    const OpenAICompatibleClient c = client();
    const QString prompt(promptBytes, u'u');
    // One request of the row's kind; its outcome, once it has one.
    struct Outcome {
        QStringList pieces;
        std::optional<QString> text;
    };
    // Returns the stream so that the caller holds it until its outcome has come; a model list
    // returns an empty pointer, as its callback needs no stream.
    const auto send = [&](Outcome& outcome) {
        if (modelList) {
            c.fetchModels(configuration, "k", this, [&outcome](const OpenAICompatibleClient::ModelListResult& r) {
                // The first model's id, or "none" for an empty list; a failure gives " -> failed".
                outcome.text = r.has_value() ? (r->isEmpty() ? QStringLiteral("none") : r->first().id) : QStringLiteral(" -> failed");
            });
            return std::shared_ptr<AIStream>();
        }
        std::shared_ptr<AIStream> stream(c.streamCompletion(configuration, "k", "s", prompt));
        connect(stream.get(), &AIStream::delta, stream.get(), [&outcome](const QString& text) { outcome.pieces << text; });
        // Pieces joined by spaces, so "one" and "two" give "one two".
        connect(stream.get(), &AIStream::finished, stream.get(), [&outcome] { outcome.text = outcome.pieces.join(u' '); });
        connect(stream.get(), &AIStream::failed, stream.get(), [&outcome](const AIError& e) {
            // The pieces that came before the failure stay in front of the error, as in "one ->
            // ..." for the partly answered row.
            outcome.text = outcome.pieces.join(u' ') + QStringLiteral(" -> ") + e.description();
        });
        return stream;
    };
    // The first ones, each answered and so keeping its connection, then the rest: a round of
    // `together` at once for each outcome expected.
    for (int i = 0; i < answered; ++i) {
        Outcome outcome;
        const auto held = send(outcome);
        QTRY_VERIFY(outcome.text);
        QCOMPARE(*outcome.text, modelList ? QStringLiteral("m1") : QStringLiteral("one two"));
    }
    QStringList seen;
    for (qsizetype at = 0; at < outcomes.size(); at += together) {
        QList<Outcome> round(together);
        // Holding every stream of a round keeps them all alive until each has an outcome.
        QList<std::shared_ptr<AIStream>> held;
        for (Outcome& outcome : round)
            held << send(outcome);
        // Up to 10 s, enough for a retry on a new connection.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(round.cbegin(), round.cend(), [](const Outcome& o) { return o.text.has_value(); }),
                                 10000);
        for (const Outcome& outcome : round)
            seen << *outcome.text;
    }
    QCOMPARE(seen, outcomes);
    // Counted by whichever server this road used.
    QCOMPARE(http2 ? http2->connections() : http1->connectionsAccepted(), connections);
    QCOMPARE(http2 ? http2->requests() : http1->requestsBegun(), begun);
}

void OpenAICompatibleClientTest::aServerThatSpeaksNoHttp_data()
{
    QTest::addColumn<bool>("modelList");
    QTest::newRow("a stream") << false;
    QTest::newRow("the model list") << true;
}

// The stream and the model list alike must report an invalid response, not a lost connection or a
// timeout.
void OpenAICompatibleClientTest::aServerThatSpeaksNoHttp()
{
    // Something other than a provider listens at the address: it was reached, and what it said
    // is no provider's reply, whichever request met it.
    QFETCH(bool, modelList);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    connect(&other, &QTcpServer::newConnection, &other, [&other] {
        // Answers each socket once, after its first bytes, and never closes it.
        while (QTcpSocket* socket = other.nextPendingConnection()) {
            // Answers once the request came, and stays open: no close to be taken for a lost
            // connection.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // A property on the socket records that it answered, so later reads get no second
                // line.
                if (!socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    // A line that is not an HTTP status line.
                    socket->write("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
                }
            });
        }
    });
    const AIConfiguration configuration{AIProviderID::openAICompatible, QString(),
                                        QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(other.serverPort())),
                                        QStringLiteral("m")};
    std::optional<AIError> error;
    if (modelList) {
        // As the settings tell it.
        std::optional<OpenAICompatibleClient::ModelListResult> result;
        // Maps a transport error the same way as `failuresSayWhatFailed`, so both request kinds
        // compare on the one description.
        client().fetchModels(configuration, "k", this, [&](const auto& r) { result = r; });
        QTRY_VERIFY(result);
        QVERIFY(!result->has_value());
        if (const auto* transport = std::get_if<TransportError>(&result->error()))
            error = OpenAICompatibleClient::map(*transport, false);
        else
            error = std::get<AIError>(result->error());
    } else {
        const Reading r = readReply(client(), configuration);
        QVERIFY(r.over());
        QVERIFY(r.pieces.isEmpty());
        error = r.error;
    }
    QVERIFY(error);
    QCOMPARE(error->description(), AIError::invalidResponse().description());
}

// The head announces the whole body; the connection ends 20 bytes into the second line, so "kept"
// arrives and the stream fails as a lost connection.
void OpenAICompatibleClientTest::closedMidLine()
{
    // The head announces the whole body; the connection ends inside the second line. (A chunked
    // body cut off the same way cannot be told from its end every time: Qt may report it as
    // complete when the close is seen before the last bytes are read.)
    Server server;
    const QByteArray body = piece("kept") + piece("lost");
    server.respond(Response::cutOff(body, piece("kept").size() + 20, "text/event-stream"));
    auto stream = client().streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    QCOMPARE(r.pieces, QStringList{"kept"});
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), AIError::networkUnavailable(NetworkFailure::connectionLost).description());
}

// 2.5 MiB without a line break after one piece, then a stall: a time limit would give "timed out",
// so "invalid response" shows that the length of the line ended the stream.
void OpenAICompatibleClientTest::floodWithoutLineBreaks()
{
    Server server;
    Response flood = Response::events({piece("before")});
    // 40 × 64 KiB = 2.5 MiB.
    for (int i = 0; i < 40; ++i)
        flood.chunk(QByteArray(64 * 1024, 'x')); // 2.5 MiB, no line break
    flood.stall();
    server.respond(flood);
    // No limit is shorter than 5 s; the 10 s wait leaves room for the line bound to act first.
    auto stream = client(HttpTimeouts{5s, 5s, 20s}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY_WITH_TIMEOUT(r.over(), 10000);
    QCOMPARE(r.pieces, QStringList{"before"});
    QVERIFY(r.error && *r.error == AIError::invalidResponse());
}

void OpenAICompatibleClientTest::replyLargerThanAnyModelWrites_data()
{
    // A limit of 1 MiB here stands for the real one; the bound counts the reply decoded and as it came.
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("error"); // empty: the stream finishes
    QByteArray eightMiB;
    // Lines of 1000 'x' each, until the body reaches 8 MiB.
    while (eightMiB.size() < 8 * 1024 * 1024)
        eightMiB += piece(QString(1000, QLatin1Char('x')));
    const QByteArray gz = Compressed::gzip(eightMiB + done);
    const QString invalid = AIError::invalidResponse().description();
    // Compressed, this body decodes to 8 times the 1 MiB bound the test sets; it arrives in two
    // halves.
    QTest::newRow("gzip that decodes to eight times the bound")
        << Response::events({gz.left(gz.size() / 2), gz.mid(gz.size() / 2)}).header("Content-Encoding", "gzip") << invalid;
    QTest::newRow("gzip, sized") << Response::sized(200, gz, "text/event-stream").header("Content-Encoding", "gzip")
                                 << invalid;
    // 2 MiB of plain lines in 256 KiB chunks, 8 in all, then a stall, so only the bound can end
    // the stream.
    Response plain = Response::events({});
    for (qsizetype at = 0; at < 2 * 1024 * 1024; at += 256 * 1024)
        plain.chunk(eightMiB.mid(at, 256 * 1024));
    QTest::newRow("plain, twice the bound") << plain.stall() << invalid;
    // A 4096-byte comment line, repeated 512 times to reach 2 MiB: no event at all, so only the
    // bound counts.
    const QByteArray comment = ':' + QByteArray(4094, 'c') + '\n';
    QTest::newRow("comments only, twice the bound, until the close")
        << Response::untilClosed(comment.repeated(2 * 1024 * 1024 / comment.size()), "text/event-stream") << invalid;
    // Compressed streams that decode to nothing: only the bound on what came can end them.
    const QByteArray empty = Compressed::gzip(QByteArray());
    QTest::newRow("gzip members of nothing, twice the bound as sent")
        << Response::events({empty.repeated(2 * 1024 * 1024 / empty.size())}).header("Content-Encoding", "gzip").stall()
        << invalid;
    // About 900 KiB of lines plus the end marker stays under the 1 MiB bound and must finish.
    const QByteArray underTheBound = eightMiB.left(900 * 1024) + done;
    QTest::newRow("gzip under the bound")
        << Response::events({Compressed::gzip(underTheBound)}).header("Content-Encoding", "gzip") << QString();
}

void OpenAICompatibleClientTest::replyLargerThanAnyModelWrites()
{
    QFETCH(Response, response);
    QFETCH(QString, error);
    // The bound passed to this client, in place of the default.
    const qint64 limit = 1024 * 1024;
    Server server;
    server.respond(response);
    // Limits long enough that only the bound can end a stream within the wait.
    auto stream = client(HttpTimeouts{20s, 20s, 60s}, limit).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY_WITH_TIMEOUT(r.over(), 30000);
    QCOMPARE(r.ends, 1);
    QCOMPARE(r.error ? r.error->description() : QString(), error);
    QCOMPARE(r.finished, error.isEmpty());
    // Counts delivered characters; none of the rows may hand on more than the bound.
    qint64 delivered = 0;
    for (const QString& text : std::as_const(r.pieces))
        delivered += text.size();
    QVERIFY2(delivered <= limit, qPrintable(QString::number(delivered)));
    // The finishing row carries about 900 KiB of lines, well above half the bound in text, so a
    // stream that handed on little would fail here.
    if (error.isEmpty())
        QVERIFY(delivered > limit / 2);
    else
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
}

void OpenAICompatibleClientTest::replyAtTheDefaultBound()
{
    // A compressed body of some hundred kilobytes that stands for more than the real bound: lines
    // that give no event, so only the bound can end it.
    QByteArray line = ": " + QByteArray(64 * 1024 - 3, 'x') + "\n";
    QByteArray body;
    body.reserve(OpenAICompatibleClient::defaultReplyLimit + 2 * line.size());
    // Runs until the body is past the default bound by more than one line, so a piece after it can
    // only come once the bound is crossed.
    while (body.size() <= OpenAICompatibleClient::defaultReplyLimit + line.size())
        body += line;
    const QByteArray gz = Compressed::gzip(body + piece("never") + done);
    // Frees the plain body before the request, keeping only its compressed form.
    body = QByteArray();
    // Repeated lines compress well, so the body on the wire stays under 1 MiB however large it
    // decodes.
    QVERIFY(gz.size() < 1024 * 1024);
    Server server;
    server.respond(Response::events({gz}).header("Content-Encoding", "gzip"));
    // The transfer limit of 120 s matches the wait below, so the bound and not a limit ends the
    // stream.
    auto stream = client(HttpTimeouts{20s, 20s, 120s}).streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY_WITH_TIMEOUT(r.over(), 120000);
    QCOMPARE(r.pieces, QStringList{});
    QVERIFY(r.error);
    QCOMPARE(r.error->description(), AIError::invalidResponse().description());
}

// A reply of 32 MiB decoded with no piece must not keep more than a quarter of that in memory
// while the stream lives.
void OpenAICompatibleClientTest::keptStartOfAReplyIsBounded()
{
#if defined(__SANITIZE_ADDRESS__)
    // The heap count below is read from the allocator, which the address sanitizer replaces.
    QSKIP("the sanitizer's allocator keeps no count of what is in use");
#else
    // Until a piece comes, the start of a reply is kept in case the whole is an error in place of
    // a reply; a long one without pieces keeps only its first kilobytes, however much follows.
    // Compressed, so that the server holds little of it.
    constexpr qint64 decoded = 32 * 1024 * 1024;
    // Each line is 1024 bytes: 2 + 1021 + 1.
    const QByteArray line = ": " + QByteArray(1021, 'x') + "\n";
    QByteArray body;
    body.reserve(decoded + line.size());
    while (body.size() < decoded)
        body += line;
    const QByteArray gz = Compressed::gzip(body + done);
    // Frees the plain body so that it does not count in the heap use measured below.
    body = QByteArray();
    Server server;
    server.respond(Response::events({gz}).header("Content-Encoding", "gzip"));
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        // Bytes in allocated heap chunks plus bytes in blocks mapped separately, as reported by
        // the C library's allocator.
        return qint64(m.uordblks + m.hblkhd);
    };
    const qint64 before = inUse();
    auto stream = client().streamCompletion(configurationFor(server), "k", "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY_WITH_TIMEOUT(r.over(), 60000);
    QVERIFY(r.finished);
    QCOMPARE(r.pieces, QStringList{});
    // The stream is still there, with all it keeps.
    const qint64 grown = inUse() - before;
    // The growth must stay under 8 MiB, a quarter of the decoded size.
    QVERIFY2(grown < decoded / 4, qPrintable(QStringLiteral("%1 bytes more in use").arg(grown)));
#endif
}

void OpenAICompatibleClientTest::bodyEndingShortOfItsFraming_data()
{
    // Each row is a reply whose body may end short of what its framing promised; `setup` picks
    // plain or TLS.
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error"); // empty: the stream finishes
    QTest::addColumn<Server::Setup>("setup");
    const Server::Setup plain;
    const QByteArray body = piece("kept") + piece("lost") + done;
    const QString lost = AIError::networkUnavailable(NetworkFailure::connectionLost).description();
    // The head announces the whole body; the cut comes right after the first line, so "kept"
    // arrives and the rest is lost.
    QTest::newRow("sized, cut after a line")
        << Response::cutOff(body, piece("kept").size(), "text/event-stream") << QStringList{"kept"} << lost << plain;
    QTest::newRow("sized, cut inside a line")
        << Response::cutOff(body, piece("kept").size() + 20, "text/event-stream") << QStringList{"kept"} << lost << plain;
    // A 400 error body cut after 12 bytes gives a lost connection, not a status error built from
    // half a body.
    Response errorCut = Response::cutOff(R"({"error":{"message":"maximum context length exceeded"}})", 12);
    errorCut.status = 400;
    QTest::newRow("sized error body cut") << errorCut << QStringList{} << lost << plain;
    // Chunked bodies cut short: the last chunk never comes. Head, chunks and close go out in one
    // write, so that the close arrives with the last data.
    const auto framed = [](const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; };
    Response atOnce = Response::withStatus(200, {}, "text/event-stream").raw(framed(piece("one")) + framed(piece("two")));
    // Two chunks and the close in one write, without the final zero-length chunk.
    QTest::newRow("chunked, two chunks and a close at once") << atOnce.close() << QStringList{"one", "two"} << lost << plain;
    QTest::newRow("chunked, two chunks, then a close")
        << Response::events({piece("one"), piece("two")}).close() << QStringList{"one", "two"} << lost << plain;
    // The size line of a third chunk is cut after its first hex digit.
    QTest::newRow("chunked, cut in a chunk's size line")
        << Response::events({piece("one")}).raw("1").close() << QStringList{"one"} << lost << plain;
    // Two hex digits with no line break after them.
    QTest::newRow("chunked, cut in a chunk's size line after its digits")
        << Response::events({piece("one")}).raw("2a").close() << QStringList{"one"} << lost << plain;
    // The first 12 bytes of a framed chunk: its size line and the start of its data.
    QTest::newRow("chunked, cut in a chunk's data")
        << Response::events({piece("one")}).raw(framed(piece("two")).left(12)).close() << QStringList{"one"} << lost << plain;
    // The chunk's data is whole, so "two" is handed on, but the line break after it never came:
    // still a cut.
    QTest::newRow("chunked, cut after a chunk's data, before its line break")
        << Response::events({piece("one")}).raw(framed(piece("two")).chopped(2)).close() << QStringList{"one", "two"}
        << lost << plain;
    Response errorChunks = Response::withStatus(500, {}, "application/json").raw(framed(R"({"error":)"));
    QTest::newRow("chunked error body cut") << errorChunks.close() << QStringList{} << lost << plain;
    // The framing came whole, but the last line never got its break: it was cut.
    QTest::newRow("chunked, whole, the last line without its break")
        << Response::events({piece("one"), piece("two").chopped(2)}) << QStringList{"one"} << lost << plain;
    QTest::newRow("sized, whole, the last line without its break")
        << Response::sized(200, piece("one") + piece("two").chopped(2), "text/event-stream") << QStringList{"one"} << lost
        << plain;
    // Whole bodies are never taken for cut ones.
    QTest::newRow("sized, whole") << Response::sized(200, body, "text/event-stream") << QStringList{"kept", "lost"}
                                  << QString() << plain;
    // Chunks frame the body; a Content-Length beside them means nothing.
    QTest::newRow("chunked with a length of its own")
        << Response::events({piece("kept"), piece("lost")}).header("Content-Length", "4096")
        << QStringList{"kept", "lost"} << QString() << plain;
    // Only the coding "chunked" itself frames a body, not one whose name holds the word.
    QTest::newRow("until the close, a coding named like chunked, no end marker")
        << Response::untilClosed(piece("one") + piece("two"), "text/event-stream").header("Transfer-Encoding", "x-chunked")
        << QStringList{"one", "two"} << lost << plain;
    // A close says nothing of where a body ends: a body that runs to it is whole only when it
    // says so itself. Over TLS a close without its close_notify is a cut, whoever made it.
    const QByteArray stop = R"(data: {"choices":[{"delta":{"content":"two"},"finish_reason":"stop"}]})" "\n\n";
    // Per wire: until the close with no marker, or with the last line cut, is lost everywhere; the
    // reason "stop" is whole on plain and TLS but lost without close_notify; the end marker,
    // chunked and sized bodies are whole on all three.
    for (const Wire wire : {Wire::plain, Wire::tls, Wire::tlsWithoutNotify}) {
        const QString ended = wire == Wire::tlsWithoutNotify ? lost : QString();
        QTest::addRow("%s, until the close, no end marker", nameOf(wire))
            << over(wire, Response::untilClosed(piece("one") + piece("two"), "text/event-stream")) << QStringList{"one", "two"}
            << lost << setupFor(wire);
        QTest::addRow("%s, until the close, the last line cut in its JSON", nameOf(wire))
            << over(wire, Response::untilClosed(piece("one") + piece("two").left(20), "text/event-stream"))
            << QStringList{"one"} << lost << setupFor(wire);
        QTest::addRow("%s, until the close, the model's reason for ending", nameOf(wire))
            << over(wire, Response::untilClosed(piece("one") + stop, "text/event-stream")) << QStringList{"one", "two"}
            << ended << setupFor(wire);
        // The end marker makes the body whole even when TLS closes without its close_notify.
        QTest::addRow("%s, until the close, the end marker", nameOf(wire))
            << over(wire, Response::untilClosed(piece("one") + done, "text/event-stream")) << QStringList{"one"} << QString()
            << setupFor(wire);
        QTest::addRow("%s, chunked, whole, no end marker", nameOf(wire))
            << over(wire, Response::events({piece("one"), piece("two")})) << QStringList{"one", "two"} << QString()
            << setupFor(wire);
        QTest::addRow("%s, sized, whole, no end marker", nameOf(wire))
            << over(wire, Response::sized(200, piece("kept") + piece("lost"), "text/event-stream"))
            << QStringList{"kept", "lost"} << QString() << setupFor(wire);
    }
}

// Each row must end once, with its pieces, and finish only when no error is expected.
void OpenAICompatibleClientTest::bodyEndingShortOfItsFraming()
{
    // A body that ends before its framing says it does is a lost connection, never a complete
    // reply, however the close comes.
    QFETCH(Response, response);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);
    QFETCH(Server::Setup, setup);
    const Reading r = readReply(client(), response, setup);
    QVERIFY(r.over());
    QCOMPARE(r.ends, 1);
    QCOMPARE(r.pieces, pieces);
    QCOMPARE(r.error ? r.error->description() : QString(), error);
    QCOMPARE(r.finished, error.isEmpty());
}

namespace {

// A server that compresses although asked not to.
Response compressedEvents(const QByteArray& coded, const QByteArray& coding)
{
    // Halving splits the compressed stream in the middle of a member, so the decoder meets a
    // member in two parts.
    const qsizetype half = coded.size() / 2;
    return Response::events({coded.left(half), coded.mid(half)}).header("Content-Encoding", coding);
}

} // namespace

void OpenAICompatibleClientTest::compressedReplies_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("pieces");
    // A cut row checks only that fewer pieces came and that they begin the list.
    QTest::addColumn<bool>("cut");     // then only the first of the pieces arrive, never all
    QTest::addColumn<QString>("error"); // empty: the stream finishes
    QStringList words;
    QByteArray lines;
    // 200 lines, "word0 " to "word199 ".
    for (int i = 0; i < 200; ++i) {
        words << QStringLiteral("word%1 ").arg(i);
        lines += piece(words.last());
    }
    const QByteArray gz = Compressed::gzip(lines + done);
    const QString lost = AIError::networkUnavailable(NetworkFailure::connectionLost).description();
    QTest::newRow("gzip, sized") << Response::sized(200, gz, "text/event-stream").header("Content-Encoding", "gzip")
                                 << words << false << QString();
    QTest::newRow("gzip, chunked") << compressedEvents(gz, "gzip") << words << false << QString();
    // "x-gzip" is read as gzip, and a chunked body that came whole finishes without an end marker.
    QTest::newRow("gzip without an end marker")
        << compressedEvents(Compressed::gzip(lines), "x-gzip") << words << false << QString();
    // Two gzip members one after the other: the first holds the first line, the second the rest.
    QTest::newRow("gzip in two members")
        << compressedEvents(Compressed::gzip(lines.left(piece(words[0]).size())) + Compressed::gzip(lines.mid(piece(words[0]).size())), "gzip")
        << words << false << QString();
    QTest::newRow("deflate, chunked") << compressedEvents(Compressed::deflate(lines + done), "deflate") << words
                                      << false << QString();
    // The sized body stops halfway; whatever decoded before the cut is handed on, and the stream
    // fails as lost.
    QTest::newRow("gzip, sized, cut at half")
        << Response::cutOff(gz, gz.size() / 2, "text/event-stream").header("Content-Encoding", "gzip") << words << true << lost;
    QTest::newRow("gzip, chunked, cut at half")
        << Response::events({gz.left(gz.size() / 2)}).header("Content-Encoding", "gzip").close() << words << true << lost;
    // The framing came whole, and what it framed is a compressed stream cut short, between two
    // lines of what it holds: only the compressed stream's own end tells.
    QByteArray firstHalf;
    for (qsizetype i = 0; i < words.size() / 2; ++i)
        firstHalf += piece(words[i]);
    const QByteArray stopped = Compressed::gzipWithoutEnd(firstHalf);
    QTest::newRow("gzip, sized, its stream cut between lines")
        << Response::sized(200, stopped, "text/event-stream").header("Content-Encoding", "gzip") << words << true << lost;
    QTest::newRow("gzip, chunked to its last chunk, its stream cut between lines")
        << Response::events({stopped}).header("Content-Encoding", "gzip") << words << true << lost;
    // Labelled gzip but plain text, so it cannot be decoded: no piece, an invalid response.
    QTest::newRow("not gzip at all") << Response::events({lines}).header("Content-Encoding", "gzip") << QStringList{}
                                     << false << AIError::invalidResponse().description();
    // "br" is not a coding the client reads.
    QTest::newRow("a coding we cannot read") << Response::events({gz}).header("Content-Encoding", "br") << QStringList{}
                                             << false << AIError::invalidResponse().description();
    // A compressed error body is decoded, so its message turns the 400 into "content too long".
    QTest::newRow("gzip error body")
        << Response::withStatus(400).header("Content-Encoding", "gzip").chunk(Compressed::gzip(R"({"error":{"message":"maximum context length"}})"))
        << QStringList{} << false << AIError::contentTooLong().description();
    // An error body that does not decode leaves its status to count; one cut short is a cut.
    QTest::newRow("error body that is not gzip")
        << Response::withStatus(400, R"({"error":{"message":"maximum context length"}})").header("Content-Encoding", "gzip")
        << QStringList{} << false << AIError::serverError(400).description();
    // Cut after 20 compressed bytes with status 400: a lost connection, not a status error.
    Response cutError = Response::cutOff(Compressed::gzip(R"({"error":{"message":"maximum context length"}})"), 20,
                                         "application/json")
                            .header("Content-Encoding", "gzip");
    cutError.status = 400;
    QTest::newRow("gzip error body cut") << cutError << QStringList{} << false << AIError::networkUnavailable(NetworkFailure::connectionLost).description();
}

void OpenAICompatibleClientTest::compressedReplies()
{
    // A cut body is never passed as a whole one.
    QFETCH(Response, response);
    QFETCH(QStringList, pieces);
    QFETCH(bool, cut);
    QFETCH(QString, error);
    const Reading r = readReply(client(), response);
    QVERIFY(r.over());
    QCOMPARE(r.ends, 1);
    QCOMPARE(r.error ? r.error->description() : QString(), error);
    QCOMPARE(r.finished, error.isEmpty());
    // A cut must deliver a strict prefix of the words, never all of them.
    if (cut) {
        QVERIFY(r.pieces.size() < pieces.size());
        QCOMPARE(r.pieces, pieces.mid(0, r.pieces.size()));
    } else {
        QCOMPARE(r.pieces, pieces);
    }
}

// `attribution` says whether the request carries the app's referrer and title headers.
void OpenAICompatibleClientTest::headersPerProvider_data()
{
    QTest::addColumn<AIProviderID>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("attribution");
    QTest::newRow("openRouter") << AIProviderID::openRouter << "sk-or-1" << true;
    QTest::newRow("alibabaBailian") << AIProviderID::alibabaBailian << "sk-ali" << false;
    QTest::newRow("ollama, empty key") << AIProviderID::ollama << "" << false;
    // A key outside ASCII; the test expects its UTF-8 bytes after "Bearer ".
    QTest::newRow("openAICompatible, non-ASCII key") << AIProviderID::openAICompatible << QString::fromUtf8("clé") << false;
}

// Sends one stream and one model list for a provider and checks the headers of both requests.
void OpenAICompatibleClientTest::headersPerProvider()
{
    QFETCH(AIProviderID, provider);
    QFETCH(QString, key);
    QFETCH(bool, attribution);
    Server server;
    // Replies are queued in order: the first answers the stream, the second the model list.
    server.respond(Response::events({done}));
    server.respond(Response::withStatus(200, R"({"data":[]})"));
    const OpenAICompatibleClient c = client();
    auto stream = c.streamCompletion(configurationFor(server, provider), key, "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    bool listed = false;
    c.fetchModels(configurationFor(server, provider), key, this, [&](const auto&) { listed = true; });
    QTRY_VERIFY(listed);
    QCOMPARE(server.requests().size(), 2);
    for (const auto& request : server.requests()) {
        // No key, no header (an empty "Bearer " is no credential).
        QCOMPARE(request.header("Authorization"),
                 key.isEmpty() ? std::nullopt : std::optional<QByteArray>("Bearer " + key.toUtf8()));
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(request.header("Accept-Encoding"), std::optional<QByteArray>("identity"));
        // Only OpenRouter rows carry the attribution headers.
        QCOMPARE(request.hasHeader("HTTP-Referer"), attribution);
        QCOMPARE(request.hasHeader("X-Title"), attribution);
        if (attribution) {
            QCOMPARE(request.header("HTTP-Referer"), std::optional<QByteArray>("https://ref.test/"));
            QCOMPARE(request.header("X-Title"), std::optional<QByteArray>("Corvish"));
        }
    }
    QCOMPARE(server.requests().at(1).method, QByteArray("GET"));
    QCOMPARE(server.requests().at(1).target, QByteArray("/v1/models"));
    // The model list does not ask for an event stream.
    QVERIFY(server.requests().at(1).header("Accept").value_or(QByteArray()) != "text/event-stream");
}

void OpenAICompatibleClientTest::keyThatWouldBreakTheHeader_data()
{
    QTest::addColumn<QString>("key");
    // A line feed in the key would start a header line of its own.
    QTest::newRow("line feed") << "sk-1\nX-Injected: yes";
    QTest::newRow("carriage return") << "sk-1\r";
    QTest::newRow("NUL") << QString("sk") + QChar(0) + "1";
}

// Both request kinds must refuse such a key before any connection is made.
void OpenAICompatibleClientTest::keyThatWouldBreakTheHeader()
{
    QFETCH(QString, key);
    Server server;
    server.respond(Response::events({piece("never"), done}));
    auto stream = client().streamCompletion(configurationFor(server), key, "s", "u");
    Reading r;
    read(stream.get(), r);
    QTRY_VERIFY(r.over());
    // The key is treated as not configured, not sent.
    QVERIFY(r.error && *r.error == AIError::notConfigured());
    std::optional<OpenAICompatibleClient::ModelListResult> listed;
    client().fetchModels(configurationFor(server), key, this, [&](const auto& result) { listed = result; });
    QTRY_VERIFY(listed);
    QVERIFY(!*listed);
    QVERIFY(std::get<AIError>(listed->error()) == AIError::notConfigured());
    // Leaves time for a connection that should never come before the server's requests are
    // counted.
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), 0);
}

// Two streams on one client run at once without mixing their pieces.
void OpenAICompatibleClientTest::streamsShareOneManager()
{
    Server server;
    server.setHandler([](const Server::Request& request) {
        // The user prompt, message 1, names the stream, so its pieces read "A-1" or "B-1".
        const QString prompt = QJsonDocument::fromJson(request.body).object().value("messages").toArray().at(1).toObject().value("content").toString();
        return Response::events({piece(prompt + "-1")}).gate().chunk(piece(prompt + "-2")).chunk(done);
    });
    const OpenAICompatibleClient c = client();
    auto a = c.streamCompletion(configurationFor(server), "k", "s", "A");
    auto b = c.streamCompletion(configurationFor(server), "k", "s", "B");
    Reading ra, rb;
    read(a.get(), ra);
    read(b.get(), rb);
    // Both streams reach their gate before either is released.
    QTRY_VERIFY(ra.pieces.size() == 1 && rb.pieces.size() == 1);
    // Each release opens the gate of one of the two replies.
    server.release();
    server.release();
    QTRY_VERIFY(ra.over() && rb.over());
    QCOMPARE(ra.pieces, (QStringList{"A-1", "A-2"}));
    QCOMPARE(rb.pieces, (QStringList{"B-1", "B-2"}));
}

void OpenAICompatibleClientTest::modelList_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("ids");   // when it succeeds
    QTest::addColumn<QString>("errorKey"); // when it fails
    // The ids come back in the server's order, not sorted.
    QTest::newRow("200 JSON") << Response::withStatus(200, R"({"data":[{"id":"z-model"},{"id":"a-model"}]})")
                              << QStringList{"z-model", "a-model"} << "";
    QTest::newRow("200 empty") << Response::withStatus(200, R"({"data":[]})") << QStringList{} << "";
    // A 200 body that is not JSON is an invalid response.
    QTest::newRow("200 not JSON") << Response::withStatus(200, "<html>hello</html>", "text/html") << QStringList{}
                                  << "ai.error.invalidResponse";
    QTest::newRow("404") << Response::withStatus(404, R"({"error":{"message":"no such route"}})") << QStringList{}
                         << "ai.error.modelNotFound";
    // With the generic provider, a 401 gives the generic authentication key.
    QTest::newRow("401") << Response::withStatus(401, "{}").header("WWW-Authenticate", "Bearer") << QStringList{}
                         << "ai.error.auth.generic";
}

// Succeeding rows compare the ids in order; failing rows compare the error's message key.
void OpenAICompatibleClientTest::modelList()
{
    QFETCH(Response, response);
    QFETCH(QStringList, ids);
    QFETCH(QString, errorKey);
    Server server;
    server.respond(response);
    std::optional<OpenAICompatibleClient::ModelListResult> result;
    client().fetchModels(configurationFor(server), "k", this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    if (errorKey.isEmpty()) {
        QVERIFY(result->has_value());
        QStringList got;
        for (const AIModelOption& m : **result) {
            got << m.id;
            // Models from a list carry no summary key.
            QCOMPARE(m.summaryKey, QString());
        }
        QCOMPARE(got, ids);
    } else {
        QVERIFY(!result->has_value());
        QCOMPARE(std::get<AIError>(result->error()).messageKey(), errorKey);
    }
}

// A transport failure reaches the model list's callback as a `TransportError` with its code, not
// mapped to an AIError.
void OpenAICompatibleClientTest::modelListTransportFailureIsPassedOn()
{
    const RefusingPort refusing;
    AIConfiguration configuration{AIProviderID::ollama, "local",
                                  QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(refusing.port())), "m"};
    std::optional<OpenAICompatibleClient::ModelListResult> result;
    client().fetchModels(configuration, QString(), this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    QVERIFY(!result->has_value());
    QVERIFY(std::holds_alternative<TransportError>(result->error()));
    QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::cannotConnectToHost);

    Server server;
    server.respond(Response::stalledHead());
    result.reset();
    // A server that never sends its head, with 200 ms limits on real time, gives the timed-out
    // code.
    client(HttpTimeouts{200ms, 200ms, 5s}).fetchModels(configurationFor(server), "k", this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::timedOut);
}

// The same list once cut after 20 bytes of its announced length and once sent whole.
void OpenAICompatibleClientTest::modelListCutShortIsALostConnection()
{
    const QByteArray list = R"({"data":[{"id":"a-model"},{"id":"b-model"}]})";
    // Each pass uses a fresh server, so the second does not reuse a connection from the first.
    for (const bool cut : {true, false}) {
        Server server;
        server.respond(cut ? Response::cutOff(list, 20, "application/json") : Response::sized(200, list, "application/json"));
        std::optional<OpenAICompatibleClient::ModelListResult> result;
        client().fetchModels(configurationFor(server), "k", this, [&](const auto& r) { result = r; });
        QTRY_VERIFY(result);
        if (cut) {
            QVERIFY(!result->has_value());
            QVERIFY(std::holds_alternative<TransportError>(result->error()));
            QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::networkConnectionLost);
        } else {
            QVERIFY(result->has_value());
            QCOMPARE((*result)->size(), 2);
        }
    }
}

void OpenAICompatibleClientTest::compressedModelList_data()
{
    QTest::addColumn<Response>("response");
    // "lost" stands for a lost connection; any other non-empty value is an error's message key.
    QTest::addColumn<QString>("failure"); // empty: the two models; "lost": a lost connection; else an error key
    const QByteArray gz = Compressed::gzip(R"({"data":[{"id":"a-model"},{"id":"b-model"}]})");
    QTest::newRow("gzip, sized") << Response::sized(200, gz, "application/json").header("Content-Encoding", "gzip") << "";
    // The compressed body split after 9 bytes, as two chunks.
    QTest::newRow("gzip, chunked") << Response::withStatus(200).chunk(gz.left(9)).chunk(gz.mid(9)).header("Content-Encoding", "gzip")
                                   << "";
    QTest::newRow("gzip, sized, cut at half")
        << Response::cutOff(gz, gz.size() / 2, "application/json").header("Content-Encoding", "gzip") << "lost";
    QTest::newRow("gzip, chunked, cut at half")
        << Response::withStatus(200).header("Content-Encoding", "gzip").chunk(gz.left(gz.size() / 2)).close() << "lost";
    // The framing is whole but holds only half the gzip stream, which is still a lost connection.
    QTest::newRow("gzip, sized to half its stream")
        << Response::sized(200, gz.left(gz.size() / 2), "application/json").header("Content-Encoding", "gzip") << "lost";
    // The chunked body ends properly, but the gzip stream inside stops halfway.
    QTest::newRow("gzip, chunked, its last chunk after half its stream")
        << Response::withStatus(200).header("Content-Encoding", "gzip").chunk(gz.left(gz.size() / 2)) << "lost";
    QTest::newRow("a coding we cannot read") << Response::withStatus(200, gz).header("Content-Encoding", "br")
                                             << "ai.error.invalidResponse";
    // Labelled gzip, but plain JSON: invalid, not a list.
    QTest::newRow("not gzip at all") << Response::withStatus(200, R"({"data":[{"id":"a-model"},{"id":"b-model"}]})")
                                            .header("Content-Encoding", "gzip")
                                     << "ai.error.invalidResponse";
}

// Checks the two models, a lost connection or an error key, as the row says.
void OpenAICompatibleClientTest::compressedModelList()
{
    QFETCH(Response, response);
    QFETCH(QString, failure);
    Server server;
    server.respond(response);
    std::optional<OpenAICompatibleClient::ModelListResult> result;
    client().fetchModels(configurationFor(server), "k", this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    if (failure.isEmpty()) {
        QVERIFY(result->has_value());
        QCOMPARE((*result)->size(), 2);
        QCOMPARE((*result)->at(1).id, QStringLiteral("b-model"));
    } else if (failure == "lost") {
        QVERIFY(!result->has_value());
        QVERIFY(std::holds_alternative<TransportError>(result->error()));
        QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::networkConnectionLost);
    } else {
        QVERIFY(!result->has_value());
        QVERIFY(std::holds_alternative<AIError>(result->error()));
        QCOMPARE(std::get<AIError>(result->error()).messageKey(), failure);
    }
}

// Destroying the owner of a model list's callback stops the request, and the callback never runs.
void OpenAICompatibleClientTest::modelListOwnerGoneMeansNoCallback()
{
    Server server;
    // The body is held at a gate, so the request is still under way when the owner goes.
    server.respond(Response::withStatus(200).gate().chunk(R"({"data":[]})"));
    auto owner = std::make_unique<QObject>();
    bool called = false;
    client().fetchModels(configurationFor(server), "k", owner.get(), [&](const auto&) { called = true; });
    QTRY_COMPARE(server.requests().size(), 1);
    // The client then closes the connection, which the server counts.
    owner.reset();
    QTRY_COMPARE(server.connectionsClosedByClient(), 1);
    // The body goes out only after the close, so a callback could only come from a request that
    // was not stopped.
    server.release();
    QTest::qWait(50);
    QVERIFY(!called);
}

// A failure with the key, the prompts and a reply piece in hand is logged once, with none of them
// in the log.
void OpenAICompatibleClientTest::secretsNeverReachTheLog()
{
    // Collects every log entry written while it lives.
    PrivacyLog::Capture capture;
    Server server;
    // A time-out after the first piece: a failure that is logged, with the reply's text in hand.
    server.respond(Response::events({piece("reply-secret-text")}).stall());
    const auto clock = std::make_shared<ManualClock>();
    auto stream = client(HttpTimeouts{300ms, 300ms, 5s, clock})
                      .streamCompletion(configurationFor(server, AIProviderID::openRouter), "sk-secret-key-123",
                                        "system-secret-text", "prompt-secret-text");
    Reading r;
    read(stream.get(), r);
    QTRY_COMPARE_WITH_TIMEOUT(r.pieces.size(), 1, 30000);
    // 300 ms after the first piece the idle limit fires, so the stream fails as timed out, having
    // heard from the server.
    clock->advance(300ms);
    QVERIFY(r.over());
    QVERIFY(r.error);
    const auto entries = capture.entries(QStringLiteral("AIClient"));
    // Exactly one entry in the "AIClient" category for the one failure.
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().message.startsWith(QStringLiteral("AI request failed after ")));
    QVERIFY(entries.first().message.contains(QStringLiteral("provider=openRouter model=test-model")));
    QVERIFY(entries.first().message.endsWith(QStringLiteral("heardFromServer=true -> timedOut")));
    QCOMPARE(r.pieces, QStringList{"reply-secret-text"});
    // None of the four secret strings may appear anywhere in what was captured, in any category.
    for (const char* secret : {"sk-secret-key-123", "system-secret-text", "prompt-secret-text", "reply-secret-text"})
        QVERIFY2(!capture.contains(QLatin1String(secret)), secret);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(OpenAICompatibleClientTest)
#include "tst_OpenAICompatibleClient.moc"
