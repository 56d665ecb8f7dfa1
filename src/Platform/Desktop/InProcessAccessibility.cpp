/*
 * Answers accessibility queries about this application's own Qt widgets through QAccessible, in
 * the element-and-attribute form of Accessibility. An element is a handle made of this service's
 * name and the interface's QAccessible unique id in decimal. resolve turns that handle back into a
 * live interface, and every attribute call starts there. Roles become AX-style names, and text and
 * selection come from the text interface, clamped to its length. Writing replaces the value or the
 * selection by sending the widget an input method commit, so the widget handles it as typing.
 */
#include "Platform/Desktop/InProcessAccessibility.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QWindow>

#include <algorithm>

namespace Platform {
namespace {

// Turns one of the Latin-1 name constants into a QString.
QString name(const char* attribute)
{
    return QString::fromLatin1(attribute);
}

// A window is an element directly under the application, or one whose role is Window or Dialog.
bool isWindow(QAccessibleInterface* interface)
{
    const QAccessibleInterface* parent = interface->parent();
    return (parent && parent->role() == QAccessible::Application) || interface->role() == QAccessible::Window
        || interface->role() == QAccessible::Dialog;
}

} // namespace

bool InProcessAccessibility::owns(const AccessibilityElement& element)
{
    return element.service == QLatin1String(service);
}

AccessibilityElement InProcessAccessibility::handle(QAccessibleInterface* interface)
{
    // The id from QAccessible::uniqueId is written as decimal text into the path, which resolve
    // parses back.
    return {name(service), QString::number(QAccessible::uniqueId(interface))};
}

std::expected<QAccessibleInterface*, Accessibility::Failure> InProcessAccessibility::resolve(const AccessibilityElement& element)
{
    bool number = false;
    // Each of these gives invalidElement: a path that is not an unsigned number, another service's
    // element, or an id with no live, valid interface.
    const QAccessible::Id id = element.path.toUInt(&number);
    QAccessibleInterface* interface = owns(element) && number ? QAccessible::accessibleInterface(id) : nullptr;
    if (!interface || !interface->isValid())
        return std::unexpected(Failure::invalidElement);
    return interface;
}

QString InProcessAccessibility::roleName(QAccessibleInterface* interface)
{
    // Windows are named first, whatever their role. Other roles map one to one or many to one, and
    // any role not listed is AXUnknown.
    if (isWindow(interface))
        return QStringLiteral("AXWindow");
    switch (interface->role()) {
    case QAccessible::EditableText:
        // Both text fields share one Qt role; the multiLine state tells an area from a single
        // line.
        return interface->state().multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case QAccessible::Terminal:
        return QStringLiteral("AXTextArea");
    case QAccessible::StaticText:
    case QAccessible::Paragraph:
        return QStringLiteral("AXStaticText");
    case QAccessible::Document:
    case QAccessible::WebDocument:
        return QStringLiteral("AXWebArea");
    case QAccessible::ComboBox:
        return QStringLiteral("AXComboBox");
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return QStringLiteral("AXButton");
    case QAccessible::ScrollBar:
        return QStringLiteral("AXScrollBar");
    case QAccessible::Slider:
        return QStringLiteral("AXSlider");
    case QAccessible::ToolBar:
        return QStringLiteral("AXToolbar");
    case QAccessible::MenuBar:
        return QStringLiteral("AXMenuBar");
    case QAccessible::PopupMenu:
        return QStringLiteral("AXMenu");
    case QAccessible::MenuItem:
        return QStringLiteral("AXMenuItem");
    case QAccessible::CheckBox:
        return QStringLiteral("AXCheckBox");
    case QAccessible::RadioButton:
        return QStringLiteral("AXRadioButton");
    case QAccessible::PageTabList:
        return QStringLiteral("AXTabGroup");
    case QAccessible::Splitter:
        return QStringLiteral("AXSplitter");
    case QAccessible::Graphic:
        return QStringLiteral("AXImage");
    case QAccessible::List:
        return QStringLiteral("AXList");
    case QAccessible::Table:
    case QAccessible::Tree:
        return QStringLiteral("AXTable");
    case QAccessible::Client:
    case QAccessible::Grouping:
    case QAccessible::Pane:
    case QAccessible::Section:
    case QAccessible::Form:
        return QStringLiteral("AXGroup");
    default:
        return QStringLiteral("AXUnknown");
    }
}

std::optional<QPair<int, int>> InProcessAccessibility::selection(QAccessibleInterface* interface)
{
    QAccessibleTextInterface* text = interface->textInterface();
    if (!text)
        return std::nullopt;
    // Without a selection the caret is reported as an empty range, clamped to 0..characterCount.
    if (text->selectionCount() <= 0) {
        const int caret = std::clamp(text->cursorPosition(), 0, text->characterCount());
        return QPair<int, int>(caret, caret);
    }
    int start = 0, end = 0;
    // Only the first selection is used. Worked: (7, 3) on a 5-character text is swapped to (3, 7)
    // and then clamped to (3, 5).
    text->selection(0, &start, &end);
    if (start > end)
        std::swap(start, end);
    const int count = text->characterCount();
    return QPair<int, int>(std::clamp(start, 0, count), std::clamp(end, 0, count));
}

std::expected<AccessibilityElement, Accessibility::Failure> InProcessAccessibility::focusedElement()
{
    // This is the application's focus, not any particular element's. No focus object, or no valid
    // interface for it, gives noValue.
    QObject* focus = QGuiApplication::focusObject();
    QAccessibleInterface* interface = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    if (!interface || !interface->isValid())
        return std::unexpected(Failure::noValue);
    return handle(interface);
}

std::expected<AccessibilityElement, Accessibility::Failure> InProcessAccessibility::elementAt(const QPointF& point)
{
    const QPoint at = point.toPoint();
    // The point is used as screen coordinates, which is how both topLevelAt and childAt take it
    // here.
    QWindow* window = QGuiApplication::topLevelAt(at);
    QAccessibleInterface* current = window ? window->accessibleRoot() : nullptr;
    if (!current || !current->isValid())
        return std::unexpected(Failure::noValue);
    // Descends to the deepest child under the point, at most 64 levels. A missing, invalid or
    // self-returning child ends the walk at the current element.
    for (int depth = 0; depth < 64; ++depth) {
        QAccessibleInterface* child = current->childAt(at.x(), at.y());
        if (!child || child == current || !child->isValid())
            break;
        current = child;
    }
    return handle(current);
}

std::expected<QString, Accessibility::Failure> InProcessAccessibility::stringAttribute(const AccessibilityElement& element,
                                                                                        const QString& attribute)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    QAccessibleInterface* i = *interface;
    // Role and subrole need no text interface, and a subrole exists only for password fields.
    if (attribute == QLatin1String(roleAttribute))
        return roleName(i);
    if (attribute == QLatin1String(subroleAttribute)) {
        if (i->state().passwordEdit)
            return name(secureTextFieldSubrole);
        return std::unexpected(Failure::noValue);
    }
    QAccessibleTextInterface* text = i->textInterface();
    // Only the value and the selected text come from text. Any other attribute, or an element
    // without text, has no value.
    if (!text || (attribute != QLatin1String(selectedTextAttribute) && attribute != QLatin1String(valueAttribute)))
        return std::unexpected(Failure::noValue);
    if (attribute == QLatin1String(valueAttribute))
        return text->text(0, text->characterCount());
    const auto range = selection(i);
    // An empty selection, including a bare caret, gives an empty string rather than noValue.
    if (!range || range->first == range->second)
        return QString();
    return text->text(range->first, range->second);
}

