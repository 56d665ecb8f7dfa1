/*
 * Installs this executable's desktop entry and shared-mime-info package under the user's data
 * folder, and reports which cache rebuilds should follow. install() checks the executable path,
 * then writes the package and then the entry through writeIfDifferent, which leaves a file alone
 * when its bytes already match. From what was written and which cache files exist, it builds the
 * list of tool runs; it starts none of them. The entry and package texts come from static
 * functions, so they can be built without touching the disk.
 */
#include "Platform/Desktop/DesktopApplicationEntry.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Desktop/DesktopLoginItem.h"
#include "Platform/StateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Platform {
namespace {

// Writes the text unless the file already holds exactly it; true when it was written. Whatever
// else stands under the name (a pipe, a link, a file grown large) is read no further than the text
// and replaced.
std::expected<bool, QString> writeIfDifferent(const QString& path, const QString& text)
{
    // Comparing the bytes first leaves an unchanged file untouched, so install() can report
    // changed as false and name no refresh on an ordinary start.
    const QByteArray bytes = text.toUtf8();
    if (StateFile::read(path, bytes.size()) == bytes)
        return false;
    // mkpath creates any missing parents, such as applications/ under a new data folder, and
    // succeeds when they already exist.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::unexpected(QStringLiteral("The folder of %1 could not be created.").arg(QFileInfo(path).fileName()));
    // 0644 lets the owner read and write the file and everyone else only read it.
    if (!StateFile::replace(path, bytes, 0644))
        return std::unexpected(QStringLiteral("%1 could not be written.").arg(QFileInfo(path).fileName()));
    return true;
}

} // namespace

DesktopApplicationEntry::DesktopApplicationEntry(QString dataHome, QString executablePath)
    : m_dataHome(std::move(dataHome))
    , m_executable(std::move(executablePath))
{
}

QString DesktopApplicationEntry::entryPath() const
{
    return m_dataHome + QStringLiteral("/applications/ambrel.desktop");
}

QString DesktopApplicationEntry::mimePackagePath() const
{
    return m_dataHome + QStringLiteral("/mime/packages/ambrel.xml");
}

QString DesktopApplicationEntry::executable() const
{
    // An empty path given to the constructor falls back to the binary that is running now.
    return m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
}

QString DesktopApplicationEntry::entryText(const QString& executable)
{
    // %U lets a launcher pass the opened addresses or files; each MimeType entry, the last one
    // included, ends with a semicolon.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Ambrel\n"
                          "Comment=Actions for what you select\n"
                          "Exec=%1 %U\n"
                          "Terminal=false\n"
                          "Categories=Utility;\n"
                          "MimeType=%2;%3;%4;\n")
        .arg(DesktopLoginItem::execValue(executable), schemeMimeType, pluginMimeType, libraryMimeType);
}

QString DesktopApplicationEntry::mimePackageText()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>Ambrel plug-in</comment>\n"
                          "    <sub-class-of type=\"application/x-yaml\"/>\n"
                          "    <glob pattern=\"*.ambrel\"/>\n"
                          "  </mime-type>\n"
                          "  <mime-type type=\"%2\">\n"
                          "    <comment>Ambrel AI action library</comment>\n"
                          "    <sub-class-of type=\"application/json\"/>\n"
                          "    <glob pattern=\"*.ambrel-actions\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
        .arg(pluginMimeType, libraryMimeType);
}

std::expected<DesktopApplicationEntry::Outcome, QString> DesktopApplicationEntry::install() const
{
    const QString program = executable();
    // A line break would end the Exec line early and leave the rest of the path as a stray line in
    // the entry.
    if (program.isEmpty() || program.contains(u'\n') || program.contains(u'\r'))
        return std::unexpected(QStringLiteral("The application's path cannot be written into a desktop entry."));

    // The package is written first; if it fails, the function returns before the entry is touched.
    const auto package = writeIfDifferent(mimePackagePath(), mimePackageText());
    if (!package)
        return std::unexpected(package.error());
    const auto entry = writeIfDifferent(entryPath(), entryText(program));
    if (!entry)
        return std::unexpected(entry.error());

    Outcome outcome;
    outcome.changed = *package || *entry;
    // A cache that is missing (the tool was installed only later) is built now.
    const bool mimeStale = *package || !QFileInfo::exists(m_dataHome + QStringLiteral("/mime/mime.cache"));
    const bool desktopStale = outcome.changed
        || !QFileInfo::exists(m_dataHome + QStringLiteral("/applications/mimeinfo.cache"));
    // The mime database is rebuilt before the desktop database, in the order the list is built.
    if (mimeStale)
        outcome.refreshes.append({QStringLiteral("update-mime-database"), {m_dataHome + QStringLiteral("/mime")}});
    if (desktopStale)
        outcome.refreshes.append({QStringLiteral("update-desktop-database"), {m_dataHome + QStringLiteral("/applications")}});
    return outcome;
}

} // namespace Platform
