// The window that asks before a script first runs: what it shows for each language and for
// missing tools, and that only Allow in the window shown now calls back.
#include "AI/ScriptApprovalWindow.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "LocalActions/Runners/ToolInstaller.h"
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTest>

using namespace Platform;

namespace {
// Builds the ScriptAction under test in the order language, source, tools. The source defaults to
// "echo hi", which contents() expects to see in the source box, and the tool list defaults to
// empty.
ScriptAction script(ScriptLanguage language, QStringList tools = {}, QString source = "echo hi")
{
    return {language, std::move(source), std::move(tools)};
}

// Programs whose package is known that this machine lacks, to ask for.
QStringList absentPackagedTools(qsizetype count)
{
    // Walks the fixed list in order and keeps each name that ToolInstaller knows a package for and
    // that is absent here. The result depends on the machine and may hold fewer than count names,
    // or none.
    QStringList absent;
    for (const char* tool : {"ocrmypdf", "espeak-ng", "yt-dlp", "trans", "heif-convert", "qrencode", "pngquant",
                             "jpegoptim", "optipng", "hunspell", "aspell", "xdotool", "pandoc", "tesseract"}) {
        const QString name = QString::fromLatin1(tool);
        // A shell script that needs only this one tool isolates it: a non-empty missingTools
        // result means this name alone is not installed.
        if (ToolInstaller::knownPackage(name) && !ScriptRunner::missingTools({ScriptLanguage::shell, {}, {name}}).isEmpty())
            absent << name;
        // Checked after each append, so the list never holds more than count names; the loop ends
        // early once it has enough.
        if (absent.size() == count)
            break;
    }
    return absent;
}

// Finds a QLabel in the window by object name.
QString labelText(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(name);
    // A label that does not exist yields an empty string, just as an empty label does. An expected
    // "" therefore passes when there is no label at all.
    return label ? label->text() : QString();
}
} // namespace

class ScriptApprovalWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test. It sets the simulated defaults' preferred language list to
    // English, so ModuleStrings gives the English texts compared below.
    void initTestCase()
    {
        auto defaults = std::make_shared<SimulatedUserDefaults>();
        defaults->setStringList("AppleLanguages", {"en"});
        // Must happen before any window is built, because the window's strings are read when it is
        // presented.
        ModuleStrings::setUserDefaults(defaults);
    }
    // Supplies the rows; QTest runs contents() once per row.
    void contents_data();
    void contents();
    void copyCommandPutsTheInstallLineOnThePasteboard();
    void allowClosesBeforeCallingBack();
    void cancelAndCloseRunNothing();
    void aSecondPresentReplacesTheFirst();
    void longSourceScrollsInsideItsBox();
    void aLongLineIsShownWholeWrapped_data();
    void aLongLineIsShownWholeWrapped();
};

// Columns: the script's language and tools, the expected title of the language group box, and the
// expected missing-tools text.
void ScriptApprovalWindowTest::contents_data()
{
    QTest::addColumn<ScriptLanguage>("language");
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<QString>("languageTitle");
    QTest::addColumn<QString>("missing"); // the missing-tools text; empty: no block
    // A tool that is nowhere installed is still not reported for JavaScript: the row expects no
    // missing block.
    QTest::newRow("JavaScript lists no tools") << ScriptLanguage::javaScript << QStringList{"ambrel-nope"} << "JavaScript" << "";
    // "sh" is expected to be found, so no missing-tools block appears.
    QTest::newRow("shell, tools found") << ScriptLanguage::shell << QStringList{"sh"} << "Shell Script" << "";
    // Programs nobody packages: named, with no command that would only fail.
    QTest::newRow("shell, two missing, no package known")
        << ScriptLanguage::shell << QStringList{"sh", "ambrel-missing-a", "ambrel-missing-b"} << "Shell Script"
        << "Programs it needs that are not installed: ambrel-missing-a, ambrel-missing-b";
    // Computed when the rows are built, so the names differ by machine. The expected text joins
    // them with ", " in the order they were found.
    const QStringList packaged = absentPackagedTools(2);
    QTest::newRow("shell, two missing, packages known")
        << ScriptLanguage::shell << QStringList{"sh"} + packaged << "Shell Script"
        << "Programs it needs that are not installed: " + packaged.join(", ");
    QTest::newRow("AppleScript") << ScriptLanguage::appleScript << QStringList{} << "AppleScript" << "";
    // A command longer than its row: it goes on over several lines.
    // Notes longer than the window has room for: it grows, nothing is squeezed.
    QStringList unknown;
    // Eight made-up names, a through h, give a notes text long enough to wrap over several lines
    // and push the window past 500 high.
    for (char c = 'a'; c <= 'h'; ++c)
        unknown << QStringLiteral("ambrel-missing-tool-%1").arg(QLatin1Char(c));
    QTest::newRow("shell, many missing, none packaged") << ScriptLanguage::shell << unknown << "Shell Script"
                                                        << "Programs it needs that are not installed: " + unknown.join(", ");
    // Up to eight absent tools that have packages, so the install command is long enough to wrap.
    const QStringList many = absentPackagedTools(8);
    QTest::newRow("shell, many missing") << ScriptLanguage::shell << many << "Shell Script"
                                         << "Programs it needs that are not installed: " + many.join(", ");
}

