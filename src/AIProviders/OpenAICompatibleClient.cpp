/*
 * Drives chat completions and model lists over HttpTransfer. streamCompletion builds a POST
 * request and hands it to an AIStream, whose onHead, take and onEnd handlers move it from
 * awaitingHead to errorBody or lines, then to over. Body bytes are decoded by ContentDecoder and
 * read by the shared SSEEventReader, whose pieces are emitted as delta. Every ending passes
 * through concludeFinished or concludeFailed, which settle the state once and abort the transfer.
 * fetchModels collects a whole reply with BufferedRequest, and the two map overloads turn failing
 * statuses and transport errors into AIError.
 */
#include "AIProviders/OpenAICompatibleClient.h"

#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <curl/curl.h>

#include <cmath>

namespace {

// Accepts only a valid URL that has a host and whose scheme, in any letter case, is http or https;
// a base URL with a file scheme or no host fails the request before anything is sent.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// ---- AIStream ----------------------------------------------------------------------------------

AIStream::AIStream(QObject* parent)
    : QObject(parent)
    , m_guard(this)
{
}

AIStream::~AIStream()
{
    // Aborting here means no handler of the transfer calls into the stream after it is gone.
    tearDown();
}

std::optional<QString> AIStream::replyNoteKey() const
{
    // Only a finished stream has a note. The key follows m_ending, the last ending kind readLines
    // recorded, so a reply whose last reason was finished, or that gave none, gets no note.
    if (m_state != State::finished)
        return std::nullopt;
    switch (m_ending) {
    case SSEEnding::Kind::length: return QStringLiteral("ai.reply.lengthLimit");
    case SSEEnding::Kind::filtered: return QStringLiteral("ai.reply.filtered");
    case SSEEnding::Kind::stoppedEarly: return QStringLiteral("ai.reply.stoppedEarly");
    case SSEEnding::Kind::none:
    case SSEEnding::Kind::finished:
    case SSEEnding::Kind::error: break;
    }
    return std::nullopt;
}

void AIStream::cancel()
{
    // Only a running stream can be cancelled. Setting the state before tearDown makes any later
    // concludeFinished or concludeFailed, which require running, do nothing, so no signal follows.
    if (m_state != State::running)
        return;
    m_state = State::cancelled;
    m_error = AIError::cancelled();
    tearDown();
}

void AIStream::tearDown()
{
    // Phase over makes onHead, take and onEnd ignore whatever the transfer still delivers.
    m_phase = Phase::over;
    if (m_transfer)
        m_transfer->abort();
}

void AIStream::failSoon(const AIError& error)
{
    // The failure is queued rather than emitted now, so the caller of streamCompletion gets the
    // stream back and can connect to failed first. The phase is set to over at once so nothing is
    // read meanwhile. With this as the context, a stream deleted before the call runs drops it,
    // and one cancelled meanwhile stays cancelled.
    m_phase = Phase::over;
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (m_state == State::running)
                concludeFailed(error);
        },
        Qt::QueuedConnection);
}

void AIStream::begin(const OpenAICompatibleClient& client, const HttpRequest& request)
{
    // The limit and URL are taken before starting because the handlers read them. The handlers
    // capture this; the transfer that calls them is owned by m_transfer and aborted when the
    // stream ends.
    m_replyLimit = client.m_replyLimit;
    m_url = request.url;
    m_transfer = HttpTransfer::start(client.m_session, request, client.m_timeouts,
                                     HttpTransfer::Handlers{
                                         .head = [this](int status, const HttpHeaders& headers) { onHead(status, headers); },
                                         .body = [this](QByteArrayView bytes) { return take(bytes); },
                                         .end = [this](const HttpTransfer::End& end) { onEnd(end); },
                                     });
}

void AIStream::onHead(int status, const HttpHeaders& headers)
{
    // A status of 400 or more sends the body to errorBody, kept for map; anything below reads
    // lines. The decoder is made here from the head's Content-Encoding, empty when there is none.
    if (m_phase != Phase::awaitingHead)
        return;
    m_status = status;
    m_headers = headers;
    m_phase = m_status >= 400 ? Phase::errorBody : Phase::lines;
    m_decoder = std::make_unique<ContentDecoder>(headerValue(headers, "Content-Encoding").value_or(QByteArray()));
    // Lines in a coding that cannot be read would only look like an empty reply.
    if (m_phase == Phase::lines && !m_decoder->readable())
        concludeFailed(AIError::invalidResponse());
}

