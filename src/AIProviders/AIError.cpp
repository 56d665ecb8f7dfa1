/*
 * Maps each AIError kind and its payload to two kinds of string: the translation key that picks
 * the message a user sees, and a log description. It also decides whether a failed request may be
 * offered again. caseName gives the enumerator's own spelling. Both messageKey and description
 * fall back to caseName when no payload calls for a more specific key. providerWords adds the
 * provider's own text through a localized template, and only when the provider said something.
 */
#include "AIProviders/AIError.h"

#include "AIProviders/AIProvidersStrings.h"

QString caseName(AIError::Kind kind)
{
    // The switch names every enumerator so that the compiler can flag a new Kind left without a
    // name; the statements after it only satisfy the non-void return path.
    switch (kind) {
    case AIError::Kind::authenticationFailed: return QStringLiteral("authenticationFailed");
    case AIError::Kind::contentTooLong: return QStringLiteral("contentTooLong");
    case AIError::Kind::rateLimited: return QStringLiteral("rateLimited");
    case AIError::Kind::serverError: return QStringLiteral("serverError");
    case AIError::Kind::notConfigured: return QStringLiteral("notConfigured");
    case AIError::Kind::networkUnavailable: return QStringLiteral("networkUnavailable");
    case AIError::Kind::insufficientCredits: return QStringLiteral("insufficientCredits");
    case AIError::Kind::timedOut: return QStringLiteral("timedOut");
    case AIError::Kind::modelDidNotRespond: return QStringLiteral("modelDidNotRespond");
    case AIError::Kind::contentFiltered: return QStringLiteral("contentFiltered");
    case AIError::Kind::modelNotFound: return QStringLiteral("modelNotFound");
    case AIError::Kind::invalidResponse: return QStringLiteral("invalidResponse");
    case AIError::Kind::cancelled: return QStringLiteral("cancelled");
    }
    Q_UNREACHABLE();
    return QString();
}

QString AIError::providerWords() const
{
    // An empty provider message yields an empty string rather than the template with a blank
    // substituted for %1.
    if (providerMessage.isEmpty())
        return QString();
    // The localized "ai.error.providerSaid" text has its %1 replaced by the provider's words.
    return AIProvidersStrings::string(QStringLiteral("ai.error.providerSaid")).arg(providerMessage);
}

QString AIError::messageKey() const
{
    // Every hint returns its own key, so an authentication failure never reaches the generic
    // "ai.error.authenticationFailed" key below.
    if (kind == Kind::authenticationFailed) {
        switch (hint) {
        case AuthFailureHint::generic: return QStringLiteral("ai.error.auth.generic");
        case AuthFailureHint::possibleRegionMismatch: return QStringLiteral("ai.error.auth.regionMismatch");
        case AuthFailureHint::credentialRevoked: return QStringLiteral("ai.error.auth.revoked");
        }
    }
    if (kind == Kind::networkUnavailable) {
        switch (network) {
        // An unreachable network breaks out of the switch to the generic key, so
        // networkUnavailable(unreachable) gives "ai.error.networkUnavailable".
        case NetworkFailure::unreachable: break;
        case NetworkFailure::connectionLost: return QStringLiteral("ai.error.network.connectionLost");
        case NetworkFailure::localServerNotRunning: return QStringLiteral("ai.error.network.localServerNotRunning");
        case NetworkFailure::untrustedCertificate: return QStringLiteral("ai.error.network.untrustedCertificate");
        case NetworkFailure::redirectRefused: return QStringLiteral("ai.error.network.redirectRefused");
        }
    }
    if (kind == Kind::notConfigured) {
        switch (missing) {
        // A missing provider likewise falls through, giving "ai.error.notConfigured".
        case MissingSetting::provider: break;
        case MissingSetting::key: return QStringLiteral("ai.error.notConfigured.key");
        case MissingSetting::model: return QStringLiteral("ai.error.notConfigured.model");
        case MissingSetting::keyring: return QStringLiteral("ai.error.notConfigured.keyring");
        case MissingSetting::noKeyring: return QStringLiteral("ai.error.notConfigured.noKeyring");
        }
    }
    // All other kinds use their case name; serverError(503) and serverError(200) both give
    // "ai.error.serverError".
    return QStringLiteral("ai.error.") + caseName(kind);
}

bool AIError::isRetryable() const
{
    switch (kind) {
    // A server error whatever its status: what the provider said is shown under the failure, and
    // the user judges whether asking again can help.
    case Kind::serverError:
    case Kind::rateLimited:
    case Kind::networkUnavailable:
    case Kind::timedOut:
    case Kind::modelDidNotRespond:
        return true;
    // A keychain that did not answer, was locked or was not running may give the key when asked
    // again.
    case Kind::notConfigured:
        // A missing key, model or provider needs the user to change a setting first, so only the
        // two keyring cases are retryable.
        return missing == MissingSetting::keyring || missing == MissingSetting::noKeyring;
    // Authentication, length, credit, filtering, unknown model, invalid response and cancellation
    // are all final.
    default:
        return false;
    }
}

QString AIError::description() const
{
    switch (kind) {
    case Kind::authenticationFailed: {
        // Any hint other than the first two is spelled as credentialRevoked.
        const char* h = hint == AuthFailureHint::generic                  ? "generic"
                        : hint == AuthFailureHint::possibleRegionMismatch ? "possibleRegionMismatch"
                                                                          : "credentialRevoked";
        return QStringLiteral("authenticationFailed(%1)").arg(QLatin1String(h));
    }
    case Kind::serverError: return QStringLiteral("serverError(%1)").arg(status);
    case Kind::networkUnavailable:
        switch (network) {
        case NetworkFailure::unreachable: return QStringLiteral("networkUnavailable");
        case NetworkFailure::connectionLost: return QStringLiteral("networkUnavailable(connectionLost)");
        case NetworkFailure::localServerNotRunning: return QStringLiteral("networkUnavailable(localServerNotRunning)");
        case NetworkFailure::untrustedCertificate: return QStringLiteral("networkUnavailable(untrustedCertificate)");
        case NetworkFailure::redirectRefused: return QStringLiteral("networkUnavailable(redirectRefused)");
        }
        break;
    case Kind::notConfigured:
        switch (missing) {
        case MissingSetting::provider: return QStringLiteral("notConfigured");
        case MissingSetting::key: return QStringLiteral("notConfigured(key)");
        case MissingSetting::model: return QStringLiteral("notConfigured(model)");
        case MissingSetting::keyring: return QStringLiteral("notConfigured(keyring)");
        case MissingSetting::noKeyring: return QStringLiteral("notConfigured(noKeyring)");
        }
        break;
    case Kind::rateLimited:
        // A stated wait prints through QString::arg, for example "rateLimited(2.5)"; no stated
        // wait prints "nil".
        return retryAfter ? QStringLiteral("rateLimited(%1)").arg(*retryAfter) : QStringLiteral("rateLimited(nil)");
    case Kind::contentTooLong:
        return limitInTokens ? QStringLiteral("contentTooLong(%1)").arg(*limitInTokens)
                             : QStringLiteral("contentTooLong(nil)");
    default: break;
    }
    // Kinds without a payload, and the breaks above, end here with the bare name, for example
    // "timedOut".
    return caseName(kind);
}
