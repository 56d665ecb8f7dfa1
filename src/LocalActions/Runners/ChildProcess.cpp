#include "LocalActions/Runners/ChildProcess.h"

#include "Platform/SpawnAttributes.h"

#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor, how often the program's exit is probed.
constexpr std::chrono::milliseconds exitProbeInterval{5};
// Reads per output and turn of the loop, so a flood cannot starve the clock.
constexpr int readsPerTurn = 16;

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Descriptors 0 to 2 are the child's standard streams; keep the pipes clear of them.
int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool makePipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = aboveStandardStreams(fds[0]);
    fds[1] = aboveStandardStreams(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        closeFd(fds[0]);
        closeFd(fds[1]);
        return false;
    }
    return true;
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writing to a pipe whose reader has gone raises SIGPIPE in the writing thread; that must end the
// write, not the application. The signal is blocked here and a pending one taken back.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_previous);
    }
    ~SigpipeGuard()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            int taken = 0;
            sigwait(&pipeOnly, &taken); // pending, so it returns at once
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_previous;
    bool m_wasPending = false;
};

// Reads what is there; keeps up to `cap` bytes and drops the rest. Closes the descriptor at the
// end of the stream or on an error. Answers whether anything came.
bool drain(int& fd, QByteArray& kept, bool& truncated, qsizetype cap)
{
    bool came = false;
    char chunk[65536];
    for (int turn = 0; turn < readsPerTurn && fd >= 0; ++turn) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            came = true;
            const qsizetype room = std::max<qsizetype>(0, cap - kept.size());
            const qsizetype keep = std::min<qsizetype>(room, n);
            if (keep > 0)
                kept.append(chunk, keep);
            if (keep < n)
                truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return came;
        closeFd(fd); // end of stream, or an error that ends it
    }
    return came;
}

// Reads what the pipe holds now and no more: a writer still at it cannot keep us here. The
// descriptor is closed at the end of the stream, and stays open while a writer may still come.
void drainToEnd(int& fd, QByteArray& kept, bool& truncated, qsizetype cap)
{
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0)
        return;
    char chunk[65536];
    while (fd >= 0 && waiting > 0) {
        const ssize_t n = ::read(fd, chunk, std::min<size_t>(sizeof chunk, size_t(waiting)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        waiting -= int(n);
        const qsizetype keep = std::min<qsizetype>(std::max<qsizetype>(0, cap - kept.size()), n);
        if (keep > 0)
            kept.append(chunk, keep);
        if (keep < n)
            truncated = true;
    }
    pollfd probe{fd, POLLIN, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP) && !(probe.revents & POLLIN))
        closeFd(fd); // every writer has gone: nothing to hand over
}

// Gives the read ends of pipes a program left held by what it started to a reader of their own
// that outlives us, in a session of its own, which drops what it reads and ends with the last
// writer: nothing we left running meets a broken pipe, now or after we have gone. It is not our
// child once started (the shell that starts it ends at once and is reaped here).
void handOver(std::initializer_list<int> held)
{
    // Copies above the numbers they take in the reader, so that no move clobbers another.
    std::vector<int> open;
    for (int fd : held) {
        if (fd < 0)
            continue;
        // The reader blocks on them; the flag belongs to the pipe's end, which it shares.
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        if (const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10); high >= 0)
            open.push_back(high);
    }
    if (open.empty())
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QByteArray command;
    for (size_t i = 0; i < open.size(); ++i) {
        const QByteArray number = QByteArray::number(3 + int(i));
        posix_spawn_file_actions_adddup2(&actions, open[i], 3 + int(i));
        command += "cat <&" + number + " >/dev/null 3<&- 4<&- & ";
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3 + int(open.size()));
    posix_spawnattr_t attributes;
    Platform::initSpawnAttributes(attributes, POSIX_SPAWN_SETSID);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char path[] = "PATH=/usr/bin:/bin";
    char* argv[] = {shell, dashC, command.data(), nullptr};
    char* envp[] = {path, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, shell, &actions, &attributes, argv, envp) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : open)
        ::close(fd);
}

// Writes what the pipe takes now. Closes the descriptor once everything is written, or when the
// reader has gone.
void feed(int& fd, const QByteArray& input, qsizetype& written)
{
    while (fd >= 0 && written < input.size()) {
        const size_t length = std::min<qsizetype>(65536, input.size() - written);
        const ssize_t n = ::write(fd, input.constData() + written, length);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeFd(fd); // EPIPE: the program stopped reading
    }
    if (fd >= 0 && written >= input.size())
        closeFd(fd);
}

bool hasExited(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves the program unreaped: its process group cannot be reused while it may still
    // be signalled.
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR)
            return true; // not our child any more: nothing to wait for
    }
    return info.si_pid == pid;
}

std::vector<QByteArray> encoded(const QStringList& list)
{
    std::vector<QByteArray> out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list)
        out.push_back(s.toLocal8Bit());
    return out;
}

