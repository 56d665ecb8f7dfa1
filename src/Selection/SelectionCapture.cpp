#include "Selection/SelectionCapture.h"

#include "ContextCore/ContextClassifier.h"
#include "ContextCore/SelectionGate.h"
#include "Selection/AccessibilityBridge.h"
#include "Selection/DraggedWindow.h"
#include "Selection/Keystroke.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/ScreenGeometry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

SelectionCapture::SelectionCapture(Platform::Services services, PrivacyLog::Logger logger)
    : m_services(std::move(services))
    , m_logger(logger)
{
}

void SelectionCapture::capture(std::optional<QPointF> fallbackAnchor, QObject* receiver, Done done) const
{
    capture(fallbackAnchor, receiver, std::move(done), Gesture{});
}

void SelectionCapture::capture(std::optional<QPointF> fallbackAnchor, QObject* receiver, Done done,
                               const Gesture& gesture) const
{
    auto& ax = *m_services.accessibility;
    auto& windows = *m_services.windowList;
    const auto front = m_services.workspace->frontmostApplication();
    const QString source = front ? front->bundleIdentifier : QString();
    auto focused = AccessibilityBridge::focusedElement(ax);
    const QDateTime now = m_services.clock->now();
    // The focus is in the active window. A press in another window (one that takes no focus,
    // lying over it, of another application or of the same one) selected nothing there: its
    // focused element is neither read nor written, nor sent a copy keystroke.
    const auto active = windows.activeWindow();
    bool pressedElsewhere = false;
    if (gesture.window && active) {
        pressedElsewhere = *gesture.window != *active;
        // A popup of the active window's program (a window the window manager leaves alone): the
        // element pressed in there holds the selection, while the keyboard stays beneath.
        if (pressedElsewhere && gesture.pressedElement
            && DraggedWindow::inFront(windows, *gesture.window) == DraggedWindow::InFront::popupOfActive) {
            m_logger.info(QStringLiteral("Pressed in a popup of %1; the element pressed in is read").arg(source));
            pressedElsewhere = false;
            focused = gesture.pressedElement;
        }
    } else if (front && front->processID > 0 && gesture.window) {
        const auto pressed = windows.window(*gesture.window);
        pressedElsewhere = pressed && pressed->ownerProcessID > 0 && pressed->ownerProcessID != front->processID;
    }
    if (pressedElsewhere && focused) {
        m_logger.info(QStringLiteral("Pressed in a window other than the active one of %1; its focus not read").arg(source));
        focused.reset();
    }
    // An application the press has only just activated may not tell its focus yet (a loaded
    // machine): the element under the press, in the window pressed in, is where the selection is.
    if (!focused && !pressedElsewhere && gesture.pressedElement) {
        m_logger.info(QStringLiteral("No focus told in %1; the element pressed in is read").arg(source));
        focused = gesture.pressedElement;
    }

    // What the selection was read from: the window pressed in (else the active one) of its
    // application.
    SelectionTarget target;
    target.window = gesture.window ? gesture.window : active;
    target.processID = front && !pressedElsewhere ? front->processID : 0;
    if (target.window)
        if (const auto info = windows.window(*target.window); info && info->ownerProcessID > 0)
            target.processID = info->ownerProcessID;

    // A field that does not say whether it is secure (its application too busy to answer in the
    // turn) is asked again while there is time, and else taken for one: never read on a guess.
    const auto secure = focused ? AccessibilityBridge::isSecure(ax, *focused) : std::optional(false);
    if (!secure && gesture.askAgain) {
        m_logger.info(QStringLiteral("Whether the field is secure was not told"));
        return gesture.askAgain();
    }
    if (secure.value_or(true)) {
        m_logger.info(secure ? QStringLiteral("Selection ignored: secure input field")
                             : QStringLiteral("Selection ignored: not told whether the field is secure"));
        ContextSnapshot s;
        s.sourceBundleID = source;
        s.kind = ContextKind::secureText;
        s.isSecure = true;
        s.capturedAt = now;
        done(Result{s, target});
        return;
    }

    const bool editable = focused && AccessibilityBridge::isEditable(ax, *focused);
    std::optional<QRectF> anchor;
    if (focused)
        anchor = AccessibilityBridge::selectionBounds(ax, *focused, ScreenGeometry::primaryHeight(*m_services.screens));
    if (!anchor && fallbackAnchor)
        anchor = QRectF(*fallbackAnchor, QSizeF(0, 0));

    auto make = [source, editable, anchor, now](const QString& text, const SelectionTarget& from, bool complete = true) {
        ContextSnapshot s;
        s.sourceBundleID = source;
        s.kind = kind(text, editable && from.element);
        s.selectedText = text;
        s.isEditable = editable && from.element;
        s.anchorRect = anchor;
        s.capturedAt = now;
        return Result{s, from, complete};
    };

    // Where the selection is, in the same turn as what was read of it above (the text comes later).
    SelectionTarget read = target;
    read.element = focused;
    if (focused) {
        if (auto range = ax.rangeAttribute(*focused, QString::fromLatin1(Platform::Accessibility::selectedTextRangeAttribute)))
            read.range = *range;
        const auto role = AccessibilityBridge::string(ax, *focused, QString::fromLatin1(Platform::Accessibility::roleAttribute));
        read.singleLine = role == QLatin1String("AXTextField") || role == QLatin1String("AXComboBox");
    }

    // The selection's text, read without waiting for it: a long one (megabytes in one paragraph)
    // keeps a busy application answering for longer than our main thread may wait.
    const PrivacyLog::Logger logger = m_logger;
    auto afterRead = [self = *this, logger, source, focused, target, read, make, gesture, pressedElsewhere, receiver,
                      done](AccessibilityBridge::SelectionRead selection) {
        if (selection.text && !selection.text->isEmpty()) {
            if (selection.complete)
                self.m_logger.info(QStringLiteral("Captured %1 via Accessibility").arg(PrivacyLog::redact(*selection.text)));
            else
                self.m_logger.info(QStringLiteral("Captured the first %1 via Accessibility").arg(PrivacyLog::redact(*selection.text)));
            // The selection as it was read: a write goes only where it still is.
            done(make(*selection.text, read, selection.complete));
            return;
        }

        if (selection.evidence == SelectionGate::SelectionEvidence::empty) {
            self.m_logger.info(QStringLiteral("Nothing selected in %1; no copy sent").arg(source));
            done(std::nullopt);
            return;
        }
        if (self.m_services.pasteboards->hasSelectionBuffer()) {
            // The buffer holds the last selection made anywhere: it stands in only for one this
            // gesture made.
            auto& boards = *self.m_services.pasteboards;
            // Whose taking it is decides on every road: a program other than the one pressed in
            // that takes it meanwhile (while a stalled terminal still handles its drag) holds no
            // selection of this gesture.
            const auto heldByPressed = [boards = self.m_services.pasteboards, window = gesture.window] {
                return !window || boards->selectionBufferHeldByOwnerOf(*window);
            };
            const auto fromBuffer = [logger, source, make, target, boards = self.m_services.pasteboards, atPress = gesture.selectionBufferAtPress,
                                     pressTime = gesture.pressTime, heldByPressed, receiver, done] {
                const Platform::Pasteboards::SelectionBufferRead read{pressTime, AccessibilityBridge::selectionPartLength};
                QPointer<QObject> alive(receiver);
                // No keystroke is sent, so held modifiers change nothing.
                boards->readSelectionBufferText(
                    QCoreApplication::instance(), read,
                    [logger, source, make, target, boards, atPress, pressTime, heldByPressed, alive, receiver,
                     done](std::optional<Platform::Pasteboards::SelectionBufferText> text) {
                        if (!alive && receiver)
                            return;
                        if (!heldByPressed()) {
                            logger.info(QStringLiteral("The primary selection is another program's than %1's; nothing new selected").arg(source));
                            done(std::nullopt);
                            return;
                        }
                        // The buffer as it was when it answered: what vouches for this text later. (Its
                        // holder may take it again while it gathers a large selection, and answer after.)
                        SelectionTarget from = target;
                        from.selectionBuffer = boards->selectionBufferChangeCount();
                        // Its holder's own word on when it took it (the read gives no text of one taken
                        // before the press), else whether some program took it since: judged now, for a
                        // holder that takes it again at the release is heard of before its answer, not
                        // always before the read began.
                        const bool stamped = text && text->takenAt && pressTime;
                        const bool untaken = atPress && !takenSince(*boards, *atPress, pressTime);
                        const bool older = stamped ? text->text.isEmpty() : untaken && text && !text->text.isEmpty();
                        if (older) {
                            logger.info(QStringLiteral("The primary selection in %1 was made before the press; nothing new selected").arg(source));
                            done(std::nullopt);
                            return;
                        }
                        if (!text || text->text.isEmpty()) {
                            logger.info(QStringLiteral("No selection found in %1").arg(source));
                            done(std::nullopt);
                            return;
                        }
                        logger.info(QStringLiteral("Captured %1%2 via the primary selection")
                                        .arg(text->complete ? QString() : QStringLiteral("the first "), PrivacyLog::redact(text->text)));
                        done(make(text->text, from, text->complete));
                    });
            };
            const bool untaken = gesture.selectionBufferAtPress
                && !takenSince(boards, *gesture.selectionBufferAtPress, gesture.pressTime);
            const bool held = gesture.window && boards.selectionBufferHeldByOwnerOf(*gesture.window);
            if ((untaken && !held) || (!untaken && !heldByPressed())) {
                // Its holder takes it when it has handled the mouse-up, which a busy one (a terminal
                // drawing) does a while later: waited for within a bound, as a busy application is.
                self.whenSelectionBufferTaken(gesture.selectionBufferAtPress, gesture.pressTime, heldByPressed, receiver,
                                              [logger, source, fromBuffer, done](bool taken) {
                                                  if (taken)
                                                      return fromBuffer();
                                                  logger.info(QStringLiteral("Selection buffer unchanged since the press in %1; nothing new selected").arg(source));
                                                  done(std::nullopt);
                                              });
                return;
            }
            fromBuffer();
            return;
        }
        if (pressedElsewhere) {
            self.m_logger.info(QStringLiteral("No selection found in %1").arg(source));
            done(std::nullopt);
            return;
        }
        const SelectionGate::Modifiers held{self.m_services.eventMonitors->modifierFlags().rawValue};
        if (!SelectionGate::canSynthesiseCopy(held)) {
            self.m_logger.info(QStringLiteral("Modifiers held; no copy synthesised"));
            done(std::nullopt);
            return;
        }
        // A copy leaves nothing to vouch that a later write lands in this selection: the focused
        // element, when there is one, does.
        self.copyViaPasteboard(receiver, [logger, source, make, from = read, done](std::optional<QString> text) {
            if (text && !text->isEmpty()) {
                logger.info(QStringLiteral("Captured %1 via pasteboard").arg(PrivacyLog::redact(*text)));
                done(make(*text, from));
                return;
            }
            logger.info(QStringLiteral("No selection found in %1").arg(source));
            done(std::nullopt);
        });
    };
    if (!focused)
        return afterRead({});
    QPointer<QObject> alive(receiver);
    ax.readSelectedTextPart(*focused, AccessibilityBridge::selectionPartLength, QCoreApplication::instance(),
                            [alive, receiver, logger, range = read.range, askAgain = gesture.askAgain,
                             afterRead](std::expected<Platform::Accessibility::TextPart, Platform::Accessibility::Failure> part) {
                                if (!alive && receiver)
                                    return;
                                using Evidence = SelectionGate::SelectionEvidence;
                                if (part)
                                    return afterRead({part->text, part->text.isEmpty() ? Evidence::empty : Evidence::nonEmpty,
                                                      part->complete});
                                // An application too slow to answer is asked again later, as one too busy
                                // to tell its focus: the selection buffer is no witness for a selection
                                // its holder did not take again (the same words selected once more).
                                if (part.error() == Platform::Accessibility::Failure::timedOut && askAgain) {
                                    logger.info(QStringLiteral("The selected text was not given in time"));
                                    return askAgain();
                                }
                                // No text to read: what its range said just before.
                                logger.info(QStringLiteral("The selected text could not be read"));
                                afterRead({std::nullopt, !range ? Evidence::unknown
                                                             : range->length > 0 ? Evidence::nonEmpty
                                                                                 : Evidence::empty});
                            });
}

