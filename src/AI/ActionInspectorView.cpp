/*
 * Two dialogs that turn AI actions into plug-in text and back. The inspector shows one custom
 * action as plug-in source in an editor and checks the text on every edit. On save it replaces the
 * entry with the same id in the view model's custom actions. The export chooser lists actions, all
 * checked at first, and keeps the chosen ids in a set that the check boxes mirror. It builds a
 * manifest from them under a name and hands it to a callback only when that manifest decodes back
 * again. Both dialogs close on Ctrl+W as a rejection.
 */
#include "AI/ActionInspectorView.h"

#include "AI/AIStrings.h"
#include "AI/AIViewModel.h"
#include "AI/PluginPasteView.h"
#include "AI/PluginProblem.h"
#include "AIProviders/PluginBridge.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks up a localized string by a key given as Latin-1 text.
QString text(const char* key)
{
    return AIStrings::string(QString::fromLatin1(key));
}

// Not auto-default, so focusing a button does not let Enter press it: Enter goes only to the
// button marked default, Save or Export.
QPushButton* button(const char* key, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text(key), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

} // namespace

// A manifest holding only this action, titled by its title key and encoded as text; save compares
// the editor against this text to tell whether anything was edited.
QString ActionInspectorView::sourceOf(const AIActionTemplate& action)
{
    return PluginBridge::describing({action}, action.titleKey, std::nullopt).encoded();
}

