// The state of an AI or script run and the card that shows it: spinner, output or failure, and
// which buttons appear in which state.
#include "Selection/AIResultView.h"
#include "Selection/AIRun.h"
#include "../AI/TurnTime.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <functional>

namespace {

using TurnTime::threadMs;
using TurnTime::threadUserMs;
constexpr double turnBoundMs = TurnTime::boundMs;

// About `bytes` of UTF-8 in one paragraph, made of `words` over and over, cut into pieces of
// `pieceLength` characters as a model streams them.
QStringList oneParagraph(const QString& words, qsizetype bytes, qsizetype pieceLength)
{
    QString text;
    while (text.toUtf8().size() < bytes)
        text += words;
    while (text.toUtf8().size() > bytes)
        text.chop(1);
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += pieceLength)
        pieces << text.mid(at, pieceLength);
    return pieces;
}

} // namespace

class AIResultViewTest : public QObject {
    Q_OBJECT
private slots:
    void runStoresEqualValuesSilently();
    void finishKeepsTheOutput();
    void buttonsFollowTheState_data();
    void buttonsFollowTheState();
    void longOutputScrolls_data();
    void longOutputScrolls();
    void aShortOutputWrapsWhereItMust_data();
    void aShortOutputWrapsWhereItMust();
    void buttonsCallTheirFunctions();
    void aHugeOutputIsShownAsABoundedPrefix();
    void thePrefixNeverCutsACharacter_data();
    void thePrefixNeverCutsACharacter();
    void theCardFollowsTheRunAsItStreams();
    void aLongParagraphStreamsAtACostThatGrowsWithTheText_data();
    void aLongParagraphStreamsAtACostThatGrowsWithTheText();
    void theShownReplyIsTheReplyLaidOutAsWritten_data();
    void theShownReplyIsTheReplyLaidOutAsWritten();
};

void AIResultViewTest::runStoresEqualValuesSilently()
{
    AIRun run("Polish");
    QCOMPARE(run.title(), QString("Polish"));
    QVERIFY(run.output().isEmpty());
    QVERIFY(run.isStreaming());
    QVERIFY(!run.failureKey());
    QVERIFY(!run.canRetry());
    QSignalSpy streaming(&run, &AIRun::isStreamingChanged);
    QSignalSpy output(&run, &AIRun::outputChanged);
    run.setStreaming(false);
    run.setStreaming(false);
    QCOMPARE(streaming.size(), 1);
    run.setOutput("a");
    run.setOutput("a");
    run.appendOutput("");
    run.appendOutput("b");
    QCOMPARE(run.output(), QString("ab"));
    QCOMPARE(output.size(), 2);
}

void AIResultViewTest::finishKeepsTheOutput()
{
    AIRun run("Explain");
    run.setOutput("partial");
    QSignalSpy failure(&run, &AIRun::failureKeyChanged);
    run.finish("ai.error.rateLimited", true);
    QCOMPARE(run.failureKey(), std::optional<QString>("ai.error.rateLimited"));
    QVERIFY(run.canRetry());
    QVERIFY(!run.isStreaming());
    QCOMPARE(run.output(), QString("partial"));
    run.finish("ai.error.rateLimited", true);
    QCOMPARE(failure.size(), 1);
}

void AIResultViewTest::buttonsFollowTheState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("canReplace");
    QTest::addColumn<QString>("shown");   // buttons shown, in order
    QTest::addColumn<bool>("copyEnabled");
    QTest::addColumn<bool>("spinner");
    QTest::newRow("streaming, replaceable") << "streaming" << true << "copy close" << false << true;
    QTest::newRow("finished, replaceable") << "finished" << true << "replace append copy close" << true << false;
    QTest::newRow("finished, read-only") << "finished" << false << "copy close" << true << false;
    // Nothing to write back: Replace would only delete the selection.
    QTest::newRow("finished empty, replaceable") << "empty" << true << "copy close" << true << false;
    QTest::newRow("finished blank, replaceable") << "blank" << true << "copy close" << true << false;
    QTest::newRow("failed, retryable") << "retryable" << true << "retry close" << false << false;
    QTest::newRow("failed, final") << "failed" << true << "close" << false << false;
    QTest::newRow("failed, with what it said") << "said" << true << "close" << false << false;
}

