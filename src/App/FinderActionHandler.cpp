#include "App/FinderActionHandler.h"

#include "App/ContextSnapshotBuilder.h"
#include "Platform/RequestMemory.h"
#include "LocalActions/Finder/CutPasteboard.h"
#include "LocalActions/Finder/FinderActionCatalog.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/Finder/FinderMenuPreferences.h"
#include "LocalActions/LocalActionsStrings.h"
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Runners/ScriptFailure.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "Telemetry/TelemetryClient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QPointer>
#include <QScreen>
#include <QThread>

#include <algorithm>

FinderActionHandler::FinderActionHandler(Platform::Services services, std::shared_ptr<AlertPresenter> alerts, Hooks hooks,
                                         QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_alerts(std::move(alerts))
    , m_hooks(std::move(hooks))
    , m_logger(PrivacyLog::logger(QStringLiteral("FinderHandoff")))
    , m_reader(std::make_unique<FinderActionHandoff::ReaderLock>(m_services.folders))
{
}

FinderActionHandler::~FinderActionHandler()
{
    end();
}

void FinderActionHandler::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_observer)
        m_services.notifications->removeObserver(*std::exchange(m_observer, std::nullopt));
    // A wait for the queue ends here; a cut or paste under way finishes, and its request is
    // released there or, if this process ends first, performed by the next reader.
    m_stop->store(true);
    // Image work writes nothing from here on (a file being written is finished first).
    m_imageStop->request();
    // A script under way ends as at its time limit, so the end never waits for it.
    m_scriptStop->request();
    if (m_worker) {
        // What was handed to the worker runs to its end, then the worker does: told here when it
        // has nothing in hand, else by itself once that is done. Not through its event queue,
        // which nothing delivers any more once the application object is gone.
        if (m_inFlight->load() == 0)
            m_worker->quit();
        // Image work stops at its decoder's next read; an encoder, which cannot be told, is left
        // to end with the process: it touches nothing of this handler once stopped, and writes
        // nothing.
        const bool ended = m_imageWork->load() ? m_worker->wait(QDeadlineTimer(imageWorkBound)) : m_worker->wait();
        if (ended) {
            delete std::exchange(m_workerContext, nullptr);
            delete std::exchange(m_worker, nullptr);
        } else {
            // Kept, never destroyed while it runs (nor by the process's end): it ends by itself
            // once the encoder returns.
            static auto* leftRunning = new QList<std::pair<QThread*, QObject*>>;
            leftRunning->append({std::exchange(m_worker, nullptr), std::exchange(m_workerContext, nullptr)});
        }
    }
    // A quit is not a death: what was taken and not begun goes back as it was queued, lost ones
    // included, so that the next reader meets each in its place.
    bool returned = false;
    const auto putBack = [&](const Pending& p) {
        if (p.claimed)
            FinderActionHandoff::putBack(*p.claimed);
        else
            FinderActionHandoff::putBack(p.dropped);
        returned = true;
    };
    if (m_taking)
        for (const Pending& p : std::as_const(*m_taking))
            putBack(p);
    if (m_preparing) {
        FinderActionHandoff::putBack(*m_preparing);
        returned = true;
    }
    for (const Pending& p : std::as_const(m_pending))
        putBack(p);
    m_taking.reset();
    m_preparing.reset();
    m_pending.clear();
    const bool served = m_reader->isHeld();
    m_reader.reset();
    // Another instance running takes them at once, and what arrived while this one ended: one
    // that waits for the queue has it already, one that was not told is told now.
    if (served && (returned || m_drainAgain || FinderActionHandoff::holdsRequests(m_services.folders)))
        FinderActionHandoff::signal(*m_services.notifications);
}

void FinderActionHandler::setTelemetry(TelemetryClient* telemetry)
{
    m_telemetry = telemetry;
}

void FinderActionHandler::startListening()
{
    if (!m_observer) {
        // A notification carries nothing: it only says that the queue should be read.
        m_observer = m_services.notifications->observe(QString::fromLatin1(FinderActionHandoff::notificationName),
                                                       [this] { drainQueue(); });
    }
    drainQueue();
}

void FinderActionHandler::drainQueue()
{
    // The queue is read again once the requests in hand are done, so requests keep their order and
    // never interleave.
    m_drainAgain = true;
    serve();
}

