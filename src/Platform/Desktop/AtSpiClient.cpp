/*
 * Talks to the AT-SPI accessibility bus over D-Bus to list applications, walk their accessible
 * trees, read text, selection and geometry, and edit text. connect() asks the session bus for the
 * accessibility bus's address and opens a named connection to it. Every blocking query goes
 * through call(). On the main thread, once keepReadsForOneTurn() has run, call() can answer reads
 * from a ReadMemo kept until the event loop turns, and can cap the total time spent waiting on
 * slow applications. The async variants send the same messages through pending-call watchers, skip
 * the memo, and report to a callback only while the receiver lives. Text offsets are converted
 * between UTF-16 and code points according to the toolkit.
 */
#include "Platform/Desktop/AtSpiClient.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMutex>
#include <QPointer>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>

namespace Platform {
namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString editableInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString applicationInterface = QStringLiteral("org.a11y.atspi.Application");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
constexpr uint screenCoordinates = 0;
// A walk never visits more objects than this (large documents have thousands).
constexpr int walkLimit = 4000;

// Reads a structure of a service name and an object path. An element whose isNull() holds yields
// nothing, so callers drop it.
std::optional<AtSpiClient::Element> readElement(const QDBusArgument& argument)
{
    AtSpiClient::Element out;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> out.service >> path;
    argument.endStructure();
    out.path = path.path();
    if (out.isNull())
        return std::nullopt;
    return out;
}

// Every integer of a reply, structures flattened: (iiii), four outs, or an array.
void collectInts(const QVariant& value, QList<qint64>& out)
{
    // Recurses through D-Bus containers, so a structure of four ints and an array of uints both
    // come out flat. For example, a structure of 10, 20, 300, 200 becomes [10, 20, 300, 200].
    if (value.canConvert<QDBusArgument>() && value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        switch (argument.currentType()) {
        case QDBusArgument::StructureType:
            argument.beginStructure();
            while (!argument.atEnd())
                collectInts(argument.asVariant(), out);
            argument.endStructure();
            return;
        case QDBusArgument::ArrayType:
            argument.beginArray();
            while (!argument.atEnd())
                collectInts(argument.asVariant(), out);
            argument.endArray();
            return;
        default:
            collectInts(argument.asVariant(), out);
            return;
        }
    }
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        collectInts(value.value<QDBusVariant>().variant(), out);
        return;
    }
    // An array that has already been demarshalled into a uint list is copied as is.
    if (value.metaType() == QMetaType::fromType<QList<uint>>()) {
        for (uint v : value.value<QList<uint>>())
            out.append(v);
        return;
    }
    // Any other value counts only if it converts to an integer; anything else is dropped silently.
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (ok)
        out.append(number);
}

} // namespace

// Held by shared_ptr, so copies of the client share one table, and guarded by its mutex because
// processID() may run on any thread.
struct AtSpiClient::ProcessIDs {
    QMutex mutex;
    QHash<QString, qint64> byService;
};

AtSpiClient::AtSpiClient(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeout(timeoutMs)
    , m_processIDs(std::make_shared<ProcessIDs>())
{
}

namespace {

// Asks the session bus's accessibility-bus service itself, not the accessibility bus, and blocks
// for up to timeoutMs.
QDBusMessage callSession(const QString& interface, const QString& member, const QVariantList& arguments, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          interface, member);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, timeoutMs);
}

} // namespace

// Returns nothing when the session bus is down, when the address request fails or gives an empty
// address, or when no connection can be opened.
std::optional<AtSpiClient> AtSpiClient::connect(int timeoutMs)
{
    if (!QDBusConnection::sessionBus().isConnected())
        return std::nullopt;
    // The bus starts on its first use; that can take longer than a call to an application.
    const QDBusMessage reply = callSession(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"), {}, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty())
        return std::nullopt;
    // The connection is named after its address, so a later connect() to the same address reuses
    // the open connection.
    const QString name = QStringLiteral("ambrel-a11y:") + address;
    QDBusConnection bus(name);
    // Constructing from a name only looks up an existing connection; a new one is opened only when
    // that lookup finds none connected.
    if (!bus.isConnected())
        bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected())
        return std::nullopt;
    return AtSpiClient(bus, timeoutMs);
}