void AIResultViewTest::buttonsFollowTheState()
{
    QFETCH(QString, state);
    QFETCH(bool, canReplace);
    QFETCH(QString, shown);
    QFETCH(bool, copyEnabled);
    QFETCH(bool, spinner);
    AIRun run("Polish");
    run.setOutput("Some text that was written");
    if (state == "empty" || state == "blank")
        run.setOutput(state == "empty" ? "" : " \n\t ");
    if (state == "finished" || state == "empty" || state == "blank")
        run.setStreaming(false);
    else if (state == "retryable")
        run.finish("ai.error.timedOut", true);
    else if (state == "failed")
        run.finish("ai.error.contentFiltered", false);
    else if (state == "said")
        run.finish("script.error.failed", false, "sh: 2: nope: not found");
    AIResultView view(&run, canReplace, {}, [](const QString& key) { return "text of " + key; });
    QStringList visible;
    for (const char* name : {"replace", "append", "copy", "retry", "close"})
        if (view.button(name)->isVisibleTo(&view))
            visible << name;
    QCOMPARE(visible.join(' '), shown);
    if (view.button("copy")->isVisibleTo(&view))
        QCOMPARE(view.button("copy")->isEnabled(), copyEnabled);
    QCOMPARE(view.isSpinnerShown(), spinner);
    auto* failure = view.findChild<QLabel*>("failure");
    auto* output = view.findChild<QWidget*>("output");
    if (state == "retryable" || state == "failed" || state == "said") {
        QVERIFY(failure->isVisibleTo(&view));
        QCOMPARE(failure->text(), "text of " + *run.failureKey());
        QVERIFY(!output->isVisibleTo(&view)); // the output is hidden, whatever it held
        QVERIFY(!view.isScrolling());
        // Under the failure only what the run said of it, never a part of a reply.
        QCOMPARE(view.failureDetailText(), state == "said" ? QString("sh: 2: nope: not found") : QString());
    } else {
        QVERIFY(!failure->isVisibleTo(&view));
        QCOMPARE(view.inlineText(), run.output());
        QCOMPARE(view.failureDetailText(), QString());
    }
    QCOMPARE(view.button("close")->text(), QString("Close"));
    QCOMPARE(view.sizeHint().width(), 420);
}

void AIResultViewTest::longOutputScrolls_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("320 characters") << QString(320, u'x') << false;
    QTest::newRow("321 characters") << QString(321, u'x') << true;
    // Each "é" is two code units but one character.
    QTest::newRow("320 combined characters") << QString("e\u0301").repeated(320) << false;
}

void AIResultViewTest::longOutputScrolls()
{
    QFETCH(QString, output);
    QFETCH(bool, scrolls);
    AIRun run("Summarize");
    run.setOutput(output);
    run.setStreaming(false);
    AIResultView view(&run, false, {}, {});
    QCOMPARE(view.isScrolling(), scrolls);
    if (scrolls) {
        QCOMPARE(view.findChild<QWidget*>("scroll")->height(), 220);
        QVERIFY(view.sizeHint().height() < 460);
    }
}

