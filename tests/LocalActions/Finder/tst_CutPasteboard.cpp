/*
 * Tests CutPasteboard, which records a pending cut on a named pasteboard as one item holding
 * NUL-terminated UTF-8 paths and a time stamp. read drops the cut once it is expired, leaves out
 * items that are gone or cannot be moved, and never touches the general pasteboard. Each test
 * builds a Fixture with simulated pasteboards and a ManualClock, so time moves only when a test
 * moves it. It also tests board contents written in the per-item file-URL form, stamps that cannot
 * be read, and two processes sharing a board through one data folder. The final slot covers
 * CutClipboard, the in-process counterpart, which has the same expiry.
 */
#include "LocalActions/Finder/CutPasteboard.h"
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QtTest>

namespace {

// The stamp type is read back from the board directly, so the test checks the stored bytes rather
// than only going through CutPasteboard.
const QString stampType = QStringLiteral("com.corvish.cut.at");

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<Platform::SimulatedPasteboards> pasteboards = std::make_shared<Platform::SimulatedPasteboards>();
    // The clock starts at a fixed millisecond count, so the stamp text can be predicted exactly.
    std::shared_ptr<Platform::ManualClock> clock = std::make_shared<Platform::ManualClock>(
        QDateTime::fromMSecsSinceEpoch(1'772'000'000'123, Qt::UTC));
    // Every CutPasteboard in a fixture writes to the same shared board name and reads time from
    // the same clock.
    CutPasteboard cut{pasteboards, CutPasteboard::sharedName, clock};
    DiskFileOperations disk;

    // Creates an empty file and returns its URL. read leaves out paths that do not exist, so the
    // files have to be real.
    QUrl file(const QString& name)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        return QUrl::fromLocalFile(f.fileName());
    }
    std::shared_ptr<Platform::Pasteboard> board() { return pasteboards->named(CutPasteboard::sharedName); }
    // Returns a time the given number of seconds after the clock's current time, with fractions
    // kept to the millisecond; the clock itself is not moved.
    QDateTime later(double seconds) const { return clock->now().addMSecs(qint64(seconds * 1000)); }
};

} // namespace

