// The client-identifier mask of the connection is read from the display structure.
#define XLIB_ILLEGAL_ACCESS
#include "Platform/Desktop/DesktopPasteboards.h"

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Desktop/X11Selection.h"
#include "Platform/RequestMemory.h"
#include "Platform/StateFile.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeData>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xproto.h>

#include <algorithm>

namespace Platform {
namespace {

const QList<QPair<QString, QString>>& typeMap()
{
    static const QList<QPair<QString, QString>> map{
        {QString::fromLatin1(Pasteboard::typeString), QStringLiteral("text/plain")},
        {QString::fromLatin1(Pasteboard::typeHTML), QStringLiteral("text/html")},
        {QString::fromLatin1(Pasteboard::typeRTF), QStringLiteral("text/rtf")},
        {QString::fromLatin1(Pasteboard::typeFileURL), QStringLiteral("text/uri-list")},
        {QString::fromLatin1(Pasteboard::typePNG), QStringLiteral("image/png")},
    };
    return map;
}

} // namespace

// The window that asked for a selection, and the time it gave for its request, seen before Qt
// answers the request: Qt hands our data out without saying to whom.
class SelectionRequestors final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "xcb_generic_event_t") {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
                current = {request->requestor, request->time};
            }
        }
        return false;
    }
    struct Request {
        quint32 requestor = 0;
        quint32 time = 0; // the requestor's, from the event that made it ask; 0: none given
    };
    Request current;
    quint64 reads = 0; // of our data, in the order Qt served them
};

namespace {

// Clipboard data that tells whenever a program asks for one of its formats, and which window
// asked: Qt serves other programs' requests from it, on the main thread.
class FetchReportingMimeData final : public QMimeData {
public:
    FetchReportingMimeData(std::weak_ptr<QObject> fetches, std::weak_ptr<SelectionRequestors> requestors)
        : m_fetches(std::move(fetches))
        , m_requestors(std::move(requestors))
    {
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        // Taken, so that a read of our own later is nobody's.
        const auto requestors = m_requestors.lock();
        const SelectionRequestors::Request by = requestors ? std::exchange(requestors->current, {}) : SelectionRequestors::Request{};
        // Numbered as it is served, not as its report is handled: a report may come a turn later.
        const quint64 read = requestors ? ++requestors->reads : 0;
        if (auto fetches = m_fetches.lock())
            QMetaObject::invokeMethod(fetches.get(), "fetched", Qt::QueuedConnection, Q_ARG(quint32, by.requestor),
                                      Q_ARG(quint32, by.time), Q_ARG(quint64, read));
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::weak_ptr<QObject> m_fetches;
    std::weak_ptr<SelectionRequestors> m_requestors;
};

// A copy at least this large gives its memory back once it is let go.
constexpr qint64 largeCopy = 4 * 1024 * 1024;

// The targets that name the clipboard's text, in the order they are taken: one of them is enough.
const QList<QByteArray>& textTargets()
{
    static const QList<QByteArray> targets{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain"};
    return targets;
}

// What is kept of another program's clipboard to put it back: its text once, and every format
// named by a media type. The rest (a pixmap's number, a toolkit's private targets, the text again
// in other encodings) is what the program makes from these, or nothing another program can use.
std::optional<QList<QByteArray>> keptFormats(const QList<QByteArray>& offered)
{
    QList<QByteArray> kept;
    for (const QByteArray& text : textTargets()) {
        if (offered.contains(text)) {
            kept.append(text);
            break;
        }
    }
    // Text offered only in an encoding not read here cannot be put back.
    if (kept.isEmpty() && (offered.contains("TEXT") || offered.contains("COMPOUND_TEXT")))
        return std::nullopt;
    for (const QByteArray& target : offered)
        if (target.contains('/') && !target.startsWith("text/plain"))
            kept.append(target);
    return kept;
}

// Those formats as one pasteboard item, as items() makes it of the clipboard.
QList<PasteboardItem> itemsOf(const QList<X11Selection::Format>& formats)
{
    PasteboardItem item;
    for (const auto& format : formats) {
        if (textTargets().contains(format.target)) {
            const QString text = format.type == "STRING" ? QString::fromLatin1(format.data) : QString::fromUtf8(format.data);
            item.setData(QString::fromLatin1(Pasteboard::typeString), text.toUtf8());
        } else {
            item.setData(ClipboardPasteboard::pasteboardType(QString::fromLatin1(format.target)), format.data);
        }
    }
    if (item.representations.isEmpty())
        return {};
    return {item};
}

} // namespace

// The object behind fetch reports: a dynamic "fetched" method without a moc'd class of its own.
class ClipboardFetches final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void fetched(quint32 requestor, quint32 time, quint64 read) { emit wasFetched(requestor, time, read); }
signals:
    // A read by this window, made at this time of the requestor's (0: not said), the read-th served.
    void wasFetched(quint32 requestor, quint32 time, quint64 read);
};

QString ClipboardPasteboard::mimeType(const QString& type)
{
    for (const auto& [t, m] : typeMap())
        if (t == type)
            return m;
    return type;
}

QString ClipboardPasteboard::pasteboardType(const QString& mime)
{
    for (const auto& [t, m] : typeMap())
        if (m == mime)
            return t;
    return mime;
}

ClipboardPasteboard::ClipboardPasteboard(QClipboard* clipboard, unsigned long resourceMask, std::shared_ptr<X11Connection> x)
    : m_clipboard(clipboard)
    , m_changeCount(std::make_shared<qint64>(0))
    , m_fetches(std::make_shared<ClipboardFetches>())
    , m_resourceMask(resourceMask)
    , m_x(std::move(x))
{
    if (reportsFetches()) {
        m_requestors = std::make_shared<SelectionRequestors>();
        QCoreApplication::instance()->installNativeEventFilter(m_requestors.get());
    }
    QObject::connect(m_clipboard, &QClipboard::changed, m_clipboard, [count = m_changeCount](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++*count;
    });
    // Another program took the clipboard: Qt has let go of our data, and our copy goes too. A
    // large one leaves its memory with the allocator, kept for the rest of the process's life,
    // unless it is given back.
    QObject::connect(m_clipboard, &QClipboard::changed, m_fetches.get(), [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || m_written.isEmpty() || (m_writtenData && m_clipboard->ownsClipboard()))
            return;
        qint64 size = 0;
        for (const PasteboardItem& item : std::as_const(m_written))
            for (const auto& [type, bytes] : item.representations)
                size += bytes.size();
        m_written.clear();
        m_writtenData = nullptr;
        if (size >= largeCopy)
            QTimer::singleShot(0, m_fetches.get(), [] { RequestMemory::giveBack(); });
    });
}

