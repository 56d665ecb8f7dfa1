/*
 * Qt Test cases that pin down the AI provider table and the values built from it. They check that
 * provider identifiers convert to and from their raw strings. They check each descriptor's
 * regions, models and defaults, the default configuration made for each provider, the credential
 * account name, and that JSON encoding round-trips and rejects bad input. They also check each
 * error's message key, retryability and equality, and that every key has text in every language.
 * Each slot ending in _data fills rows that QTest feeds one at a time to the slot of the same name
 * through QFETCH.
 */
#include "AIProviders/AIConfiguration.h"
#include "AIProviders/AIError.h"
#include "AIProviders/AIProviderDescriptor.h"
#include "AIProviders/AIProvidersStrings.h"
#include "SecurityCore/ModuleStrings.h"

#include <QJsonDocument>
#include <QTest>

// Registering AIProviderID as a metatype lets it serve as a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(AIProviderID)

class ProviderTableTest : public QObject {
    Q_OBJECT
private slots:
    void identifiersFromRawValues_data();
    void identifiersFromRawValues();
    void table_data();
    void table();
    void regionsAndDefaults();
    void configurationDefaults_data();
    void configurationDefaults();
    void credentialAccountIgnoresRegionAndModel();
    void configurationRoundTrip();
    void configurationDecodingFailures_data();
    void configurationDecodingFailures();
    void errors_data();
    void errors();
    void errorEquality();
    void everyKeyHasTextInEveryLanguage();
};

void ProviderTableTest::identifiersFromRawValues_data()
{
    QTest::addColumn<QString>("raw");
    // An int column lets -1 mark a raw string that must not parse, while valid rows store the enum
    // value cast to int.
    QTest::addColumn<int>("expected"); // -1: none
    QTest::newRow("openRouter") << "openRouter" << int(AIProviderID::openRouter);
    QTest::newRow("alibabaBailian") << "alibabaBailian" << int(AIProviderID::alibabaBailian);
    QTest::newRow("ollama") << "ollama" << int(AIProviderID::ollama);
    QTest::newRow("openAICompatible") << "openAICompatible" << int(AIProviderID::openAICompatible);
    // These rows show that parsing is exact: a changed letter case, a leading space or an empty
    // string all give no identifier.
    QTest::newRow("capital first letter") << "OpenRouter" << -1;
    QTest::newRow("all lower case") << "openrouter" << -1;
    QTest::newRow("surrounding space") << " ollama" << -1;
    QTest::newRow("empty") << "" << -1;
}

void ProviderTableTest::identifiersFromRawValues()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const std::optional<AIProviderID> id = fromRaw<AIProviderID>(raw);
    if (expected < 0) {
        QVERIFY(!id);
    } else {
        QVERIFY(id);
        QCOMPARE(int(*id), expected);
        // For accepted rows, converting the parsed identifier back must give exactly the input
        // string, so the two conversions are inverses.
        QCOMPARE(toRaw(*id), raw);
    }
}

// Each row is the expected descriptor of one provider: the name key, the region ids in order, the
// default region, the preset model ids in order, the default model, whether models are fetched
// dynamically and whether an API key is required. For example, ollama has the single region local,
// no presets, the default model llama3.2, dynamic fetching, and no key.
void ProviderTableTest::table_data()
{
    QTest::addColumn<AIProviderID>("id");
    QTest::addColumn<QString>("nameKey");
    QTest::addColumn<QStringList>("regionIDs");
    QTest::addColumn<QString>("defaultRegion");
    QTest::addColumn<QStringList>("models");
    QTest::addColumn<QString>("defaultModel");
    QTest::addColumn<bool>("dynamic");
    QTest::addColumn<bool>("needsKey");
    QTest::newRow("alibabaBailian") << AIProviderID::alibabaBailian << "provider.alibaba.name"
                                    << QStringList{"cn-beijing", "intl"} << "cn-beijing"
                                    << QStringList{"qwen-plus", "qwen-max", "qwen-turbo"} << "qwen-plus" << false << true;
    QTest::newRow("openRouter") << AIProviderID::openRouter << "provider.openRouter.name" << QStringList{"global"}
                                << "global" << QStringList{} << "openai/gpt-4o-mini" << true << true;
    QTest::newRow("ollama") << AIProviderID::ollama << "provider.ollama.name" << QStringList{"local"} << "local"
                            << QStringList{} << "llama3.2" << true << false;
    // The openAICompatible row has no regions, no presets and empty defaults, which is why
    // defaultsFor later yields nothing for it.
    QTest::newRow("openAICompatible") << AIProviderID::openAICompatible << "provider.custom.name" << QStringList{}
                                      << "" << QStringList{} << "" << false << true;
}

