// The signals that ask the process to end reach the event loop as one request to quit, wired as
// the application wires them: the quit under way, and what it waits for as it ends, is never cut
// short by another such signal.
#include "Launch/QuitSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

class QuitSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void aSecondSignalCutsNothingShort_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("Ctrl+C, then SIGTERM") << int(SIGINT) << int(SIGTERM);
        QTest::newRow("SIGHUP, then Ctrl+C") << int(SIGHUP) << int(SIGINT);
    }
    void aSecondSignalCutsNothingShort()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isInstalled());
        QSignalSpy asked(&quitSignals, &QuitSignals::quitRequested);
        connect(&quitSignals, &QuitSignals::quitRequested, QCoreApplication::instance(), [] { QCoreApplication::quit(); });

        // The end waits for something (as the usage reports are waited for), and the second
        // signal comes while it waits.
        constexpr int waited = 300;
        bool waitedWhole = false;
        QElapsedTimer clock;
        const QMetaObject::Connection ending = connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&] {
            QEventLoop wait;
            QTimer::singleShot(0, &wait, [second] { ::raise(second); });
            QTimer::singleShot(waited, &wait, [&] {
                waitedWhole = true;
                wait.quit();
            });
            clock.start();
            wait.exec();
        });
        QTimer::singleShot(0, QCoreApplication::instance(), [first] { ::raise(first); });
        QCOMPARE(QCoreApplication::exec(), 0);
        disconnect(ending);

        QVERIFY2(waitedWhole, qPrintable(QStringLiteral("the wait ended after %1 ms").arg(clock.elapsed())));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toInt(), first);
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_QuitSignals.moc"
