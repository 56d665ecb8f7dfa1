#pragma once

#include "Platform/Permissions.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>

#include <optional>

namespace Platform {

// What this desktop can tell. Accessibility is trusted on an X11 session whose accessibility bus
// is reachable and switched on (org.a11y.Status.IsEnabled); the prompt switches it on, as the
// desktop's own accessibility setting does. On Wayland the selection toolbar cannot watch the
// desktop, so it is never trusted there. The file-manager extension
// reports its state in "extension-state.json" in its container ({"enabled": true} when on);
// a missing or unreadable file counts as off, and every change of it is announced as it is
// written. Reading input needs no consent here, so Input Monitoring is granted.
class DesktopPermissions final : public Permissions {
    Q_OBJECT
public:
    explicit DesktopPermissions(QString extensionContainer, QObject* parent = nullptr);
    DesktopPermissions(QString extensionContainer, bool x11Session, QObject* parent = nullptr);

    bool isAccessibilityTrusted() const override;
    bool promptForAccessibility() override;
    bool isFinderExtensionEnabled() const override;
    // An extension that was installed has written its state file, on or off; without the file
    // none is there, which is what Ambrel alone installs.
    bool isFinderExtensionAvailable() const override;
    bool isInputMonitoringGranted() const override { return true; }
    bool requestInputMonitoring() override { return true; }
    // Accessibility: switched on by Ambrel on X11, out of reach on Wayland. The extension: the
    // steps name its state file. Input Monitoring needs nothing.
    Guidance guidance(Consent consent) const override;

    QString extensionStatePath() const;

private:
    // Watches the state file and its folder, or the nearest folder above that exists.
    void watch();
    // What the state file holds (its first 64 KiB, through a link too); none without one.
    std::optional<QByteArray> readState() const;

    QString m_container;
    bool m_x11Session = false;
    QFileSystemWatcher m_watcher;
    mutable std::optional<QByteArray> m_lastState;
    bool m_lookPending = false;
};

} // namespace Platform
