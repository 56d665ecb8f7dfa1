/*
 * Answers accessibility questions about other applications on an X11 desktop: the window manager's
 * lists (through EwmhWindows) tell which process owns the active window or the window at a point,
 * and AtSpiClient then asks that process's accessible objects over the accessibility bus. Handles
 * and windows of this process are answered by m_own instead of over the bus. Caches keyed by
 * process id or bus service (applications, text units, coordinate scales, focus hints) save round
 * trips, and a call failing as an invalid element makes the application be looked up again once. A
 * write first reads the field's whole text, so that a change the field cuts, refuses or half
 * applies can be put back; the asynchronous paths chain D-Bus replies through lambdas that stop
 * once their QPointer targets are gone.
 */
#include "Platform/Desktop/DesktopAccessibility.h"

#include "Platform/Desktop/EwmhWindows.h"
#include "Platform/Desktop/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform {
namespace {

// AT-SPI role numbers as GetRole answers them, for the roles roleName maps; rolePasswordText is
// declared in AtSpiClient and used from there.
constexpr uint roleCheckBox = 7, roleComboBox = 11, roleDialog = 16, roleFiller = 20, roleFrame = 23, roleIcon = 26,
               roleImage = 27, roleLabel = 29, roleList = 31, roleMenu = 33, roleMenuBar = 34, roleMenuItem = 35,
               rolePageTabList = 38, rolePanel = 39, rolePopupMenu = 41, rolePushButton = 43, roleRadioButton = 44,
               roleScrollBar = 48, roleSlider = 51, roleSplitPane = 53, roleTable = 55, roleTerminal = 60, roleText = 61,
               roleToolBar = 63, roleTree = 65, roleTreeTable = 66, roleWindow = 69, roleParagraph = 73, roleEntry = 79,
               roleDocumentFrame = 82, roleDocumentText = 92, roleDocumentWeb = 95, roleStatic = 116;
// A bit of the same 64-bit state set as AtSpiClient::State, read only in this file: it decides
// between AXTextArea and AXTextField and picks the edit strategy of a write.
constexpr int stateMultiLine = 17;

// Callers give logical points and X11 gives device pixels; this ratio converts between them, and
// it is 1 when there is no primary screen. With a ratio of 2, elementAt turns the logical point
// (100, 50) into the device point (200, 100).
double pixelRatio()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

// Both the corner and the size are divided by the primary screen's ratio: at ratio 2, QRect(200,
// 100, 40, 20) becomes QRectF(100, 50, 20, 10).
QRectF fromDevice(const QRect& r)
{
    const double ratio = pixelRatio();
    return QRectF(QPointF(r.topLeft()) / ratio, QSizeF(r.size()) / ratio);
}

// Tests bit `state` of a 64-bit state set, so `state` must lie in 0..63; for example a set of
// 0x1000 has bit 12, stateFocused.
bool has(quint64 states, int state)
{
    return (states >> state) & 1;
}

} // namespace

// Without an X11 connection there are no window lists: m_windows stays null, client() returns
// null, and every query that needs them answers notTrusted.
DesktopAccessibility::DesktopAccessibility(std::shared_ptr<X11Connection> connection, QObject* parent)
    : Accessibility(parent)
    , m_x(std::move(connection))
{
    if (m_x)
        m_windows = std::make_unique<EwmhWindows>(m_x);
}

DesktopAccessibility::~DesktopAccessibility() = default;

// The bus is looked for again on each call until it is found, and each failed attempt may wait up
// to callTimeout; once connected, m_client is kept for good. Turning on keepReadsForOneTurn right
// after the connection means all later reads through this client are memoized within one turn of
// the main loop. Callers treat a null return as notTrusted or fall back to the base class.
const AtSpiClient* DesktopAccessibility::client() const
{
    if (!m_x)
        return nullptr;
    // The bus may come up after us (it starts on first use): look again until it is there.
    if (!m_client) {
        m_client = AtSpiClient::connect(callTimeout);
        if (m_client)
            m_client->keepReadsForOneTurn();
    }
    return m_client ? &*m_client : nullptr;
}

// All three must hold: an X11 connection, IsEnabled answering true on the session bus (no answer
// counts as false), and the accessibility bus reachable. isEnabled may wait up to launcherTimeout,
// since the bus launcher starts on first use.
bool DesktopAccessibility::isTrusted() const
{
    return m_x && AtSpiClient::isEnabled().value_or(false) && client();
}

// Returns the state found before asking: setting IsEnabled only turns accessibility on for the
// session, and a later isTrusted is what sees the result. Nothing is set without an X11
// connection.
bool DesktopAccessibility::promptForTrust()
{
    const bool trusted = isTrusted();
    if (!trusted && m_x)
        AtSpiClient::setEnabled(true);
    return trusted;
}

// Only meaningful right after a failed call: after a success the error is empty, which failureOf
// maps to cannotComplete.
Accessibility::Failure DesktopAccessibility::lastFailure() const
{
    return failureOf(AtSpiClient::lastError());
}

// Error names are matched by suffix, so the same name under any prefix maps alike; for example
// org.freedesktop.DBus.Error.NoReply gives timedOut and org.freedesktop.DBus.Error.ServiceUnknown
// gives invalidElement. An empty or unknown name gives cannotComplete.
Accessibility::Failure DesktopAccessibility::failureOf(const QString& error)
{
    if (error.endsWith(u".NoReply") || error.endsWith(u".Timeout") || error.endsWith(u".TimedOut"))
        return Failure::timedOut;
    if (error.endsWith(u".ServiceUnknown") || error.endsWith(u".UnknownObject") || error.endsWith(u".NameHasNoOwner"))
        return Failure::invalidElement;
    if (error.endsWith(u".UnknownMethod") || error.endsWith(u".UnknownInterface") || error.endsWith(u".UnknownProperty"))
        return Failure::noValue;
    return Failure::cannotComplete;
}

// The unit of text offsets is cached per bus service, since it depends on the application and not
// on the element, so only the first element asked about in an application costs the round trip.
// Callers have checked client() before reaching this.
AtSpiClient::Units DesktopAccessibility::units(const Element& e) const
{
    auto it = m_units.constFind(e.service);
    if (it != m_units.constEnd())
        return *it;
    const AtSpiClient::Units u = client()->units(e);
    m_units.insert(e.service, u);
    return u;
}

