#pragma once

#include "AIProviders/AIActionTemplate.h"
#include "AIProviders/AIConfiguration.h"
#include "AIProviders/AIError.h"
#include "AIProviders/OpenAICompatibleClient.h"
#include "SecurityCore/KeychainStore.h"
#include "SecurityCore/PrivacyLog.h"

#include <QObject>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

// One reply of the model as its caller sees it: first the key is read from the keychain (without
// waiting for it), then the client's stream runs and its pieces and its end are passed on. Pieces
// arrive through `delta` in order; the reply then ends once, with `finished` or `failed` (a key
// that is missing or that the keychain did not give ends it too). While its key is read and the
// keychain waits for the user to unlock the keyring, the reply waits for the user too, and says
// so. Deleting the reply, or `cancel()`, abandons the key's read or the transfer, and nothing is
// delivered afterwards. A reply may be deleted from its own signals.
class AIReply : public QObject {
    Q_OBJECT
public:
    enum class State { running, finished, failed, cancelled };

    ~AIReply() override;

    // Running from the start, while the key is read too.
    State state() const { return m_state; }
    std::optional<AIError> error() const { return m_error; }
    // As the client's stream tells it: what is to be said of a reply that is not whole as the
    // model meant it (its length limit, a filter, another reason), by its text key.
    std::optional<QString> replyNoteKey() const { return m_stream ? m_stream->replyNoteKey() : std::nullopt; }
    // Its key is still being read and the keyring waits for the user to unlock it.
    bool waitsForKeyring() const { return m_waitsForKeyring; }
    // The text key of what a window says while a request waits for the keyring.
    static inline const QString waitsForKeyringKey = QStringLiteral("ai.keyring.waitingForUnlock");
    void cancel();

signals:
    void delta(const QString& text);
    void finished();
    void failed(const AIError& error);
    void waitsForKeyringChanged();

private:
    friend class AIService;
    explicit AIReply(QObject* parent = nullptr);
    void begin(std::unique_ptr<AIStream> stream);
    void fail(const AIError& error);
    // The keychain has answered for the key, or the reply is cancelled: it no longer waits.
    void stopWaitingForKeyring();
    void setWaitsForKeyring(bool waits);

    std::unique_ptr<AIStream> m_stream;
    State m_state = State::running;
    std::optional<AIError> m_error;
    bool m_waitsForKeyring = false;
    // The keychain's news, followed while the key is read.
    QMetaObject::Connection m_keyringWatch;
};

// The one gate of every AI request: it holds the current configuration, reads provider keys
// from the keychain afresh for each request, fills a template's placeholders and hands the
// request to the client. It lives on the main thread and never waits on the keychain: what needs
// a key goes on when the keychain answers. A request keeps the configuration it started with.
class AIService : public QObject {
    Q_OBJECT
public:
    using ReplyResult = std::expected<std::unique_ptr<AIReply>, AIError>;
    using VerifyResult = std::expected<void, AIError>;
    using ModelListResult = OpenAICompatibleClient::ModelListResult;
    using CredentialResult = std::expected<bool, KeychainError>;

    static inline const QString credentialService = QStringLiteral("com.corvish.credentials");

    AIService(OpenAICompatibleClient client, KeychainStore keychain, QObject* parent = nullptr);

    const OpenAICompatibleClient& client() const { return m_client; }

    void configure(const std::optional<AIConfiguration>& configuration);
    const std::optional<AIConfiguration>& currentConfiguration() const { return m_configuration; }

    // The keychain's answers come later through `done`, unless `context` is destroyed first.
    // The key is stored as given (not trimmed).
    void storeCredential(const QString& key, const AIConfiguration& configuration, QObject* context,
                         KeychainStore::Done done);
    void removeCredential(const AIConfiguration& configuration, QObject* context, KeychainStore::Done done);
    // The keys of every provider.
    void removeAllCredentials(QObject* context, KeychainStore::Done done);
    // Whether a non-empty key is stored for the configuration's provider; a keyring that is locked
    // is not asked to unlock for this (its key counts as stored).
    void hasCredential(const AIConfiguration& configuration, QObject* context,
                       std::function<void(const CredentialResult&)> done);

    // The template's user prompt with its placeholders filled, streamed; its system prompt is
    // sent as written. Fails at once with notConfigured without a provider or a model; a key that
    // is missing or unreadable ends the reply with its error. Translate asked to answer in the
    // selection's own language translates into the interface's language instead.
    ReplyResult run(const AIActionTemplate& actionTemplate, const std::optional<QString>& selection,
                    const std::optional<QString>& filename, const std::optional<QString>& fileExtension,
                    const QString& languageDescription);
    // Both prompts sent unchanged.
    ReplyResult complete(const QString& systemPrompt, const QString& userPrompt);

    // A short completion; success as soon as a first piece arrives. `done` runs once, later,
    // unless `context` (may be null) is destroyed first. `typedKey` (a key typed in the settings,
    // saved or not) is the one tried when there is one; otherwise the stored key is.
    void verify(QObject* context, std::function<void(const VerifyResult&)> done, const QString& typedKey = {});
    // The provider's model list as the client reports it; `typedKey` as for verify.
    void availableModels(QObject* context, std::function<void(const ModelListResult&)> done,
                         const QString& typedKey = {});

    // The keychain waits for the user to unlock the keyring; whatever needs it waits with it.
    bool keyringWaitsForUser() const { return m_keychain.isWaitingForUser(); }

signals:
    // A read of the keychain told whether a provider has a key (`stored`), for those who show it.
    void credentialRead(AIProviderID provider, bool stored);
    void keyringWaitsForUserChanged();

private:
    using KeyResult = std::expected<QString, AIError>;
    // Whether the key a request to `configuration` is sent with comes from the keychain.
    static bool readsKeychain(const AIConfiguration& configuration, const QString& typedKey);
    // The key a request to `configuration` is sent with, through `done`, later.
    void credential(const AIConfiguration& configuration, const QString& typedKey, QObject* context,
                    std::function<void(const KeyResult&)> done);
    ReplyResult completeWith(const QString& systemPrompt, const QString& userPrompt, const QString& typedKey);

    OpenAICompatibleClient m_client;
    KeychainStore m_keychain;
    PrivacyLog::Logger m_logger;
    std::optional<AIConfiguration> m_configuration;
};
