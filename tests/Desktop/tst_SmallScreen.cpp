// The windows on a real X server of 1024 by 600 with a window manager, a small laptop's screen.
// The welcome guide opens within the screen's area, frame and all; on every step its footer (Back,
// Next or Skip) is on the screen and every control of the step can be scrolled into view; a click
// on Next, where the user sees it, goes on. The settings' action lists keep every row's commands on
// the page whatever the titles, and "Describe an Action" keeps its buttons on the screen. In each
// interface language.
#include "../AI/AIFixture.h"
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "AI/AIActionComposerView.h"
#include "AI/AIActionRow.h"
#include "AI/AIViewModel.h"
#include "AI/ActionInspectorView.h"
#include "AI/PluginPasteView.h"
#include "AIProviders/PluginBridge.h"
#include "AIProviders/AIActionStore.h"
#include "App/CorvishApp.h"
#include "Onboarding/OnboardingView.h"
#include "Rename/SmartRenameWindow.h"
#include "Selection/SelectionToolbarView.h"
#include "Settings/SelectionActionSections.h"
#include "Settings/SettingsView.h"
#include "ViewStyle/ViewStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QImage>

namespace {

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// With AMBREL_SCREENSHOT_DIR set, the whole screen as it is now, under this name.
void screenshot(QScreen* screen, const QString& name)
{
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        screen->grabWindow(0).save(folder + u'/' + name + QStringLiteral(".png"));
}

// Custom AI actions as a user may have them: titles of 211 and 62 characters beside a short one.
QList<AIActionTemplate> actionsWithLongTitles(ActionScope scope)
{
    const QString longest = QStringLiteral("Rewrite the selected paragraph as a formal letter to the county planning "
                                           "office, keep every figure, date and name exactly as written, and end with "
                                           "a polite request for a written answer within thirty working days");
    const QString longer = QStringLiteral("Summarise this for the weekly report in three short sentences.");
    QList<AIActionTemplate> actions;
    for (const QString& title : {longest, longer, QStringLiteral("Shout")}) {
        AIActionTemplate t = AIActionTemplate::polish();
        t.id = AIActionTemplate::newCustomID();
        t.titleKey = title;
        t.isBuiltIn = false;
        t.scope = scope;
        actions << t;
    }
    return actions;
}

// The window is on the screen, and the window manager has framed it.
bool framed(QWidget* window)
{
    return QTest::qWaitForWindowExposed(window, 10000)
        && QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); }, 10000);
}

// A reply of a few words that ends for this reason.
LoopbackHttpServer::Response replyEndedBy(const QByteArray& reason)
{
    return LoopbackHttpServer::Response::events(
        {AIFixture::piece("Hello world"),
         R"(data: {"choices":[{"delta":{"content":"."},"finish_reason":")" + reason + R"("}]})" "\n\n", "data: [DONE]\n\n"});
}

// An error the provider reports inside its reply, in its own words.
LoopbackHttpServer::Response providerError()
{
    return LoopbackHttpServer::Response::events(
        {R"(data: {"error":{"code":502,"message":"Upstream provider disconnected unexpectedly; no tokens were billed"},)"
         R"("choices":[{"delta":{"content":""},"finish_reason":"error"}]})" "\n\n"});
}

// The window as it is now, drawn and handed to the X server, for a picture.
void drawn(QWidget* window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->repaint();
    QCoreApplication::processEvents();
}

// A title of 300 characters in the language, beginning with what looks like markup.
QString longTitle(const QString& language)
{
    const QString words = language == u"en"
        ? QStringLiteral("rewrite the selected paragraph as a formal letter to the county planning office, keep every "
                         "figure, date and name exactly as written, ")
        : QString::fromUtf8("把选中的段落改写成一封写给县规划办公室的正式信函，保留所有数字、日期和名字，");
    QString title = QStringLiteral("<b>Bold</b> ");
    while (title.size() < 300)
        title += words;
    return title.left(300);
}

