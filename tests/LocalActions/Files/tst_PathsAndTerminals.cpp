/*
 * Tests how PathFormatter turns file URLs into newline-separated paths and names, and how
 * AppLauncher picks a terminal, opens a folder in it and shows application names. The launcher
 * tests run against a simulated workspace: setInstalled fills it with applications, and its
 * openRequests list records what would have been opened, so no real program starts. When nothing
 * usable is preferred, the order of AppLauncher's table of known terminals decides the choice, not
 * the order in which applications were installed.
 */
#include "LocalActions/Files/PathFormatter.h"
#include "LocalActions/Runners/AppLauncher.h"
#include "Platform/Simulated/SimulatedWorkspace.h"

#include <QtTest>

namespace {

// The desktop-file URL is built from the identifier, and the last field is left at 0.
Platform::ApplicationInfo app(const QString& id, const QString& name)
{
    return {id, name, QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + id + QStringLiteral(".desktop")), 0};
}

} // namespace

class TestPathsAndTerminals : public QObject {
    Q_OBJECT

private slots:
    void formatting_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("paths");
        QTest::addColumn<QString>("names");
        // Each URL gives one line, joined by newlines with no trailing one; an empty list gives an
        // empty string.
        QTest::newRow("none") << QList<QUrl>{} << "" << "";
        QTest::newRow("two files")
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/a/b.txt")), QUrl::fromLocalFile(QStringLiteral("/c/d"))}
            << "/a/b.txt\n/c/d" << "b.txt\nd";
        // Percent-encoded input comes out decoded, so the path and the name show a real blank and
        // real characters.
        QTest::newRow("blanks and non-ASCII are plain")
            << QList<QUrl>{QUrl(QStringLiteral("file:///Users/me/My%20Notes/%E6%97%A5%E8%AE%B0.md"))}
            << "/Users/me/My Notes/日记.md" << "日记.md";
        // A trailing slash is dropped from both the path and the name.
        QTest::newRow("folder with trailing slash")
            << QList<QUrl>{QUrl(QStringLiteral("file:///srv/Photos/"))} << "/srv/Photos" << "Photos";
        QTest::newRow("percent sign stays one character")
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/100% done"))} << "/tmp/100% done" << "100% done";
        // The root has no last component, so its name is the root itself.
        QTest::newRow("root") << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/"))} << "/" << "/";
    }
    void formatting()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, paths);
        QFETCH(QString, names);
        QCOMPARE(PathFormatter::posixPaths(urls), paths);
        QCOMPARE(PathFormatter::names(urls), names);
    }

    void terminalChoice_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("preferred"); // empty: none
        QTest::addColumn<QString>("opened");    // empty: nothing opened
        // With no preference the known table's order wins: iTerm2 is chosen even though Terminal
        // is listed first.
        QTest::newRow("first known one wins") << QStringList{"com.apple.Terminal", "com.googlecode.iterm2"} << "" << "com.googlecode.iterm2";
        QTest::newRow("preference is honoured") << QStringList{"com.googlecode.iterm2", "com.apple.Terminal"}
                                                << "com.apple.Terminal" << "com.apple.Terminal";
        // A preferred terminal that is not installed is ignored, and the first installed known
        // terminal is used instead.
        QTest::newRow("preference not installed falls back")
            << QStringList{"io.alacritty", "com.apple.Terminal"} << "co.zeit.hyper" << "io.alacritty";
        QTest::newRow("system terminal only when alone") << QStringList{"com.apple.Terminal"} << "" << "com.apple.Terminal";
        // Only identifiers in the known table count as terminals, even a preferred one, so nothing
        // opens.
        QTest::newRow("unknown application is no terminal") << QStringList{"org.example.Editor"} << "org.example.Editor" << "";
        QTest::newRow("none installed") << QStringList{} << "" << "";
        // Identifiers are compared case-sensitively: org.gnome.terminal does not match the
        // installed org.gnome.Terminal, so the choice falls back to kitty.
        QTest::newRow("preference is exact") << QStringList{"kitty", "org.gnome.Terminal"} << "org.gnome.terminal" << "kitty";
    }
    void terminalChoice()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, preferred);
        QFETCH(QString, opened);
        Platform::SimulatedWorkspace workspace;
        QList<Platform::ApplicationInfo> apps;
        for (const QString& id : installed)
            apps << app(id, id);
        workspace.setInstalled(apps);
        const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/me/project"));
        // An empty column stands for no preference.
        const std::optional<QString> preference = preferred.isEmpty() ? std::nullopt : std::optional(preferred);

        // openInTerminal reports whether it opened anything. Rows that expect a terminal also
        // expect exactly one request, the folder with that terminal, and terminal() must give the
        // same choice.
        QCOMPARE(AppLauncher::openInTerminal(workspace, folder, preference), !opened.isEmpty());
        if (opened.isEmpty()) {
            QVERIFY(workspace.openRequests.isEmpty());
            QCOMPARE(AppLauncher::terminal(workspace, preference), std::nullopt);
        } else {
            QCOMPARE(workspace.openRequests, (QList<Platform::SimulatedWorkspace::OpenRequest>{{{folder}, opened}}));
            QCOMPARE(AppLauncher::terminal(workspace, preference)->bundleID, opened);
        }
    }

    void installedTerminalsUseTheTableNames()
    {
        Platform::SimulatedWorkspace workspace;
        workspace.setInstalled({app(QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal.app")),
                                app(QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm2")),
                                app(QStringLiteral("org.example.Other"), QStringLiteral("Other"))});
        const auto terminals = AppLauncher::installedTerminals(workspace);
        QCOMPARE(terminals.size(), 2);
        // Results follow the known table's order and use the table's name (iTerm) rather than the
        // installed one (iTerm2). The URL comes from the workspace.
        QCOMPARE(terminals[0], (AppLauncher::Terminal{QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm"),
                                                      *workspace.applicationURL(QStringLiteral("com.googlecode.iterm2"))}));
        QCOMPARE(terminals[1].name, QStringLiteral("Terminal"));
        // Eight terminals are known, with Terminal last, so any other known terminal that is
        // installed is chosen before it.
        QCOMPARE(AppLauncher::knownTerminals().size(), 8);
        QCOMPARE(AppLauncher::knownTerminals().last().bundleID, QStringLiteral("com.apple.Terminal"));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Text Editor" << "Text Editor";
        QTest::newRow("suffix") << "Notes.app" << "Notes";
        // Only a final .app is removed, and a name that is nothing but .app is kept whole, so the
        // shown name never ends up empty.
        QTest::newRow("only at the end") << "My.app Helper.app" << "My.app Helper";
        QTest::newRow("a name with .app inside") << "my.app.helper" << "my.app.helper";
        QTest::newRow("nothing but .app") << ".app" << ".app";
    }
    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        Platform::SimulatedWorkspace workspace;
        workspace.setInstalled({app(QStringLiteral("org.example.App"), name)});
        QCOMPARE(AppLauncher::displayName(workspace, QStringLiteral("org.example.App")), std::optional(shown));
        // An identifier that is not installed gives no name.
        QCOMPARE(AppLauncher::displayName(workspace, QStringLiteral("org.example.Missing")), std::nullopt);
        // Not an installed application: the file's own name.
        QCOMPARE(AppLauncher::displayName(workspace, QUrl::fromLocalFile(QStringLiteral("/opt/Tool.app"))), QStringLiteral("Tool"));
    }
};

QTEST_GUILESS_MAIN(TestPathsAndTerminals)
#include "tst_PathsAndTerminals.moc"
