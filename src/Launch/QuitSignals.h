#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that ask a program to end (SIGTERM from `kill`, a service manager or the session at
// logout, SIGINT from Ctrl+C, SIGHUP when its terminal goes away) are asked of the event loop, not
// obeyed on the spot: the handler only writes the signal's number into a pipe the loop watches,
// and the loop announces it, once: the end it asks for is not asked again by a later signal, even
// where the end itself runs the loop for a while. One at a time per process; the signals' earlier
// handling comes back when it is destroyed.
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
    // For the first signal received while the loop runs; later ones are absorbed.
    void quitRequested(int signal);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    bool m_asked = false;
};
