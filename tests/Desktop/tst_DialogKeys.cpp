// The keys of our windows on a real X server, typed as a user types them (xdotool): Escape and
// Ctrl+W close, Return presses the focused button or the window's main action, each window opens
// with its focus on the first thing to do; the settings window grows and keeps its size.
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "AI/AIActionComposerView.h"
#include "AI/ActionInspectorView.h"
#include "AI/PluginPasteView.h"
#include "AI/ScriptApprovalWindow.h"
#include "App/AlertPresenter.h"
#include "App/AppModel.h"
#include "App/CorvishApp.h"
#include "Onboarding/OnboardingSteps.h"
#include "Onboarding/OnboardingView.h"
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "Rename/SmartRenameWindow.h"
#include "Settings/SettingsView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

// Brings the window to the front on the server and waits until Qt knows it is active.
bool activeOnScreen(QWidget* window)
{
    if (!window || !QTest::qWaitForWindowExposed(window, 10000))
        return false;
    // Asked again while the window manager lets the request go (busy, or just started).
    return DesktopFixture::activate(window->winId()) && QTest::qWaitForWindowActive(window, 10000);
}

bool type(const QString& keys)
{
    return DesktopFixture::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// With AMBREL_SCREENSHOT_DIR set, the screen as it is now, under this name.
void screenshot(const QString& name)
{
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QTest::qWait(700); // let a step's cross-fade settle in the picture; nothing is checked after it
    DesktopFixture::run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                   folder + u'/' + name + QStringLiteral(".png")});
}

} // namespace