void AIResultViewTest::aHugeOutputIsShownAsABoundedPrefix()
{
    // What the script runner keeps of a script that printed 100 MB: its first 4 MiB, in lines.
    const QString line = QStringLiteral("0123456789 abcdefghij klmnopqrstuvwxyz ").repeated(2) + u'\n';
    QString output;
    while (output.size() < 4 * 1024 * 1024)
        output += line;
    AIRun run("Dump");
    run.setOutput(output);
    run.setStreaming(false);
    AIResultView view(&run, true, {}, {});
    QVERIFY(view.isScrolling());
    // Shown a part at a time, the whole prefix within a few turns.
    QTRY_VERIFY(view.scrolledText().endsWith(QChar(0x2026)));
    const QString shown = view.scrolledText();
    // Only a card's worth is laid out; the run keeps every character for Copy and Replace.
    QVERIFY2(shown.size() <= AIResultView::displayLimit + 1, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(output.startsWith(shown.chopped(1)));
    QCOMPARE(run.output(), output);
    QVERIFY(view.button("replace")->isVisibleTo(&view));
    QVERIFY(view.sizeHint().height() < 460);
}

void AIResultViewTest::thePrefixNeverCutsACharacter_data()
{
    const qsizetype limit = AIResultView::displayLimit;
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("shown");
    const QString before(limit - 1, u'a');
    QTest::newRow("at the limit") << QString(limit, u'a') << QString(limit, u'a');
    QTest::newRow("one past") << QString(limit + 1, u'a') << QString(limit, u'a') + QChar(0x2026);
    // A character of two units, and one of a letter and its accent, across the limit.
    QTest::newRow("surrogate pair") << before + QStringLiteral("\U0001F600 tail") << before + QChar(0x2026);
    QTest::newRow("combining accent") << before + QStringLiteral("e\u0301 tail") << before + QChar(0x2026);
}

void AIResultViewTest::thePrefixNeverCutsACharacter()
{
    QFETCH(QString, output);
    QFETCH(QString, shown);
    QCOMPARE(AIResultView::shownText(output), shown);
}

void AIResultViewTest::aShortOutputWrapsWhereItMust_data()
{
    QTest::addColumn<QString>("output");
    const QString url = "https://example.org/" + QString(81, u'a');
    QVERIFY(url.size() == 101);
    QTest::newRow("a link of 101 characters") << url;
    QTest::newRow("a path") << "/home/someone/report_2024_final_version_with_all_the_appendices_and_every_correction_v12.pdf";
    QTest::newRow("words, then a long word") << "See " + url + " for more";
    QTest::newRow("Chinese") << QString("这是一段没有空格的中文回复").repeated(4);
}

void AIResultViewTest::aShortOutputWrapsWhereItMust()
{
    // Inline (not over 320 characters), but wider than the card on one line: it goes on over as
    // many lines as it needs, inside the card, and the card grows to hold them.
    QFETCH(QString, output);
    AIRun run("Explain");
    run.setOutput(output);
    run.setStreaming(false);
    AIResultView view(&run, true, {}, {});
    view.resize(view.sizeHint());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!view.isScrolling());
    QCOMPARE(view.inlineText(), output);
    auto* shown = view.findChild<QWidget*>("output");
    QVERIFY(shown->isVisibleTo(&view));
    QVERIFY(shown->geometry().right() < view.width());
    const QFontMetrics metrics(shown->font());
    const int oneLine = metrics.horizontalAdvance(output);
    QVERIFY2(oneLine > shown->width(), "the fixture must not fit on one line");
    const int lines = oneLine / shown->width() + 1;
    QVERIFY2(shown->height() >= lines * metrics.lineSpacing(),
             qPrintable(QString("%1 high for %2 lines").arg(shown->height()).arg(lines)));
    // It needs no more width than it has: what does not fit on a line goes on the next one.
    QVERIFY2(shown->minimumSizeHint().width() <= shown->width(),
             qPrintable(QString("needs %1, has %2").arg(shown->minimumSizeHint().width()).arg(shown->width())));
    // Every character lies inside what is shown, as a screen reader finds it too.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(reader && reader->textInterface());
    QCOMPARE(reader->textInterface()->characterCount(), output.size());
    const QRect visible(shown->mapToGlobal(QPoint(0, 0)), shown->size());
    for (int i = 0; i < output.size(); ++i) {
        const QRect character = reader->textInterface()->characterRect(i);
        QVERIFY2(visible.contains(character.center()),
                 qPrintable(QString("character %1 at %2,%3; shown %4,%5 %6 × %7").arg(i).arg(character.x())
                                .arg(character.y()).arg(visible.x()).arg(visible.y()).arg(visible.width())
                                .arg(visible.height())));
    }
    QCOMPARE(view.sizeHint().height(), view.heightForWidth(420));
}

