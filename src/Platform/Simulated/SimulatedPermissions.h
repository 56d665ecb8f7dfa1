/*
 * Stands in for the system's permission checks in tests. Answers come from values set through the
 * script setters, and public counters hold how often checks, prompts and requests were made.
 */
#pragma once

#include "Platform/Permissions.h"

#include <QHash>

namespace Platform {

// Permission states that tests set; records what was asked of the system.
class SimulatedPermissions final : public Permissions {
    Q_OBJECT
public:
    using Permissions::Permissions;

    bool isAccessibilityTrusted() const override;
    bool promptForAccessibility() override;
    bool isFinderExtensionEnabled() const override;
    bool isFinderExtensionAvailable() const override { return m_extensionAvailable; }
    bool isInputMonitoringGranted() const override;
    bool requestInputMonitoring() override;
    // A consent never given guidance answers a default-constructed Guidance, since QHash::value
    // falls back to one.
    Guidance guidance(Consent consent) const override { return m_guidance.value(int(consent)); }

    // Script
    void setAccessibilityTrusted(bool trusted) { m_accessibility = trusted; }
    void setFinderExtensionEnabled(bool enabled) { m_extension = enabled; }
    void setFinderExtensionAvailable(bool available) { m_extensionAvailable = available; }
    void setInputMonitoringGranted(bool granted) { m_inputMonitoring = granted; }
    void setGuidance(Consent consent, Guidance guidance) { m_guidance.insert(int(consent), guidance); }

    // Record
    mutable int accessibilityChecks = 0;
    // The check counters are mutable, so the const queries may raise them.
    mutable int extensionChecks = 0;
    mutable int inputMonitoringChecks = 0;
    int accessibilityPrompts = 0;
    int inputMonitoringRequests = 0;

private:
    bool m_accessibility = false;
    bool m_extension = false;
    // Unlike the other states, the extension starts out available.
    bool m_extensionAvailable = true;
    bool m_inputMonitoring = false;
    QHash<int, Guidance> m_guidance;
};

} // namespace Platform
