/*
 * Drives one smart rename from request to undo. start() raises the run number, clears the state
 * and calls askNext, which asks the AI service for the name of one file at a time and calls itself
 * again from each reply's finished signal until every url has a suggestion; then it builds the
 * candidates and moves to ready. Each stream handler holds the run it was made for and ignores
 * signals from any other run. apply() renames through FileOperations and keeps the result for
 * undo(), and a single-shot timer ends the undo offer.
 */
#include "Rename/SmartRenameModel.h"

#include "AI/AIViewModel.h"
#include "AIProviders/AIActionTemplate.h"
#include "AIProviders/AIService.h"
#include "SecurityCore/PathNames.h"

SmartRenameModel::SmartRenameModel(QList<QUrl> urls, AIViewModel& ai, std::shared_ptr<FileOperations> files,
                                   std::chrono::milliseconds undoWindow, QObject* parent)
    : QObject(parent)
    , m_urls(std::move(urls))
    , m_ai(ai)
    , m_files(std::move(files))
{
    // Single-shot, so each apply opens one undo window that simply ends; restarting it in a later
    // apply starts the window again.
    m_undoDeadline.setSingleShot(true);
    m_undoDeadline.setTimerType(Qt::PreciseTimer);
    m_undoDeadline.setInterval(undoWindow);
    connect(&m_undoDeadline, &QTimer::timeout, this, [this] { setCanUndo(false); });
}

SmartRenameModel::~SmartRenameModel() = default;

int SmartRenameModel::selectedCount() const
{
    // Counts what isApplicable accepts, not merely isSelected, so a row that will not be renamed
    // is not counted.
    return int(std::count_if(m_candidates.begin(), m_candidates.end(),
                             [](const SmartRename::Candidate& c) { return c.isApplicable(); }));
}

void SmartRenameModel::setPhase(Phase phase)
{
    // Phase compares all five fields, so setting the same phase twice emits nothing and the view
    // is not rebuilt.
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void SmartRenameModel::setCanUndo(bool canUndo)
{
    if (m_canUndo == canUndo)
        return;
    m_canUndo = canUndo;
    emit canUndoChanged();
}

void SmartRenameModel::setWaitsForKeyring(bool waits)
{
    if (m_waitsForKeyring == waits)
        return;
    m_waitsForKeyring = waits;
    emit waitsForKeyringChanged();
}

void SmartRenameModel::start()
{
    // A run started again drops what the one before had asked.
    ++m_run;
    // Deleting the previous reply also cuts its connections, so a request still streaming stops
    // feeding this model.
    m_stream.reset();
    setWaitsForKeyring(false);
    m_suggestions.clear();
    m_replyProblems.clear();
    // A default Phase is thinking with zero counts and no message.
    setPhase({});
    askNext();
}

void SmartRenameModel::askNext()
{
    // The next file's index is the number of suggestions so far, so equal sizes mean every file is
    // answered; with no urls at all this holds at once, and ready comes with an empty list.
    if (m_suggestions.size() == m_urls.size()) {
        m_candidates = SmartRename::candidates(m_urls, m_suggestions, *m_files);
        // Stops at the shorter list. A file whose reply had a problem gets that key and is
        // deselected, and toggle then refuses to select it.
        for (qsizetype i = 0; i < m_candidates.size() && i < m_replyProblems.size(); ++i) {
            if (!m_replyProblems[i])
                continue;
            m_candidates[i].problemKey = m_replyProblems[i];
            m_candidates[i].isSelected = false;
        }
        emit candidatesChanged();
        setPhase({Phase::Kind::ready});
        return;
    }
    const QString path = m_urls[m_suggestions.size()].toLocalFile();
    const QString name = PathNames::lastComponent(path);
    const QString extension = PathNames::extension(name);
    // Base name without the dot, e.g. "report.final.pdf" with extension "pdf": 16 − 3 − 1 = 12
    // characters, "report.final".
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);

    auto stream = m_ai.service().run(AIActionTemplate::smartRename(), std::nullopt, base, extension, languageDescription);
    // A request that cannot even start fails the whole run, and no further file is asked.
    if (!stream) {
        fail(stream.error().messageKey(), stream.error().providerWords());
        return;
    }
    m_stream = std::move(*stream);
    m_reply.clear();
    const quint64 run = m_run;
    // The current value is read at once, and the connection below follows its later changes.
    setWaitsForKeyring(m_stream->waitsForKeyring());
    connect(m_stream.get(), &AIReply::waitsForKeyringChanged, this, [this, run] {
        if (run == m_run && m_stream)
            setWaitsForKeyring(m_stream->waitsForKeyring());
    });
    connect(m_stream.get(), &AIReply::delta, this, [this, run](const QString& text) {
        if (run == m_run)
            m_reply += text;
    });
    connect(m_stream.get(), &AIReply::finished, this, [this, run] {
        if (run != m_run)
            return;
        // A reply cut at the length limit or stopped by a filter is no name: that file keeps its
        // own, and says why as the card would. Its empty suggestion claims no name from the others.
        const std::optional<QString> problem = m_stream->replyNoteKey();
        // Problems and suggestions grow together, so index i of each belongs to the same url.
        m_replyProblems << problem;
        m_suggestions << (problem ? QString() : m_reply.trimmed());
        // The stream is done with; it goes once its signal returned.
        m_stream.release()->deleteLater();
        askNext();
    });
    connect(m_stream.get(), &AIReply::failed, this, [this, run](const AIError& error) {
        if (run != m_run)
            return;
        m_stream.release()->deleteLater();
        fail(error.messageKey(), error.providerWords());
    });
}

void SmartRenameModel::fail(const QString& messageKey, const QString& detail)
{
    // The files not yet asked are not asked, and what came in is dropped.
    m_suggestions.clear();
    m_replyProblems.clear();
    // The candidates of an earlier run are left as they were; only the phase says the run failed.
    setPhase({Phase::Kind::failed, 0, 0, messageKey, detail});
}

void SmartRenameModel::apply()
{
    setPhase({Phase::Kind::applying});
    const SmartRename::Result result = SmartRename::apply(m_candidates, *m_files);
    m_lastResult = result;
    // Undo is offered only when at least one file was renamed; the timer below starts either way.
    setCanUndo(!result.renamed.isEmpty());
    setPhase({Phase::Kind::applied, int(result.renamed.size()), int(result.failed.size()), {}});
    m_undoDeadline.start();
}

void SmartRenameModel::undo()
{
    // The result is reset after use, so a second undo does nothing.
    if (!m_lastResult)
        return;
    SmartRename::undo(*m_lastResult, *m_files);
    setCanUndo(false);
    m_lastResult.reset();
}

void SmartRenameModel::toggle(const SmartRename::Candidate& candidate)
{
    // Matched by id because the view passes a copy taken when its row was built. An unknown id
    // changes nothing, and a row with a problem stays unselected.
    for (SmartRename::Candidate& c : m_candidates) {
        if (c.id != candidate.id)
            continue;
        if (c.problemKey)
            return;
        c.isSelected = !c.isSelected;
        emit candidatesChanged();
        return;
    }
}
