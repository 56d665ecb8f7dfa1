#include "Platform/Desktop/X11Selection.h"

#include "Platform/Desktop/X11Connection.h"
#include "Platform/RequestMemory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThreadPool>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Platform {
namespace X11Selection {
namespace {

// However quickly its pieces come, no selection is read for longer.
constexpr int incrementalLimitMs = 60000;
// How often a wait looks whether its read is still wanted (a newer one, the quit): the quit
// waits for every read under way to end.
constexpr int wantedCheckMs = 20;

// Bumped by each read started off the main thread, and at quit: a read that is no longer the
// latest stops within a moment, whatever its owner does, instead of holding a pooled thread, or
// the quit, for as long as its owner keeps sending.
std::atomic<quint64> latestRead{0};
// Bumped at quit only: what reads of whole selections look at.
std::atomic<quint64> quits{0};

// How much of an answer is taken.
struct Bounds {
    qint64 enough = -1;           // bytes: read only until this much has come, then cut (-1: all)
    qint64 maximum = maximumBytes; // bytes: an answer larger than this (and not cut) is no answer
    bool incremental = true;      // whether an answer in pieces (INCR) is followed at all
};

// The connection every read goes through, opened once and kept: each read has a window of its
// own on it, whose number no earlier read's window had. (A new connection may be handed the
// numbers of a closed one, and an owner still sending pieces to an earlier read's window, one
// left once its beginning was read, takes the new window for that one and never serves it.)
Display* readingDisplay()
{
    static Display* const display = [] {
        Display* d = XOpenDisplay(nullptr);
        if (d)
            X11Connection::trackErrors(d);
        return d;
    }();
    return display;
}

// Reads take turns on that connection: a newer one waits only until the one before sees it is
// no longer wanted.
std::mutex readingTurn;

// Every read off the asking thread runs on one thread, kept for the process's life: the allocator
// gives each thread a heap of its own, and the megabytes of a large read left free in the heap of
// each pooled thread it ran on stayed with the process. A child of the application object, gone
// (its read ended, as the quit says) before the application's other children.
QThreadPool* readingThread()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
        pool->setObjectName(QStringLiteral("SelectionReads"));
    }
    return pool;
}

// After a read this large, what it took is given back to the system.
constexpr qsizetype largeReadBytes = qsizetype(1) << 20;

