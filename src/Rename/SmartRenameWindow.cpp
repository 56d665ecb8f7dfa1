/*
 * Shows a smart rename in a dialog. SmartRenameWindow creates the model and a fixed-size QDialog
 * holding a SmartRenameView, then starts the run. The view rebuilds its content and footer
 * whenever the phase, the candidates or canUndo change: a failure message, the applied counts, or
 * a list of SmartRenameRow widgets, each showing one candidate with a check mark drawn by the
 * style and toggling the model when clicked. Every close path ends in SmartRenameWindow::close,
 * which hides the dialog and defers its deletion.
 */
#include "Rename/SmartRenameWindow.h"

#include "AIProviders/AIService.h"
#include "Rename/RenameStrings.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Puts an icon and a wrapping text side by side; the text label is named objectName plus "Text",
// and SmartRenameRow finds "problemText" by that name.
QWidget* statusLine(const QString& text, ViewStyle::Status status, const QString& objectName, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    auto* label = new QLabel(row);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->setWordWrap(true);
    ViewStyle::setStatus(icon, label, text, status);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

// Takes items off the front until none are left. Widgets are deleted later because a rebuild can
// run from a click on one of them, nested layouts are emptied first, and deleting the item also
// removes a nested layout or a stretch.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        if (QLayout* l = item->layout())
            clear(l);
        delete item;
    }
}

} // namespace

SmartRenameRow::SmartRenameRow(const SmartRename::Candidate& candidate, std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent)
    , m_onToggle(std::move(onToggle))
{
    setObjectName(QStringLiteral("row:") + candidate.originalName());
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(10);

    // A label with a painted check mark takes no clicks of its own: the whole row toggles in
    // mouseReleaseEvent, and the "checked" property carries the selection.
    auto* box = new QLabel(this);
    box->setObjectName(QStringLiteral("checkBox"));
    box->setProperty("checked", candidate.isSelected);
    QStyleOptionButton option;
    // A candidate with a problem is drawn without State_Enabled, so its box looks disabled.
    option.state = (candidate.isSelected ? QStyle::State_On : QStyle::State_Off)
        | (candidate.problemKey ? QStyle::State_None : QStyle::State_Enabled);
    option.rect = QRect(0, 0, 16, 16);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
    painter.end();
    box->setPixmap(pixmap);
    layout->addWidget(box);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // A long name is shortened to the row in its middle, its extension kept, and whole in its
    // tooltip: the list never scrolls sideways.
    auto* original = new ViewStyle::ElidedLabel(candidate.originalName(), this, Qt::ElideMiddle);
    original->setObjectName(QStringLiteral("original"));
    QFont font = ViewStyle::calloutFont();
    // The original name is struck out only when it is actually going to be replaced.
    font.setStrikeOut(candidate.isApplicable());
    original->setFont(font);
    original->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(original);
    // A row with a problem shows the reason where the new name would stand.
    if (candidate.problemKey) {
        QWidget* problem = statusLine(RenameStrings::string(*candidate.problemKey), ViewStyle::Status::problem,
                                      QStringLiteral("problem"), this);
        // Relies on statusLine naming its text label objectName plus "Text".
        problem->findChild<QLabel*>(QStringLiteral("problemText"))->setFont(ViewStyle::captionFont());
        names->addWidget(problem);
    } else {
        auto* resulting = new ViewStyle::ElidedLabel(candidate.resultingName(), this, Qt::ElideMiddle);
        resulting->setObjectName(QStringLiteral("resulting"));
        QFont medium = ViewStyle::calloutFont();
        medium.setWeight(QFont::Medium);
        resulting->setFont(medium);
        names->addWidget(resulting);
    }
    layout->addLayout(names, 1);
}

void SmartRenameRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left-button release inside the row toggles, so pressing and dragging out of the row
    // toggles nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onToggle)
        m_onToggle();
    QWidget::mouseReleaseEvent(event);
}

