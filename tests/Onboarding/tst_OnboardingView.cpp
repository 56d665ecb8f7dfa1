/*
 * Exercises the onboarding window and the app around it through AppFixture's simulated
 * permissions, settings, workspace and login item. Tests click the step pages' controls and then
 * read back the flow's step, the model's settings and the queued telemetry. Steps are reached
 * either by clicks or directly with flow()->setStep. A permission change takes effect only when
 * the monitor is refreshed, which stands in for a poll. Beyond the route, the tests cover the
 * cross-fade, footer, focus, held Return, the save-failure message, the summary, card layout and
 * the README sentence naming the AI providers.
 */
#include "AppFixture.h"

#include "App/CorvishApp.h"
#include "Onboarding/OnboardingSteps.h"
#include "Onboarding/OnboardingView.h"
#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/Simulated/SimulatedEventTaps.h"
#include "Settings/SettingsForm.h"
#include "SecurityCore/PrivacyLog.h"
#include "System/AppStrings.h"

#include <QApplication>
#include <QFile>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using Step = OnboardingStep;
Q_DECLARE_METATYPE(Permission)
Q_DECLARE_METATYPE(QList<FeatureReadiness>)

class OnboardingViewTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartWalksThroughToTheEnd();
    void withoutAccessibilityThePrivacyStepIsPassedOver();
    void aHeldReturnPressesOnce_data();
    void aHeldReturnPressesOnce();
    void footerFollowsTheStep();
    void theTryOutGoesOnWithNext_data();
    void theTryOutGoesOnWithNext();
    void stepsCrossFade();
    void menuOpensAtTheMissingPermission();
    void grantedPermissionsAreReportedOnce();
    void anUnchangedPollSyncsNothing();
    void permissionStepGrantsOrShowsTheSteps();
    void aControlGoneWithTheFocusHandsItToTheWayOn();
    void grantedStepDropsWhatIsLostWithout_data();
    void grantedStepDropsWhatIsLostWithout();
    void privacySwitchesStartFromTheModel();
    void aChoiceTheSettingsCannotKeepIsSaid_data();
    void aChoiceTheSettingsCannotKeepIsSaid();
    void summaryFollowsTheSystem();
    void summaryWithoutSmoothScrollingHere();
    void summarySubtitleSaysWhatIsMissing_data();
    void summarySubtitleSaysWhatIsMissing();
    void cardTitlesStayOnOneLine_data();
    void cardTitlesStayOnOneLine();
    void theReadmeNamesTheProvidersOffered();
};

namespace {

// Casts the page the view shows now to T. A null result means a page of another type is on screen,
// which callers use to check which step is displayed.
template <typename T>
T* page(OnboardingView* view)
{
    return qobject_cast<T*>(view->stepView());
}

// Lists queued telemetry as the type followed by its first parameter value only, so a finish
// signal reads like "Onboarding.finished 4".
QStringList pendingTypes(AppModel& model)
{
    QStringList types;
    for (const auto& s : model.telemetry().pendingSignals())
        types << s.type + (s.parameters.isEmpty() ? QString() : u' ' + s.parameters.first());
    return types;
}

// Finds a menu entry by its object name, which holds its string key; returns null when no entry
// matches, so the QVERIFY around it fails.
QAction* menuItem(QMenu* menu, const QString& key)
{
    for (QAction* a : menu->actions())
        if (a->objectName() == key)
            return a;
    return nullptr;
}

} // namespace

