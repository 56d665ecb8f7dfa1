// Loaded into a child process by the tests (LD_PRELOAD) to stop it at a chosen moment of its talk
// with the X server: once armed by SIGUSR1, the N-th write from the thread named by
// AMBREL_STOP_THREAD (N = AMBREL_STOP_AFTER_WRITE) goes out whole, and then the process stops
// itself (SIGSTOP), as a debugger or Ctrl+Z would stop it there.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> writes{0};
long stopAt = 0;
char thread[16] = {};

void arm(int)
{
    armed = true;
}

__attribute__((constructor)) void setUp()
{
    if (const char* n = std::getenv("AMBREL_STOP_AFTER_WRITE"))
        stopAt = std::strtol(n, nullptr, 10);
    if (const char* name = std::getenv("AMBREL_STOP_THREAD"))
        std::strncpy(thread, name, sizeof thread - 1);
    struct sigaction action {};
    action.sa_handler = arm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    // The parent may block it, and the mask is inherited: the threads made from here on take it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// After a write that went out: stops the process when it was the one asked for.
void counted(ssize_t written)
{
    if (written <= 0 || !armed || stopAt <= 0)
        return;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || std::strcmp(name, thread) != 0)
        return;
    if (++writes == stopAt) {
        const int saved = errno;
        raise(SIGSTOP);
        errno = saved;
    }
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t n = next(fd, buffer, size);
    counted(n);
    return n;
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    const ssize_t n = next(fd, parts, count);
    counted(n);
    return n;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags)
{
    static const auto next = real<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    const ssize_t n = next(fd, message, flags);
    counted(n);
    return n;
}

} // extern "C"
