// The application model: the file manager's menu, its templates and the new-file shortcut.

#include "App/AppModel.h"
#include "App/AppModelParts.h"

#include "AIProviders/AIActionTemplate.h"
#include "LocalActions/Files/FileCreator.h"
#include "LocalActions/Files/FileNameVariables.h"
#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "LocalActions/LocalActionsStrings.h"
#include "SecurityCore/PathNames.h"
#include "System/FinderWindowReader.h"

#include <QCalendar>
#include <QPointer>

namespace {

// Produces text for the log. creationFailed, and any value outside the listed cases, falls through
// to "creation failed".
QString describe(FileCreator::CreationError error)
{
    switch (error) {
    case FileCreator::CreationError::notPermitted: return QStringLiteral("not permitted");
    case FileCreator::CreationError::templateMissing: return QStringLiteral("template missing");
    case FileCreator::CreationError::creationFailed: break;
    }
    return QStringLiteral("creation failed");
}

} // namespace

using namespace AppModelParts;

void AppModel::setMenuPreferences(const FinderMenuPreferences& preferences)
{
    // Every call saves, even when nothing changed, because a save rewrites the extension's file.
    // Only a real change is announced.
    const bool changed = !(preferences == m_menuPreferences);
    m_menuPreferences = preferences;
    saveMenuPreferences();
    if (changed)
        emit menuPreferencesChanged();
}

void AppModel::saveMenuPreferences()
{
    // A fresh store for every save: the extension's folder may have appeared since the last one.
    m_menuPreferences.save(*m_services.userDefaults, SharedPreferencesStore(m_services.folders));
}

void AppModel::setFinderAction(const QString& id, bool enabled)
{
    FinderMenuPreferences menu = m_menuPreferences;
    // Enabling only removes the action from the disabled set. A promotion dropped when it was
    // disabled is not restored.
    if (enabled) {
        menu.disabledActionIDs.remove(id);
        setMenuPreferences(menu);
        return;
    }
    menu.disabledActionIDs.insert(id);
    setMenuPreferences(menu);
    // Disabling takes two saves: the action is first disabled, then removed from the promotions of
    // the updated preferences.
    menu = m_menuPreferences;
    menu.promotedActionIDs.removeAll(id);
    setMenuPreferences(menu);
}

void AppModel::toggleFinderActionPromotion(const QString& id)
{
    FinderMenuPreferences menu = m_menuPreferences;
    if (menu.isPromoted(id)) {
        menu.promotedActionIDs.removeAll(id);
    } else {
        // At the promotion limit the request is ignored and nothing is saved.
        if (!menu.canPromoteMore())
            return;
        menu.promotedActionIDs.append(id);
    }
    setMenuPreferences(menu);
}

void AppModel::setFinderMenuEnabled(bool enabled)
{
    FinderMenuPreferences menu = m_menuPreferences;
    menu.setFullyDisabled(!enabled);
    setMenuPreferences(menu);
}

void AppModel::setNewFileShortcut(const std::optional<GlobalHotKey::Combination>& shortcut)
{
    // The signal fires before the defaults are written. The hot key is re-registered on every
    // call, even when nothing changed.
    const bool changed = shortcut != m_newFileShortcut;
    m_newFileShortcut = shortcut;
    if (changed)
        emit newFileShortcutChanged();
    if (shortcut)
        m_services.userDefaults->setData(keyShortcut, shortcut->toJsonData());
    else
        m_services.userDefaults->remove(keyShortcut);
    applyNewFileShortcut();
}

QList<SettingsModel::TemplateImportFailure> AppModel::importTemplates(const QStringList& paths)
{
    // "Templates" in the data home; those imported into the application's own folder before keep
    // their paths and go on working.
    const TemplateImport importer(TemplateImport::folderIn(m_services.folders.dataHome()));
    // Each imported template is saved on its own, so earlier imports stay even if a later one
    // fails. Example: three paths with the second failing leave two new templates and one failure
    // named by its file name.
    QList<TemplateImportFailure> failures;
    for (const QString& path : paths) {
        const auto imported = importer.import(path);
        if (!imported) {
            failures.append({PathNames::lastComponent(path), imported.error()});
            continue;
        }
        FinderMenuPreferences menu = m_menuPreferences;
        menu.customTemplates.append(*imported);
        setMenuPreferences(menu);
    }
    return failures;
}

void AppModel::publishCustomFinderActions(FinderMenuPreferences& menu) const
{
    // The user's own actions on files become the file-manager extension's custom actions.
    menu.customActions = {};
    for (const AIActionTemplate& action : m_ai->customActions()) {
        if (action.scope != ActionScope::files)
            continue;
        menu.customActions.append(CustomFinderAction{action.id, action.titleKey, action.symbolName,
                                                     action.supportedContexts, action.kind.needsModel()});
    }
}

void AppModel::applyNewFileShortcut()
{
    bool refused = false;
    // With no shortcut the hot key is unregistered, and that counts as not refused.
    if (!m_newFileShortcut) {
        m_newFileHotKey->unregister();
    } else {
        // The callback may outlive the model; QPointer turns a call after destruction into
        // nothing.
        QPointer<AppModel> self(this);
        refused = !m_newFileHotKey->registerHotKey(*m_newFileShortcut, [self] {
            if (self)
                self->createFileInFrontmostFinderWindow();
        });
    }
    // Only a change in the refusal state is announced.
    if (refused != m_newFileShortcutRefused) {
        m_newFileShortcutRefused = refused;
        emit newFileShortcutRefusedChanged();
    }
}

void AppModel::createFileInFrontmostFinderWindow()
{
    // The folder arrives later through the callback. It is empty when no front folder could be
    // read, which ends in the alert.
    FinderWindowReader::frontWindowFolder(*m_services.workspace, *m_services.finderWindows, this,
                                          [this](const std::optional<QUrl>& folder) { createFileIn(folder); });
}

void AppModel::createFileIn(const std::optional<QUrl>& folder)
{
    auto alert = [this] {
        // With no alert hook, a failure is silent apart from the log.
        if (m_hooks.alertSound)
            m_hooks.alertSound();
    };
    if (!folder)
        return alert();
    // Of the enabled templates, only the first one is used.
    const QList<FileTemplate> templates = m_menuPreferences.enabledTemplates();
    if (templates.isEmpty())
        return alert();
    // An empty base name falls back to the localized default name. The pattern is expanded with
    // the local time in the Gregorian calendar.
    const QString pattern = m_menuPreferences.newFileBaseName.isEmpty()
        ? LocalActionsStrings::string(QStringLiteral("newFile.defaultName"))
        : m_menuPreferences.newFileBaseName;
    const QString baseName = FileNameVariables::expand(pattern, m_services.clock->now().toLocalTime(),
                                                       QCalendar(QCalendar::System::Gregorian));
    const auto created = FileCreator().createFile(templates.first(), *folder, baseName);
    if (!created) {
        m_logger.error(QStringLiteral("Shortcut could not create a file: %1").arg(describe(created.error())));
        return alert();
    }
    // Shows the newly created file in the file manager.
    m_services.workspace->revealFiles({*created});
}