// Tries in order: the cached focus hint for the application, then a search under its active
// window, then the same search after looking the application up again.
std::expected<AccessibilityElement, Accessibility::Failure> DesktopAccessibility::focusedElement()
{
    if (!m_windows)
        return std::unexpected(Failure::notTrusted);
    // The window manager's active window gives the owning process; a process id of 0 or less means
    // the owner is not known.
    const auto active = m_windows->activeWindow();
    const auto owner = active ? m_windows->client(*active) : std::nullopt;
    if (!owner || owner->processID <= 0)
        return std::unexpected(Failure::noValue);
    // Our own windows are answered in process, not over the bus, which would ask this same
    // process.
    if (owner->processID == QCoreApplication::applicationPid())
        return m_own.focusedElement();
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    auto app = application(owner->processID);
    if (!app)
        return std::unexpected(Failure::noValue); // the application does not expose its interface
    // The object last pressed or found focused in this application usually still is: one question
    // instead of a walk.
    if (const auto hint = m_focusHints.constFind(app->service); hint != m_focusHints.constEnd()) {
        // The hint counts only while it is both focused and showing; an object focused in a hidden
        // page falls through to the full search.
        const auto states = c->states(*hint);
        if (states && has(*states, AtSpiClient::stateFocused) && has(*states, AtSpiClient::stateShowing)) {
            // A part of the focused object may say it has the focus too (the viewport of a Qt text
            // edit): the focus is the outermost object that says so.
            Element focus = *hint;
            // At most four parent questions: the walk stops at the first parent that is not
            // focused or does not answer. For a focused viewport inside a focused text edit inside
            // an unfocused scroll area, the result is the text edit.
            for (int depth = 0; depth < 4; ++depth) {
                const auto parent = c->parent(focus);
                const auto above = parent ? c->states(*parent) : std::nullopt;
                if (!above || !has(*above, AtSpiClient::stateFocused))
                    break;
                focus = *parent;
            }
            // The hint itself is left as the inner object, so the next call repeats the same short
            // walk upward.
            return handle(focus);
        }
    }
    // The full search under the application's active window, which costs many more round trips
    // than the hint.
    auto focused = c->focused(*app);
    if (!focused && lastFailure() == Failure::invalidElement) {
        // The remembered application is gone (the process id came back for another program).
        app = application(owner->processID, true);
        focused = app ? c->focused(*app) : std::nullopt;
    }
    if (!focused) // an application busy past our patience says nothing yet
        return std::unexpected(lastFailure() == Failure::timedOut ? Failure::timedOut : Failure::noValue);
    // What the search found becomes the first object tried next time for this application.
    m_focusHints.insert(focused->service, *focused);
    return handle(*focused);
}

// Root objects are cached by process id. With fresh, or when nothing is cached, the entry is
// removed and asked for again; a process that exposes nothing is not cached, so each later call
// asks again.
std::optional<AtSpiClient::Element> DesktopAccessibility::application(qint64 processID, bool fresh) const
{
    if (!fresh) {
        const auto it = m_applications.constFind(processID);
        if (it != m_applications.constEnd())
            return *it;
    }
    m_applications.remove(processID);
    const auto app = client()->application(processID);
    if (app)
        m_applications.insert(processID, *app);
    return app;
}

// Estimates how many device pixels an application's own coordinate unit spans. It is cached per
// service only once both widths are known, so an application whose windows are not yet showing is
// measured again on the next call.
double DesktopAccessibility::scale(const Element& e) const
{
    const auto known = m_scales.constFind(e.service);
    if (known != m_scales.constEnd())
        return *known;
    const AtSpiClient* c = client();
    const auto pid = c ? c->processID(e.service) : std::nullopt;
    if (!pid || !m_windows)
        return 1.0;
    // The widest showing window on the bus against the widest window of the process on screen.
    int logical = 0;
    // The root's children are the application's top-level windows; each costs a states and an
    // extents question, and only showing ones count.
    for (const Element& top : c->children({e.service, QStringLiteral("/org/a11y/atspi/accessible/root")})) {
        const auto states = c->states(top);
        const auto extents = c->extents(top);
        if (states && has(*states, AtSpiClient::stateShowing) && extents)
            logical = std::max(logical, extents->width());
    }
    int device = 0;
    // The window manager's frames are in device pixels; the widest frame of the same process is
    // compared with the widest window the application reports.
    for (const auto& window : m_windows->stacking())
        if (window.processID == *pid)
            device = std::max(device, window.frame.width());
    if (logical <= 0 || device <= 0)
        return 1.0; // not known yet: asked again next time
    // Window decorations make the screen's frame a little wider: quarter steps.
    const double ratio = std::max(1.0, std::round(double(device) / double(logical) * 4.0) / 4.0);
    m_scales.insert(e.service, ratio);
    return ratio;
}

// The application's rectangle is scaled to device pixels, then divided by the screen ratio to
// logical ones. With scale 2 and ratio 1, (10, 20, 30, 40) becomes (20, 40, 60, 80); each
// coordinate is rounded on its own, so position and size may each move by a pixel.
QRectF DesktopAccessibility::toScreen(const Element& e, const QRect& r) const
{
    const double s = scale(e);
    if (s == 1.0)
        return fromDevice(r);
    return fromDevice(QRect(QPoint(qRound(r.x() * s), qRound(r.y() * s)), QSize(qRound(r.width() * s), qRound(r.height() * s))));
}

// Needs m_windows, which elementAt checks first. The pair is the owning process and that window's
// frame in device pixels, used to keep the search to the window that is really on top.
std::optional<std::pair<qint64, QRect>> DesktopAccessibility::windowAt(QPoint devicePoint) const
{
    // As the server stacks them: a window the window manager leaves alone (an override-redirect
    // terminal, a popup) is not in its list, and the application under it is not what is there.
    const auto top = m_windows->topLevelAt(devicePoint);
    if (!top)
        return std::nullopt;
    return std::pair{top->processID, top->frame};
}

std::expected<AccessibilityElement, Accessibility::Failure> DesktopAccessibility::elementAt(const QPointF& point)
{
    if (!m_windows)
        return std::unexpected(Failure::notTrusted);
    // Logical to device pixels, rounded to the nearest pixel: at ratio 1, (100.4, 50.6) becomes
    // (100, 51).
    const QPoint device = (point * pixelRatio()).toPoint();
    const auto top = windowAt(device);
    const auto pid = top ? std::optional(top->first) : std::nullopt;
    if (!pid || *pid <= 0)
        return std::unexpected(Failure::noValue);
    if (*pid == QCoreApplication::applicationPid())
        return m_own.elementAt(point);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    // An application too busy to answer in time is told apart from one with nothing there: it
    // may be asked again.
    const auto nothing = [this] { return lastFailure() == Failure::timedOut ? Failure::timedOut : Failure::noValue; };
    auto app = application(*pid);
    if (!app)
        return std::unexpected(nothing());
    // Of its windows there, the one on top: the bus lists an application's windows in no
    // particular order, and one may lie over another.
    auto at = [&](const Element& application) {
        // An application with its own scale gets the point and frame in its units: with s = 2, the
        // device point (800, 600) becomes (400, 300) and a 1600×1200 frame at (0, 0) becomes
        // 800×600.
        const double s = scale(application);
        if (s == 1.0)
            return c->at(application, device, top->second);
        const QRect frame(QPointF(QPointF(top->second.topLeft()) / s).toPoint(), QSizeF(QSizeF(top->second.size()) / s).toSize());
        return c->at(application, (QPointF(device) / s).toPoint(), frame);
    };
    auto found = at(*app);
    // Retried once with a fresh lookup, since the cached root may belong to a process that is gone
    // and whose id now belongs to another.
    if (!found && lastFailure() == Failure::invalidElement) {
        app = application(*pid, true);
        found = app ? at(*app) : std::nullopt;
    }
    if (!found)
        return std::unexpected(nothing());
    // The element under the point becomes the first candidate focusedElement checks for this
    // application, and the object askFocusedApplication asks.
    m_focusHints.insert(found->service, *found);
    return handle(*found);
}