std::expected<TextRange, Accessibility::Failure> InProcessAccessibility::rangeAttribute(const AccessibilityElement& element,
                                                                                       const QString& attribute)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    if (attribute != QLatin1String(selectedTextRangeAttribute))
        return std::unexpected(Failure::noValue);
    const auto range = selection(*interface);
    if (!range)
        return std::unexpected(Failure::noValue);
    // Given as location and length. Worked: a caret at 4 gives {4, 0}, and a selection (3, 5)
    // gives {3, 2}.
    return TextRange{range->first, range->second - range->first};
}

std::expected<QRectF, Accessibility::Failure> InProcessAccessibility::rectAttribute(const AccessibilityElement& element,
                                                                                   const QString& attribute)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    if (attribute != QLatin1String(frameAttribute))
        return std::unexpected(Failure::noValue);
    // rect() is in screen coordinates, as Qt accessibility reports it.
    return QRectF((*interface)->rect());
}

std::expected<AccessibilityElement, Accessibility::Failure> InProcessAccessibility::elementAttribute(
    const AccessibilityElement& element, const QString& attribute)
{
    // The focused element is answered before resolving, so it does not depend on the element asked
    // about.
    if (attribute == QLatin1String(focusedElementAttribute))
        return focusedElement();
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    if (attribute != QLatin1String(parentAttribute))
        return std::unexpected(Failure::noValue);
    // A window names no parent: what holds it is the application, no element of its interface.
    QAccessibleInterface* parent = (*interface)->parent();
    if (!parent || !parent->isValid() || parent->role() == QAccessible::Application)
        return std::unexpected(Failure::noValue);
    return handle(parent);
}

