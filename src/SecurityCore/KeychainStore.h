#pragma once

#include "Platform/Keychain.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace KeychainErrors {
struct UnexpectedStatus {
    qint32 status = 0;
    bool operator==(const UnexpectedStatus&) const = default;
};
struct DataEncodingFailed {
    bool operator==(const DataEncodingFailed&) const = default;
};
} // namespace KeychainErrors

using KeychainError = std::variant<KeychainErrors::UnexpectedStatus, KeychainErrors::DataEncodingFailed>;

// Short secrets as generic-password items, one per account under one service. Replacing is
// delete-then-add; nothing is cached. Each operation answers later through `done` (as the
// keychain does), unless `context` is destroyed first.
class KeychainStore {
public:
    using Done = std::function<void(const std::expected<void, KeychainError>&)>;
    using ValueDone = std::function<void(const std::expected<std::optional<QString>, KeychainError>&)>;

    KeychainStore(std::shared_ptr<Platform::Keychain> keychain, QString service);

    const QString& service() const { return m_service; }

    void set(const QString& value, const QString& account, QObject* context, Done done) const;
    void value(const QString& account, QObject* context, ValueDone done) const;
    // Whether a non-empty value is stored, asked without bothering the user: a value that only an
    // unlock would give counts as stored.
    void isStored(const QString& account, QObject* context,
                  std::function<void(const std::expected<bool, KeychainError>&)> done) const;
    void remove(const QString& account, QObject* context, Done done) const;
    void removeAll(QObject* context, Done done) const;

    // Whether the keychain waits for the user now (its unlock prompt stands), and `changed` after
    // each change of that, until `context` is destroyed.
    bool isWaitingForUser() const { return m_keychain->isWaitingForUser(); }
    void watchWaitingForUser(QObject* context, std::function<void()> changed) const
    {
        m_keychain->watchWaitingForUser(context, std::move(changed));
    }

private:
    std::shared_ptr<Platform::Keychain> m_keychain;
    QString m_service;
};