// Maps an AT-SPI role number, and for plain text its multi-line state, to the role names the
// attribute interface uses; any role not listed here gives AXUnknown. The password role reads as a
// text field here, and only its subrole marks it as secure.
QString DesktopAccessibility::roleName(uint role, quint64 states)
{
    switch (role) {
    case AtSpiClient::rolePasswordText:
    case roleEntry:
        return QStringLiteral("AXTextField");
    case roleText:
        // Qt marks only the multi-line ones.
        return has(states, stateMultiLine) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case roleTerminal:
    case roleDocumentText:
        return QStringLiteral("AXTextArea");
    case roleLabel:
    case roleParagraph:
    case roleStatic:
        return QStringLiteral("AXStaticText");
    case roleDocumentFrame:
    case roleDocumentWeb:
        return QStringLiteral("AXWebArea");
    case roleComboBox:
        return QStringLiteral("AXComboBox");
    case rolePushButton:
        return QStringLiteral("AXButton");
    case roleFrame:
    case roleWindow:
    case roleDialog:
        return QStringLiteral("AXWindow");
    case roleScrollBar:
        return QStringLiteral("AXScrollBar");
    case roleSlider:
        return QStringLiteral("AXSlider");
    case roleToolBar:
        return QStringLiteral("AXToolbar");
    case roleMenuBar:
        return QStringLiteral("AXMenuBar");
    case roleMenu:
    case rolePopupMenu:
        return QStringLiteral("AXMenu");
    case roleMenuItem:
        return QStringLiteral("AXMenuItem");
    case roleCheckBox:
        return QStringLiteral("AXCheckBox");
    case roleRadioButton:
        return QStringLiteral("AXRadioButton");
    case rolePageTabList:
        return QStringLiteral("AXTabGroup");
    case roleSplitPane:
        return QStringLiteral("AXSplitter");
    case roleImage:
    case roleIcon:
        return QStringLiteral("AXImage");
    case roleList:
        return QStringLiteral("AXList");
    case roleTable:
    case roleTree:
    case roleTreeTable:
        return QStringLiteral("AXTable");
    case rolePanel:
    case roleFiller:
        return QStringLiteral("AXGroup");
    default:
        return QStringLiteral("AXUnknown");
    }
}

// Counts the code points in the first utf16Offset UTF-16 units of the text, a negative offset
// counting as 0. For "a😀b", whose emoji takes two UTF-16 units, offset 3 covers "a😀" and gives 2;
// an offset past the end counts the whole text.
int DesktopAccessibility::toCodePoints(const QString& text, qint64 utf16Offset)
{
    return AtSpiClient::length(text.left(qMax<qint64>(0, utf16Offset)), AtSpiClient::Units::codePoints);
}

// In the application's own units, (n, n) when nothing is selected; a failure is taken from the
// last error of the call.
std::expected<QPair<int, int>, Accessibility::Failure> DesktopAccessibility::selection(const Element& e) const
{
    const auto range = client()->selection(e);
    if (!range)
        return std::unexpected(lastFailure());
    return *range;
}

// Returns location and length in UTF-16 units. A code-point application's range is measured by
// reading the text before it and the text inside it, two reads: for "😀ab" with range 1..3, the
// text before is "😀" of size 2 and the inside "ab" of size 2, giving {2, 2}.
std::expected<TextRange, Accessibility::Failure> DesktopAccessibility::toUtf16(const Element& e, int start, int end) const
{
    if (units(e) == AtSpiClient::Units::utf16)
        return TextRange{start, end - start};
    // Counted from the text itself, which is read only while that is quick.
    if (end > convertibleLength)
        return std::unexpected(Failure::cannotComplete);
    const auto before = client()->text(e, 0, start);
    const auto inside = client()->text(e, start, end);
    if (!before || !inside)
        return std::unexpected(lastFailure());
    return TextRange{before->size(), inside->size()};
}

std::expected<QString, Accessibility::Failure> DesktopAccessibility::stringAttribute(const AccessibilityElement& handle,
                                                                                     const QString& name)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.stringAttribute(handle, name);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    const Element e = element(handle);
    // The role and the subrole come from the same GetRole question.
    if (name == QLatin1String(roleAttribute) || name == QLatin1String(subroleAttribute)) {
        const auto role = c->role(e);
        if (!role)
            return std::unexpected(lastFailure());
        if (name == QLatin1String(subroleAttribute)) {
            // Only the password role has a subrole; every other role answers noValue.
            if (*role == AtSpiClient::rolePasswordText)
                return QString::fromLatin1(secureTextFieldSubrole);
            return std::unexpected(Failure::noValue);
        }
        // States that do not answer count as none, so a plain text role then reads as a
        // single-line AXTextField.
        return roleName(*role, c->states(e).value_or(0));
    }
    if (name == QLatin1String(selectedTextAttribute)) {
        const auto range = selection(e);
        if (!range)
            return std::unexpected(range.error());
        // An empty selection answers an empty string without reading any text.
        if (range->first == range->second)
            return QString();
        const auto text = c->text(e, range->first, range->second);
        if (!text)
            return std::unexpected(lastFailure());
        return *text;
    }
    if (name == QLatin1String(valueAttribute)) {
        // An end offset of -1 asks for the text up to its end, as AT-SPI's GetText takes it, so
        // the value is the whole text.
        const auto text = c->text(e, 0, -1);
        if (!text)
            return std::unexpected(lastFailure());
        return *text;
    }
    return std::unexpected(Failure::noValue);
}

// Only the selected range is offered; it is read in the application's units and then converted by
// toUtf16.
std::expected<TextRange, Accessibility::Failure> DesktopAccessibility::rangeAttribute(const AccessibilityElement& handle,
                                                                                     const QString& name)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.rangeAttribute(handle, name);
    if (!client())
        return std::unexpected(Failure::notTrusted);
    if (name != QLatin1String(selectedTextRangeAttribute))
        return std::unexpected(Failure::noValue);
    const Element e = element(handle);
    const auto range = selection(e);
    if (!range)
        return std::unexpected(range.error());
    return toUtf16(e, range->first, range->second);
}

// Only the frame is offered: the object's extents in the application's screen coordinates,
// converted by toScreen.
std::expected<QRectF, Accessibility::Failure> DesktopAccessibility::rectAttribute(const AccessibilityElement& handle,
                                                                                 const QString& name)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.rectAttribute(handle, name);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    if (name != QLatin1String(frameAttribute))
        return std::unexpected(Failure::noValue);
    const auto frame = c->extents(element(handle));
    if (!frame)
        return std::unexpected(lastFailure());
    return toScreen(element(handle), *frame);
}

std::expected<AccessibilityElement, Accessibility::Failure> DesktopAccessibility::elementAttribute(
    const AccessibilityElement& handle, const QString& name)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.elementAttribute(handle, name);
    if (!client())
        return std::unexpected(Failure::notTrusted);
    // The focused element is the one of the whole desktop, whichever handle is asked.
    if (name == QLatin1String(focusedElementAttribute))
        return focusedElement();
    if (name == QLatin1String(parentAttribute)) {
        const auto parent = client()->parent(element(handle));
        if (!parent)
            return std::unexpected(AtSpiClient::lastError().isEmpty() ? Failure::noValue : lastFailure());
        return DesktopAccessibility::handle(*parent);
    }
    return std::unexpected(Failure::noValue);
}

