/*
 * Builds the selection-actions settings section: one row per selection action in the model's
 * display order, each with up and down arrows and an on/off switch. Enabled search, translate and
 * currency-conversion actions also get pickers backed by user defaults. Rows never change settings
 * themselves: their callbacks call the model, and SelectionActionSections rebuilds every row when
 * the settings notifier reports a change. Reordering comes from the arrows or from dragging a row.
 * The row puts its index in m_rows into mime data of dragType; the section turns the drop height
 * into an insertion index and asks the model to move the action. Both indices count in ordered()
 * order, the same order the rows are laid out in.
 */
#include "Settings/SelectionActionSections.h"

#include "AIProviders/AIProvidersStrings.h"
#include "ActionCore/ActionArranger.h"
#include "ActionCore/ActionCoreStrings.h"
#include "ContextCore/SearchEngine.h"
#include "ContextCore/TranslationService.h"
#include "Platform/UserDefaults.h"
#include "Selection/CurrencyPreference.h"
#include "Settings/SettingsForm.h"
#include "ViewStyle/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using SettingsForm::text;

namespace {

const QString searchID = QStringLiteral("text.search");
const QString translateID = QStringLiteral("text.translate");
const QString currencyID = QStringLiteral("text.convertCurrency");

} // namespace

// Only these three actions get an options panel, and the row creates one only when its action is
// also enabled.
bool SelectionActionSettings::hasOptions(const QString& actionID)
{
    return actionID == searchID || actionID == translateID || actionID == currencyID;
}

SelectionActionSettings::SelectionActionSettings(SettingsModel& model, const QString& actionID, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    // Named after its action, e.g. "options:text.search" for the search action.
    setObjectName(QStringLiteral("options:") + actionID);
    auto* column = new QVBoxLayout(this);
    // A left margin of 30 matches the row's 22-pixel symbol plus its 8-pixel spacing, so the
    // pickers line up under the title.
    column->setContentsMargins(30, 0, 0, 0);
    column->setSpacing(4);
    if (actionID == searchID) {
        // Each pair is (shown name, stored value); the second element is what goes into user
        // defaults and what findData matches.
        QList<std::pair<QString, QString>> options;
        for (const SearchEngine& e : SearchEngine::all())
            options.append({e.displayName(), e.id});
        addPicker(QStringLiteral("settings.selection.searchEngine"), searchEngineKey, SearchEngine::defaultEngine().id, options);
    } else if (actionID == translateID) {
        QList<std::pair<QString, QString>> services;
        for (const TranslationService& s : TranslationService::all())
            services.append({s.displayName, s.id});
        // Translation gets two pickers, service and target language, each under its own key and
        // each applied through applySelectionOption with that key.
        addPicker(QStringLiteral("settings.selection.translation"), translationKey,
                  TranslationService::defaultService().id, services);
        QList<std::pair<QString, QString>> targets;
        for (const TranslationTarget& t : TranslationTarget::all())
            targets.append({t.displayName, t.id});
        addPicker(QStringLiteral("settings.selection.translateInto"), translationTargetKey,
                  TranslationTarget::defaultTarget().id, targets);
    } else if (actionID == currencyID) {
        QList<std::pair<QString, QString>> codes;
        // A currency code serves as both its label and its stored value.
        for (const QString& code : CurrencyPreference::codes())
            codes.append({code, code});
        addPicker(QStringLiteral("settings.selection.currency"), targetCurrencyKey, CurrencyPreference::localCode(), codes);
    }
}

// Adds a label-and-combo row to the constructor's column layout and records the combo in
// m_pickers; the combo's object name is the defaults key, which is how picker() finds it.
void SelectionActionSettings::addPicker(const QString& labelKey, const QString& key, const QString& absentValue,
                                        const QList<std::pair<QString, QString>>& options)
{
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(text(labelKey), this);
    label->setFont(ViewStyle::calloutFont());
    row->addWidget(label);
    row->addStretch(1);
    auto* picker = new QComboBox(this);
    picker->setObjectName(key);
    picker->setFont(ViewStyle::calloutFont());
    for (const auto& [name, value] : options)
        picker->addItem(name, value);
    // A stored value that matches no option stays stored, and no option is shown as chosen.
    auto& defaults = *m_model.services().userDefaults;
    // With nothing stored, absentValue chooses the item; e.g. with no stored search engine, the
    // default engine's id is matched.
    picker->setCurrentIndex(picker->findData(defaults.stringValue(key).value_or(absentValue)));
    // activated is emitted only for user choices, so the initial setCurrentIndex above writes
    // nothing.
    connect(picker, &QComboBox::activated, this, [this, picker, key](int index) {
        const QString value = picker->itemData(index).toString();
        auto& d = *m_model.services().userDefaults;
        // An empty optional compares unequal to any value, so the first pick is written;
        // re-picking the stored option does nothing.
        if (d.stringValue(key) == value)
            return;
        d.setString(key, value);
        // The value is stored before the model is told which key changed, so the model reads the
        // new value.
        m_model.applySelectionOption(key);
    });
    row->addWidget(picker);
    // layout() is the QVBoxLayout made in the constructor, so addPicker must run only after it
    // exists.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    m_pickers << picker;
}

