/*
 * Tests the browser sign-in flow of OpenRouterSignIn against a loopback HTTP server that stands in
 * for the key-exchange endpoint, and a simulated workspace that records every URL the flow opens.
 * Each test builds a sign-in through make() and calls start() to open the authorization page. It
 * then feeds handle() callback URLs built by callback() and checks the resulting state, the
 * requests the server received, how often the key callback ran and what the privacy log captured.
 */
#include "AI/OpenRouterSignIn.h"
#include "AIProviders/HttpTransfer.h"
#include "LoopbackHttpServer.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "SecurityCore/PrivacyLog.h"

#include <QUrlQuery>
#include <QtTest>

using Kind = OpenRouterSignIn::State::Kind;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;

namespace {

QUrl callback(const QString& state, const std::optional<QString>& code, const QString& host = "openrouter-callback",
              const QString& scheme = "corvish")
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    QUrlQuery query;
    if (code)
        query.addQueryItem("code", *code);
    query.addQueryItem("state", state);
    url.setQuery(query);
    return url;
}

} // namespace

// The browser sign-in as the application runs it: the page, our callback, the key exchange.
class OpenRouterSignInTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init before every test slot, so each test starts with no recorded requests and
    // no opened URLs.
    void init();
    void aCallbackWithCodeSignsIn();
    void addressesOfOthersAreNotOurs_data();
    void addressesOfOthersAreNotOurs();
    void aCallbackIsConsumedOnce();
    void anOlderAttemptsCallbackIsRefused();
    void aDeclineGoesBackToIdleAndLogsOnlyNames();
    void aFailedExchangeIsShown();
    void theWaitTimesOut();
    void cancelStopsTheWait();

private:
    // The default of 300000 ms is five minutes, far beyond any QTRY wait, so only tests that pass
    // a short timeout can see the timeout fire.
    std::unique_ptr<OpenRouterSignIn> make(std::chrono::milliseconds timeout = 300'000ms);
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::shared_ptr<Platform::SimulatedWorkspace> m_workspace;
};

void OpenRouterSignInTest::init()
{
    m_server = std::make_unique<LoopbackHttpServer>();
    m_workspace = std::make_shared<Platform::SimulatedWorkspace>();
}

std::unique_ptr<OpenRouterSignIn> OpenRouterSignInTest::make(std::chrono::milliseconds timeout)
{
    // The code exchange is sent to the loopback server's keys path, so whatever respond() queued
    // becomes the exchange result.
    return std::make_unique<OpenRouterSignIn>(
        m_workspace, OpenRouterOAuth(makeHttpSession(), m_server->url("/api/v1/auth/keys")), timeout);
}

void OpenRouterSignInTest::aCallbackWithCodeSignsIn()
{
    m_server->respond(Response::withStatus(200, R"({"key":"sk-or-v1-abc"})"));
    auto signIn = make();
    signIn->start();
    QCOMPARE(signIn->state().kind, Kind::waiting);
    QCOMPARE(m_workspace->openedURLs.size(), 1);
    const auto session = *signIn->pendingSession();
    QCOMPARE(m_workspace->openedURLs.first(), session.authorizationURL());
    QCOMPARE(QUrlQuery(m_workspace->openedURLs.first()).queryItemValue("callback_url", QUrl::FullyDecoded),
             QStringLiteral("corvish://openrouter-callback"));

    QStringList keys;
    QVERIFY(signIn->handle(callback(session.state, "the-code"), [&](const QString& key) { keys << key; }));
    // handle returns before the exchange finishes, so the state reads exchanging here;
    // QTRY_COMPARE then runs the event loop until the reply arrives.
    QCOMPARE(signIn->state().kind, Kind::exchanging);
    QTRY_COMPARE(signIn->state().kind, Kind::signedIn);
    QCOMPARE(keys, QStringList{"sk-or-v1-abc"});
    // The exchange body carries both the callback's code and the pending session's codeVerifier.
    QVERIFY(m_server->lastRequest().body.contains("\"the-code\""));
    QVERIFY(m_server->lastRequest().body.contains(session.codeVerifier.toUtf8()));
}

void OpenRouterSignInTest::addressesOfOthersAreNotOurs_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("scheme");
    // Each row changes exactly one of host or scheme, so each part is shown to be checked on its
    // own.
    QTest::newRow("another host") << "settings" << "corvish";
    QTest::newRow("another scheme") << "openrouter-callback" << "https";
}

