#pragma once

#include "ContextCore/ContextSnapshot.h"
#include "Platform/Services.h"
#include "SecurityCore/PrivacyLog.h"
#include "Selection/SelectionTarget.h"

#include <QObject>
#include <QPointF>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// Reads what the user selected in another application: the focused element's selected text
// through Accessibility first; only when that yields nothing and the element does not report an
// empty selection, the desktop's selection buffer where it has one (X11's primary selection: no
// keystroke, the pasteboard untouched; a copy keystroke would interrupt a terminal's program),
// else a synthetic copy read from the general pasteboard, which is saved before and put back
// after, always.
class SelectionCapture {
public:
    struct Result {
        ContextSnapshot snapshot;
        // Where the selection was read, the only place a result may be written back into. Its
        // element is the focused element the selection belongs to; none for a secure field or
        // when no focused element was found.
        SelectionTarget target;
        // Whether the snapshot's text is the whole selection. A long one is read at first only
        // in part (what the toolbar decides on); before an action runs on it, the rest is read
        // from the target's element, or from the selection buffer it came from.
        bool textComplete = true;
    };
    using Done = std::function<void(std::optional<Result>)>;

    static constexpr std::chrono::milliseconds defaultCopyWait{120};

    explicit SelectionCapture(Platform::Services services,
                              PrivacyLog::Logger logger = PrivacyLog::logger(QStringLiteral("SelectionCapture")));

    // Captures now; `done` is called once on the main thread: at once when there is nothing to
    // read, else once the selection's text (its beginning) has been read, or after the copy wait.
    // When `receiver` is gone by then, `done` is not called, but the user's pasteboard is put back
    // all the same. `fallbackAnchor` (screen coordinates) is where
    // the selection is taken to be when its bounds cannot be read. The gesture tells whether the
    // selection buffer is this selection's: only a selection its holder took at or after the press
    // is (where the holder does not say when, one that some program took since the press); an
    // older one is not read. And whether the focused element is: not when the window pressed in
    // is not the active one.
    struct Gesture {
        std::optional<qint64> selectionBufferAtPress; // the buffer's change count at the press
        std::optional<quint64> pressTime;            // the press's time stamp (first of a click sequence)
        std::optional<quint32> window;               // the window pressed in (window list number)
        // The element found under the press, in that window: where the selection was made when
        // the application does not tell its focus yet (the press has only just activated it).
        std::optional<Platform::AccessibilityElement> pressedElement;
        // Called, in place of judging the selection by other means, when its application was too
        // slow to give the selected text; none once there is no more time to ask it again.
        std::function<void()> askAgain;
    };
    void capture(std::optional<QPointF> fallbackAnchor, QObject* receiver, Done done, const Gesture& gesture) const;
    void capture(std::optional<QPointF> fallbackAnchor, QObject* receiver, Done done) const;

    std::chrono::milliseconds copyWait = defaultCopyWait;
    // How long a holder still to take the selection buffer after the mouse-up is waited for, and
    // how often the buffer is looked at meanwhile.
    std::chrono::milliseconds selectionBufferPatience{1500};
    std::chrono::milliseconds selectionBufferPoll{10};

    // The kind of a captured text.
    static ContextKind kind(const QString& text, bool editable);

private:
    using TextDone = std::function<void(std::optional<QString>)>;
    void copyViaPasteboard(QObject* receiver, TextDone done) const;
    // Whether a program has taken the selection buffer since it had this change count, dated at
    // or after the press where the press's time is known.
    static bool takenSince(const Platform::Pasteboards& boards, qint64 changeCount, std::optional<quint64> pressTime);
    // `done(true)` once the program pressed in (as `byPressed` tells) has taken the selection
    // buffer since it had this change count (and the press), `done(false)` when it did not within
    // selectionBufferPatience.
    void whenSelectionBufferTaken(std::optional<qint64> changeCount, std::optional<quint64> pressTime,
                                  std::function<bool()> byPressed, QObject* receiver, std::function<void(bool)> done) const;

    Platform::Services m_services;
    PrivacyLog::Logger m_logger;
};