void OnboardingViewTest::firstStartWalksThroughToTheEnd()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    app.show();
    // Empty settings: the walk-through opens by itself.
    QTRY_VERIFY(app.onboardingWindow() && app.onboardingWindow()->isVisible());
    OnboardingView* view = app.onboardingWindow();
    QCOMPARE(view->flow()->step(), Step::welcome);
    // The monitor polls while the walk-through is open; finish stops it further down.
    QVERIFY(model->permissions().isPolling());

    page<WelcomeStep>(view)->startButton()->click();
    QCOMPARE(view->flow()->step(), Step::preset);
    // Choosing a preset row both stores the preset and moves on to the next step.
    page<PresetStep>(view)->row(UsagePreset::developer)->click();
    QCOMPARE(model->preset(), UsagePreset::developer);
    QCOMPARE(view->flow()->step(), Step::finderPermission);

    // Granted in turn; each one moves the walk-through on by itself at the next look.
    f.permissions().setFinderExtensionEnabled(true);
    // The refresh stands in for a poll, and the flow advances by itself on the grant.
    model->permissions().refresh();
    QCOMPARE(view->flow()->step(), Step::accessibilityPermission);
    f.permissions().setAccessibilityTrusted(true);
    model->permissions().refresh();
    QCOMPARE(view->flow()->step(), Step::tryItOut);
    // Granting Accessibility turns the selection toolbar on.
    QVERIFY(model->selectionToolbarWanted());
    // The success label stays hidden until a selection has been tried.
    QVERIFY(page<TryItStep>(view)->successLabel()->isHidden());
    view->nextButton()->click(); // Skip
    QCOMPARE(view->flow()->step(), Step::privacy);
    auto* privacy = page<PrivacyStep>(view);
    privacy->reportsSwitch()->click();
    QVERIFY(model->telemetryEnabled());
    privacy->excludeSwitch()->click();
    QVERIFY(model->excludesPasswordApps());
    privacy->continueButton()->click();
    QCOMPARE(view->flow()->step(), Step::connectAI);
    // Ollama needs no key, so its card both selects the provider and leads straight to done,
    // unlike the OpenRouter card in the next test.
    page<ConnectAIStep>(view)->card(AIProviderID::ollama)->click();
    QCOMPARE(model->aiProviderID(), AIProviderID::ollama);
    QCOMPARE(view->flow()->step(), Step::done);

    auto* summary = page<SummaryStep>(view);
    QCOMPARE(summary->rows().size(), 4);
    // Run again is hidden because all four rows are ready.
    QVERIFY(summary->runAgainButton()->isHidden());
    summary->finishButton()->click();
    // Finish writes the completion and launch-default flags, enables the login item, hides the
    // window and stops polling.
    QCOMPARE(f.defaults().boolValue("onboarding.completed"), std::optional(true));
    QCOMPARE(f.defaults().boolValue("launch.defaultApplied"), std::optional(true));
    QCOMPARE(f.loginItem().status(), Platform::LoginItem::Status::enabled);
    QVERIFY(!view->isVisible());
    QVERIFY(!model->permissions().isPolling());
    // The first parameter of the finish signal is the ready count, four of four here.
    QVERIFY(pendingTypes(*model).contains("Onboarding.finished 4"));
    QVERIFY(pendingTypes(*model).contains("Onboarding.stepShown done"));
}

// Without Accessibility, skipping its step goes straight to connectAI. The selection and scroll
// rows then name Accessibility as missing, and the AI row asks for a provider, since OpenRouter
// has no key yet.
void OnboardingViewTest::withoutAccessibilityThePrivacyStepIsPassedOver()
{
    AppFixture f;
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::accessibilityPermission);
    view.nextButton()->click(); // Skip
    QCOMPARE(view.flow()->step(), Step::connectAI);
    page<ConnectAIStep>(&view)->card(AIProviderID::openRouter)->click();
    // The key page opens and the page stays.
    QCOMPARE(view.flow()->step(), Step::connectAI);
    // Instead of choosing and moving on, the card opens the provider's key page through the
    // workspace.
    QCOMPARE(f.workspace().openedURLs, QList<QUrl>{QUrl(ConnectAIStep::openRouterKeys)});
    view.nextButton()->click();
    auto* summary = page<SummaryStep>(&view);
    QVERIFY(!summary->runAgainButton()->isHidden());
    QCOMPARE(summary->title()->text(), AppStrings::string("onboarding.done.partial.title"));
    const QString needsAccessibility =
        AppStrings::string("ready.needsPermission").arg(AppStrings::string("permission.accessibility.systemName"));
    QCOMPARE(summary->rows()[1]->reasonLabel()->text(), needsAccessibility);
    QCOMPARE(summary->rows()[2]->reasonLabel()->text(), needsAccessibility);
    QCOMPARE(summary->rows()[3]->reasonLabel()->text(), AppStrings::string("ready.needsAI"));
    // Run again: back at the start, the window stays.
    summary->runAgainButton()->click();
    QCOMPARE(view.flow()->step(), Step::welcome);
    QVERIFY(view.isVisible());
}

// Rows: the step shown, the step expected after the held key, and how many provider pages were
// opened (none for Start, one for the OpenRouter card).
void OnboardingViewTest::aHeldReturnPressesOnce_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<Step>("after");
    QTest::addColumn<int>("opened"); // provider pages
    QTest::newRow("welcome, Start") << Step::welcome << Step::preset << 0;
    QTest::newRow("a provider's card, its page") << Step::connectAI << Step::connectAI << 1;
}

