#pragma once

#include <QObject>
#include <QPointer>

class QSocketNotifier;

// The signals that ask a program to end (SIGTERM from `kill`, a service manager or the session at
// logout, SIGINT from Ctrl+C, SIGHUP when its terminal goes away) are asked of the event loop, not
// obeyed on the spot: the handler only writes the signal's number into a pipe.
//
// They are caught from the moment this is made (before the application object may be) and held
// in the pipe until deliver(); from then on each request is announced in whichever loop the main
// thread runs, one held first. A signal during the end (once the application's loop has returned)
// cuts nothing short: it is announced, and a quit asked then ends nothing, as Qt's quit does only
// in that loop. A request that ended nothing is not counted as one. One at a time per process;
// the signals' earlier handling comes back when it is destroyed. A signal that was ignored when the process started (`nohup`, a
// background job of a shell without job control) is left ignored.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe or a handler could not be set up: the signals then end the process.
    bool isInstalled() const { return m_installed; }
    // Announces the requests from now on, those held first. The application object must exist.
    void deliver();

    // Called right before the application's own event loop runs, with nothing in between that
    // runs a loop.
    void loopStarts() { m_loopRuns = true; }
    // Once this is destroyed, the signals are ignored rather than handled as before they were
    // caught: for the process's own end, which goes on after the application object (static
    // objects, a sanitizer's check) and which a later signal must not cut short either.
    void ignoreOnceDestroyed() { m_ignoreOnceDestroyed = true; }

    // Ends the application as its Quit does, whenever asked: its loop is told to quit. Before that
    // loop runs (in a loop of the start's own, such as a wait on the keyring), where Qt's quit
    // would end nothing and the start could wait long, the process exits, which first runs the
    // ending armed for an end without the loop (ExitAsQuit).
    void endApplication();

signals:
    // For the signals that came before the end began: one announcement for those read together.
    void quitRequested(int signal);

private:
    void readPipe();

    QPointer<QSocketNotifier> m_notifier;
    bool m_owner = false;
    bool m_installed = false;
    bool m_loopRuns = false;
    bool m_ignoreOnceDestroyed = false;
};
