/*
 * Makes the application start at login by writing a desktop entry into an autostart folder, and
 * reports whether such an entry is in effect. The status comes from reading that entry back: an
 * entry that is hidden or has autostart disabled counts as not registered, and one whose program
 * cannot be found counts as not found.
 */
#include "Platform/Desktop/DesktopLoginItem.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/StateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Platform {
namespace {

const QString entryName = QStringLiteral("ambrel.desktop");

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

DesktopLoginItem::DesktopLoginItem(QString autostartFolder, QString executablePath, QObject* parent)
    : LoginItem(parent)
    , m_folder(std::move(autostartFolder))
    , m_executable(std::move(executablePath))
{
}

QString DesktopLoginItem::entryPath() const
{
    return m_folder + u'/' + entryName;
}

QString DesktopLoginItem::executable() const
{
    // An empty path given at construction means the running process's own executable.
    return m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
}

LoginItem::Status DesktopLoginItem::status() const
{
    // An entry that is missing, or cannot be read as a group, counts as not registered.
    const auto group = DesktopEntry::readGroup(entryPath(), StateFile::Links::refused);
    if (!group)
        return Status::notRegistered;
    const auto& entries = *group;
    if (entries.value(QStringLiteral("Hidden")) == u"true"
        || entries.value(QStringLiteral("X-GNOME-Autostart-enabled")) == u"false")
        return Status::notRegistered;
    const QString program = programOf(entries.value(QStringLiteral("Exec")));
    if (program.isEmpty())
        return Status::notFound;
    // A program named with a slash is checked as a path; a bare name is looked up on PATH.
    const bool present = program.contains(u'/') ? isExecutableFile(program)
                                                : !QStandardPaths::findExecutable(program).isEmpty();
    return present ? Status::enabled : Status::notFound;
}

std::expected<void, QString> DesktopLoginItem::registerMainApp()
{
    const QString program = executable();
    // Checked before the folder is made, so nothing is created for a missing executable.
    if (program.isEmpty() || !isExecutableFile(program))
        return std::unexpected(QStringLiteral("The application's executable could not be found."));
    if (!QDir().mkpath(m_folder))
        return std::unexpected(QStringLiteral("The autostart folder could not be created."));

    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Ambrel\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(program));
    if (!StateFile::replace(entryPath(), text.toUtf8(), 0644))
        return std::unexpected(QStringLiteral("The autostart entry could not be written."));
    return {};
}

std::expected<void, QString> DesktopLoginItem::unregisterMainApp()
{
    QFile file(entryPath());
    // An entry already gone counts as success, so unregistering twice succeeds.
    if (!file.exists())
        return {};
    if (!file.remove())
        return std::unexpected(file.errorString());
    return {};
}

QString DesktopLoginItem::execValue(const QString& program)
{
    // The program is quoted as an Exec argument and then escaped as a key value; programOf undoes
    // these steps in reverse order.
    return DesktopEntry::escapeValue(DesktopEntry::execArgument(program));
}

QString DesktopLoginItem::programOf(const QString& execValue)
{
    const auto args = DesktopEntry::splitExec(DesktopEntry::unescapeValue(execValue));
    if (!args || args->isEmpty())
        return {};
    QString program = args->first();
    // The desktop entry format writes a literal percent sign as "%%".
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

} // namespace Platform
