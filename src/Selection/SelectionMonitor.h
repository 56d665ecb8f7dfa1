#pragma once

#include "AIProviders/AIActionTemplate.h"
#include "ActionCore/ActionDefinition.h"
#include "ActionCore/ActionPreferences.h"
#include "ContextCore/ContextSnapshot.h"
#include "ContextCore/ScriptAction.h"
#include "ContextCore/SearchEngine.h"
#include "ContextCore/TranslationService.h"
#include "LocalActions/Runners/ChildProcess.h"
#include "Platform/Services.h"
#include "SecurityCore/PrivacyLog.h"
#include "Selection/AccessibilityBridge.h"
#include "Selection/AIRun.h"
#include "Selection/DraggedWindow.h"
#include "Selection/SelectionCapture.h"
#include "Selection/TextActionCatalog.h"
#include "Selection/TextWriteBack.h"
#include "Selection/ToolbarPanel.h"
#include "Telemetry/TelemetryEvent.h"

#include <QObject>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AIReply;
class AIViewModel;
class TelemetryClient;

// The controller of the selection toolbar. It watches the mouse and keyboard in every
// application, decides after each left mouse-up whether text was just selected, captures it
// after a short settle delay, shows the arranged actions beside it, runs a pressed one and shows
// its result. Any later press, key, scroll or switch of application dismisses what it shows.
// Main thread only.
class SelectionMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(int presentationCount READ presentationCount NOTIFY presentationCountChanged)
public:
    // The fixed waits; tests shorten the long ones.
    struct Timings {
        std::chrono::milliseconds settle{60};
        std::chrono::milliseconds copyWait{SelectionCapture::defaultCopyWait};
        std::chrono::milliseconds pasteWait{120};
        std::chrono::milliseconds resultDuration{4000};
        std::chrono::milliseconds hintDelay{ToolbarHintPanel::defaultDelay};
        // An application too busy to say where its focus is (laying out what was just selected)
        // is asked again after busyRetry, for as long as busyPatience after the mouse-up.
        std::chrono::milliseconds busyRetry{100};
        std::chrono::milliseconds busyPatience{10000};
        // A press in a window that is not the active one (click to focus) is captured once the
        // window manager has made it active, looked at every activationRetry, or once
        // activationPatience has passed since the mouse-up (a window that takes no focus).
        std::chrono::milliseconds activationRetry{20};
        std::chrono::milliseconds activationPatience{1500};
        // A read of the whole selection that fails while its window is still listed: how long
        // the window list is given to tell that the window went (its program ended and the read
        // failed with it; the list may hear of that a moment later).
        std::chrono::milliseconds windowGoneGrace{500};
    };
    // Shows the window that asks the user to allow a script; calls `onApprove` only when allowed.
    using ScriptApprovalPresenter =
        std::function<void(const QString& title, const ScriptAction& script, std::function<void()> onApprove)>;

    static constexpr double staleAfterSeconds = ContextSnapshot::defaultMaxAge;
    static constexpr double minimumTravel = 4;
    static constexpr double windowMoveTolerance = 1;
    // How long the application with the focus has to answer before the settle's reads.
    static constexpr int busyProbeMs = 40;

    // Password and secret managers, by their desktop entry ids.
    static const QSet<QString>& defaultBlocklist();
    // The identifiers that usage reports may name; every other one is reported as "custom".
    static const QSet<QString>& shippedActionIDs();
    // The text of a run's failure key, as the card shows it.
    static QString failureText(const QString& key);

    explicit SelectionMonitor(Platform::Services services, Timings timings, QObject* parent = nullptr);
    explicit SelectionMonitor(Platform::Services services, QObject* parent = nullptr)
        : SelectionMonitor(std::move(services), Timings{}, parent) {}
    ~SelectionMonitor() override;

    bool isEnabled() const { return m_isEnabled; }
    int presentationCount() const { return m_presentationCount; }

    // Settings, read when a toolbar is presented or an action runs.
    const QSet<QString>& blocklist() const { return m_blocklist; }
    void setBlocklist(const QSet<QString>& blocklist) { m_blocklist = blocklist; }
    const SearchEngine& searchEngine() const { return m_searchEngine; }
    void setSearchEngine(const SearchEngine& engine) { m_searchEngine = engine; }
    const TranslationService& translationService() const { return m_translationService; }
    void setTranslationService(const TranslationService& service) { m_translationService = service; }
    const TranslationTarget& translationTarget() const { return m_translationTarget; }
    void setTranslationTarget(const TranslationTarget& target) { m_translationTarget = target; }
    const QString& targetCurrency() const { return m_targetCurrency; }
    void setTargetCurrency(const QString& code) { m_targetCurrency = code; }
    const ActionPreferences& actionPreferences() const { return m_actionPreferences; }
    void setActionPreferences(const ActionPreferences& preferences) { m_actionPreferences = preferences; }
    // "selection", "interface" or a language code.
    const QString& outputLanguage() const { return m_outputLanguage; }
    void setOutputLanguage(const QString& language) { m_outputLanguage = language; }
    void setScriptApproval(ScriptApprovalPresenter presenter) { m_scriptApproval = std::move(presenter); }
    bool hasScriptApproval() const { return bool(m_scriptApproval); }
    // The source of the AI actions (built-in and the user's) and of the service that runs them;
    // without it only the built-in text actions are offered.
    void setAI(AIViewModel* ai);
    AIViewModel* ai() const;
    // Where the toolbar's usage events go; none are sent without it.
    void setTelemetry(TelemetryClient* telemetry);
    // The words that fill the "{{language}}" placeholder of a prompt.
    QString outputLanguageDescription() const;

    // Installs the event monitors unless running; without Accessibility trust it stays stopped
    // and says so in the log. Never asks for the permission.
    void start();
    // Removes every monitor, cancels a pending capture and dismisses.
    void stop();
    // Hides everything shown and forgets the current selection.
    void dismiss();

    // Shows the toolbar for an accepted selection.
    void present(const ContextSnapshot& snapshot);
    // The toolbar's action callback.
    void run(const ActionDefinition& action);
    QString displayTitle(const ActionDefinition& action) const;

    ToolbarPanel& panel() { return *m_panel; }
    // Where the outcome of a write that ends after the user has gone on is said, beside that
    // write's selection and clear of whatever the panel shows now.
    ToolbarPanel& lateNotice() { return *m_lateNotice; }
    const std::optional<ContextSnapshot>& currentSnapshot() const { return m_currentSnapshot; }
    // Where the shown selection was read: the only place its results are written back into.
    const std::optional<SelectionTarget>& currentTarget() const { return m_currentTarget; }
    std::optional<Platform::AccessibilityElement> currentElement() const
    {
        return m_currentTarget ? m_currentTarget->element : std::nullopt;
    }
    bool isCapturePending() const { return m_captureTimer.isActive() || m_probing; }
    // How long until the pending capture starts; nothing when none is pending.
    std::optional<std::chrono::milliseconds> captureDueIn() const
    {
        return m_captureTimer.isActive() ? std::optional(m_captureTimer.remainingTimeAsDuration()) : std::nullopt;
    }
    bool isResultPending() const { return m_resultTimer.isActive(); }
    // The rest of a long selection is being read for a pressed action.
    bool isCompleting() const { return m_completing; }
    // The AI or script run the panel shows, and whether its task is still live.
    AIRun* currentRun() const { return m_currentRun.get(); }
    bool isAITaskLive() const;
    const std::optional<QPointF>& lastMouseUpLocation() const { return m_lastMouseUp; }

