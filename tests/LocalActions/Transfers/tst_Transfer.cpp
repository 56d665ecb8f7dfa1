/*
 * Qt Test cases for TransferOperation and the disk layer under it, which move or copy a batch of
 * local URLs into a destination folder under a chosen conflict resolution. Each case lays a
 * throwaway tree with Root and runs perform() or conflicts() through the real DiskFileOperations
 * or through a subclass that refuses, counts, injects faults or kills the process. It then
 * compares the reported moved, skipped and failed lists, the sorted tree and the trash against
 * expected strings. Kill cases fork a child that dies of SIGKILL part-way, then check that
 * PartialCopies::sweep or the next paste clears what it left, journal included. init() wipes the
 * trash before every case, so trashedContents() sees only that case's items.
 */
#include "DiskProbes.h"
#include "FaultyFileOperations.h"

#include "LocalActions/Transfers/TransferOperation.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Registers both enums so addColumn and QFETCH can carry them as data-driven columns; without it
// the data tables would not compile.
Q_DECLARE_METATYPE(TransferOperation::Mode)
Q_DECLARE_METATYPE(ConflictResolution)

using namespace Qt::StringLiterals;

namespace {

// A folder inside the test's home, on the same volume as the home's trash.
class Root {
public:
    // QTemporaryDir fills in the trailing X's with a unique name and removes the folder and all
    // below it when the Root goes out of scope.
    Root()
        : m_dir(QDir::homePath() + QStringLiteral("/transfer-XXXXXX"))
    {
    }
    // The joined path is not cleaned: path("dst/sub/../X.pdf") yields "<root>/dst/sub/../X.pdf" as
    // written, which the detour rows rely on; an empty argument gives the root itself with no
    // trailing slash.
    QString path(const QString& relative = {}) const { return relative.isEmpty() ? m_dir.path() : m_dir.path() + u'/' + relative; }
    // fromLocalFile does no cleaning either, so odd sources such as "src/a.txt/x" reach
    // TransferOperation exactly as given.
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }
    // Keeps the input order, which the result lists are later compared against item by item.
    QList<QUrl> urls(const QStringList& relative) const
    {
        QList<QUrl> out;
        for (const auto& r : relative)
            out << url(r);
        return out;
    }
    // The inverse of url(): for example "<root>/dst/a 2.txt" gives "dst/a 2.txt"; a path outside
    // the root comes back with "../" steps.
    QString relative(const QUrl& url) const { return QDir(path()).relativeFilePath(url.toLocalFile()); }

    // "a/b.txt" is a file holding its own path, "a/" a folder.
    void lay(const QStringList& items) const
    {
        for (const QString& item : items) {
            // A trailing slash marks a folder, created with any missing parents and with nothing
            // written into it.
            if (item.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(path(item)));
                continue;
            }
            // Parents are made first so a file deep in a new folder, like "src/F/G/b", can be
            // opened for writing.
            QVERIFY(QDir().mkpath(QFileInfo(path(item)).absolutePath()));
            QFile f(path(item));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Each file holds its own relative path, which lets tree() show where an item came
            // from: "dst/a.txt=src/a.txt" means the file now at dst/a.txt was laid as src/a.txt.
            f.write(item.toUtf8());
        }
    }

    // Every item below the root: "dir/" or "file=contents", sorted.
    QStringList tree() const
    {
        QStringList out;
        // Hidden is needed so dot files such as ".bashrc" and temporaries starting with a dot are
        // listed; Subdirectories walks every level.
        QDirIterator it(path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            const QString rel = QDir(path()).relativeFilePath(p);
            // Folders end in "/" so an empty folder still shows, e.g. "dst/F/empty/".
            if (QFileInfo(p).isDir()) {
                out << rel + u'/';
            } else {
                // A file that cannot be opened, such as a dangling link, is listed with empty
                // contents instead of stopping the walk.
                QFile f(p);
                f.open(QIODevice::ReadOnly);
                out << rel + u'=' + QString::fromUtf8(f.readAll());
            }
        }
        // Sorting makes the order independent of the iterator, which is why the expected lists in
        // the tables are written sorted.
        out.sort();
        return out;
    }

private:
    QTemporaryDir m_dir;
};

QString trashFiles()
{
    // The trash of the generic data location; its files subfolder holds the trashed items
    // themselves.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
}

// The contents of the files now in the trash.
QStringList trashedContents()
{
    QStringList out;
    // Only files are listed, not folders, so a trashed item is known by its laid contents, its
    // original relative path, whatever name the trash gave it.
    QDirIterator it(trashFiles(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        f.open(QIODevice::ReadOnly);
        out << QString::fromUtf8(f.readAll());
    }
    // Sorted so several trashed files compare in a fixed order.
    out.sort();
    return out;
}

QStringList failures(const TransferResult& r, const Root& root)
{
    QStringList out;
    for (const auto& f : r.failed)
        out << root.relative(f.source) + u' ' + f.reasonKey;
    return out;
}

// Maps result URLs back to root-relative paths in their reported order, so tables can be written
// without the temporary root.
QStringList relatives(const QList<QUrl>& urls, const Root& root)
{
    QStringList out;
    for (const auto& u : urls)
        out << root.relative(u);
    return out;
}

// The disk, where chosen folders refuse changes and chosen items refuse removal, as a read-only
// folder or an immutable file would for anyone but root.
class RefusingDisk final : public DiskFileOperations {
public:
    QString readOnlyFolder; // path endings; empty matches nothing
    // A path ending; removing any entry whose path ends with it is refused with EPERM, as for an
    // immutable file. Empty matches nothing.
    QString stuckItem;
    QStringList removals; // every removal asked for

protected:
    // A folder whose path ends with readOnlyFolder is reported not writable; every other folder is
    // asked of the real disk. diskMoveAcrossVolumesKeepsOneWholeItem expects no removal at all in
    // these cases, so the move must consult this before copying.
    bool folderWritable(const QByteArray& folder) const override
    {
        if (!readOnlyFolder.isEmpty() && QFile::decodeName(folder).endsWith(readOnlyFolder))
            return false;
        return DiskFileOperations::folderWritable(folder);
    }
    // Every request is recorded before any decision, refused ones included. An entry whose parent
    // folder ends with readOnlyFolder gets EACCES; that check comes before stuckItem, so it wins
    // when both match.
    int removeEntry(const QByteArray& path, bool folder) override
    {
        const QString name = QFile::decodeName(path);
        removals << name;
        if (!readOnlyFolder.isEmpty() && QFileInfo(name).absolutePath().endsWith(readOnlyFolder))
            return EACCES;
        if (!stuckItem.isEmpty() && name.endsWith(stuckItem))
            return EPERM;
        return DiskFileOperations::removeEntry(path, folder);
    }
};

// The disk, where the process dies as a kill would once the n-th file's contents are copied.
class DyingDisk final : public DiskFileOperations {
public:
    // dieAt counts from 1: with 2 the first copied file passes and the process dies right after
    // the second one's contents are copied.
    explicit DyingDisk(int dieAt) : m_left(dieAt) {}

protected:
    void fileContentsCopied(const QByteArray&) override
    {
        // The counter is decremented first, so the kill comes on exactly the dieAt-th call;
        // SIGKILL ends the process at once, with no destructors or cleanup, as a kill from outside
        // would.
        if (--m_left == 0)
            ::raise(SIGKILL);
    }

private:
    int m_left;
};

// The disk, where the process dies as a kill would once the n-th entry of a moved source is removed.
class DyingWhileRemoving final : public DiskFileOperations {
public:
    // dieAt counts removals from 1, as in DyingDisk.
    explicit DyingWhileRemoving(int dieAt) : m_left(dieAt) {}

protected:
    int removeEntry(const QByteArray& path, bool folder) override
    {
        // The count is checked before the real removal, so the dieAt-th entry itself stays: with
        // 5, four entries of the source are gone when the process dies.
        if (--m_left == 0)
            ::raise(SIGKILL);
        return DiskFileOperations::removeEntry(path, folder);
    }

private:
    int m_left;
};

// The disk, counting the files whose contents it copied.
class CountingDisk final : public DiskFileOperations {
public:
    // Zero for each fresh disk; diskCopyLearnsOfAClash expects it still zero when a clash must be
    // found before any contents are copied.
    int copiedFiles = 0;

protected:
    void fileContentsCopied(const QByteArray&) override { ++copiedFiles; }
};

// Runs `work` in a child process; answers the child's number once it was killed.
// Makes what a killed process left (its journal in `journal`, a temporary in `folder`) look as
// if that process had run in an earlier boot under this process's number.
bool asOfAnEarlierBootUnderThisNumber(const QString& journal, const QString& folder, pid_t dead)
{
    // Temporaries are named ".ambrel-partial-<process number>-..."; both prefixes are built as
    // bytes because names and journal records are compared as UTF-8.
    const QByteArray was = ".ambrel-partial-" + QByteArray::number(dead) + '-';
    const QByteArray now = ".ambrel-partial-" + QByteArray::number(::getpid()) + '-';
    // Each leftover of the dead child in folder is renamed to carry this process's number with the
    // rest of its name kept; one failed rename makes the whole answer false.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.toUtf8().startsWith(was)
            && !QDir(folder).rename(name, QString::fromUtf8(now + name.toUtf8().mid(was.size()))))
            return false;
    // found stays false unless at least one journal file of the dead process was rewritten, so a
    // journal under some other naming fails the caller's QVERIFY.
    bool found = false;
    for (const QString& name : QDir(journal).entryList(QDir::Files | QDir::Hidden)) {
        // "<boot>-<process number>-<start>.<kind>"
        QStringList parts = name.split(u'-');
        // Names not in exactly three dash-separated parts, or of another process, are left alone.
        if (parts.size() != 3 || parts[1] != QString::number(dead))
            continue;
        // The boot part is swapped between two fixed values, so it always differs from what it
        // held; the start part is kept.
        parts[0] = parts[0] == QStringLiteral("00000000") ? QStringLiteral("11111111") : QStringLiteral("00000000");
        // Taking this process's number makes the sweep meet a gone process whose number is now in
        // use by a live one.
        parts[1] = QString::number(::getpid());
        QFile file(QDir(journal).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // Paths inside the record that name the temporary get the same rewrite, so the record
        // still points at the renamed leftover.
        const QByteArray record = file.readAll().replace(was, now);
        file.close();
        QFile renamed(QDir(journal).filePath(parts.join(u'-')));
        // The old file is removed before the renamed one is written; a failed removal, a failed
        // open or a short write answers false.
        if (!file.remove() || !renamed.open(QIODevice::WriteOnly) || renamed.write(record) != record.size())
            return false;
        found = true;
    }
    return found;
}

// With `reaped` false the child is left as a process killed and not yet reaped by whoever started
// it (as one whose parent has not looked yet): reap() it later.
pid_t killedWhile(const std::function<void()>& work, bool reaped = true)
{
    // The child runs work and exits with status 0 if work returns, so only a child that really
    // died of SIGKILL is answered.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child shares a copy of the parent's memory, so lambdas capturing by reference still
        // see valid objects here.
        work();
        ::_exit(0);
    }
    // WNOWAIT leaves the child a zombie, so its number stays taken while the test sweeps; the
    // caller must reap() it later.
    siginfo_t info {};
    // A failed wait answers 0, the same as a child that was not killed; callers check for nonzero.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | (reaped ? 0 : WNOWAIT)) != 0)
        return 0;
    // Only CLD_KILLED with SIGKILL gives the child's number; a normal exit or another signal gives
    // 0.
    return info.si_code == CLD_KILLED && info.si_status == SIGKILL ? pid : 0;
}

