/*
 * Streams a model's reply to a prompt action chosen in the file manager into an AI card shown in a
 * toolbar panel. run() takes the pointer's location and hands off to start(), which cancels any
 * stream under way, replaces the current AIRun, shows its card with Copy, Retry and Close
 * callbacks, then asks the view model's service for a reply. The reply's delta, finished and
 * failed signals feed the run. input() turns the chosen URLs into the prompt's text, and both
 * dismiss() and the destructor cancel the stream.
 */
#include "App/FinderAIPanel.h"

#include "AI/AIViewModel.h"
#include "AIProviders/AIError.h"
#include "AIProviders/AIProvidersStrings.h"
#include "ContextCore/ModelReply.h"
#include "Platform/Pasteboard.h"
#include "Selection/AIResultView.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/ToolbarPanel.h"

#include <QFileInfo>
#include <QPointer>

FinderAIPanel::Input FinderAIPanel::input(const QList<QUrl>& files)
{
    Input in;
    QStringList paths;
    // A URL that is not a local file is kept as its full URL text.
    for (const QUrl& url : files)
        paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    in.selection = paths.join(u'\n');
    if (!files.isEmpty()) {
        // The last path component with its last extension removed, as smart rename names a file.
        const QFileInfo first(paths.first());
        QString name = first.fileName();
        const QString suffix = first.suffix();
        // Strips only when some name is left: "photo.tar.gz" gives "photo.tar" and "gz", while
        // ".bashrc" (7 characters, suffix 6 + 1) keeps its name and gets an empty extension.
        if (!suffix.isEmpty() && name.size() > suffix.size() + 1)
            name.chop(suffix.size() + 1);
        in.filename = name;
        in.extension = name == first.fileName() ? QString() : suffix;
    }
    return in;
}

FinderAIPanel::FinderAIPanel(Platform::Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_panel(std::make_unique<ToolbarPanel>(m_services.screens))
{
}

FinderAIPanel::~FinderAIPanel()
{
    cancelStream();
}

void FinderAIPanel::run(AIViewModel* ai, const AIActionTemplate& action, const ContextSnapshot& snapshot,
                        const QString& languageDescription)
{
    // Where the user just clicked in the file manager's menu: the card opens there, on that screen.
    start(ai, action, snapshot, languageDescription, m_services.screens->pointerLocation());
}

void FinderAIPanel::dismiss()
{
    cancelStream();
    m_panel->dismiss();
}

void FinderAIPanel::cancelStream()
{
    if (!m_stream)
        return;
    // Disconnected before the cancel, so nothing the cancel may emit reaches this panel's
    // handlers.
    m_stream->disconnect(this);
    m_stream->cancel();
    // Released from ownership and handed to the event loop to delete, not deleted at once.
    m_stream.release()->deleteLater();
}

void FinderAIPanel::start(AIViewModel* ai, const AIActionTemplate& action, const ContextSnapshot& snapshot,
                          const QString& languageDescription, QPointF at)
{
    cancelStream();
    // The old run's card may still be handling the press that asked for this one.
    if (m_run)
        m_run.release()->deleteLater();
    m_run = std::make_unique<AIRun>(action.isBuiltIn ? AIProvidersStrings::string(action.titleKey) : action.titleKey);
    AIRun* run = m_run.get();

    // Guarded pointers let the callbacks outlive the panel, this run or the view model; each one
    // checks them before use.
    QPointer<FinderAIPanel> self(this);
    QPointer<AIRun> shown(run);
    QPointer<AIViewModel> model(ai);
    AIResultView::Actions actions{
        .onCopy = [self, shown] {
            if (!self || !shown)
                return;
            PasteboardGuard::setString(*self->m_services.pasteboards->general(), shown->output());
            self->dismiss();
        },
        .onRetry = [self, model, action, snapshot, languageDescription, at] {
            if (self)
                self->start(model, action, snapshot, languageDescription, at);
        },
        .onClose = [self] {
            if (self)
                self->dismiss();
        },
    };
    auto* view = new AIResultView(run, false, std::move(actions),
                                  [](const QString& key) { return AIProvidersStrings::string(key); });
    // The card is shown before the view model is checked, so a missing model is reported in it.
    m_panel->show(view, QRectF(), at, ToolbarPanel::Shape::card);

    if (!ai) {
        const AIError missing = AIError::notConfigured();
        run->finish(missing.messageKey(), missing.isRetryable());
        return;
    }
    const Input in = input(snapshot.selectedFileURLs);
    auto started = ai->service().run(action, in.selection, in.filename, in.extension, languageDescription);
    if (!started) {
        run->finish(started.error().messageKey(), started.error().isRetryable());
        return;
    }
    m_stream = std::move(*started);
    run->followKeyringWaitOf(m_stream.get());
    connect(m_stream.get(), &AIReply::delta, this, [shown](const QString& text) {
        // Shown raw while it streams; cleaned once, when the whole reply is in.
        if (shown)
            shown->appendOutput(text);
    });
    connect(m_stream.get(), &AIReply::finished, this, [this, shown] {
        // A run that a newer start() has replaced is left alone.
        if (!shown)
            return;
        shown->setOutput(ModelReply::cleaned(shown->output()));
        if (m_stream)
            shown->setNoteKey(m_stream->replyNoteKey());
        shown->setStreaming(false);
    });
    connect(m_stream.get(), &AIReply::failed, this, [shown](const AIError& error) {
        if (shown)
            shown->finish(error.messageKey(), error.isRetryable(), error.providerWords());
    });
}