SmartRenameView::SmartRenameView(SmartRenameModel& model, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("smartRenameView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(ViewStyle::symbol(QStringLiteral("sparkles")).pixmap(18, 18));
    auto* title = new QLabel(RenameStrings::string(QStringLiteral("rename.title")), this);
    QFont headline = title->font();
    headline.setWeight(ViewStyle::headingWeight);
    title->setFont(headline);
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("spinner"));
    // A range of 0 to 0 turns the bar into a busy indicator with no progress value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    m_spinner = spinner;
    // Beside the spinner while a name asked for waits for the user to unlock the keyring.
    m_keyringWaiting = ViewStyle::secondary(RenameStrings::string(AIReply::waitsForKeyringKey), this);
    m_keyringWaiting->setObjectName(QStringLiteral("keyringWaiting"));
    m_keyringWaiting->setWordWrap(false);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_keyringWaiting);
    header->addWidget(spinner);
    layout->addLayout(header);

    m_content = new QVBoxLayout;
    layout->addLayout(m_content, 1);
    layout->addWidget(divider(this));
    m_footer = new QWidget(this);
    layout->addWidget(m_footer);

    // These three signals rebuild everything; a change in the keyring wait only shows or hides the
    // header items and leaves the rows alone.
    connect(&m_model, &SmartRenameModel::phaseChanged, this, &SmartRenameView::rebuild);
    connect(&m_model, &SmartRenameModel::candidatesChanged, this, &SmartRenameView::rebuild);
    connect(&m_model, &SmartRenameModel::canUndoChanged, this, &SmartRenameView::rebuild);
    connect(&m_model, &SmartRenameModel::waitsForKeyringChanged, this, &SmartRenameView::showProgress);
    // Draws the model's state at once, before present() starts the run.
    rebuild();
}

void SmartRenameView::showProgress()
{
    const bool thinking = m_model.phase().kind == SmartRenameModel::Phase::Kind::thinking;
    m_spinner->setVisible(thinking);
    // The keyring notice needs both thinking and a waiting reply; in any other phase both items
    // are hidden.
    m_keyringWaiting->setVisible(thinking && m_model.waitsForKeyring());
}

