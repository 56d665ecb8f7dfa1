/*
 * Implements the plug-in paste dialog and the object that hosts one for an opened file. Every edit
 * of the text runs revalidate, which calls the static validate and keeps either a manifest or a
 * problem a user reads. The status line, the action list and the Add button all follow from those
 * two. Add appends the manifest's actions as custom actions through the view model, then finish
 * accepts the dialog and calls onFinish. PluginImportWindow holds at most one view and wraps
 * onFinish, so that finishing also hides the view and schedules its deletion.
 */
#include "AI/PluginPasteView.h"

#include "AI/AIStrings.h"
#include "AI/AIViewModel.h"
#include "AI/PluginProblem.h"
#include "AIProviders/PluginBridge.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

// How long the clipboard's holder is given to hand over its contents.
constexpr std::chrono::milliseconds clipboardReadBound{2000};

} // namespace

// Each action becomes its title, an em dash and its scope's name; the entries are joined with a
// middle dot, and a manifest with no actions gives an empty string.
QString PluginPasteView::summary(const PluginManifest& manifest)
{
    QStringList entries;
    for (const PluginManifest::Action& action : manifest.actions)
        entries << action.title + QStringLiteral(" \u2014 ") + AIStrings::string(titleKey(action.scope));
    return entries.join(QStringLiteral(" \u00b7 "));
}

std::optional<std::expected<PluginManifest, QString>> PluginPasteView::validate(const QString& source)
{
    // Blank or whitespace-only text gives nullopt, which revalidate shows as no status at all
    // rather than as an error.
    if (source.trimmed().isEmpty())
        return std::nullopt;
    // The bound is compared with the text's length in UTF-16 code units, the same limit that
    // sourceOf applies to raw bytes.
    if (source.size() > PluginProblem::maximumSourceBytes)
        return std::unexpected(AIStrings::string(QStringLiteral("plugin.error.tooLarge")));
    auto manifest = PluginManifest::decode(source);
    if (!manifest)
        return std::unexpected(PluginProblem::describe(manifest.error()));
    return std::move(*manifest);
}

std::expected<QString, QString> PluginPasteView::sourceOf(const QByteArray& bytes)
{
    if (bytes.size() > PluginProblem::maximumSourceBytes)
        return std::unexpected(AIStrings::string(QStringLiteral("plugin.error.tooLarge")));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Invalid UTF-8 and any NUL character both give the not-a-plug-in sentence, so a binary file
    // is refused before it is parsed.
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::unexpected(PluginProblem::describe(PluginManifest::ManifestError::notAMapping()));
    return text;
}