void ProviderTableTest::table()
{
    QFETCH(AIProviderID, id);
    QFETCH(QString, nameKey);
    QFETCH(QStringList, regionIDs);
    QFETCH(QString, defaultRegion);
    QFETCH(QStringList, models);
    QFETCH(QString, defaultModel);
    QFETCH(bool, dynamic);
    QFETCH(bool, needsKey);
    const AIProviderDescriptor& d = AIProviderDescriptor::descriptor(id);
    QCOMPARE(d.id, id);
    QCOMPARE(d.displayNameKey, nameKey);
    // Regions and models are compared by id only, but in order, so reordering either list in the
    // table fails this test.
    QStringList regions;
    for (const AIRegion& r : d.regions)
        regions << r.id;
    QCOMPARE(regions, regionIDs);
    QCOMPARE(d.defaultRegionID, defaultRegion);
    QStringList modelIDs;
    for (const AIModelOption& m : d.presetModels)
        modelIDs << m.id;
    QCOMPARE(modelIDs, models);
    QCOMPARE(d.defaultModelID, defaultModel);
    QCOMPARE(d.fetchesModelsDynamically, dynamic);
    // No provider in the table is expected to support OAuth.
    QCOMPARE(d.supportsOAuth, false);
    QCOMPARE(d.requiresAPIKey(), needsKey);
    // The table lists the rows in the order of the identifiers.
    QCOMPARE(AIProviderDescriptor::all().at(int(id)), d);
}

void ProviderTableTest::regionsAndDefaults()
{
    const AIProviderDescriptor& alibaba = AIProviderDescriptor::alibabaBailian();
    // Region lookup is by exact id, so intl is found and INTL is not. The -> here assumes that
    // intl exists.
    QCOMPARE(alibaba.region("intl")->displayNameKey, QStringLiteral("provider.alibaba.region.international"));
    QVERIFY(!alibaba.region("INTL"));
    // Index 1 is qwen-max, given the preset order checked in table().
    QCOMPARE(alibaba.presetModels.at(1).summaryKey, QStringLiteral("model.summary.highestQuality"));
    for (const AIRegion& r : alibaba.regions) {
        QCOMPARE(r.baseURL.scheme(), QStringLiteral("https"));
        QCOMPARE(r.baseURL.path(), QStringLiteral("/compatible-mode/v1"));
    }
    // Both Alibaba regions share the https scheme and the /compatible-mode/v1 path, so only the
    // host tells them apart.
    QVERIFY(alibaba.regions.at(0).baseURL.host() != alibaba.regions.at(1).baseURL.host());
    const AIRegion openRouter = *AIProviderDescriptor::openRouter().defaultRegion();
    QCOMPARE(openRouter.baseURL.scheme(), QStringLiteral("https"));
    QCOMPARE(openRouter.baseURL.path(), QStringLiteral("/api/v1"));
    const AIRegion local = *AIProviderDescriptor::ollama().defaultRegion();
    // Ollama alone is compared as a whole URL: plain http on the loopback address, port 11434.
    QCOMPARE(local.baseURL, QUrl("http://127.0.0.1:11434/v1"));
    // A provider with no regions has no default region, and the lookup reports an empty result
    // instead of a value.
    QVERIFY(!AIProviderDescriptor::openAICompatible().defaultRegion());
}

void ProviderTableTest::configurationDefaults_data()
{
    QTest::addColumn<AIProviderID>("id");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("model");
    QTest::newRow("alibabaBailian") << AIProviderID::alibabaBailian << true << "cn-beijing" << "qwen-plus";
    QTest::newRow("openRouter") << AIProviderID::openRouter << true << "global" << "openai/gpt-4o-mini";
    QTest::newRow("ollama") << AIProviderID::ollama << true << "local" << "llama3.2";
    QTest::newRow("openAICompatible") << AIProviderID::openAICompatible << false << "" << "";
}