bool AIStream::take(QByteArrayView bytes)
{
    // Returns whether the transfer may go on: false stops it, and HttpTransfer then calls nothing
    // more.
    if (m_phase != Phase::errorBody && m_phase != Phase::lines)
        return false;
    m_bodyBytes += bytes.size();
    if (m_phase == Phase::errorBody) {
        // An error body that does not decode leaves the status alone to count.
        m_decoder->feed(bytes, [this](QByteArrayView piece) {
            // Keeps at most errorBodyLimit + 1 bytes. With a limit of 8192 and 8000 bytes kept, a
            // 500-byte piece adds 193, making 8193, and returning false stops the decoder; the one
            // extra byte marks that the limit was passed.
            m_errorBody.append(piece.first(qMin(piece.size(), OpenAICompatibleClient::errorBodyLimit + 1 - m_errorBody.size())));
            return m_errorBody.size() <= OpenAICompatibleClient::errorBodyLimit;
        });
        if (m_decoder->corrupt())
            m_errorBody.clear();
        // Past the limit nothing more is read: the failure is concluded now from the kept bytes,
        // and false stops the transfer.
        if (m_errorBody.size() > OpenAICompatibleClient::errorBodyLimit) {
            concludeFailed(OpenAICompatibleClient::map(m_status, m_errorBody, m_provider, m_headers));
            return false;
        }
        return true;
    }
    // A reply no model writes is not read on: a small compressed body can stand for a huge one.
    const auto withinLimit = [this](qint64 more) {
        // m_decodedBytes counts decoded bytes and m_bodyBytes the raw ones counted above; either
        // passing m_replyLimit fails the stream as an invalid response. For an identity body the
        // raw size is counted as decoded too, so both grow alike.
        m_decodedBytes += more;
        if (m_decodedBytes <= m_replyLimit && m_bodyBytes <= m_replyLimit)
            return true;
        concludeFailed(AIError::invalidResponse());
        return false;
    };
    // Counted as it came before it is decoded: a compressed stream may decode to nothing.
    if (!withinLimit(m_decoder->identity() ? bytes.size() : 0))
        return false;
    // A reader may delete the stream from its own slot while the lines are read.
    QPointer<AIStream> self(this);
    // An identity body is its own decoding, so the bytes go straight to the line reader; the
    // transfer goes on only while the stream exists and is still reading lines.
    if (m_decoder->identity()) {
        readLines(bytes);
        return self && m_phase == Phase::lines;
    }
    // Each decoded piece is counted before it is read, so a piece that passes the limit is never
    // read. Capturing by reference works because feed calls out before it returns.
    m_decoder->feed(bytes, [&](QByteArrayView piece) {
        if (!withinLimit(piece.size()))
            return false;
        readLines(piece);
        return self && m_phase == Phase::lines;
    });
    // A deleted stream must not be touched, so self is tested before m_phase is read.
    if (!self || m_phase != Phase::lines)
        return false;
    // Bytes that do not decode leave the lines unreliable, so the stream fails rather than
    // finishing on what was read.
    if (m_decoder->corrupt()) {
        concludeFailed(AIError::invalidResponse());
        return false;
    }
    return true;
}

