/*
 * Fills the application's menu-bar QMenu from the model and the user defaults, and keeps no menu
 * state of its own. The constructor builds the items once, and the menu's aboutToShow signal
 * rebuilds them each time it opens, so they match the model at that moment. Each rebuild detaches
 * the old items and schedules them for deletion, then adds, in order: permission warnings, feature
 * switches with their failure rows, Settings, the About submenu and Quit. Every item runs an
 * Environment callback, and an item whose callback is empty is shown disabled instead.
 */
#include "MenuBar/MenuBarView.h"

#include "Platform/UserDefaults.h"
#include "ScrollCore/ScrollEventTap.h"
#include "System/AppStrings.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>

namespace {

// Calls an Environment callback only when one is set, since calling an empty std::function throws
// std::bad_function_call.
void call(const std::function<void()>& f)
{
    if (f)
        f();
}

} // namespace

MenuBarView::MenuBarView(Model& model, std::shared_ptr<Platform::UserDefaults> defaults, Environment environment,
                         QMenu* menu, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_defaults(std::move(defaults))
    , m_environment(std::move(environment))
    , m_menu(menu)
{
    // The connection has `this` as its context, so it is dropped when the view is destroyed.
    connect(m_menu, &QMenu::aboutToShow, this, &MenuBarView::rebuild);
    rebuild();
}

QString MenuBarView::versionLine(const QString& version)
{
    // Fills the localized string's placeholder with the version, or with an em dash when the
    // version is empty.
    return AppStrings::string(QStringLiteral("menu.about.version"))
        .arg(version.isEmpty() ? QStringLiteral("\u2014") : version);
}

QAction* MenuBarView::addToggle(QMenu* menu, const QString& key, bool on, std::function<void(bool)> change)
{
    QAction* action = menu->addAction(AppStrings::string(key));
    // Each item carries its string key as its object name.
    action->setObjectName(key);
    action->setCheckable(true);
    action->setChecked(on);
    // QAction::triggered passes the new checked state, which becomes the `on` argument of
    // `change`.
    connect(action, &QAction::triggered, this, std::move(change));
    return action;
}

QAction* MenuBarView::addButton(QMenu* menu, const QString& key, std::function<void()> run)
{
    QAction* action = menu->addAction(AppStrings::string(key));
    action->setObjectName(key);
    // The slot takes no arguments, so Qt drops the `checked` argument of triggered.
    connect(action, &QAction::triggered, this, std::move(run));
    return action;
}

void MenuBarView::askFor(Permission permission)
{
    // The pending step is set before the onboarding opens, so the window opens at the step that
    // asks for this permission.
    m_model.setPendingOnboardingStep(permission);
    call(m_environment.openOnboarding);
    call(m_environment.activate);
}

void MenuBarView::rebuild()
{
    if (!m_menu)
        return;
    // The old items may be the sender of the signal being handled: detach them now, delete later.
    for (QAction* old : m_menu->actions()) {
        // Removing the action hides it at once, while deleteLater keeps the object alive until
        // control returns to the event loop.
        m_menu->removeAction(old);
        // A submenu owns its own menuAction, so deleting the submenu also deletes that action.
        if (QMenu* submenu = old->menu())
            submenu->deleteLater();
        // Only actions the menu owns are deleted; an action owned by another object is only
        // detached.
        if (old->parent() == m_menu)
            old->deleteLater();
    }

    if (m_model.hasCompletedOnboarding()) {
        const QList<Permission> missing = m_model.missingPermissions();
        for (Permission p : missing) {
            // `p` is captured by value, so each warning asks for its own permission.
            QAction* item = addButton(m_menu, titleKey(p), [this, p] { askFor(p); });
            item->setData(toRaw(p));
            item->setProperty("symbolName", warningSymbol);
            item->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
            // With no onboarding callback the warning is still listed but cannot be clicked.
            item->setEnabled(bool(m_environment.openOnboarding));
        }
        // The separator follows the warnings only when there are any.
        if (!missing.isEmpty())
            m_menu->addSeparator();
    }

    addToggle(m_menu, QStringLiteral("menu.finderMenu"), m_model.finderMenuEnabled(),
              [this](bool on) { m_model.setFinderMenuEnabled(on); });
    // With no stored value the switch shows off; after a change, the selection monitor is resynced
    // to the new setting.
    addToggle(m_menu, QStringLiteral("menu.selectionToolbar"),
              m_defaults->boolValue(selectionToolbarKey).value_or(false), [this](bool on) {
                  m_defaults->setBool(selectionToolbarKey, on);
                  m_model.syncSelectionMonitor();
              });
    addToggle(m_menu, QStringLiteral("menu.scroll"), m_model.scrollEnabled(),
              [this](bool on) { m_model.setScrollEnabled(on); });
    // Switched on but not working: the menu says so, next to the switch.
    if (const auto failure = m_model.scrollStartFailure(); failure && m_model.scrollEnabled()) {
        // A permission failure uses its own key; any other failure uses "menu.scroll.unavailable."
        // followed by the reason derived from the current scroll limit.
        QAction* item = addButton(m_menu,
                                  *failure == Platform::EventTaps::StartFailure::notPermitted
                                      ? QStringLiteral("menu.scroll.notPermitted")
                                      : QStringLiteral("menu.scroll.unavailable.") + unavailableReason(m_model.scrollLimit()),
                                  [this] {
                                      call(m_environment.openSettings);
                                      call(m_environment.activate);
                                  });
        item->setProperty("symbolName", warningSymbol);
        item->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
        item->setEnabled(bool(m_environment.openSettings));
    }
    // Until the settings window hosts its page, the radial menu is switched here too.
    if (const auto radial = m_model.radialEnabled()) {
        addToggle(m_menu, QStringLiteral("menu.radial"), *radial, [this](bool on) { m_model.setRadialEnabled(on); });
        if (const auto failure = m_model.radialStartFailure(); failure && *radial) {
            QAction* item = addButton(m_menu,
                                      *failure == Platform::EventTaps::StartFailure::notPermitted
                                          ? QStringLiteral("menu.radial.notPermitted")
                                          : QStringLiteral("menu.radial.unavailable"),
                                      [this] {
                                          call(m_environment.openSettings);
                                          call(m_environment.activate);
                                      });
            item->setProperty("symbolName", warningSymbol);
            item->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
            item->setEnabled(bool(m_environment.openSettings));
        }
    }
    m_menu->addSeparator();

    QAction* settings = addButton(m_menu, QStringLiteral("menu.settings"), [this] {
        call(m_environment.openSettings);
        call(m_environment.activate);
    });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // A window this build does not have is offered disabled rather than doing nothing.
    settings->setEnabled(bool(m_environment.openSettings));

    // The submenu is parented to the menu, so the next rebuild finds it through its action and
    // deletes it.
    QMenu* about = new QMenu(AppStrings::string(QStringLiteral("menu.about")), m_menu);
    about->menuAction()->setObjectName(QStringLiteral("menu.about"));
    m_menu->addMenu(about);
    QAction* version = about->addAction(versionLine(m_environment.version));
    version->setObjectName(QStringLiteral("menu.about.version"));
    // The version line is shown disabled: it is for reading only.
    version->setEnabled(false);
    addButton(about, QStringLiteral("menu.rerunOnboarding"), [this] {
        call(m_environment.openOnboarding);
        call(m_environment.activate);
    })->setEnabled(bool(m_environment.openOnboarding));

    m_menu->addSeparator();
    // Quit has no disabled state: with no terminate callback, choosing it does nothing.
    QAction* quit = addButton(m_menu, QStringLiteral("menu.quit"), [this] { call(m_environment.terminate); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}
