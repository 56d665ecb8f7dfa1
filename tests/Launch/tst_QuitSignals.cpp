// The signals that ask the process to end, wired as the application wires them: whenever one
// comes (before the application could hear it, before any loop runs, in a loop of the start's own
// or in the application's loop) the application ends as its Quit ends it, once and whole: what the
// end waits for is never cut short by another such signal, and a request that ended nothing
// leaves the next one its full effect.
#include "Launch/ExitAsQuit.h"
#include "Launch/QuitSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

// Where the first signal comes, in this process.
enum class When {
    inTheLoop,       // once the application's loop runs
    beforeTheLoop,   // during the start, outside any loop
    beforeDelivery,  // before the application could hear it
};

// The loop ends of itself at the latest after this: a request that was lost.
constexpr int lostAfterMs = 20000;
constexpr int lostStatus = 99;

// The end waits this long for something (as for the usage reports), the second signal coming
// while it waits.
constexpr int waited = 300;

// The child: a start that waits in a loop of its own (as on a keyring) for something that never
// comes, and gets a signal there; another comes while it ends. It says "ending" when its ending
// begins and "ended whole" when that ending has waited all it meant to.
int startThatWaits(int first, int second)
{
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &quitSignals, [&] { quitSignals.endApplication(); });
    quitSignals.deliver();
    ExitAsQuit ending([second] {
        std::puts("ending");
        std::fflush(stdout);
        ::raise(second);
        ::usleep(waited * 1000);
        std::puts("ended whole");
        std::fflush(stdout);
    });
    QEventLoop start;
    QTimer::singleShot(0, &start, [first] { ::raise(first); });
    start.exec();
    quitSignals.loopStarts();
    return QCoreApplication::exec();
}

