/*
 * Tests the PKCE sign-in helper: makeSession must draw a fresh, URL-safe verifier and state; the
 * S256 challenge and the authorization address are built from them; authorizationCode accepts a
 * callback only with a matching or absent state and a non-empty code; parameterNames lists query
 * names only. The exchange tests start a LoopbackHttpServer with one canned Response and point
 * OpenRouterOAuth at it. They wait until the callback passed to exchange fills an optional, then
 * check the result and the exact POST the server received. A refused connection and a stalled body
 * show that transport errors come back as they are.
 */
#include "AIProviders/OpenRouterOAuth.h"
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

// Lets Response be held in a QTest data column, which exchange_data needs.
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

using Server = LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;
using OAuthError = OpenRouterOAuth::OAuthError;
using namespace std::chrono_literals;

namespace {

const QUrl callback(QStringLiteral("corvish://openrouter-callback"));

// A session with a fixed verifier and state, so the challenge, the address and the request body
// can be checked against exact strings.
OpenRouterOAuth::Session fixedSession()
{
    return OpenRouterOAuth::Session{QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                                    QStringLiteral("st4te-value_123"), callback};
}

} // namespace

class OpenRouterOAuthTest : public QObject {
    Q_OBJECT
private slots:
    void sessionsAreFreshAndURLSafe();
    void challengeMatchesTheRFCExample();
    void authorizationAddress();
    void callbacks_data();
    void callbacks();
    void parameterNames_data();
    void parameterNames();
    void exchange_data();
    void exchange();
    void exchangeWithoutNetworkPassesTheFailureOn();
    void exchangeTimesOut();
};

void OpenRouterOAuthTest::sessionsAreFreshAndURLSafe()
{
    const auto a = OpenRouterOAuth::makeSession(callback);
    const auto b = OpenRouterOAuth::makeSession(callback);
    QVERIFY(a.codeVerifier != b.codeVerifier);
    QVERIFY(a.state != b.state);
    QVERIFY(a != b);
    const QRegularExpression urlSafe(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    for (const auto& s : {a, b}) {
        // The lengths fit unpadded URL-safe Base64. The last check below shows 3 bytes give 4
        // characters, and by the same count 16 bytes give 22 (the state) and 64 give 86 (the
        // verifier).
        QCOMPARE(s.codeVerifier.size(), 86);
        QCOMPARE(s.state.size(), 22);
        QVERIFY(urlSafe.match(s.codeVerifier).hasMatch());
        QVERIFY(urlSafe.match(s.state).hasMatch());
        QCOMPARE(s.callbackURL, callback);
        // An S256 challenge is a 32-byte SHA-256 digest, which is 43 characters in unpadded
        // URL-safe Base64. It must be the same on every call.
        QCOMPARE(s.codeChallenge().size(), 43);
        QCOMPARE(s.codeChallenge(), s.codeChallenge());
    }
    // The bytes behind the text really are random: 200 draws of 16 bytes never repeat.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(OpenRouterOAuth::randomURLSafeString(16));
    QCOMPARE(seen.size(), 200);
    QCOMPARE(OpenRouterOAuth::randomURLSafeString(3).size(), 4);
}

void OpenRouterOAuthTest::challengeMatchesTheRFCExample()
{
    // RFC 7636, appendix B.
    QCOMPARE(fixedSession().codeChallenge(), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void OpenRouterOAuthTest::authorizationAddress()
{
    const auto session = fixedSession();
    const QUrl url = session.authorizationURL();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), QStringLiteral("/auth"));
    // Only the scheme, path and host are fixed. The host is taken from authorizationEndpoint
    // rather than written out again.
    QCOMPARE(url.host(), OpenRouterOAuth::authorizationEndpoint().host());
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Exactly four items, in this order: the order is part of what authorizationURL produces.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0), qMakePair(QStringLiteral("callback_url"), QStringLiteral("corvish://openrouter-callback")));
    QCOMPARE(items.at(1), qMakePair(QStringLiteral("code_challenge"), session.codeChallenge()));
    QCOMPARE(items.at(2), qMakePair(QStringLiteral("code_challenge_method"), QStringLiteral("S256")));
    QCOMPARE(items.at(3), qMakePair(QStringLiteral("state"), session.state));

    // A callback address with its own query survives as one value.
    auto withQuery = session;
    withQuery.callbackURL = QUrl("corvish://openrouter-callback?x=1&y=2");
    QCOMPARE(QUrlQuery(withQuery.authorizationURL()).queryItemValue("callback_url", QUrl::FullyDecoded),
             QStringLiteral("corvish://openrouter-callback?x=1&y=2"));
    // Still four items. The callback's own & must be encoded, or x=1 and y=2 would become items of
    // their own.
    QCOMPARE(QUrlQuery(withQuery.authorizationURL()).queryItems().size(), 4);
}