// One read: a window of its own, gone when done.
class Reader {
public:
    Reader()
        : m_turn(readingTurn)
        , m_display(readingDisplay())
    {
        if (!m_display)
            return;
        // What the reads before left unread (a late answer, a piece) is no news for this one.
        XSync(m_display, True);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
    }
    ~Reader()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XSync(m_display, True);
    }
    bool isOpen() const { return m_display; }
    Atom atom(const char* name) { return XInternAtom(m_display, name, False); }
    QByteArray nameOf(Atom a)
    {
        char* name = a == None ? nullptr : XGetAtomName(m_display, a);
        const QByteArray out(name ? name : "");
        if (name)
            XFree(name);
        return out;
    }

    bool owned(Atom selection) { return XGetSelectionOwner(m_display, selection) != None; }
    // Whether the last convert got no answer because the owner refused to give that target (as
    // opposed to not answering, answering too much or being given up).
    bool refused() const { return m_refused; }

    // The owner's answer for one target, put in `property` of our window, or none. A large answer
    // comes in pieces: each piece has `pieceMs` to come, so that a long one is not cut while its
    // owner sends, and a hung owner is let go as soon; the whole has a minute at most. Every wait
    // ends as soon as `wanted` says no more. `cut` tells whether the answer was cut at `enough`.
    std::optional<Format> convert(Atom selection, Atom target, Atom property, const QDeadlineTimer& deadline, int pieceMs,
                                  const std::function<bool()>& wanted, const Bounds& bounds, bool* cut = nullptr)
    {
        if (cut)
            *cut = false;
        m_refused = false;
        // A cut answer stops at `enough`; an uncut one may take up to the maximum, and a byte more
        // tells that it is larger.
        const qint64 limit = bounds.enough >= 0 ? std::min(bounds.enough, bounds.maximum) : bounds.maximum;
        XDeleteProperty(m_display, m_window, property);
        XConvertSelection(m_display, selection, target, property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!waitFor(deadline, wanted,
                     [&](XEvent& e) {
                         return e.type == SelectionNotify && e.xselection.requestor == m_window
                             && e.xselection.selection == selection && e.xselection.target == target;
                     },
                     event))
            return std::nullopt;
        if (event.xselection.property != property) {
            m_refused = true;
            return std::nullopt;
        }
        bool more = false;
        auto first = take(property, limit, more);
        if (!first) {
            m_refused = true; // said given, and nothing there
            return std::nullopt;
        }
        if (first->type != "INCR") {
            XDeleteProperty(m_display, m_window, property);
            XFlush(m_display);
            return within(std::move(*first), limit, bounds, true, cut);
        }
        // Pieces are asked for by deleting the property; an answer in pieces not followed is left
        // there, and its owner waits in vain.
        if (!bounds.incremental)
            return std::nullopt;
        Format whole;
        whole.target = nameOf(target);
        XDeleteProperty(m_display, m_window, property);
        XFlush(m_display);
        const QDeadlineTimer overall(incrementalLimitMs);
        for (;;) {
            const QDeadlineTimer piece(std::min<qint64>(pieceMs, overall.remainingTime()));
            if (!waitFor(piece, wanted,
                         [&](XEvent& e) {
                             return e.type == PropertyNotify && e.xproperty.window == m_window && e.xproperty.atom == property
                                 && e.xproperty.state == PropertyNewValue;
                         },
                         event))
                return std::nullopt;
            auto part = take(property, limit - whole.data.size(), more);
            if (!part)
                return std::nullopt;
            whole.type = part->type;
            whole.format = part->format;
            // An empty piece ends it.
            if (part->data.isEmpty()) {
                XDeleteProperty(m_display, m_window, property);
                XFlush(m_display);
                return whole;
            }
            whole.data += part->data;
            // Past the bound: cut there, the rest not asked for (its owner is left to give up on
            // it), or no answer at all.
            if (whole.data.size() > limit || (bounds.enough >= 0 && whole.data.size() == limit))
                return within(std::move(whole), limit, bounds, false, cut);
            XDeleteProperty(m_display, m_window, property);
            XFlush(m_display);
        }
    }

private:
    // An answer of at most `limit` bytes: cut there when only its beginning was asked for, else
    // none when it is larger. `whole`: nothing follows what was read (else more may).
    static std::optional<Format> within(Format answer, qint64 limit, const Bounds& bounds, bool whole, bool* cut)
    {
        if (whole ? answer.data.size() <= limit : answer.data.size() < limit)
            return answer;
        if (bounds.enough < 0)
            return std::nullopt;
        answer.data.truncate(limit);
        if (cut)
            *cut = true;
        return answer;
    }

    template <typename Match>
    bool waitFor(const QDeadlineTimer& deadline, const std::function<bool()>& wanted, Match match, XEvent& out)
    {
        for (;;) {
            while (XPending(m_display) > 0) {
                XNextEvent(m_display, &out);
                if (match(out))
                    return true;
            }
            if (wanted && !wanted())
                return false;
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, int(std::min<qint64>(left, wantedCheckMs)));
        }
    }

    // The property's value, at most `maxBytes` of it (and up to three more, a whole 32-bit unit);
    // `more` tells whether it holds more than was read. The property is left in place.
    std::optional<Format> take(Atom property, qint64 maxBytes, bool& more)
    {
        more = false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Asked in 32-bit units, one more than the bytes allowed take: what lies beyond tells.
        const long units = long(std::max<qint64>(maxBytes, 0) / 4 + 1);
        if (XGetWindowProperty(m_display, m_window, property, 0, units, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &data)
                != Success
            || type == None) {
            if (data)
                XFree(data);
            return std::nullopt;
        }
        Format out;
        out.type = nameOf(type);
        out.format = format;
        more = remaining > 0;
        // Xlib returns 32-bit items as longs: keep 4 bytes of each, as on the wire.
        if (format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 v = quint32(longs[i]);
                out.data.append(reinterpret_cast<const char*>(&v), 4);
            }
        } else {
            out.data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count) * (format / 8));
        }
        XFree(data);
        return out;
    }

    std::lock_guard<std::mutex> m_turn;
    Display* m_display;
    Window m_window = None;
    bool m_refused = false;
};

} // namespace

