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
// The items are those that earlier builds stored through QtKeychain: attributes "server" (the
// service) and "user" (the account), the secret as Base64 text, so that keys stored before are
// read and removed as they are.
class DesktopKeychain final : public Keychain {
public:
    static constexpr int defaultBoundMilliseconds = 5000;

    explicit DesktopKeychain(int boundMilliseconds = defaultBoundMilliseconds);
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
    void enqueue(std::unique_ptr<Operation> operation);
    void startNext();

    int m_bound;
    QList<Operation*> m_queue; // owned; the first one runs
};

} // namespace Platform