void AIResultViewTest::buttonsCallTheirFunctions()
{
    AIRun run("Polish");
    run.setStreaming(false);
    QStringList pressed;
    AIResultView::Actions actions{
        [&] { pressed << "replace"; }, [&] { pressed << "append"; }, [&] { pressed << "copy"; },
        [&] { pressed << "retry"; },   [&] { pressed << "close"; },
    };
    AIResultView view(&run, true, actions, {});
    for (const char* name : {"close", "copy", "append", "replace"})
        view.button(name)->click();
    run.finish("ai.error.serverError", true);
    view.button("retry")->click();
    QCOMPARE(pressed, (QStringList{"close", "copy", "append", "replace", "retry"}));
}

void AIResultViewTest::theCardFollowsTheRunAsItStreams()
{
    AIRun run("Translate");
    AIResultView view(&run, true, {}, {});
    const int emptyHeight = view.sizeHint().height();
    // What came is shown in the next turn of the loop.
    run.appendOutput("```\nBonjour");
    QTRY_COMPARE(view.inlineText(), QString("```\nBonjour"));
    run.appendOutput(QString(400, u'a'));
    QVERIFY(view.isScrolling());
    QTRY_COMPARE(view.scrolledText(), "```\nBonjour" + QString(400, u'a'));
    run.appendOutput(" et la suite");
    QTRY_COMPARE(view.scrolledText(), "```\nBonjour" + QString(400, u'a') + " et la suite");
    QVERIFY(view.sizeHint().height() > emptyHeight);
    run.setOutput("Bonjour");
    run.setStreaming(false);
    QVERIFY(!view.isScrolling());
    QVERIFY(!view.isSpinnerShown());
    QVERIFY(view.button("replace")->isVisibleTo(&view));
}

void AIResultViewTest::aLongParagraphStreamsAtACostThatGrowsWithTheText_data()
{
    // 64 KiB without a line break, as code, JSON, a translation of a long paragraph, Chinese or
    // base64 come, in pieces of a few characters.
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("pieceLength");
    QTest::addColumn<int>("piecesPerTurn"); // what one read of the socket hands on
    QTest::newRow("words, a few pieces a turn") << "lorem ipsum dolor sit amet, " << 4 << 8;
    QTest::newRow("words, a full read a turn") << "lorem ipsum dolor sit amet, " << 4 << 1000;
    QTest::newRow("Chinese") << QString::fromUtf8("这是一段没有换行的中文回复，") << 2 << 8;
    QTest::newRow("base64") << "QW1icmVsIHJlcGx5IGluIGJhc2U2NA" << 4 << 8;
}