bool isPseudoTarget(const QByteArray& target)
{
    return target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP" || target == "SAVE_TARGETS"
        || target == "DELETE" || target == "INSERT_SELECTION" || target == "INSERT_PROPERTY";
}

namespace {

// A text's first `limit` UTF-16 units, never half a surrogate pair.
QString firstUnits(QString text, qint64 limit)
{
    if (limit < 0 || text.size() <= limit)
        return text;
    qsizetype keep = qsizetype(limit);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    text.truncate(keep);
    return text;
}

} // namespace

namespace {

// A selection's text as its owner gave it, not yet decoded.
struct RawText {
    QByteArray bytes;
    bool utf8 = true;
    bool cut = false;
    std::optional<quint32> takenAt;
    bool older = false; // its owner took it before the time asked for: no text read
};

std::optional<RawText> readRaw(const char* selection, int timeoutMs, const ReadOptions& options,
                               const std::function<bool()>& wanted)
{
    const QDeadlineTimer deadline(timeoutMs);
    Reader reader;
    // A newer read may have come while this one waited for its turn.
    if (!reader.isOpen() || (wanted && !wanted()))
        return std::nullopt;
    const Atom sel = reader.atom(selection);
    if (!reader.owned(sel))
        return std::nullopt;
    RawText out;
    // When the owner took it, as it says: a selection taken before the gesture is not its. A time
    // is one 32-bit number: anything larger, or in pieces, is no answer.
    if (auto stamp = reader.convert(sel, reader.atom("TIMESTAMP"), reader.atom("AMBREL_SELECTION_TIME"), deadline, timeoutMs,
                                    wanted, {.enough = -1, .maximum = 4, .incremental = false});
        stamp && stamp->format == 32 && stamp->data.size() == 4) {
        quint32 time = 0;
        memcpy(&time, stamp->data.constData(), 4);
        out.takenAt = time;
        // Server time wraps around every 49 days: the difference tells which came first.
        if (options.takenSince && qint32(time - *options.takenSince) < 0) {
            out.older = true;
            return out; // no text: not the one asked for
        }
    }
    if (deadline.hasExpired() || (wanted && !wanted()))
        return std::nullopt;
    // As many bytes as the units asked for can take, and a character more: never fewer units.
    const Bounds bounds{.enough = options.limit < 0 ? -1 : options.limit * 3 + 4};
    const Atom property = reader.atom("AMBREL_SELECTION");
    if (auto utf8 = reader.convert(sel, reader.atom("UTF8_STRING"), property, deadline, timeoutMs, wanted, bounds, &out.cut);
        utf8 && utf8->format == 8) {
        out.bytes = std::move(utf8->data);
        return out;
    }
    if (deadline.hasExpired() || (wanted && !wanted()))
        return std::nullopt;
    if (auto latin1 = reader.convert(sel, XA_STRING, property, deadline, timeoutMs, wanted, bounds, &out.cut);
        latin1 && latin1->format == 8) {
        out.bytes = std::move(latin1->data);
        out.utf8 = false;
        return out;
    }
    return std::nullopt;
}

TextRead decoded(const RawText& raw, qint64 limit)
{
    TextRead out;
    out.takenAt = raw.takenAt;
    if (raw.older)
        return out;
    QString text = raw.utf8 ? QString::fromUtf8(raw.bytes) : QString::fromLatin1(raw.bytes);
    out.complete = !raw.cut && (limit < 0 || text.size() <= limit);
    out.text = firstUnits(std::move(text), limit);
    return out;
}

} // namespace

std::optional<TextRead> read(const char* selection, int timeoutMs, const ReadOptions& options,
                             const std::function<bool()>& wanted)
{
    const auto raw = readRaw(selection, timeoutMs, options, wanted);
    return raw ? std::optional(decoded(*raw, options.limit)) : std::nullopt;
}

std::optional<QString> readText(const char* selection, int timeoutMs, const std::function<bool()>& wanted)
{
    auto whole = read(selection, timeoutMs, {}, wanted);
    return whole ? std::optional(std::move(whole->text)) : std::nullopt;
}