ActionInspectorView::ActionInspectorView(AIViewModel& ai, AIActionTemplate action, QWidget* parent)
    : QDialog(parent)
    , m_ai(ai)
    , m_action(std::move(action))
{
    setObjectName(QStringLiteral("inspector"));
    setWindowTitle(text("inspector.title"));
    setFixedSize(560, 540);
    DialogKeys::closeOnCtrlW(this, [this] { reject(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(ViewStyle::title(text("inspector.title"), this));
    layout->addWidget(ViewStyle::subtitle(text("inspector.subtitle"), this));
    m_editor = ViewStyle::codeEditor(this);
    m_editor->setObjectName(QStringLiteral("source"));
    layout->addWidget(m_editor, 1);

    m_note = new QWidget(this);
    m_note->setObjectName(QStringLiteral("note"));
    auto* note = new QHBoxLayout(m_note);
    note->setContentsMargins(0, 0, 0, 0);
    m_noteIcon = new QLabel(m_note);
    m_noteIcon->setObjectName(QStringLiteral("noteIcon"));
    m_noteText = new QLabel(m_note);
    m_noteText->setObjectName(QStringLiteral("noteText"));
    m_noteText->setWordWrap(true);
    m_noteText->setFont(ViewStyle::captionFont());
    note->addWidget(m_noteIcon, 0, Qt::AlignTop);
    note->addWidget(m_noteText, 1);
    layout->addWidget(m_note);

    auto* buttons = new QHBoxLayout;
    auto* cancel = button("composer.cancel", QStringLiteral("cancel"), this);
    m_save = button("inspector.save", QStringLiteral("save"), this);
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &ActionInspectorView::save);
    // Connected before the first text is set, so setting it runs revalidate and fills the note and
    // the Save button's state from the start.
    connect(m_editor, &QPlainTextEdit::textChanged, this, &ActionInspectorView::revalidate);
    m_shown = sourceOf(m_action);
    setSource(m_shown);
}

QString ActionInspectorView::source() const
{
    return m_editor->toPlainText();
}

void ActionInspectorView::setSource(const QString& source)
{
    m_editor->setPlainText(source);
}

void ActionInspectorView::revalidate()
{
    const QString current = source();
    // Both outcomes are cleared first, so an edit taken from earlier valid text cannot be saved
    // once the text stops being valid.
    m_edited.reset();
    m_problem.reset();
    const auto checked = PluginPasteView::validate(current);
    // Text that decodes to a plug-in with, say, two actions gives the one-action message with 2 in
    // it and leaves Save disabled.
    if (checked && *checked && (*checked)->actions.size() != 1)
        // The text stands for this one action: another number would drop actions or lose this one.
        m_problem = text("inspector.error.oneAction").arg((*checked)->actions.size());
    else if (checked && *checked)
        m_edited = **checked;
    else
        m_problem = checked ? checked->error() : PluginProblem::describe(PluginManifest::decode(current).error());

    // A problem takes the note's place. Otherwise a script action shows the note keyed
    // inspector.editRevokes, with its icon, even when the text is valid.
    if (m_problem) {
        ViewStyle::setStatus(m_noteIcon, m_noteText, *m_problem, ViewStyle::Status::problem);
        m_note->show();
    } else if (std::holds_alternative<ScriptAction>(m_action.kind.value)) {
        ViewStyle::setStatus(m_noteIcon, m_noteText, text("inspector.editRevokes"), ViewStyle::Status::note,
                             QStringLiteral("lock.rotation"));
        m_noteIcon->show();
        m_note->show();
    } else {
        m_note->hide();
    }
    // Save is enabled only when the text decodes to exactly one action.
    m_save->setEnabled(m_edited.has_value());
}

void ActionInspectorView::save()
{
    if (!m_edited)
        return;
    // Unedited, the action stays exactly as stored: the text is not a lossless copy of it.
    if (source() == m_shown) {
        accept();
        return;
    }
    // The revalidated manifest is converted again here, and anything other than one template
    // leaves the dialog open without saving.
    const QList<AIActionTemplate> templates = PluginBridge::templates(*m_edited);
    if (templates.size() != 1)
        return;
    // The whole list is edited as a copy and set at once, so the change is stored and announced a
    // single time.
    QList<AIActionTemplate> actions = m_ai.customActions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        // When no stored action has this id any more, the loop ends without saving and the dialog
        // stays open.
        if (actions[i].id != m_action.id)
            continue;
        AIActionTemplate replacement = templates.first();
        // The stored id is kept so the entry stays the same action, and an edited action is never
        // counted as built in.
        replacement.id = m_action.id;
        replacement.isBuiltIn = false;
        actions[i] = replacement;
        m_ai.setCustomActions(actions);
        accept();
        return;
    }
}

ActionExportView::ActionExportView(QList<AIActionTemplate> actions, std::function<void(const PluginManifest&)> onExport,
                                   QWidget* parent)
    : QDialog(parent)
    , m_actions(std::move(actions))
    , m_onExport(std::move(onExport))
{
    setObjectName(QStringLiteral("exportChooser"));
    setWindowTitle(text("export.title"));
    setFixedSize(480, 420);
    DialogKeys::closeOnCtrlW(this, [this] { reject(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(ViewStyle::title(text("export.title"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(text("export.name"));
    m_name->setText(text("export.defaultName"));
    layout->addWidget(m_name);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("actions"));
    m_list->setMinimumHeight(220);
    // A long title is shortened to the row, its scope still beside it, and is whole in its tooltip.
    ViewStyle::ElidedRows::install(m_list);
    // Each row carries the action's id in Qt::UserRole and its scope's title as the elided note.
    // Every action starts out selected.
    for (const AIActionTemplate& action : m_actions) {
        auto* item = new QListWidgetItem(ViewStyle::symbol(action.symbolName), action.titleKey, m_list);
        item->setData(ViewStyle::ElidedRows::noteRole, AIStrings::string(titleKey(action.scope)));
        item->setData(Qt::UserRole, action.id);
        // Checkable and enabled but not selectable: the check box is the only choice a row offers.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        m_selected.insert(action.id);
    }
    layout->addWidget(m_list, 1);

    m_problemRow = new QWidget(this);
    auto* problem = new QHBoxLayout(m_problemRow);
    problem->setContentsMargins(0, 0, 0, 0);
    m_problemIcon = new QLabel(m_problemRow);
    m_problemText = new QLabel(m_problemRow);
    m_problemText->setObjectName(QStringLiteral("problem"));
    m_problemText->setWordWrap(true);
    m_problemText->setFont(ViewStyle::captionFont());
    problem->addWidget(m_problemIcon, 0, Qt::AlignTop);
    problem->addWidget(m_problemText, 1);
    layout->addWidget(m_problemRow);

    auto* buttons = new QHBoxLayout;
    auto* all = button("export.all", QStringLiteral("all"), this);
    auto* none = button("export.none", QStringLiteral("none"), this);
    for (QPushButton* b : {all, none}) {
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; padding: 0 4px; }"));
    }
    auto* cancel = button("composer.cancel", QStringLiteral("cancel"), this);
    m_export = button("export.export", QStringLiteral("export"), this);
    m_export->setDefault(true);
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_export);
    layout->addLayout(buttons);

    connect(all, &QPushButton::clicked, this, &ActionExportView::selectAll);
    connect(none, &QPushButton::clicked, this, &ActionExportView::selectNone);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_export, &QPushButton::clicked, this, &ActionExportView::exportChosen);
    connect(m_name, &QLineEdit::textChanged, this, &ActionExportView::refresh);
    // A click on a check box is turned into a change of the selected set, which stays the single
    // source of truth.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        setSelected(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
    });
    refresh();
}

void ActionExportView::setSelected(const QString& id, bool on)
{
    const bool was = m_selected.contains(id);
    // An unchanged choice returns early, so the manifest is not rebuilt and checked again.
    if (was == on)
        return;
    if (on)
        m_selected.insert(id);
    else
        m_selected.remove(id);
    refresh();
}

void ActionExportView::selectAll()
{
    for (const AIActionTemplate& action : m_actions)
        m_selected.insert(action.id);
    refresh();
}

void ActionExportView::selectNone()
{
    m_selected.clear();
    refresh();
}

QString ActionExportView::name() const
{
    // A blank name is no name: the plug-in is called by the default instead.
    const QString typed = m_name->text().trimmed();
    // Untrimmed text is returned when it is not blank: "  Notes " keeps its spaces, while "   "
    // gives the default name.
    return typed.isEmpty() ? text("export.defaultName") : m_name->text();
}

std::expected<PluginManifest, QString> ActionExportView::chosenManifest() const
{
    QList<AIActionTemplate> chosen;
    // The chosen actions keep the list's order, not the order they were ticked in.
    for (const AIActionTemplate& action : m_actions)
        if (m_selected.contains(action.id))
            chosen << action;
    const PluginManifest manifest = PluginBridge::describing(chosen, name(), std::nullopt);
    // What is exported must be a plug-in that the import takes back.
    const auto checked = PluginManifest::decode(manifest.encoded());
    if (!checked)
        return std::unexpected(PluginProblem::describe(checked.error()));
    return *checked;
}

void ActionExportView::exportChosen()
{
    if (m_selected.isEmpty())
        return;
    const auto manifest = chosenManifest();
    // A failed manifest is not exported, and refresh shows why.
    if (!manifest) {
        refresh();
        return;
    }
    if (m_onExport)
        m_onExport(*manifest);
    accept();
}

void ActionExportView::refresh()
{
    {
        // Blocked so that setting the check states does not emit itemChanged and call back into
        // setSelected.
        const QSignalBlocker block(m_list);
        for (int i = 0; i < m_list->count(); ++i) {
            QListWidgetItem* item = m_list->item(i);
            item->setCheckState(m_selected.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    // An empty selection is treated as having no problem, holding a default manifest, so no
    // problem row shows; Export is still disabled by the emptiness check below.
    const auto manifest = m_selected.isEmpty() ? std::expected<PluginManifest, QString>() : chosenManifest();
    m_problemRow->setVisible(!manifest);
    ViewStyle::setStatus(m_problemIcon, m_problemText, manifest ? QString() : manifest.error(),
                         manifest ? ViewStyle::Status::none : ViewStyle::Status::problem);
    m_export->setEnabled(!m_selected.isEmpty() && manifest.has_value());
}
