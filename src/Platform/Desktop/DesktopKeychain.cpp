#include "Platform/Desktop/DesktopKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QTimer>

namespace Platform {
namespace SecretService {

Q_LOGGING_CATEGORY(lcKeychain, "com.corvish.app.Keychain")

const QString name = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString sessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString noObject = QStringLiteral("/");

// The attributes QtKeychain gave the items of earlier builds.
const QString serviceAttribute = QStringLiteral("server");
const QString accountAttribute = QStringLiteral("user");
const QString typeAttribute = QStringLiteral("type");
const QString schemaAttribute = QStringLiteral("xdg:schema");
const QString schema = QStringLiteral("org.qt.keychain");
const QString base64Type = QStringLiteral("base64");

using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;

// A secret as the service carries it: its session, the session's parameters, the value and its
// content type.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace SecretService
} // namespace Platform

Q_DECLARE_METATYPE(Platform::SecretService::Secret)

namespace Platform {

using namespace SecretService;

namespace {

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

int statusOf(const QString& error)
{
    if (error == u"org.freedesktop.DBus.Error.NoReply" || error == u"org.freedesktop.DBus.Error.Timeout"
        || error == u"org.freedesktop.DBus.Error.TimedOut")
        return Keychain::statusNoAnswer;
    if (error == u"org.freedesktop.DBus.Error.ServiceUnknown" || error == u"org.freedesktop.DBus.Error.NameHasNoOwner"
        || error == u"org.freedesktop.DBus.Error.Disconnected" || error == u"org.freedesktop.DBus.Error.NoServer"
        || error.startsWith(u"org.freedesktop.DBus.Error.Spawn"))
        return Keychain::statusNotAvailable;
    if (error == u"org.freedesktop.Secret.Error.IsLocked" || error == u"org.freedesktop.DBus.Error.AccessDenied")
        return Keychain::statusAuthFailed;
    if (error == u"org.freedesktop.Secret.Error.NoSuchObject")
        return Keychain::statusItemNotFound;
    return Keychain::statusInteractionNotAllowed;
}

Attributes attributesOf(const QString& service, const std::optional<QString>& account = std::nullopt)
{
    Attributes a{{serviceAttribute, service}};
    if (account)
        a.insert(accountAttribute, *account);
    return a;
}

template <typename T>
T outputAs(const QVariant& output)
{
    if (output.canConvert<QDBusArgument>())
        return qdbus_cast<T>(output.value<QDBusArgument>());
    return output.value<T>();
}

} // namespace

// One request to the service: a chain of calls, each bounded, and of prompts, each waiting for
// the user. It ends once, with a status.
class DesktopKeychain::Operation : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(int status, const std::optional<QByteArray>& data)>;
    using Outputs = QList<QVariant>;

    Operation(int bound, QObject* context, Report report, std::function<void(Operation&)> body)
        : m_bound(bound)
        , m_context(context)
        , m_hadContext(context != nullptr)
        , m_report(std::move(report))
        , m_body(std::move(body))
    {
    }

    std::function<void()> ended; // set by the keychain: the next one's turn

    void begin()
    {
        m_bus.emplace(QDBusConnection::sessionBus());
        if (!m_bus->isConnected())
            return end(statusNotAvailable);
        m_body(*this);
    }

