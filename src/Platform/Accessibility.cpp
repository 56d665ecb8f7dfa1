/*
 * Gives the non-blocking accessibility calls a body by making the blocking read or write at once
 * and passing its answer to the callback on a later turn of the main loop. It also holds the
 * helpers that cut a selected text to a limit without splitting a surrogate pair. Each
 * non-blocking method builds its answer from the class's pure virtual reads and writes, then goes
 * through answerLater, which drops the answer if its receiver was destroyed in the meantime. The
 * callers' methods are virtual, so an implementation may replace any of them.
 */
#include "Platform/Accessibility.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace Platform {

Accessibility::TextPart Accessibility::partOf(QString text, qint64 limit, bool reachedEnd)
{
    if (text.size() <= limit)
        return {std::move(text), reachedEnd};
    // A negative limit counts as zero: the part is empty and marked incomplete. With "ab" and a
    // surrogate pair (four units) and limit 3, unit 2 is the high surrogate, so keep drops to 2
    // and the part is "ab".
    qsizetype keep = qsizetype(std::max<qint64>(limit, 0));
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    text.truncate(keep);
    return {std::move(text), false};
}

Accessibility::TextPart Accessibility::endOf(QString text, qint64 limit, bool reachedStart)
{
    if (text.size() <= limit)
        return {std::move(text), reachedStart};
    // With a surrogate pair then "cd" (four units) and limit 3, `from` is 1, a low surrogate, so
    // it moves to 2 and the part is "cd". A negative limit makes `from` the text's size and the
    // part empty.
    qsizetype from = text.size() - qsizetype(std::max<qint64>(limit, 0));
    if (from < text.size() && text.at(from).isLowSurrogate())
        ++from;
    return {text.mid(from), false};
}

void Accessibility::readSelectedTextPart(const AccessibilityElement& element, qint64 limit, QObject* receiver, PartDone done)
{
    answerLater(receiver, std::move(done), selectedTextPart(element, limit));
}

void Accessibility::askFocusedApplication(int timeoutMs, QObject* receiver, Answered answered)
{
    (void)timeoutMs;
    const auto focus = focusedElement();
    // The application counts as answering unless the focus read timed out; any other failure, such
    // as noValue, still means it replied.
    answerLater(receiver, std::move(answered), focus || focus.error() != Failure::timedOut);
}

void Accessibility::writeStringAttribute(const AccessibilityElement& element, const QString& name, const QString& value,
                                         QObject* receiver, WriteDone done)
{
    answerLater(receiver, std::move(done), setStringAttribute(element, name, value));
}

void Accessibility::readWriteCheck(const AccessibilityElement& element, qint64 limit, QObject* receiver, WriteCheckDone done)
{
    WriteCheck check;
    check.role = stringAttribute(element, QString::fromLatin1(roleAttribute));
    check.subrole = stringAttribute(element, QString::fromLatin1(subroleAttribute));
    check.range = rangeAttribute(element, QString::fromLatin1(selectedTextRangeAttribute));
    check.start = selectedTextPart(element, limit);
    // The end is read only when the start succeeded but is not the whole selection; a failed start
    // leaves `end` empty.
    if (check.start && !check.start->complete)
        check.end = selectedTextEnd(element, limit);
    check.settable = isAttributeSettable(element, QString::fromLatin1(selectedTextAttribute));
    answerLater(receiver, std::move(done), std::move(check));
}

void Accessibility::readTextBeforeCaret(const AccessibilityElement& element, qint64 limit, QObject* receiver,
                                        CaretTextDone done)
{
    std::expected<CaretText, Failure> shown = std::unexpected(Failure::noValue);
    if (const auto range = rangeAttribute(element, QString::fromLatin1(selectedTextRangeAttribute)); !range) {
        shown = std::unexpected(range.error());
    } else if (range->length > 0) {
        // With text selected, the caret is the selection's start and no text is read.
        shown = CaretText{true, range->location, {}};
    } else if (const auto value = stringAttribute(element, QString::fromLatin1(valueAttribute)); !value) {
        shown = std::unexpected(value.error());
    } else {
        // The caret is clamped into the value, so a location of 50 in a 20-unit value takes all 20
        // units before it.
        const qsizetype caret = qsizetype(std::clamp<qint64>(range->location, 0, value->size()));
        shown = CaretText{false, range->location, endOf(value->first(caret), limit, true).text};
    }
    answerLater(receiver, std::move(done), std::move(shown));
}

void Accessibility::writeSelectedText(const WriteCheck& check, const AccessibilityElement& element, const QString& value,
                                      QObject* receiver, WriteDone done)
{
    (void)check;
    writeStringAttribute(element, QString::fromLatin1(selectedTextAttribute), value, receiver, std::move(done));
}

template <typename Answer>
void Accessibility::answerLater(QObject* receiver, std::function<void(Answer)> done, std::type_identity_t<Answer> answer)
{
    QPointer<QObject> alive(receiver);
    // A null receiver always gets the answer; a receiver destroyed before the timer fires never
    // does.
    QTimer::singleShot(0, QCoreApplication::instance(), [alive, receiver, done = std::move(done), answer = std::move(answer)] {
        if (done && (alive || !receiver))
            done(answer);
    });
}

// The template body lives only in this file, so each answer type used by a callback alias is
// instantiated here.
template void Accessibility::answerLater<std::expected<QString, Accessibility::Failure>>(QObject*, TextDone,
                                                                                        std::expected<QString, Failure>);
template void Accessibility::answerLater<std::expected<Accessibility::TextPart, Accessibility::Failure>>(
    QObject*, PartDone, std::expected<TextPart, Failure>);
template void Accessibility::answerLater<bool>(QObject*, Answered, bool);
template void Accessibility::answerLater<std::expected<Accessibility::CaretText, Accessibility::Failure>>(
    QObject*, CaretTextDone, std::expected<CaretText, Failure>);
template void Accessibility::answerLater<Accessibility::WriteCheck>(QObject*, WriteCheckDone, WriteCheck);
template void Accessibility::answerLater<std::expected<void, Accessibility::Failure>>(QObject*, WriteDone,
                                                                                     std::expected<void, Failure>);

} // namespace Platform
