// The new-file hot key on the real desktop: the application's model on the desktop services, the
// system-wide key grabbed on the X server, a real file manager showing a folder, the key pressed
// through xdotool, and the file looked for on disk.
#include "DesktopFixture.h"

#include "App/AppModel.h"
#include "RefusingPort.h"
#include "Platform/Desktop/DesktopFinderWindows.h"
#include "Platform/Services.h"
#include "SecurityCore/ModuleStrings.h"
#include "System/FinderWindowReader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QProcess>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace Platform;

class tst_NewFileHotKey : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    RefusingPort m_closedPort; // the model's version service: nothing leaves the machine
    Services m_services;
    std::unique_ptr<AppModel> m_model;
    DesktopFixture m_fixture;
    QProcess* m_fileManager = nullptr;
    QProcess* m_other = nullptr;
    QString m_folder;
    int m_alerts = 0;

    // Ctrl+Alt+N on this keyboard.
    const GlobalHotKey::Combination m_shortcut{.keyCode = 45,
                                               .modifiers = GlobalHotKey::Combination::command | GlobalHotKey::Combination::option};

    QStringList entries() const { return QDir(m_folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

    // Brings the window with this exact title to the front and waits until the workspace says so.
    bool activate(const QString& title, qint64 pid)
    {
        const auto window = DesktopFixture::findWindow(QStringLiteral("^%1$").arg(title));
        if (!window || !DesktopFixture::activate(*window))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            const auto front = m_services.workspace->frontmostApplication();
            if (front && front->processID == pid)
                return true;
            QTest::qWait(5);
        }
        return false;
    }

    // What the file manager answers for its front window, once it has answered: an empty text
    // for none, or when asking failed.
    QString askFrontWindowPath()
    {
        std::optional<QString> path;
        QObject context;
        m_services.finderWindows->frontWindowPath(&context, [&](const auto& answer) { path = answer.value_or(QString()); });
        (void)QTest::qWaitFor([&] { return path.has_value(); }, 2 * Platform::DesktopFinderWindows::timeoutMs);
        return path.value_or(QString());
    }

    // Holds a process stopped (as a program busy with its own work), and lets it go on after
    // `ms`, or when this goes, from a thread of its own: the test's own loop may be waiting on an
    // X client then. A GUI program stopped inside a grab of the X server would hold every other
    // client, the shortcut's key included: the stop is kept only once the server still answers.
    struct Stopped {
        qint64 pid = 0;
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        std::thread resumer;

        explicit Stopped(qint64 p, int ms)
        {
            if (ms <= 0)
                return;
            for (int attempt = 0; attempt < 20 && !pid; ++attempt) {
                ::kill(pid_t(p), SIGSTOP);
                if (serverAnswers()) {
                    pid = p;
                    break;
                }
                ::kill(pid_t(p), SIGCONT);
                qInfo("The X server did not answer while the file manager was stopped: stopping it again");
                QTest::qWait(50);
            }
            if (!pid)
                return;
            resumer = std::thread([this, ms] {
                std::unique_lock held(lock);
                wake.wait_for(held, std::chrono::milliseconds(ms), [this] { return done; });
                ::kill(pid_t(pid), SIGCONT);
            });
        }
        ~Stopped()
        {
            if (!resumer.joinable())
                return;
            {
                std::lock_guard held(lock);
                done = true;
            }
            wake.notify_all();
            resumer.join();
        }
        bool held() const { return pid != 0; }

        static bool serverAnswers()
        {
            QProcess query;
            query.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
            const bool answered = query.waitForFinished(2000) && query.exitCode() == 0;
            if (query.state() != QProcess::NotRunning) {
                query.kill();
                query.waitForFinished();
            }
            return answered;
        }
    };

    bool pressShortcut()
    {
        const int alerts = m_alerts;
        const QStringList before = entries();
        if (!DesktopFixture::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+n")}))
            return false;
        // Either a file or the alert sound ends the press.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3 * Platform::DesktopFinderWindows::timeoutMs && m_alerts == alerts && entries() == before)
            QTest::qWait(5);
        return m_alerts != alerts || entries() != before;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_folder = m_root.filePath(QString::fromUtf8("Shown folder Überblick"));
        QVERIFY(QDir().mkpath(m_folder));
        m_services = makeDesktopServices(Folders::under(m_root.path()));
        ModuleStrings::setUserDefaults(m_services.userDefaults);
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(m_closedPort.port());
        m_model = std::make_unique<AppModel>(m_services, AppModel::Hooks{.alertSound = [this] { ++m_alerts; },
                                                                         .telemetryService = closed,
                                                                         .updateEndpoint = QUrl(closed + "/api/version")});
        m_model->setNewFileShortcut(m_shortcut);
        QVERIFY2(!m_model->newFileShortcutRefused(), "the X server refused the grab");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        // The folder's name is UTF-8, which the file manager reads its arguments as only in a
        // UTF-8 locale (a session without LANG has none).
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_fileManager = m_fixture.start(QStringLiteral("nautilus"), {QStringLiteral("--new-window"), m_folder}, environment);
        QVERIFY(m_fileManager);
        // The window is titled with the folder's name once it shows the folder.
        QVERIFY(DesktopFixture::findWindow(QStringLiteral("^Shown folder")));
        m_other = m_fixture.startTargetApp();
        QVERIFY(m_other);
    }

    void cleanupTestCase()
    {
        m_model.reset();
        m_fixture.stopAll();
    }

    void anotherApplicationInFrontOnlySounds()
    {
        QVERIFY(activate(QStringLiteral("Ambrel test target"), m_other->processId()));
        QVERIFY(pressShortcut());
        QCOMPARE(m_alerts, 1);
        QCOMPARE(entries(), QStringList());
    }

    void theFileManagersFrontWindowGetsTheFile_data()
    {
        QTest::addColumn<int>("busyMs"); // how long the file manager does not answer from the press on
        QTest::addColumn<bool>("made");  // a file, or else the alert
        QTest::newRow("answering at once") << 0 << true;
        // Busy with its own work, as on a loaded machine or while it starts: the file is made
        // once it answers.
        QTest::newRow("busy for a second") << 1000 << true;
        // Hung past what is waited for: the alert, and nothing is made.
        QTest::newRow("hung") << Platform::DesktopFinderWindows::timeoutMs + 2000 << false;
    }

    void theFileManagersFrontWindowGetsTheFile()
    {
        QFETCH(int, busyMs);
        QFETCH(bool, made);
        QVERIFY(activate(QString::fromUtf8("Shown folder Überblick"), m_fileManager->processId()));
        // A file manager just started may list its window later: the shortcut is pressed once it
        // answers which folder its front window shows.
        QTRY_COMPARE_WITH_TIMEOUT(askFrontWindowPath(), m_folder, 30000);
        const int alerts = m_alerts;
        const QStringList before = entries();
        Stopped busy(m_fileManager->processId(), busyMs);
        QVERIFY2(busyMs == 0 || busy.held(), "the file manager could not be stopped outside a grab of the X server");
        QVERIFY(pressShortcut());
        QCOMPARE(m_alerts, alerts + (made ? 0 : 1));
        QStringList added = entries();
        for (const QString& name : before)
            added.removeOne(name);
        QCOMPARE(added.size(), made ? 1 : 0);
        if (made)
            QVERIFY2(QFileInfo(QDir(m_folder).filePath(added.first())).isFile(), qPrintable(added.first()));
    }

    // The folder asked for is that of the window in front at the press, even when another window
    // comes to the front while the bus is still asked whether the front application is the file
    // manager.
    void theWindowInFrontAtThePressIsTheOneAsked()
    {
        QVERIFY(activate(QString::fromUtf8("Shown folder Überblick"), m_fileManager->processId()));
        QTRY_COMPARE_WITH_TIMEOUT(askFrontWindowPath(), m_folder, 30000);
        const auto other = DesktopFixture::findWindow(QStringLiteral("^Ambrel test target$"));
        QVERIFY(other);
        std::optional<std::optional<QUrl>> folder;
        QObject context;
        FinderWindowReader::frontWindowFolder(*m_services.workspace, *m_services.finderWindows, &context,
                                              [&](const std::optional<QUrl>& answer) { folder = answer; });
        // Without a turn of this loop: no answer of the bus is read before the other window is in front.
        QCOMPARE(QProcess::execute(QStringLiteral("timeout"), {QStringLiteral("10"), QStringLiteral("xdotool"), QStringLiteral("windowactivate"),
                                                               QStringLiteral("--sync"), QString::number(*other)}),
                 0);
        QVERIFY(!folder.has_value());
        QVERIFY(QTest::qWaitFor([&] { return folder.has_value(); }, 2 * Platform::DesktopFinderWindows::timeoutMs));
        QCOMPARE(*folder, std::optional(QUrl::fromLocalFile(m_folder + u'/')));
    }
};

QTEST_MAIN(tst_NewFileHotKey)
#include "tst_NewFileHotKey.moc"