signals:
    void isEnabledChanged();
    void presentationCountChanged();

private:
    void installMonitors();
    void addMonitor(Platform::EventMask mask, std::function<void(const Platform::InputEvent&)> handler);
    bool belongsToPanels(const QWindow* window) const;
    void handlePress(const Platform::InputEvent& event);
    void handleDrag();
    void handleMouseUp(const Platform::InputEvent& event);
    void handleKeyOrScroll(const Platform::InputEvent& event);
    void handleActivation(const Platform::ApplicationInfo& app);
    // The active window changed, or the window the selection was read in may have gone: what is
    // shown stays only while that window is there and active (one of our own windows in front of
    // another application's selection leaves it too). `activated` is the application a notice
    // named, when one did.
    void checkTargetWindow(std::optional<Platform::ApplicationInfo> activated);
    // Whether the focus is in the window under this press point; none when the windows cannot tell.
    std::optional<bool> pressedInActiveWindow(QPointF down) const;
    // Whether the window the screen showed at the last left press, as the system told it then, is
    // still the one there; true where the system did not tell.
    bool pressedWindowStillThere() const;
    // Whether the card's request waits for the user to unlock the keyring.
    bool waitsForKeyring() const;
    // Whether input that went to this window (as seen at the event) went to the keyring's prompt
    // that the card's request raised; a window first seen while the request waits for the unlock
    // is noted as that prompt.
    bool toOwnPrompt(std::optional<quint32> window);
    void notePrompt(quint32 window, qint64 owner);
    // Whether a key, while the card's request has raised the keyring's prompt, may have been typed
    // into that prompt: made before the focus last moved, or since, with the prompt having it.
    bool typedWhereOwnPromptMayHaveBeen(const Platform::InputEvent& event);
    // Whether the keyring's prompt for the card's request has gone from the screen (seen or not).
    bool ownPromptGone() const;
    // Whether a press named (after the fact) a window that is no longer there, or none where
    // that prompt stood: the press that answered it, taken once.
    bool pressWhereOwnPromptWent(std::optional<quint32> named, QPointF at);
    // Whether the window under this press point, when there is one, is the active one (none is).
    bool pressedWindowIsActive(QPointF down) const;
    void settled();
    // The settle's reads, once the application has answered.
    void settle();
    // Why a press on what the accessibility tree found there selects no text, if it does not.
    static std::optional<QString> notText(const AccessibilityBridge::ElementDescription& d, const QString& bundleID);
    void captureAndPresent();
    // Reads the rest of a selection the capture read only the beginning of, then runs the action.
    void completeThenRun(const ActionDefinition& action);
    // The action on the selection shown, its text whole and checked.
    void perform(const ActionDefinition& action);
    void accept(std::optional<SelectionCapture::Result> result);
    // Shows a short text beside the selection for a while; `copied` when it tells what was put on
    // the pasteboard. `at`: where, when not at the current selection.
    void presentResult(const QString& text, bool copied, std::optional<QRectF> at = std::nullopt);
    // Says what became of an earlier selection's write, beside `at` (its anchor, `fallback` its
    // mouse-up point) and clear of what the panel shows now, which it leaves as it is.
    void sayLate(const QString& text, bool copied, const QRectF& at, const std::optional<QPointF>& fallback);
    // The selection's window went away while its text was still to be read: nothing was done.
    void sayWindowGone();
    // The whole selection could not be read: said as its window's going when the window went,
    // else as a selection that could not be read.
    void sayReadFailed();
    // Says why a pressed action did not run, by its text key, the selection forgotten.
    void sayNothingRun(const QString& key);
    void runAI(const ActionDefinition& action, const ContextSnapshot& snapshot);
    void runScript(const ScriptAction& script, const AIActionTemplate& actionTemplate, const ContextSnapshot& snapshot);
    void showAIPanel(AIRun* run, const AIActionTemplate& actionTemplate, const ContextSnapshot& snapshot);
    void writeBack(const QString& text, TextWriteBack::Mode mode, const ContextSnapshot& snapshot);
    // What the card says above its buttons: why a write did not happen, else whether the
    // selection's window is out of the way of a write.
    void updateCardNotice();
    AIRun* beginRun(const AIActionTemplate& actionTemplate);
    void cancelAITask();
    void reportModelRequest(TelemetryEvent::Outcome outcome);
    void send(const TelemetryEvent& event);
    // The built-in AI templates, then the user's; none without the AI model.
    QList<AIActionTemplate> templates() const;
    static QString title(const AIActionTemplate& actionTemplate);
    void reject();
    // Dismisses, saying in the log (when anything was shown or awaited) which road it took.
    void dismissFor(const QString& road);
    QString describeWindow(std::optional<quint32> window) const;
    QRectF anchor() const;
    void setEnabled(bool enabled);

    Platform::Services m_services;
    Timings m_timings;
    PrivacyLog::Logger m_logger;
    SelectionCapture m_capture;
    std::unique_ptr<ToolbarPanel> m_panel;
    std::unique_ptr<ToolbarPanel> m_lateNotice;
    QTimer m_lateNoticeTimer;

    bool m_isEnabled = false;
    int m_presentationCount = 0;
    QSet<QString> m_blocklist;
    SearchEngine m_searchEngine;
    TranslationService m_translationService;
    TranslationTarget m_translationTarget;
    QString m_targetCurrency;
    ActionPreferences m_actionPreferences;
    QString m_outputLanguage = QStringLiteral("selection");
    ScriptApprovalPresenter m_scriptApproval;
    QPointer<AIViewModel> m_ai;
    QPointer<TelemetryClient> m_telemetry;

    QList<Platform::EventMonitors::Token> m_monitors;
    QMetaObject::Connection m_activation;
    QMetaObject::Connection m_windowWatch;
    QTimer m_captureTimer;
    QTimer m_resultTimer;
    QTimer m_readFailedTimer; // the window list's time to tell that a failed read's window went
    std::optional<QPointF> m_captureDown; // the press point of the pending capture
    QElapsedTimer m_sinceMouseUp;          // of the pending capture
    bool m_busy = false;                   // its application did not answer when last asked
    bool m_probing = false;                // whether it answers is being asked
    bool m_awaitingActivation = false;     // the window pressed in is not active yet
    bool m_activeKnownAtPress = false;     // the window list told the active window at the press
    quint64 m_settleRound = 0;             // counts mouse-ups and dismissals: an answer for an older one is void
    std::optional<Platform::AccessibilityElement> m_capturePressed; // the element found under it
    // The last left press, kept past its mouse-up: the window it landed in, and the selection
    // buffer's change count when the click sequence began.
    std::optional<QPointF> m_gesturePress;
    std::optional<quint32> m_windowAtPress; // as the system told it at that press
    bool m_pressReadLate = false;           // seen too late for the system to tell it
    // The program of the keyring's prompt that the card's request raised, once it came in front;
    // and whether the last left press was in it.
    std::optional<qint64> m_ownPromptProcess;
    std::optional<quint32> m_ownPromptWindow;
    std::optional<QRectF> m_ownPromptFrame; // where it stood (window-list coordinates)
    bool m_pressInOwnPrompt = false;
    bool m_ownPromptPressTaken = false; // its answering press, told once it had gone
    bool m_requestWaitedForKeyring = false; // the card's request has waited for the unlock
    std::optional<qint64> m_selectionBufferAtPress;
    std::optional<quint64> m_pressTime; // the time stamp of the click sequence's first press
    std::optional<quint32> m_activeWindow; // the active window as last seen
    std::optional<ContextSnapshot> m_currentSnapshot;
    std::optional<SelectionTarget> m_currentTarget;
    bool m_currentTextComplete = true; // the current snapshot's text is all of the selection
    bool m_completing = false;         // the rest of it is being read for an action
    quint64 m_selectionGeneration = 0; // counts dismissals: a late read belongs to an older one
    // Counts presses and the mouse-ups that start a capture: a capture that has begun is shown
    // whatever else dismissed meanwhile, unless a newer gesture began since.
    quint64 m_gesture = 0;
    // The gesture whose mouse-up began the capture under way, until it is shown or given up; and
    // whether that capture is still in its first settle wait.
    std::optional<quint64> m_capturing;
    bool m_settling = false;
    std::optional<QPointF> m_lastMouseUp;
    std::optional<QPointF> m_mouseDown;
    DraggedWindow m_draggedWindow;
    bool m_hasNotedDrag = false;

    // The AI or script run shown, and its task: a model stream or a script whose result is
    // awaited. A new run or a dismissal cancels the task.
    std::unique_ptr<AIRun> m_currentRun;
    std::optional<QString> m_writeNotice; // the key of why the card's last write did not happen
    // The card whose write is under way: its Replace and Append write nothing more until that
    // write's outcome (its target is still being asked about, or the write applied).
    QPointer<QWidget> m_writingFrom;
    std::unique_ptr<AIReply> m_stream;
    QString m_streamProvider;
    QDateTime m_streamStarted;
    QPointer<QObject> m_scriptTask;
    std::shared_ptr<ChildProcess::Stop> m_scriptStop; // ends the script once its result is not awaited
};
