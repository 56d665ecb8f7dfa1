/*
 * Checks FinderWindowReader::frontWindowFolder, which looks at the workspace's frontmost
 * application and asks a windows service for the folder of that application's front window. It
 * reports the result to a callback as a folder URL or as nothing. The Fixture pairs a
 * SimulatedWorkspace and a SimulatedFinderWindows with a temporary folder, and its read() asks one
 * question and waits for the answer. Counting `queries` on the simulated service shows whether the
 * service was asked at all. Counting `answers` shows that the callback runs exactly once, and only
 * after frontWindowFolder has returned. PrivacyLog::Capture shows which outcomes are logged.
 */
#include "Platform/Simulated/SimulatedFinderWindows.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Platform/Desktop/DesktopFinderWindows.h"
#include "SecurityCore/PrivacyLog.h"
#include "System/FinderWindowReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Platform::ApplicationInfo;

namespace {

// The default frontmost application in Fixture: the Finder's identifier, with process number 1.
const ApplicationInfo finder{QStringLiteral("com.apple.finder"), QStringLiteral("Finder"), {}, 1};

struct Fixture {
    Platform::SimulatedWorkspace workspace;
    Platform::SimulatedFinderWindows windows;
    QTemporaryDir root;
    // Counts every callback over all reads made through this fixture, so a second answer to one
    // question shows up as an extra count.
    int answers = 0;
    bool answeredInside = false; // an answer given before the question returned

    explicit Fixture(std::optional<ApplicationInfo> front = finder) { workspace.setFrontmost(front); }
    // The reader's answer once it has come (none when none came within the time).
    std::optional<QUrl> read()
    {
        // The context only lives for this call, so an answer that arrives after read() has timed
        // out goes to a context that no longer exists.
        QObject context;
        // The outer optional is empty until the callback runs. The inner one is empty when the
        // reader answered with no folder.
        std::optional<std::optional<QUrl>> answer;
        FinderWindowReader::frontWindowFolder(workspace, windows, &context, [&](const std::optional<QUrl>& folder) {
            ++answers;
            answer = folder;
        });
        // This is checked before any waiting, so it is true only when the callback ran inside
        // frontWindowFolder itself.
        answeredInside = answeredInside || answer.has_value();
        (void)QTest::qWaitFor([&] { return answer.has_value(); }, 10000);
        // Both "no answer yet" and "answered with no folder" come back as nullopt here, so callers
        // tell them apart through `answers`.
        return answer.value_or(std::nullopt);
    }
};

} // namespace

class FinderWindowReaderTest : public QObject {
    Q_OBJECT
private slots:
    void otherApplicationsAreNotAsked_data();
    void otherApplicationsAreNotAsked();
    void folderOfTheFrontWindow_data();
    void folderOfTheFrontWindow();
    void answersThatNameNoFolder_data();
    void answersThatNameNoFolder();
    void failureIsLoggedWithItsNumber();
    void aFileManagerKnownByItsProcess();
    void answersOnceAndLater_data();
    void answersOnceAndLater();
    void desktopSeesNoWindow();
};

void FinderWindowReaderTest::otherApplicationsAreNotAsked_data()
{
    QTest::addColumn<QString>("bundleIdentifier"); // empty: no application in front
    QTest::newRow("another application") << "org.gnome.TextEditor";
    // Only the letter case differs from the Finder's identifier, so this row shows that the
    // identifier is compared case-sensitively.
    QTest::newRow("identifier differs in case") << "com.apple.Finder";
    QTest::newRow("application without identifier") << "-";
    QTest::newRow("nothing in front") << "";
}

void FinderWindowReaderTest::otherApplicationsAreNotAsked()
{
    QFETCH(QString, bundleIdentifier);
    std::optional<ApplicationInfo> front;
    // "-" gives an application with an empty identifier. An empty cell leaves `front` unset, so
    // nothing is in front.
    if (bundleIdentifier == u"-")
        front = ApplicationInfo{QString(), QStringLiteral("Nameless"), {}, 2};
    else if (!bundleIdentifier.isEmpty())
        front = ApplicationInfo{bundleIdentifier, QStringLiteral("Other"), {}, 2};
    Fixture f(front);
    f.windows.setFrontWindowPath(f.root.path());
    // The service is never queried, yet the callback still runs exactly once with no folder.
    QVERIFY(!f.read().has_value());
    QCOMPARE(f.answers, 1);
    QCOMPARE(f.windows.queries, 0);
}

