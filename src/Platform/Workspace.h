#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace Platform {

struct ApplicationInfo {
    QString bundleIdentifier;
    QString name;
    QUrl bundleURL;       // where the application is installed (a desktop entry here)
    qint64 processID = 0; // running applications only
    bool operator==(const ApplicationInfo&) const = default;
};

// An application's name as shown: without a bundle's ".app" at its end, and otherwise as it is
// ("my.app.helper" stays).
inline QString shownApplicationName(QString name)
{
    if (name.size() > 4 && name.endsWith(QLatin1StringView(".app")))
        name.chop(4);
    return name;
}

// What became of a page handed to the desktop's opener, for the user to be told its own cause.
struct OpenOutcome {
    enum class Kind {
        opened,       // the opener took it: it ended well, or is still at it
        notAnAddress, // no valid absolute address: nothing was started
        noOpener,     // the desktop has no opener (xdg-open is not installed)
        notStarted,   // the opener could not be started; `error` is the system's error number
                      // (E2BIG: the address is too long to hand to a program)
        failed,       // the opener ran and failed: nothing took the page (no web browser)
    };
    Kind kind = Kind::opened;
    int error = 0;

    bool opened() const { return kind == Kind::opened; }
    bool operator==(const OpenOutcome&) const = default;
};

// Applications and documents: what runs, what is installed, opening and revealing.
class Workspace : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool openURL(const QUrl& url) = 0;
    // The same, telling later, on the main thread, what became of the page: opened, or why not.
    // `done` may run before this returns.
    virtual void openURL(const QUrl& url, std::function<void(OpenOutcome)> done)
    {
        done(openURL(url) ? OpenOutcome{} : OpenOutcome{OpenOutcome::Kind::failed, 0});
    }
    // The application that has the keyboard focus, with its process id; nothing when unknown.
    virtual std::optional<ApplicationInfo> frontmostApplication() const = 0;
    virtual QList<ApplicationInfo> runningApplications() const = 0;
    // Whether the process of that id has ended (it may wait only to be reaped): true only when
    // the system says so; a process that runs, or one it cannot tell of, is not known to have.
    virtual bool hasEnded(qint64 processID) const { return (void)processID, false; }
    virtual QList<ApplicationInfo> installedApplications() const = 0;
    virtual std::optional<QUrl> applicationURL(const QString& bundleIdentifier) const = 0;
    virtual bool activate(const QString& bundleIdentifier) = 0;
    virtual bool openApplication(const QString& bundleIdentifier) = 0;
    // Opens files or folders with the given application.
    virtual bool open(const QList<QUrl>& urls, const QString& bundleIdentifier) = 0;
    // Shows the files in the file manager: each folder once, its files selected where the file
    // manager can; true when it was asked. Returns without waiting for the file manager.
    virtual bool revealFiles(const QList<QUrl>& urls) = 0;

signals:
    // Another application (or this one) became frontmost; delivered on the main thread. When the
    // system does not say which application it is, `app` is empty (no identifier, process id 0).
    void applicationActivated(const Platform::ApplicationInfo& app);
};

} // namespace Platform