void OnboardingViewTest::aHeldReturnPressesOnce()
{
    // Return held down, as the keyboard repeats it: the focused button is pressed once, and the
    // step it leads to is not pressed on by the repeats.
    QFETCH(Step, step);
    QFETCH(Step, after);
    QFETCH(int, opened);
    AppFixture f;
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.activateWindow();
    // Key events are sent to the window handle, so the window must be active for the focused
    // button to receive them.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.flow()->setStep(step);
    QPushButton* focused = step == Step::connectAI ? page<ConnectAIStep>(&view)->card(AIProviderID::openRouter)
                                                   : page<WelcomeStep>(&view)->startButton();
    QTRY_VERIFY(focused->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    QWindow* window = view.windowHandle();
    // One real press, then ten presses flagged as auto-repeat by the last argument, then the
    // release.
    QTest::simulateEvent(window, true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
    for (int repeat = 0; repeat < 10; ++repeat)
        QTest::simulateEvent(window, true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QTest::simulateEvent(window, false, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
    // Start led to preset, and the repeats did not press anything on that page; the card opened
    // its page once and the step stayed.
    QCOMPARE(view.flow()->step(), after);
    QCOMPARE(f.workspace().openedURLs.size(), opened);
}

// After a step change the new page is current at once. A picture of the old page, named
// leavingStep, fades above it and lets mouse clicks through. The new page fades in through an
// opacity effect that is removed when the change ends.
void OnboardingViewTest::stepsCrossFade()
{
    AppFixture f;
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Collects the leaving pictures; no more than one should exist at any moment.
    auto leaving = [&view] { return view.findChildren<QLabel*>(QStringLiteral("leavingStep")); };
    // The window shows its first step at once.
    QVERIFY(!view.isChangingStep());
    QVERIFY(leaving().isEmpty());

    page<WelcomeStep>(&view)->startButton()->click();
    // The new step is the current one at once: its controls answer while the old one fades.
    QVERIFY(page<PresetStep>(&view));
    QVERIFY(view.isChangingStep());
    QCOMPARE(leaving().size(), 1);
    QVERIFY(leaving().first()->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto* entering = qobject_cast<QGraphicsOpacityEffect*>(view.stepView()->graphicsEffect());
    QVERIFY(entering);
    QVERIFY(entering->opacity() < 1.0);

    // A step change during a change leaves one picture, of the step being left.
    view.flow()->setStep(Step::privacy);
    QVERIFY(page<PrivacyStep>(&view));
    QCOMPARE(leaving().size(), 1);

    // QTRY runs the event loop while it waits up to three seconds, so the fade animation can
    // finish.
    QTRY_VERIFY_WITH_TIMEOUT(!view.isChangingStep(), 3000);
    QVERIFY(leaving().isEmpty());
    QVERIFY(!view.stepView()->graphicsEffect()); // drawn directly again
    QVERIFY(page<PrivacyStep>(&view)->isVisible());

    // Hidden in the middle of a change: the change ends with the window.
    view.flow()->setStep(Step::connectAI);
    QVERIFY(view.isChangingStep());
    view.hide();
    // Hiding ends the change at once and leaves no picture behind.
    QVERIFY(!view.isChangingStep());
    QVERIFY(leaving().isEmpty());
}

// Back and Next are hidden on welcome and done. The progress bar stays in the layout there but is
// fully transparent.
void OnboardingViewTest::footerFollowsTheStep()
{
    AppFixture f;
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    QVERIFY(view.backButton()->isHidden());
    QVERIFY(view.nextButton()->isHidden());
    QVERIFY(!view.progress()->isHidden());
    QCOMPARE(view.progress()->value(), 0);
    // The welcome is no step on the way: no empty progress frame under it.
    auto progressOpacity = [&] {
        // Reads the opacity of the progress bar's effect: 0 on welcome and done, 1 on the steps
        // along the way.
        return static_cast<QGraphicsOpacityEffect*>(view.progress()->graphicsEffect())->opacity();
    };
    QCOMPARE(progressOpacity(), 0.0);
    view.flow()->setStep(Step::finderPermission);
    QCOMPARE(progressOpacity(), 1.0);
    // Next reads Skip while the step's permission is missing.
    QCOMPARE(view.nextButton()->text(), AppStrings::string("onboarding.skip"));
    f.permissions().setFinderExtensionEnabled(true);
    model->permissions().refresh(); // advances on its own to the next step
    // Back returns to the finder step, now granted, where the button reads Next and just advances.
    view.backButton()->click();
    QCOMPARE(view.flow()->step(), Step::finderPermission);
    QCOMPARE(view.nextButton()->text(), AppStrings::string("onboarding.next"));
    view.nextButton()->click();
    QCOMPARE(view.flow()->step(), Step::accessibilityPermission);
    view.flow()->setStep(Step::connectAI);
    QCOMPARE(view.progress()->value(), 875);
    view.flow()->setStep(Step::done);
    QVERIFY(view.backButton()->isHidden());
    QVERIFY(view.nextButton()->isHidden());
    QCOMPARE(progressOpacity(), 0.0);
}

// Once the toolbar appeared in the try-out, the way on reads Next and goes on without counting
// the step as skipped; before, it reads Skip.
void OnboardingViewTest::theTryOutGoesOnWithNext_data()
{
    QTest::addColumn<bool>("tried");
    QTest::newRow("not tried") << false;
    QTest::newRow("the toolbar appeared") << true;
}
void OnboardingViewTest::theTryOutGoesOnWithNext()
{
    QFETCH(bool, tried);
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::tryItOut);
    QCOMPARE(view.nextButton()->text(), AppStrings::string("onboarding.skip"));
    // Stands in for the toolbar appearing; it shows the success label and changes the button's
    // text.
    view.flow()->setHasTriedSelection(tried);
    QCOMPARE(page<TryItStep>(&view)->successLabel()->isHidden(), !tried);
    QCOMPARE(view.nextButton()->text(), AppStrings::string(tried ? "onboarding.next" : "onboarding.skip"));
    // Return with no button focused presses the way on.
    view.setFocus();
    QCOMPARE(view.defaultButton(), view.nextButton());
    view.nextButton()->click();
    QCOMPARE(view.flow()->step(), Step::privacy);
    // Next after a successful try leaves tryItOut out of skipped(); Skip before a try records it.
    QCOMPARE(view.flow()->skipped().contains(Step::tryItOut), !tried);
}

// With onboarding complete and only the extension granted, no window opens at start. The menu's
// first entry names the missing Accessibility permission, and triggering it opens the walk-through
// on that step.
void OnboardingViewTest::menuOpensAtTheMissingPermission()
{
    AppFixture f;
    f.defaults().setBool("onboarding.completed", true);
    f.permissions().setFinderExtensionEnabled(true);
    auto model = f.makeModel();
    CorvishApp app(*model);
    app.show();
    QVERIFY(!app.onboardingWindow());
    QAction* missing = app.menu()->actions().first();
    QCOMPARE(missing->objectName(), titleKey(Permission::accessibility));
    QVERIFY(missing->isEnabled());
    missing->trigger();
    QVERIFY(app.onboardingWindow()->isVisible());
    QCOMPARE(app.onboardingWindow()->flow()->step(), Step::accessibilityPermission);
    // The requested step is consumed once the window shows it.
    QVERIFY(!model->pendingOnboardingStep());
    // Reopened from the About menu: no jump again; a walk-through at its end starts over.
    app.onboardingWindow()->flow()->setStep(Step::done);
    app.onboardingWindow()->close();
    // Closing the window stops polling.
    QVERIFY(!model->permissions().isPolling());
    QMenu* about = menuItem(app.menu(), "menu.about")->menu();
    // The About submenu's rerun entry reopens the window; left on done, it starts again at
    // welcome, and polling resumes.
    menuItem(about, "menu.rerunOnboarding")->trigger();
    QCOMPARE(app.onboardingWindow()->flow()->step(), Step::welcome);
    QVERIFY(model->permissions().isPolling());
}

void OnboardingViewTest::grantedPermissionsAreReportedOnce()
{
    AppFixture f;
    // Telemetry is enabled so that Permission.granted signals are queued at all.
    f.defaults().setBool("telemetry.enabled", true);
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::finderPermission);
    // Signals queued before the grants are left out by slicing from this count.
    const qsizetype before = model->telemetry().pendingCount();
    f.permissions().setFinderExtensionEnabled(true);
    f.permissions().setAccessibilityTrusted(true);
    model->permissions().refresh();
    // Two between two looks: one report each, one step on.
    const QStringList sent = pendingTypes(*model).mid(before);
    QCOMPARE(sent.count("Permission.granted finderExtension"), 1);
    QCOMPARE(sent.count("Permission.granted accessibility"), 1);
    QCOMPARE(view.flow()->step(), Step::accessibilityPermission);
    // Revoked and granted again: reported again.
    f.permissions().setAccessibilityTrusted(false);
    model->permissions().refresh();
    f.permissions().setAccessibilityTrusted(true);
    model->permissions().refresh();
    // Counted over the whole queue: a revocation followed by a new grant reports accessibility a
    // second time.
    QCOMPARE(pendingTypes(*model).count("Permission.granted accessibility"), 2);
}

void OnboardingViewTest::anUnchangedPollSyncsNothing()
{
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    QVERIFY(model->selectionMonitor().isEnabled());
    // The window polls the permissions every second; a poll that finds them as they were is no
    // reason to touch the toolbar or to say anything.
    PrivacyLog::Capture capture;
    for (int poll = 0; poll < 5; ++poll)
        model->permissions().refresh();
    // Counts only the toolbar sync lines, one per sync.
    const auto syncLines = [&capture] {
        int n = 0;
        for (const auto& entry : capture.entries())
            n += entry.message.startsWith(QLatin1String("selection toolbar wanted="));
        return n;
    };
    QCOMPARE(syncLines(), 0);
    QVERIFY(model->selectionMonitor().isEnabled());
    // A poll that finds a change still syncs, and says so once.
    f.permissions().setAccessibilityTrusted(false);
    for (int poll = 0; poll < 3; ++poll)
        model->permissions().refresh();
    QVERIFY(!model->selectionMonitor().isEnabled());
    QCOMPARE(syncLines(), 1);
    // The single line carries the new state: toolbar neither wanted nor running, Accessibility
    // missing, the setting still on.
    QVERIFY(capture.contains(QStringLiteral("selection toolbar wanted=0 running=0 accessibility=0 setting=1")));
}

void OnboardingViewTest::permissionStepGrantsOrShowsTheSteps()
{
    AppFixture f;
    using Consent = Platform::Permissions::Consent;
    // Accessibility grants itself by prompting. The file-manager extension instead needs manual
    // steps, whose text includes the container path passed as argument.
    f.permissions().setGuidance(Consent::accessibility, {.grantsItself = true, .steps = "x11", .argument = {}});
    f.permissions().setGuidance(Consent::finderExtension, {.grantsItself = false, .steps = "stateFile", .argument = "/x/container"});
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::finderPermission);
    auto* finder = page<PermissionStep>(&view);
    QCOMPARE(finder->symbol()->property("symbolName").toString(), QStringLiteral("lock.open"));
    QVERIFY(finder->continueButton()->isHidden());
    finder->openButton()->click();
    QVERIFY(!finder->stepsLabel()->isHidden());
    // The steps text is built from the guidance argument with "/handoff-queue" appended. Nothing
    // is opened in the workspace.
    QVERIFY(finder->stepsLabel()->text().contains("/x/container/handoff-queue"));
    QVERIFY(f.workspace().openedURLs.isEmpty());
    // With no extension ever installed the step says so at once, asks nothing, and goes on with
    // Next: nothing was skipped.
    f.permissions().setFinderExtensionAvailable(false);
    model->permissions().refresh();
    QVERIFY(finder->openButton()->isHidden());
    QVERIFY(finder->consequenceLabel()->isHidden());
    QVERIFY(!finder->stepsLabel()->isHidden());
    QCOMPARE(view.nextButton()->text(), AppStrings::string("onboarding.next"));
    f.permissions().setFinderExtensionAvailable(true);
    model->permissions().refresh();
    QVERIFY(!finder->openButton()->isHidden());
    view.nextButton()->click(); // Skip
    // The flow is now on the Accessibility step, whose page is again a PermissionStep.
    auto* accessibility = page<PermissionStep>(&view);
    // Not yet trusted after asking: the exact steps; trusted at the next look: green and on.
    accessibility->openButton()->click();
    // Open prompts once, through the simulated platform, because this consent grants itself.
    QCOMPARE(f.permissions().accessibilityPrompts, 1);
    QVERIFY(!accessibility->stepsLabel()->isHidden());
    f.permissions().setAccessibilityTrusted(true);
    model->permissions().refresh();
    // The grant moves the flow on by itself to tryItOut.
    QCOMPARE(view.flow()->step(), Step::tryItOut);
}

// A control that goes away while it has the focus hands it to the way on, never along the chain to
// Back, where Return would go back.
void OnboardingViewTest::aControlGoneWithTheFocusHandsItToTheWayOn()
{
    AppFixture f;
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    // Focus moves only inside an active window.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.flow()->setStep(Step::finderPermission);
    auto* finder = page<PermissionStep>(&view);
    // The open button takes the focus when the finder step shows.
    QTRY_VERIFY(finder->openButton()->hasFocus());
    f.permissions().setFinderExtensionAvailable(false);
    model->permissions().refresh();
    QVERIFY(finder->openButton()->isHidden());
    // Focus goes to Next and not to Back, so Return keeps moving forward.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view.nextButton()));
    QCOMPARE(view.nextButton()->text(), AppStrings::string("onboarding.next"));
}

void OnboardingViewTest::grantedStepDropsWhatIsLostWithout_data()
{
    QTest::addColumn<Permission>("permission");
    QTest::newRow("file manager") << Permission::finderExtension;
    QTest::newRow("accessibility") << Permission::accessibility;
}

// What the user loses without the permission is said only while it is missing: once granted,
// the step says "Granted" and nothing else about it.
void OnboardingViewTest::grantedStepDropsWhatIsLostWithout()
{
    QFETCH(Permission, permission);
    AppFixture f;
    auto model = f.makeModel();
    // Built on its own with a no-op callback, the page follows the monitor without a view around
    // it.
    PermissionStep step(permission, model->permissions(), f.permissions(), [] {});
    step.show();
    const auto grant = [&](bool granted) {
        if (permission == Permission::finderExtension)
            f.permissions().setFinderExtensionEnabled(granted);
        else
            f.permissions().setAccessibilityTrusted(granted);
        model->permissions().refresh();
    };
    // The text comes from the permission's consequence key.
    QCOMPARE(step.consequenceLabel()->text(), AppStrings::string(consequenceKey(permission)));
    QVERIFY(step.consequenceLabel()->isVisible());
    QVERIFY(!step.grantedLabel()->isVisible());
    grant(true);
    QVERIFY(step.grantedLabel()->isVisible());
    QVERIFY(!step.consequenceLabel()->isVisible());
    // Taken back while the step is shown: the consequence is true again.
    grant(false);
    QVERIFY(step.consequenceLabel()->isVisible());
    QVERIFY(!step.grantedLabel()->isVisible());
}

void OnboardingViewTest::privacySwitchesStartFromTheModel()
{
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    // All password apps but the last, plus one entry of the user's own. The exclude switch reads
    // off unless every password app is blocked.
    QStringList four(AppModel::passwordApps().begin(), AppModel::passwordApps().end());
    four.removeLast();
    f.defaults().setStringList("selection.blockedApps", four + QStringList{"org.example.Mine"});
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::privacy);
    auto* privacy = page<PrivacyStep>(&view);
    QVERIFY(!privacy->excludeSwitch()->isChecked());
    QVERIFY(!privacy->reportsSwitch()->isChecked());
    privacy->excludeSwitch()->click();
    // Switching it on blocks every password app.
    QVERIFY(model->blockedApps().contains(AppModel::passwordApps()));
    privacy->excludeSwitch()->click();
    // Switching it off removes every password app, including those present before, and keeps only
    // the user's own entry.
    QCOMPARE(model->blockedApps(), QSet<QString>{"org.example.Mine"});
    privacy->reportsSwitch()->click();
    // The reports switch is written to the defaults at once.
    QCOMPARE(f.defaults().boolValue("telemetry.enabled"), std::optional(true));
    view.backButton()->click();
    // Going back keeps the choice.
    QVERIFY(model->telemetryEnabled());
}

// A choice the settings cannot keep (the disk is full) is not passed over in silence: the guide
// says so on the step it shows, the choice reads as it was before, and the message goes once the
// guide moves to another step. A choice that is kept says nothing.
void OnboardingViewTest::aChoiceTheSettingsCannotKeepIsSaid_data()
{
    // Rows: which choice is made, whether saving is refused, and whether settings live in a real
    // file or in the fixture's defaults, which can be told to refuse saves.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("onDisk"); // the settings in their file, saved a moment after the choice
    QTest::newRow("a preset, which moves on") << "preset" << true << false;
    QTest::newRow("usage reports, which stay") << "reports" << true << false;
    QTest::newRow("a preset kept") << "preset" << false << false;
    QTest::newRow("usage reports kept") << "reports" << false << false;
    QTest::newRow("on disk: a preset, which moves on") << "preset" << true << true;
    QTest::newRow("on disk: usage reports, which stay") << "reports" << true << true;
    QTest::newRow("on disk: a preset kept") << "preset" << false << true;
}

void OnboardingViewTest::aChoiceTheSettingsCannotKeepIsSaid()
{
    QFETCH(QString, choice);
    QFETCH(bool, refused);
    QFETCH(bool, onDisk);
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    // Set only for onDisk rows; the model then reads and writes its settings through this file.
    std::shared_ptr<Platform::DesktopUserDefaults> file;
    if (onDisk) {
        const QString folder = f.root.filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(folder));
        file = std::make_shared<Platform::DesktopUserDefaults>(folder + QStringLiteral("/defaults.ini"));
        f.services.userDefaults = file;
    }
    // What a full disk does to a save: nothing of it can be written (here, for root too, a file
    // stands where the settings' folder was).
    const auto refuse = [&](bool refusing) {
        if (!onDisk) {
            f.defaults().refusesSaves = refusing;
            return;
        }
        const QString folder = f.root.filePath(QStringLiteral("config"));
        if (refusing == QFileInfo(folder).isFile())
            return;
        if (refusing) {
            QVERIFY(QDir(folder).removeRecursively());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().mkpath(folder));
        }
    };
    auto model = f.makeModel();
    if (file)
        QTRY_VERIFY(!file->hasPendingChanges());
    OnboardingView view(*model);
    view.resize(1024, 600);
    view.show();
    auto* said = view.findChild<QLabel*>(QStringLiteral("saveFailure"));
    QVERIFY(said);
    QVERIFY(said->isHidden());
    refuse(refused);
    // A QVERIFY inside the lambda returns only from the lambda, so a failure there is caught here.
    if (QTest::currentTestFailed())
        return;
    Step shown = Step::preset;
    if (choice == u"preset") {
        view.flow()->setStep(Step::preset);
        page<PresetStep>(&view)->row(UsagePreset::developer)->click();
        shown = Step::finderPermission;
        // Refused, the preset reads its earlier value, everyday, while the flow still moves on to
        // the finder step. A reports choice stays on privacy.
        QTRY_COMPARE(model->preset(), refused ? UsagePreset::everyday : UsagePreset::developer);
    } else {
        view.flow()->setStep(Step::privacy);
        page<PrivacyStep>(&view)->reportsSwitch()->click();
        shown = Step::privacy;
        QTRY_COMPARE(model->telemetryEnabled(), !refused);
    }
    QCOMPARE(view.flow()->step(), shown);
    if (!refused) {
        if (file)
            QTRY_VERIFY(!file->hasPendingChanges());
        // Lets queued events run, so a late failure message would show before the check.
        QTest::qWait(0);
        QVERIFY(said->isHidden());
        return;
    }
    QTRY_VERIFY(said->isVisible());
    // The label holds HTML, so the message is compared in escaped form.
    QVERIFY(said->text().contains(SettingsForm::text(QStringLiteral("onboarding.saveFailed")).toHtmlEscaped()));
    // The message sits above the footer's Next button.
    QVERIFY(said->geometry().bottom() < view.nextButton()->mapTo(&view, QPoint(0, 0)).y());
    // Moving on puts it away.
    refuse(false);
    view.backButton()->click();
    QVERIFY(view.flow()->step() != shown);
    QVERIFY(said->isHidden());
}

