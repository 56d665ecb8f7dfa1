#include "Selection/TextWriteBack.h"

#include "Selection/AccessibilityBridge.h"
#include "Selection/DraggedWindow.h"
#include "Selection/Keystroke.h"
#include "Selection/PasteboardGuard.h"
#include "Platform/Desktop/DesktopEntry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// How many units of white space `text` has at its start, and at its end after those (so that
// text of white space only is all start).
qsizetype leadingSpace(QStringView text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isSpace())
        ++n;
    return n;
}

qsizetype trailingSpace(QStringView text)
{
    qsizetype n = 0;
    while (n < text.size() && text[text.size() - 1 - n].isSpace())
        ++n;
    return n;
}

} // namespace

QString TextWriteBack::textToWrite(const QString& text, Mode mode, const std::optional<QString>& selected, bool singleLine)
{
    // Results come trimmed, but the selection's own edges (the spaces a drag took in, the line
    // feed a line selection ends with) belong to the text around it: they stay where they were.
    const QStringView selection = selected ? QStringView(*selected) : QStringView();
    const qsizetype lead = leadingSpace(selection);
    const qsizetype trail = trailingSpace(selection.sliced(lead));
    QString out;
    if (mode == Mode::replace) {
        out += selection.first(lead);
    } else {
        // The result goes right after the selected words, before the space that parted them
        // from what follows.
        out += selection.chopped(trail);
        // A one-line field shows a line feed as a glyph of its own, or cuts the text there.
        out += singleLine ? u' ' : u'\n';
    }
    out += text;
    out += selection.last(trail);
    return out;
}

TextWriteBack::TextWriteBack(Platform::Services services, PrivacyLog::Logger logger)
    : m_services(std::move(services))
    , m_logger(logger)
{
}

void TextWriteBack::write(const QString& text, Mode mode, const SelectionTarget& target, const ContextSnapshot& snapshot,
                          QObject* receiver, Done done) const
{
    if (snapshot.isSecure || snapshot.kind == ContextKind::secureText) {
        done(Outcome::refused);
        return;
    }
    const QString toWrite = textToWrite(text, mode, snapshot.selectedText, target.singleLine);
    if (!target.element) {
        // Nothing to ask: nothing vouches for the selection (see targetChange).
        decide(toWrite, target, snapshot, std::nullopt, receiver, std::move(done));
        return;
    }
    // What decides the write is asked of the application without holding the main thread; what
    // needs no other process is judged on its answer, in the same turn as the write.
    m_services.accessibility->readWriteCheck(*target.element, AccessibilityBridge::selectionPartLength, receiver,
                                             [self = *this, toWrite, target, snapshot, receiver,
                                              done = std::move(done)](Platform::Accessibility::WriteCheck check) {
                                                 self.decide(toWrite, target, snapshot, std::move(check), receiver, done);
                                             });
}

