/*
 * Turns a configuration and two prompts into a streamed AIReply. completeWith checks the
 * configuration, creates the reply, asks credential for the key and, once the key arrives, hands
 * the client's stream to the reply. The reply's begin then passes on the stream's pieces and its
 * end, and records the state. While the key comes from the keychain, the reply follows the
 * service's keyringWaitsForUserChanged through a connection it drops when the key is answered or
 * it is cancelled. verify and availableModels use the same key path, tied to a caller's context or
 * to the service.
 */
#include "AIProviders/AIService.h"

#include "AIProviders/AIOutputLanguage.h"

#include <QPointer>
#include <QTimer>

namespace {

// Runs `f` on a later turn of the event loop, unless `context` is gone by then.
template <typename F>
void later(QObject* context, F f)
{
    // A zero interval queues the call behind the events already pending, so a `done` given to this
    // never runs inside the call that asked for it.
    QTimer::singleShot(0, context, std::move(f));
}

} // namespace

AIReply::AIReply(QObject* parent)
    : QObject(parent)
{
}

AIReply::~AIReply() = default;

void AIReply::cancel()
{
    // A reply that already finished or failed keeps that state; the stream and the keyring watch
    // are still stopped.
    if (m_state == State::running)
        m_state = State::cancelled;
    // Before the key arrives there is no stream yet; the pending credential callback then finds
    // the state not running, so neither fail nor begin acts.
    if (m_stream)
        m_stream->cancel();
    stopWaitingForKeyring();
}

void AIReply::stopWaitingForKeyring()
{
    // Swapping in an empty connection leaves m_keyringWatch empty, so a second call disconnects
    // nothing.
    disconnect(std::exchange(m_keyringWatch, {}));
    setWaitsForKeyring(false);
}

void AIReply::setWaitsForKeyring(bool waits)
{
    // The signal goes out only on a change: true to false emits it, false to false does not.
    if (std::exchange(m_waitsForKeyring, waits) != waits)
        emit waitsForKeyringChanged();
}

void AIReply::begin(std::unique_ptr<AIStream> stream)
{
    // A reply cancelled while its key was read gets no stream; the one passed in is destroyed on
    // return.
    if (m_state != State::running)
        return;
    m_stream = std::move(stream);
    // Each signal is the last thing done here: a receiver may delete this reply, and with it the
    // stream, from inside it.
    connect(m_stream.get(), &AIStream::delta, this, [this](const QString& text) { emit delta(text); });
    connect(m_stream.get(), &AIStream::finished, this, [this] {
        // The state is set before the signal, so a receiver reading state() or error() sees the
        // ending.
        m_state = State::finished;
        emit finished();
    });
    connect(m_stream.get(), &AIStream::failed, this, [this](const AIError& error) {
        m_state = State::failed;
        m_error = error;
        emit failed(error);
    });
}

void AIReply::fail(const AIError& error)
{
    // Only the first ending counts; a later fail after finished, failed or cancelled is ignored.
    if (m_state != State::running)
        return;
    m_state = State::failed;
    m_error = error;
    emit failed(error);
}