std::optional<QList<Format>> readAll(const char* selection, int timeoutMs, const Pick& pick, const std::function<bool()>& wanted)
{
    const QDeadlineTimer deadline(timeoutMs);
    Reader reader;
    if (!reader.isOpen() || (wanted && !wanted()))
        return std::nullopt;
    const Atom sel = reader.atom(selection);
    if (!reader.owned(sel))
        return QList<Format>();
    const Atom property = reader.atom("AMBREL_SELECTION");
    const auto targets = reader.convert(sel, reader.atom("TARGETS"), property, deadline, timeoutMs, wanted, {});
    if (!targets || targets->format != 32)
        return std::nullopt;
    QList<QByteArray> offered;
    for (qsizetype i = 0; i + 4 <= targets->data.size(); i += 4) {
        quint32 target = 0;
        memcpy(&target, targets->data.constData() + i, 4);
        const QByteArray name = reader.nameOf(target);
        if (!name.isEmpty() && !isPseudoTarget(name) && !offered.contains(name))
            offered.append(name);
    }
    const auto chosen = pick ? pick(offered) : std::optional(offered);
    if (!chosen)
        return std::nullopt;
    QList<Format> out;
    qint64 taken = 0;
    for (const QByteArray& name : *chosen) {
        // Every format together within the bound.
        auto format = reader.convert(sel, reader.atom(name.constData()), property, deadline, timeoutMs, wanted,
                                     {.enough = -1, .maximum = maximumBytes - taken, .incremental = true});
        if (!format) {
            if (reader.refused())
                continue; // offered but not given: nothing to keep of it
            return std::nullopt;
        }
        format->target = name;
        taken += format->data.size();
        out.append(*format);
    }
    return out;
}

void readTextAsync(const char* selection, int timeoutMs, QObject* context, std::function<void(std::optional<QString>)> done)
{
    readAsync(selection, timeoutMs, {}, context, [done = std::move(done)](std::optional<TextRead> whole) {
        done(whole ? std::optional(std::move(whole->text)) : std::nullopt);
    });
}

namespace {

// The answer's way back, kept on the thread that asked: what it calls may hold that thread's
// objects (a connection with its socket notifier), which are let go there, never on the reading
// thread. A child of the application object, made after the reading thread's pool, which goes
// first and waits for its read.
template <typename Answer>
class Delivery final : public QObject {
public:
    Delivery(QObject* receiver, std::function<void(std::optional<Answer>)> done)
        : QObject(QCoreApplication::instance())
        , m_receiver(receiver)
        , m_done(std::move(done))
    {
    }
    void deliver(std::optional<Answer> answer)
    {
        if (m_receiver)
            m_done(std::move(answer));
        deleteLater();
    }

private:
    QPointer<QObject> m_receiver;
    std::function<void(std::optional<Answer>)> m_done;
};

} // namespace

void readAsync(const char* selection, int timeoutMs, const ReadOptions& options, QObject* context,
               std::function<void(std::optional<TextRead>)> done)
{
    const QByteArray name(selection);
    if (auto* app = QCoreApplication::instance()) {
        static const bool stopsAtQuit = QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ++latestRead; });
        (void)stopsAtQuit;
    }
    const quint64 mine = ++latestRead;
    QThreadPool* reading = readingThread();
    auto* delivery = new Delivery<TextRead>(context, std::move(done));
    reading->start([delivery, name, timeoutMs, options, mine] {
        auto raw = readRaw(name.constData(), timeoutMs, options, [mine] { return latestRead.load() == mine; });
        QMetaObject::invokeMethod(
            delivery,
            [delivery, raw = std::move(raw), limit = options.limit]() mutable {
                // Decoded here, so that the text lives in this thread's heap; the bytes read are let
                // go here too, and then nothing of the read is left in the reading thread's.
                const bool large = raw && raw->bytes.size() >= largeReadBytes;
                std::optional<TextRead> text = raw ? std::optional(decoded(*raw, limit)) : std::nullopt;
                raw.reset();
                delivery->deliver(std::move(text));
                if (large)
                    readingThread()->start(RequestMemory::giveBack);
            },
            Qt::QueuedConnection);
    });
}

