// The application executable started as a user starts it, with the display and the platform
// variables it finds.

#include "LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

// An X display number no server listens on.
QString silentDisplay()
{
    for (int n = 900; n < 1000; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_home;

    // A private home and runtime folder, on the simulated services, with nothing of this
    // process's display variables; the version service is a closed loopback port.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment e;
        e.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        e.insert(QStringLiteral("AMBREL_UPDATE_ENDPOINT"), QStringLiteral("http://127.0.0.1:9/api/version"));
        e.insert(QStringLiteral("HOME"), m_home->path());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
        e.insert(QStringLiteral("AMBREL_PLATFORM"), QStringLiteral("simulated"));
        return e;
    }

private slots:
    void init()
    {
        m_home.emplace();
        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void withoutAUsableDisplayItRunsOffscreenAndSaysSo_data()
    {
        QTest::addColumn<QString>("display"); // empty: unset
        QTest::addColumn<QString>("said");
        QTest::newRow("a display that does not answer") << silentDisplay() << "does not answer";
        QTest::newRow("no display") << "" << "no display found";
    }
    void withoutAUsableDisplayItRunsOffscreenAndSaysSo()
    {
        QFETCH(QString, display);
        QFETCH(QString, said);
        QProcessEnvironment e = environment();
        if (!display.isEmpty())
            e.insert(QStringLiteral("DISPLAY"), display);
        QProcess app;
        app.setProcessEnvironment(e);
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QByteArray err;
        // It says so, and goes on running (Qt's own way out would be an abort).
        QTRY_VERIFY_WITH_TIMEOUT((err += app.readAllStandardError()).contains(said.toUtf8()), 30000);
        QVERIFY2(err.contains("offscreen"), err.constData());
        QCOMPARE(app.state(), QProcess::Running);
        app.kill();
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::CrashExit); // our kill, not an abort of its own
    }

    void anUnknownPlatformIsRefused_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("misspelt") << "simulatd";
        QTest::newRow("other case") << "Simulated";
    }
    void anUnknownPlatformIsRefused()
    {
        QFETCH(QString, platform);
        QProcessEnvironment e = environment();
        e.insert(QStringLiteral("AMBREL_PLATFORM"), platform);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(e);
        app.start(ambrel, {});
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 2);
        const QByteArray err = app.readAllStandardError();
        QVERIFY2(err.contains("AMBREL_PLATFORM") && err.contains(platform.toUtf8()), err.constData());
        // It ended before taking the single-instance socket: nothing was left in the runtime folder.
        QVERIFY(QDir(m_home->filePath(QStringLiteral("runtime"))).isEmpty());
    }

    void aStartLoadsNoAITransport()
    {
        // A start may never make an AI request: libcurl and what it needs are loaded at the first
        // one, not before.
        LoopbackHttpServer updates;
        updates.route("/api/version", LoopbackHttpServer::Response::withStatus(200, "{}"));
        QProcessEnvironment e = environment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("AMBREL_UPDATE_ENDPOINT"), updates.url(QStringLiteral("/api/version")).toString());
        QProcess app;
        app.setProcessEnvironment(e);
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        // The update check is the last step of a start.
        QTRY_VERIFY_WITH_TIMEOUT(!updates.requests().isEmpty(), 60000);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        app.kill();
        QVERIFY(app.waitForFinished(10000));
        QVERIFY2(mapped.contains("libambrel-app"), "the application module is not loaded yet");
        QVERIFY2(!mapped.contains("libcurl"), "libcurl is mapped at start");
        QVERIFY2(!mapped.contains("libnghttp2"), "libcurl's HTTP/2 library is mapped at start");
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_Launch.moc"