std::expected<QStringList, Accessibility::Failure> DesktopAccessibility::attributeNames(const AccessibilityElement& handle)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.attributeNames(handle);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    const Element e = element(handle);
    const QStringList interfaces = c->interfaces(e);
    // An empty list with no error is an object without interfaces, which still gets the role and
    // parent names.
    if (interfaces.isEmpty() && !AtSpiClient::lastError().isEmpty())
        return std::unexpected(lastFailure());
    QStringList names{QString::fromLatin1(roleAttribute)};
    // A role that does not answer compares unequal, so the subrole is then left out of the list
    // without an error.
    if (c->role(e) == AtSpiClient::rolePasswordText)
        names << QString::fromLatin1(subroleAttribute);
    names << QString::fromLatin1(parentAttribute);
    if (interfaces.contains(u"org.a11y.atspi.Component"))
        names << QString::fromLatin1(frameAttribute);
    if (interfaces.contains(u"org.a11y.atspi.Text"))
        names << QString::fromLatin1(valueAttribute) << QString::fromLatin1(selectedTextAttribute)
              << QString::fromLatin1(selectedTextRangeAttribute) << QString::fromLatin1(numberOfCharactersAttribute)
              << QString::fromLatin1(boundsForRangeAttribute);
    return names;
}

std::expected<QRectF, Accessibility::Failure> DesktopAccessibility::boundsForRange(const AccessibilityElement& handle,
                                                                                  const TextRange& range)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.boundsForRange(handle, range);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    const Element e = element(handle);
    int start = int(range.location), end = int(range.location + range.length);
    // Each code point takes one or two UTF-16 units, so reading `end` code points covers at least
    // `end` UTF-16 units. For "😀ab" with location 2 and length 2, the read gives "😀ab", start
    // becomes toCodePoints(text, 2) = 1 and end toCodePoints(text, 4) = 3.
    if (units(e) == AtSpiClient::Units::codePoints) {
        // As many code points as the range has UTF-16 units reach at least its end.
        if (end > convertibleLength)
            return std::unexpected(Failure::cannotComplete);
        const auto text = c->text(e, 0, end);
        if (!text)
            return std::unexpected(lastFailure());
        start = toCodePoints(*text, range.location);
        end = toCodePoints(*text, range.location + range.length);
    }
    // Screen coordinates: the window-relative variant is wrong in some toolkits.
    if (end - start <= longRange) {
        const auto bounds = c->rangeExtents(e, start, end);
        if (!bounds)
            return std::unexpected(lastFailure());
        return toScreen(e, *bounds);
    }
    // An application lays out the whole of a long range to measure it (a few megabytes keep it
    // busy for many seconds): its first and last characters tell where it lies, the lines between
    // as wide as the element.
    const auto first = c->rangeExtents(e, start, start + 1);
    const auto last = first ? c->rangeExtents(e, end - 1, end) : std::nullopt;
    if (!first || !last)
        return std::unexpected(lastFailure());
    // The first and last characters' boxes are united; when the last lies below the first, the
    // range spans lines, so the box is widened to the element's frame. A first box (100, 10)–(110,
    // 20) and last (20, 50)–(30, 60) unite to (20, 10)–(110, 60), and then take the frame's left
    // and right.
    QRect bounds = first->united(*last);
    if (last->top() > first->bottom())
        if (const auto frame = c->extents(e)) {
            bounds.setLeft(std::min(bounds.left(), frame->left()));
            bounds.setRight(std::max(bounds.right(), frame->right()));
        }
    return toScreen(e, bounds);
}

std::expected<Accessibility::TextPart, Accessibility::Failure> DesktopAccessibility::selectedTextPart(
    const AccessibilityElement& handle, qint64 limit)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.selectedTextPart(handle, limit);
    return selectedTextAt(handle, limit, false);
}

std::expected<Accessibility::TextPart, Accessibility::Failure> DesktopAccessibility::selectedTextEnd(
    const AccessibilityElement& handle, qint64 limit)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.selectedTextEnd(handle, limit);
    return selectedTextAt(handle, limit, true);
}

// Reads at most `limit` application units from the start of the selection, or from its end when
// atTheEnd. For selection (10, 100) and limit 20 it reads 10..30, or 80..100 at the end; `whole`
// tells partOf or endOf that what was read is the entire selection.
std::expected<Accessibility::TextPart, Accessibility::Failure> DesktopAccessibility::selectedTextAt(
    const AccessibilityElement& handle, qint64 limit, bool atTheEnd)
{
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    const Element e = element(handle);
    const auto range = selection(e);
    if (!range)
        return std::unexpected(range.error());
    if (range->first == range->second)
        return TextPart{};
    // As many characters as units are asked for: never fewer units than that.
    const qint64 room = std::max<qint64>(limit, 0);
    const int from = atTheEnd ? int(std::max<qint64>(range->first, qint64(range->second) - room)) : range->first;
    const int to = atTheEnd ? range->second : int(std::min<qint64>(range->second, qint64(range->first) + room));
    const auto text = c->text(e, from, to);
    if (!text)
        return std::unexpected(lastFailure());
    const bool whole = from == range->first && to == range->second;
    return atTheEnd ? endOf(*text, limit, whole) : partOf(*text, limit, whole);
}

// Connects first if the bus is not yet known; without a bus nothing is budgeted.
void DesktopAccessibility::limitWaits(bool limited)
{
    if (client())
        m_client->limitWaits(limited);
}

// Asks without blocking whether the application owning the active window answers within timeoutMs.
// With no such application on the bus, this process's own window or no bus, the base class's
// default answers.
void DesktopAccessibility::askFocusedApplication(int timeoutMs, QObject* receiver, Answered answered)
{
    const auto active = m_windows ? m_windows->activeWindow() : std::nullopt;
    const auto owner = active ? m_windows->client(*active) : std::nullopt;
    const AtSpiClient* c = client();
    const auto app = owner && owner->processID > 0 && owner->processID != QCoreApplication::applicationPid() && c
        ? application(owner->processID)
        : std::nullopt;
    if (!app) // nothing to ask over the bus (no application there, or ours): nothing to wait for
        return Accessibility::askFocusedApplication(timeoutMs, receiver, std::move(answered));
    // Where the focus was last seen, else the application itself.
    const auto hint = m_focusHints.constFind(app->service);
    // The hint may be any object last found in this application, not necessarily the focused one.
    c->answersAsync(hint != m_focusHints.constEnd() ? *hint : *app, timeoutMs, receiver, std::move(answered));
}

