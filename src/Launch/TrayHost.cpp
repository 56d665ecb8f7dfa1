#include "Launch/TrayHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QSystemTrayIcon>

namespace TrayHost {

bool isAvailable(std::chrono::milliseconds bound)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        const QDeadlineTimer deadline(bound);
        // Blocking without the event loop, each call within what is left of the bound.
        const auto ask = [&](const QDBusMessage& message) {
            return bus.call(message, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
        };
        QDBusMessage owned = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        owned << watcher;
        const QDBusMessage hasOwner = ask(owned);
        if (hasOwner.type() != QDBusMessage::ReplyMessage)
            return false; // a bus that does not answer would hold Qt's question as long
        if (hasOwner.arguments().value(0).toBool()) {
            // What Qt asks the watcher next; an error is an answer too.
            QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
            const QDBusMessage registered = ask(get);
            if (registered.type() == QDBusMessage::ErrorMessage
                && (registered.errorName() == u"org.freedesktop.DBus.Error.NoReply"
                    || registered.errorName() == u"org.freedesktop.DBus.Error.Timeout"))
                return false;
        }
    }
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace TrayHost