void TextWriteBack::decide(const QString& toWrite, const SelectionTarget& target, const ContextSnapshot& snapshot,
                           std::optional<Platform::Accessibility::WriteCheck> check, QObject* receiver, Done done) const
{
    // Written only into a field that says it is not secure.
    if (check) {
        if (const auto secure = AccessibilityBridge::isSecure(check->role, check->subrole); !secure || *secure) {
            m_logger.info(secure ? QStringLiteral("Not written: a secure field")
                                 : QStringLiteral("Not written: the application did not say whether the field is secure"));
            done(secure ? Outcome::refused : Outcome::unanswered);
            return;
        }
    }
    // Every road in (Accessibility, our own widgets, a paste) passes here, with no turn of the
    // event loop between this check and the write.
    if (const auto change = targetChange(target, snapshot, check ? &*check : nullptr)) {
        m_logger.info(QStringLiteral("Not written: %1").arg(change->why));
        done(change->outcome);
        return;
    }
    if (check && check->settable && *check->settable) {
        QPointer<QObject> alive(receiver);
        // Answered whatever becomes of the receiver, so that a refused write may still be pasted.
        m_services.accessibility->writeSelectedText(
            *check, *target.element, toWrite, QCoreApplication::instance(),
            [self = *this, toWrite, target, snapshot, alive, receiver,
             done = std::move(done)](std::expected<void, Platform::Accessibility::Failure> set) {
                using Failure = Platform::Accessibility::Failure;
                const Done answer = [alive, receiver, done](Outcome outcome) {
                    if (alive || !receiver)
                        done(outcome);
                };
                if (set)
                    return answer(Outcome::written);
                // A paste would be cut the same way, and the field's own text with it.
                if (set.error() == Failure::doesNotFit) {
                    self.m_logger.info(QStringLiteral("Not written: the field cannot hold it"));
                    return answer(Outcome::doesNotFit);
                }
                // It may be applying it still: a paste would land beside it.
                if (set.error() == Failure::unconfirmed) {
                    self.m_logger.info(QStringLiteral("The application did not confirm the write"));
                    return answer(Outcome::unconfirmed);
                }
                self.writeByPaste(toWrite, target, snapshot, receiver, answer);
            });
        return;
    }
    writeByPaste(toWrite, target, snapshot, receiver, std::move(done));
}

void TextWriteBack::writeByPaste(const QString& text, const SelectionTarget& target, const ContextSnapshot& snapshot,
                                 QObject* receiver, Done done) const
{
    if (isTerminal(m_services.workspace->frontmostApplication())) {
        m_logger.info(QStringLiteral("Target is a terminal; no paste sent"));
        done(Outcome::pasteboardNotRestored);
        return;
    }
    // The user's pasteboard is replaced only once it is saved whole, to be put back: its holder
    // is waited for without holding the main thread.
    auto board = m_services.pasteboards->general();
    QPointer<QObject> alive(receiver);
    PasteboardGuard::save(
        *board, saveTimeout, receiver,
        [self = *this, text, target, snapshot, alive, receiver, done = std::move(done)](std::optional<PasteboardGuard::Snapshot> saved) {
            if (!alive && receiver)
                return;
            if (!saved) {
                self.m_logger.info(QStringLiteral("Not written: the user's pasteboard could not be saved"));
                return done(Outcome::pasteboardUnsaved);
            }
            // The loop turned meanwhile: the target is asked about again before the pasteboard
            // is touched.
            self.m_services.accessibility->readWriteCheck(
                *target.element, AccessibilityBridge::selectionPartLength, receiver,
                [self, text, target, snapshot, saved = std::move(*saved), receiver, done](Platform::Accessibility::WriteCheck check) {
                    if (const auto outcome = self.pasteRefusal(target, snapshot, check))
                        return done(*outcome);
                    self.putOnPasteboard(text, target, snapshot, saved, receiver, done);
                });
        });
}

std::optional<TextWriteBack::Outcome> TextWriteBack::pasteRefusal(const SelectionTarget& target, const ContextSnapshot& snapshot,
                                                                  const Platform::Accessibility::WriteCheck& check) const
{
    if (const auto change = targetChange(target, snapshot, &check)) {
        m_logger.info(QStringLiteral("Not written: %1").arg(change->why));
        return change->outcome;
    }
    // A paste goes where the keyboard is, which a popup never has: the window beneath.
    if (DraggedWindow::inFront(*m_services.windowList, *target.window) != DraggedWindow::InFront::active) {
        m_logger.info(QStringLiteral("Not written: a paste would go to the window beneath the selection's"));
        return Outcome::notInFront;
    }
    return std::nullopt;
}