// Shows the tooltip of `widget` at `at`, as resting the pointer there does; the tip's window,
// shown and exposed.
QWidget* showTip(QWidget* widget, QPoint at)
{
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return nullptr;
    // A focus change of the session arriving late (the window manager moving the focus to a menu
    // just popped up) hides a tip as it hides one under a user's pointer, who hovers again: so a
    // tip counts once it is on the screen, and is asked for again, a few times, until one is.
    const auto shownTip = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == u"qtooltip_label" && top->isVisible() && top->windowHandle()
                && top->windowHandle()->isExposed())
                return top;
        return static_cast<QWidget*>(nullptr);
    };
    for (int hover = 0; hover < 5; ++hover) {
        QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QApplication::sendEvent(widget, &help);
        if (QTest::qWaitFor([&shownTip] { return shownTip() != nullptr; }, 3000))
            return shownTip();
    }
    return nullptr;
}

// The interface languages every window is looked at in.
void eachLanguage()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("zh-Hans") << "zh-Hans";
}

} // namespace

class tst_SmallScreen : public QObject {
    Q_OBJECT

private slots:
    void theWelcomeGuideFits_data()
    {
        eachLanguage();
    }
    void theWelcomeGuideFits()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openOnboarding();
        QPointer<OnboardingView> guide = app.onboardingWindow();
        QVERIFY(framed(guide));
        const QRect area = guide->screen()->availableGeometry();
        QCOMPARE(guide->screen()->size(), QSize(1024, 600));
        QVERIFY2(area.contains(guide->frameGeometry()), qPrintable(text(guide->frameGeometry())));
        auto* scroller = guide->findChild<QScrollArea*>(QStringLiteral("stepArea"));
        QVERIFY(scroller);

        for (OnboardingStep step : onboardingStepCases) {
            guide->flow()->setStep(step);
            QTRY_VERIFY(!guide->isChangingStep());
            const QString where = QStringLiteral("step %1").arg(int(step));
            for (QPushButton* b : {guide->backButton(), guide->nextButton()})
                if (b->isVisible())
                    QVERIFY2(area.contains(onScreen(b)), qPrintable(where + u' ' + b->text() + u' ' + text(onScreen(b))));
            // Every control of the step can be brought into view, and then lies on the screen.
            for (QAbstractButton* control : guide->stepView()->findChildren<QAbstractButton*>()) {
                if (!control->isVisible())
                    continue;
                scroller->ensureWidgetVisible(control, 0, 0);
                const QRect seen = onScreen(scroller->viewport());
                QVERIFY2(seen.contains(onScreen(control)) && area.contains(onScreen(control)),
                         qPrintable(where + u' ' + control->text() + u' ' + text(onScreen(control)) + QStringLiteral(" in ")
                                    + text(seen)));
            }
            scroller->ensureVisible(0, 0);
            QCoreApplication::processEvents();
            screenshot(guide->screen(), QStringLiteral("welcome-guide-%1-%2").arg(int(step)).arg(language));
        }

