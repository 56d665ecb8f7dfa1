#pragma once

#include "ContextCore/ContextSnapshot.h"
#include "Platform/Services.h"
#include "SecurityCore/PrivacyLog.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/SelectionTarget.h"

#include <QDeadlineTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

// Puts a result back into the application the selection came from: through Accessibility when
// the element lets its selected text be set, otherwise by pasting (the user's pasteboard saved
// whole, the text on it, a synthetic paste, the user's pasteboard put back once the application
// has read the text after the paste key and its field shows it). One write, judged by the application's answer: a write
// it did not answer is followed by no other. Only into the selection captured: every write first
// makes sure that its target is still there as it was captured (see `targetChange`), and writes
// nothing otherwise. Never into a secure field, and no paste keystroke into a terminal, where it would
// reach the program running there as a control character. The text is never logged.
class TextWriteBack {
public:
    enum class Mode {
        replace, // the text replaces the selection
        append,  // the selection, a line feed (a space in a one-line field), then the text
    };
    enum class Outcome {
        written,
        // Pasted, but the user's pasteboard could not be put back; or not pasted at all because the
        // target is a terminal. Either way the caller leaves the text on the pasteboard for the
        // user and says so.
        pasteboardNotRestored,
        refused,               // nothing written: the target is a secure field
        unanswered,            // nothing written: the target did not say whether it is a secure field
        pasteboardRefused,     // nothing written: the pasteboard would not take the text to paste
        doesNotFit,            // nothing written: the field cannot hold all of it (its maximum length)
        // Nothing written: the selection is no longer where and as it was captured. The caller
        // leaves the text on the pasteboard for the user and says so.
        targetChanged,
        // Nothing written: the selection's window is there but not the active one (minimised, on
        // another desktop, behind another). Left on the pasteboard the same way.
        notInFront,
        // Sent, but nothing confirms that it was written: the application did not answer the write
        // in time and its field does not show it, or it did not read the paste after the paste
        // key, or its field did not show the paste. Nothing more is written; the caller leaves the text on the pasteboard for the user
        // and says so.
        unconfirmed,
        // Nothing written and the pasteboard untouched: a paste would replace the user's
        // pasteboard, which could not be saved whole to be put back (its holder did not answer in
        // time). The caller keeps the text where it is and says so.
        pasteboardUnsaved,
    };
    using Done = std::function<void(Outcome)>;

    explicit TextWriteBack(Platform::Services services,
                           PrivacyLog::Logger logger = PrivacyLog::logger(QStringLiteral("WriteBack")));

    // `done` is called once on the main thread (at once, or once the application answered the
    // write or read the paste); when `receiver` is gone by then it is not called, but the
    // pasteboard is put back all the same. Nothing is asked of the application while the main
    // thread waits: where the receiver is gone before the application told what decides the
    // write, nothing is written.
    void write(const QString& text, Mode mode, const SelectionTarget& target, const ContextSnapshot& snapshot,
               QObject* receiver, Done done) const;

    // Why a write may not go to the target now; none when it may. It may only while the target's
    // window is there, still its process's, and the active one, and its selection is still the
    // captured one: the element's selected range, length and text (its beginning and end) as
    // `check` read them. Without an element nothing vouches for the selection.
    struct Change {
        Outcome outcome = Outcome::targetChanged; // targetChanged or notInFront
        QString why;
    };
    std::optional<Change> targetChange(const SelectionTarget& target, const ContextSnapshot& snapshot,
                                       const Platform::Accessibility::WriteCheck* check) const;

    // The longest wait for the application to read a paste; where the pasteboard cannot tell that
    // it did, the wait before the paste is said to be unconfirmed (the text left on it).
    std::chrono::milliseconds pasteWait{120};
    std::chrono::milliseconds fetchTimeout{1000};
    // The longest wait, once the application read the paste, for its field to show it; it is
    // asked again this often meanwhile.
    std::chrono::milliseconds showTimeout{5000};
    std::chrono::milliseconds showPoll{20};
    // The longest wait for the program holding the user's pasteboard to hand over its contents
    // before a paste (the main thread is not held meanwhile).
    std::chrono::milliseconds saveTimeout{2000};

    // What goes in place of the selection: for `replace` the text between the white space the
    // selection had at its start and at its end; for `append` the selection up to its trailing
    // white space, a line feed (a space in a one-line field), the text, then that white space.
    static QString textToWrite(const QString& text, Mode mode, const std::optional<QString>& selected,
                               bool singleLine = false);

    // Whether the application takes a paste keystroke as a terminal's input (a terminal
    // emulator by its desktop entry's categories).
    static bool isTerminal(const std::optional<Platform::ApplicationInfo>& application);

private:
    // On the application's answers: secure, moved, or written through Accessibility or a paste.
    void decide(const QString& toWrite, const SelectionTarget& target, const ContextSnapshot& snapshot,
                std::optional<Platform::Accessibility::WriteCheck> check, QObject* receiver, Done done) const;
    // A paste, where Accessibility cannot write or the application refused the write: the user's
    // pasteboard saved first, then the target found as captured again (the loop turned meanwhile).
    void writeByPaste(const QString& text, const SelectionTarget& target, const ContextSnapshot& snapshot,
                      QObject* receiver, Done done) const;
    // Why a paste may not go to the target now (see targetChange; and a paste goes only into the
    // active window); none when it may.
    std::optional<Outcome> pasteRefusal(const SelectionTarget& target, const ContextSnapshot& snapshot,
                                        const Platform::Accessibility::WriteCheck& check) const;
    // The text on the pasteboard, the target's program given the change, the target judged once
    // more and the paste sent; the user's pasteboard put back on any ending without a paste.
    void putOnPasteboard(const QString& text, const SelectionTarget& target, const ContextSnapshot& snapshot,
                         const PasteboardGuard::Snapshot& saved, QObject* receiver, Done done) const;
    // The paste key into the target's window, the pasteboard put back once that window's program
    // read it and the field shows the text.
    void paste(const QString& text, const SelectionTarget& target, const PasteboardGuard::Snapshot& saved, QObject* receiver,
               Done done) const;
    // `then(true)` once the target's field shows the text pasted in place of the selection, false
    // when it did not by the deadline or the field is gone.
    void whenShown(const QString& text, const SelectionTarget& target, QDeadlineTimer deadline,
                   std::function<void(bool)> then) const;

    Platform::Services m_services;
    PrivacyLog::Logger m_logger;
};
