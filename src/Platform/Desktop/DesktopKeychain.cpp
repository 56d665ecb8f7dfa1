#include "Platform/Desktop/DesktopKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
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
// The item in which earlier builds listed the accounts of a service.
const QString indexAccount = QStringLiteral(".ambrel-accounts");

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


// What an operation touches: the items of one account of a service, or every item of it. Two
// operations that touch the same item run in the order asked; so do two that may create items
// (and with them the default collection).
struct Scope {
    QString service;
    std::optional<QString> account; // none: every item of the service
    bool createsItems = false;
    bool asksNobody = false; // never shows a prompt, so never waits for the user
};

bool overlap(const Scope& a, const Scope& b)
{
    if (a.createsItems && b.createsItems)
        return true;
    return a.service == b.service && (!a.account || !b.account || *a.account == *b.account);
}

} // namespace

// One request to the service: a chain of calls, each bounded, and of prompts, each waiting for
// the user. It ends once, with a status.
class DesktopKeychain::Operation : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(int status, const std::optional<QByteArray>& data)>;
    using Outputs = QList<QVariant>;
    enum class State {
        waitingTurn, // for an earlier operation on the same items
        running,
        prompting, // its prompt stands
        parked,    // needs a prompt while another's stands
        over,
    };

    Operation(DesktopKeychain& keychain, Scope scope, QObject* context, Report report,
              std::function<void(Operation&)> body)
        : m_keychain(keychain)
        , m_scope(std::move(scope))
        , m_context(context)
        , m_hadContext(context != nullptr)
        , m_report(std::move(report))
        , m_body(std::move(body))
    {
    }

    const Scope& scope() const { return m_scope; }
    State state() const { return m_state; }
    bool waitsForUser() const { return m_state == State::prompting || m_state == State::parked; }
    // Called with the status once it has ended, whoever asked and whether or not they are there,
    // and the unique name of the keyring that answered last.
    std::function<void(int status, const QString& keyring)> afterwards;
    // Its calls go to that keyring alone (none other is started for them), not to whichever holds
    // the Secret Service's name.
    void keepTo(const QString& keyring) { m_destination = keyring; }

    // Its turn has come; it begins on a later turn of the loop, never inside the call that asked.
    void start()
    {
        m_state = State::running;
        QTimer::singleShot(0, this, [this] {
            m_bus.emplace(QDBusConnection::sessionBus());
            if (!m_bus->isConnected())
                return end(statusNotAvailable);
            run();
        });
    }

    // A call to the service. An error ends the operation with its status, unless `onError` takes
    // it (and says whether it did).
    void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
              std::function<void(const Outputs&)> next, std::function<bool(const QString& error)> onError = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(m_destination, path, interface, method);
        message.setAutoStartService(m_destination == name);
        message.setArguments(arguments);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(message, m_keychain.m_bound), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, method, run = m_run, next = std::move(next), onError = std::move(onError)] {
                    watcher->deleteLater();
                    // Over, or begun again since this was asked.
                    if (m_state == State::over || run != m_run)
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

    // Before asking for what may need a prompt (an unlock, a new collection): while another
    // operation's prompt stands this one waits for its answer, then begins again, since the
    // answer may have unlocked what it needs.
    void whenNoPromptStands(std::function<void()> next)
    {
        if (m_keychain.m_prompting && m_keychain.m_prompting != this)
            return park([this] { restart(); });
        next();
    }

    // Shows the keyring's prompt and waits for the user; a dismissed prompt is a refusal. One
    // stands at a time: while another's stands, this one is shown once that is answered, or,
    // with `again`, the operation begins again then instead.
    void prompt(const QDBusObjectPath& path, std::function<void(const QDBusVariant& result)> next, bool again = false)
    {
        if (path.path() == noObject || path.path().isEmpty())
            return next(QDBusVariant());
        if (m_scope.asksNobody)
            return end(statusInteractionNotAllowed);
        if (m_keychain.m_prompting && m_keychain.m_prompting != this) {
            if (again)
                return park([this] { restart(); });
            return park([this, path, next = std::move(next)] { prompt(path, next); });
        }
        m_prompt = path.path();
        m_promptOwner = m_replier;
        m_afterPrompt = std::move(next);
        m_keychain.m_prompting = this;
        m_state = State::prompting;
        m_bus->connect(QString(), m_prompt, promptInterface, QStringLiteral("Completed"), this,
                       SLOT(promptCompleted(bool, QDBusVariant)));
        // A keyring that goes away while the user is asked will not say how it ended.
        m_vanishing = std::make_unique<QDBusServiceWatcher>(name, *m_bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(m_vanishing.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] { end(statusNotAvailable); });
        call(m_prompt, promptInterface, QStringLiteral("Prompt"), {QString()}, [](const Outputs&) {});
        m_keychain.changed();
    }

    // Takes the prompt away, to the keyring that showed it; the answer is not awaited.
    void dismissPrompt()
    {
        if (m_prompt.isEmpty() || m_promptOwner.isEmpty() || !m_bus)
            return;
        QDBusMessage dismiss = QDBusMessage::createMethodCall(m_promptOwner, m_prompt, promptInterface,
                                                              QStringLiteral("Dismiss"));
        dismiss.setAutoStartService(false);
        m_bus->send(dismiss);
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
        whenNoPromptStands([this, objects, next = std::move(next)] {
            call(servicePath, serviceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)},
                 [this, next](const Outputs& out) {
                     // Held behind another prompt, what that one unlocked is looked at again.
                     prompt(out.value(1).value<QDBusObjectPath>(), [next](const QDBusVariant&) { next(); }, true);
                 });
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
        if (std::exchange(m_state, State::over) == State::over)
            return;
        stopWatchingPrompt();
        closeSession();
        if (!m_hadContext || m_context)
            m_report(status, data);
        if (afterwards)
            afterwards(status, m_replier);
        m_keychain.ended(this);
    }

    // The prompt that held it has been answered: it goes on, on a later turn of the loop.
    void resume()
    {
        m_state = State::running;
        QTimer::singleShot(0, this, [this] {
            if (m_state == State::running && m_resume)
                std::exchange(m_resume, {})();
        });
    }

private slots:
    void promptCompleted(bool dismissed, const QDBusVariant& result)
    {
        if (m_state != State::prompting)
            return;
        stopWatchingPrompt();
        if (dismissed)
            return end(statusAuthFailed);
        std::exchange(m_afterPrompt, {})(result);
    }

private:
    void run()
    {
        ++m_run;
        m_body(*this);
    }

    void park(std::function<void()> resume)
    {
        m_state = State::parked;
        m_resume = std::move(resume);
        m_keychain.changed();
    }

    void restart()
    {
        closeSession();
        run();
    }

    // To the keyring that opened the session, and to no other: a keyring that is gone since is
    // not started again for this.
    void closeSession()
    {
        if (!m_session.path().isEmpty() && !m_sessionOwner.isEmpty() && m_bus) {
            QDBusMessage close = QDBusMessage::createMethodCall(m_sessionOwner, m_session.path(), sessionInterface,
                                                                QStringLiteral("Close"));
            close.setAutoStartService(false);
            m_bus->asyncCall(close, m_keychain.m_bound);
        }
        m_session = QDBusObjectPath();
        m_sessionOwner.clear();
    }

    void stopWatchingPrompt()
    {
        if (m_prompt.isEmpty())
            return;
        m_bus->disconnect(QString(), m_prompt, promptInterface, QStringLiteral("Completed"), this,
                          SLOT(promptCompleted(bool, QDBusVariant)));
        m_prompt.clear();
        m_promptOwner.clear();
        // Perhaps from inside its own signal.
        if (m_vanishing)
            m_vanishing.release()->deleteLater();
        if (m_state == State::prompting)
            m_state = State::running;
        if (m_keychain.m_prompting == this) {
            m_keychain.m_prompting = nullptr;
            m_keychain.promptEnded();
        }
    }

    DesktopKeychain& m_keychain;
    Scope m_scope;
    QPointer<QObject> m_context;
    bool m_hadContext;
    Report m_report;
    std::function<void(Operation&)> m_body;
    State m_state = State::waitingTurn;
    quint64 m_run = 0; // replies to an earlier run of the body are dropped
    std::function<void()> m_resume;
    std::optional<QDBusConnection> m_bus;
    QString m_destination = name;
    QString m_replier; // the unique name that sent the last reply
    QDBusObjectPath m_session;
    QString m_sessionOwner;
    QString m_prompt;
    QString m_promptOwner;
    std::function<void(const QDBusVariant&)> m_afterPrompt;
    std::unique_ptr<QDBusServiceWatcher> m_vanishing;
};