// Linear search by object name (the defaults key); null when this panel has no picker for the key.
QComboBox* SelectionActionSettings::picker(const QString& key) const
{
    for (QComboBox* p : m_pickers)
        if (p->objectName() == key)
            return p;
    return nullptr;
}

// Keys without a dot are shown as given; dotted keys try the action strings first and, when that
// returns the key unchanged, the AI provider strings.
QString SelectionActionRow::title(const QString& titleKey)
{
    if (!titleKey.contains(u'.'))
        return titleKey;
    const QString action = ActionCoreStrings::string(titleKey);
    return action != titleKey ? action : AIProvidersStrings::string(titleKey);
}

SelectionActionRow::SelectionActionRow(SettingsModel& model, ActionDefinition action, bool isEnabled,
                                       Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_action(std::move(action))
{
    setObjectName(m_action.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* symbol = ViewStyle::symbolLabel(m_action.symbolName, 16, ViewStyle::secondaryColor(), this);
    // A fixed symbol width keeps every title starting at the same x, whatever the symbol's shape.
    symbol->setFixedWidth(22);
    row->addWidget(symbol);
    // A long title gives way to the arrows and the switch: shortened to the room there is.
    m_title = new ViewStyle::ElidedLabel(title(m_action.titleKey), this);
    row->addWidget(m_title);
    if (m_action.requiresAI) {
        m_aiMark = ViewStyle::symbolLabel(QStringLiteral("sparkles"), 12, ViewStyle::accent(), this);
        row->addWidget(m_aiMark);
    }
    row->addStretch(1);
    auto button = [this](const QString& symbolName, const QString& name) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setAutoRaise(true);
        b->setProperty("symbolName", symbolName);
        b->setIcon(ViewStyle::themedSymbol(symbolName, ViewStyle::secondaryColor()));
        return b;
    };
    m_up = button(QStringLiteral("chevron.up"), QStringLiteral("up"));
    m_down = button(QStringLiteral("chevron.down"), QStringLiteral("down"));
    row->addWidget(m_up);
    row->addWidget(m_down);
    m_toggle = new QCheckBox(this);
    m_toggle->setObjectName(QStringLiteral("toggle"));
    // The switch has no text of its own, so it takes the title as its accessible name.
    m_toggle->setAccessibleName(m_title->text());
    m_toggle->setChecked(isEnabled);
    row->addWidget(m_toggle);
    column->addLayout(row);
    // Toggling rebuilds the whole list, so the options panel appears or disappears with the new
    // rows, not on this one.
    if (isEnabled && SelectionActionSettings::hasOptions(m_action.id)) {
        m_options = new SelectionActionSettings(model, m_action.id, this);
        column->addWidget(m_options);
    }
    // The switch shows the preferences only; a click asks the model, which redraws the list.
    connect(m_toggle, &QCheckBox::clicked, this, [this, isEnabled, cb = callbacks.onToggle] {
        // The blocker keeps the reset from emitting the box's own change signals.
        const QSignalBlocker block(m_toggle);
        m_toggle->setChecked(isEnabled);
        if (cb)
            cb();
    });
    // Callbacks may be empty, so each is checked before it is called.
    connect(m_up, &QToolButton::clicked, this, [cb = callbacks.onMoveUp] { if (cb) cb(); });
    connect(m_down, &QToolButton::clicked, this, [cb = callbacks.onMoveDown] { if (cb) cb(); });
    setCursor(Qt::OpenHandCursor);
}

void SelectionActionRow::mousePressEvent(QMouseEvent* event)
{
    // The press point, in row coordinates, serves both for the drag threshold and as the drag
    // image's hot spot, keeping the grabbed spot under the cursor.
    m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void SelectionActionRow::mouseMoveEvent(QMouseEvent* event)
{
    // A drag starts only with the left button held and a Manhattan move of at least
    // startDragDistance; e.g. with 10, moving 6 right and 5 down (11) starts one.
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // The code expects the row's parent to be the list widget and its grandparent the sections
    // widget; anything else starts no drag.
    auto* sections = qobject_cast<SelectionActionSections*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!sections)
        return;
    // An index in ordered() order; a row not in the list gives -1, which dropEvent rejects.
    const qsizetype offset = sections->rows().indexOf(this);
    auto* mime = new QMimeData;
    mime->setData(SelectionActionSections::dragType, QByteArray::number(offset));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->setHotSpot(m_pressAt);
    // exec runs until the drag ends; the move itself happens in the section's drop handling.
    drag->exec(Qt::MoveAction);
}

SelectionActionSections::SelectionActionSections(SettingsModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("SelectionActionSections"));
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_hint = nullptr;
    // The hint fills its two placeholders with the limits on primary and AI actions.
    const QString hint = text(QStringLiteral("settings.selectionActions.hint"))
                             .arg(ActionArranger::maxPrimaryActions)
                             .arg(ActionArranger::maxAIActions);
    QVBoxLayout* body = SettingsForm::addSection(column, QStringLiteral("settings.selectionActions.order"),
                                                 QStringLiteral("settings.selectionActions.hint"), nullptr, hint);
    // Found by the footer key as object name; null if no label carries that name.
    m_hint = findChild<QLabel*>(QStringLiteral("settings.selectionActions.hint"));
    // The first section's body widget holds the rows; drop positions are mapped through it.
    m_list = body->parentWidget();
    m_listLayout = body;
    m_listLayout->setSpacing(2);

    // A section without header or footer, holding only the show-AI switch.
    body = SettingsForm::addSection(column, {}, {});
    m_showAI = new QCheckBox(text(QStringLiteral("settings.selectionActions.showAI")), this);
    m_showAI->setObjectName(QStringLiteral("settings.selectionActions.showAI"));
    body->addWidget(m_showAI);
    // rebuild sets this box with signals blocked, so refreshing it never writes back to the model.
    connect(m_showAI, &QCheckBox::toggled, this, [this](bool on) { m_model.setShowsAIActions(on); });

    // Every settings change rebuilds all rows, including changes made from this section.
    connect(&model.settingsNotifier(), &SettingsNotifier::changed, this, &SelectionActionSections::rebuild);
    rebuild();
}