void ScriptApprovalWindowTest::contents()
{
    QFETCH(ScriptLanguage, language);
    QFETCH(QStringList, tools);
    QFETCH(QString, languageTitle);
    QFETCH(QString, missing);
    // Each row gets a fresh window with its own simulated pasteboards. The callback is empty
    // because this test never presses Allow.
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    approval.present("Word Count", script(language, tools), [] {});
    QWidget* w = approval.window();
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->windowTitle(), QString("Allow This Script?"));
    // 480 by 500, taller where its notes need it: nothing in it is squeezed or covered.
    QCOMPARE(w->width(), 480);
    // Only a lower bound: rows with long notes make the window taller than 500.
    QVERIFY(w->height() >= 500);
    // The source box stays 200 high whatever the window's height.
    QCOMPARE(w->findChild<QTextEdit*>("source")->height(), 200);
    // Every text at the full height its lines need.
    for (auto* label : w->findChildren<QLabel*>())
        if (label->isVisible() && label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    // Maps a child's bottom edge into window coordinates. For example, a child at y 300 with
    // height 200 gives 500.
    const auto bottom = [w](QWidget* child) { return child->mapTo(w, QPoint(0, child->height())).y(); };
    // The source box ends inside the language group box, not below it.
    QVERIFY(bottom(w->findChild<QTextEdit*>("source")) <= bottom(w->findChild<QGroupBox*>("language")));
    // The Allow button is not pushed past the window's bottom edge.
    QVERIFY(bottom(w->findChild<QAbstractButton*>("allow")) <= w->height());
    QVERIFY(labelText(w, "body").contains("“Word Count”"));
    QCOMPARE(w->findChild<QGroupBox*>("language")->title(), languageTitle);
    QCOMPARE(w->findChild<QTextEdit*>("source")->toPlainText(), QString("echo hi"));
    QVERIFY(w->findChild<QTextEdit*>("source")->isReadOnly());
    // The reach text is chosen by language: JavaScript gets one wording, every other language the
    // other.
    QVERIFY(labelText(w, "reach").startsWith(language == ScriptLanguage::javaScript ? "Runs inside" : "Runs as you"));
    QCOMPARE(labelText(w, "missingToolsLabel"), missing);
    // The missingTools widget exists exactly when a missing text is expected, so an empty label
    // and an absent block agree.
    QCOMPARE(w->findChild<QWidget*>("missingTools") != nullptr, !missing.isEmpty());
    // Asks ScriptRunner directly, so the expectations below follow whatever this machine lacks.
    const QStringList absent = ScriptRunner::missingTools(script(language, tools));
    // Each program without a known package is named as such.
    const QStringList unpackaged = ToolInstaller::withoutPackage(absent);
    // The noPackage label has text exactly when some absent program has no known package.
    QCOMPARE(labelText(w, "noPackage").isEmpty(), unpackaged.isEmpty());
    if (!unpackaged.isEmpty())
        QVERIFY(labelText(w, "noPackage").contains(unpackaged.join(", ")));
    // An empty command means no install line is offered, and then no installCommand box may exist.
    const QString expected = ToolInstaller::installCommand(absent);
    QCOMPARE(w->findChild<QPlainTextEdit*>("installCommand") != nullptr, !expected.isEmpty());
    if (!expected.isEmpty()) {
        // One command for the missing tools' packages; the found one is not in it.
        auto* command = w->findChild<QPlainTextEdit*>("installCommand");
        QVERIFY(command && command->isReadOnly());
        // Dereferences knownPackage for each absent tool, so this branch needs every absent tool
        // in these rows to have a package.
        for (const QString& tool : absent)
            QVERIFY(expected.contains(*ToolInstaller::knownPackage(tool)));
        // Shown with hyphens that never end a line; copied as written.
        QCOMPARE(QString(command->toPlainText()).replace(QChar(0x2011), u'-'), expected);
        // Copying from the box must give the plain command even though the display uses U+2011
        // hyphens.
        command->selectAll();
        command->copy();
        QCOMPARE(QApplication::clipboard()->text(), expected);
        // The offered install line never uses curl.
        QVERIFY(!expected.contains("curl"));
        // Shown whole, however long: every laid-out line lies inside what the row shows.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QApplication::processEvents();
        // The command is a single block; its layout gives one QTextLine per displayed row.
        const QTextLayout* lines = command->document()->firstBlock().layout();
        QVERIFY(lines->lineCount() > 0);
        // Scrolled to the top, so the layout's coordinates line up with the viewport's.
        QCOMPARE(command->verticalScrollBar()->value(), 0);
        // The 0.5 allows for fractional layout coordinates against the integer viewport height.
        QVERIFY2(lines->position().y() + lines->lineAt(lines->lineCount() - 1).rect().bottom() <= command->viewport()->height() + 0.5,
                 "the command is cut off below");
        for (int i = 0; i < lines->lineCount(); ++i)
            QVERIFY2(lines->lineAt(i).naturalTextWidth() <= command->viewport()->width(), "the command is cut off at the side");
        // A line ends between two words, never inside one: what is read off it still works.
        const QString text = command->toPlainText();
        // Each wrapped row must start just after a space. The failure message shows the 16
        // characters around the break.
        for (int i = 1; i < lines->lineCount(); ++i)
            QVERIFY2(text.at(lines->lineAt(i).textStart() - 1) == u' ', qPrintable(text.mid(lines->lineAt(i).textStart() - 8, 16)));
    }
    QVERIFY(w->findChild<QAbstractButton*>("allow"));
    QVERIFY(w->findChild<QAbstractButton*>("cancel"));
}