PluginPasteView::PluginPasteView(AIViewModel& ai, Options options, QWidget* parent)
    : QDialog(parent)
    , m_ai(ai)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("pluginPasteView"));
    setWindowTitle(AIStrings::string(QStringLiteral("plugin.paste.title")));
    // Fixed size: the editor takes the free height through its stretch factor of 1, and the action
    // list is capped at visibleActions rows.
    setFixedSize(540, 520);
    DialogKeys::closeOnCtrlW(this, [this] { reject(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(ViewStyle::title(AIStrings::string(QStringLiteral("plugin.paste.title")), this));
    layout->addWidget(ViewStyle::subtitle(AIStrings::string(QStringLiteral("plugin.paste.subtitle")), this));

    m_editor = ViewStyle::codeEditor(this);
    m_editor->setObjectName(QStringLiteral("source"));
    layout->addWidget(m_editor, 1);

    auto* statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(this);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setFont(ViewStyle::captionFont());
    // Every action the plug-in adds, one a line: a long title cannot push another out of sight.
    m_actions = new QListWidget(this);
    m_actions->setObjectName(QStringLiteral("actions"));
    m_actions->setFont(ViewStyle::captionFont());
    m_actions->setFrameShape(QFrame::NoFrame);
    m_actions->setSelectionMode(QAbstractItemView::NoSelection);
    m_actions->setUniformItemSizes(true);
    m_actions->viewport()->setAutoFillBackground(false);
    QPalette dimmed = m_actions->palette();
    dimmed.setColor(QPalette::Base, Qt::transparent);
    // The action rows take the placeholder colour, so they read as secondary to the status heading
    // above them.
    dimmed.setColor(QPalette::Text, dimmed.color(QPalette::PlaceholderText));
    m_actions->setPalette(dimmed);
    ViewStyle::ElidedRows::install(m_actions);
    // Hidden until a valid manifest exists; listActions shows or hides it on every revalidation.
    m_actions->hide();
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(2);
    statusColumn->addWidget(m_status);
    statusColumn->addWidget(m_actions);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusRow->addLayout(statusColumn, 1);
    layout->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    auto* cancelButton = new QPushButton(AIStrings::string(QStringLiteral("composer.cancel")), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    m_add = new QPushButton(AIStrings::string(QStringLiteral("plugin.paste.add")), this);
    m_add->setObjectName(QStringLiteral("add"));
    // Return activates Add, which does something only while revalidate has it enabled.
    m_add->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(m_add);
    layout->addLayout(buttons);

    connect(cancelButton, &QPushButton::clicked, this, &PluginPasteView::cancel);
    connect(m_add, &QPushButton::clicked, this, &PluginPasteView::add);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &PluginPasteView::revalidate);

    // Runs once before any text is set, so initialProblem and a disabled Add show at once;
    // setSource then validates again through the textChanged connection.
    revalidate();
    if (!m_options.initialSource.isEmpty()) {
        setSource(m_options.initialSource);
    } else if (m_options.pasteboard) {
        // The clipboard is read from the program holding it, which may not answer: the window
        // opens at once and takes what comes, unless the user has begun to write meanwhile. Only
        // a valid plug-in is taken: other text is none of ours.
        m_options.pasteboard->readItems(clipboardReadBound, this, [this](std::optional<QList<Platform::PasteboardItem>> items) {
            // Nothing is taken if the read failed or timed out, or if the editor already holds
            // text.
            if (!items || !source().isEmpty())
                return;
            for (const Platform::PasteboardItem& item : std::as_const(*items)) {
                // Only the first item carrying this type is considered; the loop returns after it
                // whether or not its text was used.
                const auto bytes = item.data(QString::fromLatin1(Platform::Pasteboard::typeString));
                if (!bytes)
                    continue;
                const QString copied = QString::fromUtf8(*bytes);
                const auto checked = validate(copied);
                // validate gives nullopt for blank text and an error for invalid text, and the
                // clipboard is ignored in both cases.
                if (checked && *checked)
                    setSource(copied);
                return;
            }
        });
    }
}

QString PluginPasteView::source() const
{
    return m_editor->toPlainText();
}

void PluginPasteView::setSource(const QString& source)
{
    m_editor->setPlainText(source);
}

void PluginPasteView::revalidate()
{
    const auto checked = validate(source());
    // Both states are cleared on each run, so a manifest or problem never outlives the text it
    // came from.
    m_manifest.reset();
    m_problem.reset();
    if (checked) {
        if (*checked)
            m_manifest = **checked;
        else
            m_problem = checked->error();
    }
    // initialProblem shows only while the editor is empty and the text yields neither state; once
    // the user types, the text's own result replaces it.
    if (!m_problem && !m_manifest && source().isEmpty() && m_options.initialProblem)
        m_problem = m_options.initialProblem;
    if (m_problem) {
        ViewStyle::setStatus(m_statusIcon, m_status, *m_problem, ViewStyle::Status::problem);
    } else if (m_manifest) {
        const qsizetype count = m_manifest->actions.size();
        // Exactly one action picks the singular string; any other count, e.g. 3, fills the plural
        // string's placeholder.
        const QString heading = count == 1 ? AIStrings::string(QStringLiteral("plugin.paste.count.one"))
                                           : AIStrings::string(QStringLiteral("plugin.paste.count")).arg(count);
        ViewStyle::setStatus(m_statusIcon, m_status, heading, ViewStyle::Status::note, QStringLiteral("checkmark.circle"));
    } else {
        ViewStyle::setStatus(m_statusIcon, m_status, QString(), ViewStyle::Status::none);
    }
    listActions();
    m_add->setEnabled(m_manifest.has_value());
}

void PluginPasteView::listActions()
{
    m_actions->clear();
    m_actions->setVisible(m_manifest.has_value());
    if (!m_manifest)
        return;
    for (const PluginManifest::Action& action : m_manifest->actions) {
        // Items are enabled but not selectable; the scope's name goes under ElidedRows::noteRole,
        // prefixed with an em dash.
        auto* item = new QListWidgetItem(action.title, m_actions);
        item->setData(ViewStyle::ElidedRows::noteRole,
                      QStringLiteral("\u2014 ") + AIStrings::string(titleKey(action.scope)));
        item->setFlags(Qt::ItemIsEnabled);
    }
    // With 8 actions and rows 18 pixels high, the list is 5 × 18 = 90 pixels plus twice the frame
    // width, which is zero with NoFrame, and the other 3 scroll.
    const int shown = int(std::min<qsizetype>(m_manifest->actions.size(), visibleActions));
    m_actions->setFixedHeight(shown * m_actions->sizeHintForRow(0) + 2 * m_actions->frameWidth());
}

void PluginPasteView::add()
{
    // The button is disabled without a manifest, but the check still guards a direct call. onAdded
    // runs only when actions were appended; finish runs in every case.
    if (m_manifest) {
        m_ai.appendCustomActions(PluginBridge::templates(*m_manifest));
        if (m_options.onAdded)
            m_options.onAdded();
    }
    finish();
}

void PluginPasteView::cancel()
{
    finish();
}

void PluginPasteView::finish()
{
    // accept comes before onFinish, so a callback that closes or deletes the view acts on a dialog
    // that is already closed.
    accept();
    if (m_options.onFinish)
        m_options.onFinish();
}

PluginImportWindow::PluginImportWindow(QObject* parent)
    : QObject(parent)
{
}

PluginImportWindow::~PluginImportWindow()
{
    // close sets m_window to null, so this deletes only a view that is still present when the
    // owner is destroyed.
    delete m_window;
}

void PluginImportWindow::present(const QString& source, AIViewModel& ai, PluginPasteView::Options options)
{
    // Any earlier view is closed first, which keeps one at a time.
    close();
    options.initialSource = source;
    // The wrapper holds a QPointer: if this object is gone by the time the view finishes, only the
    // caller's callback runs.
    QPointer<PluginImportWindow> self(this);
    auto finish = std::move(options.onFinish);
    options.onFinish = [self, finish] {
        if (finish)
            finish();
        if (self)
            self->close();
    };
    m_window = new PluginPasteView(ai, std::move(options));
    // Deletion is left to close or the destructor, so the widget never deletes itself while
    // m_window still points to it.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (const QScreen* screen = QApplication::primaryScreen())
        m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PluginImportWindow::close()
{
    if (!m_window)
        return;
    // Closing may come from the window's own button: it goes once its handler returned.
    m_window->hide();
    m_window->deleteLater();
    // Cleared at once, so a second close or the destructor leaves alone the view that is already
    // scheduled for deletion.
    m_window = nullptr;
}