void FinderWindowReaderTest::folderOfTheFrontWindow_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary root; "/" is the disk's root
    QTest::addColumn<bool>("trailingSlash");
    QTest::newRow("spaces and non-ASCII letters") << QString::fromUtf8("My Files/Überblick 资料") << true;
    QTest::newRow("answer without trailing slash") << QStringLiteral("plain") << false;
    QTest::newRow("root of the disk") << QStringLiteral("/") << true;
}

void FinderWindowReaderTest::folderOfTheFrontWindow()
{
    QFETCH(QString, folder);
    QFETCH(bool, trailingSlash);
    Fixture f;
    QString path = folder;
    // "/" is passed as given. Every other folder is created under the temporary root and gets a
    // trailing slash only when the row asks for one.
    if (folder != u"/") {
        path = f.root.filePath(folder);
        QVERIFY(QDir().mkpath(path));
        if (trailingSlash)
            path += u'/';
    }
    f.windows.setFrontWindowPath(path);
    const auto url = f.read();
    QVERIFY(url.has_value());
    QVERIFY(url->isLocalFile());
    // The URL always ends in one slash. For example, <root>/plain is expected back as
    // <root>/plain/, and "/" stays "/".
    QCOMPARE(url->toLocalFile(), path.endsWith(u'/') ? path : path + u'/');
    QCOMPARE(f.windows.queries, 1);
    QCOMPARE(f.answers, 1);
}

void FinderWindowReaderTest::answersThatNameNoFolder_data()
{
    QTest::addColumn<QString>("answer"); // "@" stands for the temporary root
    QTest::newRow("no window") << "";
    QTest::newRow("a file") << "@/note.txt";
    QTest::newRow("nothing there") << "@/gone/";
    // note-folder exists in the current directory, which is set below, so this answer is rejected
    // for being relative, not for naming nothing.
    QTest::newRow("relative path") << "note-folder";
    // Qt takes this for a resource path, and so for an absolute one.
    QTest::newRow("relative path beginning with a colon") << ":q";
    // Anything that reads only up to the NUL would see <root>/note-folder, a real folder, yet the
    // answer must still be refused.
    QTest::newRow("NUL after a folder") << QStringLiteral("@/note-folder") + QChar(0) + QStringLiteral("x");
}