void ProviderTableTest::configurationDefaults()
{
    QFETCH(AIProviderID, id);
    QFETCH(bool, exists);
    QFETCH(QString, region);
    QFETCH(QString, model);
    const AIProviderDescriptor& d = AIProviderDescriptor::descriptor(id);
    // When the descriptor has a default region, defaultsFor fills the provider, that region, the
    // region's base URL and the default model. Otherwise it yields nothing, as in the
    // openAICompatible row.
    const std::optional<AIConfiguration> c = AIConfiguration::defaultsFor(d);
    QCOMPARE(c.has_value(), exists);
    if (!c)
        return;
    QCOMPARE(c->providerID, id);
    QCOMPARE(c->regionID, region);
    // The region lookup is dereferenced only after c has a value, so every row reaching here has a
    // region that exists.
    QCOMPARE(c->baseURL, d.region(region)->baseURL);
    QCOMPARE(c->modelID, model);
    QCOMPARE(c->isCustomEndpoint(), false);
}

// The credential account depends on the provider only. Changing the region and model makes the
// configurations unequal, yet both map to the one stored key.
void ProviderTableTest::credentialAccountIgnoresRegionAndModel()
{
    AIConfiguration a = *AIConfiguration::defaultsFor(AIProviderDescriptor::alibabaBailian());
    AIConfiguration b = a;
    b.modelID = QStringLiteral("qwen-max");
    b.regionID = QStringLiteral("intl");
    QVERIFY(a != b);
    // The shown accounts follow the pattern ai.<raw provider id>.apiKey, which also holds for
    // ollama even though it needs no key.
    QCOMPARE(a.credentialAccount(), QStringLiteral("ai.alibabaBailian.apiKey"));
    QCOMPARE(b.credentialAccount(), a.credentialAccount());
    QCOMPARE(AIConfiguration::defaultsFor(AIProviderDescriptor::ollama())->credentialAccount(),
             QStringLiteral("ai.ollama.apiKey"));
    // Aggregate order is provider, region, base URL, model. An empty region with an explicit URL
    // counts as a custom endpoint.
    const AIConfiguration custom{AIProviderID::openAICompatible, {}, QUrl("http://example.test/v1"), "m"};
    QVERIFY(custom.isCustomEndpoint());
    QCOMPARE(custom.credentialAccount(), QStringLiteral("ai.openAICompatible.apiKey"));
}

void ProviderTableTest::configurationRoundTrip()
{
    // A URL with a port, a trailing slash and a query checks that baseURL is written to JSON as
    // the same string.
    const AIConfiguration c{AIProviderID::openAICompatible, QString(),
                            QUrl("https://models.example.test:8443/api/v1/?x=1"), QStringLiteral("mistral:7b")};
    const QJsonObject json = toJson(c);
    QCOMPARE(json.value("providerID").toString(), QStringLiteral("openAICompatible"));
    QCOMPARE(json.value("baseURL").toString(), QStringLiteral("https://models.example.test:8443/api/v1/?x=1"));
    // Serializing to text and parsing it again tests the decoder on real JSON, not just on the
    // object that toJson built.
    const QByteArray text = QJsonDocument(json).toJson();
    const auto back = fromJson<AIConfiguration>(QJsonDocument::fromJson(text).object());
    QVERIFY(back);
    QCOMPARE(*back, c);
}

