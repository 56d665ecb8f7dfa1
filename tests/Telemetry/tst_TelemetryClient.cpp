/*
 * Tests TelemetryClient: sent events queue as pending and leave as one JSON batch posted to a
 * loopback HTTP server. A batch leaves when a delayed flush fires, when the twentieth event
 * arrives, or when flush() is called. Fixture replaces the client's schedule hook with one that
 * records each delay and stores the callback, so nothing leaves on a delay until fireTimers() runs
 * the callbacks. settle() waits for requests already started. Other tests cover disabling, both
 * wire formats byte for byte, the installation and session identifiers, sends from several
 * threads, and a blocking send for when no event loop runs.
 */
#include "LoopbackHttpServer.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "Telemetry/TelemetryClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {

// These values reappear in the payloads checked by wireFormat: version 1.0.0, build 7, system
// version 6.1.0, architecture x86_64, locale en_US and language en.
const TelemetryEnvironment environment{"1.0.0", "7", "6.1.0", "x86_64", "en_US", "en"};

// A client against the loopback server whose delayed flushes wait until the test fires them.
struct Fixture {
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QList<std::chrono::milliseconds> delays;
    QList<std::function<void()>> timers;
    std::unique_ptr<TelemetryClient> client;

    explicit Fixture(bool enabled = true, TelemetryClient::Destination destination = TelemetryClient::Destination::v2("com.corvish.app"))
    {
        // Both the v2 namespace path and the v1 path answer 200 with "{}", so either destination
        // gets a reply.
        server.route("/v2/namespace/com.corvish.app/", LoopbackHttpServer::Response::sized(200, "{}"));
        server.route("/v1/", LoopbackHttpServer::Response::sized(200, "{}"));
        TelemetryClient::Options options;
        options.baseURL = server.base();
        // The hook never starts a real timer; it only stores the delay and the callback.
        options.schedule = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            delays << delay;
            timers << std::move(fire);
        };
        // The arguments are the app ID, destination, environment, installation identifier, test
        // mode (false here, true in defaultTimerFlushesOnItsOwn), network manager, enabled flag
        // and options.
        client = std::make_unique<TelemetryClient>(QStringLiteral("APP-ID"), destination, environment,
                                                   QStringLiteral("installation"), false, &network, enabled, options);
    }

    void fireTimers()
    {
        // The list is swapped out before the callbacks run, so callbacks scheduled while firing go
        // into a fresh list instead of the one being walked.
        const auto pending = std::exchange(timers, {});
        for (const auto& t : pending)
            t();
    }

    QJsonArray batch(qsizetype index) const
    {
        // An index past the recorded requests yields a default request with an empty body, which
        // parses to an empty array.
        return QJsonDocument::fromJson(server.requests().value(index).body).array();
    }

    // Waits until every request made so far was answered.
    bool settle() { return client->waitForRequests(5s); }
};

} // namespace

class TelemetryClientTest : public QObject {
    Q_OBJECT
private slots:
    void disabledClientDropsEverything()
    {
        // A disabled client neither queues nor schedules, and even an explicit flush posts
        // nothing.
        Fixture f(false);
        f.client->send(TelemetryEvent::toolbarShown(3));
        QCOMPARE(f.client->pendingCount(), 0);
        QVERIFY(f.timers.isEmpty());
        f.client->flush();
        QVERIFY(f.settle());
        QVERIFY(f.server.requests().isEmpty());
    }

    void singleEventLeavesFiveSecondsLater()
    {
        Fixture f;
        f.client->send(TelemetryEvent::onboardingStep(QStringLiteral("welcome")));
        // The first event schedules one 5000 ms delayed flush.
        QCOMPARE(f.delays, QList<std::chrono::milliseconds>{5000ms});
        QVERIFY(f.settle());
        QVERIFY(f.server.requests().isEmpty()); // not before the delay
        f.fireTimers();
        QVERIFY(f.settle());
        QCOMPARE(f.server.requests().size(), 1);
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/v2/namespace/com.corvish.app/"));
        QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/json; charset=utf-8"));
        QVERIFY(!request.hasHeader("authorization"));
        QCOMPARE(f.batch(0).size(), 1);
        QCOMPARE(f.batch(0)[0].toObject().value("type").toString(), QStringLiteral("Onboarding.stepShown"));
    }

