// The application as a user runs it, beside an application whose selection answers without end:
// whatever another program sends, Ambrel's memory stays as it was, its toolbar goes on serving the
// user's selections, and it quits at once.
#include "DesktopFixture.h"

#include "Platform/Desktop/AtSpiClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Last: it brings Xlib and its macros.
#include "SelectionOwner.h"

namespace {

// A line of /proc/<pid>/status, in KiB.
qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class tst_SelectionOwners : public QObject {
    Q_OBJECT

    DesktopFixture m_fixture;
    QTemporaryDir m_home;
    QProcess m_ambrel;
    QByteArray m_log;
    QProcess* m_gtk = nullptr;

    QByteArray log()
    {
        m_log += m_ambrel.readAllStandardError();
        return m_log;
    }

    // What the toolbar decided on the last mouse-up after `from` in its log: the line, once it came.
    QByteArray decisionSince(qsizetype from, int timeoutMs)
    {
        static const QList<QByteArray> ends{"Showing toolbar", "No selection found", "Nothing selected",
                                            "Selection buffer unchanged", "The primary selection", "No actions apply",
                                            "Selection ignored"};
        QByteArray found;
        QTest::qWaitFor(
            [&] {
                const QByteArray since = log().mid(from);
                const qsizetype up = since.lastIndexOf("Mouse-up in ");
                if (up < 0)
                    return false;
                for (const QByteArray& line : since.mid(up).split('\n'))
                    for (const QByteArray& end : ends)
                        if (line.contains(end))
                            return !(found = end).isEmpty();
                return false;
            },
            timeoutMs);
        return found;
    }

    static bool drag(QPoint from, QPoint to)
    {
        QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 4; ++step)
            args << QStringLiteral("mousemove") << QString::number(from.x() + (to.x() - from.x()) * step / 4)
                 << QString::number(from.y());
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        return DesktopFixture::xdotool(args);
    }

    // A drag across the window with this title, from near its left edge, once it is active.
    static bool dragAcross(const QString& title)
    {
        const auto window = DesktopFixture::findWindow(QStringLiteral("^%1$").arg(title));
        const auto area = window ? DesktopFixture::clientGeometry(*window) : std::nullopt;
        return area && DesktopFixture::activate(*window)
            && drag(QPoint(area->left() + 10, area->center().y()), QPoint(area->right() - 40, area->center().y()));
    }

    // Drags across the GTK entry and waits until the toolbar was shown for it.
    bool servedInGtk()
    {
        const qsizetype from = log().size();
        return dragAcross(QStringLiteral("Ambrel GTK target")) && decisionSince(from, 20000) == "Showing toolbar";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The permission's prompt switches accessibility on for the session.
        Platform::AtSpiClient::setEnabled(true);
        m_gtk = m_fixture.startGtkEntry(QStringLiteral("copied from gtk"), false, {QStringLiteral("--at"), QStringLiteral("640,120")});
        QVERIFY(m_gtk);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(QStringLiteral("Ambrel GTK target")).has_value(), 10000);

        // A user who has been through the welcome guide.
        const QString config = m_home.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/ambrel")));
        QFile defaults(config + QStringLiteral("/ambrel/defaults.ini"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[General]\nonboarding.completed=b:true\n");
        defaults.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.corvish.app.*.info=true"));
        environment.remove(QStringLiteral("AMBREL_PLATFORM"));
        m_ambrel.setProcessEnvironment(environment);
        m_ambrel.start(qEnvironmentVariable("AMBREL_BINARY_DIR") + QStringLiteral("/src/App/ambrel"), {});
        QVERIFY2(m_ambrel.waitForStarted(), qPrintable(m_ambrel.errorString()));
        // Up and watching once a selection shows its toolbar; the first one also loads what every
        // toolbar after it uses.
        QVERIFY2(QTest::qWaitFor([&] { return servedInGtk(); }, 60000), log().constData());
    }

    void cleanupTestCase()
    {
        if (m_ambrel.state() != QProcess::NotRunning) {
            m_ambrel.kill();
            m_ambrel.waitForFinished(10000);
        }
        m_fixture.stopAll();
    }

    // An application answers the question of when it took the selection, and for its text, in
    // pieces without end. The selection over its window is shown from its beginning, Ambrel's
    // memory stays as it was, the next selection elsewhere is served, and a quit while such a
    // read goes on ends the process at once.
    void anOwnerThatAnswersWithoutEnd()
    {
        SelectionOwner owner({.text = "without end ",
                              .pieceBytes = 64 * 1024,
                              .endless = true,
                              .time = SelectionOwner::Time::inPieces,
                              .title = "Ambrel endless owner"});
        QVERIFY(owner.owns());
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(QStringLiteral("Ambrel endless owner")).has_value(), 10000);
        const qint64 pid = m_ambrel.processId();
        const qint64 before = statusKiB(pid, "VmRSS");
        QVERIFY(before > 0);
        // The peak from now on.
        QFile peak(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        QVERIFY(peak.open(QIODevice::WriteOnly) && peak.write("5") == 1);
        peak.close();

        qsizetype from = log().size();
        QVERIFY(dragAcross(QStringLiteral("Ambrel endless owner")));
        const QByteArray decision = decisionSince(from, 20000);
        const qint64 highest = statusKiB(pid, "VmHWM");
        qInfo("memory %lld KiB before, at most %lld KiB while the selection was read", before, highest);
        QVERIFY2(decision == "Showing toolbar", log().mid(from).constData());
        QVERIFY2(log().mid(from).contains("Captured the first <text 65536 chars> via the primary selection"), log().mid(from).constData());
        QCOMPARE(owner.timePiecesSent(), 0);
        QVERIFY2(highest - before < 8 * 1024, qPrintable(QStringLiteral("memory grew from %1 to %2 KiB").arg(before).arg(highest)));

        // The next selection, elsewhere.
        QVERIFY(servedInGtk());

        // A quit while the owner sends its text slowly: the read under way ends with it.
        owner.setPause(1000);
        const int asked = owner.requests();
        from = log().size();
        QVERIFY(dragAcross(QStringLiteral("Ambrel endless owner")));
        // Asked for its time, then for its text.
        QTRY_VERIFY_WITH_TIMEOUT(owner.requests() >= asked + 2, 20000);
        QVERIFY2(!log().mid(from).contains("Showing toolbar"), log().mid(from).constData());
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(m_ambrel.waitForFinished(30000));
        qInfo("the quit took %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("the quit took %1 ms").arg(clock.elapsed())));
        QCOMPARE(m_ambrel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_ambrel.exitCode(), 0);
    }
};

QTEST_MAIN(tst_SelectionOwners)
#include "tst_SelectionOwners.moc"
