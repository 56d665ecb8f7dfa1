#include "Launch/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};

// The write end, read by the handler: only what is safe in a signal handler happens there.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, handled.size()> previous{};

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
    readEnd = ends[0];
    writeEnd.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (size_t i = 0; i < handled.size(); ++i)
        m_installed = ::sigaction(handled[i], &action, &previous[i]) == 0 && m_installed;
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (size_t i = 0; i < handled.size(); ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    delete m_notifier;
    ::close(writeEnd.exchange(-1));
    ::close(readEnd);
    readEnd = -1;
}

void QuitSignals::readPipe()
{
    unsigned char received[64];
    for (;;) {
        const ssize_t n = ::read(readEnd, received, sizeof received);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (!std::exchange(m_asked, true))
            emit quitRequested(received[0]);
    }
}