void FinderActionHandler::serve()
{
    m_serveQueued = false;
    if (m_busy || m_ended)
        return;
    if (!m_pending.isEmpty())
        return performNext();
    if (m_dropped) {
        // A lost request (a cut among them) must never pass unnoticed: the next paste would act
        // on an older cut.
        m_dropped = false;
        m_busy = true;
        alert(QStringLiteral("finder.error.requestUnreadable"));
        return done();
    }
    if (!m_drainAgain) {
        // At rest the queue goes to whichever instance is told of a request next: one that cannot
        // hear the notifications must not keep it from one that can. Nothing is in hand here.
        m_reader->unlock();
        return;
    }
    m_drainAgain = false;
    m_busy = true;
    auto taken = std::make_shared<QList<Pending>>();
    m_taking = taken;
    offMain([taken, reader = m_reader.get(), folders = m_services.folders, waiting = m_waiting, stop = m_stop] {
        // While another process serves the queue, this one waits for it to let the queue go (at
        // rest, at its end, or at its death), then serves what is left: nothing queued waits for a
        // further notification.
        const bool served = reader->isHeld();
        if (!reader->tryLock()) {
            if (!reader->wasBusy())
                return; // no queue to serve
            waiting->store(true);
            const bool taken = reader->waitForLock(*stop);
            waiting->store(false);
            if (!taken)
                return;
        }
        // What a paste killed part-way left behind goes before new requests are served.
        if (!served)
            PartialCopies::sweep(FinderActionExecutor::transferJournal(folders), *FileOperations::standard());
        QList<FinderActionHandoff::DroppedRequest> lost;
        auto claimed = FinderActionHandoff::claim(*reader, {}, [&](const FinderActionHandoff::DroppedRequest& dropped) {
            lost << dropped;
        });
        for (qsizetype i = 0; i <= claimed.size(); ++i) {
            for (const auto& dropped : std::as_const(lost))
                if (dropped.position == i)
                    taken->append(Pending{std::nullopt, dropped});
            if (i < claimed.size())
                taken->append(Pending{std::move(claimed[i]), {}});
        }
    },
            [this, taken] {
                m_taking.reset();
                m_pending = std::move(*taken);
                done();
            });
}

void FinderActionHandler::done()
{
    m_busy = false;
    // Later, not in the call of whatever finished: a long queue never deepens the stack.
    m_serveQueued = true;
    QMetaObject::invokeMethod(this, &FinderActionHandler::serve, Qt::QueuedConnection);
}