void OpenRouterSignInTest::addressesOfOthersAreNotOurs()
{
    QFETCH(QString, host);
    QFETCH(QString, scheme);
    auto signIn = make();
    signIn->start();
    const auto session = *signIn->pendingSession();
    bool called = false;
    // A URL that is not ours returns false and leaves the pending session, state and server
    // untouched.
    QVERIFY(!signIn->handle(callback(session.state, "code", host, scheme), [&](const QString&) { called = true; }));
    QCOMPARE(signIn->state().kind, Kind::waiting);
    QCOMPARE(signIn->pendingSession(), session);
    QVERIFY(!called);
    QVERIFY(m_server->requests().isEmpty());
}

void OpenRouterSignInTest::aCallbackIsConsumedOnce()
{
    m_server->respond(Response::withStatus(200, R"({"key":"k1"})"));
    auto signIn = make();
    signIn->start();
    const QUrl url = callback(signIn->pendingSession()->state, "code");
    int calls = 0;
    QVERIFY(signIn->handle(url, [&](const QString&) { ++calls; }));
    QTRY_COMPARE(signIn->state().kind, Kind::signedIn);
    // Replaying the same URL is still claimed (true) but causes no second request and no second
    // key delivery.
    QVERIFY(signIn->handle(url, [&](const QString&) { ++calls; }));
    QCOMPARE(signIn->state().kind, Kind::signedIn);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(calls, 1);
}

void OpenRouterSignInTest::anOlderAttemptsCallbackIsRefused()
{
    PrivacyLog::Capture log;
    auto signIn = make();
    signIn->start();
    const QString first = signIn->pendingSession()->state;
    // The second start replaces the pending session, which makes the first state stale.
    signIn->start();
    QVERIFY(signIn->handle(callback(first, "code"), {}));
    // A stale state is claimed, fails with mismatch, drops the pending session and sends nothing.
    QCOMPARE(signIn->state(), OpenRouterSignIn::State::failed("signIn.error.mismatch"));
    QVERIFY(!signIn->pendingSession());
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(log.contains("state did not match"));
}

void OpenRouterSignInTest::aDeclineGoesBackToIdleAndLogsOnlyNames()
{
    PrivacyLog::Capture log;
    auto signIn = make();
    signIn->start();
    QUrl url = callback(signIn->pendingSession()->state, std::nullopt);
    QUrlQuery query(url);
    query.addQueryItem("error", "access_denied");
    url.setQuery(query);
    // A callback with error and no code returns to idle. The log names the parameters
    // (error,state) but never their values.
    QVERIFY(signIn->handle(url, {}));
    QCOMPARE(signIn->state().kind, Kind::idle);
    QVERIFY(!signIn->pendingSession());
    QVERIFY(log.contains("parameters were error,state"));
    QVERIFY(!log.contains("access_denied"));
}

void OpenRouterSignInTest::aFailedExchangeIsShown()
{
    // A 500 reply makes the exchange fail, so no key reaches the callback.
    m_server->respond(Response::withStatus(500, R"({"error":{"message":"down"}})"));
    auto signIn = make();
    signIn->start();
    bool called = false;
    QVERIFY(signIn->handle(callback(signIn->pendingSession()->state, "code"), [&](const QString&) { called = true; }));
    QTRY_COMPARE(signIn->state(), OpenRouterSignIn::State::failed("signIn.error.exchange"));
    QVERIFY(!called);
}

void OpenRouterSignInTest::theWaitTimesOut()
{
    // 150 ms is well inside the default QTRY timeout, so the timeout is observed.
    auto signIn = make(150ms);
    signIn->start();
    const QString state = signIn->pendingSession()->state;
    QTRY_COMPARE(signIn->state(), OpenRouterSignIn::State::failed("signIn.error.timedOut"));
    // A callback arriving after the timeout is claimed, yet the state stays timedOut and no
    // exchange is sent.
    QVERIFY(signIn->handle(callback(state, "code"), {}));
    QCOMPARE(signIn->state(), OpenRouterSignIn::State::failed("signIn.error.timedOut"));
    QVERIFY(m_server->requests().isEmpty());
}

void OpenRouterSignInTest::cancelStopsTheWait()
{
    auto signIn = make(150ms);
    signIn->start();
    signIn->cancel();
    QCOMPARE(signIn->state().kind, Kind::idle);
    QVERIFY(!signIn->pendingSession());
    // The spy is attached after cancel, so it counts only later changes. Waiting 400 ms, past the
    // 150 ms timeout, shows that cancel stopped the timer.
    QSignalSpy changes(signIn.get(), &OpenRouterSignIn::stateChanged);
    QTest::qWait(400);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(signIn->state().kind, Kind::idle);
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(OpenRouterSignInTest)
#include "tst_OpenRouterSignIn.moc"