// The selection is read blocking; only the text, which may be long, is read asynchronously with
// partReadTimeout.
void DesktopAccessibility::readSelectedTextPart(const AccessibilityElement& handle, qint64 limit, QObject* receiver,
                                                PartDone done)
{
    const AtSpiClient* c = client();
    if (InProcessAccessibility::owns(handle) || !c)
        return Accessibility::readSelectedTextPart(handle, limit, receiver, std::move(done));
    const Element e = element(handle);
    const auto range = selection(e);
    if (!range)
        return answerLater(receiver, std::move(done), std::unexpected(range.error()));
    if (range->first == range->second)
        return answerLater(receiver, std::move(done), TextPart{});
    // As many characters as units are asked for: never fewer units than that.
    const int asked = int(std::min<qint64>(range->second, qint64(range->first) + std::max<qint64>(limit, 0)));
    // Tells partOf whether the read reaches the selection's end, that is whether the text read is
    // the whole selection.
    const bool reachesEnd = asked == range->second;
    c->textAsync(e, range->first, asked, partReadTimeout, receiver,
                 [done = std::move(done), limit, reachesEnd](std::optional<QString> text, const QString& error) {
                     if (text)
                         done(partOf(std::move(*text), limit, reachesEnd));
                     else
                         done(std::unexpected(failureOf(error)));
                 });
}

void DesktopAccessibility::readSelectedText(const AccessibilityElement& handle, QObject* receiver, TextDone done)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.readSelectedText(handle, receiver, std::move(done));
    const AtSpiClient* c = client();
    if (!c)
        return answerLater(receiver, std::move(done), std::unexpected(Failure::notTrusted));
    const Element e = element(handle);
    const auto range = selection(e);
    if (!range)
        return answerLater(receiver, std::move(done), std::unexpected(range.error()));
    if (range->first == range->second)
        return answerLater(receiver, std::move(done), QString());
    const qint64 length = range->second - range->first;
    // The wait grows with the selection: callTimeout plus wholeTextMsPerMillion for each million
    // units, capped at the largest int; a selection of two million units waits callTimeout plus
    // twice wholeTextMsPerMillion.
    const int timeout = int(std::min<qint64>(callTimeout + length * wholeTextMsPerMillion / 1000000, std::numeric_limits<int>::max()));
    c->textAsync(e, range->first, range->second, timeout, receiver,
                 [done = std::move(done)](std::optional<QString> text, const QString& error) {
                     if (text)
                         done(*text);
                     else
                         done(std::unexpected(failureOf(error)));
                 });
}

std::expected<bool, Accessibility::Failure> DesktopAccessibility::isAttributeSettable(const AccessibilityElement& handle,
                                                                                     const QString& name)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.isAttributeSettable(handle, name);
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    // Only the selected text and the value can be written; any other name answers false, not an
    // error.
    if (name != QLatin1String(selectedTextAttribute) && name != QLatin1String(valueAttribute))
        return false;
    const Element e = element(handle);
    const auto states = c->states(e);
    if (!states)
        return std::unexpected(lastFailure());
    // Both are needed: the editable state and the EditableText interface. An interfaces question
    // that fails gives an empty list and so false.
    return has(*states, AtSpiClient::stateEditable) && c->interfaces(e).contains(u"org.a11y.atspi.EditableText");
}

std::expected<DesktopAccessibility::Write, Accessibility::Failure> DesktopAccessibility::prepareWrite(
    const AccessibilityElement& handle, const QString& name) const
{
    const AtSpiClient* c = client();
    if (!c)
        return std::unexpected(Failure::notTrusted);
    // isAttributeSettable is not const, hence the cast; it also routes handles owned by this
    // process, though the callers have routed those already.
    const auto settable = const_cast<DesktopAccessibility*>(this)->isAttributeSettable(handle, name);
    if (!settable)
        return std::unexpected(settable.error());
    if (!*settable)
        return std::unexpected(Failure::notSettable);
    Write w;
    w.e = element(handle);
    w.selected = name == QLatin1String(selectedTextAttribute);
    // A write of the selection replaces the selected range; a write of the value replaces
    // 0..count, the whole text.
    if (w.selected) {
        const auto range = selection(w.e);
        if (!range)
            return std::unexpected(range.error());
        w.start = range->first;
        w.end = range->second;
    } else {
        const auto count = c->characterCount(w.e);
        if (!count)
            return std::unexpected(lastFailure());
        w.end = *count;
    }
    // A field with a maximum length cuts what it cannot hold (a Qt line edit the end of its own
    // text with it), and the toolkit does not tell that length: its length afterwards tells, and
    // then it is put back as it was. Nothing is written that could not be put back: a field too
    // long to read whole is left to the toolkit's own editing (a paste).
    const auto before = c->characterCount(w.e);
    if (!before)
        return std::unexpected(lastFailure());
    // A field longer than restorableLength is refused before anything is written, since its text
    // could not be read whole to put back.
    if (*before > restorableLength)
        return std::unexpected(Failure::notSettable);
    w.before = *before;
    const auto original = c->text(w.e, 0, *before);
    const auto states = c->states(w.e);
    if (!original || !states)
        return std::unexpected(lastFailure());
    w.original = *original;
    // The multi-line state chooses how the change is sent: one SetTextContents for single-line
    // fields, DeleteText and InsertText otherwise.
    w.multiLine = has(*states, stateMultiLine);
    w.units = units(w.e);
    return w;
}

// The text the field should hold after the write: the range start..end, in the application's
// units, is converted to UTF-16 positions in the original and replaced. With original "😀abc" in
// code points, start 1 and end 2 give positions 2..3, so writing "X" gives "😀Xbc".
QString DesktopAccessibility::Write::after(const QString& value) const
{
    QString out = original;
    const qsizetype from = AtSpiClient::utf16Offset(out, start, units);
    return out.replace(from, AtSpiClient::utf16Offset(out, end, units) - from, value);
}

bool DesktopAccessibility::Write::fits(std::optional<int> after, const QString& value) const
{
    return !after || *after == before - (end - start) + AtSpiClient::length(value, units);
}