void FinderWindowReaderTest::answersThatNameNoFolder()
{
    QFETCH(QString, answer);
    Fixture f;
    QFile file(f.root.filePath(QStringLiteral("note.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir(f.root.path()).mkdir(QStringLiteral("note-folder")));
    QVERIFY(QDir().mkdir(f.root.path() + QStringLiteral("/:q")));
    QVERIFY(QDir::setCurrent(f.root.path())); // a relative answer would otherwise name a real folder
    // '@' becomes the temporary root's path, so "@/gone/" turns into <root>/gone/.
    f.windows.setFrontWindowPath(answer.replace(u'@', f.root.path()));
    PrivacyLog::Capture log;
    QVERIFY(!f.read().has_value());
    QCOMPARE(f.windows.queries, 1);
    // An answer that names no folder is dropped without logging; only failures reported by the
    // service are logged, as the next test shows.
    QVERIFY(log.entries(QStringLiteral("FinderWindowReader")).isEmpty());
    // Leaves the temporary root before QTemporaryDir removes it.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
}

void FinderWindowReaderTest::failureIsLoggedWithItsNumber()
{
    Fixture f;
    // The service reports error -1743. The reader logs it once at critical level, with the number
    // at the end of the message.
    f.windows.setFailure(-1743);
    PrivacyLog::Capture log;
    QVERIFY(!f.read().has_value());
    const auto entries = log.entries(QStringLiteral("FinderWindowReader"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].type, QtCriticalMsg);
    QCOMPARE(entries[0].message, QStringLiteral("Could not read the Finder's window: -1743"));
}

void FinderWindowReaderTest::aFileManagerKnownByItsProcess()
{
    // The desktop's file manager has an identifier of its own; the service knows its process.
    Fixture f(ApplicationInfo{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), {}, 41});
    f.windows.setFrontWindowPath(f.root.path());
    // The front application is process 41 and the service names 40 as the file manager, so the
    // service is not even queried.
    f.windows.fileManagerProcess = 40;
    QVERIFY(!f.read().has_value());
    QCOMPARE(f.windows.queries, 0);
    // Now the processes match, so the service is queried although the identifier is not the
    // Finder's, and the folder comes back with a trailing slash.
    f.windows.fileManagerProcess = 41;
    QCOMPARE(f.read(), std::optional<QUrl>(QUrl::fromLocalFile(f.root.path() + u'/')));
    QCOMPARE(f.windows.queries, 1);
}

void FinderWindowReaderTest::answersOnceAndLater_data()
{
    QTest::addColumn<QString>("front"); // the frontmost application's identifier; empty: none
    QTest::addColumn<qint64>("process");
    QTest::addColumn<int>("answerDelay"); // ms the file manager takes
    QTest::addColumn<bool>("folder");     // whether the answer names the folder
    QTest::newRow("file manager answering at once") << finder.bundleIdentifier << qint64(1) << 0 << true;
    // Busy with its own work: the answer comes long after the question, and still counts.
    QTest::newRow("file manager answering late") << finder.bundleIdentifier << qint64(1) << 1500 << true;
    QTest::newRow("file manager known by its process, late") << "org.gnome.Nautilus" << qint64(41) << 1500 << true;
    QTest::newRow("another application") << "org.example.editor" << qint64(7) << 0 << false;
    QTest::newRow("nothing in front") << "" << qint64(0) << 0 << false;
}

void FinderWindowReaderTest::answersOnceAndLater()
{
    QFETCH(QString, front);
    QFETCH(qint64, process);
    QFETCH(int, answerDelay);
    QFETCH(bool, folder);
    // A process number of 0 goes unused when nothing is in front.
    Fixture f(front.isEmpty() ? std::nullopt : std::optional(ApplicationInfo{front, QStringLiteral("Front"), {}, process}));
    // 41 matches only the Nautilus row, so only that row reaches the service without the Finder's
    // identifier.
    f.windows.fileManagerProcess = 41;
    f.windows.answerDelay = std::chrono::milliseconds(answerDelay);
    f.windows.setFrontWindowPath(f.root.path());
    const auto url = f.read();
    QCOMPARE(url.has_value(), folder);
    // Even with no delay the callback does not run inside frontWindowFolder; it is delivered
    // afterwards.
    QVERIFY(!f.answeredInside);
    // Nothing more comes for it.
    QTest::qWait(50);
    QCOMPARE(f.answers, 1);

    // A question whose context is gone before the answer is never answered.
    f.windows.answerDelay = std::chrono::milliseconds(100);
    bool answered = false;
    {
        QObject context;
        FinderWindowReader::frontWindowFolder(f.workspace, f.windows, &context, [&](const auto&) { answered = true; });
    }
    QTest::qWait(300);
    QVERIFY(!answered);
}

void FinderWindowReaderTest::desktopSeesNoWindow()
{
    Fixture f;
    Platform::DesktopFinderWindows windows;
    QObject context;
    std::optional<std::optional<QUrl>> answer;
    FinderWindowReader::frontWindowFolder(f.workspace, windows, &context, [&](const std::optional<QUrl>& folder) { answer = folder; });
    // The desktop implementation does not answer inside the call either. QTRY_VERIFY then waits
    // for its answer, which names no folder, although the Finder is in front.
    QVERIFY(!answer.has_value());
    QTRY_VERIFY(answer.has_value());
    QVERIFY(!answer->has_value());
}

QTEST_GUILESS_MAIN(FinderWindowReaderTest)
#include "tst_FinderWindowReader.moc"