// With Accessibility granted and Ollama chosen, only the extension is missing. Enabling it while
// the summary shows updates the title and buttons without leaving done.
void OnboardingViewTest::summaryFollowsTheSystem()
{
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    auto model = f.makeModel();
    model->selectAIProvider(AIProviderID::ollama);
    OnboardingView view(*model);
    view.show();
    view.flow()->setStep(Step::done);
    auto* summary = page<SummaryStep>(&view);
    QVERIFY(!summary->runAgainButton()->isHidden());
    // The extension switched on while the summary is shown: every row ready, only Finish.
    f.permissions().setFinderExtensionEnabled(true);
    model->permissions().refresh();
    QCOMPARE(view.flow()->step(), Step::done);
    QVERIFY(summary->runAgainButton()->isHidden());
    QCOMPARE(summary->title()->text(), AppStrings::string("onboarding.done.title"));
}

// Everything granted, but no device for smooth scrolling: the summary agrees with the tray menu.
void OnboardingViewTest::summaryWithoutSmoothScrollingHere()
{
    AppFixture f;
    f.permissions().setAccessibilityTrusted(true);
    f.permissions().setFinderExtensionEnabled(true);
    // The fixture's event taps are the simulated ones. No pixel scrolling and a uinputDenied limit
    // make smooth scrolling unavailable here.
    auto& taps = static_cast<Platform::SimulatedEventTaps&>(*f.services.eventTaps);
    taps.setPixelScrolling(false);
    taps.setLimit(Platform::EventTaps::Limit::uinputDenied);
    auto model = f.makeModel();
    model->selectAIProvider(AIProviderID::ollama);
    model->setScrollEnabled(true);
    CorvishApp app(*model);
    // The tray menu names the same cause.
    QVERIFY(menuItem(app.menu(), "menu.scroll.unavailable.uinputDenied"));
    app.openOnboarding();
    OnboardingView* view = app.onboardingWindow();
    view->flow()->setStep(Step::done);
    auto* summary = page<SummaryStep>(view);
    QCOMPARE(summary->title()->text(), AppStrings::string("onboarding.done.partial.title"));
    QVERIFY(!summary->runAgainButton()->isHidden());
    QCOMPARE(summary->rows()[2]->objectName(), QStringLiteral("scroll"));
    QVERIFY(summary->rows()[2]->reasonLabel()->isVisibleTo(summary));
    // The same cause as the menu's.
    QCOMPARE(summary->rows()[2]->reasonLabel()->text(), AppStrings::string("ready.scroll.unavailable.uinputDenied"));
    // Selection is ready with Accessibility, so its row shows no reason.
    QVERIFY(!summary->rows()[1]->reasonLabel()->isVisibleTo(summary));
}