void OpenRouterOAuthTest::callbacks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // the code, or "error:<n>"
    const QString state = fixedSession().state;
    // Turns a failure into error:<n>, with the enum's integer value, so both outcomes fit one
    // string column.
    const auto err = [](OAuthError e) { return QStringLiteral("error:%1").arg(int(e)); };
    QTest::newRow("right state and code") << "corvish://openrouter-callback?code=abc&state=" + state << "abc";
    QTest::newRow("wrong state with code") << "corvish://openrouter-callback?code=abc&state=other" << err(OAuthError::stateMismatch);
    // A state item that is present but empty is a mismatch. In the next two rows there is no state
    // value at all, either no item or a bare item without '=', and the code is returned unchecked.
    QTest::newRow("empty state value") << "corvish://openrouter-callback?code=abc&state=" << err(OAuthError::stateMismatch);
    QTest::newRow("no state item") << "corvish://openrouter-callback?code=abc" << "abc";
    QTest::newRow("state without value") << "corvish://openrouter-callback?state&code=abc" << "abc";
    // An error item, an empty code and a missing query all come back as userCancelled.
    QTest::newRow("error instead of code") << "corvish://openrouter-callback?state=" + state + "&error=access_denied" << err(OAuthError::userCancelled);
    QTest::newRow("empty code") << "corvish://openrouter-callback?state=" + state + "&code=" << err(OAuthError::userCancelled);
    QTest::newRow("no query") << "corvish://openrouter-callback" << err(OAuthError::userCancelled);
    // When a name repeats, its first value is used, for code and for state alike.
    QTest::newRow("first code wins") << "corvish://openrouter-callback?code=one&code=two&state=" + state << "one";
    QTest::newRow("first state wins") << "corvish://openrouter-callback?state=" + state + "&state=x&code=c" << "c";
    // The code comes back fully decoded: %2B becomes + and %20 a blank.
    QTest::newRow("encoded code") << "corvish://openrouter-callback?code=a%2Bb%20c&state=" + state << "a+b c";
    // Only the query is looked at; the scheme and host of the address play no part.
    QTest::newRow("other host is not checked here") << "https://evil.test/?code=z&state=" + state << "z";
}

void OpenRouterOAuthTest::callbacks()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const auto code = OpenRouterOAuth::authorizationCode(QUrl(url), fixedSession());
    // A present code is compared as it is; a failure is turned into error:<n> to match the data
    // row.
    QCOMPARE(code ? *code : QStringLiteral("error:%1").arg(int(code.error())), expected);
}

void OpenRouterOAuthTest::parameterNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("names");
    // Names come back sorted and without their values.
    QTest::newRow("sorted, values left out") << "corvish://openrouter-callback?state=s3cret&error=e&code=c0de" << QStringList{"code", "error", "state"};
    QTest::newRow("repeats kept") << "corvish://x?b=1&a=2&b=3" << QStringList{"a", "b", "b"};
    QTest::newRow("no query") << "corvish://x" << QStringList{};
}

void OpenRouterOAuthTest::parameterNames()
{
    QFETCH(QString, url);
    QFETCH(QStringList, names);
    QCOMPARE(OpenRouterOAuth::parameterNames(QUrl(url)), names);
}

