/*
 * Runs a browser sign-in with PKCE: makeSession draws a random verifier and state,
 * authorizationURL sends the verifier's SHA-256 challenge and the state to the sign-in page,
 * authorizationCode checks the returned callback against that same Session, and exchange posts the
 * code with the verifier to get an API key. The Session is the only state shared between these
 * steps, so each call for one sign-in must be given the same Session. The key exchange answers
 * asynchronously through the caller's `done` callback.
 */
#include "AIProviders/OpenRouterOAuth.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

namespace {

QString base64URL(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

struct QueryItem {
    QString name;
    std::optional<QString> value; // none for an item without "="
};

// The query's items as written: "a" has no value, "a=" an empty one.
QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    if (!url.hasQuery())
        return items;
    // The query stays percent-encoded while it is split on '&' and '=', so an encoded "%26" or
    // "%3D" inside a value is decoded only after splitting and cannot cut the item apart.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& part : query.split(QLatin1Char('&'))) {
        // Only the first '=' divides an item: "a=b=c" gives the name "a" and the value "b=c".
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        QueryItem item;
        if (equals < 0) {
            item.name = QUrl::fromPercentEncoding(part.toLatin1());
        } else {
            item.name = QUrl::fromPercentEncoding(part.left(equals).toLatin1());
            item.value = QUrl::fromPercentEncoding(part.mid(equals + 1).toLatin1());
        }
        items.append(item);
    }
    return items;
}

// The first item with that name wins, and later repeats are ignored. An item written without "="
// yields nullopt, the same as an absent one.
std::optional<QString> firstValue(const QList<QueryItem>& items, const QString& name)
{
    for (const QueryItem& item : items) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

QString encodeQueryPart(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString OpenRouterOAuth::Session::codeChallenge() const
{
    return base64URL(QCryptographicHash::hash(codeVerifier.toUtf8(), QCryptographicHash::Sha256));
}

QUrl OpenRouterOAuth::Session::authorizationURL() const
{
    QUrl url = authorizationEndpoint();
    // The callback URL is encoded a second time as a query part, so its own '&', '=' and '%' do
    // not split or end the outer query. StrictMode takes the already-encoded query as written.
    const QString query = QStringLiteral("callback_url=") + encodeQueryPart(callbackURL.toString(QUrl::FullyEncoded))
                          + QStringLiteral("&code_challenge=") + encodeQueryPart(codeChallenge())
                          + QStringLiteral("&code_challenge_method=S256&state=") + encodeQueryPart(state);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QByteArray OpenRouterOAuth::Body::encoded() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                     {QStringLiteral("code_verifier"), codeVerifier},
                                     {QStringLiteral("code_challenge_method"), codeChallengeMethod}})
        .toJson(QJsonDocument::Compact);
}

QUrl OpenRouterOAuth::authorizationEndpoint()
{
    return QUrl(QStringLiteral("https://openrouter.ai/auth"));
}

QUrl OpenRouterOAuth::keyExchangeEndpoint()
{
    return QUrl(QStringLiteral("https://openrouter.ai/api/v1/auth/keys"));
}

OpenRouterOAuth::OpenRouterOAuth(std::shared_ptr<HttpSession> session, QUrl keyExchange,
                                 std::chrono::milliseconds timeout)
    : m_session(std::move(session))
    , m_keyExchange(std::move(keyExchange))
    , m_timeout(timeout)
{
}

QString OpenRouterOAuth::randomURLSafeString(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    // Each 32-bit word supplies up to four bytes, low byte first. For 6 bytes, two words are drawn
    // and only the first two bytes of the second are used.
    for (int i = 0; i < byteCount; i += 4) {
        const quint32 word = generator->generate();
        for (int j = 0; j < 4 && i + j < byteCount; ++j)
            bytes[i + j] = char((word >> (8 * j)) & 0xff);
    }
    return base64URL(bytes);
}

OpenRouterOAuth::Session OpenRouterOAuth::makeSession(const QUrl& callbackURL)
{
    return Session{randomURLSafeString(64), randomURLSafeString(16), callbackURL};
}

std::expected<QString, OpenRouterOAuth::OAuthError> OpenRouterOAuth::authorizationCode(const QUrl& callback,
                                                                                       const Session& session)
{
    const QList<QueryItem> items = queryItems(callback);
    const std::optional<QString> state = firstValue(items, QStringLiteral("state"));
    // State is checked before the code, so a callback from another session that also lacks a code
    // reports stateMismatch, not userCancelled.
    if (state && *state != session.state)
        return std::unexpected(OAuthError::stateMismatch);
    const std::optional<QString> code = firstValue(items, QStringLiteral("code"));
    // "code" absent, written without "=", or written as "code=" all count as the user cancelling.
    if (!code || code->isEmpty())
        return std::unexpected(OAuthError::userCancelled);
    return *code;
}

QStringList OpenRouterOAuth::parameterNames(const QUrl& url)
{
    QStringList names;
    // Only names are kept: the values of the code and the state never leave this function.
    for (const QueryItem& item : queryItems(url))
        names << item.name;
    std::sort(names.begin(), names.end());
    return names;
}

void OpenRouterOAuth::exchange(const QString& code, const Session& session, QObject* context,
                               std::function<void(const std::expected<QString, ExchangeError>&)> done) const
{
    const HttpRequest request{m_keyExchange, "POST", {{"Content-Type", "application/json"}},
                              Body{code, session.codeVerifier}.encoded()};
    // The single timeout is used for each of the three timeouts.
    const HttpTimeouts timeouts{m_timeout, m_timeout, m_timeout};
    BufferedRequest::start(m_session, request, timeouts, context,
                           [done](const BufferedRequest::Outcome& outcome) {
                               const auto failed = [&done] { done(std::unexpected(ExchangeError(OAuthError::exchangeFailed))); };
                               // A transport failure is passed on as itself. Every other failure
                               // collapses to exchangeFailed.
                               if (outcome.transportError)
                                   return done(std::unexpected(ExchangeError(*outcome.transportError)));
                               // A missing status, any status of 400 or above, or an oversized
                               // body fails before any parsing is tried.
                               if (!outcome.status || *outcome.status >= 400 || outcome.bodyTooLarge)
                                   return failed();
                               QJsonParseError error;
                               const QJsonDocument document = QJsonDocument::fromJson(outcome.body, &error);
                               if (error.error != QJsonParseError::NoError || !document.isObject())
                                   return failed();
                               const QJsonValue key = document.object().value(QStringLiteral("key"));
                               // The reply must hold a non-empty string "key": {"key":""} or
                               // {"key":5} both fail.
                               if (!key.isString() || key.toString().isEmpty())
                                   return failed();
                               done(key.toString());
                           });
}