class TestCutPasteboard : public QObject {
    Q_OBJECT

private slots:
    // write stores both paths in a single item rather than one item per URL.
    void storedForm()
    {
        Fixture f;
        const QList<QUrl> urls{f.file(QStringLiteral("a b.txt")), f.file(QStringLiteral("日本.txt"))};
        f.cut.write(urls);
        const auto items = f.board()->items();
        QCOMPARE(items.size(), 1);
        // The paths as they are, each ended by a NUL.
        QCOMPARE(items[0].data(CutPasteboard::pathsType),
                 std::optional((urls[0].toLocalFile() + QChar(0) + urls[1].toLocalFile() + QChar(0)).toUtf8()));
        // Shortest text that reads back to the same double.
        QCOMPARE(f.board()->data(stampType), std::optional(QByteArray("1772000000.123")));
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), urls);
    }

    // A board an earlier version wrote: one file URL an item, the time on the first.
    void anEarlierBoardStillReads()
    {
        // Here the board is written with one file-URL item per path and the stamp only on the
        // first item. read must still accept it.
        Fixture f;
        const QList<QUrl> urls{f.file(QStringLiteral("a b.txt")), f.file(QStringLiteral("日本.txt")), f.file(QStringLiteral("100%.txt"))};
        QList<Platform::PasteboardItem> items;
        for (const QUrl& url : urls) {
            Platform::PasteboardItem item;
            // The URL is stored in encoded form, so "a b" and "100%" test percent-encoding in both
            // directions.
            item.setData(QString::fromLatin1(Platform::Pasteboard::typeFileURL), url.toEncoded());
            items << item;
        }
        items.first().setData(stampType, "1772000000.123");
        f.board()->writeItems(items);
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), urls);
        // pendingPaths gives this board back in the NUL-joined path form, just as if write had
        // stored it.
        QCOMPARE(f.cut.pendingPaths(f.clock->now()),
                 std::optional((urls[0].toLocalFile() + QChar(0) + urls[1].toLocalFile() + QChar(0) + urls[2].toLocalFile() + QChar(0)).toUtf8()));
        QVERIFY(f.cut.hasPendingCut());
    }

    // The board is a file any program may write: the root, a relative path and a path through
    // ".." are never handed to a paste, even though something exists there.
    void onlyMovableItemsAreRead()
    {
        // Five URLs are written, but only the absolute path of an existing, movable item survives
        // the read.
        Fixture f;
        const QUrl kept = f.file(QStringLiteral("kept.txt"));
        QDir(f.dir.path()).mkdir(QStringLiteral("sub"));
        const QString previous = QDir::currentPath();
        // The current directory is switched to the temporary folder, where a relative "kept.txt"
        // would resolve to a real file. It must still be refused.
        QVERIFY(QDir::setCurrent(f.dir.path()));
        f.cut.write({QUrl::fromLocalFile(QStringLiteral("/")), QUrl(QStringLiteral("file:kept.txt")), kept,
                     QUrl::fromLocalFile(f.dir.path() + QStringLiteral("/sub/..")), QUrl::fromLocalFile(QStringLiteral(":q"))});
        const QList<QUrl> read = f.cut.read(f.clock->now(), f.disk);
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(read, QList<QUrl>{kept});
    }

    // The boundary is inclusive: at 1800 s the cut is still pending, at 1800.5 s it has expired. A
    // stamp in the future is accepted.
    void expiry_data()
    {
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("pending");
        QTest::newRow("fresh") << 0.0 << true;
        QTest::newRow("exactly 1800 s") << 1800.0 << true;
        QTest::newRow("1800.5 s") << 1800.5 << false;
        QTest::newRow("a day") << 86400.0 << false;
        QTest::newRow("stamp in the future") << -600.0 << true;
    }
    void expiry()
    {
        QFETCH(double, age);
        QFETCH(bool, pending);
        Fixture f;
        const QList<QUrl> urls{f.file(QStringLiteral("a"))};
        f.cut.write(urls);
        QCOMPARE(f.cut.read(f.later(age), f.disk), pending ? urls : QList<QUrl>{});
        // Reading an expired cut also empties the board, so it will not be read again.
        QCOMPARE(f.board()->items().isEmpty(), !pending);

        // The same through the clock the board was given.
        Fixture g;
        g.cut.write({g.file(QStringLiteral("a"))});
        g.clock->advance(age);
        QCOMPARE(g.cut.hasPendingCut(), pending);
    }

    // Writing an empty list does not replace or clear the cut already there.
    void emptyWriteKeepsThePreviousCut()
    {
        Fixture f;
        const QList<QUrl> urls{f.file(QStringLiteral("a"))};
        f.cut.write(urls);
        f.cut.write({});
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), urls);
    }

    // After 1000 s, a second write replaces the first. At 1700 s after that, the second cut is
    // still fresh and only its file comes back.
    void newCutReplacesTheOld()
    {
        Fixture f;
        f.cut.write({f.file(QStringLiteral("a"))});
        f.clock->advance(1000);
        const QList<QUrl> second{f.file(QStringLiteral("b"))};
        f.cut.write(second);
        QCOMPARE(f.cut.read(f.later(1700), f.disk), second);
    }

    // Deleted files are left out when the board is read, but the stored board is not changed.
    void deletedFilesAreLeftOut()
    {
        Fixture f;
        const QList<QUrl> urls{f.file(QStringLiteral("1")), f.file(QStringLiteral("2")), f.file(QStringLiteral("3"))};
        f.cut.write(urls);
        QVERIFY(QFile::remove(urls[1].toLocalFile()));
        const QList<QUrl> kept{urls[0], urls[2]};
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), kept);
        // All three paths are still stored, so the NUL count is 3.
        const auto all = f.cut.pendingPaths(f.clock->now()); // not rewritten
        QVERIFY(all);
        QCOMPARE(all->count('\0'), 3);
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), kept);

        QVERIFY(QFile::remove(urls[0].toLocalFile()));
        QVERIFY(QFile::remove(urls[2].toLocalFile()));
        // Once every file is gone, the read returns nothing, the board is emptied and no cut is
        // pending.
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), QList<QUrl>{});
        QVERIFY(f.board()->items().isEmpty());
        QVERIFY(!f.cut.hasPendingCut());
    }

    // Each row's stamp must make the item unreadable: missing, not a decimal number, not finite,
    // or followed by extra text.
    void unreadableStamps_data()
    {
        QTest::addColumn<QByteArray>("stamp"); // empty: no stamp at all
        QTest::newRow("no stamp") << QByteArray();
        QTest::newRow("not a number") << QByteArray("yesterday");
        QTest::newRow("nan") << QByteArray("nan");
        QTest::newRow("infinity") << QByteArray("inf");
        QTest::newRow("hexadecimal") << QByteArray("0x6a000000");
        QTest::newRow("trailing text") << QByteArray("1772000000abc");
    }
    void unreadableStamps()
    {
        QFETCH(QByteArray, stamp);
        Fixture f;
        Platform::PasteboardItem item;
        item.setData(QString::fromLatin1(Platform::Pasteboard::typeFileURL), f.file(QStringLiteral("a")).toEncoded());
        if (!stamp.isEmpty())
            item.setData(stampType, stamp);
        f.board()->writeItems({item});
        // The change count shows that a refused board is neither cleared nor rewritten.
        const qint64 count = f.board()->changeCount();
        QCOMPARE(f.cut.read(f.clock->now(), f.disk), QList<QUrl>{});
        QCOMPARE(f.board()->items(), QList<Platform::PasteboardItem>{item}); // left alone
        QCOMPARE(f.board()->changeCount(), count);
    }

    // Runs writes, reads including an expired one, a pending check and a clear. The general
    // pasteboard must not change at all.
    void generalPasteboardIsUntouched()
    {
        Fixture f;
        f.pasteboards->general()->setString(QStringLiteral("the user's clipboard"));
        const qint64 count = f.pasteboards->general()->changeCount();
        f.cut.write({f.file(QStringLiteral("a"))});
        f.cut.read(f.later(10), f.disk);
        f.cut.hasPendingCut();
        f.cut.read(f.later(5000), f.disk);
        f.cut.clear();
        QCOMPARE(f.pasteboards->general()->changeCount(), count);
        QCOMPARE(f.pasteboards->general()->string(), std::optional(QStringLiteral("the user's clipboard")));
    }

    // After clear, no cut is pending even though it has not expired.
    void clearDropsTheCut()
    {
        Fixture f;
        f.cut.write({f.file(QStringLiteral("a"))});
        f.cut.clear();
        QVERIFY(!f.cut.hasPendingCut());
    }

    // Another process of the user reads the same file-backed board from its own objects.
    void desktopCutIsSharedThroughTheDataFolder()
    {
        QTemporaryDir data;
        QTemporaryDir files;
        QFile(files.filePath(QStringLiteral("x"))).open(QIODevice::WriteOnly);
        const QList<QUrl> urls{QUrl::fromLocalFile(files.filePath(QStringLiteral("x")))};
        auto clock = std::make_shared<Platform::ManualClock>();
        CutPasteboard writer(std::make_shared<Platform::DesktopPasteboards>(data.path()), CutPasteboard::sharedName, clock);
        CutPasteboard reader(std::make_shared<Platform::DesktopPasteboards>(data.path()), CutPasteboard::sharedName, clock);
        writer.write(urls);
        DiskFileOperations disk;
        QCOMPARE(reader.read(clock->now(), disk), urls);
        reader.clear();
        QCOMPARE(writer.read(clock->now(), disk), QList<QUrl>{});
    }

    // CutClipboard keeps a cut in memory, and current is given the time to judge it by.
    void inProcessClipboard()
    {
        Fixture f;
        CutClipboard clipboard;
        const QDateTime t0 = f.clock->now();
        QCOMPARE(clipboard.current(t0), std::nullopt);
        // An empty cut is not stored, so current still has nothing.
        clipboard.cut({}, t0);
        QCOMPARE(clipboard.current(t0), std::nullopt);

        const QList<QUrl> urls{f.file(QStringLiteral("1")), f.file(QStringLiteral("2"))};
        clipboard.cut(urls, t0);
        // At exactly 1800 s the cut is still current, with its URLs and its cut time.
        QCOMPARE(clipboard.current(t0.addSecs(1800)), std::optional(CutClipboard::Pending{urls, t0}));
        QVERIFY(QFile::remove(urls[0].toLocalFile()));
        // current leaves out the deleted first file but keeps the original cut time.
        QCOMPARE(clipboard.current(t0), std::optional(CutClipboard::Pending{{urls[1]}, t0}));
        QVERIFY(!(CutClipboard::Pending{urls, t0}.isExpired(t0.addSecs(1800))));
        QVERIFY((CutClipboard::Pending{urls, t0}.isExpired(t0.addMSecs(1'800'500))));
        QCOMPARE(clipboard.current(t0.addMSecs(1'800'500)), std::nullopt);
        // Asking once past expiry throws the cut away, so a later query with an earlier time still
        // finds nothing.
        QCOMPARE(clipboard.current(t0), std::nullopt); // an expired cut is dropped

        clipboard.cut({urls[1]}, t0);
        QVERIFY(QFile::remove(urls[1].toLocalFile()));
        // A cut whose files are all gone reads as no cut at all.
        QCOMPARE(clipboard.current(t0), std::nullopt);
        clipboard.cut({f.file(QStringLiteral("3"))}, t0);
        clipboard.clear();
        QCOMPARE(clipboard.current(t0), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestCutPasteboard)
#include "tst_CutPasteboard.moc"
