/*
 * Holds an accessibility tree in memory for tests: elements are added with attributes and a hit
 * area, under a known parent or as roots, and are kept in m_nodes by path. Reads, writes, hit
 * tests and focus queries run against that tree, count themselves in public counters and fail on
 * demand through the trust flag, per-node failure maps, one-shot failures and countdowns of
 * timeouts. The asynchronous methods deliver their answer after a set delay through a single-shot
 * timer on the application object and skip the callback once a given receiver is gone. A write to
 * the selected text edits the value at the stored selection and moves the caret past the inserted
 * text.
 */
#include "Platform/Simulated/SimulatedAccessibility.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace Platform {

namespace {
// The owner given to a root element when the caller names no application.
const QString service = QStringLiteral("simulated");

// Half-open on the right and bottom: the rect (0,0,10,10) contains (0,0) but not (10,5), so two
// areas that only touch never both take a point.
bool containsHalfOpen(const QRectF& r, const QPointF& p)
{
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}
} // namespace

// Counts the call but never changes trust; it answers m_trusted as it stands.
bool SimulatedAccessibility::promptForTrust()
{
    ++calls;
    return m_trusted;
}

// A parent counts only when it is a live node. The new element then takes the parent's service and
// joins its children; otherwise it takes the application name, or "simulated" when that is empty,
// and becomes a root. Even then node.parent keeps the handle as given. Paths are
// "/element/<m_next>", with m_next moving on each time, so a removed element's path is not handed
// out again.
AccessibilityElement SimulatedAccessibility::addElement(Attributes attributes, QRectF hitArea, AccessibilityElement parent,
                                                        const QString& application)
{
    const bool below = !parent.isNull() && m_nodes.contains(parent.path);
    const QString owner = below ? parent.service : application.isEmpty() ? service : application;
    AccessibilityElement handle{owner, QStringLiteral("/element/%1").arg(m_next++)};
    Node node;
    node.self = handle;
    node.attributes = std::move(attributes);
    node.hitArea = hitArea;
    node.parent = parent;
    m_nodes.insert(handle.path, node);
    if (below)
        m_nodes[parent.path].children.append(handle);
    else
        m_roots.append(handle);
    return handle;
}

void SimulatedAccessibility::removeElement(const AccessibilityElement& element)
{
    auto it = m_nodes.find(element.path);
    if (it == m_nodes.end())
        return;
    // Both are copied before anything is removed: each child's removal edits this node's children
    // list, and the remove below invalidates `it`.
    const QList<AccessibilityElement> children = it->children;
    const AccessibilityElement parent = it->parent;
    for (const auto& child : children)
        removeElement(child);
    m_nodes.remove(element.path);
    m_roots.removeAll(element);
    if (m_nodes.contains(parent.path))
        m_nodes[parent.path].children.removeAll(element);
    // A removed element cannot stay focused; focusedElement then answers noValue.
    if (m_focused == element)
        m_focused.reset();
}

// Like the other setters, this does nothing for an element that is not in the tree; an existing
// value of that name is replaced.
void SimulatedAccessibility::setAttribute(const AccessibilityElement& element, const QString& name, QVariant value)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].attributes.insert(name, std::move(value));
}

void SimulatedAccessibility::removeAttribute(const AccessibilityElement& element, const QString& name)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].attributes.remove(name);
}

// A raw lookup: unlike read it ignores trust, injected failures and the counters, and it never
// makes up the parent.
std::optional<QVariant> SimulatedAccessibility::attribute(const AccessibilityElement& element, const QString& name) const
{
    auto it = m_nodes.constFind(element.path);
    if (it == m_nodes.constEnd() || !it->attributes.contains(name))
        return std::nullopt;
    return it->attributes.value(name);
}

void SimulatedAccessibility::setSettable(const AccessibilityElement& element, const QString& name, bool settable)
{
    if (!m_nodes.contains(element.path))
        return;
    if (settable)
        m_nodes[element.path].settable.insert(name);
    else
        m_nodes[element.path].settable.remove(name);
}