void reap(pid_t pid)
{
    // Zero and negative numbers are ignored, so a scope guard can pass 0 when the child was
    // already reaped.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

bool onOneVolume(const QString& a, const QString& b)
{
    struct stat x, y;
    // Compares the device numbers of both paths; if either cannot be stat'ed the answer is false,
    // so a missing folder never counts as the same volume.
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 && ::stat(QFile::encodeName(b).constData(), &y) == 0
           && x.st_dev == y.st_dev;
}

using Mode = TransferOperation::Mode;
using CR = ConflictResolution;

} // namespace

// Each private slot is a test case; a slot X_data supplies the rows that QFETCH reads in X, and
// init runs before every case.
class TestTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Root folders and the trash are both created under the home, so it must exist before any
        // case.
        QVERIFY(QDir().mkpath(QDir::homePath()));
    }
    void init()
    {
        // Removes the whole Trash folder, its files and its info alike, so each case's
        // trashedContents() starts empty.
        QDir(QFileInfo(trashFiles()).absolutePath()).removeRecursively();
    }

    void perform_data()
    {
        // Paths in every column are relative to the root; sources are handed to perform() with dst
        // always as the destination.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<ConflictResolution>("resolution");
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("sources");
        // moved, skipped and failed are compared in order against the result's lists; failed
        // entries carry the reason key after a space.
        QTest::addColumn<QStringList>("moved");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("after");   // the tree afterwards
        QTest::addColumn<QStringList>("trashed"); // contents now in the trash

        const QStringList none;
        // An empty batch is run under every resolution, cancel included, and must report nothing
        // and leave dst as it was.
        for (const auto r : allConflictResolutions)
            QTest::newRow(qPrintable(QStringLiteral("empty batch, ") + toRaw(r)))
                << Mode::move << r << QStringList{"dst/"} << none << none << none << none << QStringList{"dst/"} << none;

        // Under cancel every source is reported skipped, even the missing gone.txt, and nothing
        // moves, though only a.txt clashes.
        QTest::newRow("cancel touches nothing")
            << Mode::move << CR::cancel << QStringList{"src/a.txt", "src/b.txt", "dst/a.txt"}
            << QStringList{"src/a.txt", "src/gone.txt", "src/b.txt"} << none
            << QStringList{"src/a.txt", "src/gone.txt", "src/b.txt"} << none
            << QStringList{"dst/", "dst/a.txt=dst/a.txt", "src/", "src/a.txt=src/a.txt", "src/b.txt=src/b.txt"} << none;

        // Without a clash keepBoth keeps the name; the emptied src folder itself stays behind.
        QTest::newRow("move without clash")
            << Mode::move << CR::keepBoth << QStringList{"src/a.txt", "dst/"} << QStringList{"src/a.txt"}
            << QStringList{"dst/a.txt"} << none << none << QStringList{"dst/", "dst/a.txt=src/a.txt", "src/"} << none;

        // Report.pdf and Report 2.pdf are taken, so the count goes on to 3; the number goes before
        // the extension.
        QTest::newRow("keep both counts past taken numbers")
            << Mode::move << CR::keepBoth << QStringList{"src/Report.pdf", "dst/Report.pdf", "dst/Report 2.pdf"}
            << QStringList{"src/Report.pdf"} << QStringList{"dst/Report 3.pdf"} << none << none
            << QStringList{"dst/", "dst/Report 2.pdf=dst/Report 2.pdf", "dst/Report 3.pdf=src/Report.pdf",
                           "dst/Report.pdf=dst/Report.pdf", "src/"}
            << none;

        // Names are handed to the system in its own encoding, also when they clash.
        QTest::newRow("names in other scripts")
            << Mode::move << CR::keepBoth << QStringList{u"src/Été 中文 😀.txt"_s, u"src/Ωmega"_s, u"dst/Été 中文 😀.txt"_s}
            << QStringList{u"src/Été 中文 😀.txt"_s, u"src/Ωmega"_s} << QStringList{u"dst/Été 中文 😀 2.txt"_s, u"dst/Ωmega"_s}
            << none << none
            << QStringList{u"dst/"_s, u"dst/Été 中文 😀 2.txt=src/Été 中文 😀.txt"_s, u"dst/Été 中文 😀.txt=dst/Été 中文 😀.txt"_s,
                           u"dst/Ωmega=src/Ωmega"_s, u"src/"_s}
            << none;

        // For a folder the number also goes before the last dot: Photos.old becomes Photos 2.old.
        QTest::newRow("keep both for a dotted folder")
            << Mode::move << CR::keepBoth << QStringList{"src/Photos.old/x.jpg", "dst/Photos.old/"}
            << QStringList{"src/Photos.old"} << QStringList{"dst/Photos 2.old"} << none << none
            << QStringList{"dst/", "dst/Photos 2.old/", "dst/Photos 2.old/x.jpg=src/Photos.old/x.jpg", "dst/Photos.old/", "src/"}
            << none;

        // Only the last dot splits the name: a.tar.gz becomes a.tar 2.gz.
        QTest::newRow("keep both with two dots")
            << Mode::move << CR::keepBoth << QStringList{"src/a.tar.gz", "dst/a.tar.gz"} << QStringList{"src/a.tar.gz"}
            << QStringList{"dst/a.tar 2.gz"} << none << none
            << QStringList{"dst/", "dst/a.tar 2.gz=src/a.tar.gz", "dst/a.tar.gz=dst/a.tar.gz", "src/"} << none;

        // A leading dot is not taken as an extension, so the number goes at the end: .bashrc
        // becomes .bashrc 2.
        QTest::newRow("keep both for a dot file")
            << Mode::move << CR::keepBoth << QStringList{"src/.bashrc", "dst/.bashrc"} << QStringList{"src/.bashrc"}
            << QStringList{"dst/.bashrc 2"} << none << none
            << QStringList{"dst/", "dst/.bashrc 2=src/.bashrc", "dst/.bashrc=dst/.bashrc", "src/"} << none;

        // A copy under keepBoth leaves the source and gives the copy the next free number, a
        // 2.txt.
        QTest::newRow("copy keeps the source")
            << Mode::copy << CR::keepBoth << QStringList{"src/a.txt", "dst/a.txt"} << QStringList{"src/a.txt"}
            << QStringList{"dst/a 2.txt"} << none << none
            << QStringList{"dst/", "dst/a 2.txt=src/a.txt", "dst/a.txt=dst/a.txt", "src/", "src/a.txt=src/a.txt"} << none;

        // Nested folders, an empty one included, are copied whole while the source stays.
        QTest::newRow("copy of a folder")
            << Mode::copy << CR::keepBoth << QStringList{"src/F/a", "src/F/G/b", "src/F/empty/", "dst/"}
            << QStringList{"src/F"} << QStringList{"dst/F"} << none << none
            << QStringList{"dst/", "dst/F/", "dst/F/G/", "dst/F/G/b=src/F/G/b", "dst/F/a=src/F/a", "dst/F/empty/",
                           "src/", "src/F/", "src/F/G/", "src/F/G/b=src/F/G/b", "src/F/a=src/F/a", "src/F/empty/"}
            << none;

        // replace sends the clashing dst/a.txt to the trash, where its laid contents show up, then
        // moves the source into its name.
        QTest::newRow("replace sends the old item to the trash")
            << Mode::move << CR::replace << QStringList{"src/a.txt", "dst/a.txt"} << QStringList{"src/a.txt"}
            << QStringList{"dst/a.txt"} << none << none << QStringList{"dst/", "dst/a.txt=src/a.txt", "src/"}
            << QStringList{"dst/a.txt"};

        // skip decides per item: only the clashing a.txt is skipped, b.txt still moves, and the
        // result is no complete success.
        QTest::newRow("skip one clash, move the free one")
            << Mode::move << CR::skip << QStringList{"src/a.txt", "src/b.txt", "dst/a.txt"}
            << QStringList{"src/a.txt", "src/b.txt"} << QStringList{"dst/b.txt"} << QStringList{"src/a.txt"} << none
            << QStringList{"dst/", "dst/a.txt=dst/a.txt", "dst/b.txt=src/b.txt", "src/", "src/a.txt=src/a.txt"} << none;

        // A vanished source in the middle fails as missing while neighbours on both sides still
        // move, under each resolution that proceeds; these rows are partial.
        for (const auto r : {CR::keepBoth, CR::replace, CR::skip})
            QTest::newRow(qPrintable(QStringLiteral("missing source, ") + toRaw(r)))
                << Mode::move << r << QStringList{"src/a.txt", "src/c.txt", "dst/"}
                << QStringList{"src/a.txt", "src/gone.txt", "src/c.txt"} << QStringList{"dst/a.txt", "dst/c.txt"} << none
                << QStringList{"src/gone.txt transfer.error.sourceMissing"}
                << QStringList{"dst/", "dst/a.txt=src/a.txt", "dst/c.txt=src/c.txt", "src/"} << none;

        // A missing source whose name is taken in the destination: the item there is neither
        // trashed, nor numbered past, nor reported as skipped.
        for (const auto mode : {Mode::move, Mode::copy})
            for (const auto r : {CR::keepBoth, CR::replace, CR::skip})
                QTest::newRow(qPrintable(QStringLiteral("missing source with a clash, %1, %2")
                                             .arg(mode == Mode::move ? "move" : "copy", toRaw(r))))
                    << mode << r << QStringList{"src/", "dst/gone.txt"} << QStringList{"src/gone.txt"} << none << none
                    << QStringList{"src/gone.txt transfer.error.sourceMissing"}
                    << QStringList{"dst/", "dst/gone.txt=dst/gone.txt", "src/"} << none;
        // A missing source that would already lie in dst still fails as missing rather than
        // passing for an item in place.
        for (const auto r : {CR::keepBoth, CR::replace})
            QTest::newRow(qPrintable(QStringLiteral("missing source in its own folder, ") + toRaw(r)))
                << Mode::move << r << QStringList{"dst/"} << QStringList{"dst/gone.txt"} << none << none
                << QStringList{"dst/gone.txt transfer.error.sourceMissing"} << QStringList{"dst/"} << none;
        // A path below a file cannot exist, so it counts as missing and a.txt is left as laid.
        QTest::newRow("source below a file")
            << Mode::move << CR::keepBoth << QStringList{"src/a.txt", "dst/"} << QStringList{"src/a.txt/x"} << none << none
            << QStringList{"src/a.txt/x transfer.error.sourceMissing"} << QStringList{"dst/", "src/", "src/a.txt=src/a.txt"} << none;
        // A copy reports a missing source the same way and still copies the rest.
        QTest::newRow("copy of a missing source")
            << Mode::copy << CR::keepBoth << QStringList{"src/a.txt", "dst/"} << QStringList{"src/gone.txt", "src/a.txt"}
            << QStringList{"dst/a.txt"} << none << QStringList{"src/gone.txt transfer.error.sourceMissing"}
            << QStringList{"dst/", "dst/a.txt=src/a.txt", "src/", "src/a.txt=src/a.txt"} << none;

        // Clashes are checked against earlier items of the same batch: the second a.txt finds the
        // first already moved and becomes a 2.txt.
        QTest::newRow("second of two equal names clashes with the first")
            << Mode::move << CR::keepBoth << QStringList{"src/x/a.txt", "src/y/a.txt", "dst/"}
            << QStringList{"src/x/a.txt", "src/y/a.txt"} << QStringList{"dst/a.txt", "dst/a 2.txt"} << none << none
            << QStringList{"dst/", "dst/a 2.txt=src/y/a.txt", "dst/a.txt=src/x/a.txt", "src/", "src/x/", "src/y/"} << none;

        // Items that already lie in the destination stay as they are.
        for (const auto r : {CR::keepBoth, CR::replace, CR::skip})
            QTest::newRow(qPrintable(QStringLiteral("move into its own folder, ") + toRaw(r)))
                << Mode::move << r << QStringList{"dst/X.pdf", "src/b.txt"} << QStringList{"dst/X.pdf", "src/b.txt"}
                << QStringList{"dst/X.pdf", "dst/b.txt"} << none << none
                << QStringList{"dst/", "dst/X.pdf=dst/X.pdf", "dst/b.txt=src/b.txt", "src/"} << none;
        // Unlike a move, copying an item into its own folder under keepBoth makes a numbered
        // duplicate beside it.
        QTest::newRow("copy into its own folder, keep both duplicates")
            << Mode::copy << CR::keepBoth << QStringList{"dst/X.pdf"} << QStringList{"dst/X.pdf"}
            << QStringList{"dst/X 2.pdf"} << none << none
            << QStringList{"dst/", "dst/X 2.pdf=dst/X.pdf", "dst/X.pdf=dst/X.pdf"} << none;
        // Under replace, copying an item onto itself leaves it as it is and trashes nothing, yet
        // it is reported as moved.
        QTest::newRow("copy into its own folder, replace leaves it")
            << Mode::copy << CR::replace << QStringList{"dst/X.pdf"} << QStringList{"dst/X.pdf"}
            << QStringList{"dst/X.pdf"} << none << none << QStringList{"dst/", "dst/X.pdf=dst/X.pdf"} << none;
        // "dst/sub/../X.pdf" is recognised as already lying in dst, so replace neither trashes nor
        // moves it.
        QTest::newRow("own folder named through a detour")
            << Mode::move << CR::replace << QStringList{"dst/X.pdf", "dst/sub/"} << QStringList{"dst/sub/../X.pdf"}
            << QStringList{"dst/X.pdf"} << none << none << QStringList{"dst/", "dst/X.pdf=dst/X.pdf", "dst/sub/"} << none;

        // ":" is an ordinary character in a name, also at its start.
        QTest::newRow("names beginning with a colon")
            << Mode::move << CR::keepBoth << QStringList{"src/:notes.txt", "src/:F/a", "dst/:notes.txt"}
            << QStringList{"src/:notes.txt", "src/:F"} << QStringList{"dst/:notes 2.txt", "dst/:F"} << none << none
            << QStringList{"dst/", "dst/:F/", "dst/:F/a=src/:F/a", "dst/:notes 2.txt=src/:notes.txt", "dst/:notes.txt=dst/:notes.txt", "src/"}
            << none;
        // A copy keeps the colon name as well and leaves the source.
        QTest::newRow("copy of a name beginning with a colon")
            << Mode::copy << CR::keepBoth << QStringList{"src/:notes.txt", "dst/"} << QStringList{"src/:notes.txt"}
            << QStringList{"dst/:notes.txt"} << none << none
            << QStringList{"dst/", "dst/:notes.txt=src/:notes.txt", "src/", "src/:notes.txt=src/:notes.txt"} << none;

        // The source dst/a/a would take the name of its own parent dst/a; replace refuses with
        // failed and trashes nothing.
        QTest::newRow("replace never trashes the folder holding the source")
            << Mode::move << CR::replace << QStringList{"dst/a/a"} << QStringList{"dst/a/a"} << none << none
            << QStringList{"dst/a/a transfer.error.failed"} << QStringList{"dst/", "dst/a/", "dst/a/a=dst/a/a"} << none;
    }
    // Runs one table row against the real disk and checks every outcome the row states.
    void perform()
    {
        QFETCH(Mode, mode);
        QFETCH(ConflictResolution, resolution);
        QFETCH(QStringList, layout);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, moved);
        QFETCH(QStringList, skipped);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, after);
        QFETCH(QStringList, trashed);

        Root root;
        root.lay(layout);
        // A TransferOperation built with no arguments acts on the real disk.
        const auto result = TransferOperation().perform(mode, root.urls(sources), root.url(QStringLiteral("dst")), resolution);
        QCOMPARE(relatives(result.moved, root), moved);
        QCOMPARE(relatives(result.skipped, root), skipped);
        QCOMPARE(failures(result, root), failed);
        QCOMPARE(root.tree(), after);
        QCOMPARE(trashedContents(), trashed);
        // Complete success means nothing failed or was skipped; partial means some failed while
        // some moved. E.g. the missing-source rows are partial, the skip row is neither complete
        // nor partial.
        QCOMPARE(result.isCompleteSuccess(), failed.isEmpty() && skipped.isEmpty());
        QCOMPARE(result.isPartial(), !failed.isEmpty() && !moved.isEmpty());
    }

    void folderIntoItself_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("move") << Mode::move;
        QTest::newRow("copy") << Mode::copy;
    }
    void folderIntoItself()
    {
        QFETCH(Mode, mode);
        Root root;
        root.lay({"F/a", "F/sub/"});
        // F would be placed inside its own subfolder F/sub; both modes must fail it and leave the
        // tree exactly as laid.
        const auto result = TransferOperation().perform(mode, root.urls({"F"}), root.url(QStringLiteral("F/sub")), CR::keepBoth);
        QCOMPARE(failures(result, root), QStringList{"F transfer.error.failed"});
        QCOMPARE(root.tree(), (QStringList{"F/", "F/a=F/a", "F/sub/"}));
    }

    // A failure in the middle of a batch: that item keeps its source, every other item goes on,
    // and one line names the failed item without its path. A source that vanished just before
    // its turn is reported as missing, which needs no line.
    void injectedFailureMidBatch_data()
    {
        // op is carried as an int and cast back to FaultyFileOperations::Op in the test.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<ConflictResolution>("resolution");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("code"); // 0: the source vanishes just before
        // Five sources, with dst/3.txt clashing; the fault is aimed at the third item, so items on
        // both sides of it must still arrive.
        QTest::newRow("move, permission denied") << Mode::move << CR::keepBoth << int(FaultyFileOperations::Op::moveItem) << EACCES;
        QTest::newRow("move, read-only volume") << Mode::move << CR::keepBoth << int(FaultyFileOperations::Op::moveItem) << EROFS;
        QTest::newRow("move, disk full") << Mode::move << CR::keepBoth << int(FaultyFileOperations::Op::moveItem) << ENOSPC;
        QTest::newRow("move, source vanished") << Mode::move << CR::keepBoth << int(FaultyFileOperations::Op::moveItem) << 0;
        QTest::newRow("copy, disk full") << Mode::copy << CR::keepBoth << int(FaultyFileOperations::Op::copyItem) << ENOSPC;
        QTest::newRow("replace, copy refused") << Mode::copy << CR::replace << int(FaultyFileOperations::Op::copyItem) << EACCES;
        // The trash is refused, so under replace the clashing dst/3.txt stays where it is and
        // src/3.txt fails.
        QTest::newRow("replace, trash refused") << Mode::move << CR::replace << int(FaultyFileOperations::Op::trashItem) << EACCES;
        // Here the trash succeeded and only the move after it fails: the old dst/3.txt ends in the
        // trash and the source stays in src.
        QTest::newRow("replace, move fails after the trash") << Mode::move << CR::replace << int(FaultyFileOperations::Op::moveItem) << ENOSPC;
    }
    void injectedFailureMidBatch()
    {
        QFETCH(Mode, mode);
        QFETCH(ConflictResolution, resolution);
        QFETCH(int, op);
        QFETCH(int, code);

        Root root;
        root.lay({"src/1.txt", "src/2.txt", "src/3.txt", "src/4.txt", "src/5.txt", "dst/3.txt"});
        // A fresh fault set per case, shared with the operation so it is used for every item of
        // the batch.
        auto ops = std::make_shared<FaultyFileOperations>();
        const auto kind = FaultyFileOperations::Op(op);
        // The fault hits item 3; under "replace" the trash is asked about the clashing dst/3.txt.
        const QString target = kind == FaultyFileOperations::Op::trashItem ? QStringLiteral("dst/3.txt") : QStringLiteral("src/3.txt");
        // With a code the matching call fails with that errno; with 0 a fault whose action removes
        // the item at its from path is added instead, so the source disappears at that step.
        if (code)
            ops->failOn(kind, target, code);
        else
            ops->faults.append({kind, target, 0, [](const QString& from, const QString&) { FaultyFileOperations::removeItem(from); }});

        // The capture collects log lines made while it lives, read below through
        // entries("Transfer").
        PrivacyLog::Capture log;
        const QStringList names{"src/1.txt", "src/2.txt", "src/3.txt", "src/4.txt", "src/5.txt"};
        const auto result = TransferOperation(ops).perform(mode, root.urls(names), root.url(QStringLiteral("dst")), resolution);

        // A vanished source is reported as missing, an injected errno as failed.
        const QString reason = code ? TransferOperation::failedKey : TransferOperation::sourceMissingKey;
        QCOMPARE(failures(result, root), QStringList{QStringLiteral("src/3.txt ") + reason});
        QCOMPARE(relatives(result.moved, root), (QStringList{"dst/1.txt", "dst/2.txt", "dst/4.txt", "dst/5.txt"}));
        QVERIFY(result.isPartial());
        QVERIFY(!result.isCompleteSuccess());
        const QStringList tree = root.tree();
        // Only with a real errno does src/3.txt still exist; in the vanished case the fault
        // removed it.
        if (code)
            QVERIFY(tree.contains(u"src/3.txt=src/3.txt")); // the failed item keeps its source
        for (const char* n : {"1", "2", "4", "5"})
            QVERIFY(tree.contains(QStringLiteral("dst/%1.txt=src/%1.txt").arg(QLatin1String(n))));
        // The user's clashing file is either untouched or in the trash, never lost.
        const bool trashedOld = trashedContents() == QStringList{"dst/3.txt"};
        // Exactly one of the two holds: the file still sits at dst/3.txt, or its contents are in
        // the trash.
        QVERIFY(tree.contains(u"dst/3.txt=dst/3.txt") != trashedOld);
        // It reaches the trash only under replace and not when the trash itself was refused; in
        // the "replace, copy refused" row the trash comes first, so the old file is in the trash
        // although the copy then failed.
        QCOMPARE(trashedOld, resolution == CR::replace && kind != FaultyFileOperations::Op::trashItem);

        // A real failure gives one critical line naming the item through PrivacyLog::redact; a
        // vanished source logs nothing.
        const auto lines = log.entries(QStringLiteral("Transfer"));
        QCOMPARE(lines.size(), code ? 1 : 0);
        if (code) {
            QCOMPARE(lines[0].type, QtCriticalMsg);
            QCOMPARE(lines[0].message, QStringLiteral("Transfer failed for %1").arg(PrivacyLog::redact(root.url(QStringLiteral("src/3.txt")))));
        }
    }

    // Paths come from request files. One that is relative would be taken from the working
    // folder, one with a NUL would name an ancestor, and one ending in "." or ".." names a folder
    // whose removal after a copy across volumes empties it: none of them is acted on.
    void untrustedPaths_data()
    {
        QTest::addColumn<QStringList>("sources"); // "{root}" and "{dst}" stand for the folders, "{dstName}" for the latter's name
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("reasons"); // the failures, in order
        QTest::addColumn<QStringList>("arrived"); // what is in the destination afterwards
        const QStringList none;
        const QString missing = TransferOperation::sourceMissingKey;
        const QString failed = TransferOperation::failedKey;
        // Each refused source is reported as missing and nothing below F is touched.
        QTest::newRow("source ending in /.") << QStringList{"{root}/F/."} << "{dst}" << QStringList{missing} << none;
        QTest::newRow("source ending in /..") << QStringList{"{root}/F/sub/.."} << "{dst}" << QStringList{missing} << none;
        QTest::newRow("source ending in /../") << QStringList{"{root}/F/sub/../"} << "{dst}" << QStringList{missing} << none;
        QTest::newRow("relative source") << QStringList{"F/a"} << "{dst}" << QStringList{missing} << none;
        // Qt takes these for resource paths, so they passed for absolute ones.
        QTest::newRow("relative source beginning with a colon") << QStringList{":q/report.txt"} << "{dst}" << QStringList{missing} << none;
        // A bad destination fails the item as failed, not missing, since the source itself exists.
        QTest::newRow("relative folder beginning with a colon") << QStringList{"{root}/F/a"} << ":q" << QStringList{failed} << none;
        QTest::newRow("empty source") << QStringList{""} << "{dst}" << QStringList{missing} << none;
        QTest::newRow("NUL in the source")
            << QStringList{QStringLiteral("{root}/F") + QChar(0) + QStringLiteral("/a")} << "{dst}" << QStringList{missing} << none;
        // An empty destination is refused like a relative one.
        QTest::newRow("empty folder") << QStringList{"{root}/F/a"} << "" << QStringList{failed} << none;
        QTest::newRow("relative folder") << QStringList{"{root}/F/a"} << "rel" << QStringList{failed} << none;
        QTest::newRow("folder ending in /.") << QStringList{"{root}/F/a"} << "{dst}/." << QStringList{failed} << none;
        QTest::newRow("NUL in the folder")
            << QStringList{"{root}/F/a"} << QStringLiteral("{dst}/G") + QChar(0) + QStringLiteral("/x") << QStringList{failed} << none;
        // When source and folder are both bad, the missing source is what gets reported.
        QTest::newRow("bad folder, missing source") << QStringList{"{root}/F/nothing"} << "rel" << QStringList{missing} << none;
        // Paths that are merely untidy still work.
        QTest::newRow("untidy source and folder")
            << QStringList{"{root}/F/sub/../sub//b"} << "{dst}/./x/..//../{dstName}//" << none << QStringList{"b"};
    }
    void untrustedPaths()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, folder);
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, arrived);

        Root root;
        // "rel/" and ":q/report.txt" really exist under the root, so a path taken relative to the
        // working folder would find a real item.
        root.lay({"F/a", "F/sub/b", "rel/", ":q/report.txt"});
        // The destination is on another volume where there is one: that is where "/.." empties a folder.
        QTemporaryDir other(QStringLiteral("/dev/shm/transfer-XXXXXX"));
        // Without /dev/shm the destination falls back to dst on the root's volume.
        const QString dst = other.isValid() ? other.path() : root.path(QStringLiteral("dst"));
        QVERIFY(QDir().mkpath(dst));
        // Placeholders are replaced as plain text; a NUL inside a path is kept as written.
        const auto expand = [&](QString p) {
            return p.replace(QStringLiteral("{root}"), root.path())
                .replace(QStringLiteral("{dstName}"), QFileInfo(dst).fileName())
                .replace(QStringLiteral("{dst}"), dst);
        };
        QList<QUrl> urls;
        for (const QString& source : std::as_const(sources))
            urls << QUrl::fromLocalFile(expand(source));
        // Taken before the call so refused rows can show the root untouched.
        const QStringList before = root.tree();

        // Relative paths would be resolved in the working folder: make it one with the same items.
        const QString previous = QDir::currentPath();
        // The working folder is the root only for the call and is restored right after it, before
        // any check can end the case.
        QVERIFY(QDir::setCurrent(root.path()));
        const auto result = TransferOperation().perform(Mode::move, urls, QUrl::fromLocalFile(expand(folder)), CR::keepBoth);
        QVERIFY(QDir::setCurrent(previous));

        QStringList gotReasons;
        for (const auto& f : result.failed)
            gotReasons << f.reasonKey;
        QCOMPARE(gotReasons, reasons);
        // Only names directly in the destination: e.g. {"b"} for the untidy row, whose folder
        // "{dst}/./x/..//../{dstName}//" resolves back to dst itself.
        QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), arrived);
        // Each arrived name must have been reported as moved, and vice versa in count.
        QCOMPARE(result.moved.size(), arrived.size());
        if (arrived.isEmpty())
            QCOMPARE(root.tree(), before);
        // F/a stays in every row, either refused or never named as the source.
        QVERIFY(root.tree().contains(u"F/a=F/a"));
    }

    // Where each item now lies is the URL of its path, whatever its name holds: characters a URL
    // escapes, a "%" that must not be read as an escape, other scripts; also for an item that
    // already lay in the folder.
    void movedItemsAreTheURLsOfTheirPaths()
    {
        Root root;
        // Names with spaces, percent signs, URL delimiters, brackets, reserved characters, a tab
        // and other scripts.
        const QStringList names{u"a b.txt"_s, u"100%.txt"_s, u"%41.txt"_s, u"x#y"_s, u"q?.txt"_s, u"[1]"_s,
                                u"Été 中 😀"_s, u";@:=&+$,"_s, u"tab\there"_s};
        // An item already lying in dst, with "#" and a literal "%20" in its name, joins the batch
        // as the last source.
        QStringList layout{u"dst/in place #%20.txt"_s};
        QStringList sources;
        for (const QString& name : names) {
            layout << u"src/"_s + name;
            sources << u"src/"_s + name;
        }
        sources << u"dst/in place #%20.txt"_s;
        root.lay(layout);
        const auto result = TransferOperation().perform(Mode::move, root.urls(sources), root.url(u"dst"_s), CR::keepBoth);
        QVERIFY(result.isCompleteSuccess());
        QCOMPARE(result.moved.size(), sources.size());
        for (qsizetype i = 0; i < sources.size(); ++i) {
            // The expected URL is built through fromLocalFile from the last path component, so it
            // encodes the same way a correct result would.
            const QUrl expected = root.url(u"dst/"_s + PathNames::lastComponent(sources[i]));
            QCOMPARE(result.moved[i], expected);
            // Equal QUrls alone are not enough: the encoded bytes are compared too, so a name such
            // as "%41.txt" cannot be read back as an escape.
            QCOMPARE(result.moved[i].toEncoded(), expected.toEncoded());
            // The reported URL must also turn back into a path that exists.
            QVERIFY(QFileInfo::exists(result.moved[i].toLocalFile()));
        }
    }

    // A path from outside is taken as it is when nothing in it would be cleaned away, and cleaned
    // otherwise; one naming "." or ".." is refused.
    void checkedPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("checked"); // empty: refused
        // Dots that are part of a name, like ".b", "..b", "b.." or "...", are not path steps and
        // leave the path unchanged.
        const QStringList kept{"/a/b", "/", "/a/.b", "/a/..b", "/a/b.", "/a/b..", "/a/.../b", "/.a", "/a b/c"};
        for (const QString& path : kept)
            QTest::newRow(qPrintable(path)) << path << path;
        // Redundant separators and "." steps are removed.
        QTest::newRow("double slash") << "/a//b" << "/a/b";
        QTest::newRow("leading double slash") << "//a" << "/a";
        QTest::newRow("dot inside") << "/a/./b" << "/a/b";
        QTest::newRow("dot first") << "/./a" << "/a";
        // ".." inside removes the step before it: /a/../b becomes /b.
        QTest::newRow("dot dot inside") << "/a/../b" << "/b";
        QTest::newRow("slash at the end") << "/a/b/" << "/a/b";
        QTest::newRow("slashes at the end") << "/a/b//" << "/a/b";
        // A path whose last step is "." or ".." gets no checked form; the table writes that as
        // empty.
        QTest::newRow("dot at the end") << "/a/b/." << "";
        QTest::newRow("dot dot at the end") << "/a/b/.." << "";
    }
    void checkedPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, checked);
        // checkedLocalPath answers nullopt for a refused path, and value_or turns that into the
        // table's empty string.
        const std::optional<QString> got = checkedLocalPath(QUrl::fromLocalFile(path));
        QCOMPARE(got.value_or(QString()), checked);
    }

    // The root has no name of its own: moving it would mean "/" -> "/ 2". The disk refuses every
    // change here, so nothing could happen to the machine if the root were ever tried.
    void theRootIsNeverASource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("root") << "/";
        QTest::newRow("root twice") << "//";
        // "/tmp/.." ends in "..", which checkedPaths shows is refused.
        QTest::newRow("root through a detour") << "/tmp/..";
    }
    void theRootIsNeverASource()
    {
        QFETCH(QString, source);
        Root root;
        root.lay({"dst/"});
        auto ops = std::make_shared<FaultyFileOperations>();
        // An empty path in failOn matches every item here, so any move, copy or trash would be
        // refused with EPERM and recorded in calls.
        for (const auto op : {FaultyFileOperations::Op::moveItem, FaultyFileOperations::Op::copyItem, FaultyFileOperations::Op::trashItem})
            ops->failOn(op, QString(), EPERM);
        // All six pairs of mode and resolution must fail the root as missing.
        for (const auto mode : {Mode::move, Mode::copy}) {
            for (const auto r : {CR::keepBoth, CR::replace, CR::skip}) {
                const auto result = TransferOperation(ops).perform(mode, {QUrl::fromLocalFile(source)}, root.url("dst"), r);
                QCOMPARE(result.failed.size(), 1);
                QCOMPARE(result.failed[0].reasonKey, TransferOperation::sourceMissingKey);
            }
        }
        // calls stays empty: the operation never reached the disk for the root.
        QCOMPARE(ops->calls, QStringList());
        // conflicts() does not report the root even when the destination is "/" itself.
        QCOMPARE(TransferOperation(ops).conflicts({QUrl::fromLocalFile(source)}, QUrl::fromLocalFile("/")), QList<QUrl>());
        QCOMPARE(root.tree(), QStringList{"dst/"});
    }

    void untrustedPathsAreNoConflicts()
    {
        Root root;
        root.lay({"src/a", "dst/a"});
        const QUrl dst = root.url(QStringLiteral("dst"));
        // A well-formed src/a clashes with dst/a and is reported.
        QCOMPARE(TransferOperation().conflicts({root.url(QStringLiteral("src/a"))}, dst), QList<QUrl>{root.url(QStringLiteral("src/a"))});
        // The same path with a NUL and more appended is refused, so it counts as no conflict
        // instead of being checked.
        QCOMPARE(TransferOperation().conflicts({QUrl::fromLocalFile(root.path(QStringLiteral("src/a")) + QChar(0) + u'x')}, dst), QList<QUrl>{});
        // A destination ending in "/." is refused the same way.
        QCOMPARE(TransferOperation().conflicts({root.url(QStringLiteral("src/a"))}, root.url(QStringLiteral("dst/."))), QList<QUrl>{});
    }

    void everyItemFailingIsNotPartial()
    {
        Root root;
        root.lay({"src/a", "src/b", "dst/"});
        auto ops = std::make_shared<FaultyFileOperations>();
        // Every move is refused with EROFS, so no item can arrive.
        ops->failOn(FaultyFileOperations::Op::moveItem, QString(), EROFS);
        const auto result = TransferOperation(ops).perform(Mode::move, root.urls({"src/a", "src/b"}), root.url(QStringLiteral("dst")), CR::keepBoth);
        QCOMPARE(failures(result, root), (QStringList{"src/a transfer.error.failed", "src/b transfer.error.failed"}));
        // Every item failed and none moved, so the result is not partial; both sources stay where
        // they were.
        QVERIFY(!result.isPartial());
        QCOMPARE(root.tree(), (QStringList{"dst/", "src/", "src/a=src/a", "src/b=src/b"}));
    }

    // A transfer killed part-way leaves nothing under the real name, only a temporary that is
    // recognisably ours; the next paste into the folder, or the next start, removes it, and the
    // item then lands under its own name (not "large 2.bin" beside a truncated one).
    void killedCopyLeavesOnlyATemporary_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("otherVolume");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("dieAt"); // the file whose copy is cut short
        QTest::addColumn<bool>("atStart"); // cleaned by the next start rather than the next paste
        QTest::addColumn<bool>("reaped");  // the killed process, by then
        // Move cases go to /dev/shm on another volume, where a move must copy; copy cases stay in
        // dst on the root's volume.
        QTest::newRow("move of a file across volumes") << Mode::move << true << "large.bin" << 1 << false << true;
        QTest::newRow("move of a folder across volumes") << Mode::move << true << "F" << 2 << false << true;
        QTest::newRow("copy of a file") << Mode::copy << false << "large.bin" << 1 << false << true;
        QTest::newRow("copy of a folder") << Mode::copy << false << "F" << 2 << false << true;
        QTest::newRow("copy of a folder, cleaned at start") << Mode::copy << false << "F" << 3 << true << true;
        QTest::newRow("move of a file across volumes, its process not yet reaped")
            << Mode::move << true << "large.bin" << 1 << false << false;
        // With the child left unreaped its number still belongs to a zombie; its leftover must
        // still be removed.
        QTest::newRow("move of a file across volumes, cleaned at start, its process not yet reaped")
            << Mode::move << true << "large.bin" << 1 << true << false;
    }
    void killedCopyLeavesOnlyATemporary()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, otherVolume);
        QFETCH(QString, item);
        QFETCH(int, dieAt);
        QFETCH(bool, atStart);
        QFETCH(bool, reaped);
        Root root;
        QTemporaryDir shm(QStringLiteral("/dev/shm/transfer-XXXXXX"));
        const QString dst = otherVolume ? shm.path() : root.path("dst");
        // On one volume a move would need no copy to cut short, so the move cases need a distinct
        // device.
        if (otherVolume && (!shm.isValid() || onOneVolume(shm.path(), root.path())))
            QSKIP("no second volume to move across");
        QVERIFY(QDir().mkpath(dst));
        root.lay({"src/F/a", "src/F/b", "src/F/sub/c"});
        QFile large(root.path("src/large.bin"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        // 4 << 20 is 4 MiB, compared again against the arrived file at the end.
        QVERIFY(large.write(QByteArray(4 << 20, 'x')) == 4 << 20);
        large.close();
        // Only the src part of the tree, so the journal created under the root does not disturb
        // the comparison.
        const auto sourceTree = [&] { return root.tree().filter(QRegularExpression(QStringLiteral("^src/"))); };
        const QStringList sourceBefore = sourceTree();
        // The journal lies inside the root, so each case starts with an empty one of its own.
        const QString journal = root.path("journal/partial-copies");
        const QList<QUrl> sources{root.url("src/" + item)};

        // The child builds its own TransferOperation on a DyingDisk with the journal; only the
        // child dies, and this process inspects what it left.
        const pid_t child = killedWhile([&] {
            TransferOperation(std::make_shared<DyingDisk>(dieAt), journal).perform(mode, sources, QUrl::fromLocalFile(dst), CR::keepBoth);
        }, reaped);
        QVERIFY(child != 0);
        // The guard reaps the zombie at the end when it was left unreaped; for a reaped child it
        // passes 0, which reap ignores.
        const auto reapAtLast = qScopeGuard([&] { reap(reaped ? 0 : child); });
        // Exactly one entry must remain in the destination: the child's temporary named with its
        // number, never the item's real name.
        const QStringList left = QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 1);
        QVERIFY2(left[0].startsWith(QStringLiteral(".ambrel-partial-%1-").arg(child)), qPrintable(left[0]));
        QVERIFY(PartialCopies::isLeftover(left[0]));
        QCOMPARE(sourceTree(), sourceBefore); // the source is whole

        // Either a sweep at start removes the leftover now, or the next paste into the same folder
        // below has to.
        if (atStart) {
            DiskFileOperations disk;
            // sweep finds the leftover from the journal alone, acting through the disk it is
            // given.
            QCOMPARE(PartialCopies::sweep(journal, disk), 1);
            QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            // The dead process's journal went with what it noted.
            QCOMPARE(QDir(journal).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
        // A fresh operation on the real disk must clear the leftover itself when it is not already
        // gone, then copy or move the item again.
        const auto result = TransferOperation().perform(mode, sources, QUrl::fromLocalFile(dst), CR::keepBoth);
        QCOMPARE(result.failed, QList<TransferResult::Failure>());
        // Only the item's own name remains: neither the temporary nor a numbered duplicate.
        QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{item});
        const QString arrived = dst + u'/' + item;
        // F must arrive whole down to its deepest file; large.bin must have its full 4 MiB.
        if (item == u"F")
            QVERIFY(QFile::exists(arrived + "/sub/c"));
        else
            QCOMPARE(QFileInfo(arrived).size(), qint64(4 << 20));
    }

    // A move across volumes killed part-way is finished by the next sweep, never left as two items:
    // killed while its copy was made, the copy goes and the source stays whole; killed while its
    // source was removed, the rest of the source goes and the copy stays whole.
    // So too when the process was of an earlier boot and had the number this one has now, as a
    // program started at each login may.
    void killedMoveAcrossVolumesIsFinishedBySweep_data()
    {
        QTest::addColumn<bool>("whileRemoving");
        QTest::addColumn<bool>("earlierBoot");
        QTest::addColumn<bool>("reaped"); // the killed process, by the time of the sweep
        QTest::newRow("killed while its copy is made") << false << false << true;
        QTest::newRow("killed while its source is removed") << true << false << true;
        QTest::newRow("killed while its copy is made, an earlier boot") << false << true << true;
        QTest::newRow("killed while its source is removed, an earlier boot") << true << true << true;
        QTest::newRow("killed while its copy is made, not yet reaped") << false << false << false;
        QTest::newRow("killed while its source is removed, not yet reaped") << true << false << false;
    }
    void killedMoveAcrossVolumesIsFinishedBySweep()
    {
        QFETCH(bool, whileRemoving);
        QFETCH(bool, earlierBoot);
        QFETCH(bool, reaped);
        Root root;
        QTemporaryDir shm(QStringLiteral("/dev/shm/transfer-XXXXXX"));
        if (!shm.isValid() || onOneVolume(shm.path(), root.path()))
            QSKIP("no second volume to move across");
        // Twenty files, so the fifth copy or removal falls in the middle of the folder.
        QStringList items;
        for (int i = 0; i < 20; ++i)
            items << QStringLiteral("src/F/%1").arg(i);
        root.lay(items);
        const auto sourceTree = [&] { return root.tree().filter(QRegularExpression(QStringLiteral("^src/"))); };
        const QStringList source = sourceTree();
        const QString journal = root.path("journal");
        const QList<QUrl> sources{root.url("src/F")};
        // With whileRemoving the child dies at the fifth removal, after the whole copy is in
        // place; otherwise right after the fifth file's contents are copied.
        const pid_t child = killedWhile([&] {
            // Both arms are turned into shared_ptr<FileOperations> because the conditional
            // operator needs one common type.
            std::shared_ptr<FileOperations> disk = whileRemoving ? std::shared_ptr<FileOperations>(std::make_shared<DyingWhileRemoving>(5))
                                                                 : std::make_shared<DyingDisk>(5);
            TransferOperation(disk, journal).perform(Mode::move, sources, QUrl::fromLocalFile(shm.path()), CR::keepBoth);
        }, reaped);
        QVERIFY(child != 0);
        const auto reapAtLast = qScopeGuard([&] { reap(reaped ? 0 : child); });
        // The destination holds one entry: F itself when the copy was complete before removal
        // began, else the temporary.
        const QStringList left = QDir(shm.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first() == u"F", whileRemoving);
        // The earlier-boot rows make the leftover and the journal look as if written under this
        // process's number in another boot before the sweep sees them.
        if (earlierBoot)
            QVERIFY(asOfAnEarlierBootUnderThisNumber(journal, shm.path(), child));

        DiskFileOperations disk;
        // The sweep must finish the one interrupted move in each row.
        QCOMPARE(PartialCopies::sweep(journal, disk), 1);
        // Killed during removal: the sweep removes what was left of src/F, and all twenty files
        // stay in the copy.
        if (whileRemoving) {
            QCOMPARE(QDir(shm.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"F"});
            QCOMPARE(QDir(shm.filePath(QStringLiteral("F"))).entryList(QDir::Files).size(), 20);
            QVERIFY(!QFileInfo::exists(root.path("src/F")));
        } else {
            QCOMPARE(QDir(shm.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            QCOMPARE(sourceTree(), source);
        }
        // The dead process's journal went with what it noted.
        QCOMPARE(QDir(journal).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The journal lies where any program of the user can write. A move record that no move of
    // ours wrote, naming a real folder of the user as its source (device and inode right, its
    // process gone), is left alone and logged; only one such as a move of ours writes is finished.
    void aMoveRecordNoMoveOfOursWroteIsLeftAlone_data()
    {
        QTest::addColumn<QString>("source");    // below the root; "~" stands for the root itself
        QTest::addColumn<QString>("temporary"); // "#" stands for the gone process's number
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("notedBy");   // whose list of folders names the target's: "owner", "other", ""
        QTest::addColumn<bool>("finished");
        // Every row but the last breaks one condition: where the temporary lies, who noted its
        // folder, a relative or untidy path, the process number or prefix of the temporary, or a
        // target that holds the source.
        QTest::newRow("a temporary anywhere, no folder noted")
            << "~/home/Documents" << "/tmp/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "" << false;
        QTest::newRow("beside its target, the folder not noted")
            << "~/home/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "" << false;
        QTest::newRow("the folder noted by another process")
            << "~/home/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "other" << false;
        QTest::newRow("a relative source") << "home/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "owner" << false;
        QTest::newRow("a source through ..")
            << "~/home/Other/../Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "owner" << false;
        QTest::newRow("a target through //")
            << "~/home/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home//Other" << "owner" << false;
        QTest::newRow("a temporary of another process")
            << "~/home/Documents" << "~/home/.ambrel-partial-1-0123ABCD" << "~/home/Other" << "owner" << false;
        QTest::newRow("a temporary under another name")
            << "~/home/Documents" << "~/home/.partial-#-0123ABCD" << "~/home/Other" << "owner" << false;
        QTest::newRow("a target that holds the source")
            << "~/home/Other/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "owner" << false;
        // All conditions met: the sweep finishes the move by removing home/Documents.
        QTest::newRow("as a move of ours writes it")
            << "~/home/Documents" << "~/home/.ambrel-partial-#-0123ABCD" << "~/home/Other" << "owner" << true;
    }
    void aMoveRecordNoMoveOfOursWroteIsLeftAlone()
    {
        QFETCH(QString, source);
        QFETCH(QString, temporary);
        QFETCH(QString, target);
        QFETCH(QString, notedBy);
        QFETCH(bool, finished);
        Root root;
        // home/Other/Documents exists so the row whose target holds the source has a real folder
        // to point at.
        root.lay({"home/Documents/letter.txt", "home/Documents/deep/photo.jpg", "home/Other/Documents/kept.txt"});
        // A child that kills itself at once yields the number of a process that is gone.
        const pid_t dead = killedWhile([] { ::raise(SIGKILL); });
        QVERIFY(dead != 0);
        // The first dash-separated part of the own identity is reused, so the owner looks like a
        // process of this boot with the dead child's number.
        const QString boot = ProcessIdentity::own().section(u'-', 0, 0);
        const QString owner = QStringLiteral("%1-%2-4242").arg(boot).arg(dead);
        QCOMPARE(ProcessIdentity::stateOf(owner), ProcessIdentity::State::gone);
        // "~" becomes the root and "#" the dead number, as bytes for the record.
        const auto filled = [&](QString path) {
            return path.replace(u'~', root.path()).replace(u'#', QString::number(dead)).toUtf8();
        };
        struct stat sourceItem, copy;
        // Device and inode come from the real source folder, so the record passes that check and
        // only the row's own flaw decides.
        QCOMPARE(::lstat(QFile::encodeName(root.path(source.contains(u"Other/Documents") ? "home/Other/Documents" : "home/Documents")).constData(), &sourceItem), 0);
        QCOMPARE(::lstat(QFile::encodeName(root.path("home/Other")).constData(), &copy), 0);
        // The record is a leading "1" and NUL, then NUL-terminated fields: source, temporary,
        // target, the source's "device inode", and the device and inode of home/Other.
        const QByteArray record = "1" + QByteArray(1, '\0') + filled(source) + '\0' + filled(temporary) + '\0' + filled(target) + '\0'
            + QByteArray::number(quint64(sourceItem.st_dev)) + ' ' + QByteArray::number(quint64(sourceItem.st_ino)) + '\0'
            + QByteArray::number(quint64(copy.st_dev)) + ' ' + QByteArray::number(quint64(copy.st_ino)) + '\0';
        const QString journal = root.path("journal");
        QVERIFY(QDir().mkpath(journal));
        QVERIFY(StateFile::replace(journal + u'/' + owner + QStringLiteral(".move"), record));
        // A folder list holds one path per line; here it notes home, where temporaries beside
        // their target would lie.
        const QByteArray folder = root.path("home").toUtf8() + '\n';
        if (notedBy == u"owner")
            QVERIFY(StateFile::replace(journal + u'/' + owner + QStringLiteral(".folders"), folder));
        // A list of another process of this boot, with number 1, notes the same folder.
        if (notedBy == u"other")
            QVERIFY(StateFile::replace(journal + u'/' + boot + QStringLiteral("-1-1.folders"), folder));
        const QStringList before = root.tree();

        // A relative path would be taken from the working folder.
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root.path()));
        // Restores the working folder however the case ends.
        const auto back = qScopeGuard([&] { QDir::setCurrent(working); });
        PrivacyLog::Capture capture;
        DiskFileOperations disk;
        // A finished move counts 1; a record left alone counts 0 and leaves one Transfer line in
        // the log.
        QCOMPARE(PartialCopies::sweep(journal, disk), finished ? 1 : 0);
        QStringList after = root.tree().filter(QRegularExpression(QStringLiteral("^home/")));
        QStringList expected = before.filter(QRegularExpression(QStringLiteral("^home/")));
        // A finished move removes home/Documents and everything below it; all else under home
        // stays.
        if (finished)
            expected = expected.filter(QRegularExpression(QStringLiteral("^home/(?!Documents)")));
        QCOMPARE(after, expected);
        QCOMPARE(capture.entries(QStringLiteral("Transfer")).size(), finished ? 0 : 1);
    }

    // A process that pasted into many folders notes each: its list, however long, is read whole,
    // and what a copy killed part-way left in the last folder noted goes too.
    void aLongListOfFoldersIsReadWhole()
    {
        Root root;
        const pid_t dead = killedWhile([] { ::raise(SIGKILL); });
        QVERIFY(dead != 0);
        const QString owner = QStringLiteral("%1-%2-4242").arg(ProcessIdentity::own().section(u'-', 0, 0)).arg(dead);
        // A leftover folder of the dead process in dst, given a file inside so it is not empty.
        const QString leftover = QStringLiteral("dst/.ambrel-partial-%1-0A1B2C3D").arg(dead);
        root.lay({leftover + "/inner", "dst/kept"});
        // Over 2 MiB of paths to folders that do not exist, with dst noted last, so a reader that
        // stopped early would miss it.
        QByteArray list;
        for (int i = 0; list.size() < 2 * 1024 * 1024; ++i)
            list += root.path(QStringLiteral("gone/a folder pasted into long ago, number %1").arg(i)).toUtf8() + '\n';
        list += root.path("dst").toUtf8() + '\n';
        const QString journal = root.path("journal");
        QVERIFY(QDir().mkpath(journal));
        QVERIFY(StateFile::replace(journal + u'/' + owner + QStringLiteral(".folders"), list));
        DiskFileOperations disk;
        QCOMPARE(PartialCopies::sweep(journal, disk), 1);
        // Only the leftover goes; "kept" stays.
        QCOMPARE(QDir(root.path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"kept"});
    }

    // The list of folders of a process that is gone, however long and whatever it holds (here
    // megabytes of zeros before the one folder noted), is read once for its move and its leftovers
    // alike, and its length said in the log. One that cannot be removed (its folder became
    // read-only) is not read again by a later sweep, until it changes.
    void aLongListOfFoldersIsReadOnce_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("removed once read") << false;
        QTest::newRow("in a folder that became read-only") << true;
    }
    void aLongListOfFoldersIsReadOnce()
    {
        QFETCH(bool, readOnly);
        Root root;
        root.lay({"home/Documents/letter.txt", "home/Other/"});
        const pid_t dead = killedWhile([] { ::raise(SIGKILL); });
        QVERIFY(dead != 0);
        const QString owner = QStringLiteral("%1-%2-4242").arg(ProcessIdentity::own().section(u'-', 0, 0)).arg(dead);
        // As a move of ours writes it: its copy not yet in place beside its target.
        const QByteArray temporary = root.path(QStringLiteral("home/Other/.ambrel-partial-%1-0123ABCD").arg(dead)).toUtf8();
        // lay() takes root-relative paths, so the root prefix and its slash are cut off.
        root.lay({QString::fromUtf8(temporary.mid(root.path().size() + 1)) + "/letter.txt"});
        struct stat source, copy;
        QCOMPARE(::lstat(QFile::encodeName(root.path("home/Documents")).constData(), &source), 0);
        QCOMPARE(::lstat(temporary.constData(), &copy), 0);
        // Same layout as a move of ours writes: source home/Documents, the temporary, target
        // home/Other/Documents, then the two device and inode pairs.
        const QByteArray record = "1" + QByteArray(1, '\0') + root.path("home/Documents").toUtf8() + '\0' + temporary + '\0'
            + root.path("home/Other/Documents").toUtf8() + '\0' + QByteArray::number(quint64(source.st_dev)) + ' '
            + QByteArray::number(quint64(source.st_ino)) + '\0' + QByteArray::number(quint64(copy.st_dev)) + ' '
            + QByteArray::number(quint64(copy.st_ino)) + '\0';
        const QString journal = root.path("journal");
        QVERIFY(QDir().mkpath(journal));
        QVERIFY(StateFile::replace(journal + u'/' + owner + ".move"_L1, record));
        // 20 MiB of zeros come before the one folder noted.
        const qint64 zeros = 20 * 1024 * 1024;
        QVERIFY(StateFile::replace(journal + u'/' + owner + ".folders"_L1, QByteArray(zeros, '\0') + '\n' + root.path("home/Other").toUtf8() + '\n'));
        // The guard undoes setImmutable when the case ends, whichever way it ends.
        const auto writable = qScopeGuard([&] { setImmutable(journal, false); });
        if (readOnly && !setImmutable(journal, true))
            QSKIP("this file system or process cannot make a folder read-only for root");

        PrivacyLog::Capture capture;
        DiskFileOperations disk;
        // bytesRead() before and after gives what the sweep read; under one and a half times the
        // zeros means the list was read once, not twice.
        qint64 before = bytesRead();
        QCOMPARE(PartialCopies::sweep(journal, disk), 1);
        const qint64 read = bytesRead() - before;
        QVERIFY2(read < zeros * 3 / 2, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
        // The temporary goes and the source stays whole.
        QVERIFY(!QFileInfo::exists(QString::fromUtf8(temporary)));
        QVERIFY(QFileInfo::exists(root.path("home/Documents/letter.txt")));
        // The length told is the list's size: 20971520 zeros, two newlines and the length of the
        // home/Other path.
        QVERIFY2(capture.contains(QString::number(zeros + 2 + root.path("home/Other").toUtf8().size()) + " bytes"_L1),
                 "the long list is not told of");
        // When the journal folder is read-only, the move record and the list both stay, two files.
        QCOMPARE(QDir(journal).entryList(QDir::Files | QDir::Hidden).size(), readOnly ? 2 : 0);

        // A second sweep finishes nothing and reads under a tenth of the list, so an unchanged
        // list it could not remove is not read again.
        before = bytesRead();
        QCOMPARE(PartialCopies::sweep(journal, disk), 0);
        QVERIFY2(bytesRead() - before < zeros / 10, qPrintable(QStringLiteral("%1 bytes read again").arg(bytesRead() - before)));
    }

    // Only temporaries of processes that are gone are removed: a copy in flight, and names that
    // merely look alike, stay.
    void leftoversAreOnlyOurs()
    {
        Root root;
        root.lay({"dst/"});
        const pid_t dead = killedWhile([] { ::raise(SIGKILL); });
        QVERIFY(dead != 0);
        // The one name to be removed; each kept name differs from it in one way: this process's
        // own number, lower-case letters, six characters instead of eight, no suffix, or no
        // leading dot.
        const QString gone = QStringLiteral(".ambrel-partial-%1-0A1B2C3D").arg(dead);
        const QStringList kept{QStringLiteral(".ambrel-partial-%1-0A1B2C3D").arg(QCoreApplication::applicationPid()), // in flight here
                               QStringLiteral(".ambrel-partial-%1-0a1b2c3d").arg(dead),
                               QStringLiteral(".ambrel-partial-%1-0A1B2C").arg(dead),
                               QStringLiteral(".ambrel-partial-%1").arg(dead),
                               QStringLiteral("ambrel-partial-%1-0A1B2C3D").arg(dead)};
        // The leftover is a folder with a file inside, so removal must take it whole.
        root.lay({"dst/" + gone + "/inner"});
        for (const QString& name : kept)
            root.lay({"dst/" + name});
        DiskFileOperations disk;
        // removeLeftovers answers how many it removed: one here.
        QCOMPARE(disk.removeLeftovers(root.path("dst")), 1);
        QStringList expected = kept;
        expected.sort();
        QStringList names = QDir(root.path("dst")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        QCOMPARE(names, expected);
        // temporaryName carries this process's number, and isLeftover does not take such a name
        // for a leftover.
        QVERIFY(PartialCopies::temporaryName().startsWith(QStringLiteral(".ambrel-partial-%1-").arg(QCoreApplication::applicationPid())));
        QVERIFY(!PartialCopies::isLeftover(PartialCopies::temporaryName()));
    }

    void conflicts()
    {
        Root root;
        root.lay({"src/a", "src/b", "src/c/", "dst/a", "dst/c/"});
        // Reports the sources whose name already exists in dst, in source order: b has no match,
        // and elsewhere/c clashes with dst/c though it does not exist itself.
        const auto found = TransferOperation().conflicts(root.urls({"src/a", "src/b", "src/c", "elsewhere/c"}), root.url(QStringLiteral("dst")));
        QCOMPARE(relatives(found, root), (QStringList{"src/a", "src/c", "elsewhere/c"}));
        // conflicts() only looks; the tree is as laid.
        QCOMPARE(root.tree(), (QStringList{"dst/", "dst/a=dst/a", "dst/c/", "src/", "src/a=src/a", "src/b=src/b", "src/c/"}));
    }

    void resolutions()
    {
        QStringList raws;
        // Each value round-trips through toRaw and conflictResolutionFromRaw, and its title key is
        // "conflict." followed by the raw name.
        for (const auto r : allConflictResolutions) {
            raws << toRaw(r);
            QCOMPARE(conflictResolutionFromRaw(toRaw(r)), std::optional(r));
            QCOMPARE(titleKey(r), QStringLiteral("conflict.") + toRaw(r));
        }
        // The four raw names in the order allConflictResolutions gives them.
        QCOMPARE(raws, (QStringList{"keepBoth", "replace", "skip", "cancel"}));
        // Parsing is case-sensitive: "KeepBoth" is no value.
        QCOMPARE(conflictResolutionFromRaw(QStringLiteral("KeepBoth")), std::nullopt);
        QCOMPARE(defaultConflictResolution, CR::keepBoth);
    }

    // The disk layer on its own: nothing is ever replaced, and a copy that fails half-way leaves
    // no half copy behind.
    void diskNeverReplaces_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("move") << true;
        QTest::newRow("copy") << false;
    }
    void diskNeverReplaces()
    {
        QFETCH(bool, move);
        Root root;
        root.lay({"a", "b", "F/x", "G/"});
        DiskFileOperations disk;
        // Moving or copying onto an existing file fails with EEXIST and overwrites nothing.
        const auto fileOnFile = move ? disk.moveItem(root.path("a"), root.path("b")) : disk.copyItem(root.path("a"), root.path("b"));
        QCOMPARE(fileOnFile.error().code, EEXIST);
        // Folder onto folder fails the same way; there is no merging.
        const auto folderOnFolder = move ? disk.moveItem(root.path("F"), root.path("G")) : disk.copyItem(root.path("F"), root.path("G"));
        QCOMPARE(folderOnFolder.error().code, EEXIST);
        QCOMPARE(root.tree(), (QStringList{"F/", "F/x=F/x", "G/", "a=a", "b=b"}));
        // createFile also refuses a name that is taken.
        QCOMPARE(disk.createFile(root.path("a"), "new").error().code, EEXIST);
        QCOMPARE(root.tree(), (QStringList{"F/", "F/x=F/x", "G/", "a=a", "b=b"}));
    }

    // A copy onto a taken name fails without touching what is there and leaves no temporary,
    // whatever is in the way; a folder or a large file is not even copied first.
    void diskCopyLearnsOfAClash_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("onto");
        QTest::addColumn<bool>("copiedFirst"); // whether copying the contents first is allowed
        QTest::newRow("small file onto a file") << "a" << "b" << true;
        QTest::newRow("small file onto a folder") << "a" << "G" << true;
        // L is a link to a path that does not exist; it still counts as a taken name.
        QTest::newRow("small file onto a dangling link") << "a" << "L" << true;
        QTest::newRow("large file onto a file") << "large.bin" << "b" << false;
        QTest::newRow("folder onto a file") << "F" << "b" << false;
    }
    void diskCopyLearnsOfAClash()
    {
        QFETCH(QString, item);
        QFETCH(QString, onto);
        QFETCH(bool, copiedFirst);
        Root root;
        root.lay({"a", "b", "F/x", "G/"});
        QVERIFY(QFile::link(root.path("nowhere"), root.path("L")));
        QFile large(root.path("large.bin"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        // 1 << 20 is 1 MiB; for this file, as for a folder, no contents may be copied before the
        // clash is found.
        QCOMPARE(large.write(QByteArray(1 << 20, 'x')), qint64(1 << 20));
        large.close();
        const QStringList before = root.tree();
        CountingDisk disk;
        const auto copied = disk.copyItem(root.path(item), root.path(onto));
        QVERIFY(!copied);
        QCOMPARE(copied.error().code, EEXIST);
        // Nothing in the tree changed, so no temporary was left either.
        QCOMPARE(root.tree(), before);
        if (!copiedFirst)
            QCOMPARE(disk.copiedFiles, 0);
    }

    void diskCopyKeepsLinksAndModes()
    {
        Root root;
        root.lay({"F/run.sh", "F/sub/data"});
        QVERIFY(QFile::setPermissions(root.path("F/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The link target is relative, "sub/data"; symLinkTarget resolves it against the link's
        // folder, so in the copy it must point into C.
        QVERIFY(QFile::link(QStringLiteral("sub/data"), root.path("F/link")));
        DiskFileOperations disk;
        QVERIFY(disk.copyItem(root.path("F"), root.path("C")));
        QCOMPARE(QFileInfo(root.path("C/link")).symLinkTarget(), root.path("C/sub/data"));
        // The copy must keep the owner-only mode with the execute bit.
        QCOMPARE(QFile::permissions(root.path("C/run.sh")), QFile::permissions(root.path("F/run.sh")));
        // C/sub/data holds "F/sub/data", the contents laid in the source.
        QVERIFY(root.tree().contains(u"C/sub/data=F/sub/data"));
    }

    void diskCopyFailingHalfWayLeavesNothing()
    {
        Root root;
        root.lay({"F/a", "F/b"});
        // A named pipe in F is what the copy of F is expected to fail on; whatever was copied
        // before it must be gone.
        QCOMPARE(::mkfifo(QFile::encodeName(root.path("F/pipe")).constData(), 0600), 0);
        DiskFileOperations disk;
        QVERIFY(!disk.copyItem(root.path("F"), root.path("C")));
        QVERIFY(!QFileInfo::exists(root.path("C")));
        QVERIFY(root.tree().contains(u"F/a=F/a"));
    }

    // Across volumes a move is a copy and then a removal; the source goes only after a whole copy.
    void diskMoveAcrossVolumes()
    {
        Root root;
        QTemporaryDir other(QStringLiteral("/dev/shm/transfer-XXXXXX"));
        struct stat a, b;
        // Skips unless /dev/shm exists and lies on another device than the root.
        if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
            || ::stat(QFile::encodeName(root.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second volume to move across");
        root.lay({"F/a", "F/sub/b", "G/a"});
        // The named pipe in G makes its cross-volume move fail.
        QCOMPARE(::mkfifo(QFile::encodeName(root.path("G/pipe")).constData(), 0600), 0);
        DiskFileOperations disk;
        QVERIFY(disk.moveItem(root.path("F"), other.filePath(QStringLiteral("F"))));
        QVERIFY(!QFileInfo::exists(root.path("F")));
        QFile moved(other.filePath(QStringLiteral("F/sub/b")));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("F/sub/b"));

        // A copy that cannot be finished leaves the source whole and no partial copy.
        QVERIFY(!disk.moveItem(root.path("G"), other.filePath(QStringLiteral("G"))));
        QVERIFY(!QFileInfo::exists(other.filePath(QStringLiteral("G"))));
        QVERIFY(root.tree().contains(u"G/a=G/a"));
    }

    // A source that cannot be removed is not copied at all, so a paste tried again makes no second
    // copy; when its removal fails anyway before any of it went, the copy goes again.
    void diskMoveAcrossVolumesKeepsOneWholeItem_data()
    {
        QTest::addColumn<QString>("readOnlyFolder");
        QTest::addColumn<QString>("stuckItem");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("copyStays");
        // A read-only folder anywhere in or above the item fails the move with EACCES before
        // anything is copied.
        QTest::newRow("read-only folder inside") << "src/Project/sub" << "" << EACCES << false;
        QTest::newRow("read-only item folder") << "src/Project" << "" << EACCES << false;
        QTest::newRow("read-only parent folder") << "src" << "" << EACCES << false;
        // A file that refuses removal also leaves nothing in the destination, and the source
        // whole.
        QTest::newRow("a file refuses removal") << "" << "Project/sub/b" << EPERM << false;
        // Only when src/Project itself refuses removal, after its contents went, does the copy
        // stay as the one whole item.
        QTest::newRow("the last folder refuses removal") << "" << "src/Project" << EPERM << true;
    }
    void diskMoveAcrossVolumesKeepsOneWholeItem()
    {
        QFETCH(QString, readOnlyFolder);
        QFETCH(QString, stuckItem);
        QFETCH(int, code);
        QFETCH(bool, copyStays);
        Root root;
        QTemporaryDir other(QStringLiteral("/dev/shm/transfer-XXXXXX"));
        struct stat a, b;
        if (!other.isValid() || ::stat(QFile::encodeName(other.path()).constData(), &a) != 0
            || ::stat(QFile::encodeName(root.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second volume to move across");
        root.lay({"src/Project/a", "src/Project/sub/b"});
        const QStringList whole{"src/", "src/Project/", "src/Project/a=src/Project/a", "src/Project/sub/",
                                "src/Project/sub/b=src/Project/sub/b"};
        RefusingDisk disk;
        disk.readOnlyFolder = readOnlyFolder;
        disk.stuckItem = stuckItem;
        const QString target = other.filePath(QStringLiteral("Project"));

        // Two attempts: the second shows that a retry makes no second copy and leaves the source
        // as the first did.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto moved = disk.moveItem(root.path("src/Project"), target);
            QVERIFY(!moved);
            QCOMPARE(moved.error().code, code);
            const QStringList arrived = QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            if (copyStays) {
                // Part of the source went: the copy is the one whole item and stays.
                QCOMPARE(arrived, QStringList{"Project"});
                QCOMPARE(root.tree(), (QStringList{"src/", "src/Project/"}));
                QVERIFY(QFileInfo::exists(other.filePath(QStringLiteral("Project/sub/b"))));
                break;
            }
            QCOMPARE(arrived, QStringList());
            QCOMPARE(root.tree(), whole);
        }
        // A read-only folder must be found before any removal was even asked for.
        if (!readOnlyFolder.isEmpty())
            QCOMPARE(disk.removals, QStringList()); // refused before anything was copied or removed
    }
};

// Runs the cases with a QCoreApplication and no GUI; the moc include below supplies TestTransfer's
// Q_OBJECT code.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_Transfer.moc"
