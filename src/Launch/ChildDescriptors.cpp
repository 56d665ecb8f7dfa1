// A program this process starts gets its standard input, output and error and no other descriptor
// of ours. Not every descriptor is made close-on-exec where it is opened (libcurl's socket pair,
// for one), and the roads that fork and load a program are many: QProcess, detached starts, a
// library's helper. All of them load it with one of the calls below, which this executable
// defines in front of the C library's: each first marks every descriptor above the standard three
// close-on-exec in the child, puts SIGPIPE back at its default (we ignore it, and an ignored
// signal stays ignored across the load), then hands over. posix_spawn loads its program with the
// C library's own call, out of reach here: each of our spawns closes the child's descriptors above
// the three in its own file actions and sets every signal to its default in its attributes
// (ChildProcess, the desktop's opener).
//
// Linked into the executable only, whose definitions the dynamic linker finds first; everything
// here is safe between fork and exec (no allocation, no lock), also in a child that shares its
// parent's memory until the exec (built without the address sanitizer's stack marks for that).
#include <linux/close_range.h>

#include <algorithm>
#include <alloca.h>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

void markAboveStandardStreams() noexcept
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel without it: one by one, up to the process's limit.
    rlimit limit{};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 20)
        : 1024;
    for (int fd = 3; rlim_t(fd) < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// SIGPIPE at its default for the program loaded, as a program started from a terminal has it;
// as it was again if the load fails.
class BrokenPipeAtDefault {
public:
    BrokenPipeAtDefault() noexcept
    {
        struct sigaction initial {};
        initial.sa_handler = SIG_DFL;
        ::sigemptyset(&initial.sa_mask);
        m_restore = ::sigaction(SIGPIPE, nullptr, &m_previous) == 0 && m_previous.sa_handler == SIG_IGN
            && ::sigaction(SIGPIPE, &initial, nullptr) == 0;
    }
    ~BrokenPipeAtDefault()
    {
        if (m_restore)
            ::sigaction(SIGPIPE, &m_previous, nullptr);
    }
    BrokenPipeAtDefault(const BrokenPipeAtDefault&) = delete;
    BrokenPipeAtDefault& operator=(const BrokenPipeAtDefault&) = delete;

private:
    struct sigaction m_previous {};
    bool m_restore = false;
};

using Execve = int (*)(const char*, char* const[], char* const[]);
using Execvpe = int (*)(const char*, char* const[], char* const[]);
using Fexecve = int (*)(int, char* const[], char* const[]);

template <class F>
F found(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The C library's own, found as the process loads: a child between fork and exec should not look
// them up. A call before that (from a library's own start) looks up what it needs there and then.
struct Next {
    Execve execve = found<Execve>("execve");
    Execvpe execvpe = found<Execvpe>("execvpe");
    Fexecve fexecve = found<Fexecve>("fexecve");
};
const Next next;

template <class F>
F orFound(F known, const char* name)
{
    return known ? known : found<F>(name);
}

// The arguments of an execl-style call up to its null, then (for execle) the environment.
template <class Then>
int withArguments(const char* first, va_list list, bool environmentFollows, Then then)
{
    va_list counting;
    va_copy(counting, list);
    size_t count = 1;
    while (va_arg(counting, char*))
        ++count;
    va_end(counting);
    auto** arguments = static_cast<char**>(alloca((count + 1) * sizeof(char*)));
    arguments[0] = const_cast<char*>(first);
    for (size_t i = 1; i <= count; ++i)
        arguments[i] = va_arg(list, char*);
    char* const* environment = environmentFollows ? va_arg(list, char* const*) : environ;
    return then(arguments, environment);
}

} // namespace

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[])
{
    markAboveStandardStreams();
    const BrokenPipeAtDefault brokenPipe;
    return orFound(next.execve, "execve")(path, argv, envp);
}

int execv(const char* path, char* const argv[])
{
    return execve(path, argv, environ);
}

int execvpe(const char* file, char* const argv[], char* const envp[])
{
    markAboveStandardStreams();
    const BrokenPipeAtDefault brokenPipe;
    return orFound(next.execvpe, "execvpe")(file, argv, envp);
}

int execvp(const char* file, char* const argv[])
{
    return execvpe(file, argv, environ);
}

int fexecve(int fd, char* const argv[], char* const envp[])
{
    markAboveStandardStreams();
    const BrokenPipeAtDefault brokenPipe;
    return orFound(next.fexecve, "fexecve")(fd, argv, envp);
}

int execl(const char* path, const char* argument, ...)
{
    va_list list;
    va_start(list, argument);
    const int result = withArguments(argument, list, false, [&](char* const* a, char* const* e) { return execve(path, a, e); });
    va_end(list);
    return result;
}

int execle(const char* path, const char* argument, ...)
{
    va_list list;
    va_start(list, argument);
    const int result = withArguments(argument, list, true, [&](char* const* a, char* const* e) { return execve(path, a, e); });
    va_end(list);
    return result;
}

int execlp(const char* file, const char* argument, ...)
{
    va_list list;
    va_start(list, argument);
    const int result = withArguments(argument, list, false, [&](char* const* a, char* const* e) { return execvpe(file, a, e); });
    va_end(list);
    return result;
}

} // extern "C"