// Once set, attributeNames answers this list as given instead of the sorted keys of the
// attributes.
void SimulatedAccessibility::setAttributeNames(const AccessibilityElement& element, QStringList names)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].names = std::move(names);
}

void SimulatedAccessibility::setRangeBounds(const AccessibilityElement& element, QRectF bounds)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].rangeBounds = bounds;
}

void SimulatedAccessibility::setText(const AccessibilityElement& element, const QString& value, TextRange selection)
{
    // The selection is clamped into the text. For "hello" (size 5) and {3, 10}, start stays 3 and
    // length is cut to 2, so the selected text is "lo"; a negative location becomes 0. The four
    // attributes are then set together so they agree.
    const qint64 start = qBound<qint64>(0, selection.location, value.size());
    const qint64 length = qBound<qint64>(0, selection.length, value.size() - start);
    setAttribute(element, QString::fromLatin1(valueAttribute), value);
    setAttribute(element, QString::fromLatin1(selectedTextRangeAttribute), QVariant::fromValue(TextRange{start, length}));
    setAttribute(element, QString::fromLatin1(selectedTextAttribute), value.mid(start, length));
    setAttribute(element, QString::fromLatin1(numberOfCharactersAttribute), QVariant(qint64(value.size())));
}

// Failures are keyed by attribute name; an entry under anyAttribute applies to every name without
// its own entry, for both reads and writes.
void SimulatedAccessibility::failRead(const AccessibilityElement& element, const QString& name, Failure failure)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].readFailures.insert(name, failure);
}

void SimulatedAccessibility::failWrite(const AccessibilityElement& element, const QString& name, Failure failure)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].writeFailures.insert(name, failure);
}

// Unlike read and write failures, these match the exact name only, with no anyAttribute fallback.
void SimulatedAccessibility::failSettableQuery(const AccessibilityElement& element, const QString& name, Failure failure)
{
    if (m_nodes.contains(element.path))
        m_nodes[element.path].settableFailures.insert(name, failure);
}

// Clears every injected failure and countdown but leaves trust, m_limited and the delays as they
// are.
void SimulatedAccessibility::clearFailures()
{
    for (auto& node : m_nodes) {
        node.readFailures.clear();
        node.writeFailures.clear();
        node.settableFailures.clear();
    }
    m_focusFailure.reset();
    m_limitedFocusTimeouts = 0;
    m_limitedSettableTimeouts = 0;
    m_selectedTextTimeouts = 0;
    m_hitFailure.reset();
}

// Checks run in this order: trust, then a live node whose stored handle equals the one given (a
// handle with the same path and another service counts as invalid), then a failure under the name,
// then one under anyAttribute.
std::optional<Accessibility::Failure> SimulatedAccessibility::readFailure(const AccessibilityElement& element, const QString& name)
{
    if (!m_trusted)
        return Failure::notTrusted;
    auto it = m_nodes.constFind(element.path);
    if (it == m_nodes.constEnd() || element != it->self)
        return Failure::invalidElement;
    if (it->readFailures.contains(name))
        return it->readFailures.value(name);
    if (it->readFailures.contains(QString::fromLatin1(anyAttribute)))
        return it->readFailures.value(QString::fromLatin1(anyAttribute));
    return std::nullopt;
}

std::expected<QVariant, Accessibility::Failure> SimulatedAccessibility::read(const AccessibilityElement& element, const QString& name)
{
    // Both counters rise before any check, so they count attempts and failed reads too.
    ++calls;
    ++reads[name];
    if (m_readTime.count() > 0)
        QThread::msleep(static_cast<unsigned long>(m_readTime.count()));
    if (auto failure = readFailure(element, name))
        return std::unexpected(*failure);
    // The node exists here, because readFailure has already rejected unknown elements.
    const Node& node = m_nodes[element.path];
    if (!node.attributes.contains(name)) {
        // A parent attribute that was never set is answered from the parent recorded when the
        // element was added.
        if (name == QLatin1String(parentAttribute) && !node.parent.isNull())
            return QVariant::fromValue(node.parent);
        return std::unexpected(Failure::noValue);
    }
    return node.attributes.value(name);
}