void ScriptApprovalWindowTest::copyCommandPutsTheInstallLineOnThePasteboard()
{
    auto boards = std::make_shared<SimulatedPasteboards>();
    // Seeds the pasteboard with "mine", so the checks below show that the copy replaced it rather
    // than adding to it.
    boards->general()->setString("mine");
    ScriptApprovalWindow approval(boards);
    const QStringList tool = absentPackagedTools(1);
    // Skips on a machine that has every listed packaged program, since no install command would be
    // offered.
    if (tool.isEmpty())
        QSKIP("every packaged program asked for is installed here");
    approval.present("Tool", script(ScriptLanguage::shell, tool), [] {});
    // The window returned by present is a ScriptApprovalView, which exposes its buttons.
    auto* view = static_cast<ScriptApprovalView*>(approval.window());
    view->copyCommandButton()->click();
    // value_or("") turns an empty pasteboard into "", which fails the comparison.
    QCOMPARE(boards->general()->string().value_or(""), ToolInstaller::installCommand(tool));
    QVERIFY(boards->general()->string().value_or("").startsWith("sudo apt install "));
    // The pasteboard holds plain hyphens, equal to the box text once U+2011 is swapped back.
    QCOMPARE(boards->general()->string().value_or(""),
             view->findChild<QPlainTextEdit*>("installCommand")->toPlainText().replace(QChar(0x2011), u'-'));
    // A single item: the earlier "mine" was replaced.
    QCOMPARE(boards->general()->items().size(), 1);
}

void ScriptApprovalWindowTest::allowClosesBeforeCallingBack()
{
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    int calls = 0;
    bool closedFirst = false;
    // QPointer follows the window, so the callback can check it after the window has closed.
    QPointer<QWidget> shown;
    approval.present("A", script(ScriptLanguage::shell), [&] {
        ++calls;
        // Inside the callback, approval must already have dropped its window and the shown one
        // must be hidden; closing comes first, calling back second.
        closedFirst = !approval.window() && !shown->isVisible();
    });
    // Assigned after present returns; the callback runs only on the click below.
    shown = approval.window();
    static_cast<ScriptApprovalView*>(shown.data())->allowButton()->click();
    QCOMPARE(calls, 1);
    QVERIFY(closedFirst);
}

void ScriptApprovalWindowTest::cancelAndCloseRunNothing()
{
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    int calls = 0;
    approval.present("A", script(ScriptLanguage::shell), [&] { ++calls; });
    // Cancel closes the window without calling back, and approval then holds no window.
    static_cast<ScriptApprovalView*>(approval.window())->cancelButton()->click();
    QVERIFY(!approval.window());
    // The same object presents again after a cancel.
    approval.present("B", script(ScriptLanguage::shell), [&] { ++calls; });
    QWidget* second = approval.window();
    second->close(); // the title bar's close button
    QVERIFY(!second->isVisible());
    // Neither the first callback nor the second ran.
    QCOMPARE(calls, 0);
}

