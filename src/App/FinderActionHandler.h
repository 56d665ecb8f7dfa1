#pragma once

#include "AIProviders/AIActionTemplate.h"
#include "App/AlertPresenter.h"
#include "ContextCore/ContextSnapshot.h"
#include "LocalActions/Finder/FinderActionExecutor.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/Finder/FinderActionRequest.h"
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Runners/ChildProcess.h"
#include "Platform/Services.h"
#include "SecurityCore/PrivacyLog.h"
#include "Telemetry/TelemetryClient.h"

#include <QObject>
#include <QPointer>

class QThread;

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The receiving end of the file-manager extension: on each of its notifications it drains the
// request queue and performs every request, oldest first, one at a time, showing the outcome.
// Reading the queue, the selection of a request and the work of a cut or a paste run off the main
// thread, so that a request naming a great many files never holds up the rest of the application;
// a request's file leaves the queue only once the request has been handed over in full. One
// process serves the queue at a time: another one running waits for it (off the main thread) and
// serves what is queued as soon as that one lets the queue go, however it ends. Image work runs
// there too, the next request waiting for it.
class FinderActionHandler : public QObject {
    Q_OBJECT
public:
    // What the handler reaches outside the local actions.
    struct Hooks {
        std::function<void(const QList<QUrl>& files)> smartRename;
        // The user's custom action of that identifier, if there is one.
        std::function<std::optional<AIActionTemplate>(const QString& id)> customAction;
        // Asks the user before a script first runs; calls `onApprove` only when allowed. Without
        // it an unapproved script is refused with an alert.
        std::function<void(const QString& title, const ScriptAction& script, std::function<void()> onApprove)> approveScript;
        // Asks the model with a prompt action on the request's files and shows the answer.
        std::function<void(const AIActionTemplate& action, const ContextSnapshot& snapshot)> runPrompt;
    };

    FinderActionHandler(Platform::Services services, std::shared_ptr<AlertPresenter> alerts, Hooks hooks = {},
                        QObject* parent = nullptr);
    ~FinderActionHandler() override;
    // Ends as a quit does, without the event loop: a cut or paste under way finishes, image work
    // under way stops (within `imageWorkBound`, leaving no part of a file), what was taken and
    // not begun goes back to the queue, and the queue is let go. Nothing is served after it; the
    // destructor does it if nothing did before.
    void end();
    // How long a quit waits for image work to reach a point where it can stop; an encoder still
    // busy then is left to end with the process, and writes nothing.
    static constexpr int imageWorkBound = 1000; // ms
    // The width, in the alert's font, each failed file's line keeps within: what a warning box
    // gives its text on the main screen before it breaks lines.
    static int lineWidth();

    // Observes the extension's notification, then drains what was queued while we were away.
    void startListening();
    // Where every request is reported before it is performed; none reports nothing.
    void setTelemetry(TelemetryClient* telemetry);
    // Reads the queue once the requests in hand are done, and performs what it finds.
    void drainQueue();
    // One request, at once, on this thread; image work is begun here and ends later (isIdle).
    void perform(const FinderActionRequest& request);
    // No request in hand, no read of the queue under way, and the queue let go where it rests.
    bool isIdle() const
    {
        return !m_busy && !m_converting && !m_serveQueued && m_pending.isEmpty() && !m_drainAgain && !m_dropped;
    }
    // Another process serves the queue, and this one waits for it to let the queue go.
    bool isWaitingForQueue() const { return m_waiting->load(); }
    // Requests whose queue file held more selected paths than this give their memory back to the
    // system once performed.
    inline static constexpr qsizetype largeRequest = 10000;

    // What the user sees of an executor's outcome.
    void report(const FinderActionExecutor::Outcome& outcome);

private:
    // What a built-in action needs beside the request.
    struct BuiltIn {
        ActionDefinition definition;
        std::optional<FileTemplate> fileTemplate;
    };

    void alert(const QString& key);
    // The alert for files an action could not finish on, naming them and why each failed.
    static QString failedOn(const QList<QUrl>& files, const QList<ImageConverter::Reason>& reasons);
    // Converts or shrinks the files off the main thread, then shows what was made and what failed.
    void convertImages(const FileOperation& operation, const QList<QUrl>& files);
    void showAlert(const QString& message);
    void performCustom(const AIActionTemplate& action, const FinderActionRequest& request);
    void sendTelemetry(const FinderActionRequest& request);
    // Performs a custom action or smart rename at once; for a built-in action answers what
    // performing it needs (none for every other request).
    std::optional<BuiltIn> performOrPrepare(const FinderActionRequest& request);
    FinderActionExecutor::Outcome execute(const BuiltIn& action, const ContextSnapshot& snapshot,
                                          const FinderActionRequest& request) const;
    void serve();
    void performNext();
    void done();
    // Runs `work` on the worker thread, then `then` on this one; one at a time.
    void offMain(std::function<void()> work, std::function<void()> then);

    Platform::Services m_services;
    std::shared_ptr<AlertPresenter> m_alerts;
    Hooks m_hooks;
    PrivacyLog::Logger m_logger;
    std::optional<Platform::DistributedNotifications::Token> m_observer;
    bool m_ended = false;
    bool m_busy = false;       // a request in hand, or the queue being read
    bool m_drainAgain = false; // the queue has news since it was read last
    bool m_serveQueued = false; // what follows a finished request has not run yet
    bool m_dropped = false;    // the last read lost a request: the user is told after the rest
    bool m_converting = false; // image work handed to the worker has not reported yet
    // In queue order, with the places of requests that could not be read.
    struct Pending {
        std::optional<FinderActionHandoff::ClaimedRequest> claimed; // none: a request was lost here
        FinderActionHandoff::DroppedRequest dropped;                // the one lost, when none
    };
    QList<Pending> m_pending;
    // Held for as long as this process serves the queue; tried again at every read until then.
    // Used on the worker thread only, and here once it has ended.
    std::unique_ptr<FinderActionHandoff::ReaderLock> m_reader;
    // What a read of the queue under way has claimed, and a request taken but not begun on the
    // worker: a quit puts them back.
    std::shared_ptr<QList<Pending>> m_taking;
    std::shared_ptr<FinderActionHandoff::ClaimedRequest> m_preparing;
    // Set by the worker while it waits for the queue; `m_stop` ends that wait when this one ends.
    std::shared_ptr<std::atomic<bool>> m_waiting = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    // Requested when this ends: the scripts of custom actions still running stop.
    std::shared_ptr<ChildProcess::Stop> m_scriptStop = std::make_shared<ChildProcess::Stop>();
    // What was handed to the worker and has not run to its end yet.
    std::shared_ptr<std::atomic<int>> m_inFlight = std::make_shared<std::atomic<int>>(0);
    // Stops image work at a quit; set by the worker while it converts.
    std::shared_ptr<ImageConverter::Stop> m_imageStop = std::make_shared<ImageConverter::Stop>();
    std::shared_ptr<std::atomic<bool>> m_imageWork = std::make_shared<std::atomic<bool>>(false);
    QThread* m_worker = nullptr;
    QObject* m_workerContext = nullptr; // lives on the worker
    QPointer<TelemetryClient> m_telemetry;
};
