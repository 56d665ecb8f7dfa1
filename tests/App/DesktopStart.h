#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

// The environment of the application executable as a user starts it on the desktop services, with
// no display and no session bus (what the start can have here): its home, runtime and XDG folders
// below `home` (the runtime folder made private), this process's PATH unless `path` is given, and
// the sanitizers' options passed on. Nothing leaves the machine: the version service is the
// loopback port `closedPort`, which refuses.
inline QProcessEnvironment desktopStartEnvironment(const QString& home, quint16 closedPort, const QString& path = {})
{
    QProcessEnvironment e;
    e.insert(QStringLiteral("PATH"), path.isEmpty() ? qEnvironmentVariable("PATH") : path);
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(passed))
            e.insert(QString::fromLatin1(passed), qEnvironmentVariable(passed));
    e.insert(QStringLiteral("HOME"), home);
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    e.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    e.insert(QStringLiteral("AMBREL_PLATFORM"), QStringLiteral("desktop"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("AMBREL_UPDATE_ENDPOINT"), QStringLiteral("http://127.0.0.1:%1/api/version").arg(closedPort));
    return e;
}