void TextWriteBack::putOnPasteboard(const QString& text, const SelectionTarget& target, const ContextSnapshot& snapshot,
                                    const PasteboardGuard::Snapshot& saved, QObject* receiver, Done done) const
{
    auto board = m_services.pasteboards->general();
    if (!PasteboardGuard::setString(*board, text)) {
        PasteboardGuard::restore(saved, *board);
        done(Outcome::pasteboardRefused);
        return;
    }
    // From here on the pasteboard holds the text: whatever ends the write without a paste puts
    // the user's pasteboard back, the receiver gone or not.
    QPointer<QObject> alive(receiver);
    const auto endWithout = [board, saved, alive, receiver, done](std::optional<Outcome> outcome) {
        PasteboardGuard::restore(saved, *board);
        if (outcome && (alive || !receiver))
            done(*outcome);
    };
    // Some programs read the clipboard whenever its owner changes: the paste key is sent only
    // once the target's program has taken in that change, so that such a read is begun before the
    // key, and not taken for the paste.
    board->whenChangesSeenBy(
        *target.window, std::chrono::milliseconds(Platform::Accessibility::writeCheckTimeout), QCoreApplication::instance(),
        [self = *this, text, target, snapshot, saved, alive, receiver, done, endWithout](bool seen) {
            if (!alive && receiver)
                return endWithout(std::nullopt);
            if (!seen) {
                self.m_logger.info(QStringLiteral("Not written: the application did not answer"));
                return endWithout(Outcome::unanswered);
            }
            // Judged again, with no turn between that and the paste key.
            self.m_services.accessibility->readWriteCheck(
                *target.element, AccessibilityBridge::selectionPartLength, QCoreApplication::instance(),
                [self, text, target, snapshot, saved, alive, receiver, done, endWithout](Platform::Accessibility::WriteCheck check) {
                    if (!alive && receiver)
                        return endWithout(std::nullopt);
                    if (const auto outcome = self.pasteRefusal(target, snapshot, check))
                        return endWithout(outcome);
                    self.paste(text, target, saved, receiver, done);
                });
        });
}

std::optional<TextWriteBack::Change> TextWriteBack::targetChange(const SelectionTarget& target, const ContextSnapshot& snapshot,
                                                                 const Platform::Accessibility::WriteCheck* check) const
{
    auto& windows = *m_services.windowList;
    if (!target.window)
        return Change{Outcome::targetChanged, QStringLiteral("the selection's window is not known")};
    const auto window = windows.window(*target.window);
    if (!window)
        return Change{Outcome::targetChanged, QStringLiteral("the selection's window is gone")};
    if (target.processID > 0 && window->ownerProcessID > 0 && window->ownerProcessID != target.processID)
        return Change{Outcome::targetChanged, QStringLiteral("the selection's window belongs to another process now")};
    if (DraggedWindow::inFront(windows, *target.window) == DraggedWindow::InFront::no)
        return Change{Outcome::notInFront, QStringLiteral("the selection's window is not the active one")};
    // Only the element the selection was read from vouches for it: a selection read from the
    // selection buffer or a copy has none, and is offered for no write.
    if (!target.element || !check)
        return Change{Outcome::targetChanged, QStringLiteral("nothing tells where the selection is")};
    const auto& range = check->range;
    if (!range && range.error() == Platform::Accessibility::Failure::invalidElement)
        return Change{Outcome::targetChanged, QStringLiteral("the selection's element is gone")};
    // A range too long to be measured in the units asked for is known by its text alone.
    if (target.range && (!range || *range != *target.range))
        return Change{Outcome::targetChanged, QStringLiteral("the selection moved")};
    const QString captured = snapshot.selectedText.value_or(QString());
    if (range && range->length != captured.size())
        return Change{Outcome::targetChanged, QStringLiteral("the selection's length changed")};
    // Its beginning and, when long, its end: a long selection's middle is not read (megabytes).
    const qint64 length = std::min<qint64>(captured.size(), AccessibilityBridge::selectionPartLength);
    const auto& now = check->start;
    if (!now || now->text != QStringView(captured).first(length) || (now->complete != (captured.size() <= length)))
        return Change{Outcome::targetChanged, QStringLiteral("the selected text changed")};
    if (captured.size() > length) {
        if (!check->end || !*check->end || (*check->end)->complete || (*check->end)->text != QStringView(captured).last(length))
            return Change{Outcome::targetChanged, QStringLiteral("the selected text changed")};
    }
    return std::nullopt;
}

