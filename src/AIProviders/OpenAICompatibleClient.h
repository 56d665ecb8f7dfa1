#pragma once

#include "AIProviders/AIConfiguration.h"
#include "AIProviders/AIError.h"
#include "AIProviders/ChatWire.h"
#include "AIProviders/HttpTransfer.h"
#include "SecurityCore/PrivacyLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class OpenAICompatibleClient;

// One streamed reply. Pieces arrive through `delta` in order, as soon as their line is read; the
// stream then ends once, with `finished` or `failed`. It finishes only when something vouches for
// the reply's end: the end marker, or a body that came whole, whose framing (a length, a last
// chunk) or, for a body that ran to the close of the connection, the model's reason for ending
// says so; a last line without its break is a cut. An error the provider reports inside the
// reply, or a body that is an error in place of the reply, fails it, with the provider's words;
// so does a filter that stopped the reply before any text. Deleting the stream, or `cancel()`,
// aborts the transfer and nothing is delivered afterwards. A stream may be deleted from its own
// signals.
class AIStream : public QObject {
    Q_OBJECT
public:
    enum class State { running, finished, failed, cancelled };

    ~AIStream() override;

    State state() const { return m_state; }
    std::optional<AIError> error() const { return m_error; }
    // What is to be said of a reply that finished but is not whole as the model meant it, by its
    // text key: stopped at the model's length limit ("ai.reply.lengthLimit"), by the provider's
    // content filter ("ai.reply.filtered") or for another reason ("ai.reply.stoppedEarly"); none
    // for a whole reply. The last reason the model gave stands.
    std::optional<QString> replyNoteKey() const;
    // Stops reading: the transfer is abandoned and no signal follows.
    void cancel();

signals:
    void delta(const QString& text);
    void finished();
    void failed(const AIError& error);

private:
    friend class OpenAICompatibleClient;
    enum class Phase { awaitingHead, errorBody, lines, over };

    explicit AIStream(QObject* parent = nullptr);
    void begin(const OpenAICompatibleClient& client, const HttpRequest& request);
    void failSoon(const AIError& error);
    void onHead(int status, const HttpHeaders& headers);
    void onEnd(const HttpTransfer::End& end);
    // Reads what came of the body into the error body or the lines; false when the stream ended.
    bool take(QByteArrayView bytes);
    void readLines(QByteArrayView bytes);
    void failWithTransport(const TransportError& error, bool sawAnyResponse);
    // The body ended before its framing said it would: a lost connection.
    void failCutShort(bool sawAnyResponse);
    void concludeFinished();
    void concludeFailed(const AIError& error);
    void tearDown();

    std::unique_ptr<HttpTransfer> m_transfer;
    PrivacyLog::Logger m_logger;
    AIProviderID m_provider = AIProviderID::openAICompatible;
    QString m_model;
    QUrl m_url; // where the request went: a refused connection to this computer says more
    QElapsedTimer m_started;
    Phase m_phase = Phase::awaitingHead;
    int m_status = 0;
    HttpHeaders m_headers;
    QByteArray m_errorBody;
    qint64 m_replyLimit = 0;
    qint64 m_bodyBytes = 0;    // as they came, before decoding
    qint64 m_decodedBytes = 0; // as the lines were read
    std::unique_ptr<ContentDecoder> m_decoder; // from the head on
    // Shared with the reading under way, which outlives a stream deleted from its own slot.
    std::shared_ptr<SSEEventReader> m_events = std::make_shared<SSEEventReader>();
    bool m_heardFromServer = false;
    bool m_gavePiece = false;
    // The body's first bytes, decoded, until a piece comes: a body that is an error in place of
    // the reply is read from them.
    QByteArray m_bodyStart;
    bool m_endVouched = false; // the model gave its reason for ending
    SSEEnding::Kind m_ending = SSEEnding::Kind::none; // the last reason the model gave
    State m_state = State::running;
    std::optional<AIError> m_error;
    // Keeps what a guard of this stream needs from its start, so that guarding the reading of
    // the first piece costs nothing more than guarding any other.
    QPointer<AIStream> m_guard;
};