void OnboardingViewTest::summarySubtitleSaysWhatIsMissing_data()
{
    // Which subtitle shows: a missing row with a blocking permission counts as partial; a missing
    // row with no blocking permission but an unavailable-here key counts as unavailable here; the
    // two together pick the combined text.
    QTest::addColumn<QList<FeatureReadiness>>("features");
    QTest::addColumn<QString>("subtitle");
    // Each row gives its id, a string key and a symbol name, then isAvailable, blockedBy and
    // unavailableHereKey, the three fields the copies below change.
    const FeatureReadiness finder{"finder", "ready.finder", "folder", true, Permission::finderExtension, {}};
    const FeatureReadiness ai{"ai", "ready.ai", "sparkles", true, std::nullopt, {}};
    const FeatureReadiness scroll{"scroll", "ready.scroll", "computermouse", true, Permission::accessibility, {}};
    FeatureReadiness noFinder = finder;
    noFinder.isAvailable = false;
    FeatureReadiness noAI = ai;
    noAI.isAvailable = false;
    FeatureReadiness scrollNotHere = scroll;
    scrollNotHere.isAvailable = false;
    scrollNotHere.blockedBy.reset();
    scrollNotHere.unavailableHereKey = "ready.scroll.unavailable.session";
    QTest::newRow("all ready") << QList{finder, scroll, ai} << "onboarding.done.subtitle";
    QTest::newRow("a permission") << QList{noFinder, scroll, ai} << "onboarding.done.partial.subtitle";
    QTest::newRow("a provider") << QList{finder, scroll, noAI} << "onboarding.done.partial.subtitle";
    // Nothing the user can allow: no promise that it will come.
    QTest::newRow("only what cannot run here") << QList{finder, scrollNotHere, ai} << "onboarding.done.unavailableHere.subtitle";
    QTest::newRow("both") << QList{noFinder, scrollNotHere, ai} << "onboarding.done.partialAndUnavailableHere.subtitle";
}