// Returns nothing when the call fails or the property is not a bool, so callers can tell "off"
// from "unknown".
std::optional<bool> AtSpiClient::isEnabled(int timeoutMs)
{
    const QDBusMessage reply = callSession(propertiesInterface, QStringLiteral("Get"),
                                           {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")}, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

bool AtSpiClient::setEnabled(bool enabled, int timeoutMs)
{
    const QDBusMessage reply = callSession(propertiesInterface, QStringLiteral("Set"),
                                           {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                                            QVariant::fromValue(QDBusVariant(enabled))},
                                           timeoutMs);
    // Success means only that a reply came back.
    return reply.type() == QDBusMessage::ReplyMessage;
}

namespace {

// Kept per thread, so lastError() reports the calling thread's own last call.
thread_local QString lastErrorName;

// Calls that only read.
bool reads(const QString& member)
{
    // call() may keep replies of these members only. Any other member sent through call() clears
    // every kept reply, since it may change what was read.
    static const QSet<QString> names{QStringLiteral("GetRole"),     QStringLiteral("GetRoleName"),
                                     QStringLiteral("GetState"),    QStringLiteral("GetInterfaces"),
                                     QStringLiteral("GetChildren"), QStringLiteral("GetExtents"),
                                     QStringLiteral("GetNSelections"), QStringLiteral("GetSelection"),
                                     QStringLiteral("GetText"),     QStringLiteral("GetRangeExtents"),
                                     QStringLiteral("GetAccessibleAtPoint"), QStringLiteral("Get")};
    return names.contains(member);
}

} // namespace

// The main thread's kept replies and wait budget, for one client and its copies. Queued callbacks
// reach it through weak_ptr, so they never touch a destroyed memo.
struct AtSpiClient::ReadMemo {
    QHash<QString, QDBusMessage> replies;
    bool clearPosted = false;
    bool limited = false; // waits are budgeted while asked to be
    // The time waited on applications' answers since `since` began. A new span begins with a turn
    // of the loop once a span's time has passed: never within a turn, however long it takes, and
    // not with each of several turns that follow each other closely.
    QElapsedTimer since;
    // Milliseconds spent on slow answers in the current span.
    qint64 waitedMs = 0;

    // How long a read may wait now.
    qint64 patience()
    {
        // clearPosted is false only before the first call of a turn, so a span can restart only
        // there. Example with a 100 ms budget: after 70 ms of slow answers, 30 ms remain. Once
        // budgetSpanMs has elapsed and a new turn starts, the full 100 ms is back.
        const bool newTurn = !clearPosted;
        if (newTurn && (!since.isValid() || since.elapsed() >= AtSpiClient::budgetSpanMs)) {
            since.start();
            waitedMs = 0;
        }
        return AtSpiClient::turnBudgetMs - waitedMs;
    }

    // Forgets the replies once the loop turns.
    void clearAtNextTurn(const std::shared_ptr<ReadMemo>& self)
    {
        if (clearPosted)
            return;
        clearPosted = true;
        // A zero-delay single shot runs on the loop's next turn. Clearing the replies and
        // resetting clearPosted together marks the next call as the start of a new turn.
        QTimer::singleShot(0, QCoreApplication::instance(), [weak = std::weak_ptr(self)] {
            if (const auto m = weak.lock()) {
                m->replies.clear();
                m->clearPosted = false;
            }
        });
    }
};

namespace {

QDBusMessage call(const QDBusConnection& bus, int timeout, const AtSpiClient::Element& element, const QString& interface,
                  const QString& member, const QVariantList& arguments = {},
                  const std::shared_ptr<AtSpiClient::ReadMemo>& memo = {})
{
    QString key;
    // The memo has no lock, so it is used only on the application's main thread; calls from other
    // threads always go to the bus.
    const bool kept = memo && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (kept) {
        // A non-read call clears every kept reply, for all elements, because a change may alter
        // any earlier answer.
        if (!reads(member)) {
            memo->replies.clear();
        } else {
            // The key joins service, path, interface, member and each argument's string form with
            // newlines. So Get with (Text, CaretOffset) and Get with (Text, CharacterCount) on the
            // same element are kept apart.
            key = element.service + u'\n' + element.path + u'\n' + interface + u'\n' + member;
            for (const QVariant& argument : arguments)
                key += u'\n' + argument.toString();
            if (const auto it = memo->replies.constFind(key); it != memo->replies.constEnd()) {
                // lastError is set from a kept reply as well, so callers cannot tell it from a
                // fresh call.
                lastErrorName = it->type() == QDBusMessage::ErrorMessage ? it->errorName() : QString();
                return *it;
            }
        }
    }
    QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, member);
    message.setArguments(arguments);
    // The main thread waits for applications only so long in one turn: one that is busy (laying
    // out megabytes of text) gets no more questions until the loop has turned. What counts are the
    // answers that keep it waiting, not the prompt ones (however many a busy machine slows down);
    // the registry, which only lists applications, is not asked of them. A change, once begun, is
    // made whole.
    const bool budgeted = kept && memo->limited && reads(member) && element.service != registryService;
    if (budgeted) {
        const qint64 left = memo->patience();
        // With no time left the message is not sent. A NoReply error reply stands in for it, and
        // NoReply replies are never kept, so the question is asked again next turn.
        if (left <= 0) {
            lastErrorName = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
            return message.createErrorReply(lastErrorName, QStringLiteral("No time left in this turn"));
        }
        // The timeout is capped at the time left plus promptAnswerMs, so a call started with
        // little budget left can still wait long enough for a prompt answer.
        timeout = int(std::min<qint64>(timeout, left + AtSpiClient::promptAnswerMs));
    }
    QElapsedTimer waited;
    waited.start();
    QDBusMessage reply = bus.call(message, QDBus::Block, timeout);
    lastErrorName = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
    if (budgeted) {
        // Starts the span if patience() did not start it, which happens when limiting was switched
        // on partway through a turn.
        if (!memo->since.isValid())
            memo->since.start();
        // Only waits longer than promptAnswerMs count against the budget, and then in full; prompt
        // answers cost nothing, however many there are.
        if (waited.elapsed() > AtSpiClient::promptAnswerMs)
            memo->waitedMs += waited.elapsed();
    }
    // Every main-thread call with a memo schedules the clear, so kept replies never outlive the
    // loop turn they were read in.
    if (kept)
        memo->clearAtNextTurn(memo);
    // A call that timed out is not kept: the next question may be answered.
    if (kept && !key.isEmpty() && lastErrorName != u"org.freedesktop.DBus.Error.NoReply")
        memo->replies.insert(key, reply);
    return reply;
}

// A reply counts only if it carries at least one argument, so callers may then read first().
bool replied(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Error replies give an empty list.
QList<qint64> ints(const QDBusMessage& reply)
{
    QList<qint64> out;
    if (reply.type() == QDBusMessage::ReplyMessage)
        for (const QVariant& value : reply.arguments())
            collectInts(value, out);
    return out;
}

} // namespace

// Every blocking query of the client goes through here. The memo is shared only once
// keepReadsForOneTurn() has created it; before that, nothing is kept or budgeted.
QDBusMessage AtSpiClient::ask(const Element& element, const QString& interface, const QString& member,
                              const QVariantList& arguments) const
{
    return call(m_bus, m_timeout, element, interface, member, arguments, m_memo);
}

std::optional<QVariant> AtSpiClient::askProperty(const Element& element, const QString& interface, const QString& name) const
{
    const QDBusMessage reply = ask(element, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (!replied(reply))
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Has no effect until keepReadsForOneTurn() has created the memo.
void AtSpiClient::limitWaits(bool limited)
{
    if (m_memo)
        m_memo->limited = limited;
}

// Creating the memo is what turns keeping and budgeting on; calling again keeps the same memo.
// Only copies made afterwards share it.
void AtSpiClient::keepReadsForOneTurn()
{
    if (!m_memo)
        m_memo = std::make_shared<ReadMemo>();
}

QList<AtSpiClient::Element> AtSpiClient::applications() const
{
    // The children of the registry's root object are the applications.
    return children({registryService, QStringLiteral("/org/a11y/atspi/accessible/root")});
}

std::optional<qint64> AtSpiClient::processID(const QString& service) const
{
    {
        QMutexLocker lock(&m_processIDs->mutex);
        if (const auto known = m_processIDs->byService.constFind(service); known != m_processIDs->byService.constEnd())
            return *known;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("GetConnectionUnixProcessID"));
    message.setArguments({service});
    // Asks the bus daemon directly, bypassing call() and its memo and budget.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_timeout);
    if (!replied(reply))
        return std::nullopt;
    const qint64 pid = reply.arguments().first().toUInt();
    // Only unique names, which start with ':', are remembered. A unique name stays with one
    // connection, while a well-known name may move to another process.
    if (service.startsWith(u':')) {
        QMutexLocker lock(&m_processIDs->mutex);
        m_processIDs->byService.insert(service, pid);
    }
    return pid;
}

// Scans every application and asks each for its PID until one matches; non-positive PIDs are
// rejected up front.
std::optional<AtSpiClient::Element> AtSpiClient::application(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    for (const Element& app : applications())
        if (processID(app.service) == pid)
            return app;
    return std::nullopt;
}

QString AtSpiClient::toolkit(const Element& application) const
{
    const auto name = askProperty({application.service, QStringLiteral("/org/a11y/atspi/accessible/root")},
                               applicationInterface, QStringLiteral("ToolkitName"));
    return name ? name->toString() : QString();
}

// Any toolkit other than Qt counts in code points, including an empty name from an unanswered
// query.
AtSpiClient::Units AtSpiClient::units(const Element& element) const
{
    // Qt counts in UTF-16 units like QString; GTK and most others in code points.
    return toolkit(element).compare(u"Qt", Qt::CaseInsensitive) == 0 ? Units::utf16 : Units::codePoints;
}

// A failed or unexpected reply gives an empty list, and entries readElement rejects are skipped.
QList<AtSpiClient::Element> AtSpiClient::children(const Element& element) const
{
    QList<Element> out;
    const QDBusMessage reply = ask(element, accessibleInterface, QStringLiteral("GetChildren"));
    if (!replied(reply))
        return out;
    const QVariant value = reply.arguments().first();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return out;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd())
        if (auto child = readElement(argument))
            out.append(*child);
    argument.endArray();
    return out;
}

std::optional<AtSpiClient::Element> AtSpiClient::parent(const Element& element) const
{
    const auto value = askProperty(element, accessibleInterface, QStringLiteral("Parent"));
    if (!value || value->metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    return readElement(value->value<QDBusArgument>());
}

std::optional<uint> AtSpiClient::role(const Element& element) const
{
    const QDBusMessage reply = ask(element, accessibleInterface, QStringLiteral("GetRole"));
    if (!replied(reply))
        return std::nullopt;
    return reply.arguments().first().toUInt();
}

std::optional<QString> AtSpiClient::roleName(const Element& element) const
{
    const QDBusMessage reply = ask(element, accessibleInterface, QStringLiteral("GetRoleName"));
    if (!replied(reply))
        return std::nullopt;
    return reply.arguments().first().toString();
}

// GetState's two 32-bit words are joined, low word first. For example, words [6, 1] give 6 | (1 <<
// 32) = 4294967302.
std::optional<quint64> AtSpiClient::states(const Element& element) const
{
    const QList<qint64> words = ints(ask(element, accessibleInterface, QStringLiteral("GetState")));
    if (words.size() < 2)
        return std::nullopt;
    return quint64(quint32(words[0])) | (quint64(quint32(words[1])) << 32);
}

QStringList AtSpiClient::interfaces(const Element& element) const
{
    const QDBusMessage reply = ask(element, accessibleInterface, QStringLiteral("GetInterfaces"));
    if (!replied(reply))
        return {};
    return reply.arguments().first().toStringList();
}

// Exactly four integers (x, y, width, height) are required; any other count means no answer.
std::optional<QRect> AtSpiClient::extents(const Element& element) const
{
    const QList<qint64> v = ints(ask(element, componentInterface, QStringLiteral("GetExtents"),
                                      {screenCoordinates}));
    if (v.size() != 4)
        return std::nullopt;
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

// Depth-first search through each window's tree, active window first. visited is shared across all
// windows, so the whole search stops after walkLimit objects.
std::optional<AtSpiClient::Element> AtSpiClient::focused(const Element& application) const
{
    // State values are bit numbers within the 64-bit mask.
    auto has = [](quint64 states, State state) { return (states >> state) & 1; };
    QList<Element> windows = children(application);
    // The active window first: that is where the keyboard focus is.
    std::stable_partition(windows.begin(), windows.end(), [&](const Element& w) {
        const auto s = states(w);
        return s && has(*s, stateActive);
    });
    int visited = 0;
    for (const Element& window : windows) {
        QList<Element> stack{window};
        while (!stack.isEmpty() && visited < walkLimit) {
            const Element element = stack.takeLast();
            ++visited;
            const auto s = states(element);
            if (!s)
                continue;
            if (has(*s, stateFocused))
                return element;
            // The window itself is always searched, even when it does not report showing.
            if (!has(*s, stateShowing) && element != window)
                continue; // nothing inside a hidden object can hold the focus
            const QList<Element> kids = children(element);
            // Children are pushed in reverse, so the first child is popped first and the walk goes
            // in listed order.
            for (auto it = kids.crbegin(); it != kids.crend(); ++it)
                stack.append(*it);
        }
    }
    return std::nullopt;
}

std::optional<AtSpiClient::Element> AtSpiClient::at(const Element& application, QPoint point,
                                                   std::optional<QRect> windowOnTop) const
{
    // The application's windows there, in whatever order it lists them. Only one that lies within
    // the window on top can be it: a window the application does not list (a plain Qt window)
    // would otherwise pass for the listed one under it.
    auto within = [&](const QRect& frame) {
        if (!windowOnTop)
            return true;
        const QRect common = frame.intersected(*windowOnTop);
        // A frame counts as within when at least three quarters of its area overlaps the window on
        // top. A 100x100 frame overlapping 80x100 passes (4×8000 ≥ 3×10000); one overlapping
        // 70x100 fails (28000 < 30000).
        return 4 * double(common.width()) * common.height() >= 3 * double(frame.width()) * frame.height();
    };
    QList<std::pair<Element, QRect>> there;
    for (const Element& window : children(application)) {
        const auto s = states(window);
        // Hidden windows are skipped before their extents are asked for.
        if (!s || !((*s >> stateShowing) & 1))
            continue;
        const auto frame = extents(window);
        if (frame && frame->contains(point) && within(*frame))
            there.append({window, *frame});
    }
    if (there.isEmpty())
        return std::nullopt;
    // Where several overlap, the one the screen shows on top: the one most like its frame.
    auto likeness = [&](const QRect& frame) {
        const QRect common = frame.intersected(*windowOnTop);
        const double both = double(common.width()) * common.height();
        const double either = double(frame.width()) * frame.height() + double(windowOnTop->width()) * windowOnTop->height() - both;
        // Intersection over union. A frame identical to the window on top scores 1; a 50x100 frame
        // inside a 100x100 window scores 5000 / (5000 + 10000 − 5000) = 0.5.
        return either > 0 ? both / either : 0.0;
    };
    auto chosen = there.cbegin();
    // likeness dereferences windowOnTop, so it is used only when there is one and more than one
    // candidate; otherwise the first candidate listed is taken.
    if (windowOnTop && there.size() > 1)
        chosen = std::max_element(there.cbegin(), there.cend(),
                                  [&](const auto& a, const auto& b) { return likeness(a.second) < likeness(b.second); });
    Element current = chosen->first;
    // A window's parts may lie over its content (a popover, listed after what it covers), where
    // the toolkit's own answer is the content beneath: the last part there is the one on top.
    const auto parts = children(current);
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        const auto s = states(*part);
        // Extents are asked only of showing parts, which saves a round trip for each hidden one.
        const auto frame = s && ((*s >> stateShowing) & 1) ? extents(*part) : std::nullopt;
        if (frame && frame->contains(point)) {
            current = *part;
            break;
        }
    }
    // Descends through GetAccessibleAtPoint until the toolkit gives no element, a null one or the
    // same one again. The 64-step limit ends the descent even if the answers go round in a cycle.
    for (int depth = 0; depth < 64; ++depth) {
        const QDBusMessage reply = ask(current, componentInterface,
                                        QStringLiteral("GetAccessibleAtPoint"), {point.x(), point.y(), screenCoordinates});
        if (!replied(reply) || reply.arguments().first().metaType() != QMetaType::fromType<QDBusArgument>())
            break;
        const auto child = readElement(reply.arguments().first().value<QDBusArgument>());
        if (!child || *child == current)
            break;
        current = *child;
    }
    return current;
}

// Returns nothing when the property cannot be read or does not convert to an int.
std::optional<int> AtSpiClient::characterCount(const Element& element) const
{
    const auto count = askProperty(element, textInterface, QStringLiteral("CharacterCount"));
    if (!count)
        return std::nullopt;
    bool ok = false;
    const int n = count->toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// start and end are passed unchanged, in the element's own units (see units()).
std::optional<QString> AtSpiClient::text(const Element& element, int start, int end) const
{
    const QDBusMessage reply = ask(element, textInterface, QStringLiteral("GetText"), {start, end});
    if (!replied(reply))
        return std::nullopt;
    return reply.arguments().first().toString();
}

// The watcher is parented to the receiver, or to the application when there is none, so it is
// deleted along with it. done runs only while the receiver lives or when none was given. No memo
// or budget applies here.
void AtSpiClient::askAsync(const Element& element, const QString& interface, const QString& member,
                           const QVariantList& arguments, int timeoutMs, QObject* receiver,
                           std::function<void(QDBusMessage)> done) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, member);
    message.setArguments(arguments);
    QPointer<QObject> alive(receiver);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs),
                                                receiver ? receiver : QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done), alive, receiver](QDBusPendingCallWatcher* call) {
                         // deleteLater, because the watcher is still emitting finished when this
                         // slot runs.
                         call->deleteLater();
                         if (alive || !receiver)
                             done(call->reply());
                     });
}

