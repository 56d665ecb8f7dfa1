// The tray menu where the desktop's tray is a status-notifier host on the session bus (a panel
// that draws the icons of its items and their menus itself): the menu must reach the host, which
// may offer no other way to open it.
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "App/CorvishApp.h"

#include "LocalActions/Finder/FinderActionHandoff.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The labels of a menu layout as the bus carries it, (ia{sv}av), depth first.
void collectLabels(const QDBusArgument& layout, QStringList& labels)
{
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    if (properties.contains(QStringLiteral("label")))
        labels << properties.value(QStringLiteral("label")).toString();
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        collectLabels(qvariant_cast<QDBusArgument>(child.variant()), labels);
    }
    layout.endArray();
    layout.endStructure();
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The icon is served by this very process: its events go on while the answer is awaited.
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui, 10000);
}

// How soon a start must show its menu's way in and serve a request. The address sanitizer makes
// every call some times dearer: there the bound is the product's, scaled for the instrumented build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int startBoundMs = 6000;
#else
constexpr int startBoundMs = 2000;
#endif

} // namespace

class tst_TrayHost : public QObject {
    Q_OBJECT
    DesktopFixture m_fixture;
    QProcess* m_watcher = nullptr;

    QProcess* startWatcher()
    {
        if (!m_watcher)
            m_watcher = m_fixture.start(QStringLiteral(AMBREL_TEST_SOURCE_DIR "/status-notifier-watcher.py"), {}, {}, "ready");
        return m_watcher;
    }

    static bool hostShowsMenu()
    {
        std::optional<bool> answer;
        QObject context;
        CorvishApp::trayHostShowsMenu(&context, [&](bool shows) { answer = shows; });
        // Answered without the caller waiting; a bus under load may take a while.
        (void)QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
        return answer.value_or(false);
    }

private slots:
    void theHostIsHandedTheMenu()
    {
        // Before the process's first tray icon: Qt asks once whether a host is there.
        QProcess* watcher = startWatcher();
        QVERIFY(watcher);
        QVERIFY(hostShowsMenu());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        // As at a launch: the icon shows before the application takes it over with its menu.
        auto* shown = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("folder")));
        shown->show();
        app.show(shown);
        QVERIFY(app.usesTray());
        QTRY_COMPARE(app.trayIcon()->contextMenu(), app.menu());

        // The icon registers with the host, and its menu is on the bus with the menu's entries.
        const QRegularExpression registered(QStringLiteral("^registered (\\S+)$"), QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(registered.match(QString::fromUtf8(m_fixture.output(watcher))).hasMatch(), 20000);
        const QString item = registered.match(QString::fromUtf8(m_fixture.output(watcher))).captured(1);
        const QDBusMessage menuPath = call(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        QVERIFY2(menuPath.type() == QDBusMessage::ReplyMessage, qPrintable(menuPath.errorMessage()));
        const QString path = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(menuPath.arguments().value(0)).variant()).path();
        QVERIFY2(path.startsWith(u'/') && path != u"/NO_DBUSMENU", qPrintable(path));
        const QDBusMessage layout = call(item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                                         {0, -1, QStringList()});
        QVERIFY2(layout.type() == QDBusMessage::ReplyMessage, qPrintable(layout.errorMessage()));
        QStringList labels;
        collectLabels(qvariant_cast<QDBusArgument>(layout.arguments().value(1)), labels);
        for (const char* key : {"menu.finderMenu", "menu.settings", "menu.quit"}) {
            QAction* action = nullptr;
            for (QAction* a : app.menu()->actions())
                if (a->objectName() == QLatin1String(key))
                    action = a;
            QVERIFY(action);
            QVERIFY2(labels.contains(action->text()), qPrintable(labels.join(u'|')));
        }

        // A host that learnt of the icon before it had a menu asks the icon to show one.
        QMenu* menu = app.menu();
        QVERIFY(!menu->isVisible());
        const QDBusMessage asked = call(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                                        QStringLiteral("ContextMenu"), {100, 10});
        QVERIFY2(asked.type() == QDBusMessage::ReplyMessage, qPrintable(asked.errorMessage()));
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
    }

    // The application as a user starts it, while the watcher owns its name but has stopped
    // answering, before anything of the process has asked about a tray: the start does not wait
    // for the watcher. The fallback window keeps the menu reachable, and a request queued before
    // the start is served, both within the start's bound.
    void aHostThatDoesNotAnswerHoldsUpNoStart()
    {
        QProcess* watcher = startWatcher();
        QVERIFY(watcher);
        QVERIFY(hostShowsMenu());
        QTemporaryDir home;
        QTemporaryDir folder;
        const Platform::Folders folders = Platform::Folders::under(home.filePath(QStringLiteral("data")));
        FinderActionRequest request;
        request.actionID = QStringLiteral("finder.newFile");
        request.directoryPath = folder.path();
        request.baseName = QStringLiteral("served");
        QVERIFY(FinderActionHandoff::enqueue(request, folders).has_value());
        const auto environment = DesktopFixture::applicationEnvironment(home.path(), QStringLiteral("simulated"));
        QVERIFY(environment);
        QProcess app;
        app.setProcessEnvironment(*environment);
        QVERIFY(::kill(pid_t(watcher->processId()), SIGSTOP) == 0);
        auto resume = qScopeGuard([&] {
            ::kill(pid_t(watcher->processId()), SIGCONT);
            app.kill();
            app.waitForFinished();
        });
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(AMBREL_EXECUTABLE), {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        const auto served = [&] { return !QDir(folder.path()).entryList(QDir::Files).isEmpty(); };
        const auto windowShown = [pid = app.processId()] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                     QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Ambrel$")});
            return search.waitForFinished(10000) && search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
        };
        bool shown = false;
        while (!(shown && served()) && clock.elapsed() < startBoundMs && app.state() == QProcess::Running) {
            shown = shown || windowShown();
            QTest::qWait(20);
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(shown, qPrintable(QStringLiteral("no way to the menu after %1 ms: %2").arg(took).arg(QString::fromLocal8Bit(app.readAllStandardError()))));
        QVERIFY2(served(), qPrintable(QStringLiteral("the request was not served after %1 ms").arg(took)));
    }

    // A host that stops answering once the icon is shown holds nothing up either: the menu is
    // handed over once the host answers again.
    void aHostThatHangsHoldsNothingUp()
    {
        QProcess* watcher = startWatcher();
        QVERIFY(watcher);
        QVERIFY(hostShowsMenu());
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        auto* shown = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("folder")));
        shown->show();
        QVERIFY(::kill(pid_t(watcher->processId()), SIGSTOP) == 0);
        auto resume = qScopeGuard([&] { ::kill(pid_t(watcher->processId()), SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        app.show(shown);
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 500, qPrintable(QStringLiteral("the start waited %1 ms for the host").arg(took)));
        QVERIFY(app.usesTray());
        resume.dismiss();
        ::kill(pid_t(watcher->processId()), SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(app.trayIcon()->contextMenu(), app.menu(), 10000);
    }
};

QTEST_MAIN(tst_TrayHost)
#include "tst_TrayHost.moc"
