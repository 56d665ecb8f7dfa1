#include "Platform/OpenFiles.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OpenFiles {
namespace {

// A file is told by its mount and inode numbers, as /proc shows them for an open descriptor.
struct Identity {
    long long mount = -1;
    long long inode = -1;
    bool operator==(const Identity&) const = default;
};

// A small file of /proc read whole; empty when it cannot be read.
QByteArray procFile(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
}

long long field(const QByteArray& info, const char* name)
{
    const QByteArray key = QByteArray("\n") + name + ':';
    const qsizetype at = (QByteArray("\n") + info).indexOf(key);
    if (at < 0)
        return -1;
    return std::strtoll(info.constData() + at + key.size() - 1, nullptr, 10);
}

// What the descriptor `fd` of the process whose /proc folder is `process` is open on, from its
// "fdinfo" (which reads no file system); none where that does not show the inode (an older kernel).
std::optional<Identity> identityOf(int process, const char* fd)
{
    const QByteArray info = procFile(process, (QByteArray("fdinfo/") + fd).constData());
    const Identity id{field(info, "mnt_id"), field(info, "ino")};
    if (id.mount < 0 || id.inode < 0)
        return std::nullopt;
    return id;
}

} // namespace

std::optional<bool> openElsewhere(int fd)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return std::nullopt;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const QByteArray self = QByteArray::number(::getpid());
    const QByteArray ownFd = QByteArray::number(fd);
    const int selfDir = ::open(("/proc/" + self).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::optional<Identity> wanted = selfDir >= 0 ? identityOf(selfDir, ownFd.constData()) : std::nullopt;
    if (selfDir >= 0)
        ::close(selfDir);
    // The name the file was opened under, as the system shows it: a cheap first look.
    char link[4096];
    const ssize_t linkSize = ::readlink(("/proc/self/fd/" + ownFd).constData(), link, sizeof link - 1);
    if (linkSize <= 0) {
        ::closedir(proc);
        return std::nullopt;
    }
    QByteArray base(link, linkSize);
    if (base.endsWith(" (deleted)"))
        base.chop(10);
    base = base.mid(base.lastIndexOf('/') + 1);

    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (*name < '0' || *name > '9')
            continue;
        const bool isSelf = self == name;
        const int process = ::openat(::dirfd(proc), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (process < 0)
            continue; // gone meanwhile
        const int fds = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* list = fds >= 0 ? ::fdopendir(fds) : nullptr;
        if (!list) {
            // Another user's, or gone meanwhile.
            if (fds >= 0)
                ::close(fds);
            ::close(process);
            continue;
        }
        while (const dirent* open = ::readdir(list)) {
            const char* number = open->d_name;
            if (*number < '0' || *number > '9' || (isSelf && ownFd == number))
                continue;
            char target[4096];
            const ssize_t size = ::readlinkat(::dirfd(list), number, target, sizeof target - 1);
            if (size <= 0)
                continue;
            QByteArray named(target, size);
            if (named.endsWith(" (deleted)"))
                named.chop(10);
            if (!named.endsWith('/' + base) && named != base)
                continue;
            if (wanted) {
                found = identityOf(process, number) == wanted;
            } else {
                struct stat st {};
                found = ::fstatat(::dirfd(list), number, &st, 0) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino;
            }
            if (found)
                break;
        }
        ::closedir(list);
        ::close(process);
    }
    ::closedir(proc);
    return found;
}

} // namespace OpenFiles
