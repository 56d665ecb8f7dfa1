#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that ask a program to end (SIGTERM from `kill`, a service manager or the session at
// logout, SIGINT from Ctrl+C, SIGHUP when its terminal goes away) are asked of the event loop, not
// obeyed on the spot: the handler only writes the signal's number into a pipe the loop watches,
// and the loop announces it. A signal that comes once the loop no longer runs (while the program
// ends) changes nothing. One at a time per process; the signals' earlier handling comes back when
// it is destroyed.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe or a handler could not be set up: the signals then end the process.
    bool isInstalled() const { return m_installed; }

signals:
    // Once for each signal received while the loop runs.
    void quitRequested(int signal);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