// Each reply is stored at its call's index, so done sees replies in call order whatever order they
// arrive in. left counts down to 0.
void AtSpiClient::askAllAsync(const QList<Call>& calls, int timeoutMs, QObject* receiver,
                              std::function<void(QList<QDBusMessage>)> done) const
{
    struct Pending {
        QList<QDBusMessage> replies;
        qsizetype left = 0;
        std::function<void(QList<QDBusMessage>)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->replies.resize(calls.size());
    pending->left = calls.size();
    pending->done = std::move(done);
    // An empty list still reports through the event loop, so done never runs before this function
    // returns.
    if (calls.isEmpty()) {
        QPointer<QObject> alive(receiver);
        QTimer::singleShot(0, QCoreApplication::instance(), [pending, alive, receiver] {
            if (alive || !receiver)
                pending->done({});
        });
        return;
    }
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Call& call = calls.at(i);
        askAsync(call.element, call.interface, call.member, call.arguments, timeoutMs, receiver,
                 [pending, i](const QDBusMessage& reply) {
                     pending->replies[i] = reply;
                     if (--pending->left == 0)
                         pending->done(std::move(pending->replies));
                 });
    }
}

// Unwraps the variant from a Properties.Get reply.
std::optional<QVariant> AtSpiClient::propertyOf(const QDBusMessage& reply)
{
    if (!replied(reply))
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<qint64> AtSpiClient::intsOf(const QDBusMessage& reply)
{
    return ints(reply);
}

bool AtSpiClient::answered(const QDBusMessage& reply)
{
    return replied(reply);
}

// Empty for a usable reply. A reply that is neither usable nor an error, such as one with no
// arguments, reports the generic Failed name.
QString AtSpiClient::errorOf(const QDBusMessage& reply)
{
    if (replied(reply))
        return {};
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QStringLiteral("org.freedesktop.DBus.Error.Failed");
}

void AtSpiClient::textAsync(const Element& element, int start, int end, int timeoutMs, QObject* receiver,
                            std::function<void(std::optional<QString>, QString)> done) const
{
    askAsync(element, textInterface, QStringLiteral("GetText"), {start, end}, timeoutMs, receiver,
             [done = std::move(done)](const QDBusMessage& reply) {
                 if (!replied(reply))
                     return done(std::nullopt, errorOf(reply));
                 done(reply.arguments().first().toString(), QString());
             });
}

void AtSpiClient::characterCountAsync(const Element& element, int timeoutMs, QObject* receiver,
                                      std::function<void(std::optional<int>, QString)> done) const
{
    askAsync(element, propertiesInterface, QStringLiteral("Get"), {textInterface, QStringLiteral("CharacterCount")}, timeoutMs,
             receiver, [done = std::move(done)](const QDBusMessage& reply) {
                 bool ok = false;
                 // On failure value_or gives an invalid QVariant whose toInt fails, so done gets
                 // nothing together with the error name.
                 const int n = propertyOf(reply).value_or(QVariant()).toInt(&ok);
                 done(ok ? std::optional<int>(n) : std::nullopt, errorOf(reply));
             });
}

void AtSpiClient::setSelectionAsync(const Element& element, int start, int end, int timeoutMs, QObject* receiver,
                                    std::function<void(bool)> done) const
{
    // Set where there is one, added where there is none (a write may have taken it away).
    const AtSpiClient self = *this;
    askAsync(element, textInterface, QStringLiteral("GetNSelections"), {}, timeoutMs, receiver,
             [self, element, start, end, timeoutMs, receiver, done = std::move(done)](const QDBusMessage& reply) {
                 const QList<qint64> count = ints(reply);
                 const bool some = !count.isEmpty() && count[0] > 0;
                 // With at least one selection, selection 0 is replaced; otherwise one is added. A
                 // failed count reply counts as none.
                 self.askAsync(element, textInterface, some ? QStringLiteral("SetSelection") : QStringLiteral("AddSelection"),
                               some ? QVariantList{0, start, end} : QVariantList{start, end}, timeoutMs, receiver,
                               [done](const QDBusMessage& set) { done(replied(set) && set.arguments().first().toBool()); });
             });
}

void AtSpiClient::answersAsync(const Element& element, int timeoutMs, QObject* receiver, std::function<void(bool)> done) const
{
    // Any method reply counts as an answer; error replies, timeouts included, do not.
    askAsync(element, accessibleInterface, QStringLiteral("GetState"), {}, timeoutMs, receiver,
             [done = std::move(done)](const QDBusMessage& reply) { done(reply.type() == QDBusMessage::ReplyMessage); });
}

// With no selection, the caret gives an empty range at its offset (0 if unreadable). Otherwise
// selection 0 comes back with its ends ordered, so (8, 3) becomes (3, 8).
std::optional<QPair<int, int>> AtSpiClient::selection(const Element& element) const
{
    const QList<qint64> count = ints(ask(element, textInterface, QStringLiteral("GetNSelections")));
    if (count.size() != 1)
        return std::nullopt;
    if (count[0] <= 0) {
        const int caret = caretOffset(element).value_or(0);
        return QPair<int, int>(caret, caret);
    }
    const QList<qint64> range = ints(ask(element, textInterface, QStringLiteral("GetSelection"), {0}));
    if (range.size() != 2)
        return std::nullopt;
    return QPair<int, int>(int(std::min(range[0], range[1])), int(std::max(range[0], range[1])));
}

// Exactly four integers are required, as in extents().
std::optional<QRect> AtSpiClient::rangeExtents(const Element& element, int start, int end) const
{
    const QList<qint64> v = ints(ask(element, textInterface, QStringLiteral("GetRangeExtents"),
                                      {start, end, screenCoordinates}));
    if (v.size() != 4)
        return std::nullopt;
    return QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
}

std::optional<int> AtSpiClient::caretOffset(const Element& element) const
{
    const auto offset = askProperty(element, textInterface, QStringLiteral("CaretOffset"));
    if (!offset)
        return std::nullopt;
    // toInt is not checked here, so a value that is not an integer gives 0.
    return offset->toInt();
}

// Blocking form of setSelectionAsync's choice. The Set or Add call goes through call(), which
// clears the kept replies.
bool AtSpiClient::setSelection(const Element& element, int start, int end) const
{
    const QList<qint64> count = ints(ask(element, textInterface, QStringLiteral("GetNSelections")));
    const QString member = !count.isEmpty() && count[0] > 0 ? QStringLiteral("SetSelection") : QStringLiteral("AddSelection");
    const QVariantList arguments = member == u"SetSelection" ? QVariantList{0, start, end} : QVariantList{start, end};
    const QDBusMessage reply = ask(element, textInterface, member, arguments);
    return replied(reply) && reply.arguments().first().toBool();
}

// Like every edit through call(), this clears the kept reads before sending.
bool AtSpiClient::deleteText(const Element& element, int start, int end) const
{
    const QDBusMessage reply = ask(element, editableInterface, QStringLiteral("DeleteText"), {start, end});
    return replied(reply) && reply.arguments().first().toBool();
}

bool AtSpiClient::insertText(const Element& element, int position, const QString& text, int length) const
{
    const QDBusMessage reply = ask(element, editableInterface, QStringLiteral("InsertText"),
                                    {position, text, length});
    return replied(reply) && reply.arguments().first().toBool();
}

// Error name of this thread's last call through call(), or empty after a success. Async calls do
// not change it.
QString AtSpiClient::lastError()
{
    return lastErrorName;
}

bool AtSpiClient::setTextContents(const Element& element, const QString& text) const
{
    const QDBusMessage reply = ask(element, editableInterface, QStringLiteral("SetTextContents"), {text});
    return replied(reply) && reply.arguments().first().toBool();
}

void AtSpiClient::editAsync(const Element& element, const QString& member, const QVariantList& arguments, int timeoutMs,
                            QObject* receiver, std::function<void(std::optional<bool>, QString)> done) const
{
    // What was read of any application no longer holds once a change is sent, nor once it is made.
    const auto forget = [memo = std::weak_ptr(m_memo)] {
        if (const auto m = memo.lock())
            m->replies.clear();
    };
    forget();
    askAsync(element, editableInterface, member, arguments, timeoutMs, receiver,
             [done = std::move(done), forget](const QDBusMessage& reply) {
                 forget();
                 if (!replied(reply))
                     return done(std::nullopt, errorOf(reply));
                 done(reply.arguments().first().toBool(), QString());
             });
}

// For code points, walks the text advancing two units per surrogate pair. With "a", one astral
// character and "b", code-point offset 2 is UTF-16 index 3. Offsets past the end stop at size(),
// negative ones give 0, and UTF-16 offsets are clamped to 0..size().
qsizetype AtSpiClient::utf16Offset(const QString& text, int offset, Units units)
{
    if (units == Units::utf16)
        return std::clamp<qsizetype>(offset, 0, text.size());
    qsizetype i = 0;
    for (int n = 0; n < offset && i < text.size(); ++n)
        i += text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    return i;
}

// A surrogate pair counts as one code point and a lone surrogate also as one. The text from the
// example above has UTF-16 length 4 and code-point length 3.
int AtSpiClient::length(const QString& text, Units units)
{
    if (units == Units::utf16)
        return int(text.size());
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace Platform
