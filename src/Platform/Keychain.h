#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace Platform {

// Generic-password items by service and account. Every operation answers a status code in the
// keychain's own numbering, so callers can tell "not found" from real failures.
//
// Asking never waits: each operation answers once, later, on the thread that asked (never before
// the call returns), unless `context` is destroyed first (the operation still completes; its answer
// is dropped). Operations on the same item (or on every item of a service) are carried out in the
// order they were asked. A keychain that does not answer within a short bound answers
// `statusNoAnswer`; one waiting for the user (an unlock prompt) is not bounded, and holds only the
// operations that need that unlock or come after one on the same item: whatever needs no prompt
// is answered meanwhile.
class Keychain {
public:
    static constexpr int statusSuccess = 0;
    static constexpr int statusParam = -50;
    static constexpr int statusNotAvailable = -25291;
    static constexpr int statusAuthFailed = -25293;
    static constexpr int statusDuplicateItem = -25299;
    static constexpr int statusItemNotFound = -25300;
    static constexpr int statusInteractionNotAllowed = -25308;
    // Not one of the platform's codes: the keychain did not answer in time.
    static constexpr int statusNoAnswer = -25399;

    struct CopyResult {
        int status = statusSuccess;
        std::optional<QByteArray> data; // set only with statusSuccess and a data result
    };

    using Done = std::function<void(int status)>;
    using CopyDone = std::function<void(const CopyResult& result)>;

    virtual ~Keychain() = default;
    // Fails with statusDuplicateItem when the account has an item, readable or not.
    virtual void add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
                     Done done) = 0;
    virtual void copy(const QString& service, const QString& account, QObject* context, CopyDone done) = 0;
    // As copy, but never asks the user: an item that only an unlock would give answers
    // statusInteractionNotAllowed.
    virtual void peek(const QString& service, const QString& account, QObject* context, CopyDone done) = 0;
    // statusItemNotFound only when no item of that account exists, locked ones included.
    virtual void remove(const QString& service, const QString& account, QObject* context, Done done) = 0;
    // Deletes every item of the service; statusItemNotFound only when there is none.
    virtual void removeAll(const QString& service, QObject* context, Done done) = 0;

    // Whether an operation waits for the user now: the keyring asks them to unlock it.
    bool isWaitingForUser() const { return m_waitingForUser; }
    // `changed` is called after each change of isWaitingForUser(), until `context` is destroyed.
    void watchWaitingForUser(QObject* context, std::function<void()> changed)
    {
        m_waitingWatchers.append({context, std::move(changed)});
    }

protected:
    void setWaitingForUser(bool waiting)
    {
        if (std::exchange(m_waitingForUser, waiting) == waiting)
            return;
        m_waitingWatchers.removeIf([](const auto& watcher) { return !watcher.first; });
        // A copy: a watcher may add another.
        const auto watchers = m_waitingWatchers;
        for (const auto& [context, changed] : watchers)
            if (context)
                changed();
    }

private:
    bool m_waitingForUser = false;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_waitingWatchers;
};

} // namespace Platform