ClipboardPasteboard::~ClipboardPasteboard()
{
    if (m_requestors && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_requestors.get());
    if (m_x && m_clockWindow) {
        XDestroyWindow(m_x->display(), m_clockWindow);
        XFlush(m_x->display());
    }
}

QList<PasteboardItem> ClipboardPasteboard::items() const
{
    const QMimeData* mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return {};
    if (m_writtenData && mime == m_writtenData.data())
        return m_written;
    PasteboardItem item;
    for (const auto& format : mime->formats()) {
        if (format.startsWith(u"text/plain") && item.data(QString::fromLatin1(typeString)))
            continue;
        QByteArray bytes = mime->data(format);
        if (format.startsWith(u"text/plain"))
            bytes = mime->text().toUtf8();
        item.setData(pasteboardType(format.startsWith(u"text/plain") ? QStringLiteral("text/plain") : format), bytes);
    }
    if (item.representations.isEmpty())
        return {};
    return {item};
}

qint64 ClipboardPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    if (items.isEmpty()) {
        m_clipboard->clear(QClipboard::Clipboard);
        m_written.clear();
        m_writtenData = nullptr;
    } else {
        auto* mime = new FetchReportingMimeData(m_fetches, m_requestors);
        for (const auto& [type, bytes] : items.first().representations) {
            if (type == QLatin1String(typeString))
                mime->setText(QString::fromUtf8(bytes));
            else
                mime->setData(mimeType(type), bytes);
        }
        m_clipboard->setMimeData(mime, QClipboard::Clipboard);
        m_written = items;
        m_writtenData = mime;
    }
    // The clipboard's own signal may arrive later or not at all offscreen; count the write now.
    return ++*m_changeCount;
}

