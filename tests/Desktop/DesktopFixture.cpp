/*
 * Starts and stops the processes a desktop test talks to, and drives the X session through
 * xdotool, xwininfo and Xlib. Each process started through `start` is owned in `m_processes` and
 * kept until `stopAll`, which the destructor also calls. Output read by `output()` is gathered per
 * process in `m_output`, keyed by the raw pointer, so both containers are cleared together. The
 * static helpers run tools to completion with `patienceMs` as the upper bound. They parse window
 * ids and geometry from the tools' text output, and they retry where the window manager or a
 * concurrent client can make one attempt fail.
 */
#include "DesktopFixture.h"

#include <QCoreApplication>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <X11/Xlib.h>

DesktopFixture::~DesktopFixture()
{
    stopAll();
}

QProcess* DesktopFixture::start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment, const QByteArray& readyLine, int patience)
{
    auto process = std::make_unique<QProcess>();
    // An empty environment means "inherit ours", so callers can omit it.
    process->setProcessEnvironment(environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program, arguments);
    // The start wait uses patienceMs even when the caller passed a shorter `patience`.
    if (!process->waitForStarted(patienceMs))
        return nullptr;
    QProcess* raw = process.get();
    // Ownership is taken before the ready wait, so a process that never becomes ready is still
    // stopped by stopAll.
    m_processes.push_back(std::move(process));
    if (!readyLine.isEmpty()) {
        const QDeadlineTimer deadline(patience);
        while (!deadline.hasExpired()) {
            if (raw->canReadLine()) {
                // Lines read here are consumed and are not seen later by output() or waitForLine.
                if (raw->readLine().trimmed() == readyLine)
                    return raw;
                continue;
            }
            // A process that exits before printing the ready line fails at once instead of waiting
            // out the deadline.
            if (raw->state() != QProcess::Running)
                return nullptr;
            // Polls in 100 ms steps so that the deadline and the process state are checked again.
            raw->waitForReadyRead(100);
        }
        return nullptr;
    }
    return raw;
}

QProcess* DesktopFixture::startTargetApp(const QStringList& arguments, const QHash<QString, QString>& added)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = added.begin(); it != added.end(); ++it)
        environment.insert(it.key(), it.value());
    // These two are inserted after the caller's entries, so they override any caller value for the
    // same keys.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return start(QStringLiteral(AMBREL_TARGET_APP), arguments, environment, "ready");
}

QProcess* DesktopFixture::startGtkEntry(const QString& text, bool textView, const QStringList& added, int patience)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
    // The text is the script's first argument; the view flag and then the caller's extra arguments
    // follow it.
    QStringList arguments{QStringLiteral(AMBREL_TEST_SOURCE_DIR "/gtk-entry.py"), text};
    if (textView)
        arguments << QStringLiteral("--view");
    arguments << added;
    return start(QStringLiteral("/usr/bin/python3"), arguments, environment, "ready", patience);
}

QByteArray DesktopFixture::output(QProcess* process)
{
    // Appends whatever is newly readable and returns everything gathered so far for this process.
    m_output[process] += process->readAllStandardOutput();
    return m_output[process];
}

bool DesktopFixture::waitForLine(QProcess* process, const QByteArray& line)
{
    const QDeadlineTimer deadline(patienceMs);
    while (!deadline.hasExpired()) {
        // Matches only a whole line, byte for byte, untrimmed: a partial last line or one ending
        // in '\r' does not match.
        if (output(process).split('\n').contains(line))
            return true;
        // Runs the event loop between checks so that output can arrive.
        QTest::qWait(10);
    }
    qWarning("waited for \"%s\", got: %s", line.constData(), output(process).constData());
    return false;
}

void DesktopFixture::stopAll()
{
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            // Sends a termination request first and gives the process up to 3 s, then kills it and
            // waits up to 3 s more.
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }
    m_processes.clear();
    // The output map is keyed by pointers to the processes just destroyed, so it must be cleared
    // with them.
    m_output.clear();
}

std::optional<QProcessEnvironment> DesktopFixture::applicationEnvironment(const QString& home, const QString& services)
{
    const QString runtime = home + QStringLiteral("/runtime");
    // Made owner-only (0700), as the XDG base-directory rules require of a runtime directory.
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("AMBREL_PLATFORM"), services);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("AMBREL_UPDATE_ENDPOINT"), QStringLiteral("http://127.0.0.1:9/api/version"));
    return environment;
}

QByteArray DesktopFixture::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout, a crash or a nonzero exit all count as failure.
    if (!process.waitForFinished(patienceMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                 process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished();
        return {};
    }
    QByteArray out = process.readAllStandardOutput();
    // Success gives a non-null array even when the tool printed nothing, so callers can tell
    // success by isNull() alone.
    return out.isNull() ? QByteArray("") : out;
}

bool DesktopFixture::xdotool(const QStringList& arguments)
{
    // Only success or failure is returned; xdotool's output is discarded.
    return !run(QStringLiteral("xdotool"), arguments).isNull();
}

