/*
 * Stands in for the system workspace in tests. Running, installed and frontmost applications come
 * from the script setters. The public lists under Record hold what was opened, revealed, activated
 * and launched.
 */
#pragma once

#include "Platform/Workspace.h"

#include <QSet>

namespace Platform {

// A scripted set of applications; records what was asked of it.
class SimulatedWorkspace final : public Workspace {
    Q_OBJECT
public:
    using Workspace::Workspace;

    struct OpenRequest {
        QList<QUrl> urls;
        QString bundleIdentifier;
        // Defaulted equality lets tests compare recorded requests with expected ones.
        bool operator==(const OpenRequest&) const = default;
    };

    // Overrides the one-URL openURL. The using line keeps the base class's other overloads
    // visible, which the override would otherwise hide.
    bool openURL(const QUrl& url) override;
    using Workspace::openURL;
    std::optional<ApplicationInfo> frontmostApplication() const override { return m_frontmost; }
    QList<ApplicationInfo> runningApplications() const override { return m_running; }
    // Only processes put in `ended` count as ended.
    bool hasEnded(qint64 processID) const override { return ended.contains(processID); }
    QList<ApplicationInfo> installedApplications() const override { return m_installed; }
    std::optional<QUrl> applicationURL(const QString& bundleIdentifier) const override;
    bool activate(const QString& bundleIdentifier) override;
    bool openApplication(const QString& bundleIdentifier) override;
    bool open(const QList<QUrl>& urls, const QString& bundleIdentifier) override;
    bool revealFiles(const QList<QUrl>& urls) override;

    // Script
    void setInstalled(QList<ApplicationInfo> apps) { m_installed = std::move(apps); }
    void setRunning(QList<ApplicationInfo> apps) { m_running = std::move(apps); }
    // Makes the application frontmost and announces it, as a switch of application does.
    void setFrontmost(std::optional<ApplicationInfo> app);
    void setOpenSucceeds(bool ok) { m_openSucceeds = ok; }
    QSet<qint64> ended; // processes that have ended

    // Record
    QList<QUrl> openedURLs;
    QList<OpenRequest> openRequests;
    QList<QUrl> revealed;
    QStringList activated;
    QStringList launched;

private:
    QList<ApplicationInfo> m_installed;
    QList<ApplicationInfo> m_running;
    std::optional<ApplicationInfo> m_frontmost;
    // Opening succeeds until a test says otherwise.
    bool m_openSucceeds = true;
};

} // namespace Platform
