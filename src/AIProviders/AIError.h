#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <optional>
#include <utility>

// Why the provider refused a key, as far as can be told.
enum class AuthFailureHint {
    generic,
    possibleRegionMismatch, // the key may belong to another region of the same provider
    credentialRevoked,      // the key is known but no longer valid
};

// Why the provider could not be reached or heard to the end.
enum class NetworkFailure {
    unreachable,           // no network, no such host, no connection
    connectionLost,        // reached, but its reply was cut short
    localServerNotRunning, // a server on this computer refused the connection
    untrustedCertificate,  // its certificate is not one this computer trusts
    redirectRefused,       // it sent the request on to an address less safe than its own
};

// What a request could not be sent without.
enum class MissingSetting {
    provider, // no provider, or no address to reach it
    key,      // the provider needs a key and none is stored
    model,    // no model is chosen
    keyring,  // the keychain did not give the key: it did not answer, is locked or refused
    noKeyring, // no keyring is running to give the key
};

// The one failure of every AI request. What reaches the user is its `messageKey` and whether a
// retry is offered; the payloads only inform callers that want them.
struct AIError {
    enum class Kind {
        authenticationFailed,
        contentTooLong,
        rateLimited,
        serverError,
        notConfigured,
        networkUnavailable,
        insufficientCredits,
        timedOut,
        modelDidNotRespond,
        contentFiltered,
        modelNotFound,
        invalidResponse,
        cancelled,
    };

    Kind kind = Kind::invalidResponse;
    AuthFailureHint hint = AuthFailureHint::generic; // of authenticationFailed
    std::optional<qint64> limitInTokens;             // of contentTooLong, when the provider said
    std::optional<double> retryAfter;                // of rateLimited, seconds, when the provider said
    int status = 0;                                  // of serverError
    NetworkFailure network = NetworkFailure::unreachable; // of networkUnavailable
    MissingSetting missing = MissingSetting::provider;    // of notConfigured
    QString providerMessage; // of an error the provider reported inside its reply: its own words

    static AIError authenticationFailed(AuthFailureHint hint) { return {Kind::authenticationFailed, hint, {}, {}, 0}; }
    static AIError contentTooLong(std::optional<qint64> limit = {}) { return {Kind::contentTooLong, {}, limit, {}, 0}; }
    static AIError rateLimited(std::optional<double> retryAfter = {}) { return {Kind::rateLimited, {}, {}, retryAfter, 0}; }
    static AIError serverError(int status) { return {Kind::serverError, {}, {}, {}, status}; }
    static AIError notConfigured(MissingSetting missing = MissingSetting::provider)
    {
        return {Kind::notConfigured, {}, {}, {}, 0, {}, missing};
    }
    static AIError networkUnavailable(NetworkFailure why = NetworkFailure::unreachable)
    {
        return {Kind::networkUnavailable, {}, {}, {}, 0, why};
    }
    static AIError insufficientCredits() { return {Kind::insufficientCredits, {}, {}, {}, 0}; }
    static AIError timedOut() { return {Kind::timedOut, {}, {}, {}, 0}; }
    static AIError modelDidNotRespond() { return {Kind::modelDidNotRespond, {}, {}, {}, 0}; }
    static AIError contentFiltered() { return {Kind::contentFiltered, {}, {}, {}, 0}; }
    static AIError modelNotFound() { return {Kind::modelNotFound, {}, {}, {}, 0}; }
    static AIError invalidResponse() { return {Kind::invalidResponse, {}, {}, {}, 0}; }
    static AIError cancelled() { return {Kind::cancelled, {}, {}, {}, 0}; }
    // An error the provider reported inside a reply that began well (status 200).
    static AIError reportedInReply(QString message)
    {
        AIError error = serverError(200);
        error.providerMessage = std::move(message);
        return error;
    }

    // "ai.error." + the case name; authentication failures by their hint: "ai.error.auth.generic",
    // "ai.error.auth.regionMismatch", "ai.error.auth.revoked"; a reply cut short and a local
    // server that is not running, an untrusted certificate and a refused redirection by theirs:
    // "ai.error.network.connectionLost", "ai.error.network.localServerNotRunning",
    // "ai.error.network.untrustedCertificate", "ai.error.network.redirectRefused"; a missing key,
    // model or a key the keyring did not give by what is missing: "ai.error.notConfigured.key",
    // "ai.error.notConfigured.model", "ai.error.notConfigured.keyring",
    // "ai.error.notConfigured.noKeyring". A server error has one key whatever its status.
    QString messageKey() const;
    // The provider's own words of an error it reported, as the card shows them under the
    // failure; empty when it said nothing.
    QString providerWords() const;
    // Whether the same request, unchanged, may succeed later; a server error may, whatever its
    // status.
    bool isRetryable() const;
    // The case name with its payload, for logs ("serverError(503)").
    QString description() const;

    bool operator==(const AIError&) const = default;
};

inline constexpr std::array<AIError::Kind, 13> aiErrorKindCases{
    AIError::Kind::authenticationFailed, AIError::Kind::contentTooLong,     AIError::Kind::rateLimited,
    AIError::Kind::serverError,          AIError::Kind::notConfigured,      AIError::Kind::networkUnavailable,
    AIError::Kind::insufficientCredits,  AIError::Kind::timedOut,           AIError::Kind::modelDidNotRespond,
    AIError::Kind::contentFiltered,      AIError::Kind::modelNotFound,      AIError::Kind::invalidResponse,
    AIError::Kind::cancelled,
};

QString caseName(AIError::Kind kind);

Q_DECLARE_METATYPE(AIError)
