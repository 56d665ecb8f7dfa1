#include "Launch/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};

// The write end, read by the handler: only what is safe in a signal handler happens there.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, handled.size()> previous{};
std::array<bool, handled.size()> ignoredAtStart{};

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request to end: this one may go.
    [[maybe_unused]] const ssize_t n = ::write(writeEnd.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (writeEnd.load() >= 0)
        return; // one at a time
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_owner = true;
    readEnd = ends[0];
    writeEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    sigset_t caught;
    ::sigemptyset(&caught);
    for (size_t i = 0; i < handled.size(); ++i) {
        // One ignored by whoever started us stays ignored: `nohup` and a shell's background job
        // without job control ask that the terminal going away, or Ctrl+C, leave us running.
        if (::sigaction(handled[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_IGN) {
            ignoredAtStart[i] = true;
            continue;
        }
        m_installed = ::sigaction(handled[i], &action, &previous[i]) == 0 && m_installed;
        ::sigaddset(&caught, handled[i]);
    }
    // A process started with them blocked would otherwise never hear them.
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_owner)
        return;
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigemptyset(&ignored.sa_mask);
    for (size_t i = 0; i < handled.size(); ++i)
        if (!std::exchange(ignoredAtStart[i], false))
            ::sigaction(handled[i], m_ignoreOnceDestroyed ? &ignored : &previous[i], nullptr);
    delete m_notifier;
    ::close(writeEnd.exchange(-1));
    ::close(readEnd);
    readEnd = -1;
}

void QuitSignals::deliver()
{
    if (!m_owner || m_notifier)
        return;
    // It goes with the application object, which this may outlive.
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

void QuitSignals::endApplication()
{
    if (m_loopRuns)
        QCoreApplication::quit();
    else
        std::exit(0);
}

void QuitSignals::readPipe()
{
    unsigned char received[64];
    int first = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd, received, sizeof received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!first)
            first = received[0];
    }
    if (first)
        emit quitRequested(first);
}
