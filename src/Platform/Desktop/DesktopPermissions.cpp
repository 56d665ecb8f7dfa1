#include "Platform/Desktop/DesktopPermissions.h"

#include "Platform/Desktop/AtSpiClient.h"
#include "Platform/StateFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace Platform {

DesktopPermissions::DesktopPermissions(QString extensionContainer, QObject* parent)
    : Permissions(parent)
    , m_container(std::move(extensionContainer))
{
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

bool DesktopPermissions::isFinderExtensionEnabled() const
{
    // Written by the extension where any program of the user can put something else in its place:
    // a pipe there is not waited on (asked every second while the walk-through shows).
    const auto bytes = StateFile::read(extensionStatePath(), 64 * 1024);
    if (!bytes)
        return false;
    const QJsonValue enabled = QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("enabled"));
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
