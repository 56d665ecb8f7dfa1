#include "DiskProbes.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/ProcessIdentity.h"
#include "LocalActions/Finder/FinderActionRequest.h"
#include "Platform/Simulated/SimulatedNotifications.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

FinderActionRequest sample(const QString& action = QStringLiteral("finder.newFile"))
{
    return {.actionID = action,
            .templateID = QStringLiteral("template.markdown"),
            .terminalBundleID = std::nullopt,
            .selectedPaths = {QStringLiteral("/home/u/Docs/a b.txt"), QStringLiteral("/home/u/Docs/Sub/")},
            .directoryPath = QStringLiteral("/home/u/Docs"),
            .baseName = QStringLiteral("Notes {date}")};
}

// JSON written with single quotes, for readable tables.
QByteArray j(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class FinderActionHandoffTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_root; // fresh for every test
    Platform::Folders m_folders;

    QString queue() const { return FinderActionHandoff::queueDirectory(m_folders); }

    void put(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(queue());
        QFile f(QDir(queue()).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static QByteArray requestBytes(const QString& action) { return encode(sample(action)); }

private slots:
    void init()
    {
        m_root.emplace();
        QVERIFY(m_root->isValid());
        m_folders = Platform::Folders::under(m_root->path());
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("templateID"); // "-" for absent

        QTest::newRow("all keys") << j("{'actionID':'finder.cut','templateID':'t','terminalBundleID':'b','selectedPaths':['\\/a'],'directoryPath':'\\/','baseName':''}") << true << "t";
        QTest::newRow("plain slashes") << j("{'actionID':'a','selectedPaths':['/a/b'],'directoryPath':'/a','baseName':''}") << true << "-";
        QTest::newRow("null template reads as absent") << j("{'actionID':'a','templateID':null,'selectedPaths':[],'baseName':'x'}") << true << "-";
        QTest::newRow("unknown keys ignored") << j("{'actionID':'a','selectedPaths':[],'baseName':'x','extra':[1,2]}") << true << "-";
        QTest::newRow("missing baseName") << j("{'actionID':'a','selectedPaths':[]}") << false << "-";
        QTest::newRow("missing selectedPaths") << j("{'actionID':'a','baseName':'x'}") << false << "-";
        QTest::newRow("missing actionID") << j("{'selectedPaths':[],'baseName':'x'}") << false << "-";
        QTest::newRow("action as number") << j("{'actionID':7,'selectedPaths':[],'baseName':'x'}") << false << "-";
        QTest::newRow("path not a string") << j("{'actionID':'a','selectedPaths':['\\/a',3],'baseName':'x'}") << false << "-";
        QTest::newRow("paths not an array") << j("{'actionID':'a','selectedPaths':'\\/a','baseName':'x'}") << false << "-";
        QTest::newRow("optional of another type") << j("{'actionID':'a','selectedPaths':[],'baseName':'x','directoryPath':false}") << false << "-";
        QTest::newRow("baseName null") << j("{'actionID':'a','selectedPaths':[],'baseName':null}") << false << "-";
        QTest::newRow("array at top") << j("[{'actionID':'a','selectedPaths':[],'baseName':'x'}]") << false << "-";
        QTest::newRow("truncated") << j("{'actionID':'a','selectedPaths':[],'baseN") << false << "-";
        QTest::newRow("empty file") << QByteArray() << false << "-";
        // Every path is checked here, before anything classifies or names the files: the type
        // database of Qt 6.4 reads out of bounds on a name with NULs.
        QTest::newRow("NUL in a selected path") << j("{'actionID':'finder.copyPath','selectedPaths':['\\/x\\u0000\\u0000\\u0000\\u0000.t'],'baseName':'x'}") << false << "-";
        QTest::newRow("NUL in the folder") << j("{'actionID':'a','selectedPaths':[],'directoryPath':'\\/d\\u0000','baseName':'x'}") << false << "-";
        QTest::newRow("relative selected path") << j("{'actionID':'a','selectedPaths':['\\/a','b'],'baseName':'x'}") << false << "-";
        QTest::newRow("resource-like selected path") << j("{'actionID':'a','selectedPaths':[':q\\/report.txt'],'baseName':'x'}") << false << "-";
        QTest::newRow("resource-like folder") << j("{'actionID':'a','selectedPaths':[],'directoryPath':':q','baseName':'x'}") << false << "-";
        QTest::newRow("empty selected path") << j("{'actionID':'a','selectedPaths':[''],'baseName':'x'}") << false << "-";
        QTest::newRow("path ending in ..") << j("{'actionID':'a','selectedPaths':['\\/a\\/..'],'baseName':'x'}") << false << "-";
        QTest::newRow("colon inside a name is a name") << j("{'actionID':'a','selectedPaths':['\\/w\\/:notes.txt'],'directoryPath':'\\/w\\/:q','baseName':':made'}") << true << "-";
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        QFETCH(QString, templateID);
        const auto request = FinderActionRequest::decode(bytes);
        QCOMPARE(request.has_value(), decodes);
        if (request)
            QCOMPARE(request->templateID.value_or(QStringLiteral("-")), templateID);
    }

    void encodingWritesOnlyPresentKeysAndEscapesSlashes()
    {
        const FinderActionRequest bare{.actionID = QStringLiteral("finder.copyPath"),
                                       .selectedPaths = {QStringLiteral("/tmp/x")},
                                       .baseName = QString()};
        const QByteArray bytes = encode(bare);
        QStringList keys = QJsonDocument::fromJson(bytes).object().keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"actionID", "baseName", "selectedPaths"}));
        QVERIFY(bytes.contains(j("'\\/tmp\\/x'")));
        QVERIFY(!bytes.contains('\n'));
        QCOMPARE(FinderActionRequest::decode(bytes), bare);
        QCOMPARE(FinderActionRequest::decode(encode(sample())), sample());
    }

    void derivedURLs()
    {
        const FinderActionRequest r = sample();
        const QList<QUrl> urls = r.selectedURLs();
        QCOMPARE(urls.size(), 2);
        QCOMPARE(urls[0].toLocalFile(), QStringLiteral("/home/u/Docs/a b.txt"));
        QVERIFY(urls[1].path().endsWith(u'/')); // a folder keeps its mark
        QCOMPARE(r.directoryURL()->toLocalFile(), QStringLiteral("/home/u/Docs"));

        const auto empty = FinderActionRequest::decode(j("{'actionID':'a','selectedPaths':[],'baseName':''}"));
        QVERIFY(empty);
        QVERIFY(empty->selectedURLs().isEmpty());
        QVERIFY(!empty->directoryURL());
    }

    void fileNames_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("today") << qint64(1767225600123) << "1767225600123-0F3A9B2C.json";
        QTest::newRow("padded") << qint64(42) << "0000000000042-0F3A9B2C.json";
    }

    void fileNames()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, expected);
        const QUuid id(QStringLiteral("{0f3a9b2c-1111-2222-3333-444455556666}"));
        QCOMPARE(FinderActionHandoff::fileName(QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC), id), expected);
    }

    void missingFolderGivesNothingAndCreatesNothing()
    {
        QVERIFY(FinderActionHandoff::drain(m_folders).isEmpty());
        QVERIFY(!QFileInfo::exists(queue()));
        QVERIFY(!QFileInfo::exists(m_folders.extensionContainer));
    }

    void drainsInNameOrderAndEmptiesTheQueue()
    {
        // Written newest first, so the folder's own listing order cannot give the right answer.
        put(QStringLiteral("1700000000003-CCCCCCCC.json"), requestBytes("third"));
        put(QStringLiteral("1700000000001-BBBBBBBB.json"), requestBytes("first-b"));
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), requestBytes("second"));
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("first-a"));

        QStringList actions;
        for (const auto& r : FinderActionHandoff::drain(m_folders))
            actions << r.actionID;
        QCOMPARE(actions, (QStringList{"first-a", "first-b", "second", "third"}));
        QVERIFY(QDir(queue()).isEmpty());
        QVERIFY(FinderActionHandoff::drain(m_folders).isEmpty());
    }

    void malformedFilesAreDeletedAndLoggedWithoutContents()
    {
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("before"));
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), j("{'actionID':'secret-action','selectedPaths':[]}"));
        put(QStringLiteral("1700000000003-AAAAAAAA.json"), "not json at all: /home/u/private");
        put(QStringLiteral("1700000000004-AAAAAAAA.json"), requestBytes("after"));

        PrivacyLog::Capture capture;
        const auto requests = FinderActionHandoff::drain(m_folders);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].actionID, QStringLiteral("before"));
        QCOMPARE(requests[1].actionID, QStringLiteral("after"));
        QVERIFY(QDir(queue()).isEmpty());

        const auto lines = capture.entries(QStringLiteral("FinderHandoff"));
        QCOMPARE(lines.size(), 2); // one per dropped file
        QVERIFY(!capture.contains(QStringLiteral("secret-action")));
        QVERIFY(!capture.contains(QStringLiteral("private")));
    }

    void onlyPlainFilesOfRequestSizeAreRead()
    {
        // A pipe would block the drain, a link to a device would never end: both are dropped.
        QDir().mkpath(queue());
        QVERIFY(::mkfifo(QFile::encodeName(QDir(queue()).filePath("1700000000001-AAAAAAAA.json")).constData(), 0600) == 0);
        const QString outside = QDir(m_root->path()).filePath("elsewhere.json");
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(requestBytes("linked"));
        f.close();
        QVERIFY(QFile::link(outside, QDir(queue()).filePath("1700000000002-AAAAAAAA.json")));
        // One byte over the bound, as a sparse file so the test writes nothing.
        QFile huge(QDir(queue()).filePath("1700000000003-AAAAAAAA.json"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(FinderActionHandoff::maximumRequestSize + 1));
        huge.close();
        put(QStringLiteral("1700000000004-AAAAAAAA.json"), requestBytes("plain"));
        const QByteArray undecodable = j("{'actionID':'private-name'}");
        put(QStringLiteral("1700000000005-AAAAAAAA.json"), undecodable);

        PrivacyLog::Capture capture;
        QList<FinderActionHandoff::DroppedRequest> dropped;
        const auto requests = FinderActionHandoff::drain(
            m_folders, {}, [&](const FinderActionHandoff::DroppedRequest& d) { dropped << d; });
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].actionID, QStringLiteral("plain"));
        QVERIFY(QDir(queue()).isEmpty());
        QVERIFY(QFile::exists(outside)); // only the link went

        // Every file that gave no request is reported, with its size and why, in queue order.
        QCOMPARE(dropped.size(), 4);
        QCOMPARE(dropped[0].reason, QStringLiteral("not a regular file"));
        QCOMPARE(dropped[1].reason, QStringLiteral("not a regular file"));
        QCOMPARE(dropped[2].size, FinderActionHandoff::maximumRequestSize + 1);
        QVERIFY(dropped[2].reason.startsWith(QStringLiteral("larger than")));
        QCOMPARE(dropped[3].size, qint64(undecodable.size()));
        QCOMPARE(dropped[3].reason, QStringLiteral("not a request"));
        // Any of them may have been a cut, but the one that names another action.
        for (int i = 0; i < 3; ++i)
            QVERIFY(dropped[i].mayBeCut);
        QVERIFY(!dropped[3].mayBeCut);
        QVERIFY(capture.contains(QString::number(FinderActionHandoff::maximumRequestSize + 1) + QStringLiteral(" bytes")));
        QVERIFY(!capture.contains(QStringLiteral("private-name")));
    }

    void aCutOfTensOfThousandsOfFilesIsRead()
    {
        // 12,000 paths of 100 characters: about 1.5 MB, as a file manager sends for a big cut.
        FinderActionRequest cut = sample(QStringLiteral("finder.cut"));
        cut.selectedPaths.clear();
        for (int i = 0; i < 12000; ++i)
            cut.selectedPaths << QStringLiteral("/home/u/Pictures/Holiday/") + QString(64, u'p') + QString::asprintf("-%06d.jpg", i);
        QCOMPARE(cut.selectedPaths.first().size(), 100);
        const QByteArray bytes = encode(cut);
        QVERIFY(bytes.size() > 1024 * 1024);
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), bytes);

        int dropped = 0;
        const auto requests = FinderActionHandoff::drain(m_folders, {}, [&](const auto&) { ++dropped; });
        QCOMPARE(dropped, 0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0], cut);
    }

    void otherNamesAreLeftAlone()
    {
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("one"));
        put(QStringLiteral("1700000000002-AAAAAAAA.json.tmp"), requestBytes("partial"));
        put(QStringLiteral("README"), "keep");
        put(QStringLiteral("1700000000003-AAAAAAAA.JSON"), requestBytes("upper"));

        const auto requests = FinderActionHandoff::drain(m_folders);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].actionID, QStringLiteral("one"));
        QStringList left = QDir(queue()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left, (QStringList{"1700000000002-AAAAAAAA.json.tmp", "1700000000003-AAAAAAAA.JSON", "README"}));
    }

    // A name that begins with a dot is a writer's own (its file being written, or whole and not
    // yet renamed into place): no reader takes it, reads it, renames or deletes it, or tells
    // another reader of it, whatever the rest of the name says.
    void hiddenNamesAreLeftToTheirWriter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("whole, not yet renamed") << ".1700000000001-AAAAAAAA.json" << requestBytes("hidden");
        QTest::newRow("just made") << ".1700000000001-AAAAAAAA.json" << QByteArray();
        QTest::newRow("half written") << ".1700000000001-AAAAAAAA.json" << requestBytes("hidden").left(20);
        QTest::newRow("named like a claim of an earlier version") << ".1700000000001-AAAAAAAA.json.claimed" << requestBytes("hidden");
        QTest::newRow("named like a claim left by another boot")
            << ".1700000000001-AAAAAAAA.json.retried-00000000-1-1" << requestBytes("hidden");
    }
    void hiddenNamesAreLeftToTheirWriter()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        put(name, bytes);
        const auto untouched = [&] {
            QFile file(QDir(queue()).filePath(name));
            return QDir(queue()).entryList(QDir::Files | QDir::Hidden) == QStringList{name} && file.open(QIODevice::ReadOnly)
                && file.readAll() == bytes;
        };
        // Nothing for another reader to be told of.
        QVERIFY(!FinderActionHandoff::holdsRequests(m_folders));
        int dropped = 0;
        const auto counted = [&](const FinderActionHandoff::DroppedRequest&) { ++dropped; };
        {
            FinderActionHandoff::ReaderLock reader(m_folders);
            QVERIFY(reader.tryLock());
            QVERIFY(FinderActionHandoff::claim(reader, {}, counted).isEmpty());
        }
        QVERIFY(untouched());
        // Beside a request, which alone is taken.
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), requestBytes("queued"));
        QVERIFY(FinderActionHandoff::holdsRequests(m_folders));
        const auto requests = FinderActionHandoff::drain(m_folders, {}, counted);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].actionID, QStringLiteral("queued"));
        QCOMPARE(dropped, 0);
        QVERIFY(untouched());
    }

    void undeletableFileRunsOnceAndIsLoggedOnce()
    {
        const QString stuck = QStringLiteral("1700000000001-AAAAAAAA.json");
        put(stuck, requestBytes("paste-once"));
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), requestBytes("second"));
        const QString stuckPath = QDir(queue()).filePath(stuck);
        // Refused under any of its names, claimed or not.
        const auto refuseStuck = [&](const QString& path) { return !path.startsWith(stuckPath) && QFile::remove(path); };

        PrivacyLog::Capture capture;
        auto first = FinderActionHandoff::drain(m_folders, refuseStuck);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first[0].actionID, QStringLiteral("paste-once"));
        const QString stuckClaim = stuckPath + QString::fromLatin1(FinderActionHandoff::claimedSuffix) + u'-' + ProcessIdentity::own();
        QVERIFY(QFileInfo::exists(stuckClaim));

        put(QStringLiteral("1700000000003-AAAAAAAA.json"), requestBytes("third"));
        auto second = FinderActionHandoff::drain(m_folders, refuseStuck);
        QCOMPARE(second.size(), 1);
        QCOMPARE(second[0].actionID, QStringLiteral("third"));
        QVERIFY(FinderActionHandoff::drain(m_folders, refuseStuck).isEmpty());
        QCOMPARE(capture.entries(QStringLiteral("FinderHandoff")).size(), 1);

        // Once the stuck file is gone, a new file under that name is a new request.
        QVERIFY(QFile::remove(stuckClaim));
        QVERIFY(FinderActionHandoff::drain(m_folders).isEmpty());
        put(stuck, requestBytes("new"));
        auto third = FinderActionHandoff::drain(m_folders);
        QCOMPARE(third.size(), 1);
        QCOMPARE(third[0].actionID, QStringLiteral("new"));
    }

    // Entries that cannot be deleted are dropped once for all, however many: the list that
    // remembers them is read whole past any size read at once, keeps only what is still in the
    // queue, and grows by one line for each, never rewritten for it.
    void whatCannotBeDeletedIsDroppedOnceHoweverMany()
    {
        // Folders named like requests, with long names: the list passes 1 MiB. (Each drop is logged.)
        QLoggingCategory::setFilterRules(QStringLiteral("com.corvish.app.FinderHandoff.warning=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        const QString longName = QString(100, QChar(0xE9));
        const int count = 2000;
        for (int i = 0; i < count; ++i)
            QVERIFY(QDir().mkpath(queue() + QStringLiteral("/17000000%1-AAAAAAAA%2.json").arg(i, 5, 10, QChar(u'0')).arg(longName)));
        const QString memory = queue() + QString::fromLatin1(FinderActionHandoff::handledFileSuffix);
        int dropped = 0;
        const auto counted = [&](const FinderActionHandoff::DroppedRequest&) { ++dropped; };
        QVERIFY(FinderActionHandoff::drain(m_folders, {}, counted).isEmpty());
        QCOMPARE(dropped, count);
        // A reader that has not handled them itself, as the next start: through another name of
        // the same folders, it knows them only from the list.
        const QString sameRoot = m_root->path() + QStringLiteral(".again");
        QVERIFY(QFile::link(m_root->path(), sameRoot));
        const auto unlink = qScopeGuard([&] { QFile::remove(sameRoot); });
        QVERIFY(FinderActionHandoff::drain(Platform::Folders::under(sameRoot), {}, counted).isEmpty());
        QCOMPARE(dropped, count);
        QVERIFY2(QFileInfo(memory).size() > 1024 * 1024, qPrintable(QString::number(QFileInfo(memory).size())));

        // Read once as it is now; then, unchanged, not read again.
        QVERIFY(FinderActionHandoff::drain(m_folders, {}, counted).isEmpty());
        const qint64 readBefore = bytesRead();
        QVERIFY(FinderActionHandoff::drain(m_folders, {}, counted).isEmpty());
        QCOMPARE(dropped, count);
        QVERIFY2(bytesRead() - readBefore < QFileInfo(memory).size() / 10,
                 qPrintable(QStringLiteral("%1 bytes read").arg(bytesRead() - readBefore)));

        // One more is added at the end of the list, which is not replaced for it.
        const auto inode = [&] {
            struct stat st {};
            return ::stat(QFile::encodeName(memory).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const auto before = inode();
        QVERIFY(QDir().mkpath(queue() + QStringLiteral("/1800000000000-AAAAAAAA.json")));
        QVERIFY(FinderActionHandoff::drain(m_folders, {}, counted).isEmpty());
        QCOMPARE(dropped, count + 1);
        QCOMPARE(inode(), before);

        // What has gone from the queue goes from the list.
        for (int i = 0; i < 10; ++i)
            QVERIFY(QDir(queue()).rmdir(QStringLiteral("17000000%1-AAAAAAAA%2.json").arg(i, 5, 10, QChar(u'0')).arg(longName)));
        QVERIFY(FinderActionHandoff::drain(m_folders, {}, counted).isEmpty());
        QCOMPARE(dropped, count + 1);
        QFile list(memory);
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll().count('\n'), count + 1 - 10);
    }

    // A list that names nothing (here a file of zeros, one line longer than any) is no memory of
    // anything: the first reader leaves it out, and says so in the log when it is large, so that no
    // later read goes through it again.
    void aListThatNamesNothingGoesAtTheFirstRead()
    {
        const QString memory = queue() + QString::fromLatin1(FinderActionHandoff::handledFileSuffix);
        QVERIFY(QDir().mkpath(queue()));
        QFile list(memory);
        QVERIFY(list.open(QIODevice::WriteOnly));
        const qint64 size = 20 * 1024 * 1024;
        QVERIFY(list.resize(size));
        list.close();
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("queued"));

        PrivacyLog::Capture capture;
        const auto requests = FinderActionHandoff::drain(m_folders);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!QFileInfo::exists(memory));
        QVERIFY2(capture.contains(QString::number(size) + QStringLiteral(" bytes")), "the large list is not told of");
        QCOMPARE(capture.entries(QStringLiteral("FinderHandoff")).size(), 1);
    }

    // A request performed is deleted from the folder the lock holds: when a program moves the
    // queue folder away meanwhile and puts it back later, the request is gone from it all the
    // same, and no reader performs it again.
    void aRequestPerformedGoesFromTheFolderItWasTakenFrom_data()
    {
        QTest::addColumn<bool>("putBack"); // a quit puts it back instead
        QTest::newRow("performed") << false;
        QTest::newRow("put back at a quit") << true;
    }
    void aRequestPerformedGoesFromTheFolderItWasTakenFrom()
    {
        QFETCH(bool, putBack);
        const QString name = QStringLiteral("1700000000001-AAAAAAAA.json");
        put(name, requestBytes("once"));
        const QString moved = queue() + QStringLiteral(".elsewhere");
        {
            FinderActionHandoff::ReaderLock reader(m_folders);
            QVERIFY(reader.tryLock());
            const auto taken = FinderActionHandoff::claim(reader);
            QCOMPARE(taken.size(), 1);
            QVERIFY(QDir().rename(queue(), moved));
            if (putBack)
                FinderActionHandoff::putBack(taken[0]);
            else
                FinderActionHandoff::release(taken[0]);
        }
        QCOMPARE(QDir(moved).entryList(QDir::Files | QDir::Hidden), putBack ? QStringList{name} : QStringList());
        QVERIFY(QDir().rename(moved, queue()));
        const auto again = FinderActionHandoff::drain(m_folders);
        QCOMPARE(again.size(), putBack ? 1 : 0);
    }

    void oneReaderServesTheQueueAtATime()
    {
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("one"));
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), requestBytes("two"));
        QList<FinderActionHandoff::ClaimedRequest> inHand;
        {
            FinderActionHandoff::ReaderLock serving(m_folders);
            QVERIFY(serving.tryLock());
            QVERIFY(serving.tryLock()); // held, not taken twice
            inHand = FinderActionHandoff::claim(serving);
            QCOMPARE(inHand.size(), 2);

            // Another reader takes nothing, neither claim nor queued file, while it is held.
            put(QStringLiteral("1700000000003-AAAAAAAA.json"), requestBytes("three"));
            FinderActionHandoff::ReaderLock other(m_folders);
            QVERIFY(!other.tryLock());
            QVERIFY(FinderActionHandoff::claim(other).isEmpty());
            QVERIFY(FinderActionHandoff::drain(m_folders).isEmpty());
            const QString mine = QStringLiteral(".json.claimed-") + ProcessIdentity::own();
            QCOMPARE(QDir(queue()).entryList(QDir::Files, QDir::Name),
                     (QStringList{"1700000000001-AAAAAAAA" + mine, "1700000000002-AAAAAAAA" + mine,
                                  "1700000000003-AAAAAAAA.json"}));
            // A quit: what was taken goes back under its own name.
            for (const auto& claimed : std::as_const(inHand))
                FinderActionHandoff::putBack(claimed);
        }
        // Once it has let go, the next reader serves the queue whole, in order.
        QStringList actions;
        for (const auto& r : FinderActionHandoff::drain(m_folders))
            actions << r.actionID;
        QCOMPARE(actions, (QStringList{"one", "two", "three"}));
        QVERIFY(QDir(queue()).isEmpty());
    }

    void aClaimLeftBehindGoesBackAsLeftBehind()
    {
        // Taken once more after a death, then the reader quits: it is still one death.
        put(QStringLiteral("1700000000001-AAAAAAAA.json.claimed"), requestBytes("left"));
        FinderActionHandoff::ReaderLock reader(m_folders);
        QVERIFY(reader.tryLock());
        const auto taken = FinderActionHandoff::claim(reader);
        QCOMPARE(taken.size(), 1);
        QVERIFY(taken[0].path.endsWith(QString::fromLatin1(FinderActionHandoff::retriedSuffix) + u'-' + ProcessIdentity::own()));
        FinderActionHandoff::putBack(taken[0]);
        QCOMPARE(QDir(queue()).entryList(QDir::Files), QStringList{"1700000000001-AAAAAAAA.json.claimed"});
    }

    // A claim counts as left behind only once its owner is provably gone: the claim of a process
    // that runs is left alone, also by a reader that holds the lock; that of a process that ended,
    // of another boot, or of an earlier version (no owner named) is taken again as left behind.
    void aClaimIsLeftBehindOnlyWhenItsOwnerIsGone_data()
    {
        QTest::addColumn<QString>("owner"); // "running", "number taken", "ended", "another boot", "none"
        QTest::addColumn<bool>("taken");
        QTest::newRow("a process that runs") << "running" << false;
        QTest::newRow("its number now another process's") << "number taken" << true;
        QTest::newRow("a process that ended") << "ended" << true;
        QTest::newRow("a process that ended and is not yet reaped") << "zombie" << true;
        QTest::newRow("a process of another boot") << "another boot" << true;
        QTest::newRow("an earlier version") << "none" << true;
    }
    void aClaimIsLeftBehindOnlyWhenItsOwnerIsGone()
    {
        QFETCH(QString, owner);
        QFETCH(bool, taken);
        QProcess sleeping;
        sleeping.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(sleeping.waitForStarted());
        QString identity = ProcessIdentity::of(sleeping.processId());
        QCOMPARE(ProcessIdentity::stateOf(identity), ProcessIdentity::State::running);
        if (owner == u"ended" || owner == u"another boot") {
            sleeping.kill();
            QVERIFY(sleeping.waitForFinished());
            QCOMPARE(ProcessIdentity::stateOf(identity), ProcessIdentity::State::gone);
        }
        if (owner == u"another boot")
            identity = QStringLiteral("%1-%2").arg(identity.startsWith(u"00000000") ? "11111111" : "00000000", identity.mid(9));
        // The owner ended, and the process that runs under its number now started at another moment.
        if (owner == u"number taken")
            identity = identity.section(u'-', 0, 1) + u'-' + QString::number(identity.section(u'-', 2).toULongLong() - 1);
        // A child that ends when told, and that nobody reaps until the end of the test.
        pid_t zombie = 0;
        const auto reap = qScopeGuard([&] {
            if (zombie > 0)
                ::waitpid(zombie, nullptr, 0);
        });
        if (owner == u"zombie") {
            int tell[2];
            QCOMPARE(::pipe(tell), 0);
            zombie = ::fork();
            if (zombie == 0) {
                char c;
                (void)!::read(tell[0], &c, 1);
                ::_exit(0);
            }
            identity = ProcessIdentity::of(zombie);
            QCOMPARE(ProcessIdentity::stateOf(identity), ProcessIdentity::State::running);
            QCOMPARE(::write(tell[1], "x", 1), 1);
            ::close(tell[0]);
            ::close(tell[1]);
            siginfo_t info {};
            QCOMPARE(::waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
            QCOMPARE(ProcessIdentity::stateOf(identity), ProcessIdentity::State::gone);
        }
        const QString name = QStringLiteral("1700000000001-AAAAAAAA.json.claimed") + (owner == u"none" ? QString() : u'-' + identity);
        put(name, requestBytes("left"));
        FinderActionHandoff::ReaderLock reader(m_folders);
        QVERIFY(reader.tryLock());
        const auto claimed = FinderActionHandoff::claim(reader);
        QCOMPARE(claimed.size(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(claimed.first().request.actionID, QStringLiteral("left"));
            QCOMPARE(QDir(queue()).entryList(QDir::Files),
                     QStringList{QStringLiteral("1700000000001-AAAAAAAA.json.retried-") + ProcessIdentity::own()});
        } else {
            QCOMPARE(QDir(queue()).entryList(QDir::Files), QStringList{name});
        }
        sleeping.kill();
        sleeping.waitForFinished();
    }

    void aRequestIsPerformedOnlyOnceClaimed()
    {
        // As in a folder that has become read-only: nothing can be renamed or deleted.
        const QString name = QStringLiteral("1700000000001-AAAAAAAA.json");
        put(name, requestBytes("finder.cut"));
        const auto refuse = [](const QString&, const QString&) { return false; };
        const auto keep = [](const QString&) { return false; };
        FinderActionHandoff::ReaderLock reader(m_folders);
        QVERIFY(reader.tryLock());
        QList<FinderActionHandoff::DroppedRequest> dropped;
        const auto report = [&](const FinderActionHandoff::DroppedRequest& d) { dropped << d; };
        QVERIFY(FinderActionHandoff::claim(reader, keep, report, refuse).isEmpty());
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0].reason, QStringLiteral("cannot be claimed"));
        QVERIFY(dropped[0].mayBeCut);
        FinderActionHandoff::discard(dropped[0], keep);
        QCOMPARE(QDir(queue()).entryList(QDir::Files), QStringList{name});
        // Told once, not at every notification.
        QVERIFY(FinderActionHandoff::claim(reader, keep, report, refuse).isEmpty());
        QCOMPARE(dropped.size(), 1);
    }

    void whatIsOpenedIsWhatIsChecked_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("a pipe") << true;
        QTest::newRow("a link") << false;
    }
    void whatIsOpenedIsWhatIsChecked()
    {
        // The file is swapped between the look at it and the open, once it has been claimed.
        QFETCH(bool, pipe);
        put(QStringLiteral("1700000000001-AAAAAAAA.json"), requestBytes("swapped"));
        const QString outside = QDir(m_root->path()).filePath("elsewhere.json");
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(requestBytes("linked")) > 0);
        f.close();
        QString swapped;
        const auto renameAndSwap = [&](const QString& from, const QString& to) {
            if (!QFile::rename(from, to) || !QFile::remove(to))
                return false;
            swapped = to;
            return pipe ? ::mkfifo(QFile::encodeName(to).constData(), 0600) == 0 : QFile::link(outside, to);
        };
        FinderActionHandoff::ReaderLock reader(m_folders);
        QVERIFY(reader.tryLock());
        QList<FinderActionHandoff::ClaimedRequest> claimed;
        QList<FinderActionHandoff::DroppedRequest> dropped;
        std::unique_ptr<QThread> claiming(QThread::create([&] {
            claimed = FinderActionHandoff::claim(reader, {}, [&](const auto& d) { dropped << d; }, renameAndSwap);
        }));
        claiming->start();
        if (!claiming->wait(QDeadlineTimer(20000))) {
            // Blocked on the pipe: a writer that comes and goes lets it go.
            const int fd = ::open(QFile::encodeName(swapped).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            claiming->wait();
            QFAIL("the read of the queue waited on a pipe");
        }
        QVERIFY(claimed.isEmpty());
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0].reason, QStringLiteral("not a regular file"));
        FinderActionHandoff::discard(dropped[0]);
        QVERIFY(QDir(queue()).isEmpty());
        QVERIFY(QFile::exists(outside));
    }

    void aFolderNamedLikeARequestIsSkippedOnce()
    {
        QVERIFY(QDir().mkpath(QDir(queue()).filePath(QStringLiteral("1700000000001-AAAAAAAA.json"))));
        put(QStringLiteral("1700000000002-AAAAAAAA.json"), requestBytes("real"));
        PrivacyLog::Capture capture;
        QCOMPARE(FinderActionHandoff::drain(m_folders).size(), 1);
        QVERIFY(FinderActionHandoff::drain(m_folders).isEmpty());
        // dropped once and stuck once, never again
        QCOMPARE(capture.entries(QStringLiteral("FinderHandoff")).size(), 2);
    }

    void enqueueWritesANamedFileTheDrainReads()
    {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
        const auto path = FinderActionHandoff::enqueue(sample(QStringLiteral("one")), m_folders, now);
        QVERIFY(path.has_value());
        const auto later = FinderActionHandoff::enqueue(sample(QStringLiteral("two")), m_folders, now.addMSecs(1));
        QVERIFY(later.has_value());

        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(queue()).absoluteFilePath());
        static const QRegularExpression pattern(QStringLiteral("^1767225600123-[0-9A-F]{8}\\.json$"));
        QVERIFY2(pattern.match(QFileInfo(*path).fileName()).hasMatch(), qPrintable(*path));
        QCOMPARE(QDir(queue()).entryList(QDir::Files).size(), 2); // no temporary file left behind

        const auto requests = FinderActionHandoff::drain(m_folders);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0], sample(QStringLiteral("one")));
        QCOMPARE(requests[1], sample(QStringLiteral("two")));
    }

    void enqueueFailsWhenTheFolderCannotBeMade()
    {
        // A file where the container folder should be.
        QFile blocker(m_folders.extensionContainer);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto result = FinderActionHandoff::enqueue(sample(), m_folders);
        QVERIFY(!result);
        QCOMPARE(result.error().step, FinderActionHandoff::EnqueueError::Step::createFolder);
    }

    void signalPostsTheNotification()
    {
        Platform::SimulatedNotifications notifications;
        int heard = 0;
        notifications.observe(QString::fromLatin1(FinderActionHandoff::notificationName), [&] { ++heard; });
        FinderActionHandoff::signal(notifications);
        QCOMPARE(notifications.posted, QStringList{QStringLiteral("com.corvish.finder-action")});
        QTRY_COMPARE(heard, 1);
    }
};

QTEST_GUILESS_MAIN(FinderActionHandoffTest)
#include "tst_FinderActionHandoff.moc"
