/*
 * Wraps the platform keychain's asynchronous calls for one service and turns their statuses into
 * results. Item-not-found means no value, or a removal already done; any other status but success
 * becomes an `UnexpectedStatus`. `set` refuses a value with no exact UTF-8 form before touching
 * the keychain, then asks for a removal and an add back to back and answers from the add. `value`
 * and `isStored` decode the stored bytes as UTF-8 and read undecodable data as no value.
 */
#include "SecurityCore/KeychainStore.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

namespace {

using Platform::Keychain;

// An absent item counts as removed, so removing twice in a row succeeds both times.
std::expected<void, KeychainError> deletion(int status)
{
    if (status == Keychain::statusSuccess || status == Keychain::statusItemNotFound)
        return {};
    return std::unexpected(KeychainErrors::UnexpectedStatus{status});
}

// A QString with an unpaired surrogate has no exact UTF-8 form.
bool encodable(const QString& s)
{
    // Example: "a" followed by a lone high surrogate fails when `i + 1` reaches the end, and a
    // lone low surrogate fails at once. A proper pair skips its low half.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

KeychainStore::KeychainStore(std::shared_ptr<Platform::Keychain> keychain, QString service)
    : m_keychain(std::move(keychain))
    , m_service(std::move(service))
{
}

void KeychainStore::set(const QString& value, const QString& account, QObject* context, Done done) const
{
    if (!encodable(value)) {
        // The refusal is answered through the event loop like every keychain answer, so `done`
        // never runs inside `set`. With a context, the timer drops it when the context goes first.
        const auto refuse = [done] { done(std::unexpected(KeychainErrors::DataEncodingFailed{})); };
        if (context)
            QTimer::singleShot(0, context, refuse);
        else
            QTimer::singleShot(0, refuse);
        return;
    }
    // Both asked at once, so that nothing asked meanwhile comes between them (the keychain keeps
    // the order), and both carried out even when the caller is gone by then: a replacement is not
    // left half done. Only the answer is dropped.
    auto removed = std::make_shared<int>(Keychain::statusSuccess);
    m_keychain->remove(m_service, account, nullptr, [removed](int status) { *removed = status; });
    m_keychain->add(m_service, account, value.toUtf8(), nullptr,
                    [removed, context = QPointer(context), hadContext = context != nullptr, done](int added) {
                        if (hadContext && !context)
                            return;
                        if (added == Keychain::statusSuccess)
                            return done({});
                        // A key that could not be removed is still there: why is the answer.
                        const bool removalFailed =
                            *removed != Keychain::statusSuccess && *removed != Keychain::statusItemNotFound;
                        // Example: removal fails with status S and the add answers duplicate-item,
                        // so S is reported. If the removal found nothing, the add's own status is
                        // reported.
                        done(std::unexpected(KeychainErrors::UnexpectedStatus{
                            added == Keychain::statusDuplicateItem && removalFailed ? *removed : added}));
                    });
}

void KeychainStore::value(const QString& account, QObject* context, ValueDone done) const
{
    m_keychain->copy(m_service, account, context, [done](const Keychain::CopyResult& result) {
        // A missing item is no value, not an error.
        if (result.status == Keychain::statusItemNotFound)
            return done(std::optional<QString>());
        if (result.status != Keychain::statusSuccess)
            return done(std::unexpected(KeychainErrors::UnexpectedStatus{result.status}));
        if (!result.data)
            return done(std::optional<QString>());
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(*result.data);
        // Bytes that are not valid UTF-8 read as no value rather than as a failure.
        if (decoder.hasError())
            return done(std::optional<QString>());
        done(std::optional<QString>(std::move(text)));
    });
}

void KeychainStore::isStored(const QString& account, QObject* context,
                             std::function<void(const std::expected<bool, KeychainError>&)> done) const
{
    m_keychain->peek(m_service, account, context, [done](const Keychain::CopyResult& result) {
        if (result.status == Keychain::statusInteractionNotAllowed)
            return done(true);
        if (result.status == Keychain::statusItemNotFound)
            return done(false);
        if (result.status != Keychain::statusSuccess)
            return done(std::unexpected(KeychainErrors::UnexpectedStatus{result.status}));
        if (!result.data)
            return done(false);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(*result.data);
        // An empty or undecodable value counts as not stored.
        done(!decoder.hasError() && !text.isEmpty());
    });
}

void KeychainStore::remove(const QString& account, QObject* context, Done done) const
{
    m_keychain->remove(m_service, account, context, [done](int status) { done(deletion(status)); });
}

void KeychainStore::removeAll(QObject* context, Done done) const
{
    m_keychain->removeAll(m_service, context, [done](int status) { done(deletion(status)); });
}