void AIStream::onEnd(const HttpTransfer::End& end)
{
    const std::optional<TransportError>& error = end.error;
    switch (m_phase) {
    case Phase::awaitingHead:
        // A transport error before the head maps with sawAnyResponse false, so a time-out here is
        // reported as the model not responding.
        if (error)
            failWithTransport(*error, false);
        else
            concludeFailed(AIError::invalidResponse()); // no HTTP response at all
        return;
    case Phase::errorBody:
        if (error)
            return failWithTransport(*error, false);
        // A corrupt error body was cleared in take and is reported by its status alone. An error
        // body that decodes but whose compressed stream never ended counts as a cut connection.
        if (!m_decoder->corrupt() && !m_decoder->whole())
            return failCutShort(false);
        concludeFailed(OpenAICompatibleClient::map(m_status, m_errorBody, m_provider, m_headers));
        return;
    case Phase::lines:
        if (error)
            return failWithTransport(*error, m_heardFromServer);
        // A body that is an error alone, where the reply was to be: what the provider said.
        if (!m_gavePiece && m_decoder->whole()) {
            // m_bodyStart holds up to errorBodyLimit + 1 decoded bytes, kept by readLines until
            // the first piece came.
            if (const std::optional<QString> words = ChatWire::errorInPlaceOfAReply(m_bodyStart))
                return concludeFailed(AIError::reportedInReply(*words));
        }
        // The framing came whole; a compressed body is whole only at the end of its stream, and
        // a last line only with its break.
        if (!m_decoder->whole() || !m_events->finish())
            return failCutShort(m_heardFromServer);
        // A close ends a cut body as it ends a whole one: only the model's word tells them apart.
        if (end.atClose && !m_endVouched)
            return failCutShort(m_heardFromServer);
        // The stream finishes only when the framing, the decoding and, for a body that ran to the
        // close, the model's own ending all agree.
        concludeFinished();
        return;
    case Phase::over:
        return;
    }
}

// Feeds bytes to the event reader and acts on what it reported only after feed returns: a reported
// error fails the stream, the done marker finishes it, and an overflowed reader fails it as
// invalid.
void AIStream::readLines(QByteArrayView bytes)
{
    // Each piece is handed on as its line is read. A reader may delete or cancel the stream from
    // its slot: the event reader (and the piece it holds) is kept until it has returned, and is
    // told to stop.
    const std::shared_ptr<SSEEventReader> events = m_events;
    QPointer<AIStream> self(this);
    // done and reported are set inside the callback, so the stream concludes outside the event
    // reader.
    bool done = false;
    std::optional<AIError> reported;
    const auto onEvent = [&](SSEEventReader::Kind kind, const QString& piece) {
        // The done marker stops reading at once; concluding is left to the code after feed.
        if (kind == SSEEventReader::Kind::done) {
            done = true;
            return false;
        }
        // Any event other than done counts as hearing from the server, so a later time-out maps to
        // timedOut rather than to the model not responding.
        m_heardFromServer = true;
        if (kind == SSEEventReader::Kind::piece) {
            m_gavePiece = true;
            emit delta(piece);
            // delta may delete or cancel the stream. In either case the reader is told to stop,
            // and self is tested before anything of the stream is read.
            if (!self || m_state != State::running)
                return false;
        }
        // The ending is read after every event, so the last reason given wins: a finished ending
        // recorded earlier is replaced by a later length one.
        switch (events->ending().kind) {
        case SSEEnding::Kind::none: break;
        case SSEEnding::Kind::finished:
        case SSEEnding::Kind::length:
        case SSEEnding::Kind::filtered:
        case SSEEnding::Kind::stoppedEarly:
            // Any of these reasons vouches for the end, which onEnd needs before it trusts a body
            // that ran to the close.
            m_endVouched = true;
            m_ending = events->ending().kind;
            break;
        case SSEEnding::Kind::error:
            // An error ending stops reading; the failure, with the provider's message, is
            // concluded after feed.
            reported = AIError::reportedInReply(events->ending().message);
            return false;
        }
        return true;
    };
    events->feed(bytes, onEvent);
    if (!self)
        return;
    // Until a piece has come, what came is kept: only then may the body be an error in place of
    // the reply.
    if (!m_gavePiece && m_bodyStart.size() <= OpenAICompatibleClient::errorBodyLimit)
        m_bodyStart.append(bytes.first(qMin(bytes.size(), OpenAICompatibleClient::errorBodyLimit + 1 - m_bodyStart.size())));
    // A stream that ended inside the callback, by cancel or from its delta slot, is not concluded
    // again.
    if (m_state != State::running)
        return;
    if (reported) {
        m_logger.error(QStringLiteral("AI request failed after %1s provider=%2 model=%3: an error inside the reply -> %4")
                           .arg(QString::number(double(m_started.elapsed()) / 1000.0, 'f', 1), toRaw(m_provider), m_model,
                                reported->description()));
        concludeFailed(*reported);
    } else if (done) {
        concludeFinished();
    } else if (events->overflowed()) {
        concludeFailed(AIError::invalidResponse());
    }
}

