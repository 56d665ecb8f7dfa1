#pragma once

#include "Platform/Keychain.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>

#include <memory>

namespace Platform {

// Keychain in memory. Each operation takes effect and answers on a later turn of the event loop,
// in the order asked. Failures are scripted per operation: the next call of that operation answers
// the given status and changes nothing. While held, nothing is carried out or answered until
// `release()`, as with a keyring that does not answer.
class SimulatedKeychain final : public Keychain {
public:
    enum class Operation { Add, Copy, Remove, RemoveAll };

    SimulatedKeychain();
    ~SimulatedKeychain() override;

    void add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
             Done done) override;
    void copy(const QString& service, const QString& account, QObject* context, CopyDone done) override;
    // A copy, scripted as one.
    void peek(const QString& service, const QString& account, QObject* context, CopyDone done) override;
    void remove(const QString& service, const QString& account, QObject* context, Done done) override;
    void removeAll(const QString& service, QObject* context, Done done) override;

    void failNext(Operation op, int status) { m_failures.append({op, status}); }
    // Stores raw bytes directly, e.g. a value that is not UTF-8.
    void store(const QString& service, const QString& account, const QByteArray& data) { m_items[{service, account}] = data; }
    // What is stored now, without asking through an operation.
    std::optional<QByteArray> item(const QString& service, const QString& account) const;
    int itemCount(const QString& service) const;

    void hold();
    void release();
    // Says that an operation waits for the user, as the desktop's keychain does while the
    // keyring's unlock prompt stands; tests say when it shows and when it is answered.
    using Keychain::setWaitingForUser;
    // Operations asked and not yet answered.
    int pending() const { return int(m_queue.size()); }
    // Operations asked so far, of every kind.
    int asked() const { return m_asked; }

private:
    struct Pending {
        std::function<void()> carryOut;
    };
    void enqueue(std::function<void()> carryOut);
    void drainSoon();
    void drain();
    std::optional<int> takeFailure(Operation op);

    QMap<QPair<QString, QString>, QByteArray> m_items;
    QList<QPair<Operation, int>> m_failures;
    QList<Pending> m_queue;
    bool m_held = false;
    bool m_drainScheduled = false;
    int m_asked = 0;
    // Answers go through the event loop from here.
    std::unique_ptr<QObject> m_loop;
};

} // namespace Platform