    // A call to the service. An error ends the operation with its status, unless `onError` takes
    // it (and says whether it did).
    void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
              std::function<void(const Outputs&)> next, std::function<bool(const QString& error)> onError = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(name, path, interface, method);
        message.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(message, m_bound), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, method, next = std::move(next), onError = std::move(onError)] {
                    watcher->deleteLater();
                    if (m_over)
                        return;
                    const QDBusMessage reply = watcher->reply();
                    if (reply.type() == QDBusMessage::ErrorMessage) {
                        if (onError && onError(reply.errorName()))
                            return;
                        qCInfo(lcKeychain) << method << "failed:" << reply.errorName();
                        return end(statusOf(reply.errorName()));
                    }
                    m_replier = reply.service();
                    next(reply.arguments());
                });
    }

    // Shows the keyring's prompt and waits for the user; a dismissed prompt is a refusal.
    void prompt(const QDBusObjectPath& path, std::function<void(const QDBusVariant& result)> next)
    {
        if (path.path() == noObject || path.path().isEmpty())
            return next(QDBusVariant());
        m_prompt = path.path();
        m_afterPrompt = std::move(next);
        m_bus->connect(QString(), m_prompt, promptInterface, QStringLiteral("Completed"), this,
                       SLOT(promptCompleted(bool, QDBusVariant)));
        // A keyring that goes away while the user is asked will not say how it ended.
        m_vanishing = std::make_unique<QDBusServiceWatcher>(name, *m_bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(m_vanishing.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            stopWatchingPrompt();
            end(statusNotAvailable);
        });
        call(m_prompt, promptInterface, QStringLiteral("Prompt"), {QString()}, [](const Outputs&) {});
    }

    // Items that match, unlocked and locked.
    void search(const Attributes& attributes, std::function<void(const Paths& unlocked, const Paths& locked)> next)
    {
        call(servicePath, serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)},
             [next = std::move(next)](const Outputs& out) {
                 next(outputAs<Paths>(out.value(0)), outputAs<Paths>(out.value(1)));
             });
    }

    void unlock(const Paths& objects, std::function<void()> next)
    {
        call(servicePath, serviceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)},
             [this, next = std::move(next)](const Outputs& out) {
                 prompt(out.value(1).value<QDBusObjectPath>(), [next](const QDBusVariant&) { next(); });
             });
    }

    // A session that carries secrets as they are, on the user's own bus.
    void openSession(std::function<void(const QDBusObjectPath&)> next)
    {
        call(servicePath, serviceInterface, QStringLiteral("OpenSession"),
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))},
             [this, next = std::move(next)](const Outputs& out) {
                 m_session = out.value(1).value<QDBusObjectPath>();
                 m_sessionOwner = m_replier;
                 next(m_session);
             });
    }

    void end(int status, const std::optional<QByteArray>& data = std::nullopt)
    {
        if (std::exchange(m_over, true))
            return;
        stopWatchingPrompt();
        // To the keyring that opened the session, and to no other: a keyring that is gone since
        // is not started again for this.
        if (!m_session.path().isEmpty() && !m_sessionOwner.isEmpty() && m_bus) {
            QDBusMessage close = QDBusMessage::createMethodCall(m_sessionOwner, m_session.path(), sessionInterface,
                                                                QStringLiteral("Close"));
            close.setAutoStartService(false);
            m_bus->asyncCall(close, m_bound);
        }
        if (!m_hadContext || m_context)
            m_report(status, data);
        if (ended)
            ended();
    }

private slots:
    void promptCompleted(bool dismissed, const QDBusVariant& result)
    {
        if (m_over)
            return;
        stopWatchingPrompt();
        if (dismissed)
            return end(statusAuthFailed);
        std::exchange(m_afterPrompt, {})(result);
    }

private:
    void stopWatchingPrompt()
    {
        if (m_prompt.isEmpty())
            return;
        m_bus->disconnect(QString(), m_prompt, promptInterface, QStringLiteral("Completed"), this,
                          SLOT(promptCompleted(bool, QDBusVariant)));
        m_prompt.clear();
        m_vanishing.reset();
    }

    int m_bound;
    QPointer<QObject> m_context;
    bool m_hadContext;
    Report m_report;
    std::function<void(Operation&)> m_body;
    std::optional<QDBusConnection> m_bus;
    bool m_over = false;
    QString m_replier; // the unique name that sent the last reply
    QDBusObjectPath m_session;
    QString m_sessionOwner;
    QString m_prompt;
    std::function<void(const QDBusVariant&)> m_afterPrompt;
    std::unique_ptr<QDBusServiceWatcher> m_vanishing;
};