class tst_DialogKeys : public QObject {
    Q_OBJECT

private slots:
    // One convention in every window: Escape and Ctrl+W close it, also with the focus in a text.
    void everyWindowClosesOnEscapeAndCtrlW_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("keys");
        for (const char* window : {"guide", "approval", "add a plug-in", "imported plug-in", "composer", "inspector",
                                   "export", "smart rename", "alert"})
            for (const char* keys : {"Escape", "ctrl+w"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(window), QLatin1String(keys))))
                    << QString::fromLatin1(window) << QString::fromLatin1(keys);
    }
    void everyWindowClosesOnEscapeAndCtrlW()
    {
        QFETCH(QString, window);
        QFETCH(QString, keys);
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        const AIActionTemplate shout = AIActionTemplate::script(
            QStringLiteral("ai.custom.SHOUT"), QStringLiteral("Shout"), QStringLiteral("textformat"), ActionScope::text,
            std::nullopt, {ScriptLanguage::shell, QStringLiteral("tr a-z A-Z"), {}}, true);
        model->ai().setCustomActions({shout});
        ScriptApprovalWindow approval(std::make_shared<Platform::SimulatedPasteboards>());
        PluginImportWindow import;
        SmartRenameWindow rename;
        std::unique_ptr<QWidget> owned;
        QPointer<QWidget> shown;
        if (window == u"guide") {
            app.openOnboarding();
            shown = app.onboardingWindow();
        } else if (window == u"approval") {
            approval.present(QStringLiteral("Shout"), {ScriptLanguage::shell, QStringLiteral("tr a-z A-Z"), {}}, [] {});
            shown = approval.window();
        } else if (window == u"add a plug-in") {
            owned = std::make_unique<PluginPasteView>(model->ai(), PluginPasteView::Options{});
        } else if (window == u"imported plug-in") {
            import.present(QStringLiteral("name: Loud\nactions:\n  - title: Shout\n    on: text\n    script: tr a-z A-Z\n"),
                           model->ai());
            shown = import.window();
        } else if (window == u"composer") {
            owned = std::make_unique<AIActionComposerView>(model->ai());
        } else if (window == u"inspector") {
            owned = std::make_unique<ActionInspectorView>(model->ai(), shout);
        } else if (window == u"export") {
            owned = std::make_unique<ActionExportView>(QList<AIActionTemplate>{shout}, [](const PluginManifest&) {});
        } else if (window == u"smart rename") {
            rename.present({QUrl::fromLocalFile(QStringLiteral("/tmp/ambrel-rename-a.txt"))}, model->ai());
            shown = rename.window();
        } else if (window == u"alert") {
            DesktopAlertPresenter().showAlert(QStringLiteral("The script ended with an error."));
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(top) && top->isVisible())
                    shown = top;
        }
        if (owned) {
            owned->show();
            shown = owned.get();
        }
        QVERIFY(shown);
        QVERIFY(activeOnScreen(shown));
        // A text with the focus keeps neither key to itself.
        if (auto* text = shown->findChild<QPlainTextEdit*>(); text && text->isVisible() && text->isEnabled()) {
            text->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(text));
        }
        QVERIFY(type(keys));
        QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 10000);
    }

    void settingsCloseOnEscapeAndCtrlW_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("fromATextField");
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Ctrl+W") << "ctrl+w" << false;
        QTest::newRow("Escape in a text field") << "Escape" << true;
        QTest::newRow("Ctrl+W in a text field") << "ctrl+w" << true;
    }
    void settingsCloseOnEscapeAndCtrlW()
    {
        QFETCH(QString, keys);
        QFETCH(bool, fromATextField);
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openSettings();
        QPointer<SettingsView> window = app.settingsWindow();
        QVERIFY(activeOnScreen(window));
        // Opened on its first thing to do: the tabs.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->tabs()->tabBar()));
        if (fromATextField) {
            auto* field = window->general()->findChild<QLineEdit*>();
            QVERIFY(field);
            field->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        }
        QVERIFY(type(keys));
        QTRY_VERIFY_WITH_TIMEOUT(!window, 10000);
    }

    // It grows as the user pulls it, never below the size its pages were drawn for, and the next
    // window opens at the size the last one had.
    void settingsGrowAndKeepTheirSize()
    {
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openSettings();
        QPointer<SettingsView> window = app.settingsWindow();
        QVERIFY(activeOnScreen(window));
        QCOMPARE(window->size(), QSize(SettingsView::width, SettingsView::height));
        const QString id = QString::number(window->winId());
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QStringLiteral("900"),
                                         QStringLiteral("780")}));
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(900, 780), 10000);
        screenshot(QStringLiteral("settings-enlarged"));
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("windowsize"), id, QStringLiteral("300"), QStringLiteral("200")}));
        // Asked for less than its smallest size: the window manager keeps it there.
        QTRY_VERIFY_WITH_TIMEOUT(window->size() != QSize(900, 780), 10000);
        QCOMPARE(window->size(), QSize(SettingsView::width, SettingsView::height));
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QStringLiteral("840"),
                                         QStringLiteral("700")}));
        QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(840, 700), 10000);
        window->close();
        QTRY_VERIFY(!window);

        app.openSettings();
        QVERIFY(activeOnScreen(app.settingsWindow()));
        QCOMPARE(app.settingsWindow()->size(), QSize(840, 700));
        // And at the next start.
        CorvishApp next(*model);
        next.openSettings();
        QCOMPARE(next.settingsWindow()->size(), QSize(840, 700));
    }

    // The guide opens with its focus on its button; Return presses the focused button, else the
    // step's main action; Escape closes it.
    void theGuideAnswersTheKeys()
    {
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openOnboarding();
        OnboardingView* guide = app.onboardingWindow();
        QVERIFY(activeOnScreen(guide));
        QVERIFY(guide->flow());
        QCOMPARE(guide->flow()->step(), OnboardingStep::welcome);
        auto* welcome = qobject_cast<WelcomeStep*>(guide->stepView());
        QVERIFY(welcome);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(welcome->startButton()));
        screenshot(QStringLiteral("guide-welcome"));

        QVERIFY(type(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(guide->flow()->step(), OnboardingStep::preset, 10000);
        auto* preset = qobject_cast<PresetStep*>(guide->stepView());
        QVERIFY(preset);
        // The first preset has the focus; Return chooses it and goes on.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(preset->row(UsagePreset::everyday)));
        screenshot(QStringLiteral("guide-preset"));
        QVERIFY(type(QStringLiteral("Tab")));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(preset->row(UsagePreset::developer)));
        QVERIFY(type(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(guide->flow()->step(), OnboardingStep::finderPermission, 10000);
        QCOMPARE(model->preset(), UsagePreset::developer);

        // Return on the footer's focused Back goes back.
        guide->backButton()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(guide->backButton()));
        screenshot(QStringLiteral("guide-back-focused"));
        QVERIFY(type(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(guide->flow()->step(), OnboardingStep::preset, 10000);

        QVERIFY(type(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!guide->isVisible(), 10000);
        QVERIFY(!model->hasCompletedOnboarding());
    }

    // Return held down on a provider's card, the keyboard repeating it: its page opens once.
    void aHeldReturnOpensTheProvidersPageOnce()
    {
        AppFixture f;
        auto model = f.makeModel();
        CorvishApp app(*model);
        app.openOnboarding();
        OnboardingView* guide = app.onboardingWindow();
        QVERIFY(activeOnScreen(guide));
        guide->flow()->setStep(OnboardingStep::connectAI);
        auto* step = qobject_cast<ConnectAIStep*>(guide->stepView());
        QVERIFY(step);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(step->card(AIProviderID::openRouter)));
        // The key as this process receives it, before anything of ours decides on it: its
        // repeats (marked as such, or a press at the moment of the release before it, as X sends
        // a repeat; an event is seen once by each widget it is passed up to, told apart by its
        // time), and a Shift typed after it is let go, which comes after all of it.
        struct Held : QObject {
            QSet<quint64> repeats;
            quint64 releasedAt = 0;
            bool shiftTyped = false;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
                    return false;
                const auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Shift && event->type() == QEvent::KeyRelease)
                    shiftTyped = true;
                if (key->key() != Qt::Key_Return)
                    return false;
                if (event->type() == QEvent::KeyPress && (key->isAutoRepeat() || key->timestamp() == releasedAt))
                    repeats.insert(key->timestamp());
                if (event->type() == QEvent::KeyRelease)
                    releasedAt = key->timestamp();
                return false;
            }
        } held;
        qApp->installEventFilter(&held);
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("keydown"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(held.repeats.size() >= 10, 10000);
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("keyup"), QStringLiteral("Return")}));
        QVERIFY(type(QStringLiteral("Shift_L")));
        QTRY_VERIFY_WITH_TIMEOUT(held.shiftTyped, 10000);
        qApp->removeEventFilter(&held);
        QCOMPARE(f.workspace().openedURLs, QList<QUrl>{QUrl(ConnectAIStep::openRouterKeys)});
        // Pressed again, it opens again.
        QVERIFY(type(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(f.workspace().openedURLs.size(), 2, 10000);
    }

    // Escape declines a script as Cancel does; the window opens on Cancel, so that Return
    // allows nothing.
    void aScriptIsDeclinedByTheKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Return on the first focus") << "Return";
    }
    void aScriptIsDeclinedByTheKeys()
    {
        QFETCH(QString, keys);
        ScriptApprovalWindow approval(std::make_shared<Platform::SimulatedPasteboards>());
        int approved = 0;
        approval.present(QStringLiteral("Shout"), {ScriptLanguage::shell, QStringLiteral("tr a-z A-Z"), {}},
                         [&] { ++approved; });
        QPointer<QWidget> window = approval.window();
        QVERIFY(activeOnScreen(window));
        auto* view = qobject_cast<ScriptApprovalView*>(window.data());
        QVERIFY(view);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view->cancelButton()));
        QVERIFY(type(keys));
        QTRY_VERIFY_WITH_TIMEOUT(!approval.window(), 10000);
        QCOMPARE(approved, 0);

        // Return on Allow, once the user moved there, allows.
        approval.present(QStringLiteral("Shout"), {ScriptLanguage::shell, QStringLiteral("tr a-z A-Z"), {}},
                         [&] { ++approved; });
        window = approval.window();
        QVERIFY(activeOnScreen(window));
        view = qobject_cast<ScriptApprovalView*>(window.data());
        view->allowButton()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view->allowButton()));
        QVERIFY(type(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(approved, 1, 10000);
    }
};

QTEST_MAIN(tst_DialogKeys)
#include "tst_DialogKeys.moc"