        // The way on, clicked where the user sees it.
        guide->flow()->setStep(OnboardingStep::privacy);
        QTRY_VERIFY(!guide->isChangingStep());
        QPushButton* next = guide->nextButton();
        const QPoint centre = next->mapToGlobal(next->rect().center());
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                         QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(guide->flow()->step(), OnboardingStep::connectAI, 10000);
        guide->close();
    }

    void theActionListsKeepEveryRowsCommandsOnThePage_data()
    {
        eachLanguage();
    }
    // However long a title, each row of the AI action lists keeps Rename, Inspect and Remove on the
    // page, and each row of the toolbar's list its arrows, its switch and its choices; a shortened
    // title is whole in its tooltip. The settings window at the size it first opens at.
    void theActionListsKeepEveryRowsCommandsOnThePage()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        f.defaults().setString("general.preset", "office"); // every toolbar action listed
        AIActionStore(f.services.userDefaults)
            .save(actionsWithLongTitles(ActionScope::text) + actionsWithLongTitles(ActionScope::files));
        QCOMPARE(actionsWithLongTitles(ActionScope::text).first().titleKey.size(), 211);
        QCOMPARE(actionsWithLongTitles(ActionScope::text)[1].titleKey.size(), 62);
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openSettings();
        QPointer<SettingsView> window = app.settingsWindow();
        QVERIFY(framed(window));
        QCOMPARE(window->size(), QSize(SettingsView::width, SettingsView::height));
        const QRect area = window->screen()->availableGeometry();

        // Every control brought into view lies within the page and on the screen; the page never
        // has to be moved sideways, which it has no scroll bar for.
        const auto allOnThePage = [&](QScrollArea* page, const QList<QWidget*>& controls, const QString& where) {
            QVERIFY2(!controls.isEmpty(), qPrintable(where));
            for (QWidget* control : controls) {
                page->ensureWidgetVisible(control, 0, 0);
                QCoreApplication::processEvents();
                const QRect seen = onScreen(page->viewport());
                QVERIFY2(page->horizontalScrollBar()->value() == 0,
                         qPrintable(where + QStringLiteral(": moved sideways to show ") + control->objectName()));
                QVERIFY2(control->isVisible() && seen.contains(onScreen(control)) && area.contains(onScreen(control)),
                         qPrintable(where + u' ' + control->objectName() + u' ' + text(onScreen(control)) + QStringLiteral(" in ")
                                    + text(seen)));
            }
            page->ensureVisible(0, 0);
        };
        const auto shortened = [&](const QList<QLabel*>& titles) {
            int elided = 0;
            for (QLabel* title : titles) {
                auto* label = qobject_cast<ViewStyle::ElidedLabel*>(title);
                QVERIFY(label);
                if (!label->isElided())
                    continue;
                ++elided;
                QVERIFY(label->shownText().endsWith(QChar(0x2026)));
                QCOMPARE(label->toolTip(), label->text());
            }
            QVERIFY(elided >= 1);
        };

        window->tabs()->setCurrentWidget(window->selection());
        for (const auto& [scopeName, picker] : {std::pair{QStringLiteral("text"), static_cast<SubPageHost*>(window->selection())},
                                                std::pair{QStringLiteral("files"), static_cast<SubPageHost*>(window->finder())}}) {
            window->tabs()->setCurrentWidget(picker);
            if (picker == window->selection())
                window->selection()->setPage(SelectionSettingsView::Page::actions);
            else
                window->finder()->setPage(FinderSettingsView::Page::actions);
            auto* page = window->findChild<QScrollArea*>(QStringLiteral("aiActions:") + scopeName);
            QVERIFY(page);
            QTRY_VERIFY(page->isVisible());
            QList<QWidget*> commands;
            QList<QLabel*> titles;
            for (AIActionRow* row : page->findChildren<AIActionRow*>()) {
                titles << row->findChild<QLabel*>(QStringLiteral("title"));
                for (const char* name : {"rename", "inspect", "remove"})
                    if (auto* command = row->findChild<QPushButton*>(QString::fromLatin1(name)))
                        commands << command;
            }
            QCOMPARE(commands.size(), 9);
            allOnThePage(page, commands, QStringLiteral("actions of ") + scopeName);
            // Reached with Tab, each command is where the user sees it.
            window->activateWindow();
            QTRY_VERIFY(window->isActiveWindow());
            commands.first()->setFocus(Qt::TabFocusReason);
            for (QWidget* command : commands) {
                QTRY_COMPARE(QApplication::focusWidget(), command);
                QVERIFY2(onScreen(page->viewport()).contains(onScreen(command)) && page->horizontalScrollBar()->value() == 0,
                         qPrintable(QStringLiteral("focused out of sight: ") + text(onScreen(command))));
                QTest::keyClick(command, Qt::Key_Tab);
            }
            page->ensureVisible(0, 0);
            shortened(titles);
            screenshot(window->screen(), QStringLiteral("settings-actions-%1-long-titles-%2").arg(scopeName, language));
        }

        window->tabs()->setCurrentWidget(window->selection());
        window->selection()->setPage(SelectionSettingsView::Page::toolbar);
        auto* sections = window->findChild<SelectionActionSections*>();
        QVERIFY(sections);
        QTRY_VERIFY(sections->isVisible());
        QScrollArea* page = nullptr;
        for (QWidget* w = sections; w && !page; w = w->parentWidget())
            page = qobject_cast<QScrollArea*>(w);
        QVERIFY(page);
        QList<QWidget*> controls;
        QList<QLabel*> titles;
        for (SelectionActionRow* row : sections->rows()) {
            titles << row->titleLabel();
            controls << row->upButton() << row->downButton() << row->toggle();
            if (row->options())
                for (QComboBox* box : row->options()->pickers())
                    controls << box;
        }
        allOnThePage(page, controls, QStringLiteral("toolbar list"));
        shortened(titles);
        // The long titles at the end of the list, in the picture.
        page->ensureWidgetVisible(sections->rows().last());
        QCoreApplication::processEvents();
        screenshot(window->screen(), QStringLiteral("settings-toolbar-long-titles-%1").arg(language));
        window->close();
    }

    void theReviewWindowsFit_data()
    {
        eachLanguage();
    }
    // "Add a Plug-in" with a title that looks like markup shows it as written; Inspect of a text
    // that holds two actions refuses to save and says why. Both within the screen, buttons and all.
    void theReviewWindowsFit()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        auto model = f.makeModel();
        CorvishApp app(*model);
        // A local picture the title names: shown as a picture, it would stand in the window.
        QTemporaryDir pictures;
        QImage picture(40, 40, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(pictures.filePath(QStringLiteral("pic.png"))));
        const QString title = QStringLiteral("<b>Bold</b> <font color=red>red</font> <img src='%1' width=40> & more")
                                  .arg(pictures.filePath(QStringLiteral("pic.png")));
        const QString plugin = QStringLiteral("name: Marked\nactions:\n  - title: \"%1\"\n    on: text\n    run: javascript\n"
                                              "    script: x\n  - title: Shrink\n    on: files\n    run: resizeImage\n"
                                              "    maxPixels: 800\n").arg(title);
        const auto manifest = PluginManifest::decode(plugin);
        QVERIFY(manifest);

        PluginImportWindow import;
        import.present(plugin, model->ai());
        PluginPasteView* review = import.window();
        QVERIFY(framed(review));
        const QRect area = review->screen()->availableGeometry();
        QVERIFY2(area.contains(review->frameGeometry()), qPrintable(text(review->frameGeometry())));
        auto* listed = review->findChild<QListWidget*>(QStringLiteral("actions"));
        QCOMPARE(listed->item(0)->text(), title);
        QVERIFY(review->findChild<QPushButton*>(QStringLiteral("add"))->isEnabled());
        screenshot(review->screen(), QStringLiteral("add-a-plugin-markup-title-%1").arg(language));
        review->close();

        model->ai().appendCustomActions(PluginBridge::templates(*manifest));
        const QList<AIActionTemplate> before = model->ai().customActions();
        ActionInspectorView inspector(model->ai(), before.first());
        inspector.setSource(inspector.source() + QStringLiteral("  - title: Extra\n    on: text\n    run: javascript\n    script: x\n"));
        inspector.show();
        QVERIFY(framed(&inspector));
        QVERIFY2(area.contains(inspector.frameGeometry()), qPrintable(text(inspector.frameGeometry())));
        auto* save = inspector.findChild<QPushButton*>(QStringLiteral("save"));
        QVERIFY(!save->isEnabled());
        QVERIFY(area.contains(onScreen(save)));
        QVERIFY(inspector.findChild<QLabel*>(QStringLiteral("noteText"))->isVisible());
        screenshot(inspector.screen(), QStringLiteral("inspect-refuses-two-actions-%1").arg(language));
        inspector.save();
        QCOMPARE(model->ai().customActions(), before);
        inspector.close();
    }

    void smartRenameSaysWhyAFileKeepsItsName_data()
    {
        eachLanguage();
    }
    // A reply the provider's filter stopped, or one cut at the length limit, leaves its file's name
    // as it is and says why; an error the provider reports is said in its own words too.
    void smartRenameSaysWhyAFileKeepsItsName()
    {
        QFETCH(QString, language);
        auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
        defaults->setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        ModuleStrings::setUserDefaults(defaults);
        AIFixture::Model fixture;
        LoopbackHttpServer server;
        AIViewModel& ai = fixture.connectedTo(server);
        server.setHandler([](const LoopbackHttpServer::Request& request) {
            const QString asked = AIFixture::userMessage(request);
            if (asked.contains(QStringLiteral("filtered")))
                return replyEndedBy("content_filter");
            if (asked.contains(QStringLiteral("cut")))
                return replyEndedBy("length");
            return AIFixture::reply({"Quarterly figures for the regional planning committee, second draft"});
        });
        QTemporaryDir folder;
        QList<QUrl> files;
        for (const QString& name : {QStringLiteral("scan of the filtered letter from the county office.pdf"),
                                    QStringLiteral("notes that were cut.txt"), QStringLiteral("IMG_2044.xlsx")}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            files << QUrl::fromLocalFile(file.fileName());
        }
        SmartRenameWindow window;
        window.present(files, ai);
        QVERIFY(framed(window.window()));
        QTRY_COMPARE(window.model()->phase().kind, SmartRenameModel::Phase::Kind::ready);
        QCOMPARE(window.model()->selectedCount(), 1);
        const QRect area = window.window()->screen()->availableGeometry();
        QVERIFY2(area.contains(window.window()->frameGeometry()), qPrintable(text(window.window()->frameGeometry())));
        QTRY_VERIFY(window.window()->findChildren<QLabel*>(QStringLiteral("problemText")).size() == 2);
        for (QLabel* problem : window.window()->findChildren<QLabel*>(QStringLiteral("problemText")))
            QTRY_VERIFY(problem->isVisible());
        drawn(window.window());
        screenshot(window.window()->screen(), QStringLiteral("smart-rename-filtered-and-cut-%1").arg(language));

        server.setHandler([](const LoopbackHttpServer::Request&) { return providerError(); });
        window.present(files, ai);
        QVERIFY(framed(window.window()));
        QTRY_COMPARE(window.model()->phase().kind, SmartRenameModel::Phase::Kind::failed);
        QTRY_VERIFY(window.window()->findChild<QLabel*>(QStringLiteral("failureDetail")));
        QVERIFY(window.window()->findChild<QLabel*>(QStringLiteral("failureDetail"))->text().contains(QStringLiteral("no tokens were billed")));
        QTRY_VERIFY(window.window()->findChild<QLabel*>(QStringLiteral("failureDetail"))->isVisible());
        drawn(window.window());
        screenshot(window.window()->screen(), QStringLiteral("smart-rename-provider-words-%1").arg(language));
        window.close();
    }

    void longTitlesAreShortenedToTheScreen_data()
    {
        eachLanguage();
    }
    // Wherever a long title is shown in a list or a menu, it is shortened to its row and whole, as
    // written, in its tooltip, on the screen: the review of a plug-in of 21 actions names them all,
    // the More menu stays a column on the screen, the export sheet and smart rename's rows do not
    // scroll sideways.
    void longTitlesAreShortenedToTheScreen()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        auto model = f.makeModel();
        CorvishApp app(*model);
        const QString title = longTitle(language);

        // The review of a plug-in of 21 actions, the first with a long title.
        QString plugin = QStringLiteral("name: Many\nactions:\n");
        for (int i = 0; i < 21; ++i)
            plugin += QStringLiteral("  - title: \"%1\"\n    on: text\n    run: javascript\n    script: x\n")
                          .arg(i == 0 ? title : QStringLiteral("Action number %1 of an exported set").arg(i + 1));
        PluginImportWindow import;
        import.present(plugin, model->ai());
        PluginPasteView* review = import.window();
        QVERIFY(framed(review));
        const QRect area = review->screen()->availableGeometry();
        QVERIFY2(area.contains(review->frameGeometry()), qPrintable(text(review->frameGeometry())));
        auto* list = review->findChild<QListWidget*>(QStringLiteral("actions"));
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->count(), 21);
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QVERIFY(area.contains(onScreen(list)));
        drawn(review);
        screenshot(review->screen(), QStringLiteral("add-a-plugin-21-actions-%1").arg(language));
        QWidget* tip = showTip(list->viewport(), list->visualItemRect(list->item(0)).center());
        QVERIFY(tip);
        QCOMPARE(QToolTip::text(), title);
        QVERIFY2(area.contains(tip->geometry()), qPrintable(text(tip->geometry())));
        screenshot(review->screen(), QStringLiteral("tooltip-long-title-%1").arg(language));
        QToolTip::hideText();
        review->close();

        // The export sheet.
        QList<AIActionTemplate> exported = actionsWithLongTitles(ActionScope::text) + actionsWithLongTitles(ActionScope::files);
        exported.first().titleKey = title;
        ActionExportView chooser(exported, {});
        chooser.show();
        // (Framed or not yet: the window manager is slow at times to say what its frame is.)
        QVERIFY(QTest::qWaitForWindowExposed(&chooser, 10000));
        (void)framed(&chooser);
        QVERIFY2(area.contains(chooser.frameGeometry()), qPrintable(text(chooser.frameGeometry())));
        auto* rows = chooser.findChild<QListWidget*>(QStringLiteral("actions"));
        QVERIFY(rows);
        QCOMPARE(rows->horizontalScrollBar()->maximum(), 0);
        drawn(&chooser);
        screenshot(chooser.screen(), QStringLiteral("export-long-titles-%1").arg(language));
        chooser.close();

        // Smart rename's rows, long names and long proposals.
        AIFixture::Model fixture;
        LoopbackHttpServer server;
        AIViewModel& ai = fixture.connectedTo(server);
        server.setHandler([](const LoopbackHttpServer::Request& request) {
            return AIFixture::userMessage(request).contains(QStringLiteral("scan"))
                ? AIFixture::reply({"Minutes of the regional planning committee on the new ring road, with every "
                                    "objection raised by the residents of the northern villages"})
                : AIFixture::reply({QString::fromUtf8("区域规划委员会关于新环城公路的会议纪要，附北部村庄居民提出的全部反对意见和答复")});
        });
        QTemporaryDir folder;
        QList<QUrl> files;
        for (const QString& name :
             {QStringLiteral("scan of the letter from the county office about the ring road and every objection raised "
                             "by the residents, second draft 2024.pdf"),
              QString::fromUtf8("县规划办公室关于环城公路及其所有反对意见的会议纪要扫描件，附北部村庄居民来信和答复第二稿.pdf")}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            files << QUrl::fromLocalFile(file.fileName());
        }
        SmartRenameWindow rename;
        rename.present(files, ai);
        QVERIFY(framed(rename.window()));
        QTRY_COMPARE(rename.model()->phase().kind, SmartRenameModel::Phase::Kind::ready);
        auto* names = rename.window()->findChild<QScrollArea*>(QStringLiteral("list"));
        QVERIFY(names);
        QTRY_VERIFY(names->widget() && names->widget()->isVisible());
        QTRY_COMPARE(names->widget()->width(), names->viewport()->width());
        QCOMPARE(names->horizontalScrollBar()->maximum(), 0);
        drawn(rename.window());
        screenshot(rename.window()->screen(), QStringLiteral("smart-rename-long-names-%1").arg(language));
        rename.close();

        // The More menu, opened from a toolbar near the top of the screen.
        ActionDefinition shout;
        shout.id = QStringLiteral("shout");
        shout.symbolName = QStringLiteral("textformat");
        ActionDefinition lengthy = shout;
        lengthy.id = QStringLiteral("lengthy");
        ActionDefinition copy = shout;
        copy.id = QStringLiteral("copy");
        copy.symbolName = QStringLiteral("doc.on.doc");
        SelectionToolbarView toolbar({shout}, {lengthy, copy},
                                     [&](const ActionDefinition& a) {
                                         return a.id == u"lengthy" ? title : a.id == u"copy" ? QStringLiteral("Copy") : QStringLiteral("Shout");
                                     },
                                     {}, {});
        toolbar.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        toolbar.move(area.topLeft() + QPoint(300, 10));
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar, 10000));
        QMenu* menu = toolbar.moreButton()->menu();
        menu->popup(toolbar.moreButton()->mapToGlobal(QPoint(0, toolbar.moreButton()->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu, 10000));
        QVERIFY2(area.contains(menu->geometry()), qPrintable(text(menu->geometry())));
        QVERIFY2(menu->width() <= area.width() * 6 / 10, qPrintable(text(menu->geometry())));
        QVERIFY(menu->actions().first()->text().endsWith(QChar(0x2026)));
        screenshot(menu->screen(), QStringLiteral("more-menu-long-title-%1").arg(language));
        tip = showTip(menu, menu->actionGeometry(menu->actions().first()).center());
        QVERIFY(tip);
        QCOMPARE(QToolTip::text(), title);
        QVERIFY2(area.contains(tip->geometry()), qPrintable(text(tip->geometry())));
        screenshot(menu->screen(), QStringLiteral("more-menu-tooltip-%1").arg(language));
        QToolTip::hideText();
        menu->hide();
        toolbar.close();

    }

    void describeAnActionFits_data()
    {
        eachLanguage();
    }
    // "Describe an Action" opens within the screen, frame and all, with Cancel and Generate on it;
    // with the list of what a plug-in can do open too, what is above the buttons scrolls.
    void describeAnActionFits()
    {
        QFETCH(QString, language);
        AppFixture f;
        f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openSettings();
        QPointer<SettingsView> window = app.settingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
        AIActionComposerView composer(model->ai(), {}, window);
        composer.show();
        QVERIFY(framed(&composer));
        const QRect area = composer.screen()->availableGeometry();
        QCOMPARE(composer.screen()->size(), QSize(1024, 600));
        QTRY_VERIFY2_WITH_TIMEOUT(area.contains(composer.frameGeometry()), qPrintable(text(composer.frameGeometry())), 5000);
        composer.findChild<QPlainTextEdit*>(QStringLiteral("request"))->setPlainText(QStringLiteral("Make the selection loud"));
        for (bool open : {false, true}) {
            composer.findChild<QToolButton*>(QStringLiteral("capabilities"))->setChecked(open);
            QCoreApplication::processEvents();
            for (const char* name : {"cancel", "generate", "writeItMyself"}) {
                auto* button = composer.findChild<QPushButton*>(QString::fromLatin1(name));
                QVERIFY(button && button->isVisible());
                QVERIFY2(area.contains(onScreen(button)) && composer.rect().contains(button->mapTo(&composer, button->rect().bottomRight())),
                         qPrintable(QString::fromLatin1(name) + u' ' + text(onScreen(button))));
            }
            screenshot(composer.screen(), QStringLiteral("describe-an-action-%1%2").arg(language, open ? QStringLiteral("-capabilities") : QString()));
        }
        composer.close();
        window->close();
    }
};

QTEST_MAIN(tst_SmallScreen)
#include "tst_SmallScreen.moc"