void SmartRenameView::rebuild()
{
    using Kind = SmartRenameModel::Phase::Kind;
    const SmartRenameModel::Phase& phase = m_model.phase();
    showProgress();

    // Emptied on every rebuild, so each row's copy of its candidate is taken afresh.
    clear(m_content);
    if (phase.kind == Kind::failed) {
        m_content->addWidget(statusLine(RenameStrings::string(phase.messageKey), ViewStyle::Status::problem,
                                        QStringLiteral("failure"), this));
        if (!phase.detail.isEmpty())
            m_content->addWidget(ViewStyle::providerWords(phase.detail, this));
        m_content->addStretch();
    } else if (phase.kind == Kind::applied) {
        // One, many and none read differently; nothing renamed is no success to mark.
        const QString done = phase.renamed == 0 ? RenameStrings::string(QStringLiteral("rename.done.none"))
            : phase.renamed == 1               ? RenameStrings::string(QStringLiteral("rename.done.one"))
                                               : RenameStrings::string(QStringLiteral("rename.done")).arg(phase.renamed);
        // The success mark only when something was renamed; otherwise a neutral note.
        m_content->addWidget(statusLine(done, phase.renamed > 0 ? ViewStyle::Status::success : ViewStyle::Status::note,
                                        QStringLiteral("done"), this));
        if (phase.failed > 0)
            m_content->addWidget(statusLine(phase.failed == 1
                                                ? RenameStrings::string(QStringLiteral("rename.failedCount.one"))
                                                : RenameStrings::string(QStringLiteral("rename.failedCount")).arg(phase.failed),
                                            ViewStyle::Status::problem, QStringLiteral("failedCount"), this));
        m_content->addStretch();
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("list"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const SmartRename::Candidate& candidate : m_model.candidates()) {
            // The candidate is captured by value; the model finds its own entry by id.
            rows->addWidget(new SmartRenameRow(candidate, [this, candidate] { m_model.toggle(candidate); }, list));
            rows->addWidget(divider(list));
        }
        rows->addStretch();
        scroll->setWidget(list);
        m_content->addWidget(scroll);
    }

    // A widget takes a new layout only after the old one is gone; the buttons are deleted later
    // because the click that caused this rebuild may still be running in one of them.
    delete m_footer->layout();
    for (QWidget* child : m_footer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->deleteLater();
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    if (phase.kind == Kind::applied) {
        // The undo button lasts only as long as canUndo: when the timer clears it, the rebuild
        // removes the button.
        if (m_model.canUndo()) {
            auto* undo = new QPushButton(RenameStrings::string(QStringLiteral("rename.undo")), m_footer);
            undo->setObjectName(QStringLiteral("undo"));
            connect(undo, &QPushButton::clicked, this, [this] {
                m_model.undo();
                if (m_onClose)
                    m_onClose();
            });
            footer->addWidget(undo);
        }
        footer->addStretch();
        auto* close = new QPushButton(RenameStrings::string(QStringLiteral("rename.close")), m_footer);
        close->setObjectName(QStringLiteral("close"));
        close->setDefault(true);
        connect(close, &QPushButton::clicked, this, [this] {
            if (m_onClose)
                m_onClose();
        });
        footer->addWidget(close);
    } else {
        auto* count = new QLabel(RenameStrings::string(QStringLiteral("rename.selectedCount")).arg(m_model.selectedCount()),
                                 m_footer);
        count->setObjectName(QStringLiteral("selectedCount"));
        count->setFont(ViewStyle::calloutFont());
        count->setForegroundRole(QPalette::PlaceholderText);
        footer->addWidget(count);
        footer->addStretch();
        auto* cancel = new QPushButton(RenameStrings::string(QStringLiteral("rename.cancel")), m_footer);
        cancel->setObjectName(QStringLiteral("cancel"));
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_onClose)
                m_onClose();
        });
        auto* apply = new QPushButton(RenameStrings::string(QStringLiteral("rename.apply")), m_footer);
        apply->setObjectName(QStringLiteral("apply"));
        apply->setDefault(true);
        // Disabled while thinking or applying, and when nothing is selected.
        apply->setEnabled(phase.kind == Kind::ready && m_model.selectedCount() > 0);
        connect(apply, &QPushButton::clicked, this, [this] { m_model.apply(); });
        footer->addWidget(cancel);
        footer->addWidget(apply);
    }
}

SmartRenameWindow::SmartRenameWindow(std::shared_ptr<FileOperations> files, QObject* parent)
    : QObject(parent)
    , m_files(std::move(files))
{
}

SmartRenameWindow::~SmartRenameWindow()
{
    // A dialog still open is deleted here at once; close() sets m_window to null after handing it
    // to deleteLater, so it is never deleted twice.
    delete m_window;
}

void SmartRenameWindow::present(const QList<QUrl>& urls, AIViewModel& ai)
{
    // Only one dialog and model at a time: any earlier ones are dropped first.
    close();
    m_model = std::make_shared<SmartRenameModel>(urls, ai, m_files);
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("smartRenameWindow"));
    m_window->setWindowTitle(RenameStrings::string(QStringLiteral("rename.title")));
    m_window->setFixedSize(560, 420);
    DialogKeys::closeOnCtrlW(m_window, [window = m_window] { window->reject(); });
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The close callback can run after this object is gone; the QPointer then turns it into a
    // no-op.
    QPointer<SmartRenameWindow> self(this);
    layout->addWidget(new SmartRenameView(*m_model, [self] {
        if (self)
            self->close();
    }, m_window));
    // Centred on the primary screen's available area; with no screen the dialog stays where Qt
    // puts it.
    if (const QScreen* screen = QApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The run starts only once the dialog is up, so the spinner shows while the first name is
    // asked.
    m_model->start();
}

void SmartRenameWindow::close()
{
    if (m_window) {
        m_window->hide();
        // The window may be closing from one of its own buttons.
        m_window->deleteLater();
        m_window = nullptr;
    }
    // The model goes at once, even when the dialog is only deleted later.
    m_model.reset();
}
