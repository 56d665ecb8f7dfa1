/*
 * Tests the pasteboard interface on a simulated board, on file-backed named boards and on the
 * desktop clipboard. Items written must read back equal, and each write raises the change count by
 * one. Named boards that share one folder are shared between separate DesktopPasteboards
 * instances. A JSON file of base64 data must still read, and is rewritten in the current stored
 * form. The general board must read back text that another client has since put on the clipboard.
 */
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using Platform::Pasteboard;
using Platform::PasteboardItem;

namespace {

// Representations keep the order given, and lists of items compare in order, so the order here
// must match what a board returns.
PasteboardItem item(std::initializer_list<QPair<QString, QByteArray>> reps)
{
    PasteboardItem i;
    for (const auto& r : reps)
        i.representations.append(r);
    return i;
}

// Each call builds a fresh list, so it can be compared against whatever a board hands back.
QList<PasteboardItem> sampleItems()
{
    return {
        item({{Pasteboard::typeString, "first"}, {Pasteboard::typeHTML, "<b>first</b>"}, {"com.example.private", QByteArray("\x00\x01", 2)}}),
        item({{Pasteboard::typeFileURL, "file:///tmp/a.txt"}}),
        item({{Pasteboard::typeString, QString::fromUtf8("第三").toUtf8()}, {Pasteboard::typePNG, QByteArray(16, '\x89')}}),
    };
}

} // namespace

class PasteboardTest : public QObject {
    Q_OBJECT
private slots:
    void saveAndRestore_data();
    void saveAndRestore();
    void namedFilePasteboardIsSharedBetweenInstances();
    void namedFilePasteboardKeepsItsStoredForm();
    void clipboardKeepsTypesOfTheFirstItem();
};

// Each row runs saveAndRestore once: "file" takes a named board in a temporary folder, any other
// kind takes the simulated general board.
void PasteboardTest::saveAndRestore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("simulated") << "simulated";
    QTest::newRow("file-backed named") << "file";
}

void PasteboardTest::saveAndRestore()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    std::shared_ptr<Pasteboard> board;
    if (kind == u"file")
        board = Platform::DesktopPasteboards(dir.path()).named("com.corvish.cut");
    else
        board = Platform::SimulatedPasteboards().general();

    const qint64 start = board->changeCount();
    board->writeItems(sampleItems());
    QCOMPARE(board->changeCount(), start + 1);

    // Save, let something else replace the contents, then restore.
    const auto saved = board->items();
    QCOMPARE(saved, sampleItems());
    // setString replaces every item with a single one, so the three sample items are gone.
    board->setString("temporary");
    QCOMPARE(board->string(), std::optional(QStringLiteral("temporary")));
    QCOMPARE(board->items().size(), 1);
    board->writeItems(saved);
    QCOMPARE(board->items(), sampleItems());
    // Three writes since start: writeItems, setString and writeItems again, each counted once.
    QCOMPARE(board->changeCount(), start + 3);
    QCOMPARE(board->data(Pasteboard::typeFileURL), std::optional(QByteArray("file:///tmp/a.txt")));

    board->clearContents();
    QVERIFY(board->items().isEmpty());
    QCOMPARE(board->string(), std::nullopt);
}

void PasteboardTest::namedFilePasteboardIsSharedBetweenInstances()
{
    // Two instances stand for two processes of the same user.
    QTemporaryDir dir;
    Platform::DesktopPasteboards one(dir.path());
    Platform::DesktopPasteboards two(dir.path());
    one.named("com.corvish.cut")->writeItems(sampleItems());
    QCOMPARE(two.named("com.corvish.cut")->items(), sampleItems());
    // Both instances read the same file in the shared folder, so their change counts agree.
    QCOMPARE(two.named("com.corvish.cut")->changeCount(), one.named("com.corvish.cut")->changeCount());
    QVERIFY(two.named("other")->items().isEmpty());
}

// Other processes read and write the same file; what an earlier version wrote (a JSON document of
// base64 data) still reads, and is written anew in the current form, whatever the types hold.
void PasteboardTest::namedFilePasteboardKeepsItsStoredForm()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("board.json");
    QList<PasteboardItem> items = sampleItems();
    // An item whose type holds quotes, a backslash, a tab, non-ASCII text, a line separator,
    // spaces, digits and a newline, plus an empty item, brings the count to five.
    items << item({{QString::fromUtf8("odd \"type\" \\ \t é \u2028 12 34\n"), QByteArray("x\n3 4\n", 6)}}) << PasteboardItem();
    // As an earlier version wrote it.
    auto document = [&](qint64 changeCount) {
        QJsonArray array;
        for (const auto& i : items) {
            QJsonArray reps;
            for (const auto& [type, bytes] : i.representations)
                reps.append(QJsonObject{{"type", type}, {"data", QString::fromLatin1(bytes.toBase64())}});
            array.append(reps);
        }
        return QJsonDocument(QJsonObject{{"changeCount", changeCount}, {"items", array}}).toJson(QJsonDocument::Compact);
    };
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(document(41));
    }
    Platform::FilePasteboard board(path);
    QCOMPARE(board.changeCount(), 41);
    QCOMPARE(board.items(), items);
    // writeItems answers the new change count: 41 read from the file, plus one.
    QCOMPARE(board.writeItems(items), 42);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The rewritten file starts with the head, then change count 42 and item count 5, each on
        // its own line.
        QVERIFY(f.readAll().startsWith(QByteArray(Platform::FilePasteboard::head) + "42\n5\n"));
    }
    QCOMPARE(board.changeCount(), 42);
    QCOMPARE(board.items(), items);
    // A fresh instance reading the rewritten file gets the same five items back.
    QCOMPARE(Platform::FilePasteboard(path).items(), items);
}

void PasteboardTest::clipboardKeepsTypesOfTheFirstItem()
{
    // QGuiApplication takes argc by reference, so it must be a variable that outlives the
    // application.
    int argc = 1;
    char name[] = "tst";
    char* argv[] = {name};
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    Platform::DesktopPasteboards boards(dir.path());
    auto general = boards.general();
    const qint64 before = general->changeCount();
    general->writeItems(sampleItems());
    QVERIFY(general->changeCount() > before);
    QCOMPARE(general->items(), sampleItems());
    QCOMPARE(general->string(), std::optional(QStringLiteral("first")));
    // Text copied by someone else afterwards is what reads back, however the clipboard's
    // objects happen to be allocated.
    for (int i = 0; i < 20; ++i) {
        general->setString(QStringLiteral("ours %1").arg(i));
        QGuiApplication::clipboard()->setText(QStringLiteral("theirs %1").arg(i));
        QGuiApplication::clipboard()->setText(QStringLiteral("theirs again %1").arg(i));
        // Only the last text set by the other client counts, not ours and not their first.
        QCOMPARE(general->string(), std::optional(QStringLiteral("theirs again %1").arg(i)));
    }
}

QTEST_GUILESS_MAIN(PasteboardTest)
#include "tst_Pasteboard.moc"