bool ClipboardPasteboard::reportsFetches() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::optional<quint32> ClipboardPasteboard::serverTime()
{
    if (!m_x)
        return std::nullopt;
    Display* display = m_x->display();
    if (!m_clockWindow) {
        m_clockWindow = XCreateSimpleWindow(display, m_x->root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_clockWindow, PropertyChangeMask);
    }
    // A change of a property of our own is dated by the server as it makes it.
    XChangeProperty(display, m_clockWindow, m_x->atom("AMBREL_TIMESTAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, m_clockWindow, PropertyChangeMask, &event);
    return quint32(event.xproperty.time);
}

std::optional<quint32> ClipboardPasteboard::passedServerTime()
{
    const auto now = serverTime();
    if (!now)
        return std::nullopt;
    // The server's clock counts milliseconds: once it has moved on, whatever happens from here on
    // (a key sent) is dated later than `now`, and every change of owner so far no later.
    const QDeadlineTimer deadline(std::chrono::milliseconds(100));
    for (auto later = serverTime(); later && *later == *now && !deadline.hasExpired(); later = serverTime()) {
    }
    return now;
}

void ClipboardPasteboard::readItems(std::chrono::milliseconds timeout, QObject* context,
                                    std::function<void(std::optional<QList<PasteboardItem>>)> done)
{
    // Ours, or not X11's: nothing of another program's to wait for.
    if (!reportsFetches() || m_clipboard->ownsClipboard())
        return Pasteboard::readItems(timeout, context, std::move(done));
    X11Selection::readAllAsync("CLIPBOARD", int(timeout.count()), &keptFormats, context,
                               [done = std::move(done)](std::optional<QList<X11Selection::Format>> formats) {
                                   done(formats ? std::optional(itemsOf(*formats)) : std::nullopt);
                               });
}

void ClipboardPasteboard::whenChangesSeenBy(quint32 window, std::chrono::milliseconds timeout, QObject* context,
                                            std::function<void(bool)> done)
{
    if (!m_x || !reportsFetches())
        return Pasteboard::whenChangesSeenBy(window, timeout, context, std::move(done));
    const auto x = m_x;
    const unsigned long ping = x->atom("_NET_WM_PING");
    const unsigned long protocols = x->atom("WM_PROTOCOLS");
    // A program handles the events the server sends it in their order: once it answers a ping
    // sent after the change, it has handled the change (and begun any read it makes then). One
    // that takes no pings cannot be asked.
    const auto taken = x->cardinals(window, "WM_PROTOCOLS");
    if (!taken || !taken->contains(ping))
        return Pasteboard::whenChangesSeenBy(window, timeout, context, std::move(done));
    // The answer goes to the root window, to those listening for its changes (Qt) or its
    // children's (GTK, as the window manager conventions have it).
    x->selectRootEvents(StructureNotifyMask | SubstructureNotifyMask);
    // Dated, so that its answer is told from the answers to the window manager's pings.
    const quint32 stamp = serverTime().value_or(0);
    struct State {
        bool answered = false;
        int listener = 0;
    };
    auto state = std::make_shared<State>();
    QPointer<QObject> alive(context);
    const auto finish = [x, state, alive, done = std::move(done)](bool seen) {
        if (state->answered)
            return;
        state->answered = true;
        x->removeListener(state->listener);
        if (alive)
            done(seen);
    };
    const unsigned long root = x->root();
    state->listener = x->addListener([finish, protocols, ping, root, window, stamp](const XEvent& event) {
        const XClientMessageEvent& message = event.xclient;
        if (event.type == ClientMessage && message.window == root && message.message_type == protocols && message.format == 32
            && (unsigned long)message.data.l[0] == ping && quint32(message.data.l[1]) == stamp
            && quint32(message.data.l[2]) == window)
            finish(true);
    });
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = long(stamp);
    event.xclient.data.l[2] = long(window);
    const bool sent = x->checked([&] { XSendEvent(x->display(), window, False, NoEventMask, &event); }) == 0;
    // Timed on the connection, which outlives the context: the listener goes whatever happens.
    QTimer::singleShot(sent ? timeout : std::chrono::milliseconds(0), Qt::PreciseTimer, x.get(), [finish] { finish(false); });
}

void ClipboardPasteboard::whenFetched(std::chrono::milliseconds timeout, std::optional<quint32> byOwnerOf, QObject* context,
                                      std::function<void(bool)> done)
{
    if (!reportsFetches())
        return Pasteboard::whenFetched(timeout, byOwnerOf, context, std::move(done));
    // Only a read begun after this call answers it. One served before it is not heard, even when
    // its report comes later; and one its requestor dates (by the event that made it ask, or by
    // the server's time as it asked) no later than now was begun before. A program that reads the
    // clipboard whenever its owner changes, once it has taken in the change (whenChangesSeenBy),
    // has begun that read by now.
    const quint64 since = m_requestors ? m_requestors->reads : 0;
    const std::optional<quint32> before = passedServerTime();
    auto answered = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto answer = [answered, connection, done](bool fetched) {
        if (*answered)
            return;
        *answered = true;
        QObject::disconnect(*connection);
        done(fetched);
    };
    // The server hands each client a range of identifiers (the same mask for all): a window of
    // the program asked about shares the bits above the mask with it.
    const unsigned long mask = m_resourceMask;
    *connection = QObject::connect(static_cast<ClipboardFetches*>(m_fetches.get()), &ClipboardFetches::wasFetched, context,
                                   [answer, byOwnerOf, mask, since, before](quint32 by, quint32 time, quint64 read) {
                                       if (read <= since)
                                           return;
                                       // Server time wraps around: the difference tells which came first.
                                       if (before && time != 0 && qint32(time - *before) <= 0)
                                           return;
                                       if (!byOwnerOf || mask == 0 || (by != 0 && (by & ~mask) == (*byOwnerOf & ~mask)))
                                           answer(true);
                                   });
    QTimer::singleShot(timeout, Qt::PreciseTimer, context, [answer] { answer(false); });
}

FilePasteboard::FilePasteboard(QString filePath)
    : m_path(std::move(filePath))
{
}

namespace {

Q_LOGGING_CATEGORY(lcFilePasteboard, "com.corvish.app.Pasteboard")

// The contents of a file an earlier version wrote: {"changeCount":N,"items":[[{"data":base64,
// "type":text},...],...]}.
bool readDocument(const QByteArray& bytes, qint64& changeCount, QList<PasteboardItem>& items)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    changeCount = root.value(u"changeCount").toInteger();
    for (const auto& itemValue : root.value(u"items").toArray()) {
        PasteboardItem item;
        for (const auto& repValue : itemValue.toArray()) {
            const QJsonObject rep = repValue.toObject();
            item.representations.append({rep.value(u"type").toString(),
                                         QByteArray::fromBase64(rep.value(u"data").toString().toLatin1())});
        }
        items << item;
    }
    return true;
}

// A decimal count up to the line feed at or after `at`, which moves past it.
std::optional<qint64> countAt(const QByteArray& bytes, qsizetype& at, char end = '\n')
{
    const qsizetype stop = bytes.indexOf(end, at);
    if (stop <= at || stop - at > 18)
        return std::nullopt;
    qint64 value = 0;
    for (qsizetype i = at; i < stop; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return std::nullopt;
        value = value * 10 + (bytes[i] - '0');
    }
    at = stop + 1;
    return value;
}

// The contents in the form FilePasteboard writes, checked against the file's size at every step.
bool readCurrent(const QByteArray& bytes, qint64& changeCount, QList<PasteboardItem>& items)
{
    const QByteArray head(FilePasteboard::head);
    if (!bytes.startsWith(head))
        return false;
    qsizetype at = head.size();
    const auto count = countAt(bytes, at);
    const auto itemCount = count ? countAt(bytes, at) : std::nullopt;
    // Every item takes two bytes at least: no count may promise more than the file holds.
    if (!itemCount || *itemCount > bytes.size() / 2)
        return false;
    QList<PasteboardItem> read;
    read.reserve(*itemCount);
    for (qint64 i = 0; i < *itemCount; ++i) {
        const auto representations = countAt(bytes, at);
        if (!representations || *representations > bytes.size() / 4)
            return false;
        PasteboardItem item;
        item.representations.reserve(*representations);
        for (qint64 r = 0; r < *representations; ++r) {
            const auto typeSize = countAt(bytes, at, ' ');
            const auto dataSize = typeSize ? countAt(bytes, at) : std::nullopt;
            if (!dataSize || *typeSize > bytes.size() - at || *dataSize >= bytes.size() - at - *typeSize
                || bytes[at + *typeSize + *dataSize] != '\n')
                return false;
            item.representations.append({QString::fromUtf8(bytes.constData() + at, *typeSize),
                                         QByteArray(bytes.constData() + at + *typeSize, *dataSize)});
            at += *typeSize + *dataSize + 1;
        }
        read.append(std::move(item));
    }
    if (at != bytes.size())
        return false;
    changeCount = *count;
    items = std::move(read);
    return true;
}

} // namespace

FilePasteboard::Contents FilePasteboard::read() const
{
    Contents c;
    const auto bytes = StateFile::read(m_path, maximumFileSize);
    if (!bytes) {
        if (bytes.error() != StateFile::Refusal::missing)
            qCWarning(lcFilePasteboard) << "a pasteboard file is not a plain file of a pasteboard's size: it holds nothing";
        return c;
    }
    if (bytes->isEmpty())
        return c;
    if (!readCurrent(*bytes, c.changeCount, c.items) && !readDocument(*bytes, c.changeCount, c.items)) {
        qCWarning(lcFilePasteboard) << "a pasteboard file holds no pasteboard: it holds nothing";
        return {};
    }
    return c;
}

namespace {

// The change count from the head of a pasteboard file without reading its items: either form;
// none when the file does not start either way.
std::optional<qint64> leadingChangeCount(const QString& path)
{
    const auto start = StateFile::readHead(path, 64);
    if (!start)
        return 0;
    const QByteArray head(FilePasteboard::head);
    qsizetype at = head.size();
    if (start->startsWith(head))
        return countAt(*start, at);
    static const QByteArray document = "{\"changeCount\":";
    if (!start->startsWith(document))
        return std::nullopt;
    at = document.size();
    return countAt(*start, at, ',');
}

} // namespace

qint64 FilePasteboard::changeCount() const
{
    if (const auto count = leadingChangeCount(m_path))
        return *count;
    return read().changeCount;
}

QList<PasteboardItem> FilePasteboard::items() const
{
    return read().items;
}

qint64 FilePasteboard::writeItems(const QList<PasteboardItem>& items)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    // Two processes writing at once must not lose a change count.
    const StateFile::FolderLock lock(folder);
    const qint64 next = changeCount() + 1;
    // Written as it goes, without a copy of the whole: a cut may name a great many files.
    const bool written = StateFile::replace(m_path, [&](int fd) {
        QByteArray chunk = head + QByteArray::number(next) + '\n' + QByteArray::number(items.size()) + '\n';
        bool ok = true;
        const auto flush = [&](qsizetype above) {
            if (chunk.size() > above) {
                ok = ok && StateFile::writeAll(fd, chunk.constData(), chunk.size());
                chunk.resize(0);
            }
        };
        for (const PasteboardItem& item : items) {
            chunk += QByteArray::number(item.representations.size()) + '\n';
            for (const auto& [type, bytes] : item.representations) {
                const QByteArray typeBytes = type.toUtf8();
                chunk += QByteArray::number(typeBytes.size()) + ' ' + QByteArray::number(bytes.size()) + '\n';
                chunk += typeBytes;
                // Large data goes as it is, not through the chunk.
                if (bytes.size() > (1 << 16)) {
                    flush(0);
                    ok = ok && StateFile::writeAll(fd, bytes.constData(), bytes.size());
                } else {
                    chunk += bytes;
                }
                chunk += '\n';
            }
            flush(1 << 20);
        }
        flush(0);
        return ok;
    });
    return written ? next : next - 1;
}