void AIStream::failWithTransport(const TransportError& error, bool sawAnyResponse)
{
    // Maps the error, logs the elapsed seconds to one decimal, the provider, the model, the
    // transport's own number and whether the server was heard from, then fails the stream.
    const AIError mapped =
        OpenAICompatibleClient::map(error, sawAnyResponse, OpenAICompatibleClient::isThisComputer(m_url));
    m_logger.error(QStringLiteral("AI request failed after %1s provider=%2 model=%3 urlError=%4 heardFromServer=%5 -> %6")
                       .arg(QString::number(double(m_started.elapsed()) / 1000.0, 'f', 1), toRaw(m_provider), m_model,
                            QString::number(error.platformCode), sawAnyResponse ? QStringLiteral("true") : QStringLiteral("false"),
                            mapped.description()));
    concludeFailed(mapped);
}

void AIStream::failCutShort(bool sawAnyResponse)
{
    // A cut is reported as networkConnectionLost, which map turns into a lost connection;
    // libcurl's partial-file code is kept only for the log.
    failWithTransport(TransportError{TransportError::Code::networkConnectionLost, CURLE_PARTIAL_FILE},
                      sawAnyResponse);
}

void AIStream::concludeFinished()
{
    if (m_state != State::running)
        return;
    // Filtered before a word of it: the filter refused the request.
    if (m_ending == SSEEnding::Kind::filtered && !m_gavePiece)
        return concludeFailed(AIError::contentFiltered());
    // The transfer is aborted before the state changes and finished is emitted, so nothing more
    // arrives after the signal.
    tearDown();
    m_state = State::finished;
    emit finished();
}

void AIStream::concludeFailed(const AIError& error)
{
    // Only the first conclusion of a running stream counts; later failures, and any after a
    // cancel, are dropped.
    if (m_state != State::running)
        return;
    tearDown();
    m_state = State::failed;
    m_error = error;
    emit failed(error);
}

// ---- OpenAICompatibleClient --------------------------------------------------------------------

OpenAICompatibleClient::AppAttribution OpenAICompatibleClient::AppAttribution::defaultAttribution()
{
    return AppAttribution{QStringLiteral("https://ambrel.app/"), QStringLiteral("Corvish")};
}

OpenAICompatibleClient::OpenAICompatibleClient(std::shared_ptr<HttpSession> session, AppAttribution attribution,
                                               HttpTimeouts timeouts, qint64 replyLimit)
    : m_session(std::move(session))
    , m_attribution(std::move(attribution))
    , m_timeouts(timeouts)
    , m_replyLimit(replyLimit)
    , m_logger(PrivacyLog::logger(QStringLiteral("AIClient")))
{
}

bool OpenAICompatibleClient::isSendableKey(const QString& key)
{
    // Rejects CR, LF and NUL anywhere in the key. An empty key passes, and makeRequest then sends
    // no Authorization header.
    for (QChar c : key) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    }
    return true;
}

QUrl OpenAICompatibleClient::endpoint(const QUrl& base, const QString& path)
{
    // Appends the path to the base's encoded path with one slash between them: a base path of /v1
    // or /v1/ with the path models both give /v1/models.
    QUrl url = base;
    QString p = url.path(QUrl::FullyEncoded);
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    p += path;
    url.setPath(p, QUrl::TolerantMode);
    return url;
}

