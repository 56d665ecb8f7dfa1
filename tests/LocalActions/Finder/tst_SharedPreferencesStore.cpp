/*
 * Checks the store that saves Finder menu preferences as JSON in a shared container folder and
 * reads them back, preferring a file at the store's own path when one is there. Each test gets a
 * fresh temporary root from init(), and the folders are derived from it, so no test sees another's
 * files. The tests write through the store, then inspect or tamper with the files directly and
 * read again. They cover key order, replacing the whole file, skipped rewrites, fallbacks on
 * damaged files with their log lines, and a pipe or link in the file's place.
 */
#include "LocalActions/Finder/FinderMenuPreferences.h"
#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Preferences with four fields set, among them a set and a custom action with its own nested
// contexts, so the written JSON has nested objects for the key-order check; only the base name
// varies between calls, which lets tests tell two saves apart by that field.
FinderMenuPreferences sample(const QString& baseName)
{
    FinderMenuPreferences p;
    p.newFileBaseName = baseName;
    p.preferredTerminalBundleID = QStringLiteral("io.alacritty");
    p.actionIDsDisabledBeforeMenuOff = QSet<QString>{QStringLiteral("finder.cut")};
    p.customActions = {CustomFinderAction{.id = QStringLiteral("c"), .title = QStringLiteral("C"),
                                          .symbolName = QStringLiteral("s"), .contexts = {ContextKind::folder},
                                          .needsModel = false}};
    return p;
}

// Writes raw bytes at a path, making its parent folders first, so tests can plant own or container
// files the store did not write. A QVERIFY here only leaves this helper: the failure is recorded,
// but the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class SharedPreferencesStoreTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_root; // fresh for every test
    // Folders derived from the current root and reassigned in init, so each test's stores point
    // inside that test's own temporary directory.
    Platform::Folders m_folders;

