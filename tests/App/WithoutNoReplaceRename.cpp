// Preloaded into a process, it stands for a file system (some network and FUSE homes) that has
// neither a rename refusing to replace nor hard links: such a rename fails with EINVAL, a link with
// EPERM. It says so on the process's output once loaded.
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void announce()
{
    std::fputs("without no-replace rename\n", stdout);
    std::fflush(stdout);
}

} // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (flags & RENAME_NOREPLACE) {
        errno = EINVAL;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char*, const char*) noexcept
{
    errno = EPERM;
    return -1;
}

extern "C" int linkat(int, const char*, int, const char*, int) noexcept
{
    errno = EPERM;
    return -1;
}