void OnboardingViewTest::summarySubtitleSaysWhatIsMissing()
{
    QFETCH(QList<FeatureReadiness>, features);
    QFETCH(QString, subtitle);
    AppFixture f; // the string tables read the interface language from its defaults
    // Two no-op callbacks; the summary is driven only through setFeatures.
    SummaryStep summary([] {}, [] {});
    summary.setFeatures(features);
    QCOMPARE(summary.subtitle()->text(), AppStrings::string(subtitle));
    // Each case has a text of its own.
    for (const char* key : {"onboarding.done.subtitle", "onboarding.done.partial.subtitle", "onboarding.done.unavailableHere.subtitle",
                            "onboarding.done.partialAndUnavailableHere.subtitle"})
        if (subtitle != QLatin1String(key))
            QVERIFY2(summary.subtitle()->text() != AppStrings::string(QString::fromLatin1(key)), key);
}

void OnboardingViewTest::cardTitlesStayOnOneLine_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Simplified Chinese") << "zh-Hans";
}

// A short title beside a badge must not wrap early while the card has room to spare.
void OnboardingViewTest::cardTitlesStayOnOneLine()
{
    QFETCH(QString, language);
    AppFixture f;
    // The interface language is taken from this default.
    f.defaults().setStringList(QStringLiteral("AppleLanguages"), {language});
    auto model = f.makeModel();
    OnboardingView view(*model);
    view.show();
    for (Step step : {Step::preset, Step::connectAI}) {
        view.flow()->setStep(step);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Lets the layout settle after the step change before anything is measured.
        QApplication::processEvents();
        int titles = 0;
        // Cards are the step's buttons named "card"; each of the two steps is expected to have
        // three.
        for (auto* card : view.stepView()->findChildren<QPushButton*>(QStringLiteral("card"))) {
            // The title is the first text of the card (the icon is a label without text).
            QLabel* title = nullptr;
            for (QLabel* label : card->findChildren<QLabel*>())
                if (!title && !label->text().isEmpty())
                    title = label;
            QVERIFY(title);
            const QFontMetrics metrics(title->font());
            // The title must take less than half the card's width, leaving room beside it, and be
            // less than two lines high.
            QVERIFY2(metrics.horizontalAdvance(title->text()) < card->width() / 2, qPrintable(title->text()));
            QVERIFY2(title->height() < 2 * metrics.lineSpacing(),
                     qPrintable(QStringLiteral("%1: %2 px high").arg(title->text()).arg(title->height())));
            ++titles;
        }
        QCOMPARE(titles, 3);
    }
}

