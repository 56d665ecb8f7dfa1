/*
 * Tests UpdateChecker and its parsing function UpdateReply::decide against a loopback HTTP server
 * and simulated user defaults. The Fixture wires one checker to the server's /api/version route,
 * with running version 1.2.0 and system version 26.0.0. Its reply() replaces the route's canned
 * answer, and check() starts one check and blocks until checkFinished fires. The decisions slot
 * feeds bodies straight to decide() with no network. The other slots go through the checker to see
 * what it publishes, what it stores under lastCheckKey, and how slow or refused connections end a
 * check.
 */
#include "LoopbackHttpServer.h"
#include "RefusingPort.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "Updates/UpdateChecker.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Lets Verdict values sit in QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(UpdateReply::Verdict)

namespace {

// One fixed instant is passed to every check, so stored times and due decisions are the same on
// every run; no test here reads the real clock.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Builds the expected UpdateRelease for comparisons. The default URL is the one every decisions
// row sends, so a row only states the fields that differ.
UpdateRelease release(QString version, std::optional<QString> notes = {}, QString url = "https://example.com/a.zip",
                      std::optional<QString> minimum = {})
{
    return UpdateRelease{std::move(version), std::move(notes), QUrl(url), std::move(minimum)};
}

// One checker bound to one loopback server, with helpers that change the served reply and run a
// single check to its end.
struct Fixture {
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    std::shared_ptr<Platform::SimulatedUserDefaults> defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    // The server and network are declared above the checker, so both exist when its initializer
    // reads server.url and takes &network, and both outlive it when the fixture is destroyed.
    UpdateChecker checker{server.url("/api/version"), &network, defaults, "1.2.0", "26.0.0"};

