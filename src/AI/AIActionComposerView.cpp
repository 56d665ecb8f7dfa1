/*
 * Builds and drives the dialog in which a described action is sent to the AI service and the
 * streamed reply becomes editable plug-in source. generate() resets the state and opens a stream.
 * Each delta is appended to m_running, and showRunning() copies it into the editor in bounded
 * steps, driven by a zero-interval single-shot timer. The reply's finished or failed signal ends
 * the run: the editor gets the canonical manifest text, or the raw reply together with a failure
 * message. Outside a run, every edit passes through sourceChanged() and revalidate(), which set
 * m_draft and m_failure. refresh() then derives every visible widget state from those fields,
 * m_isWorking, m_stream and whether the editor is empty.
 */
#include "AI/AIActionComposerView.h"

#include "AI/AIStrings.h"
#include "AI/AIViewModel.h"
#include "AI/PluginPasteView.h"
#include "AI/PluginProblem.h"
#include "AI/PluginSourceEditor.h"
#include "AIProviders/AIActionAuthor.h"
#include "AIProviders/ImageFormatAvailability.h"
#include "AIProviders/PluginBridge.h"
#include "ViewStyle/SymbolIcons.h"
#include "ViewStyle/DialogKeys.h"
#include "ViewStyle/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Looks up a localized UI string by key; every key passed here is a plain ASCII literal.
QString text(const char* key)
{
    return AIStrings::string(QString::fromLatin1(key));
}

// Blank for the description means spaces and tabs only: a line break is something said.
bool isBlankRequest(const QString& s)
{
    // An empty string never enters the loop and counts as blank, so an empty request keeps
    // Generate disabled.
    for (const QChar c : s)
        if (c != u' ' && c != u'\t')
            return false;
    return true;
}