bool SelectionCapture::takenSince(const Platform::Pasteboards& boards, qint64 changeCount, std::optional<quint64> pressTime)
{
    const qint64 now = boards.selectionBufferChangeCount();
    if (now == changeCount)
        return false;
    // Only a taking dated after the press counts: one dated before it (another program's
    // selection, heard of after the press) is no selection of this gesture.
    return !pressTime || boards.selectionBufferChangeCountAt(*pressTime) < now;
}

void SelectionCapture::whenSelectionBufferTaken(std::optional<qint64> changeCount, std::optional<quint64> pressTime,
                                                std::function<bool()> byPressed, QObject* receiver,
                                                std::function<void(bool)> done) const
{
    // The count changes as the server's notice is handled on this thread: looked at every few
    // milliseconds, never waited on.
    auto boards = m_services.pasteboards;
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(selectionBufferPoll);
    QPointer<QObject> alive(receiver);
    QElapsedTimer since;
    since.start();
    const auto patience = selectionBufferPatience;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, boards, changeCount, pressTime, byPressed, alive, receiver, since, patience, done] {
        const bool taken = (!changeCount || takenSince(*boards, *changeCount, pressTime)) && byPressed();
        if (!taken && std::chrono::milliseconds(since.elapsed()) < patience && (alive || !receiver))
            return;
        poll->stop();
        poll->deleteLater();
        if (alive || !receiver)
            done(taken);
    });
    poll->start();
}