private slots:
    // Emplacing destroys the previous test's directory, and everything that test left in it,
    // before the new root and its folders are made.
    void init()
    {
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_folders = Platform::Folders::under(m_root->path());
    }

    // The first write must make the missing container folder and produce indented JSON whose keys
    // are sorted at every level.
    void firstWriteCreatesTheFolderAndASortedIndentedFile()
    {
        SharedPreferencesStore store(m_folders);
        QVERIFY(!QFileInfo::exists(m_folders.extensionContainer));
        QVERIFY(store.write(sample(QStringLiteral("x"))).has_value());

        QFile f(store.containerPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.contains("\n    \"")); // indented

        // Keys in sorted order, at the top level and inside nested objects.
        QList<qsizetype> at;
        // Each key's first position in the text is recorded; is_sorted over the positions fails if
        // any key appears before one listed ahead of it, and a missing key fails at once with its
        // name as the message.
        for (const char* k : {"\"actionIDsDisabledBeforeMenuOff\"", "\"customActions\"", "\"customTemplates\"",
                              "\"disabledActionIDs\"", "\"disabledTemplateIDs\"", "\"groupsFileTemplates\"",
                              "\"isAIConfigured\"", "\"newFileBaseName\"", "\"preferredTerminalBundleID\"",
                              "\"promotedActionIDs\"", "\"usesSingleSubmenu\""}) {
            at << text.indexOf(k);
            QVERIFY2(at.last() >= 0, k);
        }
        QVERIFY(std::is_sorted(at.cbegin(), at.cend()));
        // The custom action's own keys must also come in sorted order; each of these names occurs
        // once in this sample, so indexOf lands on the nested object's key.
        const qsizetype contexts = text.indexOf("\"contexts\""), id = text.indexOf("\"id\""),
                        needs = text.indexOf("\"needsModel\""), symbol = text.indexOf("\"symbolName\"");
        QVERIFY(contexts < id && id < needs && needs < symbol);

        // Nothing left beside the file.
        QCOMPARE(QDir(m_folders.extensionContainer).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("finder-menu-preferences.json")});
    }

    // A 1000-character name is followed by the defaults: if the second write only overwrote the
    // start of the longer file, a run of a's would remain past the new end.
    void writeReplacesTheWholeFile()
    {
        SharedPreferencesStore store(m_folders);
        QVERIFY(store.write(sample(QString(1000, u'a'))).has_value());
        QVERIFY(store.write(FinderMenuPreferences::defaults()).has_value());
        QCOMPARE(store.read(), FinderMenuPreferences::defaults());
        QFile f(store.containerPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("aaaa"));
    }

    // Every start saves the preferences: the same ones leave the file as it is (no rewrite, no
    // flush); any difference, or a file someone else changed, is written.
    void theSamePreferencesLeaveTheFileAlone()
    {
        SharedPreferencesStore store(m_folders);
        QVERIFY(store.write(sample(QStringLiteral("x"))).has_value());
        // A write puts a new file in place: the one held open here is then unlinked.
        QFile held(store.containerPath());
        QVERIFY(held.open(QIODevice::ReadOnly));
        // fstat on the open handle: a link count of 1 means the file this handle reads still has
        // its name, while a write that puts a new file in place drops the held file's count to 0.
        const auto stillInPlace = [&] {
            struct stat st {};
            return ::fstat(held.handle(), &st) == 0 && st.st_nlink == 1;
        };
        // A second store instance writing equal preferences must leave the file alone, so the
        // check rests on the file's contents and not on what one instance remembers.
        QVERIFY(SharedPreferencesStore(m_folders).write(sample(QStringLiteral("x"))).has_value());
        QVERIFY(stillInPlace());

        // A different base name must replace the file, so the held handle is no longer the named
        // file.
        QVERIFY(store.write(sample(QStringLiteral("y"))).has_value());
        QVERIFY(!stillInPlace());
        QCOMPARE(store.read(), sample(QStringLiteral("y")));

        // Same size, other bytes: written again.
        QFile f(store.containerPath());
        // Swapping "y" for "z" keeps the size unchanged, so only a comparison of bytes, not of
        // sizes, can see that the file no longer matches.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        QVERIFY(bytes.contains("\"y\""));
        bytes.replace("\"y\"", "\"z\"");
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();
        // Writing y again must now rewrite the file, and read() returns y once more.
        QVERIFY(store.write(sample(QStringLiteral("y"))).has_value());
        QCOMPARE(store.read(), sample(QStringLiteral("y")));
    }

    // A regular file sits where the container folder belongs, so making the folder fails and the
    // error names that step.
    void writeFailsWhenTheFolderCannotBeMade()
    {
        writeFile(m_folders.extensionContainer, "a file where the folder belongs");
        const auto result = SharedPreferencesStore(m_folders).write(sample(QStringLiteral("x")));
        QVERIFY(!result);
        QCOMPARE(result.error().step, SharedPreferencesStore::WriteError::Step::createFolder);
    }

    // Once a file exists at the store's own path, read() takes it over the container file written
    // just before.
    void readPrefersTheOwnFileThenTheContainer()
    {
        SharedPreferencesStore store(m_folders);
        QVERIFY(store.write(sample(QStringLiteral("container"))).has_value());
        QCOMPARE(store.read().newFileBaseName, QStringLiteral("container"));

        writeFile(store.ownPath(), QJsonDocument(toJson(sample(QStringLiteral("own")))).toJson());
        QCOMPARE(store.read().newFileBaseName, QStringLiteral("own"));
    }

    // Each row plants up to two files; logLines counts critical entries under the
    // SharedPreferences category, one for each present file that does not decode and none for an
    // absent one.
    void damagedFilesAreLoggedOnceEach_data()
    {
        QTest::addColumn<QByteArray>("own");       // empty: no file
        QTest::addColumn<QByteArray>("container"); // empty: no file
        QTest::addColumn<QString>("expectedBaseName");
        QTest::addColumn<int>("logLines");
        const QByteArray good = QJsonDocument(toJson(sample(QStringLiteral("good")))).toJson();
        QTest::newRow("no files") << QByteArray() << QByteArray() << QString() << 0;
        QTest::newRow("container not json") << QByteArray() << QByteArray("garbage") << QString() << 1;
        // A lone base name counts as damaged for the own file, so read() falls back to the
        // container's good copy and logs once.
        QTest::newRow("own damaged, container good") << QByteArray("{\"newFileBaseName\":\"x\"}") << good << "good" << 1;
        // An array and an unclosed brace both fail, so two lines are logged and the base name
        // comes back empty, as with no files.
        QTest::newRow("both damaged") << QByteArray("[]") << QByteArray("{") << QString() << 2;
    }

    void damagedFilesAreLoggedOnceEach()
    {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, container);
        QFETCH(QString, expectedBaseName);
        QFETCH(int, logLines);
        SharedPreferencesStore store(m_folders);
        if (!own.isEmpty())
            writeFile(store.ownPath(), own);
        if (!container.isEmpty())
            writeFile(store.containerPath(), container);
        // The capture starts after the files are planted, so only what read() logs is counted.
        PrivacyLog::Capture capture;
        QCOMPARE(store.read().newFileBaseName, expectedBaseName);
        const auto lines = capture.entries(QStringLiteral("SharedPreferences"));
        QCOMPARE(lines.size(), logLines);
        for (const auto& line : lines) {
            QCOMPARE(line.message, QStringLiteral("Preferences file present but could not be decoded"));
            QCOMPARE(line.type, QtCriticalMsg);
        }
    }

    // A pipe or a link under the file's name is neither waited on nor followed: the preferences
    // read as their defaults, and a write puts a file in its place, leaving what a link points at.
    void aPipeOrALinkInItsPlaceIsNeitherWaitedOnNorFollowed_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a pipe") << true;
        QTest::newRow("a link") << false;
    }
    void aPipeOrALinkInItsPlaceIsNeitherWaitedOnNorFollowed()
    {
        QFETCH(bool, pipe);
        SharedPreferencesStore store(m_folders);
        const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere.json"));
        const QByteArray outside = QJsonDocument(toJson(sample(QStringLiteral("outside")))).toJson();
        writeFile(elsewhere, outside);
        QVERIFY(QDir().mkpath(m_folders.extensionContainer));
        // The container folder already exists, so the file's name is taken by a pipe or by a link
        // to the outside file rather than left free.
        QVERIFY(pipe ? ::mkfifo(QFile::encodeName(store.containerPath()).constData(), 0600) == 0
                     : QFile::link(elsewhere, store.containerPath()));
        QString readFirst = QStringLiteral("unread");
        bool written = false;
        // Reading and writing run on another thread, so a store blocked on opening the pipe cannot
        // hang the test; the lambda captures locals by reference, so the thread must end before
        // they go out of scope, even when the test fails.
        std::unique_ptr<QThread> reading(QThread::create([&] {
            readFirst = store.read().newFileBaseName;
            written = store.write(sample(QStringLiteral("ours"))).has_value();
        }));
        reading->start();
        if (!reading->wait(QDeadlineTimer(10000))) {
            // Let the blocked open and read go before failing: a writer that comes and goes.
            const int fd = ::open(QFile::encodeName(store.containerPath()).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            reading->wait();
            QFAIL("the preferences were waited on");
        }
        // The thread replaced "unread", which shows it ran, and the first read gave an empty base
        // name, as with no file.
        QCOMPARE(readFirst, QString());
        QVERIFY(written);
        QCOMPARE(store.read().newFileBaseName, QStringLiteral("ours"));
        // The write put a regular file where the link was, and the outside file still holds its
        // original bytes.
        QVERIFY(!QFileInfo(store.containerPath()).isSymLink());
        QFile kept(elsewhere);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), outside);
    }
};

QTEST_GUILESS_MAIN(SharedPreferencesStoreTest)
#include "tst_SharedPreferencesStore.moc"