DesktopPasteboards::DesktopPasteboards(QString folder)
    : m_folder(std::move(folder))
{
    auto x = X11Connection::shared();
    int eventBase = 0;
    int errorBase = 0;
    if (!x || !XFixesQueryExtension(x->display(), &eventBase, &errorBase))
        return;
    m_x = x;
    const auto primary = x->atom("PRIMARY");
    XFixesSelectSelectionInput(x->display(), x->root(), primary,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(x->display());
    m_listener = x->addListener([changes = m_primaryChanges, eventBase, primary](const XEvent& event) {
        if (event.type != eventBase + XFixesSelectionNotify)
            return;
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.selection != primary)
            return;
        ++changes->count;
        // A taking is dated by its holder's time of taking, not by when its notice was sent or
        // handled; a holder going away, by when it went. Enough kept for the changes between a
        // press and the moment this process judges them.
        const bool taken = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None;
        changes->times.push_back(quint32(taken ? notify.selection_timestamp : notify.timestamp));
        if (changes->times.size() > 64)
            changes->times.pop_front();
    });
}

qint64 DesktopPasteboards::selectionBufferChangeCountAt(quint64 serverTime) const
{
    // The server's time is 32 bits wide and wraps: later is a positive difference. The dates of a
    // taking and of a loss come from two clocks, so all kept are looked at, not up to the first earlier.
    const auto& times = m_primaryChanges->times;
    return m_primaryChanges->count
        - std::count_if(times.begin(), times.end(), [at = quint32(serverTime)](quint32 t) { return qint32(t - at) >= 0; });
}