namespace {

using Operation = DesktopKeychain::Operation;

// The items, one after another, then `next`.
void deleteEach(Operation& op, Paths items, std::function<void()> next)
{
    if (items.isEmpty())
        return next();
    const QDBusObjectPath item = items.takeFirst();
    op.call(
        item.path(), itemInterface, QStringLiteral("Delete"), {},
        [&op, items, next](const Operation::Outputs& out) {
            op.prompt(out.value(0).value<QDBusObjectPath>(), [&op, items, next](const QDBusVariant&) { deleteEach(op, items, next); });
        },
        // Already gone is as good as deleted.
        [&op, items, next](const QString& error) {
            if (statusOf(error) != Keychain::statusItemNotFound)
                return false;
            deleteEach(op, items, next);
            return true;
        });
}

void deleteItems(Operation& op, const Paths& items)
{
    deleteEach(op, items, [&op] { op.end(Keychain::statusSuccess); });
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

// Whether a collection is locked.
void isLocked(Operation& op, const QDBusObjectPath& collection, std::function<void(bool)> next)
{
    op.call(collection.path(), propertiesInterface, QStringLiteral("Get"), {collectionInterface, QStringLiteral("Locked")},
            [next](const Operation::Outputs& out) { next(out.value(0).value<QDBusVariant>().variant().toBool()); });
}

// The default collection, made when there is none, and unlocked.
void defaultCollection(Operation& op, std::function<void(const QDBusObjectPath&)> next)
{
    const auto unlocked = [&op, next](const QDBusObjectPath& collection) {
        isLocked(op, collection, [&op, next, collection](bool locked) {
            if (!locked)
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
                op.whenNoPromptStands([&op, unlocked, properties] {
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
            });
}

// The accounts of the items, read one after another: none when one cannot be read.
void accountsOf(Operation& op, Paths items, QList<std::pair<QDBusObjectPath, QString>> read,
                std::function<void(const QList<std::pair<QDBusObjectPath, QString>>&)> next)
{
    if (items.isEmpty())
        return next(read);
    const QDBusObjectPath item = items.takeFirst();
    op.call(item.path(), propertiesInterface, QStringLiteral("Get"), {itemInterface, QStringLiteral("Attributes")},
            [&op, item, items, read, next](const Operation::Outputs& out) mutable {
                const Attributes attributes = outputAs<Attributes>(out.value(0).value<QDBusVariant>().variant());
                read.append({item, attributes.value(accountAttribute)});
                accountsOf(op, items, read, next);
            });
}

// The index item of the service, rewritten to list every account that has an item; gone when
// none has. Nobody is asked: with an item whose account cannot be read (a locked one), or with the
// default collection locked, the index is left as it is.
void rewriteIndex(Operation& op, const QString& service)
{
    op.search(attributesOf(service), [&op, service](const Paths& unlocked, const Paths& locked) {
        if (!locked.isEmpty())
            return op.end(Keychain::statusInteractionNotAllowed);
        accountsOf(op, unlocked, {}, [&op, service](const QList<std::pair<QDBusObjectPath, QString>>& items) {
            QStringList accounts;
            Paths indexes;
            for (const auto& [item, account] : items) {
                if (account == indexAccount)
                    indexes.append(item);
                else if (!account.isEmpty() && !accounts.contains(account))
                    accounts.append(account);
            }
            if (accounts.isEmpty())
                return deleteItems(op, indexes);
            accounts.sort();
            const QByteArray list = QJsonDocument(QJsonArray::fromStringList(accounts)).toJson(QJsonDocument::Compact);
            op.call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")},
                    [&op, service, indexes, list](const Operation::Outputs& out) {
                        const QDBusObjectPath collection = out.value(0).value<QDBusObjectPath>();
                        if (collection.path() == noObject)
                            return op.end(Keychain::statusItemNotFound);
                        isLocked(op, collection, [&op, service, indexes, list, collection](bool locked) {
                            if (locked)
                                return op.end(Keychain::statusInteractionNotAllowed);
                            // Replaced by delete-then-add, as every item is.
                            deleteEach(op, indexes, [&op, service, list, collection] {
                                createItem(op, collection, service, indexAccount, list);
                            });
                        });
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
    if (m_prompting) {
        m_prompting->dismissPrompt();
        // Sent before the process may end: the bus answers once it has what came before.
        const QString bus = QStringLiteral("org.freedesktop.DBus");
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(bus, QStringLiteral("/org/freedesktop/DBus"), bus, QStringLiteral("GetId")),
            QDBus::Block, qMin(m_bound, 1000));
    }
    m_prompting = nullptr;
    const QList<Operation*> operations = std::exchange(m_operations, {});
    qDeleteAll(operations);
}

void DesktopKeychain::enqueue(std::unique_ptr<Operation> operation)
{
    registerTypes();
    m_operations.append(operation.release());
    schedule();
}

bool DesktopKeychain::heldByUser(qsizetype index) const
{
    const Operation* op = m_operations[index];
    if (op->waitsForUser())
        return true;
    if (op->state() != Operation::State::waitingTurn)
        return false;
    for (qsizetype i = 0; i < index; ++i)
        if (overlap(m_operations[i]->scope(), op->scope()) && heldByUser(i))
            return true;
    return false;
}

bool DesktopKeychain::mayBegin(qsizetype index) const
{
    const Scope& scope = m_operations[index]->scope();
    for (qsizetype i = 0; i < index; ++i) {
        if (!overlap(m_operations[i]->scope(), scope))
            continue;
        // What asks nobody does not wait for the user, nor for what waits for the user.
        if (!scope.asksNobody || !heldByUser(i))
            return false;
    }
    return true;
}

void DesktopKeychain::schedule()
{
    for (qsizetype i = 0; i < m_operations.size(); ++i) {
        if (m_operations[i]->state() == Operation::State::waitingTurn && mayBegin(i))
            m_operations[i]->start();
    }
}

void DesktopKeychain::changed()
{
    bool waiting = false;
    for (const Operation* op : std::as_const(m_operations))
        waiting = waiting || op->waitsForUser();
    schedule();
    setWaitingForUser(waiting);
}

void DesktopKeychain::promptEnded()
{
    for (Operation* op : std::as_const(m_operations))
        if (op->state() == Operation::State::parked)
            op->resume();
    changed();
}

void DesktopKeychain::ended(Operation* operation)
{
    // The operation is still on the stack of its last reply.
    m_operations.removeOne(operation);
    operation->deleteLater();
    changed();
}

void DesktopKeychain::add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
                          Done done)
{
    auto op = std::make_unique<Operation>(
        *this, Scope{service, account, true, false}, context,
        [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service, account, data](Operation& op) {
            op.search(attributesOf(service, account), [&op, service, account, data](const Paths& unlocked, const Paths& locked) {
                if (!unlocked.isEmpty() || !locked.isEmpty())
                    return op.end(statusDuplicateItem);
                defaultCollection(op, [&op, service, account, data](const QDBusObjectPath& collection) {
                    createItem(op, collection, service, account, data);
                });
            });
        });
    op->afterwards = [this, service](int status, const QString& keyring) {
        if (status == statusSuccess)
            keepIndex(service, keyring);
    };
    enqueue(std::move(op));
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
        *this, Scope{service, account, false, !mayAskUser}, context,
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
    auto op = std::make_unique<Operation>(
        *this, Scope{service, account, false, false}, context,
        [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service, account](Operation& op) { deleteMatching(op, attributesOf(service, account)); });
    op->afterwards = [this, service](int status, const QString& keyring) {
        if (status == statusSuccess)
            keepIndex(service, keyring);
    };
    enqueue(std::move(op));
}

void DesktopKeychain::removeAll(const QString& service, QObject* context, Done done)
{
    enqueue(std::make_unique<Operation>(
        *this, Scope{service, std::nullopt, false, false}, context,
        [done](int status, const std::optional<QByteArray>&) { done(status); },
        [service](Operation& op) { deleteMatching(op, attributesOf(service)); }));
}

// Earlier builds find the keys of a service through its index item, and remove all of them by
// it: it is kept up to date after each key stored or removed, with nobody waiting for it, in the
// keyring that stored or removed the key (one stopped since is not started again for this).
void DesktopKeychain::keepIndex(const QString& service, const QString& keyring)
{
    if (keyring.isEmpty())
        return;
    auto op = std::make_unique<Operation>(
        *this, Scope{service, indexAccount, false, true}, nullptr, [](int, const std::optional<QByteArray>&) {},
        [service](Operation& op) { rewriteIndex(op, service); });
    op->keepTo(keyring);
    enqueue(std::move(op));
}

} // namespace Platform

#include "DesktopKeychain.moc"