std::expected<AccessibilityElement, Accessibility::Failure> SimulatedAccessibility::focusedElement()
{
    ++calls;
    if (!m_trusted)
        return std::unexpected(Failure::notTrusted);
    if (m_focusFailure)
        return std::unexpected(*m_focusFailure);
    // Timeouts are taken one per call, and only while m_limited is on; a one-shot focus failure is
    // checked first and stays until cleared.
    if (m_limited && m_limitedFocusTimeouts > 0) {
        --m_limitedFocusTimeouts;
        return std::unexpected(Failure::timedOut);
    }
    if (!m_focused)
        return std::unexpected(Failure::noValue);
    return *m_focused;
}

std::optional<AccessibilityElement> SimulatedAccessibility::hit(const QList<AccessibilityElement>& candidates, const QPointF& point) const
{
    // Siblings are tried from the last added backwards, so a later one wins where areas overlap.
    // The search goes down to the deepest child containing the point, and children are reached
    // only through a parent whose own area contains it.
    for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
        const Node& node = m_nodes[it->path];
        if (!containsHalfOpen(node.hitArea, point))
            continue;
        if (auto deeper = hit(node.children, point))
            return deeper;
        return *it;
    }
    return std::nullopt;
}

std::expected<AccessibilityElement, Accessibility::Failure> SimulatedAccessibility::elementAt(const QPointF& point)
{
    ++calls;
    ++hitTests;
    if (!m_trusted)
        return std::unexpected(Failure::notTrusted);
    // Trust is checked before the delay; an injected failure comes after it, so a failing hit test
    // still takes the set time.
    if (m_hitTestTime.count() > 0)
        QThread::msleep(static_cast<unsigned long>(m_hitTestTime.count()));
    if (m_hitFailure)
        return std::unexpected(*m_hitFailure);
    if (auto found = hit(m_roots, point))
        return *found;
    return std::unexpected(Failure::noValue);
}

std::expected<QString, Accessibility::Failure> SimulatedAccessibility::stringAttribute(const AccessibilityElement& element, const QString& name)
{
    auto value = read(element, name);
    if (!value)
        return std::unexpected(value.error());
    // The variant's type must be exactly QString; a number that would convert to text still
    // answers wrongType.
    if (value->typeId() != QMetaType::QString)
        return std::unexpected(Failure::wrongType);
    return value->toString();
}

std::expected<TextRange, Accessibility::Failure> SimulatedAccessibility::rangeAttribute(const AccessibilityElement& element, const QString& name)
{
    auto value = read(element, name);
    if (!value)
        return std::unexpected(value.error());
    // Only a variant whose type is exactly TextRange passes.
    if (!value->canConvert<TextRange>() || value->typeId() != qMetaTypeId<TextRange>())
        return std::unexpected(Failure::wrongType);
    return value->value<TextRange>();
}

std::expected<QRectF, Accessibility::Failure> SimulatedAccessibility::rectAttribute(const AccessibilityElement& element, const QString& name)
{
    auto value = read(element, name);
    if (!value)
        return std::unexpected(value.error());
    if (value->typeId() != QMetaType::QRectF)
        return std::unexpected(Failure::wrongType);
    return value->toRectF();
}

std::expected<AccessibilityElement, Accessibility::Failure> SimulatedAccessibility::elementAttribute(const AccessibilityElement& element, const QString& name)
{
    auto value = read(element, name);
    if (!value)
        return std::unexpected(value.error());
    if (value->typeId() != qMetaTypeId<AccessibilityElement>())
        return std::unexpected(Failure::wrongType);
    return value->value<AccessibilityElement>();
}