void readAllAsync(const char* selection, int timeoutMs, Pick pick, QObject* context,
                  std::function<void(std::optional<QList<Format>>)> done)
{
    const QByteArray name(selection);
    if (auto* app = QCoreApplication::instance()) {
        static const bool stopsAtQuit = QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ++quits; });
        (void)stopsAtQuit;
    }
    const quint64 before = quits.load();
    // The reading thread holds only the choice of formats, which holds nothing of this thread's.
    auto* delivery = new Delivery<QList<Format>>(context, std::move(done));
    readingThread()->start([delivery, name, timeoutMs, pick = std::move(pick), before] {
        auto formats = readAll(name.constData(), timeoutMs, pick, [before] { return quits.load() == before; });
        QMetaObject::invokeMethod(
            delivery,
            [delivery, formats = std::move(formats)]() mutable {
                qsizetype size = 0;
                for (const Format& format : formats.value_or(QList<Format>()))
                    size += format.data.size();
                delivery->deliver(std::move(formats));
                if (size >= largeReadBytes)
                    readingThread()->start(RequestMemory::giveBack);
            },
            Qt::QueuedConnection);
    });
}

} // namespace X11Selection

X11SelectionOwner::X11SelectionOwner(std::shared_ptr<X11Connection> connection, const char* selection, QObject* parent)
    : QObject(parent)
    , m_x(std::move(connection))
{
    Display* display = m_x->display();
    m_selection = m_x->atom(selection);
    m_window = XCreateSimpleWindow(display, m_x->root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, m_window, PropertyChangeMask);
    m_listener = m_x->addListener([this](const XEvent& event) { handle(event); });
}

X11SelectionOwner::~X11SelectionOwner()
{
    m_x->removeListener(m_listener);
    release();
    XDestroyWindow(m_x->display(), m_window);
    XFlush(m_x->display());
}

bool X11SelectionOwner::own(const QList<X11Selection::Format>& formats)
{
    Display* display = m_x->display();
    // A real server time for the ownership, as other clients compare it: a property change
    // on our own window reports one.
    const Atom stamp = m_x->atom("AMBREL_TIMESTAMP");
    XChangeProperty(display, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, m_window, PropertyChangeMask, &event);
    m_time = event.xproperty.time;
    m_formats = formats;
    XSetSelectionOwner(display, m_selection, m_window, m_time);
    m_owning = XGetSelectionOwner(display, m_selection) == m_window;
    return m_owning;
}

void X11SelectionOwner::release()
{
    if (!m_owning)
        return;
    m_owning = false;
    if (XGetSelectionOwner(m_x->display(), m_selection) == m_window)
        XSetSelectionOwner(m_x->display(), m_selection, None, m_time);
    XFlush(m_x->display());
}

void X11SelectionOwner::handle(const XEvent& event)
{
    if (event.type == SelectionClear && event.xselectionclear.window == m_window
        && event.xselectionclear.selection == m_selection) {
        if (m_owning) {
            m_owning = false;
            emit lost();
        }
        return;
    }
    if (event.type != SelectionRequest || event.xselectionrequest.owner != m_window
        || event.xselectionrequest.selection != m_selection)
        return;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    Display* display = m_x->display();
    // Old clients leave the property out and mean the target.
    const Atom property = request.property == None ? request.target : request.property;
    const QByteArray target = m_x->atomName(request.target).toLatin1();
    bool answered = false;
    bool content = false;
    if (m_owning && (request.time == CurrentTime || request.time >= m_time)) {
        if (target == "TARGETS") {
            QList<long> atoms{long(m_x->atom("TARGETS")), long(m_x->atom("TIMESTAMP"))};
            for (const auto& format : std::as_const(m_formats))
                atoms.append(long(m_x->atom(format.target.constData())));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.constData()), int(atoms.size()));
            answered = true;
        } else if (target == "TIMESTAMP") {
            const long time = long(m_time);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            answered = true;
        } else {
            for (const auto& format : std::as_const(m_formats)) {
                if (format.target != target)
                    continue;
                const Atom type = m_x->atom(format.type.constData());
                if (format.format == 32) {
                    // Xlib wants longs for 32-bit items.
                    QList<long> items;
                    for (qsizetype i = 0; i + 4 <= format.data.size(); i += 4) {
                        quint32 v = 0;
                        memcpy(&v, format.data.constData() + i, 4);
                        items.append(long(v));
                    }
                    XChangeProperty(display, request.requestor, property, type, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(items.constData()), int(items.size()));
                } else {
                    XChangeProperty(display, request.requestor, property, type, format.format, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(format.data.constData()),
                                    int(format.data.size() / (format.format / 8)));
                }
                answered = true;
                content = true;
                break;
            }
        }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = answered ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    if (content)
        emit delivered(target);
}

} // namespace Platform