// The README names the providers the AI step offers, as its cards name them, in their order;
// the fourth provider has no card.
void OnboardingViewTest::theReadmeNamesTheProvidersOffered()
{
    AppFixture f;
    f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {QStringLiteral("en")});
    auto model = f.makeModel();
    // No-op callbacks; only the cards' presence and titles are read.
    ConnectAIStep step([](AIProviderID) {}, [](const QUrl&) {}, [] {});
    QStringList cards;
    for (const auto& [provider, key] : {std::pair{AIProviderID::openRouter, "onboarding.ai.openRouter.title"},
                                        {AIProviderID::ollama, "onboarding.ai.ollama.title"},
                                        {AIProviderID::alibabaBailian, "onboarding.ai.alibaba.title"}}) {
        QPushButton* card = step.card(provider);
        QVERIFY(card);
        const QString title = AppStrings::string(QString::fromLatin1(key));
        QVERIFY2(std::ranges::any_of(card->findChildren<QLabel*>(), [&](QLabel* l) { return l->text() == title; }), key);
        // Quoted as the README writes them.
        cards << u'"' + title + u'"';
    }
    // The OpenAI-compatible provider has no card.
    QVERIFY(!step.card(AIProviderID::openAICompatible));
    // The macro is a string literal joined at compile time to the relative path, which leads to
    // the README two folders above it.
    QFile readme(QStringLiteral(AMBREL_TEST_SOURCE_DIR "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString said = QStringLiteral("The welcome guide's AI step offers three of them as cards, %1, %2 and %3; an "
                                        "OpenAI-compatible server is chosen in the settings only.")
                             .arg(cards.at(0), cards.at(1), cards.at(2));
    // simplified() collapses line breaks and runs of spaces, so the sentence matches however the
    // README wraps it.
    QVERIFY2(QString::fromUtf8(readme.readAll()).simplified().contains(said), qPrintable(said));
}

QTEST_MAIN(OnboardingViewTest)
#include "tst_OnboardingView.moc"