AIService::AIService(OpenAICompatibleClient client, KeychainStore keychain, QObject* parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_keychain(std::move(keychain))
    , m_logger(PrivacyLog::logger(QStringLiteral("AIService")))
{
    // Each AIReply reading the keychain listens to this forwarded signal to update its own waiting
    // flag.
    m_keychain.watchWaitingForUser(this, [this] { emit keyringWaitsForUserChanged(); });
}

void AIService::configure(const std::optional<AIConfiguration>& configuration)
{
    // Requests already started keep the copy they took in completeWith; only later requests see
    // this configuration.
    m_configuration = configuration;
}

void AIService::storeCredential(const QString& key, const AIConfiguration& configuration, QObject* context,
                                KeychainStore::Done done)
{
    m_keychain.set(key, configuration.credentialAccount(), context, std::move(done));
}

void AIService::removeCredential(const AIConfiguration& configuration, QObject* context, KeychainStore::Done done)
{
    m_keychain.remove(configuration.credentialAccount(), context, std::move(done));
}

void AIService::removeAllCredentials(QObject* context, KeychainStore::Done done)
{
    m_keychain.removeAll(context, std::move(done));
}

void AIService::hasCredential(const AIConfiguration& configuration, QObject* context,
                              std::function<void(const CredentialResult&)> done)
{
    m_keychain.isStored(configuration.credentialAccount(), context, std::move(done));
}

bool AIService::readsKeychain(const AIConfiguration& configuration, const QString& typedKey)
{
    // Example: a provider that needs no key gives false whatever is typed; one that needs a key
    // gives true only when typedKey is empty.
    return AIProviderDescriptor::descriptor(configuration.providerID).requiresAPIKey() && typedKey.isEmpty();
}

void AIService::credential(const AIConfiguration& configuration, const QString& typedKey, QObject* context,
                           std::function<void(const KeyResult&)> done)
{
    // A provider without a key gets an empty string as success, not an error.
    if (!AIProviderDescriptor::descriptor(configuration.providerID).requiresAPIKey())
        return later(context, [done] { done(QString()); });
    // A key that cannot go into a header is as good as none.
    const auto usable = [](const QString& key) -> KeyResult {
        if (key.isEmpty() || !OpenAICompatibleClient::isSendableKey(key))
            return std::unexpected(AIError::notConfigured(MissingSetting::key));
        return key;
    };
    // A key typed in the settings is the one being tried, whatever is stored.
    if (!typedKey.isEmpty())
        return later(context, [done, result = usable(typedKey)] { done(result); });
    // Each request reads the keychain afresh; no key is cached here.
    m_keychain.value(configuration.credentialAccount(), context,
                     [self = QPointer(this), provider = configuration.providerID, usable,
                      done](const std::expected<std::optional<QString>, KeychainError>& value) {
                         if (!value) {
                             // Told in the words the key settings use for the same keyring.
                             const auto* status = std::get_if<KeychainErrors::UnexpectedStatus>(&value.error());
                             // Only the keychain's statusNotAvailable counts as no keyring; any
                             // other failure, including one of another kind, is reported as a
                             // keyring that failed.
                             const bool running = !status || status->status != Platform::Keychain::statusNotAvailable;
                             return done(std::unexpected(
                                 AIError::notConfigured(running ? MissingSetting::keyring : MissingSetting::noKeyring)));
                         }
                         // No stored entry becomes an empty key, which usable turns into
                         // notConfigured for the key.
                         const QString key = value->value_or(QString());
                         // The service may be gone by the time the keychain answers; only the
                         // signal is skipped, and done still runs.
                         if (self)
                             emit self->credentialRead(provider, !key.isEmpty());
                         done(usable(key));
                     });
}

AIService::ReplyResult AIService::run(const AIActionTemplate& actionTemplate, const std::optional<QString>& selection,
                                      const std::optional<QString>& filename, const std::optional<QString>& fileExtension,
                                      const QString& languageDescription)
{
    QString language = languageDescription;
    // A translation into the text's own language gives the text back.
    if (actionTemplate.id == AIActionTemplate::translate().id
        && language == AIOutputLanguage::followSelection().languageDescription())
        language = AIOutputLanguage::followInterface().languageDescription();
    return complete(actionTemplate.systemPrompt,
                    actionTemplate.renderUserPrompt(selection, filename, fileExtension, language));
}

AIService::ReplyResult AIService::complete(const QString& systemPrompt, const QString& userPrompt)
{
    return completeWith(systemPrompt, userPrompt, QString());
}

AIService::ReplyResult AIService::completeWith(const QString& systemPrompt, const QString& userPrompt,
                                               const QString& typedKey)
{
    if (!m_configuration)
        return std::unexpected(AIError::notConfigured());
    // A request without a model is refused by every provider, or answered by some other model.
    if (m_configuration->modelID.trimmed().isEmpty())
        return std::unexpected(AIError::notConfigured(MissingSetting::model));
    // The reply has no parent; the caller owns it through the returned unique_ptr.
    std::unique_ptr<AIReply> reply(new AIReply);
    AIReply* waiting = reply.get();
    // Only a key read from the keychain can wait on the keyring, so only then is the watch made.
    if (readsKeychain(*m_configuration, typedKey)) {
        waiting->m_keyringWatch = connect(this, &AIService::keyringWaitsForUserChanged, waiting,
                                          [this, waiting] { waiting->setWaitsForKeyring(keyringWaitsForUser()); });
        // Set directly, without the signal, since no one outside can be connected yet.
        waiting->m_waitsForKeyring = keyringWaitsForUser();
    }
    // The configuration is copied into the callback, so a later configure does not change this
    // request, and the reply is the context the key's answer is tied to.
    credential(*m_configuration, typedKey, waiting,
               [waiting, client = m_client, configuration = *m_configuration, systemPrompt, userPrompt](const KeyResult& key) {
                   // Told before the reply goes on, and perhaps deleted by whoever is told.
                   const QPointer<AIReply> alive(waiting);
                   // This may emit waitsForKeyringChanged, whose receiver may delete the reply;
                   // the QPointer tells whether it is still there.
                   waiting->stopWaitingForKeyring();
                   if (!alive)
                       return;
                   if (!key)
                       return waiting->fail(key.error());
                   // A reply cancelled while its key was read starts no stream.
                   if (waiting->state() == AIReply::State::running)
                       waiting->begin(client.streamCompletion(configuration, *key, systemPrompt, userPrompt));
               });
    return reply;
}

void AIService::verify(QObject* context, std::function<void(const VerifyResult&)> done, const QString& typedKey)
{
    // With no context given, the service itself holds the test reply and the pending callbacks.
    QObject* anchor = context ? context : this;
    ReplyResult started = completeWith(QStringLiteral("You are a connection test."),
                                       QStringLiteral("Reply with the single word: ok"), typedKey);
    if (!started) {
        const AIError error = started.error();
        later(anchor, [done, error] { done(std::unexpected(error)); });
        return;
    }
    // Ownership passes from the unique_ptr to the anchor as Qt parent, so deleting the anchor also
    // deletes the reply.
    AIReply* reply = started->release();
    reply->setParent(anchor);
    // Disconnecting first keeps cancel and any later stream signal from calling conclude again, so
    // done runs once; deleteLater is used because this runs inside the reply's own signal.
    const auto conclude = [reply, done](const VerifyResult& result) {
        reply->disconnect();
        reply->cancel();
        reply->deleteLater();
        done(result);
    };
    // The first piece of text means success; finished without any piece is an invalid response.
    connect(reply, &AIReply::delta, reply, [conclude] { conclude({}); });
    connect(reply, &AIReply::finished, reply, [conclude] { conclude(std::unexpected(AIError::invalidResponse())); });
    connect(reply, &AIReply::failed, reply, [conclude](const AIError& error) { conclude(std::unexpected(error)); });
}

void AIService::availableModels(QObject* context, std::function<void(const ModelListResult&)> done,
                                const QString& typedKey)
{
    QObject* anchor = context ? context : this;
    if (!m_configuration) {
        later(anchor, [done] { done(std::unexpected(OpenAICompatibleClient::ModelListError(AIError::notConfigured()))); });
        return;
    }
    // The anchor is both the key's context and the model fetch's context, so destroying it drops
    // the whole chain.
    credential(*m_configuration, typedKey, anchor,
               [anchor, client = m_client, configuration = *m_configuration, done](const KeyResult& key) {
                   if (!key)
                       return done(std::unexpected(OpenAICompatibleClient::ModelListError(key.error())));
                   client.fetchModels(configuration, *key, anchor, done);
               });
}