void OpenRouterOAuthTest::exchange_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("expected"); // the key, or "failed"
    QTest::newRow("200 with a key") << Response::withStatus(200, R"({"key":"sk-or-v1-new","user_id":"u"})") << "sk-or-v1-new";
    // A 200 counts only with a non-empty string key in a JSON body. 401 and 500 fail even when a
    // key is sent.
    QTest::newRow("200 with an empty key") << Response::withStatus(200, R"({"key":""})") << "failed";
    QTest::newRow("200 key a number") << Response::withStatus(200, R"({"key":5})") << "failed";
    QTest::newRow("200 without key") << Response::withStatus(200, R"({"token":"x"})") << "failed";
    QTest::newRow("200 not JSON") << Response::withStatus(200, "key=x", "text/plain") << "failed";
    QTest::newRow("401") << Response::withStatus(401, R"({"key":"sk-nope"})") << "failed";
    QTest::newRow("500") << Response::withStatus(500) << "failed";
}

void OpenRouterOAuthTest::exchange()
{
    QFETCH(Response, response);
    QFETCH(QString, expected);
    Server server;
    server.respond(response);
    const OpenRouterOAuth oauth(makeHttpSession(), server.url("/api/v1/auth/keys"));
    std::optional<std::expected<QString, OpenRouterOAuth::ExchangeError>> result;
    // The lambda only stores what exchange reports. QTRY_VERIFY spins the event loop until that
    // has happened.
    oauth.exchange("the-code", fixedSession(), this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    if (expected == QLatin1String("failed")) {
        QVERIFY(!*result);
        // ExchangeError is a variant: an unusable reply shows as its OAuthError alternative with
        // exchangeFailed.
        QVERIFY(std::get<OAuthError>(result->error()) == OAuthError::exchangeFailed);
    } else {
        QVERIFY(*result);
        QCOMPARE(**result, expected);
    }
    const auto request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/api/v1/auth/keys"));
    QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
    // None of these four headers may be sent with the exchange.
    for (const char* name : {"Authorization", "HTTP-Referer", "X-Title", "Cookie"})
        QVERIFY2(!request.hasHeader(name), name);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The body must be exactly these three members. The verifier is the one from the fixed session
    // whose challenge the authorization address carried.
    QCOMPARE(body, (QJsonObject{{"code", "the-code"},
                                {"code_verifier", fixedSession().codeVerifier},
                                {"code_challenge_method", "S256"}}));
}

void OpenRouterOAuthTest::exchangeWithoutNetworkPassesTheFailureOn()
{
    const RefusingPort refusing;
    const OpenRouterOAuth oauth(makeHttpSession(),
                                QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/keys").arg(refusing.port())));
    std::optional<std::expected<QString, OpenRouterOAuth::ExchangeError>> result;
    oauth.exchange("c", fixedSession(), this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    QVERIFY(!*result);
    // A connection failure comes through as the TransportError alternative with
    // cannotConnectToHost, not as exchangeFailed.
    QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::cannotConnectToHost);
}

void OpenRouterOAuthTest::exchangeTimesOut()
{
    Server server;
    // The server sends the status and the start of a body, then stalls, so the reply never
    // completes.
    server.respond(Response::withStatus(200).chunk("{\"ke").stall());
    // The third argument sets a 300 ms limit. The stall must end in timedOut rather than in a
    // parse failure of the partial body.
    const OpenRouterOAuth oauth(makeHttpSession(), server.url("/api/v1/auth/keys"), 300ms);
    std::optional<std::expected<QString, OpenRouterOAuth::ExchangeError>> result;
    oauth.exchange("c", fixedSession(), this, [&](const auto& r) { result = r; });
    QTRY_VERIFY(result);
    QCOMPARE(std::get<TransportError>(result->error()).code, TransportError::Code::timedOut);
}

QTEST_GUILESS_MAIN(OpenRouterOAuthTest)
#include "tst_OpenRouterOAuth.moc"