void AIResultViewTest::aLongParagraphStreamsAtACostThatGrowsWithTheText()
{
    // However long its paragraph grows, no turn of the loop takes the main thread long: the card
    // neither lays the whole paragraph out again for each piece nor copies the reply.
    QFETCH(QString, words);
    QFETCH(int, pieceLength);
    QFETCH(int, piecesPerTurn);
    const QStringList pieces = oneParagraph(words, 64 * 1024, pieceLength);
    AIRun run("Translate");
    AIResultView view(&run, true, {}, {});
    view.resize(view.sizeHint());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The longest turn by the time the thread ran its own code, and all it ran then.
    double longest = 0;
    double longestInAll = 0;
    const auto turn = [&](const std::function<void()>& work) {
        const double before = threadUserMs();
        const double beforeInAll = threadMs();
        work();
        QCoreApplication::processEvents();
        if (threadUserMs() - before > longest) {
            longest = threadUserMs() - before;
            longestInAll = threadMs() - beforeInAll;
        }
    };
    for (qsizetype at = 0; at < pieces.size(); at += piecesPerTurn)
        turn([&] {
            for (const QString& piece : pieces.mid(at, piecesPerTurn))
                run.appendOutput(piece);
        });
    const QString reply = pieces.join(QString());
    QVERIFY(view.isScrolling());
    QElapsedTimer waited;
    waited.start();
    while (view.scrolledText() != reply && waited.elapsed() < 60000)
        turn([] {});
    QCOMPARE(view.scrolledText(), reply);
    qInfo("the longest turn took %.1f ms of the main thread in its own code, %.1f ms in all", longest, longestInAll);
    QVERIFY2(longest < turnBoundMs, qPrintable(QStringLiteral("a turn took %1 ms of the main thread in its own code, %2 ms in all")
                                                   .arg(longest)
                                                   .arg(longestInAll)));
}

void AIResultViewTest::theShownReplyIsTheReplyLaidOutAsWritten_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("pieceLength");
    QTest::newRow("words in one paragraph") << oneParagraph("lorem ipsum dolor sit amet, ", 20000, 4).join(QString()) << 4;
    QTest::newRow("Chinese in one paragraph") << oneParagraph(QString::fromUtf8("这是一段没有换行的中文回复，"), 20000, 2).join(QString()) << 2;
    QTest::newRow("one word wider than the card") << QString(12000, u'x') << 7;
    QTest::newRow("paragraphs, one of them long")
        << "A short first paragraph.\n\n" + QString("Then a long one with an accent, caf\u00e9, ").repeated(300)
               + "\nAnd a last line without its break"
        << 5;
    QTest::newRow("Arabic in one paragraph") << QString::fromUtf8("هذا نص طويل بدون فواصل أسطر، ").repeated(400) << 3;
}

void AIResultViewTest::theShownReplyIsTheReplyLaidOutAsWritten()
{
    // The card lays a reply out as one would lay out its paragraphs, and what the user selects
    // and copies out of it is the reply, character for character.
    QFETCH(QString, reply);
    QFETCH(int, pieceLength);
    AIRun run("Explain");
    AIResultView view(&run, true, {}, {});
    view.resize(view.sizeHint());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (qsizetype at = 0; at < reply.size(); at += pieceLength) {
        run.appendOutput(reply.mid(at, pieceLength));
        if (at % (pieceLength * 16) == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(view.scrolledText(), reply, 30000);

    auto* shown = view.findChild<QPlainTextEdit*>("scroll");
    QVERIFY(shown);
    shown->selectAll();
    shown->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), reply);

    // Where each line begins, in the reply's characters: as shown, and as the paragraphs laid
    // out whole at the width and in the font of the view.
    QTextDocument* document = shown->document();
    QList<qsizetype> shownLines;
    qsizetype offset = 0; // of the block in the reply
    qreal width = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        document->documentLayout()->blockBoundingRect(block); // laid out, in sight or not
        QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            shownLines << offset + layout->lineAt(i).textStart();
            width = std::max(width, layout->lineAt(i).width());
        }
        offset += block.length() - 1;
        // A break of the reply's own is one of its characters.
        if (offset < reply.size() && reply.at(offset) == u'\n')
            ++offset;
    }
    QCOMPARE(offset, reply.size());
    QList<qsizetype> wholeLines;
    offset = 0;
    for (const QString& paragraph : reply.split(u'\n')) {
        QTextLayout layout(paragraph, document->defaultFont());
        layout.setTextOption(document->defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            wholeLines << offset + line.textStart();
        }
        layout.endLayout();
        offset += paragraph.size() + 1;
    }
    QCOMPARE(shownLines, wholeLines);
}

QTEST_MAIN(AIResultViewTest)
#include "tst_AIResultView.moc"
