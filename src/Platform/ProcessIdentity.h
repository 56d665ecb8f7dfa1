#pragma once

#include <QString>

// Names a running process so that the name can later prove it gone: numbers are used again, but
// not by two processes that started at the same moment of the same boot.
namespace ProcessIdentity {

// This process as "<boot>-<number>-<start>": the first 8 characters of the system's boot id, the
// process number and the moment it started (clock ticks since the boot).
QString own();
// The same for any process of this system; empty when it does not run (or cannot be read).
QString of(qint64 pid);

enum class State {
    running, // the process named runs
    gone,    // provably: another boot, no process of that number, one that started at another moment, or
             // one that has ended and waits only to be reaped
    unknown, // the name is not one of these, or the system does not say
};
State stateOf(const QString& identity);
// The process number a name holds; 0 when the text is no such name.
qint64 numberOf(const QString& identity);
// Whether the process of that number has ended and waits only to be reaped by its parent: it runs
// no more, though the system still shows it under its number.
bool hasEnded(qint64 pid);

} // namespace ProcessIdentity