QList<ActionDefinition> SelectionActionSections::ordered() const
{
    // The preferences' ordering over all selection actions; the arrows and drops pass this same
    // list to the model, so their indices match the rows.
    return m_model.actionPreferences().ordering(m_model.allSelectionActions());
}

SelectionActionRow* SelectionActionSections::row(const QString& actionID) const
{
    for (SelectionActionRow* r : m_rows)
        if (r->action().id == actionID)
            return r;
    return nullptr;
}

void SelectionActionSections::rebuild()
{
    {
        const QSignalBlocker block(m_showAI);
        m_showAI->setChecked(m_model.actionPreferences().showsAIActions);
    }
    // The old rows may be the sender of the click being handled: out of the layout now, gone later.
    for (SelectionActionRow* r : std::as_const(m_rows)) {
        m_listLayout->removeWidget(r);
        // Hidden at once, because a removed widget stays drawn in its old spot until it is
        // deleted.
        r->hide();
        r->deleteLater();
    }
    m_rows.clear();
    const auto& preferences = m_model.actionPreferences();
    for (const ActionDefinition& action : ordered()) {
        const QString id = action.id;
        // Callbacks capture the action ID; the arrows compute ordered() again when clicked.
        SelectionActionRow::Callbacks callbacks{
            .onToggle = [this, id] { m_model.toggleAction(id); },
            .onMoveUp = [this, id] { m_model.moveAction(id, -1, ordered()); },
            .onMoveDown = [this, id] { m_model.moveAction(id, +1, ordered()); },
        };
        auto* r = new SelectionActionRow(m_model, action, preferences.isEnabled(action), callbacks, m_list);
        m_listLayout->addWidget(r);
        m_rows << r;
    }
}

void SelectionActionSections::drop(qsizetype source, qsizetype destination)
{
    m_model.moveActions({source}, destination, ordered());
}

// Returns the insertion index: the first row whose vertical centre is below y, else the row count.
// E.g. centres at 20, 50 and 80 give 2 for y=60 and 3 for y=90. Row geometry is relative to
// m_list, so it is shifted into this widget's coordinates first.
qsizetype SelectionActionSections::destinationAt(int y) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const QRect r = m_rows[i]->geometry().translated(m_list->mapTo(this, QPoint(0, 0)));
        if (y < r.center().y())
            return i;
    }
    return m_rows.size();
}

void SelectionActionSections::dragEnterEvent(QDragEnterEvent* event)
{
    // Only this section's own drag type is accepted; other drops are refused.
    if (event->mimeData()->hasFormat(dragType))
        event->acceptProposedAction();
}

void SelectionActionSections::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(dragType))
        event->acceptProposedAction();
}

void SelectionActionSections::dropEvent(QDropEvent* event)
{
    bool ok = false;
    const qsizetype source = event->mimeData()->data(dragType).toLongLong(&ok);
    // A payload that is not a number within the current rows is ignored without accepting the
    // drop.
    if (!ok || source < 0 || source >= m_rows.size())
        return;
    event->acceptProposedAction();
    const qsizetype destination = destinationAt(event->position().toPoint().y());
    // After the drag has ended: the dragged row is deleted by the redraw.
    QTimer::singleShot(0, this, [this, source, destination] { drop(source, destination); });
}