// A caption-sized label with a bullet prefix, dimmed through the placeholder colour role and
// wrapped to the dialog width.
QLabel* bullet(const QString& s, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("\u2022 ") + s, parent);
    label->setWordWrap(true);
    label->setFont(ViewStyle::captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Two headed groups: one bullet for each ActionScope case, titled through titleKey, then four
// fixed runner bullets. The caller decides its visibility.
QWidget* capabilitiesList(QWidget* parent)
{
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("capabilitiesList"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QFont medium = ViewStyle::captionFont();
    medium.setWeight(QFont::Medium);
    auto* entryPoints = new QLabel(text("composer.capabilities.entryPoints"), list);
    entryPoints->setFont(medium);
    layout->addWidget(entryPoints);
    for (ActionScope scope : allCases<ActionScope>())
        layout->addWidget(bullet(AIStrings::string(titleKey(scope)), list));
    auto* runners = new QLabel(text("composer.capabilities.runners"), list);
    runners->setFont(medium);
    // The extra top margin of 2 separates the second heading from the last scope bullet, beyond
    // the layout spacing of 8.
    runners->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(runners);
    for (const char* key : {"composer.capabilities.builtIn", "composer.capabilities.javascript", "composer.capabilities.ai",
                            "composer.capabilities.shell"})
        layout->addWidget(bullet(text(key), list));
    return list;
}

} // namespace

// Two starter actions in indented key-value form. One works on text: a javascript script
// uppercases the input and replaces it. The other works on image files: it converts them to png at
// quality 90. Only the plug-in name and the two titles are localized; the rest is fixed text.
QString AIActionComposerView::starterTemplate()
{
    return QStringLiteral("name: ") + text("composer.template.name") + QStringLiteral("\n\nactions:\n  - title: ")
        + text("composer.template.textTitle")
        + QStringLiteral("\n    on: text\n    icon: textformat\n    run: javascript\n    output: replace\n    script: |-\n"
                         "      output = input.toUpperCase()\n\n  - title: ")
        + text("composer.template.fileTitle")
        + QStringLiteral("\n    on: files\n    icon: photo\n    contexts: [image]\n    run: convertImage\n    format: png\n"
                         "    quality: 90");
}

// Delegates so that this dialog and the paste view describe a manifest in the same words.
QString AIActionComposerView::summary(const PluginManifest& manifest)
{
    return PluginPasteView::summary(manifest);
}

// Builds every widget before wiring the signals, then calls refresh() and fitToScreen(), so the
// first state matches an empty request and an empty editor.
AIActionComposerView::AIActionComposerView(AIViewModel& ai, std::function<void(bool)> onSaved, QWidget* parent)
    : QDialog(parent)
    , m_ai(ai)
    , m_onSaved(std::move(onSaved))
{
    setObjectName(QStringLiteral("composer"));
    setWindowTitle(text("composer.title"));
    // The preferred size is fixed first; fitToScreen() may lower the height afterwards.
    setFixedSize(preferredSize);
    // Ctrl+W acts as Cancel: reject() closes the dialog without calling m_onSaved.
    DialogKeys::closeOnCtrlW(this, [this] { reject(); });
    // On a low screen the window is lower: what is above the buttons scrolls, the buttons stay.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(12);
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("content"));
    // The content follows the viewport's width, and the horizontal bar is off, so long text wraps
    // instead of scrolling sideways.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroller);
    content->setAutoFillBackground(false);
    // Both the content and the viewport leave their background unpainted, so the dialog's own
    // background shows through.
    scroller->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(ViewStyle::title(text("composer.title"), this));
    layout->addWidget(ViewStyle::subtitle(text("composer.subtitle"), this));

    m_request = new QPlainTextEdit(this);
    m_request->setObjectName(QStringLiteral("request"));
    m_request->setPlaceholderText(text("composer.prompt"));
    // Tab moves the focus instead of inserting a tab, so typing never puts a tab into the request.
    m_request->setTabChangesFocus(true);
    const int line = m_request->fontMetrics().lineSpacing();
    // Three text lines plus 14 pixels: with a line spacing of 17 the box is 65 pixels high.
    m_request->setFixedHeight(line * 3 + 14);
    layout->addWidget(m_request);

    m_capabilitiesToggle = new QToolButton(this);
    m_capabilitiesToggle->setObjectName(QStringLiteral("capabilities"));
    m_capabilitiesToggle->setText(text("composer.capabilities"));
    m_capabilitiesToggle->setCheckable(true);
    m_capabilitiesToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_capabilitiesToggle->setArrowType(Qt::RightArrow);
    m_capabilitiesToggle->setAutoRaise(true);
    m_capabilitiesToggle->setFont(ViewStyle::calloutFont());
    layout->addWidget(m_capabilitiesToggle);
    m_capabilities = capabilitiesList(this);
    m_capabilities->setVisible(false);
    layout->addWidget(m_capabilities);
    // The arrow and the list's visibility follow the checked state; the list starts hidden.
    connect(m_capabilitiesToggle, &QToolButton::toggled, this, [this](bool on) {
        m_capabilitiesToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        m_capabilities->setVisible(on);
    });

    m_editor = new PluginSourceEditor(this);
    // Stretch factor 1 gives the editor whatever height the content has spare.
    layout->addWidget(m_editor, 1);

    m_failureRow = new QWidget(this);
    m_failureRow->setObjectName(QStringLiteral("failure"));
    auto* failure = new QHBoxLayout(m_failureRow);
    failure->setContentsMargins(0, 0, 0, 0);
    m_failureIcon = new QLabel(m_failureRow);
    m_failureText = new QLabel(m_failureRow);
    m_failureText->setObjectName(QStringLiteral("failureText"));
    m_failureText->setWordWrap(true);
    m_failureText->setFont(ViewStyle::calloutFont());
    // Created with no text; refresh() fills it from m_failureDetail and shows it only beside a
    // failure.
    m_failureDetailText = ViewStyle::providerWords(QString(), m_failureRow);
    auto* failureTexts = new QVBoxLayout;
    failureTexts->setSpacing(4);
    failureTexts->addWidget(m_failureText);
    failureTexts->addWidget(m_failureDetailText);
    failure->addWidget(m_failureIcon, 0, Qt::AlignTop);
    failure->addLayout(failureTexts, 1);
    layout->addWidget(m_failureRow);
    // The stretch keeps the widgets at the top while the editor is hidden.
    layout->addStretch();
    scroller->setWidget(content);
    outer->addWidget(scroller, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(text("composer.cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // With auto-default off, Enter never lands on Cancel; refresh() makes only Generate or Save
    // the default.
    cancel->setAutoDefault(false);
    m_writeItMyself = new QPushButton(text("composer.writeItMyself"), this);
    m_writeItMyself->setObjectName(QStringLiteral("writeItMyself"));
    m_writeItMyself->setAutoDefault(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 turns the bar into a busy indicator with no value.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    // Beside the progress while the request waits for the user to unlock the keyring.
    m_keyringWaiting = ViewStyle::secondary(AIStrings::string(AIReply::waitsForKeyringKey), this);
    m_keyringWaiting->setObjectName(QStringLiteral("keyringWaiting"));
    m_keyringWaiting->setWordWrap(false);
    m_generate = new QPushButton(text("composer.generate"), this);
    m_generate->setObjectName(QStringLiteral("generate"));
    m_regenerate = new QPushButton(text("composer.regenerate"), this);
    m_regenerate->setObjectName(QStringLiteral("regenerate"));
    m_regenerate->setAutoDefault(false);
    m_save = new QPushButton(text("composer.save"), this);
    m_save->setObjectName(QStringLiteral("save"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_writeItMyself);
    buttons->addStretch();
    buttons->addWidget(m_keyringWaiting);
    buttons->addWidget(m_progress);
    buttons->addWidget(m_generate);
    buttons->addWidget(m_regenerate);
    buttons->addWidget(m_save);
    outer->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_writeItMyself, &QPushButton::clicked, this, &AIActionComposerView::writeItMyself);
    connect(m_generate, &QPushButton::clicked, this, &AIActionComposerView::generate);
    // Regenerate runs the same slot, which clears the editor and sends the current request again.
    connect(m_regenerate, &QPushButton::clicked, this, &AIActionComposerView::generate);
    connect(m_save, &QPushButton::clicked, this, &AIActionComposerView::save);
    // Each keystroke in the request recomputes the buttons, so Generate becomes enabled as soon as
    // the request is not blank.
    connect(m_request, &QPlainTextEdit::textChanged, this, &AIActionComposerView::refresh);
    connect(m_editor, &PluginSourceEditor::sourceChanged, this, &AIActionComposerView::sourceChanged);
    // Single-shot with interval 0: it fires on the next event-loop turn, so all deltas that arrive
    // within one turn are drawn by a single showRunning().
    m_render.setSingleShot(true);
    m_render.setInterval(0);
    connect(&m_render, &QTimer::timeout, this, &AIActionComposerView::showRunning);
    // Cut for another width, the reply is shown again from its start.
    connect(m_editor, &PluginSourceEditor::widthChanged, this, [this] {
        m_editor->clearStreamed();
        // m_running is kept, so with m_shown back at 0 showRunning() redraws the whole reply from
        // index 0, step by step.
        m_shown = 0;
        m_render.start();
    });
    refresh();
    fitToScreen();
}

AIActionComposerView::~AIActionComposerView() = default;

void AIActionComposerView::fitToScreen()
{
    // As high as the screen holds it, frame and all (a frame not there yet is taken as a title bar).
    if (const QScreen* screen = this->screen()) {
        // Once the window is decorated, the frame is the outer height minus the client height;
        // otherwise 40 is assumed. With 700 available and a 30-pixel frame, the room is 670 and
        // the height stays 620. With 300 available, the room is 260 and the minimum of 320 wins.
        const int frame = frameGeometry().height() > height() ? frameGeometry().height() - height() : 40;
        const int room = screen->availableGeometry().height() - frame;
        setFixedSize(preferredSize.width(), std::max(minimumHeight, std::min(preferredSize.height(), room)));
    }
}

void AIActionComposerView::showEvent(QShowEvent* event)
{
    // Refitted at show time, when the screen and the real frame are known.
    fitToScreen();
    QDialog::showEvent(event);
}

QString AIActionComposerView::request() const
{
    return m_request->toPlainText();
}

QString AIActionComposerView::source() const
{
    return m_editor->source();
}

void AIActionComposerView::setSource(const QString& source)
{
    m_editor->setSource(source);
}

void AIActionComposerView::sourceChanged()
{
    // Nothing is validated while a reply streams in: only the whole reply is a plug-in.
    if (!m_isWorking)
        revalidate(source());
    // Runs while streaming too, so the buttons follow whether the editor is empty.
    refresh();
}

void AIActionComposerView::writeItMyself()
{
    // Read by save() to tell m_onSaved that the text came from the template; generate() clears it.
    m_usedTemplate = true;
    setSource(starterTemplate());
}

void AIActionComposerView::generate()
{
    // m_isWorking is set before the editor is cleared, so any sourceChanged that the clearing
    // causes skips validation.
    m_isWorking = true;
    m_usedTemplate = false;
    m_failure.reset();
    m_failureDetail.clear();
    // Without a draft, Save stays disabled until a new reply validates.
    m_draft.reset();
    setSource(QString());
    m_running.clear();
    m_shown = 0;
    // Stops a pending step, so no text of the previous reply is appended after the reset.
    m_render.stop();
    refresh();

    // The system prompt lists the writable image formats and the known action symbols; the request
    // goes out as typed, untrimmed.
    auto stream = m_ai.service().complete(
        AIActionAuthor::systemPrompt(ImageFormatAvailability::writable(), SymbolIcons::actionSymbols()), request());
    if (!stream) {
        // m_running is empty here, so finish() leaves the editor empty and the failure row shows
        // the service's message.
        finish(AIStrings::string(stream.error().messageKey()), stream.error().providerWords());
        return;
    }
    m_stream = std::move(*stream);
    // While the reply waits for the keyring, refresh() hides the editor and shows the waiting
    // label.
    connect(m_stream.get(), &AIReply::waitsForKeyringChanged, this, &AIActionComposerView::refresh);
    // Runs again now that m_stream is set, so waitsForKeyring() can be read.
    refresh();
    connect(m_stream.get(), &AIReply::delta, this, [this](const QString& piece) {
        m_running += piece;
        // What came is added at the end in the next turn, all of it at once: a burst of pieces
        // costs one addition, and never the whole text again.
        if (!m_render.isActive())
            m_render.start();
    });
    connect(m_stream.get(), &AIReply::finished, this, [this] {
        // Ownership leaves the unique_ptr and the object is deleted later, because this lambda
        // runs inside the reply's own signal.
        m_stream.release()->deleteLater();
        // The editor is about to be replaced as a whole, so the pieces not yet drawn are dropped.
        m_render.stop();
        const auto manifest = AIActionAuthor::makeManifest(m_running, SymbolIcons::isKnown);
        if (!manifest) {
            // A rejected manifest gets its specific problem text; any other error kind gets the
            // generic unparseable message. finish() keeps the raw reply in the editor.
            finish(manifest.error().kind == AIActionAuthor::AuthoringError::Kind::rejected
                       ? PluginProblem::describe(manifest.error().manifestError)
                       : text("composer.error.unparseable"));
            return;
        }
        m_draft = *manifest;
        // m_isWorking drops before setSource(), so the change of source is validated.
        m_isWorking = false;
        // The canonical text replaces the raw reply, fences and all.
        const QString canonical = manifest->encoded();
        // When the editor already holds the canonical text, validation runs directly instead of
        // through a change of source.
        if (source() == canonical)
            revalidate(canonical);
        else
            setSource(canonical);
        refresh();
    });
    connect(m_stream.get(), &AIReply::failed, this, [this](const AIError& error) {
        m_stream.release()->deleteLater();
        // The provider's own words go to the detail line under the message.
        finish(AIStrings::string(error.messageKey()), error.providerWords());
    });
}

void AIActionComposerView::showRunning()
{
    // Never cutting a pair of surrogates in two.
    qsizetype next = std::min(m_running.size(), m_shown + renderStep);
    // The cut moves back only when more text follows it. For 10000 characters with m_shown at 0,
    // next is 4096; if character 4095 is a high surrogate, next becomes 4095.
    if (next < m_running.size() && next > m_shown && m_running.at(next - 1).isHighSurrogate())
        --next;
    if (next > m_shown) {
        m_editor->appendSource(QStringView(m_running).sliced(m_shown, next - m_shown));
        m_shown = next;
    }
    // 10000 characters take three turns: 4096, 4096 and 1808.
    if (m_shown < m_running.size())
        m_render.start();
}

void AIActionComposerView::finish(const QString& failure, const QString& detail)
{
    // What came stays in the editor, all of it, for the user to fix.
    m_render.stop();
    // Set straight on the editor while m_isWorking is still true, so any sourceChanged that this
    // causes skips validation. Validation runs once, below.
    m_editor->setSource(m_running);
    // m_shown at the end makes a late timer append nothing.
    m_shown = m_running.size();
    // Set before revalidate(), which may replace it with the text's own outcome.
    m_failure = failure;
    m_failureDetail = detail;
    m_isWorking = false;
    // Text in the editor speaks for itself: its own validation replaces the message.
    if (!source().isEmpty())
        revalidate(source());
    refresh();
}

void AIActionComposerView::revalidate(const QString& text)
{
    // With no text, the draft is dropped but m_failure and m_failureDetail stay, so a provider
    // failure with an empty editor remains shown.
    if (text.isEmpty()) {
        m_draft.reset();
        return;
    }
    // The text's own outcome replaces the provider's message, and its words with it.
    m_failureDetail.clear();
    const auto checked = PluginPasteView::validate(text);
    // A failed outer result means unparseable text and gets the generic message. A failed inner
    // result carries its own message, which is shown as is.
    if (checked && *checked) {
        m_draft = **checked;
        m_failure.reset();
    } else {
        m_draft.reset();
        m_failure = checked ? checked->error() : AIStrings::string(QStringLiteral("composer.error.unparseable"));
    }
}

void AIActionComposerView::save()
{
    // Without a valid draft, nothing is saved and the dialog stays open.
    if (!m_draft)
        return;
    // The callback runs before the actions are added and learns whether the template was used.
    if (m_onSaved)
        m_onSaved(m_usedTemplate);
    m_ai.appendCustomActions(PluginBridge::templates(*m_draft));
    accept();
}

// While idle with an empty editor, it shows Write It Myself and Generate and hides the editor and
// Save. Once the editor holds text, it shows Regenerate and Save instead.
void AIActionComposerView::refresh()
{
    // Run for every streamed piece: nothing here may cost what the whole text is.
    const bool empty = m_editor->isEmpty();
    // Nothing is written while the request waits for the keyring: the editor comes with the model.
    const bool waitsForKeyring = m_isWorking && m_stream && m_stream->waitsForKeyring();
    m_request->setReadOnly(m_isWorking);
    m_request->setEnabled(!m_isWorking);
    // The editor shows while a reply streams, unless that reply waits for the keyring, and
    // whenever it holds text.
    m_editor->setVisible((m_isWorking && !waitsForKeyring) || !empty);
    m_editor->setSummary(m_draft ? summary(*m_draft) : QString());
    m_editor->setStreaming(m_isWorking);

    m_failureRow->setVisible(m_failure.has_value());
    ViewStyle::setStatus(m_failureIcon, m_failureText, m_failure.value_or(QString()),
                         m_failure ? ViewStyle::Status::problem : ViewStyle::Status::none);
    m_failureDetailText->setText(m_failureDetail);
    m_failureDetailText->setVisible(m_failure && !m_failureDetail.isEmpty());

    m_writeItMyself->setVisible(empty && !m_isWorking);
    m_progress->setVisible(m_isWorking);
    m_keyringWaiting->setVisible(waitsForKeyring);
    m_generate->setVisible(empty);
    m_generate->setEnabled(!m_isWorking && !isBlankRequest(request()));
    // Exactly one default button: Generate while the editor is empty, Save once it holds text, so
    // Enter presses the button that fits.
    m_generate->setDefault(empty);
    m_regenerate->setVisible(!empty);
    m_regenerate->setEnabled(!m_isWorking);
    m_save->setVisible(!empty);
    // Save is enabled only when idle and when the current text validated into a draft.
    m_save->setEnabled(!m_isWorking && m_draft.has_value());
    m_save->setDefault(!empty);
}