std::vector<char*> pointers(std::vector<QByteArray>& storage)
{
    std::vector<char*> out;
    out.reserve(storage.size() + 1);
    for (QByteArray& s : storage)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::Stop::Stop()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ChildProcess::Stop::~Stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ChildProcess::Stop::request()
{
    // The counter stays above zero: every poll of it sees the request, now and later.
    const quint64 one = 1;
    while (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::Stop::isRequested() const
{
    pollfd probe{m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN);
}

QStringList ChildProcess::currentEnvironment()
{
    return QProcessEnvironment::systemEnvironment().toStringList();
}

std::expected<ChildProcess::Outcome, ChildProcess::LaunchError> ChildProcess::run(const Options& options)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1], &error[0], &error[1]})
            closeFd(*fd);
    };
    if (!makePipe(input) || !makePipe(output)) {
        const int code = errno;
        closeAll();
        return std::unexpected(LaunchError{code});
    }
    if (options.keepStandardError) {
        if (!makePipe(error)) {
            const int code = errno;
            closeAll();
            return std::unexpected(LaunchError{code});
        }
    } else {
        error[1] = aboveStandardStreams(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (error[1] < 0) {
            const int code = errno;
            closeAll();
            return std::unexpected(LaunchError{code});
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    Platform::initSpawnAttributes(attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    QByteArray program = QFile::encodeName(options.program);
    std::vector<QByteArray> argumentStorage = encoded(QStringList{options.program} + options.arguments);
    argumentStorage.front() = program;
    std::vector<QByteArray> environmentStorage = encoded(options.environment);
    std::vector<char*> argv = pointers(argumentStorage);
    std::vector<char*> envp = pointers(environmentStorage);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(error[1]);
    if (spawned != 0) {
        closeAll();
        return std::unexpected(LaunchError{spawned});
    }

    // The limit counts from here, before a byte of input is written.
    const Clock::time_point deadline = Clock::now() + options.timeLimit;
    constexpr Clock::time_point never = Clock::time_point::max();
    Clock::time_point killAt = never; // SIGKILL for what outlived the first signal

    SigpipeGuard sigpipeGuard;
    int inFd = input[1];
    int outFd = output[0];
    int errFd = options.keepStandardError ? error[0] : -1;
    input[1] = output[0] = error[0] = -1;
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            setNonBlocking(fd);
    // Readable once the program has ended; without it the exit is probed now and then.
    int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));

    Outcome outcome;
    qsizetype written = 0;
    bool exited = false;
    // Once the program has ended: how long its outputs are read on, at most, and while quiet.
    Clock::time_point readUntil = never;
    Clock::time_point quietUntil = never;
    if (options.standardInput.isEmpty())
        closeFd(inFd);

    auto killGroup = [pid](int signal) { ::kill(-pid, signal); };

    for (;;) {
        if (!exited && pidFd < 0)
            exited = hasExited(pid);

        const Clock::time_point now = Clock::now();
        const bool stopNow = !outcome.stopped && options.stop && options.stop->isRequested();
        if (exited) {
            if (readUntil == never) {
                closeFd(inFd); // the rest of the input has no reader of ours left
                readUntil = now + options.readAfterExit;
                quietUntil = now + options.quietAfterExit;
            }
            // The outputs have closed, or what holds them keeps them open without a word (or
            // talks on and on): the program's words are in. A run stopped is not awaited.
            if ((outFd < 0 && errFd < 0) || outcome.stopped || stopNow || now >= std::min(readUntil, quietUntil))
                break;
        } else if (!outcome.reachedTimeLimit && !outcome.stopped && (now >= deadline || stopNow)) {
            (stopNow ? outcome.stopped : outcome.reachedTimeLimit) = true;
            killGroup(options.limitSignal);
            if (options.limitSignal != SIGKILL)
                killAt = now + options.killGrace;
        }
        if (now >= killAt) {
            killGroup(SIGKILL);
            killAt = never;
        }

        Clock::time_point wake = killAt;
        const bool ending = outcome.reachedTimeLimit || outcome.stopped;
        if (exited)
            wake = std::min({wake, readUntil, quietUntil});
        else if (!ending)
            wake = std::min(wake, deadline);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        if (pidFd < 0 && !exited)
            wait = std::min(wait, exitProbeInterval);
        const int timeout = int(std::clamp<qint64>(wait.count(), 0, 60000));

        pollfd fds[5];
        nfds_t count = 0;
        int inIndex = -1, outIndex = -1, errIndex = -1, pidIndex = -1;
        if ((!ending || exited) && options.stop && options.stop->descriptor() >= 0)
            fds[count++] = {options.stop->descriptor(), POLLIN, 0}; // wakes the loop; read above
        if (inFd >= 0) {
            inIndex = int(count);
            fds[count++] = {inFd, POLLOUT, 0};
        }
        if (outFd >= 0) {
            outIndex = int(count);
            fds[count++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            errIndex = int(count);
            fds[count++] = {errFd, POLLIN, 0};
        }
        if (pidFd >= 0 && !exited) {
            pidIndex = int(count);
            fds[count++] = {pidFd, POLLIN, 0};
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool came = false;
        if (inIndex >= 0 && fds[inIndex].revents)
            feed(inFd, options.standardInput, written);
        if (outIndex >= 0 && fds[outIndex].revents)
            came |= drain(outFd, outcome.standardOutput, outcome.standardOutputTruncated, options.outputCap);
        if (errIndex >= 0 && fds[errIndex].revents)
            came |= drain(errFd, outcome.standardError, outcome.standardErrorTruncated, options.outputCap);
        if (pidIndex >= 0 && fds[pidIndex].revents)
            exited = true;
        if (came && exited && readUntil != never)
            quietUntil = Clock::now() + options.quietAfterExit;
    }

    // What the outputs hold now is the program's too. A pipe still open is held by something it
    // left running, which gets a reader that outlives us rather than a broken pipe, and is not
    // waited for.
    drainToEnd(outFd, outcome.standardOutput, outcome.standardOutputTruncated, options.outputCap);
    drainToEnd(errFd, outcome.standardError, outcome.standardErrorTruncated, options.outputCap);
    handOver({outFd, errFd});
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
    closeFd(pidFd);
    closeAll();

    // After the limit or a stop nothing of the group may outlive the run; the program itself is
    // still unreaped here, so its group id cannot have been reused.
    if (outcome.reachedTimeLimit || outcome.stopped)
        killGroup(SIGKILL);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    if (WIFSIGNALED(status)) {
        outcome.exitedNormally = false;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    return outcome;
}
