// Saves a picture of every settings tab and sub-page and of every step of the welcome guide, as the user sees them on this X server, in
// one interface language: window_screens <folder> <language>. Run inside tests/XSession/x-session.
#include "AppFixture.h"

#include "App/CorvishApp.h"
#include "Settings/FinderSettingsView.h"
#include "Settings/SelectionSettingsView.h"
#include "Settings/SettingsView.h"
#include "Settings/SubPagePicker.h"
#include "Onboarding/OnboardingSteps.h"
#include "Onboarding/OnboardingView.h"
#include "Platform/Simulated/SimulatedEventTaps.h"
#include "System/PermissionMonitor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

namespace {

// Keeps handling events, in slices of up to 50 ms, until at least 700 ms have passed, so layouts,
// repaints and animations finish before a screen grab.
void settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 700) // past the cross-fade between onboarding steps
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Settles the event loop, grabs the whole primary screen and writes it to <folder>/<name>.png. On
// success it prints the path on stdout; on failure it prints an error on stderr and returns false.
// Callers AND the result into `ok`, so one failed write makes the run exit with 1 while every
// later picture is still taken.
bool save(const QString& folder, const QString& name)
{
    settle();
    // Window 0 is the whole screen, not just the settings window, which is why the windows are
    // moved to fixed places before their pictures.
    const QPixmap shot = QApplication::primaryScreen()->grabWindow(0);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!shot.save(path)) {
        std::fprintf(stderr, "window_screens: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Exit code 2 marks a usage error, apart from the 1 returned when a picture could not be
    // written.
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_screens <folder> <language>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    // The result is not checked; a folder that cannot be made shows up as failed saves.
    QDir().mkpath(folder);

    AppFixture f;
    // Stored before the model and the windows below are made.
    f.defaults().setStringList(QStringLiteral("interface.languages"), {language});
    f.permissions().setFinderExtensionEnabled(true);
    f.permissions().setGuidance(Platform::Permissions::Consent::finderExtension,
                                {.grantsItself = false, .steps = QStringLiteral("stateFile"),
                                 .argument = QDir::homePath() + QStringLiteral("/.local/share/com.corvish.app.FinderExtension")});
    // Some of the applications the default lists name are installed, as on a user's machine.
    auto entry = [](const char* id, const char* name) {
        // Each entry has the given identifier and name, a desktop file under
        // /usr/share/applications named after the identifier, and process number 0.
        return Platform::ApplicationInfo{QString::fromLatin1(id), QString::fromUtf8(name),
                                         QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/%1.desktop").arg(QLatin1String(id))), 0};
    };
    f.workspace().setInstalled({entry("org.keepassxc.KeePassXC", "KeePassXC"), entry("org.gnome.seahorse.Application", "Passwords and Keys"),
                                entry("org.gnome.Terminal", "Terminal"), entry("debian-xterm", "XTerm"), entry("gimp", "GNU Image Manipulation Program"),
                                entry("org.inkscape.Inkscape", "Inkscape"), entry("org.remmina.Remmina", "Remmina"),
                                entry("org.example.Notes", "Notes")});
    // The block list holds every identifier from AppModel::passwordApps() plus org.example.Notes,
    // one of the applications installed above.
    QStringList blocked(AppModel::passwordApps().begin(), AppModel::passwordApps().end());
    blocked << QStringLiteral("org.example.Notes");
    f.defaults().setStringList(QStringLiteral("selection.blockedApps"), blocked);
    auto model = f.makeModel();
    CorvishApp scenes(*model);
    scenes.openSettings();
    SettingsView* window = scenes.settingsWindow();
    // A fixed position, so that every run places the window at the same spot in the full-screen
    // grab.
    window->move(60, 40);

    bool ok = true;
    // Gives names such as settings-en-general or settings-en-finder-<page>, where <page> is that
    // page's raw name.
    const QString prefix = QStringLiteral("settings-") + language + u'-';
    ok &= save(folder, prefix + QStringLiteral("general"));
    // If the page is not a QScrollArea the cast gives null, and the "-end" picture is skipped.
    if (auto* area = qobject_cast<QScrollArea*>(window->page(SettingsView::Tab::general))) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        ok &= save(folder, prefix + QStringLiteral("general-end"));
    }
    // Tabs are chosen by index: 1 is taken as the Finder tab, 2 as Selection, 3 as Scroll and 4 as
    // Radial, matching the picture names.
    window->tabs()->setCurrentIndex(1);
    for (int i = 0; i < int(FinderSettingsView::pages.size()); ++i) {
        // Segment i is clicked, and pages[i] names the picture, so the picker's segments must
        // follow the order of `pages`.
        window->finder()->picker()->segment(i)->click();
        ok &= save(folder, prefix + QStringLiteral("finder-") + FinderSettingsView::toRaw(FinderSettingsView::pages[size_t(i)]));
    }
    window->tabs()->setCurrentIndex(2);
    for (int i = 0; i < int(SelectionSettingsView::pages.size()); ++i) {
        window->selection()->picker()->segment(i)->click();
        ok &= save(folder, prefix + QStringLiteral("selection-") + SelectionSettingsView::toRaw(SelectionSettingsView::pages[size_t(i)]));
    }
    window->tabs()->setCurrentIndex(3);
    ok &= save(folder, prefix + QStringLiteral("scroll"));
    window->tabs()->setCurrentIndex(4);
    ok &= save(folder, prefix + QStringLiteral("radial"));
    if (auto* area = qobject_cast<QScrollArea*>(window->page(SettingsView::Tab::radial))) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        ok &= save(folder, prefix + QStringLiteral("radial-end"));
    }
    // Pulled larger, the General page shows more at once.
    window->tabs()->setCurrentIndex(0);
    window->resize(900, 820);
    ok &= save(folder, prefix + QStringLiteral("general-enlarged"));
    // Closed so that the guide's pictures show only the guide.
    window->close();

    // Every step of the welcome guide, the permission steps before and after granting.
    scenes.openOnboarding();
    OnboardingView* guide = scenes.onboardingWindow();
    guide->move(60, 30);
    const QString steps = QStringLiteral("onboarding-") + language + u'-';
    // The extension is turned off so the permission steps show their ungranted state. refresh() is
    // what brings the simulated change into the model.
    f.permissions().setFinderExtensionEnabled(false);
    model->permissions().refresh();
    for (OnboardingStep step : onboardingStepCases) {
        guide->flow()->setStep(step);
        // Names are onboarding-<language>-<step number>-<identifier>. The hand-named pictures
        // below reuse the step numbers 2, 3, 5 and 8, so they sort beside the plain ones.
        ok &= save(folder, steps + QString::number(int(step)) + u'-' + OnboardingSteps::identifier(step));
    }
    guide->flow()->setStep(OnboardingStep::finderPermission);
    if (auto* page = qobject_cast<PermissionStep*>(guide->stepView()))
        page->openButton()->click();
    ok &= save(folder, steps + QStringLiteral("2-finderPermission-steps"));
    // No extension was ever installed: nothing to ask for.
    f.permissions().setFinderExtensionAvailable(false);
    model->permissions().refresh();
    ok &= save(folder, steps + QStringLiteral("2-finderPermission-none-installed"));
    // Puts availability back before the following pictures.
    f.permissions().setFinderExtensionAvailable(true);
    model->permissions().refresh();
    guide->flow()->setStep(OnboardingStep::tryItOut);
    // Marks the selection as tried, for the success state of that step.
    guide->flow()->setHasTriedSelection(true);
    ok &= save(folder, steps + QStringLiteral("5-tryItOut-success"));
    f.permissions().setFinderExtensionEnabled(true);
    f.permissions().setAccessibilityTrusted(true);
    model->permissions().refresh();
    guide->flow()->setStep(OnboardingStep::accessibilityPermission);
    ok &= save(folder, steps + QStringLiteral("3-accessibilityPermission-granted"));
    // An AI provider is chosen so the done step shows its ready state.
    model->selectAIProvider(AIProviderID::ollama);
    guide->flow()->setStep(OnboardingStep::done);
    ok &= save(folder, steps + QStringLiteral("8-done-ready"));
    // Everything granted, but smooth scrolling cannot run here (no writable /dev/uinput).
    static_cast<Platform::SimulatedEventTaps&>(*f.services.eventTaps).setPixelScrolling(false);
    // The guide is already on `done`; stepping away and back shows the step again with pixel
    // scrolling now off.
    guide->flow()->setStep(OnboardingStep::welcome);
    guide->flow()->setStep(OnboardingStep::done);
    ok &= save(folder, steps + QStringLiteral("8-done-without-smooth-scrolling"));
    // A choice the settings cannot keep (a full disk): said on the step the guide moved to.
    guide->flow()->setStep(OnboardingStep::preset);
    // Lets the preset step finish appearing before saves start to fail, so only the click below
    // meets the refusal.
    settle();
    // With saves refused, choosing the developer preset cannot be kept. The flag is cleared again
    // after the picture.
    f.defaults().refusesSaves = true;
    if (auto* page = qobject_cast<PresetStep*>(guide->stepView()))
        page->row(UsagePreset::developer)->click();
    ok &= save(folder, steps + QStringLiteral("save-failed"));
    f.defaults().refusesSaves = false;
    // Zero only if every picture was written.
    return ok ? 0 : 1;
}