ContextKind SelectionCapture::kind(const QString& text, bool editable)
{
    if (ContextClassifier::isURL(text))
        return ContextKind::selectedURL;
    return editable ? ContextKind::editableText : ContextKind::selectedText;
}

void SelectionCapture::copyViaPasteboard(QObject* receiver, TextDone done) const
{
    auto board = m_services.pasteboards->general();
    const PasteboardGuard::Snapshot saved = PasteboardGuard::snapshot(*board);
    // A pasteboard that cannot be cleared would hand back the user's own contents as the
    // selection: then no copy is sent at all.
    if (!PasteboardGuard::clear(*board)) {
        m_logger.info(QStringLiteral("Pasteboard refused to clear; no copy sent"));
        done(std::nullopt);
        return;
    }
    const qint64 cleared = board->changeCount();
    Keystroke::post(*m_services.keystrokes, Keystroke::VirtualKey::c);
    const PrivacyLog::Logger logger = m_logger;
    QPointer<QObject> alive(receiver);
    // The restore must happen whatever becomes of the receiver, so the timer hangs on the
    // application, not on it.
    QTimer::singleShot(copyWait, Qt::PreciseTimer, QCoreApplication::instance(),
                       [board, saved, cleared, logger, alive, receiver, done] {
        std::optional<QString> text;
        // Only what the application wrote after our clear is its copy.
        if (board->changeCount() != cleared) {
            const bool files = board->data(QString::fromLatin1(Platform::Pasteboard::typeFileURL)).has_value();
            if (!files)
                text = board->string();
        }
        if (!PasteboardGuard::restore(saved, *board))
            logger.error(QStringLiteral("Could not restore the user's pasteboard after a fallback copy"));
        if (alive || !receiver)
            done(text);
    });
}