void ProviderTableTest::configurationDecodingFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each row breaks one rule. The provider id must match a raw value exactly, modelID is
    // required, regionID must be a string and is not converted from a number, and baseURL must not
    // be empty.
    QTest::newRow("unknown provider") << QByteArray(R"({"providerID":"OpenRouter","regionID":"","baseURL":"http://a.test","modelID":"m"})");
    QTest::newRow("missing model") << QByteArray(R"({"providerID":"ollama","regionID":"local","baseURL":"http://a.test"})");
    QTest::newRow("number as region") << QByteArray(R"({"providerID":"ollama","regionID":1,"baseURL":"http://a.test","modelID":"m"})");
    QTest::newRow("empty base URL") << QByteArray(R"({"providerID":"ollama","regionID":"","baseURL":"","modelID":"m"})");
}

void ProviderTableTest::configurationDecodingFailures()
{
    QFETCH(QByteArray, json);
    // Every row is well-formed JSON, so the failure comes from fromJson<AIConfiguration> and not
    // from parsing the text.
    QVERIFY(!fromJson<AIConfiguration>(QJsonDocument::fromJson(json).object()));
}

void ProviderTableTest::errors_data()
{
    QTest::addColumn<AIError>("error");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("retryable");
    // Each authentication hint gets its own key suffix, and no authentication failure is
    // retryable.
    QTest::newRow("auth generic") << AIError::authenticationFailed(AuthFailureHint::generic) << "ai.error.auth.generic" << false;
    QTest::newRow("auth region") << AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch)
                                 << "ai.error.auth.regionMismatch" << false;
    QTest::newRow("auth revoked") << AIError::authenticationFailed(AuthFailureHint::credentialRevoked)
                                  << "ai.error.auth.revoked" << false;
    // The optional limit, like the optional wait for rate limiting, changes neither the key nor
    // retryability; it only affects equality, as errorEquality checks.
    QTest::newRow("too long, no limit") << AIError::contentTooLong() << "ai.error.contentTooLong" << false;
    QTest::newRow("too long, limit") << AIError::contentTooLong(4096) << "ai.error.contentTooLong" << false;
    QTest::newRow("rate limited, no wait") << AIError::rateLimited() << "ai.error.rateLimited" << true;
    QTest::newRow("rate limited, 20 s") << AIError::rateLimited(20.0) << "ai.error.rateLimited" << true;
    QTest::newRow("server 500") << AIError::serverError(500) << "ai.error.serverError" << true;
    QTest::newRow("server 503") << AIError::serverError(503) << "ai.error.serverError" << true;
    QTest::newRow("server 408, the request timed out") << AIError::serverError(408) << "ai.error.serverError" << true;
    // One key and a retry whatever the status, a client's error or one the server cannot serve.
    QTest::newRow("server 400") << AIError::serverError(400) << "ai.error.serverError" << true;
    QTest::newRow("server 418") << AIError::serverError(418) << "ai.error.serverError" << true;
    QTest::newRow("server 422") << AIError::serverError(422) << "ai.error.serverError" << true;
    QTest::newRow("server 501, not implemented") << AIError::serverError(501) << "ai.error.serverError" << true;
    QTest::newRow("server 505") << AIError::serverError(505) << "ai.error.serverError" << true;
    // An immediately invoked lambda sets providerMessage, which no factory takes. The row shows
    // that the provider's own text leaves the key and retryability unchanged.
    QTest::newRow("server 400 in the provider's words")
        << [] {
               AIError e = AIError::serverError(400);
               e.providerMessage = QStringLiteral("Invalid model");
               return e;
           }()
        << "ai.error.serverError" << true;
    QTest::newRow("not configured") << AIError::notConfigured() << "ai.error.notConfigured" << false;
    // A network failure with no reason uses the generic key, and each NetworkFailure value adds
    // its own suffix under ai.error.network. All of these are retryable.
    QTest::newRow("network") << AIError::networkUnavailable() << "ai.error.networkUnavailable" << true;
    QTest::newRow("network, reply cut short") << AIError::networkUnavailable(NetworkFailure::connectionLost)
                                              << "ai.error.network.connectionLost" << true;
    QTest::newRow("network, local server down") << AIError::networkUnavailable(NetworkFailure::localServerNotRunning)
                                                << "ai.error.network.localServerNotRunning" << true;
    QTest::newRow("network, untrusted certificate") << AIError::networkUnavailable(NetworkFailure::untrustedCertificate)
                                                    << "ai.error.network.untrustedCertificate" << true;
    QTest::newRow("network, redirection refused") << AIError::networkUnavailable(NetworkFailure::redirectRefused)
                                                  << "ai.error.network.redirectRefused" << true;
    // An error reported inside a reply shares the server error key and is retryable.
    QTest::newRow("an error inside a reply") << AIError::reportedInReply("busy") << "ai.error.serverError" << true;
    // Among missing settings, a missing key or model is not retryable, while the two keyring cases
    // are.
    QTest::newRow("no key stored") << AIError::notConfigured(MissingSetting::key) << "ai.error.notConfigured.key" << false;
    QTest::newRow("no model chosen") << AIError::notConfigured(MissingSetting::model) << "ai.error.notConfigured.model"
                                     << false;
    QTest::newRow("key not given by the keyring") << AIError::notConfigured(MissingSetting::keyring)
                                                  << "ai.error.notConfigured.keyring" << true;
    QTest::newRow("no keyring running") << AIError::notConfigured(MissingSetting::noKeyring)
                                        << "ai.error.notConfigured.noKeyring" << true;
    QTest::newRow("credits") << AIError::insufficientCredits() << "ai.error.insufficientCredits" << false;
    QTest::newRow("timed out") << AIError::timedOut() << "ai.error.timedOut" << true;
    QTest::newRow("no response") << AIError::modelDidNotRespond() << "ai.error.modelDidNotRespond" << true;
    QTest::newRow("filtered") << AIError::contentFiltered() << "ai.error.contentFiltered" << false;
    QTest::newRow("no model") << AIError::modelNotFound() << "ai.error.modelNotFound" << false;
    QTest::newRow("invalid") << AIError::invalidResponse() << "ai.error.invalidResponse" << false;
    QTest::newRow("cancelled") << AIError::cancelled() << "ai.error.cancelled" << false;
}

void ProviderTableTest::errors()
{
    QFETCH(AIError, error);
    QFETCH(QString, key);
    QFETCH(bool, retryable);
    // Only the message key and retryability are checked per row; the fields that separate errors
    // of one kind are covered by errorEquality.
    QCOMPARE(error.messageKey(), key);
    QCOMPARE(error.isRetryable(), retryable);
}

void ProviderTableTest::errorEquality()
{
    // Equality compares the payload as well as the kind: the hint, the status code, the wait, the
    // limit, the network reason and the missing setting.
    QVERIFY(AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch)
            != AIError::authenticationFailed(AuthFailureHint::credentialRevoked));
    QVERIFY(AIError::serverError(500) != AIError::serverError(503));
    // A given wait of 1.0 is not equal to no wait at all, so the absence of a value is part of the
    // comparison.
    QVERIFY(AIError::rateLimited(1.0) != AIError::rateLimited());
    QVERIFY(AIError::contentTooLong(10) == AIError::contentTooLong(10));
    // Both kinds are retryable, but they remain distinct errors.
    QVERIFY(AIError::timedOut() != AIError::modelDidNotRespond());
    QVERIFY(AIError::networkUnavailable() != AIError::networkUnavailable(NetworkFailure::connectionLost));
    QVERIFY(AIError::notConfigured(MissingSetting::key) != AIError::notConfigured(MissingSetting::model));
}

