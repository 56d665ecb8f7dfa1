/*
 * Plays a text-editing application for tests. It adds a window and a text element to the simulated
 * accessibility tree. While its text element has focus, it answers Command-C and Command-V posted
 * through the simulated keystrokes. Copy puts the selected text on the general pasteboard. Paste
 * fetches from that pasteboard as another program would, so waiters for this window's fetch hear
 * of it, then replaces the selection. Text and selection live in the accessibility element, so
 * every read goes through it. The keystroke reaction is registered in the constructor and removed
 * in the destructor along with the window element.
 */
#include "Platform/Simulated/SimulatedTextApplication.h"

#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QTimer>

namespace Platform {

namespace {
// Turns the accessibility attribute constants into QStrings for the attribute maps and
// comparisons.
QString name(const char* attribute)
{
    return QString::fromLatin1(attribute);
}
} // namespace

SimulatedTextApplication::SimulatedTextApplication(Desktop desktop, Options options, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_options(std::move(options))
{
    auto& ax = *m_desktop.accessibility;
    m_window = ax.addElement({{name(Accessibility::roleAttribute), QStringLiteral("AXWindow")}}, m_options.windowFrame, {},
                             m_options.application.bundleIdentifier);
    SimulatedAccessibility::Attributes attributes{{name(Accessibility::roleAttribute), m_options.role}};
    if (!m_options.subrole.isEmpty())
        attributes.insert(name(Accessibility::subroleAttribute), m_options.subrole);
    // The text fills the window below a title bar of 30.
    const QRectF textArea = m_options.windowFrame.adjusted(0, 30, 0, 0);
    m_text = ax.addElement(attributes, textArea, m_window);
    // Only editable text lets its value and selection be set, and only editable text takes pastes.
    if (m_options.editable) {
        ax.setSettable(m_text, name(Accessibility::selectedTextAttribute), true);
        ax.setSettable(m_text, name(Accessibility::valueAttribute), true);
    }
    m_reaction = m_desktop.keystrokes->addReaction([this](const SimulatedKeystrokes::Posted& key) { react(key); });
}

SimulatedTextApplication::~SimulatedTextApplication()
{
    m_desktop.keystrokes->removeReaction(m_reaction);
    m_desktop.accessibility->removeElement(m_window);
}

void SimulatedTextApplication::bringToFront()
{
    m_desktop.accessibility->setFocused(m_text);
    if (m_desktop.windowList) {
        QList<WindowInfo> windows = m_desktop.windowList->windows();
        // Any earlier entry for this window is dropped, so it appears once, at the front.
        windows.removeIf([this](const WindowInfo& w) { return w.number == m_options.windowNumber; });
        windows.prepend(WindowInfo{m_options.windowNumber, m_options.windowFrame, 0, m_options.application.processID,
                                   m_options.application.name});
        m_desktop.windowList->setWindows(windows);
        m_desktop.windowList->setActiveWindow(m_options.windowNumber);
    }
    if (m_desktop.workspace)
        m_desktop.workspace->setFrontmost(m_options.application);
}

void SimulatedTextApplication::setText(const QString& value, TextRange selection)
{
    m_desktop.accessibility->setText(m_text, value, selection);
}

void SimulatedTextApplication::select(const QString& part)
{
    const QString value = text();
    const qsizetype at = value.indexOf(part);
    // Only the first occurrence is selected: with text "a b a" and part "a" the range is {0, 1}. A
    // part that is not found selects nothing at 0.
    setText(value, at < 0 ? TextRange{0, 0} : TextRange{at, part.size()});
}

QString SimulatedTextApplication::text() const
{
    // A missing value reads as an empty string.
    return m_desktop.accessibility->attribute(m_text, name(Accessibility::valueAttribute)).value_or(QVariant()).toString();
}

QString SimulatedTextApplication::selectedText() const
{
    const auto range = m_desktop.accessibility->attribute(m_text, name(Accessibility::selectedTextRangeAttribute));
    if (!range)
        return {};
    const TextRange r = range->value<TextRange>();
    return text().mid(r.location, r.length);
}

void SimulatedTextApplication::setSelectionBounds(QRectF bounds)
{
    m_desktop.accessibility->setRangeBounds(m_text, bounds);
}

void SimulatedTextApplication::setExposesSelection(bool exposes)
{
    auto& ax = *m_desktop.accessibility;
    // clearFailures is called on the whole simulated accessibility, not only on the two reads
    // failed below.
    if (exposes) {
        ax.clearFailures();
        return;
    }
    ax.failRead(m_text, name(Accessibility::selectedTextAttribute), Accessibility::Failure::noValue);
    ax.failRead(m_text, name(Accessibility::selectedTextRangeAttribute), Accessibility::Failure::noValue);
}

bool SimulatedTextApplication::focused() const
{
    auto focus = m_desktop.accessibility->focusedElement();
    return focus && *focus == m_text;
}

void SimulatedTextApplication::react(const SimulatedKeystrokes::Posted& key)
{
    // The modifiers must equal Command alone, so Command-Shift-C is ignored.
    if (!focused() || key.modifiers.rawValue != ModifierFlags::command)
        return;
    const bool secure = m_options.role == name(Accessibility::secureTextFieldSubrole)
        || m_options.subrole == name(Accessibility::secureTextFieldSubrole);
    auto board = m_desktop.pasteboards->general();
    if (key.key == Keystrokes::Key::c && m_answersCopy && !secure) {
        const QString selection = selectedText();
        // An empty selection leaves the pasteboard and the counter untouched.
        if (!selection.isEmpty()) {
            board->setString(selection);
            ++copiesAnswered;
        }
    } else if (key.key == Keystrokes::Key::v && m_answersPaste && m_options.editable) {
        auto paste = [this, board] {
            // Read as another program reads: the pasteboard notes the fetch.
            auto* simulated = dynamic_cast<SimulatedPasteboard*>(board.get());
            // Fetching with this window's number answers the fetch waiters for this window's owner
            // and those waiting for any owner.
            const QList<PasteboardItem> items = simulated ? simulated->fetch(m_options.windowNumber) : board->items();
            std::optional<QString> pasted;
            // The first item holding string data wins.
            for (const auto& item : items)
                if (auto d = item.data(QString::fromLatin1(Pasteboard::typeString)); d && !pasted)
                    pasted = QString::fromUtf8(*d);
            if (!pasted)
                return;
            const auto rangeValue = m_desktop.accessibility->attribute(m_text, name(Accessibility::selectedTextRangeAttribute));
            // Without a selection range, the paste goes at the end of the text.
            const TextRange r = rangeValue ? rangeValue->value<TextRange>() : TextRange{text().size(), 0};
            QString edited = text();
            edited.replace(int(r.location), int(r.length), *pasted);
            // The caret lands after the pasted text: "hello" with range {1, 3} and "XY" gives
            // "hXYo" with the caret at 3.
            setText(edited, {r.location + pasted->size(), 0});
            ++pastesAnswered;
        };
        // A delayed paste runs on a timer bound to this application, so it is dropped if the
        // application is destroyed first.
        if (m_pasteDelay.count() > 0)
            QTimer::singleShot(m_pasteDelay, Qt::PreciseTimer, this, paste);
        else
            paste();
    }
}

} // namespace Platform