void FinderActionHandler::offMain(std::function<void()> work, std::function<void()> then)
{
    if (!m_worker) {
        // One thread for all of it, for as long as the handler serves: what a request takes, read
        // from the queue or made by its work, then lies in that thread's heap alone, which gives it
        // back whole (RequestMemory).
        m_worker = new QThread;
        m_worker->setObjectName(QStringLiteral("FinderRequests"));
        m_workerContext = new QObject;
        m_workerContext->moveToThread(m_worker);
        m_worker->start();
    }
    // This handler outlives the work: end() waits for it.
    m_inFlight->fetch_add(1);
    // Once stopped, the worker touches nothing of this handler: a quit may have left it running.
    QMetaObject::invokeMethod(m_workerContext, [this, inFlight = m_inFlight, stop = m_stop, work = std::move(work),
                                                then = std::move(then)]() mutable {
        work();
        inFlight->fetch_sub(1);
        if (stop->load()) {
            QThread::currentThread()->quit();
            return;
        }
        QMetaObject::invokeMethod(this, [this, then = std::move(then)] {
            if (!m_ended)
                then();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

namespace {

// Leaves of an outcome what report() shows, without the lists of files: those are freed on the
// thread that made them, whose heap gives their memory back whole.
void keepWhatIsShown(FinderActionExecutor::Outcome& outcome)
{
    if (auto* transferred = std::get_if<FinderActionExecutor::Transferred>(&outcome)) {
        TransferResult& result = transferred->result;
        result.moved = {};
        result.skipped = {};
        if (result.failed.size() > 1)
            result.failed = {result.failed.first()};
    }
}

bool touchesOnlyFiles(const ActionDefinition& action)
{
    return action.id == FinderActionCatalog::cut().id || action.id == FinderActionCatalog::paste().id;
}

} // namespace

void FinderActionHandler::performNext()
{
    m_busy = true;
    Pending next = m_pending.takeFirst();
    if (!next.claimed) {
        // A lost request may have been a cut: the cut pending before it is void, or a later paste
        // would move the older cut's files in its place. The user is told once the requests read
        // with it are done.
        FinderActionHandoff::discard(next.dropped);
        if (next.dropped.mayBeCut)
            CutPasteboard::shared(m_services.pasteboards, m_services.clock).clear();
        m_dropped = true;
        return done();
    }
    auto claimed = std::make_shared<FinderActionHandoff::ClaimedRequest>(std::move(*next.claimed));
    sendTelemetry(claimed->request);
    const std::optional<BuiltIn> action = performOrPrepare(claimed->request);
    if (!action) {
        FinderActionHandoff::release(*claimed);
        // Image work ends later, on the worker; the next request waits for it.
        if (m_converting)
            return;
        return done();
    }
    const bool large = claimed->request.selectedPaths.size() > largeRequest;
    // What the process holds before: any request that leaves it holding much more gives it back.
    const RequestMemory memory;
    // The executor off the main thread sees the time the request was taken, as one on it would.
    Platform::Services services = m_services;
    services.clock = std::make_shared<Platform::ManualClock>(m_services.clock->now());
    struct Work {
        std::optional<ContextSnapshot> snapshot;
        std::optional<FinderActionExecutor::Outcome> outcome;
    };
    auto work = std::make_shared<Work>();
    const bool onlyFiles = touchesOnlyFiles(action->definition);
    // Only its snapshot is made there: a quit in between has not begun it.
    if (!onlyFiles)
        m_preparing = claimed;
    offMain([claimed, work, services, action = *action, onlyFiles, large, memory] {
        const bool cut = action.definition.id == FinderActionCatalog::cut().id;
        // The paths of a cut as the request names them, without a snapshot of them.
        ContextSnapshot snapshot = cut ? ContextSnapshot() : ContextSnapshotBuilder::make(claimed->request, services.clock->now());
        if (!onlyFiles) {
            work->snapshot = std::move(snapshot);
            return;
        }
        bool many = large;
        {
            FinderActionExecutor executor(CutPasteboard::shared(services.pasteboards, services.clock), services);
            // The user is shown what failed, never where each moved file arrived.
            executor.leaveArrivalsOut();
            if (cut) {
                work->outcome = executor.cut(claimed->request.selectedPaths);
            } else {
                // From here on the selection lives in the snapshot alone.
                claimed->request.selectedPaths = {};
                work->outcome = executor.perform(action.definition, snapshot, action.fileTemplate,
                                                 claimed->request.terminalBundleID, claimed->request.baseName);
            }
            // A paste names no files itself: the cut it moved does.
            many = many || executor.itemsNamed() > largeRequest;
        }
        FinderActionHandoff::release(*claimed);
        // The request's memory goes here, off the main thread, and back to the system when it
        // named or moved a great many files; last, once nothing it took is held any more.
        keepWhatIsShown(*work->outcome);
        snapshot = {};
        claimed->request = {};
        if (many || memory.grewLarge())
            RequestMemory::giveBack();
    },
            [this, claimed, work, action = *action, large, onlyFiles, memory] {
                m_preparing.reset();
                if (!work->outcome) {
                    // Everything else acts on this thread (the clipboard, the workspace).
                    work->outcome = execute(action, *work->snapshot, claimed->request);
                    FinderActionHandoff::release(*claimed);
                }
                report(*work->outcome);
                // Whatever still holds the request's files goes before the memory is given back:
                // the thread's own return of memory can come before what is freed here.
                work->snapshot.reset();
                work->outcome.reset();
                claimed->request = {};
                // A cut or a paste gave its memory back on its own thread; anything else does so
                // off this one, before the next request.
                if (!onlyFiles && (large || memory.grewLarge()))
                    return offMain(RequestMemory::giveBack, [this] { done(); });
                done();
            });
}

void FinderActionHandler::sendTelemetry(const FinderActionRequest& request)
{
    if (m_telemetry) {
        const bool custom = FinderActionCatalog::isCustom(request.actionID);
        m_telemetry->send(TelemetryEvent::actionRun(custom ? TelemetryEvent::customAction : request.actionID,
                                                    TelemetryEvent::EntryPoint::finder));
    }
}

void FinderActionHandler::perform(const FinderActionRequest& request)
{
    sendTelemetry(request);
    if (const auto action = performOrPrepare(request))
        report(execute(*action, ContextSnapshotBuilder::make(request, m_services.clock->now()), request));
}

std::optional<FinderActionHandler::BuiltIn> FinderActionHandler::performOrPrepare(const FinderActionRequest& request)
{
    // A name the request could not carry exactly would be another item to every action: none
    // acts, and the user is told. A cut refused so must not leave the one before it pending.
    if (!request.namesItemsExactly()) {
        m_logger.info(QStringLiteral("A request names an item whose name is no UTF-8; nothing done"));
        if (request.actionID == FinderActionCatalog::cut().id)
            CutPasteboard::shared(m_services.pasteboards, m_services.clock).clear();
        alert(FinderActionExecutor::undecodableNameKey);
        return std::nullopt;
    }
    if (FinderActionCatalog::isCustom(request.actionID)) {
        const auto action = m_hooks.customAction ? m_hooks.customAction(request.actionID) : std::nullopt;
        if (!action) {
            m_logger.info(QStringLiteral("No custom action is known for this request"));
            return std::nullopt;
        }
        performCustom(*action, request);
        return std::nullopt;
    }
    std::optional<ActionDefinition> definition;
    for (const ActionDefinition& d : FinderActionCatalog::all()) {
        if (d.id == request.actionID) {
            definition = d;
            break;
        }
    }
    if (!definition)
        return std::nullopt;

    if (definition->id == FinderActionCatalog::smartRename().id) {
        if (m_hooks.smartRename && !request.selectedPaths.isEmpty())
            m_hooks.smartRename(request.selectedURLs());
        return std::nullopt;
    }

    std::optional<FileTemplate> fileTemplate;
    if (request.templateID) {
        const FinderMenuPreferences menu = FinderMenuPreferences::load(*m_services.userDefaults);
        for (const FileTemplate& t : menu.allTemplates()) {
            if (t.id == *request.templateID) {
                fileTemplate = t;
                break;
            }
        }
    }
    return BuiltIn{*definition, fileTemplate};
}

FinderActionExecutor::Outcome FinderActionHandler::execute(const BuiltIn& action, const ContextSnapshot& snapshot,
                                                           const FinderActionRequest& request) const
{
    FinderActionExecutor executor(CutPasteboard::shared(m_services.pasteboards, m_services.clock), m_services);
    return executor.perform(action.definition, snapshot, action.fileTemplate, request.terminalBundleID, request.baseName);
}

void FinderActionHandler::performCustom(const AIActionTemplate& action, const FinderActionRequest& request)
{
    if (const FileOperation* operation = action.kind.fileOperation()) {
        convertImages(*operation, request.selectedURLs());
        return;
    }
    if (const auto script = action.kind.script()) {
        if (!ScriptApprovals(m_services.userDefaults).isApproved(*script)) {
            if (!m_hooks.approveScript) {
                alert(QStringLiteral("finder.error.scriptNotApproved"));
                return;
            }
            QPointer<FinderActionHandler> self(this);
            m_hooks.approveScript(action.titleKey, *script, [self, action, request, approved = *script] {
                if (!self)
                    return;
                ScriptApprovals(self->m_services.userDefaults).approve(approved);
                self->performCustom(action, request);
            });
            return;
        }
        // Off the main thread: a script may take up to its time limit.
        const ScriptRunner runner(ScriptApprovals(m_services.userDefaults), JavaScriptRunner(QCoreApplication::applicationFilePath()));
        auto* watcher = new QFutureWatcher<ScriptRunner::Outcome>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, action, script = *script] {
            const ScriptRunner::Outcome outcome = watcher->result();
            watcher->deleteLater();
            // Stopped by the end: nobody is left to tell.
            if (m_ended)
                return;
            if (!outcome && std::holds_alternative<ScriptRunner::NotApproved>(outcome.error())) {
                alert(QStringLiteral("finder.error.scriptNotApproved"));
                return;
            }
            // The approval window lists the programs that are missing and how to get them; allowing
            // there runs nothing.
            if (!outcome && std::holds_alternative<ScriptRunner::MissingTools>(outcome.error()) && m_hooks.approveScript) {
                m_hooks.approveScript(action.titleKey, script, [] {});
                return;
            }
            // Why it failed, with the script's last words, so that its author can see it.
            if (const auto failure = ScriptFailure::describe(script.language, outcome))
                showAlert(failure->detail.isEmpty() ? LocalActionsStrings::string(failure->key)
                                                    : LocalActionsStrings::string(failure->key) + QStringLiteral("\n\n")
                                                          + failure->detail);
        });
        watcher->setFuture(runner.run(*script, std::nullopt, request.selectedURLs(), request.directoryURL(), m_scriptStop));
        return;
    }
    const ContextSnapshot snapshot = ContextSnapshotBuilder::make(request, m_services.clock->now());
    if (!snapshot.allowsAIAction()) {
        m_logger.info(QStringLiteral("A prompt action was asked for without files"));
        return;
    }
    if (m_hooks.runPrompt)
        m_hooks.runPrompt(action, snapshot);
}

void FinderActionHandler::convertImages(const FileOperation& operation, const QList<QUrl>& files)
{
    // A large photo takes seconds to encode, tens of seconds to HEIC: off the main thread, as the
    // requests' other file work, one request at a time.
    const bool serving = m_busy;
    m_converting = true;
    auto result = std::make_shared<ImageConverter::RunResult>();
    const RequestMemory memory;
    offMain([operation, files, result, stop = m_imageStop, working = m_imageWork, memory] {
        working->store(true);
        ImageConverter converter;
        converter.setStop(stop);
        *result = converter.run(operation, files, *FileOperations::standard());
        working->store(false);
        // A photo's pixels took hundreds of megabytes of this thread's heap.
        if (memory.grewLarge())
            RequestMemory::giveBack();
    },
            [this, result, serving] {
                m_converting = false;
                // What was made is shown even when some files failed: the alert alone would hide it.
                if (!result->produced.isEmpty())
                    m_services.workspace->revealFiles(result->produced);
                if (!result->failed.isEmpty())
                    showAlert(failedOn(result->failed, result->reasons));
                if (serving)
                    done();
            });
}

void FinderActionHandler::report(const FinderActionExecutor::Outcome& outcome)
{
    using E = FinderActionExecutor;
    if (const auto* created = std::get_if<E::Created>(&outcome)) {
        m_services.workspace->revealFiles({created->file});
    } else if (const auto* transferred = std::get_if<E::Transferred>(&outcome)) {
        if (!transferred->result.failed.isEmpty())
            alert(QStringLiteral("finder.error.partialTransfer"));
    } else if (const auto* failed = std::get_if<E::Failed>(&outcome)) {
        alert(failed->reasonKey);
    } else if (std::holds_alternative<E::NeedsHelper>(outcome)) {
        alert(QStringLiteral("finder.error.directoryNotWritable"));
    }
}

namespace {

QString reasonKey(ImageConverter::Reason reason)
{
    using R = ImageConverter::Reason;
    switch (reason) {
    case R::formatUnavailable: return QStringLiteral("finder.error.reason.formatUnavailable");
    case R::notAFile: return QStringLiteral("finder.error.reason.notAFile");
    case R::unreadable: return QStringLiteral("finder.error.reason.unreadable");
    case R::notAnImage: return QStringLiteral("finder.error.reason.notAnImage");
    case R::tooLarge: return QStringLiteral("finder.error.reason.tooLarge");
    case R::diskFull: return QStringLiteral("finder.error.reason.diskFull");
    case R::writeFailed:
    case R::stopped: break;
    }
    return QStringLiteral("finder.error.reason.writeFailed");
}

} // namespace

QString FinderActionHandler::failedOn(const QList<QUrl>& files, const QList<ImageConverter::Reason>& reasons)
{
    // Enough names to act on, and a box that still fits the screen.
    constexpr qsizetype namesShown = 10;
    QStringList lines{LocalActionsStrings::string(QStringLiteral("finder.error.partialOperation")), QString()};
    // A name too wide for a line keeps its start and its end (the type), and the line says why:
    // the box sizes itself wrongly around a word broken across lines, and cuts its last lines off.
    // Without a screen (no alert box either) the names are left whole.
    const bool shown = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QFontMetrics metrics(shown ? QApplication::font("QMessageBox") : QFont());
    const int lineWidth = shown ? FinderActionHandler::lineWidth() : 0;
    const QString line = LocalActionsStrings::string(QStringLiteral("finder.error.fileAndReason"));
    for (qsizetype i = 0; i < std::min(files.size(), namesShown); ++i) {
        QString name = QFileInfo(files[i].toLocalFile()).fileName();
        const QString why = LocalActionsStrings::string(reasonKey(reasons.value(i, ImageConverter::Reason::writeFailed)));
        if (shown) {
            const int room = std::max(lineWidth / 2, lineWidth - metrics.horizontalAdvance(line.arg(QString(), why)));
            name = metrics.elidedText(name, Qt::ElideMiddle, room);
        }
        lines << line.arg(name, why);
    }
    if (files.size() > namesShown)
        lines << LocalActionsStrings::string(QStringLiteral("finder.error.partialOperationMore")).arg(files.size() - namesShown);
    return lines.join(u'\n');
}

int FinderActionHandler::lineWidth()
{
    // A warning box keeps its text on one line up to half the screen's width (at most 500), less
    // its icon and margins; wider, it breaks lines.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int box = screen ? std::min(screen->availableGeometry().width() / 2, 500) : 400;
    return std::max(200, box - 100);
}

void FinderActionHandler::alert(const QString& key)
{
    showAlert(LocalActionsStrings::string(key));
}

void FinderActionHandler::showAlert(const QString& message)
{
    if (m_alerts)
        m_alerts->showAlert(message);
}