// Collects every key the module can display, including error keys, reply notes, provider, region
// and model keys, and checks that each language has text for each.
void ProviderTableTest::everyKeyHasTextInEveryLanguage()
{
    QStringList keys;
    // Each kind from aiErrorKindCases is built as a bare error. Authentication failures are
    // skipped here because their keys are added per hint just below.
    for (AIError::Kind kind : aiErrorKindCases) {
        if (kind != AIError::Kind::authenticationFailed)
            keys << AIError{kind}.messageKey();
    }
    for (AuthFailureHint hint : {AuthFailureHint::generic, AuthFailureHint::possibleRegionMismatch,
                                 AuthFailureHint::credentialRevoked})
        keys << AIError::authenticationFailed(hint).messageKey();
    for (NetworkFailure why : {NetworkFailure::connectionLost, NetworkFailure::localServerNotRunning,
                               NetworkFailure::untrustedCertificate, NetworkFailure::redirectRefused})
        keys << AIError::networkUnavailable(why).messageKey();
    // Shown beside a failure or a reply.
    keys << QStringLiteral("ai.error.providerSaid") << QStringLiteral("ai.reply.lengthLimit")
         << QStringLiteral("ai.reply.filtered") << QStringLiteral("ai.reply.stoppedEarly");
    // These notConfigured keys add the per-setting variants to the bare notConfigured key
    // collected in the kind loop.
    for (MissingSetting missing : {MissingSetting::key, MissingSetting::model, MissingSetting::keyring, MissingSetting::noKeyring})
        keys << AIError::notConfigured(missing).messageKey();
    for (const AIProviderDescriptor& d : AIProviderDescriptor::all()) {
        keys << d.displayNameKey;
        for (const AIRegion& r : d.regions)
            keys << r.displayNameKey;
        for (const AIModelOption& m : d.presetModels)
            keys << m.summaryKey;
    }
    // A lookup that returns the key itself or an empty string counts as missing text for that
    // language.
    for (const QString& language : ModuleStrings::languages) {
        for (const QString& key : keys) {
            const QString text = ModuleStrings::lookup(QStringLiteral("AIProviders"), key, language);
            QVERIFY2(text != key && !text.isEmpty(), qPrintable(language + ": " + key));
            // Text in any language other than English must differ from the English text. Keys
            // starting with provider., which include provider and region names, may match it.
            // Model summaries such as model.summary.highestQuality must still be translated.
            if (language != QLatin1String("en") && !key.startsWith(QLatin1String("provider.")))
                QVERIFY2(text != ModuleStrings::lookup(QStringLiteral("AIProviders"), key, QStringLiteral("en")),
                         qPrintable(language + " is English: " + key));
        }
    }
    // An unknown key comes back unchanged, which is the behaviour the missing-text check above
    // relies on.
    QCOMPARE(AIProvidersStrings::string(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ProviderTableTest)
#include "tst_ProviderTable.moc"