HttpRequest OpenAICompatibleClient::makeRequest(const QUrl& url, const QString& apiKey, AIProviderID provider) const
{
    // Every request starts as a GET; streamCompletion turns its own into a POST.
    HttpRequest request{url, "GET", {}, {}};
    request.headers.reserve(6);
    // Without a key (a local server) there is nothing to authorise with: no empty "Bearer ".
    if (!apiKey.isEmpty())
        request.headers.emplaceBack(QByteArrayLiteral("Authorization"), "Bearer " + apiKey.toUtf8());
    request.headers.emplaceBack(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    // Only the openRouter provider gets the two attribution headers.
    if (provider == AIProviderID::openRouter) {
        request.headers.emplaceBack("HTTP-Referer", m_attribution.referrer.toUtf8());
        request.headers.emplaceBack("X-Title", m_attribution.title.toUtf8());
    }
    return request;
}

bool OpenAICompatibleClient::isThisComputer(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::unique_ptr<AIStream> OpenAICompatibleClient::streamCompletion(const AIConfiguration& configuration,
                                                                   const QString& apiKey, const QString& systemPrompt,
                                                                   const QString& userPrompt,
                                                                   std::optional<double> temperature) const
{
    // Logger, provider, model and start time are set before any check, so every outcome of the
    // stream is timed from here.
    std::unique_ptr<AIStream> stream(new AIStream);
    stream->m_logger = m_logger;
    stream->m_provider = configuration.providerID;
    stream->m_model = configuration.modelID;
    stream->m_started.start();
    // Failures found before the request are delivered through failSoon: the caller always receives
    // a stream, and its signal comes later.
    if (!isSendableKey(apiKey)) {
        stream->failSoon(AIError::notConfigured());
        return stream;
    }
    const QUrl url = endpoint(configuration.baseURL, QStringLiteral("chat/completions"));
    if (!isWebAddress(url)) {
        stream->failSoon(AIError::invalidResponse());
        return stream;
    }
    HttpRequest request = makeRequest(url, apiKey, configuration.providerID);
    request.method = "POST";
    // Asks for server-sent events; the body is the chat request as ChatWire encodes it.
    request.headers.emplaceBack(QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream"));
    request.body = ChatWire::encode(ChatWire::chatRequest(configuration.modelID, systemPrompt, userPrompt, temperature));
    stream->begin(*this, request);
    return stream;
}

void OpenAICompatibleClient::fetchModels(const AIConfiguration& configuration, const QString& apiKey, QObject* context,
                                         std::function<void(const ModelListResult&)> done) const
{
    // With no context the session anchors the queued failure, so done still runs. With a context,
    // destroying it first drops the call.
    QObject* anchor = context ? context : m_session.get();
    const auto failSoon = [anchor, done](const AIError& error) {
        // The failure is queued, so done never runs before fetchModels returns.
        QMetaObject::invokeMethod(anchor, [done, error] { done(std::unexpected(ModelListError(error))); }, Qt::QueuedConnection);
    };
    if (!isSendableKey(apiKey))
        return failSoon(AIError::notConfigured());
    const QUrl url = endpoint(configuration.baseURL, QStringLiteral("models"));
    if (!isWebAddress(url))
        return failSoon(AIError::invalidResponse());
    const HttpRequest request = makeRequest(url, apiKey, configuration.providerID);
    const AIProviderID provider = configuration.providerID;
    // context also bounds the buffered request's life: destroying it aborts the request, and done
    // is not called.
    BufferedRequest::start(m_session, request, m_timeouts, context,
                           [done, provider](const BufferedRequest::Outcome& outcome) {
                               // Checked in order: a transport failure, then no status, then a
                               // failing status mapped with its body, then a body too large or not
                               // a model list, which are both invalid responses.
                               if (outcome.transportError)
                                   return done(std::unexpected(ModelListError(*outcome.transportError)));
                               if (!outcome.status)
                                   return done(std::unexpected(ModelListError(AIError::invalidResponse())));
                               if (*outcome.status >= 400)
                                   return done(std::unexpected(
                                       ModelListError(map(*outcome.status, outcome.body, provider, outcome.headers))));
                               const std::optional<ChatWire::ModelList> list =
                                   outcome.bodyTooLarge ? std::nullopt : ChatWire::decodeModelList(outcome.body);
                               if (!list)
                                   return done(std::unexpected(ModelListError(AIError::invalidResponse())));
                               QList<AIModelOption> models;
                               models.reserve(list->data.size());
                               for (const auto& model : list->data)
                                   models.append(AIModelOption{model.id, QString()});
                               done(models);
                           });
}

std::optional<double> OpenAICompatibleClient::parseRetryAfter(const QByteArray& field)
{
    // Accepts only a plain decimal count of seconds, such as 30, 1.5, 2. or .5. A sign, an
    // exponent, a space or an HTTP date fails the pattern and gives none.
    static const QRegularExpression decimal(QStringLiteral("\\A(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)\\z"));
    const QString text = QString::fromLatin1(field);
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The C locale reads the dot as the decimal point whatever the user's locale.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

AIError OpenAICompatibleClient::map(int status, const QByteArray& body, AIProviderID provider,
                                    const std::optional<HttpHeaders>& headers)
{
    // The kind of error comes from classify; the provider's words are added afterwards from the
    // same body.
    AIError error = classify(status, body, provider, headers);
    // Plain text is taken for words unless it is said to be something else (a page, say).
    const QByteArray type = headers ? headerValue(*headers, "Content-Type").value_or(QByteArray()).trimmed().toLower()
                                    : QByteArray();
    // The type is trimmed and lower-cased, so " Text/Plain; charset=utf-8" counts as plain text,
    // while text/html does not.
    error.providerMessage = ChatWire::providerWords(body, type.isEmpty() || type.startsWith("text/plain"));
    return error;
}

AIError OpenAICompatibleClient::classify(int status, const QByteArray& body, AIProviderID provider,
                                         const std::optional<HttpHeaders>& headers)
{
    // The message is lower-cased, so the fragment checks below ignore letter case.
    const QString message = ChatWire::errorMessage(body).toLower();
    const auto has = [&message](const char* fragment) { return message.contains(QLatin1String(fragment)); };
    switch (status) {
    case 400:
        // Length is checked before filtering, so a 400 whose message mentions both length and a
        // content policy maps to contentTooLong.
        if (has("maximum context") || has("too long") || has("length"))
            return AIError::contentTooLong();
        if (has("content") && (has("filter") || has("policy")))
            return AIError::contentFiltered();
        return AIError::serverError(400);
    case 401:
    case 403:
        // For 401 and 403 the provider chooses the hint. For openRouter, a message saying disabled
        // or revoked hints that the key was revoked.
        switch (provider) {
        case AIProviderID::openRouter:
            return AIError::authenticationFailed(has("disabled") || has("revoked") ? AuthFailureHint::credentialRevoked
                                                                                   : AuthFailureHint::generic);
        case AIProviderID::alibabaBailian: return AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch);
        case AIProviderID::ollama:
        case AIProviderID::openAICompatible: return AIError::authenticationFailed(AuthFailureHint::generic);
        }
        return AIError::authenticationFailed(AuthFailureHint::generic);
    case 402: return AIError::insufficientCredits();
    case 404: return AIError::modelNotFound();
    case 413: return AIError::contentTooLong();
    // A 429 that mentions credit or quota is a lack of credits, not a rate limit, and carries no
    // retry time.
    case 429: {
        if (has("credit") || has("quota"))
            return AIError::insufficientCredits();
        std::optional<double> retryAfter;
        // Retry-After is read only when headers came; a date or a malformed value leaves
        // retryAfter empty.
        if (headers) {
            if (const auto field = headerValue(*headers, "Retry-After"))
                retryAfter = parseRetryAfter(*field);
        }
        return AIError::rateLimited(retryAfter);
    }
    default: return AIError::serverError(status);
    }
}

// sawAnyResponse matters only for a time-out, and toThisComputer only for a refused connection.
AIError OpenAICompatibleClient::map(const TransportError& error, bool sawAnyResponse, bool toThisComputer)
{
    using C = TransportError::Code;
    switch (error.code) {
    // Something was reached, and what it said is no provider's reply.
    case C::badResponse: return AIError::invalidResponse();
    // The provider was reached and its reply cut short.
    case C::networkConnectionLost: return AIError::networkUnavailable(NetworkFailure::connectionLost);
    // It took the request and closed without a word.
    case C::closedWithoutReply: return AIError::modelDidNotRespond();
    case C::untrustedCertificate: return AIError::networkUnavailable(NetworkFailure::untrustedCertificate);
    case C::redirectRefused: return AIError::networkUnavailable(NetworkFailure::redirectRefused);
    case C::cannotConnectToHost:
        // A refused connection to localhost or a loopback address means the local server is not
        // running; anywhere else the host is unreachable.
        return AIError::networkUnavailable(toThisComputer ? NetworkFailure::localServerNotRunning : NetworkFailure::unreachable);
    case C::notConnectedToInternet:
    case C::cannotFindHost:
    case C::dnsLookupFailed: return AIError::networkUnavailable();
    // A time-out after the server was heard from is a time-out; one before it means the model did
    // not respond.
    case C::timedOut: return sawAnyResponse ? AIError::timedOut() : AIError::modelDidNotRespond();
    case C::cancelled: return AIError::cancelled();
    case C::secureConnectionFailed:
    case C::other: return AIError::networkUnavailable();
    }
    // Reached only for a code value outside the listed enumerators.
    return AIError::networkUnavailable();
}