std::expected<QStringList, Accessibility::Failure> InProcessAccessibility::attributeNames(const AccessibilityElement& element)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    // Role, parent and frame are always listed. The subrole is listed only for password fields,
    // and the five text attributes only when there is a text interface.
    QStringList names{name(roleAttribute)};
    if ((*interface)->state().passwordEdit)
        names << name(subroleAttribute);
    names << name(parentAttribute) << name(frameAttribute);
    if ((*interface)->textInterface())
        names << name(valueAttribute) << name(selectedTextAttribute) << name(selectedTextRangeAttribute)
              << name(numberOfCharactersAttribute) << name(boundsForRangeAttribute);
    return names;
}

std::expected<QRectF, Accessibility::Failure> InProcessAccessibility::boundsForRange(const AccessibilityElement& element,
                                                                                    const TextRange& range)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    QAccessibleTextInterface* text = (*interface)->textInterface();
    if (!text)
        return std::unexpected(Failure::noValue);
    const int count = text->characterCount();
    // Worked: location 3 and length 4 on 10 characters give first 3 and last 6. A length of 0 or
    // less answers a zero-width rectangle at the first character's left edge.
    const int first = int(std::clamp<qint64>(range.location, 0, count));
    const int last = int(std::clamp<qint64>(range.location + range.length - 1, first, count));
    const QRect start = text->characterRect(first);
    if (range.length <= 0)
        return QRectF(start.left(), start.top(), 0, start.height());
    QRectF bounds = QRectF(start).united(QRectF(text->characterRect(last)));
    // Over several lines the lines between run the element's whole width: as wide as it is.
    if (text->characterRect(last).top() > start.bottom()) {
        // Only the left and right edges grow out to the element's frame; the top and bottom stay
        // those of the first and last characters.
        const QRect frame = (*interface)->rect();
        bounds.setLeft(std::min<qreal>(bounds.left(), frame.left()));
        bounds.setRight(std::max<qreal>(bounds.right(), frame.right()));
    }
    return bounds;
}

std::expected<Accessibility::TextPart, Accessibility::Failure> InProcessAccessibility::selectedTextPart(
    const AccessibilityElement& element, qint64 limit)
{
    return selectedTextAt(element, limit, false);
}

std::expected<Accessibility::TextPart, Accessibility::Failure> InProcessAccessibility::selectedTextEnd(
    const AccessibilityElement& element, qint64 limit)
{
    return selectedTextAt(element, limit, true);
}

std::expected<Accessibility::TextPart, Accessibility::Failure> InProcessAccessibility::selectedTextAt(
    const AccessibilityElement& element, qint64 limit, bool atTheEnd)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    const auto range = selection(*interface);
    if (!range)
        return std::unexpected(Failure::noValue);
    // One unit more than asked for tells whether the limit cuts the selection.
    const qint64 room = std::max<qint64>(limit, 0) + 1;
    // Worked: a selection (10, 50) with limit 20 gives room 21. From the start it reads 10..31,
    // and from the end 29..50; neither reaches both ends. A negative limit counts as 0, so one
    // unit is read.
    const qint64 from = atTheEnd ? std::max<qint64>(range->first, range->second - room) : range->first;
    const qint64 to = atTheEnd ? range->second : std::min<qint64>(range->second, range->first + room);
    const QString text = (*interface)->textInterface()->text(int(from), int(to));
    // Worked: a selection (10, 25) with limit 20 is read as 10..25 from either end, so it is
    // whole.
    const bool whole = from == range->first && to == range->second;
    return atTheEnd ? endOf(text, limit, whole) : partOf(text, limit, whole);
}