std::expected<QStringList, Accessibility::Failure> SimulatedAccessibility::attributeNames(const AccessibilityElement& element)
{
    ++calls;
    // The empty name means only trust, a dead element or a failure under anyAttribute (or under an
    // empty name) can stop this; the reads counter is not touched.
    if (auto failure = readFailure(element, QString()))
        return std::unexpected(*failure);
    const Node& node = m_nodes[element.path];
    if (node.names)
        return *node.names;
    QStringList names = node.attributes.keys();
    names.sort();
    return names;
}

// The range is ignored: every range gets the same bounds, or noValue when none were set.
std::expected<QRectF, Accessibility::Failure> SimulatedAccessibility::boundsForRange(const AccessibilityElement& element, const TextRange&)
{
    ++calls;
    if (auto failure = readFailure(element, QString::fromLatin1(boundsForRangeAttribute)))
        return std::unexpected(*failure);
    const Node& node = m_nodes[element.path];
    if (!node.rangeBounds)
        return std::unexpected(Failure::noValue);
    return *node.rangeBounds;
}

std::expected<Accessibility::TextPart, Accessibility::Failure> SimulatedAccessibility::selectedTextPart(
    const AccessibilityElement& element, qint64 limit)
{
    // This countdown runs whether or not m_limited is on, and is taken before the read, so a
    // timed-out call does not count as a read.
    if (m_selectedTextTimeouts > 0) {
        --m_selectedTextTimeouts;
        return std::unexpected(Failure::timedOut);
    }
    const auto text = stringAttribute(element, QString::fromLatin1(selectedTextAttribute));
    if (!text)
        return std::unexpected(text.error());
    return partOf(*text, limit, true);
}

std::expected<Accessibility::TextPart, Accessibility::Failure> SimulatedAccessibility::selectedTextEnd(
    const AccessibilityElement& element, qint64 limit)
{
    const auto text = stringAttribute(element, QString::fromLatin1(selectedTextAttribute));
    if (!text)
        return std::unexpected(text.error());
    return endOf(*text, limit, true);
}

void SimulatedAccessibility::readSelectedText(const AccessibilityElement& element, QObject* receiver, TextDone done)
{
    ++calls;
    ++wholeTextReads;
    const QString name = QString::fromLatin1(selectedTextAttribute);
    // The answer is fixed at the time of the call, so changes made during the delay do not show in
    // it; an attribute that was never set answers noValue. It bypasses read, so the reads counter
    // and m_readTime are not touched.
    std::expected<QString, Failure> answer = std::unexpected(Failure::noValue);
    if (const auto failure = readFailure(element, name))
        answer = std::unexpected(*failure);
    else if (const auto value = m_nodes[element.path].attributes.value(name); value.typeId() == QMetaType::QString)
        answer = value.toString();
    else if (m_nodes[element.path].attributes.contains(name))
        answer = std::unexpected(Failure::wrongType);
    QPointer<QObject> alive(receiver);
    QPointer<SimulatedAccessibility> self(this);
    // The timer lives on the application object, so it fires even after this simulator is
    // destroyed; `self` only guards the counter. With no receiver the callback always runs; with
    // one, only while it is alive.
    QTimer::singleShot(m_wholeTextTime, Qt::PreciseTimer, QCoreApplication::instance(),
                       [self, alive, receiver, done = std::move(done), answer = std::move(answer)] {
                           if (self)
                               ++self->wholeTextAnswers;
                           if (alive || !receiver)
                               done(answer);
                       });
}

