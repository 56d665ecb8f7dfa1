#include "Platform/Desktop/DesktopPermissions.h"

#include "Platform/Desktop/AtSpiClient.h"
#include "Platform/StateFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace Platform {

DesktopPermissions::DesktopPermissions(QString extensionContainer, QObject* parent)
    : Permissions(parent)
    , m_container(std::move(extensionContainer))
{
    // The extension may write its state at any time, in place or under another name first. Only
    // a change of what the file holds since it was last read is told: the folders watched change
    // for other reasons too. Looked at once the watcher has told all it has: it may not be
    // changed while it tells.
    m_lastState = readState();
    const auto changedOnDisk = [this] {
        if (std::exchange(m_lookPending, true))
            return;
        QMetaObject::invokeMethod(this, [this] {
            m_lookPending = false;
            watch();
            if (auto state = readState(); state != m_lastState) {
                m_lastState = std::move(state);
                emit changed();
            }
        }, Qt::QueuedConnection);
    };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
    watch();
}

void DesktopPermissions::watch()
{
    QStringList wanted;
    if (QFileInfo::exists(extensionStatePath()))
        wanted << extensionStatePath();
    // The container, or while it is not there the nearest folder above it that is.
    QString folder = QFileInfo(m_container).absoluteFilePath();
    while (!QFileInfo(folder).isDir()) {
        const QString above = QFileInfo(folder).path();
        if (above == folder)
            break;
        folder = above;
    }
    if (QFileInfo(folder).isDir())
        wanted << folder;
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    for (const QString& path : watched)
        if (!wanted.contains(path))
            m_watcher.removePath(path);
    for (const QString& path : std::as_const(wanted))
        if (!watched.contains(path))
            m_watcher.addPath(path);
}

DesktopPermissions::DesktopPermissions(QString extensionContainer, bool x11Session, QObject* parent)
    : DesktopPermissions(std::move(extensionContainer), parent)
{
    m_x11Session = x11Session;
}

bool DesktopPermissions::isAccessibilityTrusted() const
{
    if (!m_x11Session)
        return false;
    return AtSpiClient::isEnabled().value_or(false) && AtSpiClient::connect().has_value();
}

bool DesktopPermissions::promptForAccessibility()
{
    const bool trusted = isAccessibilityTrusted();
    if (!trusted && m_x11Session)
        AtSpiClient::setEnabled(true);
    return trusted;
}

QString DesktopPermissions::extensionStatePath() const
{
    return m_container + QStringLiteral("/extension-state.json");
}

std::optional<QByteArray> DesktopPermissions::readState() const
{
    // Written by the extension where any program of the user can put something else in its place:
    // a pipe there is not waited on (asked every second while the walk-through shows, and at every
    // change the watcher tells of). The file is the extension's, not ours: a link to a plain file
    // is followed, and its first 64 KiB are what it says.
    const auto bytes = StateFile::readHead(extensionStatePath(), 64 * 1024, StateFile::Links::followed);
    return bytes ? std::optional(*bytes) : std::nullopt;
}

bool DesktopPermissions::isFinderExtensionEnabled() const
{
    const auto state = readState();
    // What was last told is what was last read, by whoever asked.
    m_lastState = state;
    if (!state)
        return false;
    const QJsonValue enabled = QJsonDocument::fromJson(*state).object().value(QStringLiteral("enabled"));
    return enabled.isBool() && enabled.toBool();
}

bool DesktopPermissions::isFinderExtensionAvailable() const
{
    return QFileInfo::exists(extensionStatePath());
}

Permissions::Guidance DesktopPermissions::guidance(Consent consent) const
{
    switch (consent) {
    case Consent::accessibility:
        if (m_x11Session)
            return {.grantsItself = true, .steps = QStringLiteral("x11"), .argument = {}};
        return {.grantsItself = false, .steps = QStringLiteral("wayland"), .argument = {}};
    case Consent::finderExtension:
        return {.grantsItself = false, .steps = QStringLiteral("stateFile"), .argument = m_container};
    case Consent::inputMonitoring:
        return {.grantsItself = true, .steps = {}, .argument = {}};
    }
    return {};
}

} // namespace Platform
