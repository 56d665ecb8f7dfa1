#pragma once

#include <QFile>
#include <QString>

#include <csignal>
#include <initializer_list>

// The signals that ask a program to end, caught by nothing and ignored by nothing, as a program
// started from a terminal has them. A test that sends them to the processes it starts calls this
// first: a process keeps ignored what was ignored when it started, whatever this test's own
// starter ignored (`nohup`, a background job of a shell).
inline void restoreEndSignals()
{
    for (const int number : {SIGHUP, SIGINT, SIGTERM})
        ::signal(number, SIG_DFL);
}

// One of the masks of signals the system tells of a process ("SigCgt": caught, "SigIgn": ignored,
// "ShdPnd": sent to it and not yet taken); none when it cannot be read.
inline quint64 signalMask(qint64 pid, const QByteArray& which)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(which + ':'))
            return line.mid(which.size() + 1).trimmed().toULongLong(nullptr, 16);
    return 0;
}

inline bool inMask(quint64 mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

// Whether the process catches SIGTERM now (its handler is in place).
inline bool catchesTerm(qint64 pid)
{
    return inMask(signalMask(pid, "SigCgt"), SIGTERM);
}