    void twentiethEventSendsAtOnceAndTheNextStartsANewBatch()
    {
        Fixture f;
        // Nineteen events still share the single delay scheduled by the first one.
        for (int i = 0; i < 19; ++i)
            f.client->send(TelemetryEvent::toolbarShown(i));
        QCOMPARE(f.delays.size(), 1); // one delayed flush for the whole quiet period
        QVERIFY(f.settle());
        QVERIFY(f.server.requests().isEmpty());
        // The twentieth event sends the batch at once, without waiting for the timer.
        f.client->send(TelemetryEvent::toolbarShown(19));
        QVERIFY(f.settle());
        QCOMPARE(f.server.requests().size(), 1);
        const QJsonArray first = f.batch(0);
        QCOMPARE(first.size(), 20);
        for (int i = 0; i < 20; ++i) // oldest first
            QCOMPARE(first[i].toObject().value("floatValue").toDouble(), double(i));
        QCOMPARE(f.client->pendingCount(), 0);

        f.client->send(TelemetryEvent::radialItemLaunched());
        // After the immediate send, the next event schedules a new delay. fireTimers then runs
        // both stored callbacks. The first sends the one pending event, and the second finds
        // nothing, so only one more request is made.
        QCOMPARE(f.delays.size(), 2); // a new 5 s wait
        // The earlier delayed flush still runs at its time and sends what gathered since.
        f.fireTimers();
        QVERIFY(f.settle());
        QCOMPARE(f.server.requests().size(), 2);
        QCOMPARE(f.batch(1).size(), 1);
        QCOMPARE(f.batch(1)[0].toObject().value("type").toString(), QStringLiteral("Radial.itemLaunched"));
    }

    void disablingDiscardsWhatIsPending()
    {
        Fixture f;
        for (int i = 0; i < 7; ++i)
            f.client->send(TelemetryEvent::radialEnabled(true));
        QCOMPARE(f.client->pendingCount(), 7);
        // Disabling clears the queue, and re-enabling does not restore it. The leftover delayed
        // flush and an explicit flush then send nothing.
        f.client->setEnabled(false);
        QCOMPARE(f.client->pendingCount(), 0);
        f.client->setEnabled(true);
        QCOMPARE(f.client->pendingCount(), 0);
        f.fireTimers();
        f.client->flush();
        QVERIFY(f.settle());
        QVERIFY(f.server.requests().isEmpty());
    }

    void wireFormat_data()
    {
        QTest::addColumn<bool>("v1");
        QTest::newRow("v2") << false;
        QTest::newRow("v1") << true;
    }
    void wireFormat()
    {
        QFETCH(bool, v1);
        Fixture f(true, v1 ? TelemetryClient::Destination::v1() : TelemetryClient::Destination::v2("com.corvish.app"));
        f.client->send(TelemetryEvent::modelRequest(QStringLiteral("openRouter"), TelemetryEvent::Outcome::failed, 2.5));
        f.client->send(TelemetryEvent::toolbarShown(3));
        f.client->flush();
        QVERIFY(f.settle());
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.server.requests().first().target, v1 ? QByteArray("/v1/") : QByteArray("/v2/namespace/com.corvish.app/"));
        const QByteArray body = f.server.requests().first().body;

