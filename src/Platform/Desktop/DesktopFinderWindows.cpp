#include "Platform/Desktop/DesktopFinderWindows.h"

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Workspace.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QTimer>
#include <QUrl>

namespace Platform {
namespace {

const QString fileManagerName = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

using WindowLocations = QMap<QString, QStringList>; // window object path → location URIs

// Sends the call and hands its reply (an error once the bound has passed) to `then`, on the
// context's thread and never inside this call, unless the context is gone by then.
void ask(const QDBusConnection& bus, const QDBusMessage& call, QObject* context, std::function<void(const QDBusMessage&)> then)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, DesktopFinderWindows::timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [then = std::move(then)](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        then(self->reply());
    });
}

// The unique name of the file manager's connection; empty when no program owns the name or the
// bus did not say.
void fileManagerOwner(const QDBusConnection& bus, QObject* context, std::function<void(const QString&)> then)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    call << fileManagerName;
    ask(bus, call, context, [then = std::move(then)](const QDBusMessage& reply) {
        const bool named = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        then(named ? reply.arguments().constFirst().toString() : QString());
    });
}

// The folder the file manager lists for the window object, from its answer to the property's Get.
std::expected<QString, FinderWindows::Failure> listedFolder(const QDBusMessage& reply, const QByteArray& objectPath)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::unexpected(FinderWindows::Failure{});
    const QDBusArgument argument = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::MapType)
        return std::unexpected(FinderWindows::Failure{});
    WindowLocations windows;
    argument >> windows;

    const QStringList locations = windows.value(QString::fromUtf8(objectPath));
    if (locations.isEmpty())
        return QString();
    // A window shows one folder; a remote location is no folder on this disk.
    const QUrl location(locations.first());
    return location.isLocalFile() ? location.toLocalFile() : QString();
}

} // namespace

DesktopFinderWindows::DesktopFinderWindows(std::shared_ptr<X11Connection> connection, QObject* parent)
    : FinderWindows(parent)
    , m_x(std::move(connection))
{
    qDBusRegisterMetaType<WindowLocations>();
}

DesktopFinderWindows::~DesktopFinderWindows() = default;

void DesktopFinderWindows::isFileManager(const ApplicationInfo& app, QObject* context, std::function<void(bool)> answer) const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (app.processID <= 0 || !bus.isConnected())
        return FinderWindows::isFileManager(app, context, std::move(answer));
    // Asks the bus, not the application: no program other than the file manager is questioned.
    fileManagerOwner(bus, context, [bus, context, pid = app.processID, answer = std::move(answer)](const QString& owner) {
        if (owner.isEmpty())
            return answer(false);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("GetConnectionUnixProcessID"));
        call << owner;
        ask(bus, call, context, [pid, answer](const QDBusMessage& reply) {
            answer(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   && qint64(reply.arguments().constFirst().toUInt()) == pid);
        });
    });
}

void DesktopFinderWindows::frontWindowPath(QObject* context, PathAnswer answer)
{
    frontWindowPathQuestion()(context, std::move(answer));
}

FinderWindows::PathQuestion DesktopFinderWindows::frontWindowPathQuestion()
{
    const PathQuestion none = [](QObject* context, PathAnswer answer) {
        QTimer::singleShot(0, context, [answer = std::move(answer)] { answer(QString()); });
    };
    if (!m_x)
        return none;
    // The window in front now: the answer that comes later is about it.
    const auto active = m_x->windowProperty(m_x->root(), "_NET_ACTIVE_WINDOW");
    if (!active || *active == 0)
        return none;
    const auto objectPath = m_x->bytes(*active, "_GTK_WINDOW_OBJECT_PATH");
    const auto busName = m_x->bytes(*active, "_GTK_UNIQUE_BUS_NAME");
    if (!objectPath || !busName)
        return none;
    return [none, objectPath = *objectPath, busName = QString::fromUtf8(*busName)](QObject* context, PathAnswer answer) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return none(context, std::move(answer));
        fileManagerOwner(bus, context, [bus, context, objectPath, busName, answer = std::move(answer)](const QString& owner) {
            // A window of another program that happens to name itself is not the file manager's.
            if (owner.isEmpty() || owner != busName)
                return answer(QString());
            QDBusMessage call = QDBusMessage::createMethodCall(owner, fileManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            call << fileManagerName << QStringLiteral("OpenWindowsWithLocations");
            ask(bus, call, context, [objectPath, answer](const QDBusMessage& reply) { answer(listedFolder(reply, objectPath)); });
        });
    };
}

} // namespace Platform
