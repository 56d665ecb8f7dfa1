// The files of the application's own state, as another program of the user may leave them: a
// link to elsewhere, a pipe that never delivers, a folder, a file that is too large or not one of
// ours. Nothing here may wait on a pipe or read or write through a link.
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { pipe, linkToAFile, folder, plain };

// Puts `kind` under `path`; a link points at `elsewhere`, a file of "outside" bytes.
bool lay(Kind kind, const QString& path, const QString& elsewhere)
{
    QFile outside(elsewhere);
    if (!outside.open(QIODevice::WriteOnly) || outside.write("outside") != 7)
        return false;
    outside.close();
    switch (kind) {
    case Kind::pipe: return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::linkToAFile: return QFile::link(elsewhere, path);
    case Kind::folder: return QDir().mkpath(path);
    case Kind::plain: {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("plain") == 5;
    }
    }
    return false;
}

// Runs `work` on a thread of its own; false when it did not end within 10 s (it waits on a pipe).
// A writer that comes and goes then lets it go, so that the test ends either way.
bool endsByItself(const std::function<void()>& work, const QString& pipe)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    if (thread->wait(QDeadlineTimer(10000)))
        return true;
    for (int i = 0; i < 100 && !thread->isFinished(); ++i) {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        if (reader >= 0)
            ::close(reader);
        thread->wait(QDeadlineTimer(100));
    }
    thread->wait();
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class StateFileTest : public QObject {
    Q_OBJECT
private slots:
    void onlyAPlainFileIsRead_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("refusal"); // -1: read
        QTest::newRow("a pipe") << Kind::pipe << int(StateFile::Refusal::notRegular);
        QTest::newRow("a link to a file") << Kind::linkToAFile << int(StateFile::Refusal::notRegular);
        QTest::newRow("a folder") << Kind::folder << int(StateFile::Refusal::notRegular);
        QTest::newRow("a plain file") << Kind::plain << -1;
    }
    void onlyAPlainFileIsRead()
    {
        QFETCH(Kind, kind);
        QFETCH(int, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state"));
        QVERIFY(lay(kind, path, dir.filePath(QStringLiteral("elsewhere"))));
        std::expected<QByteArray, StateFile::Refusal> read = std::unexpected(StateFile::Refusal::missing);
        std::expected<QByteArray, StateFile::Refusal> head = std::unexpected(StateFile::Refusal::missing);
        QVERIFY(endsByItself([&] {
            read = StateFile::read(path, 1024);
            head = StateFile::readHead(path, 3);
        }, path));
        if (refusal < 0) {
            QCOMPARE(read, QByteArray("plain"));
            QCOMPARE(head, QByteArray("pla"));
        } else {
            QCOMPARE(read, std::unexpected(StateFile::Refusal(refusal)));
            QCOMPARE(head, std::unexpected(StateFile::Refusal(refusal)));
        }
        QCOMPARE(StateFile::read(dir.filePath(QStringLiteral("none")), 1024), std::unexpected(StateFile::Refusal::missing));
        QCOMPARE(StateFile::read(path, 4), refusal < 0 ? std::unexpected(StateFile::Refusal::tooLarge)
                                                      : std::unexpected(StateFile::Refusal(refusal)));
    }

    // A file written anew replaces whatever was under its name, whole, and never writes through a
    // link: what the link pointed at stays as it was.
    void aFileIsReplacedNeverWrittenThrough_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("a pipe") << Kind::pipe << true;
        QTest::newRow("a link to a file") << Kind::linkToAFile << true;
        QTest::newRow("a plain file") << Kind::plain << true;
        QTest::newRow("a folder") << Kind::folder << false;
    }
    void aFileIsReplacedNeverWrittenThrough()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(lay(kind, path, elsewhere));
        bool written = false;
        QVERIFY(endsByItself([&] { written = StateFile::replace(path, QByteArray("new")); }, path));
        QCOMPARE(written, replaced);
        QCOMPARE(StateFile::read(elsewhere, 64), QByteArray("outside"));
        if (replaced) {
            QCOMPARE(StateFile::read(path, 64), QByteArray("new"));
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), QFile::Permissions());
        }
        // No temporary is left beside it.
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, (QStringList{"elsewhere", "state"}));
    }

    // The pasteboard files other programs can reach: whatever stands under a board's name, a read
    // ends and holds nothing, and a write replaces it without touching what a link points at.
    void aPasteboardFileThatIsNoneHoldsNothing_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes"); // of a plain file
        QTest::newRow("a pipe") << Kind::pipe << QByteArray();
        QTest::newRow("a link to a file") << Kind::linkToAFile << QByteArray();
        QTest::newRow("a folder") << Kind::folder << QByteArray();
        QTest::newRow("a head promising more items than it holds")
            << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n1000000\n1\n";
        QTest::newRow("a representation longer than the file")
            << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n1\n1\n4 900\ntypedata\n";
        QTest::newRow("bytes after the last item") << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n0\nmore";
        QTest::newRow("neither form") << Kind::plain << QByteArray("changeCount 7");
    }
    void aPasteboardFileThatIsNoneHoldsNothing()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("com.corvish.cut.json"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(lay(kind, path, elsewhere));
        if (kind == Kind::plain) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        Platform::FilePasteboard board(path);
        QList<Platform::PasteboardItem> items{Platform::PasteboardItem{}};
        QVERIFY(endsByItself([&] { items = board.items(); }, path));
        QCOMPARE(items, QList<Platform::PasteboardItem>());
        if (kind == Kind::folder)
            return; // nothing can be written in its place
        Platform::PasteboardItem one;
        one.setData(QStringLiteral("com.corvish.cut.at"), "1");
        QVERIFY(endsByItself([&] { board.writeItems({one}); }, path));
        QCOMPARE(board.items(), QList<Platform::PasteboardItem>{one});
        QCOMPARE(StateFile::read(elsewhere, 64), QByteArray("outside"));
    }

    // The settings file: a pipe under its name is not waited on, neither at the start nor when a
    // change is saved; the change is then not kept, and says so.
    void aSettingsFileThatIsAPipeIsNotWaitedOn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.ini"));
        {
            Platform::DesktopUserDefaults defaults(path);
            defaults.setString(QStringLiteral("a.b"), QStringLiteral("kept"));
        }
        Platform::DesktopUserDefaults defaults(path);
        QCOMPARE(defaults.stringValue(QStringLiteral("a.b")), std::optional<QString>(QStringLiteral("kept")));
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QSignalSpy failed(&defaults, &Platform::UserDefaults::saveFailed);
        QVERIFY(endsByItself([&] { defaults.setString(QStringLiteral("a.c"), QStringLiteral("new")); }, path));
        QCOMPARE(failed.size(), 1);
        QVERIFY(endsByItself([&] { Platform::DesktopUserDefaults again(path); }, path));
    }
};

QTEST_GUILESS_MAIN(StateFileTest)
#include "tst_StateFile.moc"