        // The clientUser field is the hash of the installation identifier.
        const QString user = TelemetryClient::hashedUser(QStringLiteral("installation"));
        const QString session = f.client->sessionID();
        // The environment entries appear in key order, as compact JSON objects write them. The
        // operating system value is Linux, which TelemetryEnvironment does not supply. In v1 each
        // entry becomes a "key:value" string inside a payload array.
        const QString env = QStringLiteral(
            "\"TelemetryDeck.AppInfo.buildNumber\":\"7\",\"TelemetryDeck.AppInfo.version\":\"1.0.0\","
            "\"TelemetryDeck.Device.architecture\":\"x86_64\",\"TelemetryDeck.Device.operatingSystem\":\"Linux\","
            "\"TelemetryDeck.Device.systemVersion\":\"6.1.0\",\"TelemetryDeck.RunContext.language\":\"en\","
            "\"TelemetryDeck.RunContext.locale\":\"en_US\"");
        const QString envV1 = QStringLiteral(
            "\"TelemetryDeck.AppInfo.buildNumber:7\",\"TelemetryDeck.AppInfo.version:1.0.0\","
            "\"TelemetryDeck.Device.architecture:x86_64\",\"TelemetryDeck.Device.operatingSystem:Linux\","
            "\"TelemetryDeck.Device.systemVersion:6.1.0\",\"TelemetryDeck.RunContext.language:en\","
            "\"TelemetryDeck.RunContext.locale:en_US\"");
        QString expected;
        if (v1) {
            // In v1, floatValue becomes a payload string, so toolbarShown(3) gives
            // "floatValue:3.0". In v2 it is a top-level number, so the same event gives 3 and the
            // 2.5 of the model request stays 2.5.
            expected = QStringLiteral("[{\"appID\":\"APP-ID\",\"clientUser\":\"%1\",\"isTestMode\":false,\"payload\":[%3,\"floatValue:2.5\",\"outcome:failed\",\"provider:openRouter\"],\"sessionID\":\"%2\",\"type\":\"Model.request\"},"
                                      "{\"appID\":\"APP-ID\",\"clientUser\":\"%1\",\"isTestMode\":false,\"payload\":[%3,\"floatValue:3.0\"],\"sessionID\":\"%2\",\"type\":\"Selection.toolbarShown\"}]")
                           .arg(user, session, envV1);
        } else {
            expected = QStringLiteral("[{\"appID\":\"APP-ID\",\"clientUser\":\"%1\",\"floatValue\":2.5,\"isTestMode\":false,\"payload\":{%3,\"outcome\":\"failed\",\"provider\":\"openRouter\"},\"sessionID\":\"%2\",\"type\":\"Model.request\"},"
                                      "{\"appID\":\"APP-ID\",\"clientUser\":\"%1\",\"floatValue\":3,\"isTestMode\":false,\"payload\":{%3},\"sessionID\":\"%2\",\"type\":\"Selection.toolbarShown\"}]")
                           .arg(user, session, env);
        }
        // The comparison is byte for byte, so key order and number formatting are both fixed by
        // this test.
        QCOMPARE(QString::fromUtf8(body), expected);
    }

    void signalParameterReplacesEnvironmentEntry()
    {
        Fixture f;
        // The signal carries a parameter whose key matches an environment entry.
        const TelemetrySignal s(QStringLiteral("T"), {{QStringLiteral("TelemetryDeck.RunContext.locale"), QStringLiteral("xx")}});
        const QJsonObject payload =
            QJsonDocument::fromJson(f.client->encode({s})).array()[0].toObject().value("payload").toObject();
        // The payload still has 7 entries, the environment's count. The parameter therefore
        // replaced the entry instead of adding one, and its value "xx" wins.
        QCOMPARE(payload.size(), 7);
        QCOMPARE(payload.value("TelemetryDeck.RunContext.locale").toString(), QStringLiteral("xx"));
    }

    void flushWithNothingPendingMakesNoRequest()
    {
        Fixture f;
        f.client->flush();
        QVERIFY(f.settle());
        QVERIFY(f.server.requests().isEmpty());
    }

    void failedBatchIsNotRetried()
    {
        Fixture f;
        // Routing the same path again makes it answer 500.
        f.server.route("/v2/namespace/com.corvish.app/", LoopbackHttpServer::Response::sized(500, "no"));
        QSignalSpy answered(f.client.get(), &TelemetryClient::batchAnswered);
        f.client->send(TelemetryEvent::scrollEnabled(true));
        f.client->flush();
        QVERIFY(f.settle());
        QCOMPARE(answered.size(), 1);
        // The second argument of batchAnswered is the HTTP status.
        QCOMPARE(answered.first().value(1).toInt(), 500);
        QCOMPARE(f.client->pendingCount(), 0);
        // The failed batch is dropped, not requeued, so a second flush adds no request.
        f.client->flush();
        QVERIFY(f.settle());
        QCOMPARE(f.server.requests().size(), 1);
    }

    void installationIdentifierAndUsers()
    {
        Platform::SimulatedUserDefaults defaults;
        const QString id = TelemetryClient::installationID(defaults);
        // The identifier is an uppercase 8-4-4-4-12 hex UUID.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")).match(id).hasMatch());
        // It is stored under installationKey, and a later call returns the stored value instead of
        // a new one.
        QCOMPARE(defaults.stringValue(TelemetryClient::installationKey), id);
        QCOMPARE(TelemetryClient::installationID(defaults), id); // kept across launches

        QNetworkAccessManager network;
        TelemetryClient a(QStringLiteral("A"), TelemetryClient::Destination::v1(), environment, id, false, &network, true);
        TelemetryClient b(QStringLiteral("A"), TelemetryClient::Destination::v1(), environment, id, false, &network, true);
        // The same identifier gives the same clientUser. Each client gets its own session ID of 36
        // uppercase characters.
        QCOMPARE(a.clientUser(), b.clientUser());
        QVERIFY(a.sessionID() != b.sessionID());
        QCOMPARE(a.sessionID().size(), 36);
        QCOMPARE(a.sessionID(), a.sessionID().toUpper());

        // The digest of exactly the identifier's UTF-8 bytes.
        QCOMPARE(TelemetryClient::hashedUser(QStringLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // A non-ASCII character shows the input is hashed as UTF-8 bytes, here the two bytes of é.
        QCOMPARE(TelemetryClient::hashedUser(QStringLiteral("é")),
                 QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex()));
    }

    void sendsFromManyThreadsLoseNothing()
    {
        Fixture f;
        QList<QThread*> threads;
        // Four threads each send 50 events, 200 in all. Every twentieth event can start a send
        // from a worker thread.
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&f] {
                for (int i = 0; i < 50; ++i)
                    f.client->send(TelemetryEvent::toolbarShown(i));
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        f.client->flush();
        // Batches posted from the other threads arrive as queued calls.
        QTRY_VERIFY(f.client->waitForRequests(5s) && f.client->pendingCount() == 0);
        int total = 0;
        // The total is recomputed on each try. Reaching exactly 200 shows no event was lost or
        // sent twice across batches.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     total = 0;
                                     for (qsizetype i = 0; i < f.server.requests().size(); ++i)
                                         total += int(f.batch(i).size());
                                     return total == 200;
                                 }()),
                                 5000);
    }

    // At an ending where the client's thread runs no loop any more, what is pending still leaves,
    // and an unanswered batch holds the ending up no longer than asked.
    void pendingSignalsLeaveWithoutTheLoop_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answered") << true;
        QTest::newRow("never answered") << false;
    }
    void pendingSignalsLeaveWithoutTheLoop()
    {
        QFETCH(bool, answers);
        // The service answers from a thread of its own: this one is held by the call.
        QString base;
        QList<LoopbackHttpServer::Request> received;
        QSemaphore ready;
        QSemaphore arrived;
        std::unique_ptr<QThread> serving(QThread::create([&] {
            LoopbackHttpServer server;
            server.route("/v1/", answers ? LoopbackHttpServer::Response::sized(200, "{}")
                                         : LoopbackHttpServer::Response::stalledHead());
            connect(&server, &LoopbackHttpServer::requestReceived, [&] { arrived.release(); });
            // base is written before ready is released, so the acquire on the main thread orders
            // the write before the read.
            base = server.base();
            ready.release();
            // The loop runs until quit() below. The recorded requests are copied only after that.
            QEventLoop().exec();
            received = server.requests();
        }));
        serving->start();
        QVERIFY(ready.tryAcquire(1, 10000));
        QNetworkAccessManager network;
        TelemetryClient client(QStringLiteral("A"), TelemetryClient::Destination::v1(), environment, QStringLiteral("i"), false,
                               &network, true, {.baseURL = base, .schedule = [](auto, auto) {}});
        for (int i = 0; i < 3; ++i)
            client.send(TelemetryEvent::toolbarShown(i));
        // The call returns true only when the batch is answered within the limit. In the
        // never-answered row it gives up after 500 ms. Either way, nothing stays pending.
        QCOMPARE(client.sendPendingWithoutLoop(answers ? 30s : 500ms), answers);
        QCOMPARE(client.pendingCount(), 0);
        // Waits until the server has recorded the request, including in the row where it never
        // replies.
        QVERIFY(arrived.tryAcquire(1, 30000));
        serving->quit();
        QVERIFY(serving->wait(10000));
        // All three events travelled in a single request.
        QCOMPARE(received.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(received.first().body).array().size(), 3);
    }

    void defaultTimerFlushesOnItsOwn()
    {
        // The real timer: one event arrives without any flush call (5 s).
        LoopbackHttpServer server;
        // This route answers 200 with an empty body.
        server.route("/v1/", LoopbackHttpServer::Response::sized(200, {}));
        QNetworkAccessManager network;
        // Test mode is on, and an empty schedule leaves the client to use its own timer.
        TelemetryClient client(QStringLiteral("A"), TelemetryClient::Destination::v1(), environment, QStringLiteral("i"), true,
                               &network, true, {.baseURL = server.base(), .schedule = {}});
        client.send(TelemetryEvent::onboardingRestarted());
        // The 8 s limit leaves room for the client's own 5 s delay.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 8000);
        const QJsonObject signal = QJsonDocument::fromJson(server.requests().first().body).array()[0].toObject();
        // Test mode passed to the constructor shows up as isTestMode in every signal.
        QCOMPARE(signal.value("isTestMode").toBool(), true);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the queued calls and QTRY waits need.
QTEST_GUILESS_MAIN(TelemetryClientTest)
#include "tst_TelemetryClient.moc"