// The child: ended by a signal in its loop, as the application ends; another comes once the loop
// and the signals' watcher are gone, while the process still ends (its static objects, a
// sanitizer's check). It says "ended whole" as its very last act.
int endThatGoesOn(int first, int second)
{
    {
        QuitSignals quitSignals;
        quitSignals.ignoreOnceDestroyed();
        QObject::connect(&quitSignals, &QuitSignals::quitRequested, &quitSignals, [&] { quitSignals.endApplication(); });
        quitSignals.deliver();
        QTimer::singleShot(0, [first] { ::raise(first); });
        quitSignals.loopStarts();
        QCoreApplication::exec();
    }
    ::raise(second);
    std::puts("ended whole");
    std::fflush(stdout);
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(When)

class QuitSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void aSignalEndsTheApplicationOnceAndWhole_data()
    {
        QTest::addColumn<When>("when");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("in the loop: SIGTERM twice") << When::inTheLoop << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("in the loop: Ctrl+C, then SIGTERM") << When::inTheLoop << int(SIGINT) << int(SIGTERM);
        QTest::newRow("in the loop: SIGHUP, then Ctrl+C") << When::inTheLoop << int(SIGHUP) << int(SIGINT);
        QTest::newRow("before the loop: SIGTERM twice") << When::beforeTheLoop << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("before the loop: Ctrl+C, then SIGHUP") << When::beforeTheLoop << int(SIGINT) << int(SIGHUP);
        QTest::newRow("before it could be heard: SIGTERM, then SIGINT") << When::beforeDelivery << int(SIGTERM)
                                                                         << int(SIGINT);
    }
    void aSignalEndsTheApplicationOnceAndWhole()
    {
        QFETCH(When, when);
        QFETCH(int, first);
        QFETCH(int, second);
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isInstalled());
        if (when == When::beforeDelivery)
            QVERIFY(::raise(first) == 0);
        QSignalSpy asked(&quitSignals, &QuitSignals::quitRequested);
        connect(&quitSignals, &QuitSignals::quitRequested, &quitSignals, [&] { quitSignals.endApplication(); });
        quitSignals.deliver();

        int ends = 0;
        bool waitedWhole = false;
        QElapsedTimer clock;
        const QMetaObject::Connection ending = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&] {
            ++ends;
            QEventLoop wait;
            QTimer::singleShot(0, &wait, [second] { ::raise(second); });
            QTimer::singleShot(waited, &wait, [&] {
                waitedWhole = true;
                wait.quit();
            });
            clock.start();
            wait.exec();
        });

        if (when == When::beforeTheLoop)
            QVERIFY(::raise(first) == 0);
        else if (when == When::inTheLoop)
            QTimer::singleShot(0, QCoreApplication::instance(), [first] { ::raise(first); });
        QTimer lost;
        lost.setSingleShot(true);
        connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(lostStatus); });
        lost.start(lostAfterMs);
        quitSignals.loopStarts();
        const int status = QCoreApplication::exec();
        disconnect(ending);

        QVERIFY2(status != lostStatus, "the request to end was lost");
        QCOMPARE(status, 0);
        QCOMPARE(ends, 1);
        QVERIFY2(waitedWhole, qPrintable(QStringLiteral("the wait ended after %1 ms").arg(clock.elapsed())));
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.first().first().toInt(), first);
    }

    // Where a process of its own shows it (child modes of this executable, see main): a start
    // that waits in a loop of its own, where a quit of Qt's ends nothing, for something that never
    // comes, gets the signal there and ends by the ending armed for an end without the loop,
    // which a second signal cuts nothing short of; and a second signal that comes once the loop
    // and the signals' watcher are gone, while the process still ends, cuts that end short no
    // more than one during the loop's end.
    void aSignalEndsAProcessWholeWhereverItComes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("in a loop of the start: SIGTERM twice")
            << QStringLiteral("--start-that-waits") << int(SIGTERM) << int(SIGTERM) << QByteArray("ending\nended whole\n");
        QTest::newRow("in a loop of the start: SIGHUP, then Ctrl+C")
            << QStringLiteral("--start-that-waits") << int(SIGHUP) << int(SIGINT) << QByteArray("ending\nended whole\n");
        QTest::newRow("after the loop: SIGTERM twice")
            << QStringLiteral("--end-that-goes-on") << int(SIGTERM) << int(SIGTERM) << QByteArray("ended whole\n");
        QTest::newRow("after the loop: Ctrl+C, then SIGHUP")
            << QStringLiteral("--end-that-goes-on") << int(SIGINT) << int(SIGHUP) << QByteArray("ended whole\n");
    }
    void aSignalEndsAProcessWholeWhereverItComes()
    {
        QFETCH(QString, mode);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QByteArray, said);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {mode, QString::number(first), QString::number(second)});
        QVERIFY2(child.waitForFinished(lostAfterMs), "the process went on: the request to end was lost");
        const QByteArray errors = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit); // not ended by the signal itself
        QVERIFY2(child.exitCode() == 0, errors.constData());
        QCOMPARE(child.readAllStandardOutput(), said);
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    // A request that ends nothing (here its receiver lets the first one pass) does not make the
    // next one pass unheard.
    void aRequestThatEndedNothingIsNotCounted()
    {
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isInstalled());
        QSignalSpy asked(&quitSignals, &QuitSignals::quitRequested);
        connect(&quitSignals, &QuitSignals::quitRequested, QCoreApplication::instance(), [&] {
            if (asked.size() == 1)
                QTimer::singleShot(0, [] { ::raise(SIGINT); });
            else
                quitSignals.endApplication();
        });
        QTimer lost;
        lost.setSingleShot(true);
        connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(lostStatus); });
        lost.start(lostAfterMs);
        QTimer::singleShot(0, QCoreApplication::instance(), [] { ::raise(SIGTERM); });
        quitSignals.deliver();
        quitSignals.loopStarts();
        QVERIFY2(QCoreApplication::exec() != lostStatus, "the second request to end went unheard");
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).first().toInt(), int(SIGINT));
    }
};

int main(int argc, char** argv)
{
    // Whatever this test's own starter ignored: an ignored signal stays ignored.
    for (const int number : {SIGHUP, SIGINT, SIGTERM})
        ::signal(number, SIG_DFL);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == u"--start-that-waits")
        return startThatWaits(arguments[2].toInt(), arguments[3].toInt());
    if (arguments.size() == 4 && arguments[1] == u"--end-that-goes-on")
        return endThatGoesOn(arguments[2].toInt(), arguments[3].toInt());
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QuitSignals.moc"