bool DesktopPasteboards::selectionBufferHeldByOwnerOf(quint32 window) const
{
    if (!m_x || window == 0)
        return false;
    const Window owner = XGetSelectionOwner(m_x->display(), m_x->atom("PRIMARY"));
    if (owner == None)
        return false;
    // The server hands each client a range of identifiers: the bits above the mask name the client
    // (the mask is the connection's resource mask, kept in the display's fourth private field).
    const unsigned long mask = reinterpret_cast<_XPrivDisplay>(m_x->display())->private4;
    return (owner & ~mask) == (Window(window) & ~mask);
}

DesktopPasteboards::~DesktopPasteboards()
{
    if (m_x)
        m_x->removeListener(m_listener);
}

void DesktopPasteboards::readSelectionBufferText(QObject* context, const SelectionBufferRead& read,
                                                 std::function<void(std::optional<SelectionBufferText>)> done)
{
    if (!m_x)
        return Pasteboards::readSelectionBufferText(context, read, std::move(done));
    // Event time stamps are the server's, 32 bits wide.
    X11Selection::ReadOptions options;
    if (read.takenSince)
        options.takenSince = quint32(*read.takenSince);
    options.limit = read.limit;
    X11Selection::readAsync("PRIMARY", selectionReadTimeoutMs, options, context,
                            [x = m_x, done = std::move(done)](std::optional<X11Selection::TextRead> text) {
                                // Every taking of the selection that came before its holder's answer
                                // is counted before the answer is handed on: a holder takes it, then
                                // answers, so a round trip on our own connection brings that news.
                                XSync(x->display(), False);
                                x->dispatch();
                                if (!text)
                                    return done(std::nullopt);
                                done(SelectionBufferText{std::move(text->text), text->complete,
                                                         text->takenAt ? std::optional<quint64>(*text->takenAt) : std::nullopt});
                            });
}

std::shared_ptr<Pasteboard> DesktopPasteboards::general()
{
    if (!m_general)
        m_general = std::make_shared<ClipboardPasteboard>(
            QGuiApplication::clipboard(), m_x ? reinterpret_cast<_XPrivDisplay>(m_x->display())->private4 : 0, m_x);
    return m_general;
}

std::shared_ptr<Pasteboard> DesktopPasteboards::named(const QString& name)
{
    QMutexLocker lock(&m_namedMutex);
    auto& p = m_named[name];
    if (!p) {
        QString safe = name;
        safe.replace(u'/', u'_');
        p = std::make_shared<FilePasteboard>(m_folder + u'/' + safe + QStringLiteral(".json"));
    }
    return p;
}

} // namespace Platform

#include "DesktopPasteboards.moc"
