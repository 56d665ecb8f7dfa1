#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QHash>
#include <QRect>

#include <optional>

#include <memory>
#include <vector>

// Starts and stops the real applications a desktop test talks to, and runs the tools that drive
// the X session (xdotool, xclip). Everything started is stopped when the fixture goes.
class DesktopFixture {
public:
    ~DesktopFixture();

    // How long a program may take to start, say it is ready or finish: an upper bound only, which a
    // machine loaded twice over still keeps.
    static constexpr int patienceMs = 60000;
    // Starts a program; with a ready line, waits until it prints that line (at most `patience` ms).
    QProcess* start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
                    const QByteArray& readyLine = {}, int patience = patienceMs);
    // The Qt target application with accessibility on, once its window is up; `environment` is
    // added to ours.
    QProcess* startTargetApp(const QStringList& arguments = {}, const QHash<QString, QString>& environment = {});
    // The GTK entry (or, with `textView`, a multi-line text view), once its window is up;
    // `arguments` are added to gtk-entry.py's; given `patience` ms to come up.
    QProcess* startGtkEntry(const QString& text, bool textView = false, const QStringList& arguments = {},
                            int patience = patienceMs);
    void stopAll();
    // Waits (at most 60 s) until the program has printed this line; all it printed so far is
    // kept in output().
    bool waitForLine(QProcess* process, const QByteArray& line);
    QByteArray output(QProcess* process);

    // Runs a tool to its end (at most 60 s); its standard output, or a null array when it failed.
    static QByteArray run(const QString& program, const QStringList& arguments);
    // The environment of the application as a user starts it on this X server, on the given
    // services ("desktop" or "simulated"), with its home and XDG folders below `home` (the
    // runtime folder made) and its version service a closed loopback port; none when the
    // runtime folder could not be made.
    static std::optional<QProcessEnvironment> applicationEnvironment(const QString& home, const QString& services);
    static bool xdotool(const QStringList& arguments);
    // xdotool's `input`, and then its `then` (none when empty), while this process is held as a
    // swapped or frozen session holds it: stopped (every thread of it) before the input comes, and
    // let go `heldMs` after it was stopped, or once the input is done when that takes longer. What
    // the input made happen is read by this process only then. Answers once it goes on.
    static bool xdotoolWhileHeld(const QStringList& input, const QStringList& then, int heldMs);
    // Where the window manager shows the contents of the window with this title (xwininfo), in
    // screen pixels; none while there is no such window.
    static std::optional<QRect> clientGeometry(const QString& title);
    static std::optional<QRect> clientGeometry(quintptr window);
    // A mapped window the window manager leaves alone (override-redirect), which has no title to
    // be found by, placed with its top-left corner at this point; none while there is no such window.
    static std::optional<QRect> unmanagedWindowAt(QPoint topLeft);
    // The window whose title matches this regular expression (xdotool's search). A search walks
    // the whole window tree and fails with BadWindow when another client destroys a window under
    // it (a toolbar or a tooltip going away): it is asked again until it finds one, for at most
    // `patience` ms.
    static std::optional<quintptr> findWindow(const QString& titlePattern, int patience = patienceMs);
    // Asks the window manager to activate the window, again while it has not, until the active
    // window is this one (at most `patienceMs`).
    static bool activate(quintptr window);
    // Asks the window manager to close the window with this title, as a program may
    // (_NET_CLOSE_WINDOW); false when there is no such window.
    static bool closeByProgram(const QString& title);
    // The title of the window that has the focus (_NET_ACTIVE_WINDOW).
    static QString activeWindowTitle();

private:
    static std::optional<QRect> windowGeometry(const QStringList& which);
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QHash<QProcess*, QByteArray> m_output;
};
