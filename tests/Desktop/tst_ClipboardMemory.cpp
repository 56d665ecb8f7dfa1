// A large text copied to the clipboard, as the toolbar's Copy does, on a real X server: once
// another program takes the clipboard and the text is let go here, the process holds no more
// memory than before the copy.
#include "DesktopFixture.h"

#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/RequestMemory.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

namespace {

// The address sanitizer brings an allocator of its own, which keeps what is freed a while: the
// process's memory tells nothing of ours under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool measured = false;
#else
constexpr bool measured = true;
#endif

// A change of the clipboard's owner is a round trip to the X server, and the memory is given back
// on the next turn of the event loop after it. A failed QTRY waits three times its bound: kept
// short, every row fails on its own within the test's time.
constexpr int settleMs = 10000;

} // namespace

class tst_ClipboardMemory : public QObject {
    Q_OBJECT

    DesktopFixture m_fixture;

private slots:
    void cleanup() { m_fixture.stopAll(); }

    void aLargeCopyIsGivenBackOnceAnotherProgramTakesTheClipboard_data()
    {
        QTest::addColumn<int>("mib");
        QTest::addColumn<int>("copies"); // one after the other, as a user copies again
        QTest::newRow("one copy of 12 MiB") << 12 << 1;
        QTest::newRow("two copies of 12 MiB") << 12 << 2;
        QTest::newRow("one copy of 24 MiB") << 24 << 1;
    }
    void aLargeCopyIsGivenBackOnceAnotherProgramTakesTheClipboard()
    {
        QFETCH(int, mib);
        QFETCH(int, copies);
        QClipboard* clipboard = QGuiApplication::clipboard();
        Platform::ClipboardPasteboard pasteboard(clipboard);
        // What an earlier row let go is not counted in this one.
        RequestMemory::giveBack();
        const qint64 before = RequestMemory::residentBytes();
        QVERIFY(before > 0);
        const qsizetype size = qsizetype(mib) << 20;
        {
            // The selection was read first: a block as large went and came, as a read's does, and
            // the allocator keeps the next ones of that size in its heap.
            QByteArray read(size * 2, 'r');
            read.clear();
            read.squeeze();
        }
        for (int copy = 0; copy < copies; ++copy) {
            const QByteArray text(size, char('a' + copy));
            Platform::PasteboardItem item;
            item.setData(QString::fromLatin1(Platform::Pasteboard::typeString), text);
            pasteboard.writeItems({item});
        }
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->ownsClipboard(), settleMs);
        QVERIFY2(!measured || RequestMemory::residentBytes() - before > size, qPrintable(QString::number(RequestMemory::residentBytes() - before)));

        // Another program takes the clipboard (in the foreground, ended by the fixture).
        QProcess* other = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                                    QStringLiteral("clipboard")});
        QVERIFY(other);
        other->write("theirs");
        other->closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard->ownsClipboard(), settleMs);
        QCOMPARE(QString::fromUtf8(DesktopFixture::run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                                 QStringLiteral("clipboard")})),
                 QStringLiteral("theirs"));
        QCOMPARE(pasteboard.items().value(0).data(QString::fromLatin1(Platform::Pasteboard::typeString)), QByteArray("theirs"));
        // Back to what it held before, give or take what Qt and the X connection took meanwhile.
        const qint64 slack = 8 << 20;
        if (!measured)
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(RequestMemory::residentBytes() - before < slack,
                                  qPrintable(QStringLiteral("%1 MiB more than before the copy")
                                                 .arg((RequestMemory::residentBytes() - before) >> 20)),
                                  settleMs);
    }
};

QTEST_MAIN(tst_ClipboardMemory)
#include "tst_ClipboardMemory.moc"
