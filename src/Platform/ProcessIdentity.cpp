#include "Platform/ProcessIdentity.h"

#include "Platform/StateFile.h"

#include <QByteArray>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <csignal>
#include <unistd.h>

namespace ProcessIdentity {
namespace {

// A small file of the system (none of those read here comes near the size asked for); empty when
// it cannot be read.
QByteArray systemFile(const QString& path)
{
    return StateFile::readHead(path, 4096).value_or(QByteArray());
}

QString boot()
{
    static const QString id = QString::fromLatin1(systemFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed().left(8));
    return id;
}

// What the system says of a process: whether it shows it at all, whether it has ended and waits
// only to be reaped (a zombie), and the moment it started, in clock ticks since the boot (the 22nd
// field of its stat line, counted after the name, which may hold blanks and parentheses).
struct Seen {
    bool shown = false;
    bool ended = false;
    QByteArray start;
};

Seen look(qint64 pid)
{
    const QByteArray stat = systemFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // After the name come the state (3rd field) and the others; the start is the 22nd.
    if (fields.size() <= 19)
        return {};
    return {true, fields[0] == "Z" || fields[0] == "X", fields[19]};
}

} // namespace

QString of(qint64 pid)
{
    const Seen seen = look(pid);
    if (boot().isEmpty() || !seen.shown || seen.ended)
        return {};
    return boot() + u'-' + QString::number(pid) + u'-' + QString::fromLatin1(seen.start);
}

QString own()
{
    // Asked each time: a child made by fork is another process.
    return of(::getpid());
}

namespace {

// The three parts of a name of the form own() gives; none for any other text.
struct Named {
    QString boot;
    qint64 pid = 0;
    QString start;
};

std::optional<Named> parse(const QString& identity)
{
    const QStringList parts = identity.split(u'-');
    if (parts.size() != 3 || parts[0].size() != 8)
        return std::nullopt;
    bool pidOk = false;
    bool startOk = false;
    const qint64 pid = parts[1].toLongLong(&pidOk);
    parts[2].toULongLong(&startOk);
    if (!pidOk || !startOk || pid <= 0)
        return std::nullopt;
    return Named{parts[0], pid, parts[2]};
}

} // namespace

bool hasEnded(qint64 pid)
{
    const Seen seen = look(pid);
    return seen.shown && seen.ended;
}

qint64 numberOf(const QString& identity)
{
    const auto named = parse(identity);
    return named ? named->pid : 0;
}

State stateOf(const QString& identity)
{
    const auto named = parse(identity);
    if (!named || boot().isEmpty())
        return State::unknown;
    if (named->boot != boot())
        return State::gone;
    const Seen seen = look(named->pid);
    if (!seen.shown)
        return ::kill(pid_t(named->pid), 0) != 0 && errno == ESRCH ? State::gone : State::unknown;
    // One that started at another moment took the number over; one that ended waits only to be
    // reaped.
    return seen.start == named->start.toLatin1() && !seen.ended ? State::running : State::gone;
}

} // namespace ProcessIdentity