namespace {

using Operation = DesktopKeychain::Operation;

// The items, unlocked first where some are locked, one after another.
void deleteItems(Operation& op, Paths items)
{
    if (items.isEmpty())
        return op.end(Keychain::statusSuccess);
    const QDBusObjectPath item = items.takeFirst();
    op.call(
        item.path(), itemInterface, QStringLiteral("Delete"), {},
        [&op, items](const Operation::Outputs& out) {
            op.prompt(out.value(0).value<QDBusObjectPath>(), [&op, items](const QDBusVariant&) { deleteItems(op, items); });
        },
        // Already gone is as good as deleted.
        [&op, items](const QString& error) {
            if (statusOf(error) != Keychain::statusItemNotFound)
                return false;
            deleteItems(op, items);
            return true;
        });
}

void deleteMatching(Operation& op, const Attributes& attributes)
{
    op.search(attributes, [&op](const Paths& unlocked, const Paths& locked) {
        if (unlocked.isEmpty() && locked.isEmpty())
            return op.end(Keychain::statusItemNotFound);
        if (locked.isEmpty())
            return deleteItems(op, unlocked);
        // A locked item is still there: it is unlocked first, and a refusal is a failure.
        op.unlock(locked, [&op, all = unlocked + locked] { deleteItems(op, all); });
    });
}

void readItem(Operation& op, const QDBusObjectPath& item)
{
    op.openSession([&op, item](const QDBusObjectPath& session) {
        op.call(item.path(), itemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session)},
                [&op, item](const Operation::Outputs& out) {
                    const QByteArray value = outputAs<Secret>(out.value(0)).value;
                    op.call(item.path(), propertiesInterface, QStringLiteral("Get"),
                            {itemInterface, QStringLiteral("Attributes")}, [&op, value](const Operation::Outputs& out) {
                                const Attributes attributes = outputAs<Attributes>(out.value(0).value<QDBusVariant>().variant());
                                op.end(Keychain::statusSuccess, attributes.value(typeAttribute) == base64Type
                                                                    ? QByteArray::fromBase64(value)
                                                                    : value);
                            });
                });
    });
}

void createItem(Operation& op, const QDBusObjectPath& collection, const QString& service, const QString& account,
                const QByteArray& data)
{
    op.openSession([&op, collection, service, account, data](const QDBusObjectPath& session) {
        Attributes attributes = attributesOf(service, account);
        attributes.insert(typeAttribute, base64Type);
        attributes.insert(schemaAttribute, schema);
        const QVariantMap properties{
            {QStringLiteral("org.freedesktop.Secret.Item.Label"), service},
            {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)},
        };
        const Secret secret{session, {}, data.toBase64(), QStringLiteral("text/plain")};
        op.call(collection.path(), collectionInterface, QStringLiteral("CreateItem"),
                {properties, QVariant::fromValue(secret), false}, [&op](const Operation::Outputs& out) {
                    op.prompt(out.value(1).value<QDBusObjectPath>(),
                              [&op](const QDBusVariant&) { op.end(Keychain::statusSuccess); });
                });
    });
}

// The default collection, made when there is none, and unlocked.
void defaultCollection(Operation& op, std::function<void(const QDBusObjectPath&)> next)
{
    const auto unlocked = [&op, next](const QDBusObjectPath& collection) {
        op.call(collection.path(), propertiesInterface, QStringLiteral("Get"), {collectionInterface, QStringLiteral("Locked")},
                [&op, next, collection](const Operation::Outputs& out) {
                    if (!out.value(0).value<QDBusVariant>().variant().toBool())
                        return next(collection);
                    op.unlock({collection}, [next, collection] { next(collection); });
                });
    };
    op.call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")},
            [&op, unlocked](const Operation::Outputs& out) {
                const QDBusObjectPath collection = out.value(0).value<QDBusObjectPath>();
                if (collection.path() != noObject)
                    return unlocked(collection);
                const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                                              QStringLiteral("Default keyring")}};
                op.call(servicePath, serviceInterface, QStringLiteral("CreateCollection"),
                        {properties, QStringLiteral("default")}, [&op, unlocked](const Operation::Outputs& out) {
                            const QDBusObjectPath made = out.value(0).value<QDBusObjectPath>();
                            if (made.path() != noObject)
                                return unlocked(made);
                            op.prompt(out.value(1).value<QDBusObjectPath>(), [&op, unlocked](const QDBusVariant& result) {
                                const QDBusObjectPath prompted = outputAs<QDBusObjectPath>(result.variant());
                                if (prompted.path().isEmpty() || prompted.path() == noObject)
                                    return op.end(Keychain::statusAuthFailed);
                                unlocked(prompted);
                            });
                        });
            });
}

} // namespace

