#pragma once

#include "Platform/Keychain.h"

#include <QList>

#include <memory>

namespace Platform {

// Generic passwords in the Secret Service (the desktop's keyring), asked over the session bus on
// the main thread's event loop, without waiting: every call to the service is bounded, and only
// an unlock that the keyring asks the user for waits as long as the user takes. Locked items count
// as present: they are unlocked (the keyring asks the user) before they are read or deleted, and a
// refused unlock is a refusal, never "not found".
//
// Operations run side by side unless they touch the same item (or one touches every item of a
// service, or both may create items): those run in the order asked. One prompt stands at a time;
// an operation that needs another waits until it is answered, and meanwhile the keychain says it
// waits for the user. A peek never waits behind the user.
//
// The items are those that earlier builds stored through QtKeychain: attributes "server" (the
// service) and "user" (the account), the secret as Base64 text, so that keys stored before are
// read and removed as they are. As those builds did, each service keeps an index item (account
// ".ambrel-accounts", a JSON list of the accounts) that they read to remove every key.
class DesktopKeychain final : public Keychain {
public:
    static constexpr int defaultBoundMilliseconds = 5000;

    explicit DesktopKeychain(int boundMilliseconds = defaultBoundMilliseconds);
    // A prompt still standing is dismissed: the keyring's window does not outlive the process.
    ~DesktopKeychain() override;

    void add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
             Done done) override;
    void copy(const QString& service, const QString& account, QObject* context, CopyDone done) override;
    void peek(const QString& service, const QString& account, QObject* context, CopyDone done) override;
    void remove(const QString& service, const QString& account, QObject* context, Done done) override;
    void removeAll(const QString& service, QObject* context, Done done) override;

    class Operation;

private:
    void read(const QString& service, const QString& account, QObject* context, CopyDone done, bool mayAskUser);
    void keepIndex(const QString& service, const QString& keyring);
    void enqueue(std::unique_ptr<Operation> operation);
    // Begins every operation whose turn has come.
    void schedule();
    bool mayBegin(qsizetype index) const;
    bool heldByUser(qsizetype index) const;
    // After an operation began or stopped waiting for the user, or ended.
    void changed();
    void promptEnded();
    void ended(Operation* operation);

    int m_bound;
    QList<Operation*> m_operations; // owned, in the order asked: those under way and those to come
    Operation* m_prompting = nullptr; // the one whose prompt stands
};

} // namespace Platform
