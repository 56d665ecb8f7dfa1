/*
 * Tests DesktopApplicationEntry, which writes a desktop entry and a MIME package under a given
 * data folder. Its install returns either an error or an Outcome, which says whether any file
 * changed and lists the refresh tools to run, each as a program with its arguments. Each test but
 * the last builds its own QTemporaryDir and checks the files and the Outcome directly. The last
 * test runs the listed tools for real over the writable data location and then asks QMimeDatabase
 * and mimeinfo.cache what the system now knows.
 */
#include "Platform/Desktop/DesktopApplicationEntry.h"
#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Desktop/DesktopLoginItem.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using Platform::DesktopApplicationEntry;

namespace {

using Refresh = DesktopApplicationEntry::Refresh;

// Creates the parent folders and an empty file. A failing QVERIFY returns only from this helper,
// so the calling test goes on.
void touch(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

// The entry and file types through which the system hands our addresses and files to Ambrel.
class DesktopApplicationEntryTest : public QObject {
    Q_OBJECT
private slots:
    void firstInstallWritesEntryAndTypes();
    void anUnchangedInstallTouchesNothing();
    void aMovedExecutableRewritesOnlyTheEntry();
    void missingCachesAreBuilt();
    void anUnwritableFolderIsReported();
    void theSystemKnowsTheTypesAfterwards();
};

void DesktopApplicationEntryTest::firstInstallWritesEntryAndTypes()
{
    QTemporaryDir home;
    const QString program = QStringLiteral("/opt/My Apps/ambrel");
    // The blank in the path checks that Exec quotes the program.
    const DesktopApplicationEntry entry(home.path(), program);
    const auto outcome = entry.install();
    QVERIFY(outcome);
    QVERIFY(outcome->changed);
    // Neither cache exists yet, so both refreshes are asked for, the MIME database first.
    QCOMPARE(outcome->refreshes, (QList<Refresh>{{"update-mime-database", {home.path() + "/mime"}},
                                                 {"update-desktop-database", {home.path() + "/applications"}}}));

    const auto group = DesktopEntry::readGroup(entry.entryPath());
    QVERIFY(group);
    QCOMPARE(group->value("Type"), QStringLiteral("Application"));
    // The program comes back whole despite its blank, and opened items follow it as URLs.
    QCOMPARE(Platform::DesktopLoginItem::programOf(group->value("Exec")), program);
    QVERIFY(group->value("Exec").endsWith(QStringLiteral(" %U")));
    // SkipEmptyParts lets a trailing semicolon in MimeType pass.
    QCOMPARE(group->value("MimeType").split(u';', Qt::SkipEmptyParts),
             (QStringList{"x-scheme-handler/corvish", "application/x-ambrel-plugin", "application/x-ambrel-actions"}));

    QFile package(entry.mimePackagePath());
    QVERIFY(package.open(QIODevice::ReadOnly));
    const QByteArray xml = package.readAll();
    QVERIFY(xml.contains("<glob pattern=\"*.ambrel\"/>"));
    QVERIFY(xml.contains("<glob pattern=\"*.ambrel-actions\"/>"));
}

void DesktopApplicationEntryTest::anUnchangedInstallTouchesNothing()
{
    QTemporaryDir home;
    const DesktopApplicationEntry entry(home.path(), QStringLiteral("/usr/bin/ambrel"));
    QVERIFY(entry.install());
    // With both caches present, a later install has no reason to ask for a refresh.
    touch(home.filePath("mime/mime.cache"));
    touch(home.filePath("applications/mimeinfo.cache"));
    // The modification time shows below that the second install does not rewrite the entry.
    const QDateTime written = QFileInfo(entry.entryPath()).lastModified();

    const auto again = entry.install();
    QVERIFY(again);
    // An empty Outcome means nothing changed and no refresh is asked for.
    QCOMPARE(*again, DesktopApplicationEntry::Outcome{});
    QCOMPARE(QFileInfo(entry.entryPath()).lastModified(), written);
}

void DesktopApplicationEntryTest::aMovedExecutableRewritesOnlyTheEntry()
{
    QTemporaryDir home;
    QVERIFY(DesktopApplicationEntry(home.path(), QStringLiteral("/usr/bin/ambrel")).install());
    touch(home.filePath("mime/mime.cache"));
    touch(home.filePath("applications/mimeinfo.cache"));

    const DesktopApplicationEntry moved(home.path(), QStringLiteral("/home/me/bin/ambrel"));
    const auto outcome = moved.install();
    QVERIFY(outcome);
    QVERIFY(outcome->changed);
    // The MIME package is unchanged and its cache exists, so only the applications database is
    // refreshed.
    QCOMPARE(outcome->refreshes, (QList<Refresh>{{"update-desktop-database", {home.path() + "/applications"}}}));
    QCOMPARE(Platform::DesktopLoginItem::programOf(DesktopEntry::readGroup(moved.entryPath())->value("Exec")),
             QStringLiteral("/home/me/bin/ambrel"));
}

void DesktopApplicationEntryTest::missingCachesAreBuilt()
{
    // The tools were missing at the first start, or hung: the files are in place but no cache was
    // built, and every start asks again until one is.
    QTemporaryDir home;
    const DesktopApplicationEntry entry(home.path(), QStringLiteral("/usr/bin/ambrel"));
    QVERIFY(entry.install());
    // The loop runs twice to show that the request repeats on each start while the caches are
    // missing, even though changed stays false.
    for (int start = 0; start < 2; ++start) {
        const auto later = entry.install();
        QVERIFY(later);
        QVERIFY(!later->changed);
        QCOMPARE(later->refreshes, (QList<Refresh>{{"update-mime-database", {home.path() + "/mime"}},
                                                   {"update-desktop-database", {home.path() + "/applications"}}}));
    }
    touch(home.filePath("mime/mime.cache"));
    // With only the MIME cache in place, applications/mimeinfo.cache is still missing, so the
    // desktop refresh remains.
    QCOMPARE(entry.install()->refreshes, (QList<Refresh>{{"update-desktop-database", {home.path() + "/applications"}}}));
}

void DesktopApplicationEntryTest::anUnwritableFolderIsReported()
{
    QTemporaryDir home;
    // The file stops the applications folder from being created, so install returns an error with
    // text.
    touch(home.filePath("applications")); // a file where the folder should be
    const auto outcome = DesktopApplicationEntry(home.path(), QStringLiteral("/usr/bin/ambrel")).install();
    QVERIFY(!outcome);
    QVERIFY(!outcome.error().isEmpty());
    // A program path with a newline in it is also refused.
    QVERIFY(!DesktopApplicationEntry(home.path(), QStringLiteral("/usr/bin/amb\nrel")).install());
}

void DesktopApplicationEntryTest::theSystemKnowsTheTypesAfterwards()
{
    // The real freedesktop tools over this test's own data folder, then the system's MIME lookup.
    if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
        QSKIP("the freedesktop tools are not installed (scripts/install-deps installs them)");
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Clearing earlier runs makes this install write both parts and ask for both refreshes.
    QDir(dataHome + QStringLiteral("/mime")).removeRecursively();
    QDir(dataHome + QStringLiteral("/applications")).removeRecursively();

    const DesktopApplicationEntry entry(dataHome, QCoreApplication::applicationFilePath());
    const auto outcome = entry.install();
    QVERIFY(outcome);
    QCOMPARE(outcome->refreshes.size(), 2);
    for (const Refresh& refresh : outcome->refreshes)
        QCOMPARE(QProcess::execute(QStandardPaths::findExecutable(refresh.program), refresh.arguments), 0);

    QFile cache(dataHome + QStringLiteral("/applications/mimeinfo.cache"));
    QVERIFY(cache.open(QIODevice::ReadOnly));
    const QByteArray handlers = cache.readAll();
    // Each type maps to ambrel.desktop, the entry's file name.
    QVERIFY(handlers.contains("x-scheme-handler/corvish=ambrel.desktop;"));
    QVERIFY(handlers.contains("application/x-ambrel-plugin=ambrel.desktop;"));

    const QMimeDatabase mime;
    // MatchExtension matches on the name's glob alone, so no such file needs to exist.
    QCOMPARE(mime.mimeTypeForFile(QStringLiteral("Loud.ambrel"), QMimeDatabase::MatchExtension).name(),
             DesktopApplicationEntry::pluginMimeType);
    QCOMPARE(mime.mimeTypeForFile(QStringLiteral("Mine.ambrel-actions"), QMimeDatabase::MatchExtension).name(),
             DesktopApplicationEntry::libraryMimeType);
    // The package declares the plugin type as a kind of text/plain.
    QVERIFY(mime.mimeTypeForName(DesktopApplicationEntry::pluginMimeType).inherits(QStringLiteral("text/plain")));
}

QTEST_GUILESS_MAIN(DesktopApplicationEntryTest)
#include "tst_DesktopApplicationEntry.moc"