DesktopKeychain::DesktopKeychain(int boundMilliseconds)
    : m_bound(boundMilliseconds)
{
}

DesktopKeychain::~DesktopKeychain()
{
    qDeleteAll(m_queue);
}

void DesktopKeychain::enqueue(std::unique_ptr<Operation> operation)
{
    registerTypes();
    Operation* op = operation.release();
    op->ended = [this, op] {
        // The operation is still on the stack of its last reply.
        m_queue.removeOne(op);
        op->deleteLater();
        startNext();
    };
    m_queue.append(op);
    if (m_queue.size() == 1)
        startNext();
}

void DesktopKeychain::startNext()
{
    if (m_queue.isEmpty())
        return;
    // Never from inside the call that asked.
    QTimer::singleShot(0, m_queue.first(), &Operation::begin);
}

void DesktopKeychain::add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
                          Done done)
{
    enqueue(std::make_unique<Operation>(
        m_bound, context, [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service, account, data](Operation& op) {
            op.search(attributesOf(service, account), [&op, service, account, data](const Paths& unlocked, const Paths& locked) {
                if (!unlocked.isEmpty() || !locked.isEmpty())
                    return op.end(statusDuplicateItem);
                defaultCollection(op, [&op, service, account, data](const QDBusObjectPath& collection) {
                    createItem(op, collection, service, account, data);
                });
            });
        }));
}

void DesktopKeychain::copy(const QString& service, const QString& account, QObject* context, CopyDone done)
{
    read(service, account, context, std::move(done), true);
}

void DesktopKeychain::peek(const QString& service, const QString& account, QObject* context, CopyDone done)
{
    read(service, account, context, std::move(done), false);
}

void DesktopKeychain::read(const QString& service, const QString& account, QObject* context, CopyDone done,
                           bool mayAskUser)
{
    enqueue(std::make_unique<Operation>(
        m_bound, context,
        [done](int status, const std::optional<QByteArray>& data) {
            done(CopyResult{status, status == statusSuccess ? data : std::nullopt});
        },
        [service, account, mayAskUser](Operation& op) {
            op.search(attributesOf(service, account), [&op, mayAskUser](const Paths& unlocked, const Paths& locked) {
                if (!unlocked.isEmpty())
                    return readItem(op, unlocked.first());
                if (locked.isEmpty())
                    return op.end(statusItemNotFound);
                if (!mayAskUser)
                    return op.end(statusInteractionNotAllowed);
                op.unlock({locked.first()}, [&op, item = locked.first()] { readItem(op, item); });
            });
        }));
}

void DesktopKeychain::remove(const QString& service, const QString& account, QObject* context, Done done)
{
    enqueue(std::make_unique<Operation>(
        m_bound, context, [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service, account](Operation& op) { deleteMatching(op, attributesOf(service, account)); }));
}

void DesktopKeychain::removeAll(const QString& service, QObject* context, Done done)
{
    enqueue(std::make_unique<Operation>(
        m_bound, context, [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service](Operation& op) { deleteMatching(op, attributesOf(service)); }));
}

} // namespace Platform

#include "DesktopKeychain.moc"