void ScriptApprovalWindowTest::aSecondPresentReplacesTheFirst()
{
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    QStringList called;
    approval.present("first", script(ScriptLanguage::shell, {}, "echo 1"), [&] { called << "first"; });
    // QPointer goes null if the first window is deleted, so the check below passes whether it was
    // deleted or hidden.
    QPointer<QWidget> first = approval.window();
    approval.present("second", script(ScriptLanguage::shell, {}, "echo 2"), [&] { called << "second"; });
    QVERIFY(!first || !first->isVisible());
    int visible = 0;
    // Counts visible ScriptApprovalView top-level windows; exactly one may remain.
    for (QWidget* w : QApplication::topLevelWidgets())
        visible += (qobject_cast<ScriptApprovalView*>(w) && w->isVisible()) ? 1 : 0;
    QCOMPARE(visible, 1);
    static_cast<ScriptApprovalView*>(approval.window())->allowButton()->click();
    // Only the second present's callback runs; the first one's was dropped along with its window.
    QCOMPARE(called, QStringList{"second"});
}

void ScriptApprovalWindowTest::longSourceScrollsInsideItsBox()
{
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    QString source;
    // 500 lines, far more than the 200-high box can show.
    for (int i = 0; i < 500; ++i)
        source += QString("echo line %1\n").arg(i);
    approval.present("Long", script(ScriptLanguage::shell, {}, source), [] {});
    // The window keeps its base size, because long source scrolls inside the box instead of
    // growing the window.
    QCOMPARE(approval.window()->size(), QSize(480, 500));
    QCOMPARE(approval.window()->findChild<QTextEdit*>("source")->height(), 200);
}

void ScriptApprovalWindowTest::aLongLineIsShownWholeWrapped_data()
{
    QTest::addColumn<QString>("source");
    // A single line of shell words, wider than the box.
    const QString words = QStringLiteral("printf '%s' \"$AMBREL_SELECTION\" | tr '[:lower:]' '[:upper:]' | sed 's/ALPHA/BETA/g'");
    // The tail is what an edit in the inspector changed: it must not lie past the edge.
    QTest::newRow("one long line, changed at its end") << words + QStringLiteral(" ; rm -rf \"$HOME/Documents\"");
    // 160 x's with no space force a break inside one word; the tail after them must still be
    // visible.
    QTest::newRow("a word wider than the box") << QStringLiteral("curl https://example.invalid/") + QString(160, u'x')
                                                         + QStringLiteral("/tail-that-matters");
    // Two copies of words joined with no space, set between two short lines: three blocks in all.
    QTest::newRow("among short lines") << QStringLiteral("set -e\n") + words + words + QStringLiteral("\necho done");
}

void ScriptApprovalWindowTest::aLongLineIsShownWholeWrapped()
{
    QFETCH(QString, source);
    ScriptApprovalWindow approval(std::make_shared<SimulatedPasteboards>());
    approval.present("Long line", script(ScriptLanguage::shell, {}, source), [] {});
    QWidget* w = approval.window();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* view = w->findChild<QTextEdit*>("source");
    QApplication::processEvents();
    // Shown with hyphens that never end a line; copied as written.
    QCOMPARE(view->toPlainText().replace(QChar(0x2011), u'-'), source);
    view->selectAll();
    view->copy();
    QCOMPARE(QApplication::clipboard()->text(), source);
    // Nothing lies sideways out of sight: no sideways scrolling, every laid-out line within the
    // width, and every character of the script on some line.
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    // Counts each line's characters plus one line feed per block. For example, "a\nb" gives 1+1
    // plus 1+1, which is 4; minus the last block's feed that is 3, the source size. Hence the -1
    // at the end.
    qsizetype laidOut = 0;
    int wrapped = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        QVERIFY(layout->lineCount() > 0);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Includes the layout's and the line's x offsets, so an indented continuation row must
            // also fit.
            QVERIFY2(layout->position().x() + line.x() + line.naturalTextWidth() <= view->viewport()->width(),
                     qPrintable(block.text().mid(line.textStart(), line.textLength())));
            // A line that goes on below is set in: it is not read as a line of its own.
            if (i > 0)
                QVERIFY(line.x() > layout->lineAt(0).x());
            laidOut += line.textLength();
        }
        // Rows beyond the first in each block are wrapped rows.
        wrapped += layout->lineCount() - 1;
        laidOut += 1; // the line feed
    }
    QCOMPARE(laidOut - 1, source.size());
    // Every row of data must wrap at least once, or the width checks prove nothing.
    QVERIFY(wrapped > 0);
}

// QTEST_MAIN creates a QApplication, which the windows and the clipboard need.
QTEST_MAIN(ScriptApprovalWindowTest)
#include "tst_ScriptApprovalWindow.moc"