void InProcessAccessibility::readSelectedText(const AccessibilityElement& element, QObject* receiver, TextDone done)
{
    // The text is read now, and answerLater hands the text or the failure to done for the
    // receiver.
    const auto text = stringAttribute(element, name(selectedTextAttribute));
    answerLater(receiver, std::move(done), text);
}

std::expected<bool, Accessibility::Failure> InProcessAccessibility::isAttributeSettable(const AccessibilityElement& element,
                                                                                       const QString& attribute)
{
    const auto interface = resolve(element);
    if (!interface)
        return std::unexpected(interface.error());
    // For other attributes "not settable" is an answer, not a failure.
    if (attribute != QLatin1String(selectedTextAttribute) && attribute != QLatin1String(valueAttribute))
        return false;
    const QAccessible::State state = (*interface)->state();
    // Needs an editable text interface, a text interface to read from, and a state that is neither
    // read-only nor disabled.
    return (*interface)->editableTextInterface() && (*interface)->textInterface() && !state.readOnly && !state.disabled;
}

std::expected<void, Accessibility::Failure> InProcessAccessibility::setStringAttribute(const AccessibilityElement& element,
                                                                                      const QString& attribute,
                                                                                      const QString& value)
{
    const auto settable = isAttributeSettable(element, attribute);
    if (!settable)
        return std::unexpected(settable.error());
    if (!*settable)
        return std::unexpected(Failure::notSettable);
    // isAttributeSettable has just resolved this element and required its text interface, so
    // neither is checked again here.
    QAccessibleInterface* interface = *resolve(element);
    QAccessibleTextInterface* text = interface->textInterface();
    // Setting the value replaces the whole text. Setting the selected text replaces the selection,
    // or inserts at the caret when nothing is selected.
    int start = 0, end = text->characterCount();
    if (attribute == QLatin1String(selectedTextAttribute)) {
        const auto range = selection(interface);
        start = range->first;
        end = range->second;
    }
    // Replaces the first selection when one exists; otherwise a selection is added.
    auto select = [text](int from, int to) {
        if (text->selectionCount() > 0)
            text->setSelection(0, from, to);
        else
            text->addSelection(from, to);
    };
    // A field that holds no more than so many characters would cut what does not fit: it is
    // left as it is.
    const QVariant maximum = interface->object() ? interface->object()->property("maxLength") : QVariant();
    // Worked: a 10-character text where 3..5 is replaced by 5 new characters would reach 10 - 2 +
    // 5 = 13, so a maxLength of 12 gives doesNotFit before anything changes. Without a maxLength
    // property there is no limit.
    if (maximum.isValid() && text->characterCount() - (end - start) + value.size() > maximum.toInt())
        return std::unexpected(Failure::doesNotFit);
    // Written as the user types: the range selected, then the text committed as an input method
    // commits what is typed. The widget takes it as its own editing (a line edit says so with
    // textEdited, which is what views store on), keeps it on its undo stack and checks it as it
    // checks typing. Replacing the text underneath would do none of that.
    select(start, end);
    QInputMethodEvent typed;
    typed.setCommitString(value);
    QObject* widget = interface->object();
    // Gives cannotComplete when there is no object to send to, or the event goes unhandled or
    // unaccepted. The selection has already been set by that point.
    if (!widget || !QCoreApplication::sendEvent(widget, &typed) || !typed.isAccepted())
        return std::unexpected(Failure::cannotComplete);
    // The text written is selected again, as over the bus.
    if (attribute == QLatin1String(selectedTextAttribute))
        select(start, start + int(value.size()));
    return {};
}

} // namespace Platform