bool DesktopFixture::xdotoolWhileHeld(const QStringList& input, const QStringList& then, int heldMs)
{
    // The helper goes on with this process held; whatever becomes of it, it lets the process go.
    const QString script = QStringLiteral(
                               "pid=%1; trap 'kill -CONT $pid' EXIT; kill -STOP $pid\n"
                               "until [ -z \"$(grep -L 'State:[[:space:]]*[tT]' /proc/$pid/task/*/status 2>/dev/null)\" ]; do :; done\n"
                               "from=$(date +%s%N)\n"
                               "xdotool \"$@\" || exit 3\n"
                               "if [ -n \"$AMBREL_THEN\" ]; then xdotool $AMBREL_THEN || exit 4; fi\n"
                               "left=$(( %2 - ($(date +%s%N) - from) / 1000000 ))\n"
                               "[ $left -gt 0 ] && sleep $(printf '%d.%03d' $((left / 1000)) $((left % 1000)))\n"
                               "exit 0\n")
                               .arg(QCoreApplication::applicationPid())
                               .arg(heldMs);
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("AMBREL_THEN"), then.join(u' '));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral("/bin/bash"), QStringList{QStringLiteral("-c"), script, QStringLiteral("held")} + input);
    // This call only returns after the helper has resumed this process.
    return helper.waitForFinished(patienceMs) && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

namespace {

// A tool's standard output, or none when it failed; a failure is expected and not logged.
std::optional<QByteArray> ask(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(DesktopFixture::patienceMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

std::optional<quintptr> firstWindow(const std::optional<QByteArray>& listed)
{
    bool ok = false;
    // xdotool prints one decimal id per line; only the first is taken, and a missing or unparsable
    // line leaves ok false.
    const quintptr window = listed ? listed->split('\n').value(0).trimmed().toULongLong(&ok) : 0;
    // A zero id is treated as no window.
    return ok && window != 0 ? std::optional(window) : std::nullopt;
}

} // namespace

std::optional<quintptr> DesktopFixture::findWindow(const QString& titlePattern, int patience)
{
    std::optional<quintptr> found;
    // qWaitFor processes events between tries and stops at the first found window or after
    // `patience` ms.
    QTest::qWaitFor(
        [&] {
            found = firstWindow(ask(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), titlePattern}));
            return found.has_value();
        },
        patience);
    if (!found)
        qWarning("no window is titled %s", qPrintable(titlePattern));
    return found;
}

bool DesktopFixture::activate(quintptr window)
{
    const QString id = QString::number(window);
    // Re-asks xdotool for the active window each time it is called.
    const auto active = [&] { return firstWindow(ask(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")})) == window; };
    const QDeadlineTimer deadline(patienceMs);
    while (!active()) {
        // The window manager may let a request go while it is busy: ask again.
        if (!ask(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), id}) && !clientGeometry(window))
            return false; // the window is gone
        // Each request gets up to 2 s to take effect before it is sent again, until the overall
        // deadline.
        if (QTest::qWaitFor(active, 2000))
            return true;
        if (deadline.hasExpired()) {
            qWarning("window %s did not become active", qPrintable(id));
            return false;
        }
    }
    return true;
}

std::optional<QRect> DesktopFixture::clientGeometry(const QString& title)
{
    return windowGeometry({QStringLiteral("-name"), title});
}

std::optional<QRect> DesktopFixture::clientGeometry(quintptr window)
{
    return windowGeometry({QStringLiteral("-id"), QString::number(window)});
}

std::optional<QRect> DesktopFixture::windowGeometry(const QStringList& which)
{
    // A failed xwininfo gives an empty text, so every field below is missing and the result is
    // none.
    const QString info = QString::fromUtf8(run(QStringLiteral("xwininfo"), which));
    auto value = [&](const char* key) -> std::optional<int> {
        // Matches lines such as "Absolute upper-left X:  -5"; the optional minus allows windows
        // placed off-screen.
        const auto m = QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(key))).match(info);
        return m.hasMatch() ? std::optional(m.captured(1).toInt()) : std::nullopt;
    };
    const auto x = value("Absolute upper-left X"), y = value("Absolute upper-left Y");
    const auto w = value("Width"), h = value("Height");
    if (!x || !y || !w || !h)
        return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

std::optional<QRect> DesktopFixture::unmanagedWindowAt(QPoint topLeft)
{
    // Uses its own display connection, taken from DISPLAY, and closes it before returning.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<QRect> found;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are checked, which is where override-redirect windows such
    // as popups sit.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a{};
            // Needs an exact top-left match, and the first match wins.
            if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect && a.map_state == IsViewable
                && QPoint(a.x, a.y) == topLeft)
                found = QRect(a.x, a.y, a.width, a.height);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

bool DesktopFixture::closeByProgram(const QString& title)
{
    // Anchored, so the pattern must match the whole title.
    const QByteArray found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                              QStringLiteral("^%1$").arg(title)});
    bool ok = false;
    const Window window = found.split('\n').value(0).trimmed().toULong(&ok);
    if (!ok || window == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    // An EWMH close request is sent to the root window with both substructure masks, so the window
    // manager receives it.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // a pager or another program, not the application itself
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Flushes the request before the connection closes. The result is true once the request is
    // sent, not once the window has closed.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

QString DesktopFixture::activeWindowTitle()
{
    // xdotool chains the two commands. Trimming drops the newline, and a failure gives an empty
    // title.
    return QString::fromUtf8(run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")})).trimmed();
}
