// The freedesktop tools that rebuild the system's caches after a start, as stand-ins put first in
// PATH: each runs on a thread of its own within its bound, one that hangs is killed with what it
// started and reaped, and an end while one hangs waits for nothing but that.
#include "App/CacheRefresh.h"
#include "Platform/ProcessIdentity.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <optional>

using Result = CacheRefresh::Run::Result;
using Refresh = Platform::DesktopApplicationEntry::Refresh;

namespace {

// What a stand-in does: says its number, then hangs (heeding no SIGTERM, with a child of its own),
// fails, or says its arguments and succeeds. "missing": there is none.
const QMap<QString, QByteArray> behaviours{
    {"hangs", "trap '' TERM\necho $$ > \"$0.pid\"\n/bin/sleep 600 &\necho $! > \"$0.child\"\nwait\n"},
    {"fails", "echo $$ > \"$0.pid\"\nexit 3\n"},
    {"succeeds", "echo $$ > \"$0.pid\"\necho \"$@\" > \"$0.ran\"\n"},
    // Hangs too, waiting on a child in a session of its own that holds its output and logs there
    // until released.
    {"escapes", "trap '' TERM\necho $$ > \"$0.pid\"\n"
                "/usr/bin/setsid /bin/sh -c 'until [ -e \"$0.release\" ] || [ ! -d \"${0%/*}\" ]; do echo log; /bin/sleep 0.05; done; "
                "echo log; echo lived > \"$0.lived\"' \"$0\" &\necho $! > \"$0.child\"\nwait\n"},
};

// No process has that number any more: it was reaped.
bool reaped(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

class CacheRefreshTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_tools;
    QByteArray m_path = qgetenv("PATH");

    void standIn(const QString& program, const QString& behaviour)
    {
        if (behaviour == u"missing")
            return;
        QFile script(m_tools->filePath(program));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + behaviours.value(behaviour));
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    qint64 number(const QString& program, const char* which = ".pid") const
    {
        QFile file(m_tools->filePath(program + QString::fromLatin1(which)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    static QList<Refresh> bothTools()
    {
        return {{QStringLiteral("update-mime-database"), {QStringLiteral("/data/mime")}},
                {QStringLiteral("update-desktop-database"), {QStringLiteral("/data/applications")}}};
    }

private slots:
    void init()
    {
        m_tools.emplace();
        // Only the stand-ins: a real tool of the system must not answer for a missing one.
        qputenv("PATH", m_tools->path().toLocal8Bit() + ":/nonexistent");
    }
    void cleanup() { qputenv("PATH", m_path); }

    void eachToolRunsWithinItsBound_data()
    {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QList<Result>>("results");
        QTest::newRow("both succeed") << "succeeds" << "succeeds" << QList{Result::done, Result::done};
        QTest::newRow("the first hangs: stopped at its bound, the next still runs")
            << "hangs" << "succeeds" << QList{Result::timedOut, Result::done};
        QTest::newRow("both hang") << "hangs" << "hangs" << QList{Result::timedOut, Result::timedOut};
        QTest::newRow("the first fails") << "fails" << "succeeds" << QList{Result::failed, Result::done};
        QTest::newRow("the first is not installed") << "missing" << "succeeds" << QList{Result::missing, Result::done};
    }
    void eachToolRunsWithinItsBound()
    {
        QFETCH(QString, mime);
        QFETCH(QString, desktop);
        QFETCH(QList<Result>, results);
        standIn(QStringLiteral("update-mime-database"), mime);
        standIn(QStringLiteral("update-desktop-database"), desktop);
        PrivacyLog::Capture capture;
        const CacheRefresh refresh(bothTools(), std::chrono::milliseconds(1500));
        QTRY_VERIFY_WITH_TIMEOUT(refresh.runs().isFinished(), 60000);
        const QList<CacheRefresh::Run> runs = refresh.runs().result();
        QCOMPARE(runs.size(), results.size());
        const QList<Refresh> tools = bothTools();
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const Refresh& asked = tools.at(i);
            QCOMPARE(runs[i].program, asked.program);
            QCOMPARE(runs[i].result, results[i]);
            if (results[i] == Result::missing)
                continue;
            // Each one ran, and nothing of it is left: not it, reaped, nor what it started.
            const qint64 pid = number(asked.program);
            QVERIFY2(pid > 0, qPrintable(asked.program));
            QVERIFY(reaped(pid));
            if (results[i] == Result::timedOut) {
                const qint64 child = number(asked.program, ".child");
                QVERIFY(child > 0);
                QTRY_VERIFY(reaped(child) || ProcessIdentity::hasEnded(child));
            }
            if (results[i] == Result::done) {
                QFile ran(m_tools->filePath(asked.program + QStringLiteral(".ran")));
                QVERIFY(ran.open(QIODevice::ReadOnly));
                QCOMPARE(ran.readAll().trimmed(), asked.arguments.join(u' ').toLocal8Bit());
            }
            // Whatever kept a cache from being built is said, by the tool's name.
            const bool told = capture.contains(asked.program);
            QCOMPARE(told, results[i] == Result::timedOut || results[i] == Result::failed);
        }
    }

    // The application ends while a tool hangs (one that heeds no SIGTERM, far from its bound):
    // the end waits only for it to be killed and reaped, and the next tool never starts. What it
    // started in a session of its own is out of the reach of that kill: the end neither waits for
    // it nor breaks the output it holds.
    void anEndWaitsForNoTool_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("its child in its group") << QStringLiteral("hangs");
        QTest::newRow("its child in a session of its own, logging") << QStringLiteral("escapes");
    }
    void anEndWaitsForNoTool()
    {
        QFETCH(QString, behaviour);
        const QString mime = QStringLiteral("update-mime-database");
        standIn(mime, behaviour);
        standIn(QStringLiteral("update-desktop-database"), QStringLiteral("succeeds"));
        std::optional<CacheRefresh> refresh(std::in_place, bothTools());
        QTRY_VERIFY_WITH_TIMEOUT(number(mime, ".child") > 0, 30000);
        const QFuture<QList<CacheRefresh::Run>> runs = refresh->runs();
        QVERIFY(!runs.isFinished());
        QElapsedTimer ending;
        ending.start();
        refresh.reset();
        // Far below the bound of 20 s, however loaded the machine.
        QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
        QVERIFY(runs.isFinished());
        QCOMPARE(runs.result(), (QList<CacheRefresh::Run>{{mime, Result::stopped}}));
        QVERIFY(reaped(number(mime)));
        const qint64 child = number(mime, ".child");
        if (behaviour == u"hangs") {
            QTRY_VERIFY(reaped(child) || ProcessIdentity::hasEnded(child));
        } else {
            QVERIFY(!ProcessIdentity::hasEnded(child));
            QFile(m_tools->filePath(mime + QStringLiteral(".release"))).open(QIODevice::WriteOnly);
            const QString lived = m_tools->filePath(mime + QStringLiteral(".lived"));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lived) || ProcessIdentity::hasEnded(child), 20000);
            QVERIFY2(QFile::exists(lived), "it died as it wrote");
        }
        QCOMPARE(number(QStringLiteral("update-desktop-database")), 0);
    }
};

QTEST_GUILESS_MAIN(CacheRefreshTest)
#include "tst_CacheRefresh.moc"