    void reply(const QByteArray& body, int status = 200)
    {
        // Replacing the route before each check lets one fixture answer differently across
        // successive checks in the same test.
        server.route("/api/version", LoopbackHttpServer::Response::sized(status, body, "application/json"));
    }
    // One check, waited for.
    bool check(const QDateTime& at = now)
    {
        // The spy is made before check() so that a checkFinished emitted during check() itself is
        // still counted; the size test then skips the wait.
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.check(at);
        // Gives the event loop up to 10 s and returns false if the checker never reports that it
        // finished.
        return finished.size() == 1 || finished.wait(10000);
    }
};

} // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a raw response body with the verdict decide() must reach for running version
    // 1.2.0 on system 26.0.0.
    void decisions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateReply::Verdict>("verdict");
        using namespace UpdateReply;
        const QByteArray url = "\"url\":\"https://example.com/a.zip\"";
        QTest::newRow("newer") << "{\"version\":\"1.3\", " + url + "}" << Verdict(Available{release("1.3")});
        QTest::newRow("newer with notes") << "{\"version\":\"1.2.1\",\"notes\":\"Fixes\", " + url + "}"
                                          << Verdict(Available{release("1.2.1", "Fixes")});
        QTest::newRow("equal") << "{\"version\":\"1.2.0\", " + url + "}" << Verdict(UpToDate{});
        // A version with fewer parts is expected to compare equal when the missing parts are zero:
        // 1.2 against 1.2.0 gives UpToDate, not Available.
        QTest::newRow("equal with fewer parts") << "{\"version\":\"1.2\", " + url + "}" << Verdict(UpToDate{});
        QTest::newRow("older") << "{\"version\":\"1.1.9\", " + url + "}" << Verdict(UpToDate{});
        // Parts compare as numbers, not as text: 10 is greater than 2, so 1.10 is newer than 1.2.0
        // even though the string "1.10" sorts before "1.2".
        QTest::newRow("numeric order") << "{\"version\":\"1.10\", " + url + "}" << Verdict(Available{release("1.10")});
        // A minimum equal to the running system 26.0.0 counts as met. In the next row 27 is
        // greater than 26.0.0, so the same release comes back as NeedsNewerSystem.
        QTest::newRow("same minimum system") << "{\"version\":\"2.0\",\"minimumSystem\":\"26.0.0\", " + url + "}"
                                             << Verdict(Available{release("2.0", {}, "https://example.com/a.zip", "26.0.0")});
        QTest::newRow("newer minimum system") << "{\"version\":\"2.0\",\"minimumSystem\":\"27\", " + url + "}"
                                              << Verdict(NeedsNewerSystem{release("2.0", {}, "https://example.com/a.zip", "27")});
        // Optional fields of the wrong type are dropped rather than failing the reply: a numeric
        // minimumSystem, or notes given as an array, leaves that field empty and the release
        // Available.
        QTest::newRow("minimum system not text") << "{\"version\":\"2.0\",\"minimumSystem\":27, " + url + "}"
                                                 << Verdict(Available{release("2.0")});
        QTest::newRow("notes not text") << "{\"version\":\"2.0\",\"notes\":[\"a\"], " + url + "}" << Verdict(Available{release("2.0")});
        // Plain http is accepted here because the host is the loopback address. The "url plain
        // http" row, which points at a public host, is Malformed.
        QTest::newRow("loopback http") << QByteArray("{\"version\":\"2.0\",\"url\":\"http://127.0.0.1:8080/a.zip\"}")
                                       << Verdict(Available{release("2.0", {}, "http://127.0.0.1:8080/a.zip")});
        // The required fields must be strings. A numeric version, a missing version or url, or a
        // url that is not text each make the whole reply Malformed.
        QTest::newRow("version a number") << "{\"version\":2.0, " + url + "}" << Verdict(Malformed{});
        QTest::newRow("version missing") << "{" + url + "}" << Verdict(Malformed{});
        QTest::newRow("url missing") << QByteArray("{\"version\":\"2.0\"}") << Verdict(Malformed{});
        QTest::newRow("url not text") << QByteArray("{\"version\":\"2.0\",\"url\":5}") << Verdict(Malformed{});
        // The URL rows expect refusal of http to a public host, of file and javascript schemes, of
        // relative paths and of embedded user credentials.
        QTest::newRow("url plain http") << QByteArray("{\"version\":\"2.0\",\"url\":\"http://example.com/a.zip\"}") << Verdict(Malformed{});
        QTest::newRow("url file") << QByteArray("{\"version\":\"2.0\",\"url\":\"file:///etc/passwd\"}") << Verdict(Malformed{});
        QTest::newRow("url javascript") << QByteArray("{\"version\":\"2.0\",\"url\":\"javascript:alert(1)\"}") << Verdict(Malformed{});
        QTest::newRow("url relative") << QByteArray("{\"version\":\"2.0\",\"url\":\"/a.zip\"}") << Verdict(Malformed{});
        QTest::newRow("url with credentials") << QByteArray("{\"version\":\"2.0\",\"url\":\"https://u:p@example.com/a.zip\"}")
                                              << Verdict(Malformed{});
        QTest::newRow("not json") << QByteArray("<html>") << Verdict(Malformed{});
        QTest::newRow("array") << QByteArray("[{\"version\":\"2.0\"}]") << Verdict(Malformed{});
        QTest::newRow("empty") << QByteArray() << Verdict(Malformed{});
        // 2 << 20 is 2 MiB of notes. The expected Malformed means an oversized body is refused
        // even when every field in it is well formed.
        QTest::newRow("huge") << "{\"version\":\"2.0\", " + url + ",\"notes\":\"" + QByteArray(2 << 20, 'x') + "\"}"
                              << Verdict(Malformed{});
    }
    void decisions()
    {
        QFETCH(QByteArray, body);
        QFETCH(UpdateReply::Verdict, verdict);
        // Verdict is compared with ==, so an expected release must match on every field, notes,
        // URL and minimum included.
        QVERIFY(UpdateReply::decide(body, "1.2.0", "26.0.0") == verdict);
    }

    // Each row gives the stored last-check string, absent for never, and whether checkIfDue(now)
    // should start a check. The interval is three days, 259200 s.
    void dueRule_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("due");
        // at(n) formats now minus n seconds with milliseconds, the form the checker stores. A
        // negative n gives a time in the future.
        const auto at = [](qint64 secondsAgo) { return std::optional(now.addSecs(-secondsAgo).toString(Qt::ISODateWithMs)); };
        QTest::newRow("never checked") << std::optional<QString>() << true;
        // 259199 s is one second short of 3 × 86400, so no check yet. At exactly 259200 the check
        // is due, so the boundary is inclusive.
        QTest::newRow("one second short of three days") << at(259199) << false;
        QTest::newRow("exactly three days") << at(259200) << true;
        QTest::newRow("long ago") << at(10'000'000) << true;
        // A clock a little ahead when the last check was stored still counts it; one that stood
        // further ahead than the interval would have silenced the checks for as long.
        QTest::newRow("an hour ahead") << at(-3600) << false;
        // A stored time up to exactly one interval ahead of now still holds the check back. At
        // 259201 s ahead it no longer counts and the check runs.
        QTest::newRow("exactly three days ahead") << at(-259200) << false;
        QTest::newRow("a second more than three days ahead") << at(-259201) << true;
        QTest::newRow("next year") << at(-365 * 86400) << true;
        // A far-future stored value and one that does not parse as a time both count as due.
        QTest::newRow("in the year 9999") << std::optional<QString>("9999-12-31T00:00:00.000Z") << true;
        QTest::newRow("not a time") << std::optional<QString>("yesterday") << true;
    }
    void dueRule()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, due);
        Fixture f;
        f.reply("{\"version\":\"1.3\",\"url\":\"https://example.com/a.zip\"}");
        // Writes the stored time directly under the checker's key, as an earlier session would
        // have left it.
        if (stored)
            f.defaults->setString(UpdateChecker::lastCheckKey, *stored);
        QSignalSpy finished(&f.checker, &UpdateChecker::checkFinished);
        // checkIfDue returns whether it started a check; the spy made just above catches the
        // finish that follows.
        QCOMPARE(f.checker.checkIfDue(now), due);
        if (due) {
            QVERIFY(finished.wait(10000));
            // A due check stores the time that was passed in as the new last check, and asks the
            // server exactly once.
            QCOMPARE(f.checker.lastCheck(), now);
            QCOMPARE(f.server.requests().size(), 1);
            QVERIFY(f.checker.available());
        } else {
            // When no check is due, the stored string is left exactly as it was and no request
            // reaches the server.
            QCOMPARE(f.defaults->stringValue(UpdateChecker::lastCheckKey), stored);
            QVERIFY(f.server.requests().isEmpty());
        }
    }

    void publishesWhatTheServiceSays()
    {
        Fixture f;
        // The spies count change notices, so a repeated identical answer can be shown to emit
        // nothing.
        QSignalSpy availableChanges(&f.checker, &UpdateChecker::availableChanged);
        QSignalSpy blockedChanges(&f.checker, &UpdateChecker::blockedBySystemChanged);
        f.reply("{\"version\":\"1.3\",\"notes\":\"New\",\"url\":\"https://example.com/a.zip\"}");
        QVERIFY(f.check());
        QCOMPARE(f.checker.available(), release("1.3", "New"));
        QVERIFY(!f.checker.blockedBySystem());
        const auto request = f.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/version")); // nothing of ours is sent along
        QCOMPARE(availableChanges.size(), 1);

        // The same release again: no change notice.
        QVERIFY(f.check());
        QCOMPARE(availableChanges.size(), 1);

        // A minimum of 30.1 exceeds the running 26.0.0, so the release moves from available() to
        // blockedBySystem(), and the blocked value emits its own change.
        f.reply("{\"version\":\"1.4\",\"minimumSystem\":\"30.1\",\"url\":\"https://example.com/b.zip\"}");
        QVERIFY(f.check());
        QVERIFY(!f.checker.available());
        QCOMPARE(f.checker.blockedBySystem(), release("1.4", {}, "https://example.com/b.zip", "30.1"));
        QCOMPARE(blockedChanges.size(), 1);

        // A reply with the running version clears both the available and the blocked value.
        f.reply("{\"version\":\"1.2.0\",\"url\":\"https://example.com/c.zip\"}");
        QVERIFY(f.check());
        QVERIFY(!f.checker.available());
        QVERIFY(!f.checker.blockedBySystem());
    }

    // The rows are replies that must not change what an earlier good check published: non-200
    // statuses, with or without a body, and malformed or oversized bodies.
    void failuresKeepWhatWasPublished_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("304") << 304 << QByteArray("{\"version\":\"9\",\"url\":\"https://example.com/x.zip\"}");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("500") << 500 << QByteArray("{\"version\":\"9\",\"url\":\"https://example.com/x.zip\"}");
        QTest::newRow("not json") << 200 << QByteArray("{nope");
        QTest::newRow("version a number") << 200 << QByteArray("{\"version\":9,\"url\":\"https://example.com/x.zip\"}");
        QTest::newRow("url missing") << 200 << QByteArray("{\"version\":\"9\"}");
        // 3 << 20 is 3 MiB of spaces, above the size bound the decisions "huge" row already
        // exercises.
        QTest::newRow("huge body") << 200 << QByteArray(3 << 20, ' ');
    }
    void failuresKeepWhatWasPublished()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Fixture f;
        f.reply("{\"version\":\"1.3\",\"url\":\"https://example.com/a.zip\"}");
        QVERIFY(f.check());
        const auto known = f.checker.available();
        QVERIFY(known);
        f.reply(body, status);
        // A later time shows that lastCheck moves even when the answer is discarded.
        const QDateTime later = now.addSecs(60);
        QVERIFY(f.check(later));
        QCOMPARE(f.checker.available(), known);
        QVERIFY(!f.checker.blockedBySystem());
        QCOMPARE(f.checker.lastCheck(), later); // the failed check still counts
    }

    void timeOutEndsTheCheck()
    {
        Fixture f;
        // stalledHead never sends response headers, so only the 300 ms timeout can end this check.
        f.server.route("/api/version", LoopbackHttpServer::Response::stalledHead());
        f.checker.setTimeout(300ms);
        QVERIFY(f.check());
        QVERIFY(!f.checker.available());
        // The timed-out check is still recorded as the last check, at the time passed in.
        QCOMPARE(f.checker.lastCheck(), now);
    }

    void tricklingFeedEndsTheCheck()
    {
        // A byte every 100 ms never lets the silence run out: only the bound on the whole check
        // ends it, long before the feed would have come whole.
        Fixture f;
        // The body is about 650 bytes sent one byte every 100 ms, over a minute in all. The 1 s
        // whole-check bound must end the check well before that.
        LoopbackHttpServer::Response trickle = LoopbackHttpServer::Response::withStatus(200, {});
        const QByteArray body = "{\"version\":\"1.3\",\"url\":\"https://example.com/a.zip\"}" + QByteArray(600, ' ');
        for (const char c : body)
            trickle.chunk(QByteArray(1, c)).wait(100);
        f.server.route("/api/version", trickle);
        f.checker.setWholeTimeout(1s);
        // lastOutcomeChanged must fire exactly once and report Outcome::failed.
        QSignalSpy outcome(&f.checker, &UpdateChecker::lastOutcomeChanged);
        QVERIFY(f.check());
        QCOMPARE(f.checker.lastOutcome(), UpdateChecker::Outcome::failed);
        QCOMPARE(outcome.size(), 1);
        QVERIFY(!f.checker.available());
        // Fewer chunks sent than the body has bytes shows the check was ended before the feed was
        // complete.
        QVERIFY(f.server.chunksSent() < body.size());
    }

    void unreachableServiceIsSilent()
    {
        QNetworkAccessManager network;
        auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
        const RefusingPort refusing; // nothing listens there
        UpdateChecker checker(QUrl(QStringLiteral("http://127.0.0.1:%1/api/version").arg(refusing.port())), &network,
                              defaults, "1.0", "26.0.0");
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        bool done = false;
        // The callback given to check() must run as well as checkFinished being emitted, even when
        // the connection is refused.
        checker.check(now, [&] { done = true; });
        QVERIFY(finished.wait(10000));
        QVERIFY(done);
        // A refused connection publishes no release.
        QVERIFY(!checker.available());
    }
};

// A main without widgets: the checker needs an event loop and networking but no QApplication.
QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_UpdateChecker.moc"