// The one HTTP client of every AI request: chat completions streamed as server-sent events, the
// model list, and the mapping of statuses and transport failures to `AIError`. Several streams
// and model lists may run at once over its one manager, on the main thread.
class OpenAICompatibleClient {
public:
    // The values of the two headers that go to OpenRouter alone.
    struct AppAttribution {
        QString referrer; // "HTTP-Referer"
        QString title;    // "X-Title"
        static AppAttribution defaultAttribution();
        bool operator==(const AppAttribution&) const = default;
    };

    // A model list fails with an `AIError` or with the transport failure itself.
    using ModelListError = std::variant<AIError, TransportError>;
    using ModelListResult = std::expected<QList<AIModelOption>, ModelListError>;

    // At most this much of a failing status's body is kept.
    static constexpr qsizetype errorBodyLimit = 8192;
    // A streamed reply larger than this, as it came or decoded, is no model's: some hundred
    // times the longest reply a model writes, and small enough to hold.
    static constexpr qint64 defaultReplyLimit = 64 * 1024 * 1024;

    OpenAICompatibleClient(std::shared_ptr<HttpSession> session, AppAttribution attribution,
                           HttpTimeouts timeouts = {}, qint64 replyLimit = defaultReplyLimit);

    static std::shared_ptr<HttpSession> makeSession() { return makeHttpSession(); }

    const AppAttribution& attribution() const { return m_attribution; }
    const HttpTimeouts& timeouts() const { return m_timeouts; }
    const std::shared_ptr<HttpSession>& session() const { return m_session; }

    // Starts the request at once and returns its stream; nothing is emitted before the caller
    // returns to the event loop. A key holding CR, LF or NUL is never sent: the stream fails with
    // notConfigured.
    std::unique_ptr<AIStream> streamCompletion(const AIConfiguration& configuration, const QString& apiKey,
                                               const QString& systemPrompt, const QString& userPrompt,
                                               std::optional<double> temperature = std::nullopt) const;

    // The provider's models in the order of the reply, with empty summaries. `done` runs once on
    // the main thread, unless `context` is destroyed first (which abandons the request).
    void fetchModels(const AIConfiguration& configuration, const QString& apiKey, QObject* context,
                     std::function<void(const ModelListResult&)> done) const;

    // `body` is (at most the first 8193 bytes of) the failing reply's body; `headers` are none
    // when there was no response. The error carries what the body says in the provider's words.
    static AIError map(int status, const QByteArray& body, AIProviderID provider,
                       const std::optional<HttpHeaders>& headers);
    // `toThisComputer`: the server's address is this computer's own (a refused connection then
    // means that the server is not running). A server that answers without HTTP gave an invalid
    // response.
    static AIError map(const TransportError& error, bool sawAnyResponse, bool toThisComputer = false);
    // Whether an address names this computer: "localhost" or a loopback address.
    static bool isThisComputer(const QUrl& url);
    static std::optional<SSEEvent> parseSSELine(const QString& line) { return ::parseSSELine(line); }

    // The whole field as a finite, non-negative decimal number of seconds; otherwise none.
    static std::optional<double> parseRetryAfter(const QByteArray& field);
    // `base` + "/" + `path`, with exactly one slash between them.
    static QUrl endpoint(const QUrl& base, const QString& path);
    // Keys are sent in a header: CR, LF and NUL would break it.
    static bool isSendableKey(const QString& key);

private:
    friend class AIStream;
    // The case of a failing status, by the status and the strict envelope's message.
    static AIError classify(int status, const QByteArray& body, AIProviderID provider,
                            const std::optional<HttpHeaders>& headers);
    HttpRequest makeRequest(const QUrl& url, const QString& apiKey, AIProviderID provider) const;

    std::shared_ptr<HttpSession> m_session;
    AppAttribution m_attribution;
    HttpTimeouts m_timeouts;
    qint64 m_replyLimit = defaultReplyLimit;
    PrivacyLog::Logger m_logger;
};