std::expected<bool, Accessibility::Failure> SimulatedAccessibility::isAttributeSettable(const AccessibilityElement& element, const QString& name)
{
    ++calls;
    // Trust, the element and read failures come before the limited timeouts; settable failures, by
    // exact name, come last.
    if (auto failure = readFailure(element, name))
        return std::unexpected(*failure);
    if (m_limited && m_limitedSettableTimeouts > 0) {
        --m_limitedSettableTimeouts;
        return std::unexpected(Failure::timedOut);
    }
    if (const auto failure = m_nodes[element.path].settableFailures.constFind(name); failure != m_nodes[element.path].settableFailures.constEnd())
        return std::unexpected(*failure);
    return m_nodes[element.path].settable.contains(name);
}

std::expected<void, Accessibility::Failure> SimulatedAccessibility::setStringAttribute(const AccessibilityElement& element, const QString& name,
                                                                                        const QString& value)
{
    ++calls;
    if (!m_trusted)
        return std::unexpected(Failure::notTrusted);
    auto it = m_nodes.find(element.path);
    if (it == m_nodes.end() || element != it->self)
        return std::unexpected(Failure::invalidElement);
    if (it->writeFailures.contains(name))
        return std::unexpected(it->writeFailures.value(name));
    if (it->writeFailures.contains(QString::fromLatin1(anyAttribute)))
        return std::unexpected(it->writeFailures.value(QString::fromLatin1(anyAttribute)));
    if (!it->settable.contains(name))
        return std::unexpected(Failure::notSettable);
    // Only accepted writes are logged.
    writes.append({element, name, value});
    const QString selected = QString::fromLatin1(selectedTextAttribute);
    const QString rangeName = QString::fromLatin1(selectedTextRangeAttribute);
    const QString valueName = QString::fromLatin1(valueAttribute);
    // Writing the selected text of an element that has a value and a range replaces the selection,
    // like typing: with "hello world", range {6, 5} and "there", the value becomes "hello there"
    // and the caret {11, 0}. Any other write just stores the attribute.
    if (name == selected && it->attributes.contains(valueName) && it->attributes.contains(rangeName)) {
        const QString old = it->attributes.value(valueName).toString();
        const TextRange range = it->attributes.value(rangeName).value<TextRange>();
        QString edited = old;
        edited.replace(int(range.location), int(range.length), value);
        setText(element, edited, {range.location + value.size(), 0});
    } else {
        it->attributes.insert(name, value);
    }
    return {};
}

void SimulatedAccessibility::readWriteCheck(const AccessibilityElement& element, qint64 limit, QObject* receiver,
                                            WriteCheckDone done)
{
    ++writeChecks;
    QPointer<QObject> alive(receiver);
    QPointer<SimulatedAccessibility> self(this);
    // Unlike readSelectedText, nothing is answered once the simulator is gone. After the delay the
    // check is left to the base class implementation.
    QTimer::singleShot(m_checkTime, Qt::PreciseTimer, QCoreApplication::instance(),
                       [self, alive, receiver, element, limit, done = std::move(done)] {
                           if (!self)
                               return;
                           ++self->writeCheckAnswers;
                           if (alive || !receiver)
                               self->Accessibility::readWriteCheck(element, limit, receiver, done);
                       });
}

void SimulatedAccessibility::writeStringAttribute(const AccessibilityElement& element, const QString& name,
                                                  const QString& value, QObject* receiver, WriteDone done)
{
    ++writesSent;
    QPointer<QObject> alive(receiver);
    QPointer<SimulatedAccessibility> self(this);
    // The write happens when the timer fires, not at the call, so it meets the tree as it is then.
    // It still happens when the receiver has gone; only the callback is skipped. writesSent counts
    // sends, and writes counts those accepted.
    QTimer::singleShot(m_writeTime, Qt::PreciseTimer, QCoreApplication::instance(),
                       [self, alive, receiver, element, name, value, done = std::move(done)] {
                           if (!self)
                               return;
                           const auto answer = self->setStringAttribute(element, name, value);
                           if (alive || !receiver)
                               done(answer);
                       });
}

} // namespace Platform