bool TextWriteBack::isTerminal(const std::optional<Platform::ApplicationInfo>& application)
{
    if (!application || !application->bundleURL.isLocalFile())
        return false;
    const auto group = DesktopEntry::readGroup(application->bundleURL.toLocalFile());
    if (!group)
        return false;
    return group->value(QStringLiteral("Categories")).split(u';').contains(QStringLiteral("TerminalEmulator"));
}

void TextWriteBack::paste(const QString& text, const SelectionTarget& target, const PasteboardGuard::Snapshot& saved,
                          QObject* receiver, Done done) const
{
    auto board = m_services.pasteboards->general();
    const PrivacyLog::Logger logger = m_logger;
    QPointer<QObject> alive(receiver);
    // Put back only once the application has read the text after the paste key and its field
    // shows it: earlier, it would paste the user's own contents. A read begun before the key (at
    // the change of owner) is no paste; nor is a read the program made for the change of owner
    // only once it took in later events (the key among them), which no clipboard can tell from
    // the paste: only the field can. Unconfirmed, the text stays for the user to paste: it may
    // yet be read. A read by another program (a clipboard manager keeping a copy) is no paste
    // either.
    const bool reports = board->reportsFetches();
    const auto finish = [board, saved, logger, alive, receiver, done](bool shown) {
        Outcome outcome = Outcome::written;
        if (!shown) {
            logger.info(QStringLiteral("The application's field did not show the paste"));
            outcome = Outcome::unconfirmed;
        } else if (!PasteboardGuard::restore(saved, *board)) {
            logger.error(QStringLiteral("Could not restore the user's pasteboard after a paste fallback"));
            outcome = Outcome::pasteboardNotRestored;
        }
        if (alive || !receiver)
            done(outcome);
    };
    board->whenFetched(reports ? fetchTimeout : pasteWait, *target.window, QCoreApplication::instance(),
                       [self = *this, text, target, logger, alive, receiver, done, reports, finish](bool fetched) {
                           if (!reports || !fetched) {
                               logger.info(QStringLiteral("The application did not read the paste"));
                               if (alive || !receiver)
                                   done(Outcome::unconfirmed);
                               return;
                           }
                           self.whenShown(text, target, QDeadlineTimer(self.showTimeout), finish);
                       });
    // Listening from before the keystroke, so that no read that answers it goes unheard.
    Keystroke::post(*m_services.keystrokes, Keystroke::VirtualKey::v);
}

void TextWriteBack::whenShown(const QString& text, const SelectionTarget& target, QDeadlineTimer deadline,
                              std::function<void(bool)> then) const
{
    const qint64 limit = std::min<qint64>(text.size(), AccessibilityBridge::selectionPartLength);
    m_services.accessibility->readTextBeforeCaret(
        *target.element, limit, QCoreApplication::instance(),
        [self = *this, text, target, limit, deadline, then](std::expected<Platform::Accessibility::CaretText, Platform::Accessibility::Failure> shown) {
            // Pasted: nothing selected, the text just before the caret (all that was asked, but for
            // half a surrogate pair), which stands where the selection began plus the text's
            // length (where both can be counted).
            const bool pasted = shown && !shown->selected && shown->before.size() >= limit - 1 && text.endsWith(shown->before)
                && (!target.range || !shown->caret || *shown->caret == target.range->location + text.size());
            if (pasted)
                return then(true);
            if (deadline.hasExpired() || (!shown && shown.error() == Platform::Accessibility::Failure::invalidElement))
                return then(false);
            // Asked again once the application had a moment to take the paste in.
            QTimer::singleShot(self.showPoll, QCoreApplication::instance(),
                               [self, text, target, deadline, then] { self.whenShown(text, target, deadline, then); });
        });
}
