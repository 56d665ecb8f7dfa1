#include "AI/AIViewModel.h"

#include "AI/AIStrings.h"
#include "AI/PluginProblem.h"
#include "AIProviders/AIActionLibrary.h"
#include "AIProviders/HttpTransfer.h"
#include "AIProviders/PluginBridge.h"
#include "Platform/StateFile.h"
#include "SecurityCore/KeychainStore.h"

#include <QStringDecoder>

namespace {

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

AIViewModel::AIViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_defaults(dependencies.userDefaults)
    , m_keychain(dependencies.keychain)
    , m_localServer(dependencies.localServer)
    , m_store(dependencies.userDefaults)
{
    auto network = dependencies.network ? dependencies.network : makeHttpSession();
    m_service = std::make_unique<AIService>(
        OpenAICompatibleClient(network, OpenAICompatibleClient::AppAttribution::defaultAttribution()),
        KeychainStore(dependencies.keychain, AIService::credentialService));
    OpenRouterOAuth oauth = dependencies.keyExchange.isEmpty() ? OpenRouterOAuth(network)
                                                               : OpenRouterOAuth(network, dependencies.keyExchange);
    m_signIn = std::make_unique<OpenRouterSignIn>(dependencies.workspace, std::move(oauth));
    // An AI request that read a key tells as much as asking would.
    connect(m_service.get(), &AIService::credentialRead, this, &AIViewModel::learnStoredKey);
    m_keychain->watchWaitingForUser(this, [this] { emit keyringActivityChanged(); });

    const auto stored = m_defaults->stringValue(providerKey);
    const auto known = stored ? fromRaw<AIProviderID>(*stored) : std::nullopt;
    if (stored && !known)
        m_defaults->setAside(providerKey, QStringLiteral("it names no provider known here"));
    m_providerID = known.value_or(AIProviderID::openRouter);
    const AIProviderDescriptor& descriptor = AIProviderDescriptor::descriptor(m_providerID);
    m_regionID = m_defaults->stringValue(regionKey).value_or(descriptor.defaultRegionID);
    m_modelID = m_defaults->stringValue(modelKey).value_or(descriptor.defaultModelID);
    m_customEndpoint = m_defaults->stringValue(endpointKey).value_or(QString());
    m_customActions = m_store.load();

    rebuildConfiguration();
    if (descriptor.fetchesModelsDynamically && descriptor.id == AIProviderID::ollama)
        adoptAnInstalledModel();
}

AIViewModel::~AIViewModel() = default;

bool AIViewModel::keyringWaitsForUser() const
{
    return m_keychain->isWaitingForUser();
}

void AIViewModel::readStoredKey()
{
    m_storedKeyWanted = true;
    askForStoredKey();
}

void AIViewModel::askForStoredKey()
{
    const std::optional<AIConfiguration> configuration = this->configuration();
    if (!configuration)
        return;
    // The keychain is not asked for a provider that needs no key.
    if (!AIProviderDescriptor::descriptor(configuration->providerID).requiresAPIKey())
        return learnStoredKey(configuration->providerID, false);
    // One question at a time: answers come in the order asked, and one asked while another is
    // out is asked once that one is answered.
    if (std::exchange(m_keyReadOut, true)) {
        m_keyReadAgain = true;
        return;
    }
    m_service->hasCredential(*configuration, this,
                             [this, provider = configuration->providerID](const AIService::CredentialResult& stored) {
                                 m_keyReadOut = false;
                                 // A read that failed tells nothing.
                                 if (stored)
                                     learnStoredKey(provider, *stored);
                                 if (std::exchange(m_keyReadAgain, false))
                                     askForStoredKey();
                             });
}

void AIViewModel::learnStoredKey(AIProviderID provider, bool stored)
{
    if (provider != m_providerID)
        return;
    const bool learned = !std::exchange(m_storedKeyKnown, true);
    m_storedKeyProvider = provider;
    const bool changed = std::exchange(m_hasStoredKey, stored) != stored;
    if (learned)
        emit storedKeyKnownChanged();
    if (changed)
        emit hasStoredKeyChanged();
}

void AIViewModel::forgetChecks()
{
    ++m_checkRound;
    // Their requests go with their context, on the next turn: one of them may be answering now.
    m_checks.release()->deleteLater();
    m_checks = std::make_unique<QObject>();
}

void AIViewModel::setProviderID(AIProviderID id)
{
    const bool changed = m_providerID != id;
    m_providerID = id;
    if (changed)
        emit providerIDChanged();
    rebuildConfiguration();
}

void AIViewModel::setRegionID(const QString& id)
{
    const bool changed = m_regionID != id;
    m_regionID = id;
    if (changed)
        emit regionIDChanged();
    rebuildConfiguration();
}

void AIViewModel::setModelID(const QString& id)
{
    const bool changed = m_modelID != id;
    m_modelID = id;
    // Remembered for the provider it was chosen for, and only where a model is chosen: a switch of
    // provider writes the fields one after another, and the new provider would otherwise take the
    // model of the one before.
    if (!id.isEmpty())
        m_defaults->setString(modelKey + QLatin1Char('.') + toRaw(m_providerID), id);
    if (changed)
        emit modelIDChanged();
    rebuildConfiguration();
}

void AIViewModel::setCustomEndpoint(const QString& endpoint)
{
    const bool changed = m_customEndpoint != endpoint;
    m_customEndpoint = endpoint;
    if (changed)
        emit customEndpointChanged();
    rebuildConfiguration();
}

void AIViewModel::setPendingKey(const QString& key)
{
    if (m_pendingKey == key)
        return;
    m_pendingKey = key;
    emit pendingKeyChanged();
    // The outcome shown was for the key that was there.
    forgetChecks();
    setConnection({});
}

void AIViewModel::setKeyProblem(std::optional<KeyProblem> problem)
{
    if (m_keyProblem == problem)
        return;
    m_keyProblem = std::move(problem);
    emit keyProblemChanged();
}

void AIViewModel::setConnection(ConnectionState state)
{
    if (m_connection == state)
        return;
    m_connection = std::move(state);
    emit connectionChanged();
}

void AIViewModel::setAvailableModels(const QList<AIModelOption>& models)
{
    if (m_availableModels == models)
        return;
    m_availableModels = models;
    emit availableModelsChanged();
}

std::optional<AIConfiguration> AIViewModel::configuration() const
{
    const AIProviderDescriptor& descriptor = AIProviderDescriptor::descriptor(m_providerID);
    QUrl base;
    if (descriptor.id == AIProviderID::openAICompatible) {
        // As typed: a custom endpoint is not guessed at.
        const QUrl typed(m_customEndpoint, QUrl::StrictMode);
        if (m_customEndpoint.isEmpty() || !typed.isValid() || typed.isRelative())
            return std::nullopt;
        base = typed;
    } else if (descriptor.id == AIProviderID::ollama && !m_localServer.isEmpty()) {
        base = m_localServer;
    } else {
        auto region = descriptor.region(m_regionID);
        if (!region)
            region = descriptor.region(descriptor.defaultRegionID);
        if (!region)
            return std::nullopt;
        base = region->baseURL;
    }
    return AIConfiguration{descriptor.id, m_regionID, base, m_modelID};
}

void AIViewModel::rebuildConfiguration()
{
    m_defaults->setString(providerKey, toRaw(m_providerID));
    m_defaults->setString(regionKey, m_regionID);
    m_defaults->setString(modelKey, m_modelID);
    m_defaults->setString(endpointKey, m_customEndpoint);

    const std::optional<AIConfiguration> configuration = this->configuration();
    forgetChecks();
    setConnection({});
    // Applied at once, in the order of the changes, so the service always has the latest.
    m_service->configure(configuration);
    // What is known of a key is known of one provider.
    if (m_storedKeyKnown && m_storedKeyProvider != m_providerID) {
        m_storedKeyKnown = false;
        emit storedKeyKnownChanged();
        if (std::exchange(m_hasStoredKey, false))
            emit hasStoredKeyChanged();
    }
    // The key belongs to the provider: other changes leave what is known of it.
    if (m_storedKeyWanted && !m_storedKeyKnown)
        askForStoredKey();
}

void AIViewModel::selectProvider(AIProviderID id)
{
    const AIProviderDescriptor& descriptor = AIProviderDescriptor::descriptor(id);
    // The model last chosen for that provider, when the user comes back to it.
    const QString remembered = m_defaults->stringValue(modelKey + QLatin1Char('.') + toRaw(id)).value_or(QString());
    setProviderID(id);
    setRegionID(descriptor.defaultRegionID);
    setModelID(remembered.isEmpty() ? descriptor.defaultModelID : remembered);
    setAvailableModels({});
    if (descriptor.fetchesModelsDynamically && descriptor.id == AIProviderID::ollama)
        adoptAnInstalledModel();
}

void AIViewModel::adoptAnInstalledModel()
{
    m_service->availableModels(m_checks.get(), [this, round = m_checkRound](const AIService::ModelListResult& result) {
        if (round != m_checkRound || !result || result->isEmpty())
            return;
        setAvailableModels(*result);
        for (const AIModelOption& model : *result)
            if (model.id == m_modelID)
                return;
        setModelID(result->first().id);
    });
}

void AIViewModel::storeKey(const QString& key, KeyProblem::Act act, std::function<void(bool stored)> after)
{
    const auto configuration = this->configuration();
    if (!configuration)
        return;
    ++m_keyStores;
    emit keyringActivityChanged();
    m_service->storeCredential(key, *configuration, this,
                               [this, act, after, provider = configuration->providerID](const auto& stored) {
                                   --m_keyStores;
                                   emit keyringActivityChanged();
                                   if (stored) {
                                       setKeyProblem(std::nullopt);
                                       learnStoredKey(provider, true);
                                   } else {
                                       setKeyProblem(KeyProblem{act, stored.error()});
                                       // Replacing removes the earlier key first: ask what the
                                       // keyring holds now.
                                       askForStoredKey();
                                   }
                                   forgetChecks();
                                   setConnection({});
                                   if (after)
                                       after(stored.has_value());
                               });
}

void AIViewModel::adoptSignedInKey(const QString& key)
{
    // A refused key is not put in the key field: that holds what the user typed, and the
    // message asks for a new sign-in instead.
    selectProvider(AIProviderID::openRouter);
    storeKey(key, KeyProblem::Act::signedInKey);
}

void AIViewModel::saveKey()
{
    if (!configuration() || m_pendingKey.isEmpty())
        return;
    // Kept in the field until the keyring has it, so that it can be saved again.
    const QString key = m_pendingKey;
    storeKey(key, KeyProblem::Act::typedKey, [this, key](bool stored) {
        if (stored && m_pendingKey == key)
            setPendingKey(QString());
    });
}

void AIViewModel::clearCredentials()
{
    ++m_keyRemovals;
    emit keyringActivityChanged();
    m_service->removeAllCredentials(this, [this](const auto& removed) {
        --m_keyRemovals;
        emit keyringActivityChanged();
        if (removed) {
            setKeyProblem(std::nullopt);
            learnStoredKey(m_providerID, false);
        } else {
            setKeyProblem(KeyProblem{KeyProblem::Act::removal, removed.error()});
            askForStoredKey();
        }
        forgetChecks();
        setConnection({});
    });
}

void AIViewModel::testConnection()
{
    setConnection({ConnectionState::Kind::checking, {}});
    // The key in the field, saved or not, is the one tried; the stored one without it. An answer
    // for a set-up no longer shown is dropped with its context.
    m_service->verify(
        m_checks.get(),
        [this, round = m_checkRound](const AIService::VerifyResult& result) {
            if (round != m_checkRound)
                return;
            setConnection(result ? ConnectionState{ConnectionState::Kind::working, {}} : ConnectionState::failed(result.error()));
        },
        m_pendingKey);
}

void AIViewModel::refreshModels()
{
    const std::optional<AIConfiguration> configuration = this->configuration();
    m_service->availableModels(
        m_checks.get(),
        [this, configuration, round = m_checkRound](const AIService::ModelListResult& result) {
            if (round != m_checkRound)
                return;
            setAvailableModels(result ? *result : QList<AIModelOption>{});
            if (result)
                return;
            // Why there are none is told where the connection test tells its answer.
            if (const auto* error = std::get_if<AIError>(&result.error()))
                setConnection(ConnectionState::failed(*error));
            else
                setConnection(ConnectionState::failed(OpenAICompatibleClient::map(
                    std::get<TransportError>(result.error()), false,
                    configuration && OpenAICompatibleClient::isThisComputer(configuration->baseURL))));
        },
        m_pendingKey);
}

void AIViewModel::customActionsDidChange()
{
    m_store.save(m_customActions);
    emit customActionsChanged();
    if (onCustomActionsChanged)
        onCustomActionsChanged();
}

void AIViewModel::setCustomActions(const QList<AIActionTemplate>& actions)
{
    m_customActions = actions;
    customActionsDidChange();
}

void AIViewModel::appendCustomActions(const QList<AIActionTemplate>& actions)
{
    m_customActions.append(actions);
    customActionsDidChange();
}

void AIViewModel::removeCustomAction(const AIActionTemplate& action)
{
    m_customActions.removeIf([&](const AIActionTemplate& t) { return t.id == action.id; });
    customActionsDidChange();
}

bool AIViewModel::renameCustomAction(const AIActionTemplate& action, const QString& title)
{
    for (qsizetype i = 0; i < m_customActions.size(); ++i) {
        if (m_customActions[i].id != action.id)
            continue;
        const auto renamed = m_customActions[i].renamed(title);
        if (!renamed)
            return false;
        if (renamed->titleKey == m_customActions[i].titleKey)
            return true;
        m_customActions[i] = *renamed;
        customActionsDidChange();
        return true;
    }
    return false;
}

QString AIViewModel::KeyProblem::actKey() const
{
    switch (act) {
    case Act::typedKey: return QStringLiteral("settings.ai.keyNotKept");
    case Act::signedInKey: return QStringLiteral("settings.ai.signedInKeyNotKept");
    case Act::removal: return QStringLiteral("settings.ai.keysNotRemoved");
    }
    return {};
}

QString AIViewModel::KeyProblem::reasonKey() const
{
    if (std::holds_alternative<KeychainErrors::DataEncodingFailed>(error))
        return QStringLiteral("settings.ai.keyring.unencodable");
    switch (std::get<KeychainErrors::UnexpectedStatus>(error).status) {
    case Platform::Keychain::statusNotAvailable: return QStringLiteral("settings.ai.keyring.unavailable");
    case Platform::Keychain::statusAuthFailed: return QStringLiteral("settings.ai.keyring.refused");
    default:
        // A Secret Service that is not running arrives here too, so this names both causes.
        return QStringLiteral("settings.ai.keyring.failed");
    }
}

QString AIViewModel::describeKeyProblem(const KeyProblem& problem)
{
    return AIStrings::string(QStringLiteral("settings.ai.keyProblem"))
        .arg(AIStrings::string(problem.actKey()), AIStrings::string(problem.reasonKey()));
}

std::expected<QList<AIActionTemplate>, PluginManifest::ManifestError> AIViewModel::actionsIn(const QByteArray& bytes)
{
    const auto text = utf8Text(bytes);
    std::optional<PluginManifest::ManifestError> pluginError;
    if (text) {
        const auto manifest = PluginManifest::decode(*text);
        if (manifest)
            return PluginBridge::templates(*manifest);
        pluginError = manifest.error();
    }
    if (const auto library = AIActionLibrary::decode(bytes))
        return AIActionStore::importing(*library);
    // The plug-in parser's reason, never the library's: plug-ins are what users write.
    return std::unexpected(pluginError.value_or(PluginManifest::ManifestError::notAMapping()));
}

std::expected<void, AIViewModel::ImportFailure> AIViewModel::importPlugin(const QString& path)
{
    // Read no more than a plug-in can be: a huge or endless file is refused, not loaded, and a pipe
    // is not waited on.
    const auto bytes = StateFile::read(path, PluginProblem::maximumSourceBytes, StateFile::Links::followed);
    if (!bytes)
        return std::unexpected(UnreadableFile{bytes.error() == StateFile::Refusal::tooLarge});
    const auto actions = actionsIn(*bytes);
    if (!actions)
        return std::unexpected(actions.error());
    appendCustomActions(*actions);
    return {};
}

QString AIViewModel::describeImportFailure(const ImportFailure& failure)
{
    if (const auto* manifestError = std::get_if<PluginManifest::ManifestError>(&failure))
        return PluginProblem::describe(*manifestError);
    return AIStrings::string(std::get<UnreadableFile>(failure).tooLarge ? QStringLiteral("plugin.error.tooLarge")
                                                                        : QStringLiteral("plugin.error.unreadable"));
}