void DesktopAccessibility::readWriteCheck(const AccessibilityElement& handle, qint64 limit, QObject* receiver,
                                          WriteCheckDone done)
{
    const AtSpiClient* c = client();
    if (InProcessAccessibility::owns(handle) || !c)
        return Accessibility::readWriteCheck(handle, limit, receiver, std::move(done));
    const Element e = element(handle);
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    // The order of these calls is the order of the replies readWriteCheckText reads by index: 0
    // role, 1 states, 2 interfaces, 3 number of selections, 4 first selection, 5 caret, 6 count, 7
    // toolkit.
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // All asked at once: one wait for an application that answers in the order asked.
    QList<AtSpiClient::Call> calls{
        {e, accessible, QStringLiteral("GetRole"), {}},
        {e, accessible, QStringLiteral("GetState"), {}},
        {e, accessible, QStringLiteral("GetInterfaces"), {}},
        {e, text, QStringLiteral("GetNSelections"), {}},
        {e, text, QStringLiteral("GetSelection"), {0}},
        {e, properties, QStringLiteral("Get"), {text, QStringLiteral("CaretOffset")}},
        {e, properties, QStringLiteral("Get"), {text, QStringLiteral("CharacterCount")}},
    };
    // The toolkit is asked only when the units are not cached yet, and then its reply is the
    // eighth.
    if (!m_units.contains(e.service))
        calls.append({{e.service, QStringLiteral("/org/a11y/atspi/accessible/root")}, properties, QStringLiteral("Get"),
                      {QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName")}});
    // The replies are dropped if this object is destroyed before they come.
    QPointer<DesktopAccessibility> self(this);
    c->askAllAsync(calls, writeCheckTimeout, receiver,
                   [self, e, limit, receiver, done = std::move(done)](QList<QDBusMessage> replies) {
                       if (self)
                           self->readWriteCheckText(e, limit, replies, receiver, done);
                   });
}

void DesktopAccessibility::readTextBeforeCaret(const AccessibilityElement& handle, qint64 limit, QObject* receiver,
                                               CaretTextDone done)
{
    const AtSpiClient* c = client();
    if (InProcessAccessibility::owns(handle) || !c)
        return Accessibility::readTextBeforeCaret(handle, limit, receiver, std::move(done));
    const Element e = element(handle);
    const QString text = QStringLiteral("org.a11y.atspi.Text");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Replies by index: 0 number of selections, 1 first selection, 2 caret, and 3 the toolkit when
    // the units are not cached.
    QList<AtSpiClient::Call> calls{
        {e, text, QStringLiteral("GetNSelections"), {}},
        {e, text, QStringLiteral("GetSelection"), {0}},
        {e, properties, QStringLiteral("Get"), {text, QStringLiteral("CaretOffset")}},
    };
    if (!m_units.contains(e.service))
        calls.append({{e.service, QStringLiteral("/org/a11y/atspi/accessible/root")}, properties, QStringLiteral("Get"),
                      {QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName")}});
    QPointer<DesktopAccessibility> self(this);
    c->askAllAsync(calls, writeCheckTimeout, receiver, [self, e, limit, receiver, done = std::move(done)](QList<QDBusMessage> replies) {
        if (!self)
            return;
        const auto failed = [](const QDBusMessage& reply) { return failureOf(AtSpiClient::errorOf(reply)); };
        // Only a toolkit named Qt, in any letter case, counts text in UTF-16 units; any other name
        // counts in code points.
        if (replies.size() > 3 && AtSpiClient::answered(replies.at(3)))
            self->m_units.insert(e.service, AtSpiClient::propertyOf(replies.at(3)).value_or(QVariant()).toString().compare(u"Qt", Qt::CaseInsensitive) == 0
                                                ? AtSpiClient::Units::utf16
                                                : AtSpiClient::Units::codePoints);
        const auto units = self->m_units.constFind(e.service);
        const QList<qint64> count = AtSpiClient::intsOf(replies.at(0));
        const QList<qint64> range = AtSpiClient::intsOf(replies.at(1));
        bool ok = false;
        const int caret = AtSpiClient::propertyOf(replies.at(2)).value_or(QVariant()).toInt(&ok);
        // The count must be one integer, and with any selection the range must be two; the failure
        // reported is that of the first reply that is not so.
        if (count.size() != 1 || (count[0] > 0 && range.size() != 2))
            return answerLater(receiver, std::move(done), std::unexpected(failed(replies.at(count.size() != 1 ? 0 : 1))));
        // A non-empty selection is answered with its flag set and no text read.
        if (count[0] > 0 && range[0] != range[1])
            return answerLater(receiver, std::move(done), CaretText{true, std::nullopt, {}});
        // A caret that does not read or is negative, or units still unknown because the toolkit
        // did not answer, fails with the error of that reply.
        if (!ok || caret < 0 || units == self->m_units.constEnd())
            return answerLater(receiver, std::move(done), std::unexpected(failed(replies.at(!ok || caret < 0 ? 2 : 3))));
        const AtSpiClient::Units u = *units;
        // Counted in UTF-16 units from the text before the caret where that is short: this may be
        // asked many times over while a paste is awaited.
        const bool counted = u == AtSpiClient::Units::utf16 || caret <= restorableLength;
        // For a short text in code points, reading from 0 lets the UTF-16 size of what is read
        // give the caret's position; otherwise only the last `limit` units before the caret are
        // read. A UTF-16 caret of 500 with limit 100 reads 400..500 and reports 500 as it is; a
        // code-point caret past restorableLength reads its last `limit` units and reports no
        // position.
        const int from = counted && u != AtSpiClient::Units::utf16 ? 0 : int(std::max<qint64>(0, caret - std::max<qint64>(limit, 0)));
        const int timeout = int(std::min<qint64>(writeCheckTimeout + qint64(caret - from) * wholeTextMsPerMillion / 1000000,
                                                 std::numeric_limits<int>::max()));
        self->client()->textAsync(e, from, caret, timeout, receiver,
                                  [u, caret, counted, limit, done](std::optional<QString> before, const QString& error) {
                                      if (!before)
                                          return done(std::unexpected(failureOf(error)));
                                      std::optional<qint64> at;
                                      if (counted)
                                          at = u == AtSpiClient::Units::utf16 ? qint64(caret) : qint64(before->size());
                                      // The text returned is the last `limit` units of what was
                                      // read, the end nearest the caret.
                                      done(CaretText{false, at, endOf(*before, limit, true).text});
                                  });
    });
}

void DesktopAccessibility::readWriteCheckText(const Element& e, qint64 limit, const QList<QDBusMessage>& replies,
                                              QObject* receiver, WriteCheckDone done)
{
    const auto failed = [](const QDBusMessage& reply) { return failureOf(AtSpiClient::errorOf(reply)); };
    const QDBusMessage& roleReply = replies.at(0);
    const QDBusMessage& statesReply = replies.at(1);
    const QList<qint64> words = AtSpiClient::intsOf(statesReply);
    const bool statesAnswered = words.size() >= 2;
    // The state set comes as two 32-bit words, the low one first: words [0x1000, 0x1] set bits 12
    // and 32.
    const quint64 states = statesAnswered ? quint64(quint32(words[0])) | (quint64(quint32(words[1])) << 32) : 0;
    auto check = std::make_shared<WriteCheck>();
    if (AtSpiClient::answered(roleReply)) {
        const uint role = roleReply.arguments().first().toUInt();
        check->role = roleName(role, states);
        check->subrole = role == AtSpiClient::rolePasswordText ? std::expected<QString, Failure>(QString::fromLatin1(secureTextFieldSubrole))
                                                               : std::unexpected(Failure::noValue);
    } else {
        // Without a role, the role and subrole both carry the role reply's failure.
        check->role = check->subrole = std::unexpected(failed(roleReply));
    }
    const bool editable = statesAnswered && has(states, AtSpiClient::stateEditable) && AtSpiClient::answered(replies.at(2))
        && replies.at(2).arguments().first().toStringList().contains(u"org.a11y.atspi.EditableText");
    // The toolkit reply, index 7, is there only when readWriteCheck asked it; its units then stay
    // cached for the service.
    if (replies.size() > 7 && AtSpiClient::answered(replies.at(7)))
        m_units.insert(e.service, AtSpiClient::propertyOf(replies.at(7)).value_or(QVariant()).toString().compare(u"Qt", Qt::CaseInsensitive) == 0
                                      ? AtSpiClient::Units::utf16
                                      : AtSpiClient::Units::codePoints);
    const auto units = m_units.constFind(e.service);
    // The selection in the application's units, as selection() reads it.
    const QList<qint64> count = AtSpiClient::intsOf(replies.at(3));
    const QList<qint64> range = AtSpiClient::intsOf(replies.at(4));
    std::optional<QPair<int, int>> selected;
    Failure selectionFailure = failed(replies.at(3));
    // No selection is a collapsed range at the caret; a caret that does not read counts as offset
    // 0.
    if (count.size() == 1 && count[0] <= 0) {
        const int caret = AtSpiClient::propertyOf(replies.at(5)).value_or(QVariant(0)).toInt();
        selected = QPair<int, int>(caret, caret);
    } else if (count.size() == 1 && range.size() == 2) {
        // Ordered so that start ≤ end whichever end the application reports first.
        selected = QPair<int, int>(int(std::min(range[0], range[1])), int(std::max(range[0], range[1])));
    } else if (count.size() == 1) {
        selectionFailure = failed(replies.at(4));
    }
    bool ok = false;
    const int characters = AtSpiClient::propertyOf(replies.at(6)).value_or(QVariant()).toInt(&ok);
    const std::optional<int> length = ok ? std::optional(characters) : std::nullopt;
    if (!selected || units == m_units.constEnd()) {
        // With the selection known, only the units can be missing, so the failure is that of the
        // toolkit reply; value() gives an empty message if there is none.
        const Failure failure = selected ? failed(replies.value(7)) : selectionFailure;
        check->range = std::unexpected(failure);
        check->start = std::unexpected(failure);
        check->settable = statesAnswered ? std::expected<bool, Failure>(false) : std::unexpected(failed(statesReply));
        return answerLater(receiver, std::move(done), std::move(*check));
    }
    const int start = selected->first, end = selected->second;
    const AtSpiClient::Units u = *units;
    // The text up to the selection's end where it is short (the whole of a field, kept to be put
    // back), else the selection's first and last `limit` characters.
    const bool whole = length && *length <= restorableLength && *length >= end;
    // A code-point application within convertibleLength is also read from 0, so that the
    // selection's UTF-16 range can be counted from the text.
    const bool upToEnd = whole || (u == AtSpiClient::Units::codePoints && end <= convertibleLength);
    // The first and last `limit` units of the selection: start 100, end 1000 and limit 50 give
    // 100..150 and 950..1000, two reads; when end − start ≤ limit, firstTo reaches end and one
    // read does.
    const int firstTo = int(std::min<qint64>(end, qint64(start) + std::max<qint64>(limit, 0)));
    const int lastFrom = int(std::max<qint64>(start, qint64(end) - std::max<qint64>(limit, 0)));
    QList<AtSpiClient::Call> reads;
    const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
    if (upToEnd) {
        // The whole field when it is kept to be put back, else the text up to the selection's end.
        reads.append({e, textInterface, QStringLiteral("GetText"), {0, whole ? *length : end}});
    } else if (start < end) {
        reads.append({e, textInterface, QStringLiteral("GetText"), {start, firstTo}});
        if (firstTo < end)
            reads.append({e, textInterface, QStringLiteral("GetText"), {lastFrom, end}});
    }
    // The wait grows with what is read, as in readSelectedText, from writeCheckTimeout.
    const qint64 span = upToEnd ? (whole ? *length : end) : qint64(firstTo - start) + (end - lastFrom);
    const int timeout = int(std::min<qint64>(writeCheckTimeout + span * wholeTextMsPerMillion / 1000000, std::numeric_limits<int>::max()));
    const bool multiLine = has(states, stateMultiLine);
    const AtSpiClient* c = client();
    c->askAllAsync(reads, timeout, receiver,
                   [check, done = std::move(done), e, u, start, end, firstTo, lastFrom, limit, whole, upToEnd, editable,
                    multiLine, length, statesAnswered, statesFailure = failed(statesReply)](QList<QDBusMessage> texts) {
                       const auto textOf = [&](qsizetype i) -> std::expected<QString, Failure> {
                           if (!AtSpiClient::answered(texts.at(i)))
                               return std::unexpected(failureOf(AtSpiClient::errorOf(texts.at(i))));
                           return texts.at(i).arguments().first().toString();
                       };
                       // An empty selection with nothing read is answered without text; the reads
                       // list is then empty.
                       if (start == end && !upToEnd) {
                           check->range = TextRange{start, 0};
                           check->start = TextPart{};
                       } else if (upToEnd) {
                           const auto all = textOf(0);
                           if (!all) {
                               check->range = std::unexpected(all.error());
                               check->start = std::unexpected(all.error());
                           } else {
                               // Both offsets are converted in the text read from 0, so the range
                               // comes out in UTF-16 units.
                               const qsizetype from = AtSpiClient::utf16Offset(*all, start, u);
                               const qsizetype to = AtSpiClient::utf16Offset(*all, end, u);
                               const QString inside = all->mid(from, to - from);
                               check->range = TextRange{from, to - from};
                               check->start = partOf(inside, limit, true);
                               // The end part is read only when the start part did not hold all of
                               // the selection.
                               if (!check->start->complete)
                                   check->end = endOf(inside, limit, true);
                           }
                       } else {
                           // Too long to count in UTF-16 units from its text: only a count of the application's own tells.
                           check->range = u == AtSpiClient::Units::utf16 ? std::expected<TextRange, Failure>(TextRange{start, end - start})
                                                                         : std::unexpected(Failure::cannotComplete);
                           const auto first = textOf(0);
                           check->start = first ? std::expected<TextPart, Failure>(partOf(*first, limit, firstTo == end))
                                                : std::unexpected(first.error());
                           if (check->start && !check->start->complete) {
                               // The second read exists only when the first stopped before the
                               // selection's end.
                               const auto last = texts.size() > 1 ? textOf(1) : std::unexpected(Failure::noValue);
                               check->end = last ? std::expected<TextPart, Failure>(endOf(*last, limit, lastFrom == start))
                                                 : std::unexpected(last.error());
                           }
                       }
                       // Written only where what is written can be put back: the whole text read.
                       if (!statesAnswered) {
                           check->settable = std::unexpected(statesFailure);
                       } else if (editable && whole && texts.size() == 1 && AtSpiClient::answered(texts.at(0))) {
                           auto w = std::make_shared<Write>();
                           w->e = e;
                           w->selected = true;
                           w->multiLine = multiLine;
                           w->start = start;
                           w->end = end;
                           w->before = *length;
                           w->units = u;
                           w->original = texts.at(0).arguments().first().toString();
                           check->prepared = std::move(w);
                           check->settable = true;
                       } else {
                           check->settable = false;
                       }
                       done(std::move(*check));
                   });
}

void DesktopAccessibility::writeSelectedText(const WriteCheck& check, const AccessibilityElement& handle, const QString& value,
                                             QObject* receiver, WriteDone done)
{
    if (InProcessAccessibility::owns(handle) || !client())
        return Accessibility::writeSelectedText(check, handle, value, receiver, std::move(done));
    // Only a Write prepared here casts; one for another element is refused, so a check must not be
    // reused across elements.
    auto w = std::dynamic_pointer_cast<const Write>(check.prepared);
    // Nothing is asked before the write: without what the check read, there is none.
    if (!w || w->e != element(handle))
        return answerLater(receiver, std::move(done), std::unexpected(Failure::notSettable));
    send(std::move(w), value, receiver, std::move(done));
}

std::expected<void, Accessibility::Failure> DesktopAccessibility::setStringAttribute(const AccessibilityElement& handle,
                                                                                    const QString& name,
                                                                                    const QString& value)
{
    if (InProcessAccessibility::owns(handle))
        return m_own.setStringAttribute(handle, name, value);
    const auto w = prepareWrite(handle, name);
    if (!w)
        return std::unexpected(w.error());
    // prepareWrite succeeded, so the client is known to exist.
    const AtSpiClient* c = client();
    const int length = AtSpiClient::length(value, w->units);
    bool wrote = false;
    if (!w->multiLine) {
        // One edit, which the field takes or cuts as a whole, as it takes a paste.
        wrote = c->setTextContents(w->e, w->after(value));
    } else {
        // The range deleted and the text inserted: the rest of a long text, and its formatting,
        // are left alone.
        wrote = (w->end <= w->start || c->deleteText(w->e, w->start, w->end))
            && (value.isEmpty() || c->insertText(w->e, w->start, value, length));
    }
    if (!wrote) {
        // Taken before the calls below, which overwrite the thread's last error.
        const Failure failure = lastFailure();
        // Unanswered is not refused: the application may be applying it still, and anything
        // written now would land in the middle of that.
        if (failure == Failure::timedOut)
            return std::unexpected(Failure::unconfirmed);
        // Half done (deleted, not inserted): put back.
        if (const auto count = c->characterCount(w->e); count && *count != w->before)
            c->setTextContents(w->e, w->original);
        return std::unexpected(failure);
    }
    // A field that cut the value gets its original text and selection back.
    if (!w->fits(c->characterCount(w->e), value)) {
        c->setTextContents(w->e, w->original);
        if (w->selected)
            c->setSelection(w->e, w->start, w->end);
        return std::unexpected(Failure::doesNotFit);
    }
    // The selection is moved over the inserted text, in the application's units: start..start +
    // length.
    if (w->selected)
        c->setSelection(w->e, w->start, w->start + length);
    return {};
}

void DesktopAccessibility::writeStringAttribute(const AccessibilityElement& handle, const QString& name,
                                                const QString& value, QObject* receiver, WriteDone done)
{
    if (InProcessAccessibility::owns(handle) || !client())
        return Accessibility::writeStringAttribute(handle, name, value, receiver, std::move(done));
    // The reads that prepare the write are blocking; only the edits and what follows them are
    // asynchronous.
    auto prepared = prepareWrite(handle, name);
    if (!prepared)
        return answerLater(receiver, std::move(done), std::unexpected(prepared.error()));
    send(std::make_shared<const Write>(std::move(*prepared)), value, receiver, std::move(done));
}

void DesktopAccessibility::send(std::shared_ptr<const Write> w, const QString& value, QObject* receiver, WriteDone done)
{
    // Callers have checked client(), so m_client is set; the client is copied into the callbacks,
    // which then hold their own instead of going through m_client.
    const AtSpiClient c = *m_client;
    QPointer<QObject> alive(receiver);
    QPointer<DesktopAccessibility> self(this);
    using Answer = std::expected<void, Failure>;
    // `done` is called while the receiver lives, or whenever no receiver was given.
    const auto finish = [alive, receiver, done = std::move(done)](Answer answer) {
        if (alive || !receiver)
            done(answer);
    };
    const int length = AtSpiClient::length(value, w->units);
    const QString expected = w->after(value);
    // Each change is sent once and waited for without holding the loop: an application applies
    // it with its own handlers, which may take seconds. Whatever follows is decided by its answer.
    const auto send = [c, w, self](const QString& member, const QVariantList& arguments, auto then) {
        // The edit replies go to this object, so they are dropped once it is destroyed, and `done`
        // is then never called.
        c.editAsync(w->e, member, arguments, writeTimeout, self, then);
    };
    // Put back as it was; only what the application says of that tells the field's state.
    const auto putBack = [send, w, finish](Failure failure) {
        // Answers the original failure once the application confirms the original is back,
        // unconfirmed otherwise.
        send(QStringLiteral("SetTextContents"), {w->original}, [finish, failure](std::optional<bool> ok, const QString&) {
            finish(ok && *ok ? Answer(std::unexpected(failure)) : Answer(std::unexpected(Failure::unconfirmed)));
        });
    };
    // Said done: a field that cut it is put back. Its length and selection are asked without
    // holding the loop, as the write was.
    const auto settle = [self, c, w, value, length, finish, putBack] {
        if (!self)
            return;
        // For the value, a fitting count finishes and a cut one is put back. For the selection,
        // the selection is set first, over the inserted text if it fits or back to the original
        // range if not, and only then finish or put back.
        c.characterCountAsync(w->e, writeTimeout, self, [self, c, w, value, length, finish, putBack](std::optional<int> after, const QString&) {
            const bool fits = w->fits(after, value);
            if (!w->selected)
                return fits ? finish({}) : putBack(Failure::doesNotFit);
            c.setSelectionAsync(w->e, w->start, fits ? w->start + length : w->end, writeTimeout, self,
                                [fits, finish, putBack](bool) { fits ? finish({}) : putBack(Failure::doesNotFit); });
        });
    };
    // Not answered in time: the element read back tells whether it was applied; nothing more is sent.
    const auto readBack = [c, w, self, expected, finish, settle] {
        // An edit not answered in time is taken as made when the whole text now equals what the
        // write should give; then it is settled as if the application had said so.
        c.textAsync(w->e, 0, -1, writeTimeout, self, [expected, finish, settle](std::optional<QString> text, const QString&) {
            if (text && *text == expected)
                settle();
            else
                finish(std::unexpected(Failure::unconfirmed));
        });
    };
    // Refused: nothing is left half done.
    const auto refused = [self, c, w, finish, putBack](const QString& error) {
        // An empty error means the application answered false, which is cannotComplete. The count
        // is then checked: a changed count means part of the change landed and is put back.
        const Failure failure = error.isEmpty() ? Failure::cannotComplete : failureOf(error);
        if (!self)
            return finish(std::unexpected(failure));
        c.characterCountAsync(w->e, writeTimeout, self, [w, failure, finish, putBack](std::optional<int> count, const QString&) {
            if (count && *count != w->before)
                return putBack(failure);
            finish(std::unexpected(failure));
        });
    };
    // Turns an edit's answer into the next step: true goes on, no answer that timed out is read
    // back, and false or any other error counts as refused.
    const auto answered = [readBack, refused](auto next) {
        return [readBack, refused, next](std::optional<bool> ok, const QString& error) {
            if (ok && *ok)
                next();
            else if (!ok && failureOf(error) == Failure::timedOut)
                readBack();
            else
                refused(error);
        };
    };
    if (!w->multiLine) {
        // One edit, which the field takes or cuts as a whole, as it takes a paste.
        send(QStringLiteral("SetTextContents"), {expected}, answered(settle));
        return;
    }
    // The range deleted and the text inserted: the rest of a long text, and its formatting, are
    // left alone.
    const auto insert = [send, w, value, length, answered, settle] {
        // An empty value deletes only, so there is nothing to insert.
        if (value.isEmpty())
            return settle();
        send(QStringLiteral("InsertText"), {w->start, value, length}, answered(settle));
    };
    if (w->end <= w->start)
        return QTimer::singleShot(0, this, insert);
    // The delete comes first; only its confirmation sends the insert, at the same start.
    send(QStringLiteral("DeleteText"), {w->start, w->end}, answered(insert));
}

} // namespace Platform
