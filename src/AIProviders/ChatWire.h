#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstring>
#include <functional>
#include <optional>
#include <variant>

// The messages exchanged with an OpenAI-compatible server: the chat request (only encoded), the
// stream chunk, the error envelope and the model list (only decoded). Decoding is strict: keys
// not listed are ignored, an optional field may be absent or null, and a value of the wrong JSON
// type makes the whole record undecodable.
namespace ChatWire {

struct Message {
    QString role; // "system" or "user"
    QString content;
    bool operator==(const Message&) const = default;
};

struct Request {
    QString model;
    QList<Message> messages;
    bool stream = true;
    std::optional<double> temperature; // the key is left out without one
    bool operator==(const Request&) const = default;
};

// The system message, then the user message; streamed.
Request chatRequest(const QString& model, const QString& systemPrompt, const QString& userPrompt,
                    std::optional<double> temperature);
QByteArray encode(const Request& request); // compact JSON

struct StreamChunk {
    struct Choice {
        struct Delta {
            std::optional<QString> content;
        };
        std::optional<Delta> delta;
        std::optional<QString> finishReason; // "finish_reason"
    };
    std::optional<QList<Choice>> choices;
};
std::optional<StreamChunk> decodeStreamChunk(const QByteArray& json);

struct ErrorEnvelope {
    struct Payload {
        std::optional<QString> message;
        std::optional<QString> type;
        std::optional<QString> code; // a string or null; a number makes the envelope undecodable
    };
    std::optional<Payload> error;
};
std::optional<ErrorEnvelope> decodeErrorEnvelope(const QByteArray& json);
// The envelope's message, or the empty string when the body holds none.
QString errorMessage(const QByteArray& body);

// At most this many characters of what a provider said are shown, then an ellipsis.
inline constexpr qsizetype providerWordsLimit = 300;
// What a failing reply's body says of the failure, in the provider's own words, read leniently
// (it is only shown): the message of an error object, an error given as a string, a "message" or
// "detail" string beside it, each also as the first element of a list; with `plainText`, a body
// that is plain text and no markup. White space runs become one space, control characters go,
// and a long text is cut at a character's end; empty when the body says nothing readable.
QString providerWords(const QByteArray& body, bool plainText);
// The words of a body that is an error alone, where a reply was expected: a JSON object whose
// "error" is an object or a string; none for any other body.
std::optional<QString> errorInPlaceOfAReply(const QByteArray& body);

struct ModelList {
    struct Model {
        QString id;
    };
    QList<Model> data; // required
};
std::optional<ModelList> decodeModelList(const QByteArray& json);

} // namespace ChatWire

// One event of the reply stream: a piece of text (never empty) or the end marker.
struct SSEEvent {
    struct Done {
        bool operator==(const Done&) const = default;
    };
    std::variant<QString, Done> value;

    static SSEEvent delta(QString text) { return SSEEvent{std::move(text)}; }
    static SSEEvent done() { return SSEEvent{Done{}}; }
    const QString* text() const { return std::get_if<QString>(&value); }
    bool isDone() const { return std::holds_alternative<Done>(value); }
    bool operator==(const SSEEvent&) const = default;
};

// What a line of a reply says of its end, beside its event: the reason the model gave for ending
// (the first choice's "finish_reason"), or an error the provider reports inside the stream.
struct SSEEnding {
    enum class Kind {
        none,
        finished,     // the reply's own end ("stop" and the like): the reply is whole
        length,       // the model's length limit: whole, but stopped short of what it would write
        filtered,     // the provider's content filter stopped it
        stoppedEarly, // any other reason: it may not be whole
        error,        // an "error" member, or the reason "error"
    };
    Kind kind = Kind::none;
    QString message; // of an error: what the provider said, when it said something
    bool operator==(const SSEEnding&) const = default;
};

// The event of one line of a reply: only "data:" lines carry one; a line that is not understood
// gives none. Pure and total.
std::optional<SSEEvent> parseSSELine(const QString& line);
// The ending a line tells of, read leniently (it is only ever shown, never acted on as text): a
// "data:" line whose JSON object has an "error" that is an object or a string (its "message", or
// the string, is the message), or whose first choice has a "finish_reason" string that is not
// empty. Pure and total.
SSEEnding parseSSEEnding(const QString& line);
// The same event for the line's bytes as they arrived, without decoding the whole line first:
// always what `parseSSELine(QString::fromUtf8(line))` gives.
std::optional<SSEEvent> parseSSELineUtf8(QByteArrayView line);

// Cuts a byte stream into lines as it arrives. A line ends at LF, at CR, or at CR LF (one
// break), and the break belongs to no line. Bytes are handed on undecoded, so a character cut
// across two packets reaches the decoder whole. A line that grows past `maximumLineLength`
// without a break stops the reader. A line is handed on as a view that is valid only during
// the call: a line that lies whole in a packet is not copied.
class SSELineReader {
public:
    static constexpr qsizetype defaultMaximumLineLength = 1024 * 1024;
    using LineHandler = std::function<bool(QByteArrayView)>;

    explicit SSELineReader(qsizetype maximumLineLength = defaultMaximumLineLength)
        : m_maximum(maximumLineLength) {}

    // Calls `line` for each line completed by `bytes`; it returns false to stop reading. Returns
    // false when reading stopped, either way: by the callback or by an overlong line (then
    // `overflowed()` is true). Nothing is read after a stop.
    template <class Handler>
    bool feed(QByteArrayView bytes, Handler&& line);
    // At the end of the body: the unterminated last line, if any.
    bool finish(const LineHandler& line);

    bool overflowed() const { return m_overflowed; }
    bool stopped() const { return m_stopped; }
    // What came of a line whose break has not (empty between lines).
    QByteArrayView partOfALine() const { return m_pending; }
    // Between lines: nothing of a line is held and the next byte starts one.
    bool betweenLines() const { return m_pending.isEmpty() && !m_afterCR && !m_stopped; }
    qsizetype maximumLineLength() const { return m_maximum; }
    void stop() { m_stopped = true; }

    // The first CR or LF in [from, end), or `end`. Lines end in LF nearly always: one fast search
    // for it, then one for a CR before it.
    static const char* lineBreak(const char* from, const char* end)
    {
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
        const char* limit = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(from, '\r', size_t(limit - from)));
        return cr ? cr : limit;
    }

private:
    QByteArray m_pending;
    qsizetype m_maximum;
    bool m_afterCR = false;
    bool m_overflowed = false;
    bool m_stopped = false;
};

// Reads the events of a reply's body as it arrives: its lines as SSELineReader cuts them, each
// read as `parseSSELineUtf8` and `parseSSEEnding` read it. The usual line, a chunk of JSON on a
// "data:" line, is read where it lies, its end found by reading it; the piece it holds is
// decoded into a buffer kept from line to line.
class SSEEventReader {
public:
    enum class Kind { none, piece, done };

    // What the usual line needs is allocated here, not when the reply's first piece comes.
    explicit SSEEventReader(qsizetype maximumLineLength = SSELineReader::defaultMaximumLineLength)
        : m_lines(maximumLineLength)
    {
        m_piece.reserve(256);
        m_shapeBefore.reserve(512);
        m_shapeAfter.reserve(256);
    }

    // Calls `event(kind, piece)` for each line completed by `bytes`, `piece` holding the text of
    // a `Kind::piece` (valid during the call), and `ending()` what the line says of the reply's
    // end; it returns false to stop reading. Returns false when reading stopped, by the callback
    // or by an overlong line.
    template <class Handler>
    bool feed(QByteArrayView bytes, Handler&& event);
    // At the end of the body: false when it was cut inside a line that is, or begins as, a
    // "data:" line: that line gives no event. Any other last line without its break (the one
    // line of a plain JSON body from a server that does not stream, a comment) would give none
    // either, and is dropped.
    bool finish();

    // The ending the line being handed on tells of.
    const SSEEnding& ending() const { return m_ending; }
    bool overflowed() const { return m_lines.overflowed(); }
    bool stopped() const { return m_lines.stopped(); }

private:
    // The line at `from` when it is a "data:" line holding one chunk of JSON that reads well,
    // with its line break before `limit`: where it ends (its break), else null. Bytes up to
    // `limit` may be read, and a line break ends the line at the latest.
    const char* quickLine(const char* from, const char* limit, Kind& kind);
    // The same for a line shaped as the last piece's line that was read whole: the same bytes
    // before its text and after it, around a text that reads as a string. JSON read up to the
    // same bytes is in the same state, so the line reads as that one did but for its text: the
    // text alone is read.
    const char* sameShape(const char* from, const char* limit, Kind& kind);
    Kind readLine(QByteArrayView line);

    SSELineReader m_lines;
    QString m_piece;
    SSEEnding m_ending;
    QByteArray m_shapeBefore; // from "data:" to the text's opening quote
    QByteArray m_shapeAfter;  // from the text's closing quote to the line's end
};

template <class Handler>
bool SSELineReader::feed(QByteArrayView bytes, Handler&& line)
{
    if (m_stopped)
        return false;
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    if (n > 0) {
        if (m_afterCR && p[0] == '\n')
            i = 1;
        m_afterCR = false;
    }
    while (i < n) {
        const char* const from = p + i;
        const qsizetype j = lineBreak(from, p + n) - p;
        if (m_pending.size() + (j - i) > m_maximum) {
            m_overflowed = true;
            m_stopped = true;
            m_pending = QByteArray();
            return false;
        }
        if (j == n) {
            m_pending.append(from, j - i);
            return true;
        }
        bool going = false;
        if (m_pending.isEmpty()) {
            going = line(QByteArrayView(from, j - i));
        } else {
            m_pending.append(from, j - i);
            going = line(QByteArrayView(m_pending));
            m_pending.resize(0); // the capacity is kept for the next long line
        }
        qsizetype next = j + 1;
        if (p[j] == '\r') {
            if (next < n) {
                if (p[next] == '\n')
                    ++next;
            } else {
                m_afterCR = true;
            }
        }
        i = next;
        if (!going) {
            m_stopped = true;
            return false;
        }
    }
    return true;
}

template <class Handler>
bool SSEEventReader::feed(QByteArrayView bytes, Handler&& event)
{
    if (m_lines.stopped())
        return false;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    // Lines that end before the last LF are read where they lie: their break is there to stop
    // the reading of each.
    const auto* lastLF = bytes.isEmpty() ? nullptr : static_cast<const char*>(memrchr(at, '\n', size_t(bytes.size())));
    const char* const quickLimit = lastLF ? lastLF + 1 : at;
    const auto slowLine = [this, &event](QByteArrayView line) { return event(readLine(line), std::as_const(m_piece)); };
    while (at != end) {
        if (at < quickLimit && m_lines.betweenLines()) {
            Kind kind = Kind::none;
            if (const char* lineEnd = quickLine(at, quickLimit, kind)) {
                // A CR before the last LF has a byte after it.
                at = lineEnd + (lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 2 : 1);
                if (!event(kind, std::as_const(m_piece))) {
                    m_lines.stop();
                    return false;
                }
                continue;
            }
        }
        // Any other line goes through the line reader: up to its break, and the LF of a CR LF.
        const char* const brk = SSELineReader::lineBreak(at, end);
        const char* next = brk == end ? end : brk + 1;
        if (next != end && *brk == '\r' && *next == '\n')
            ++next;
        if (!m_lines.feed(QByteArrayView(at, next - at), slowLine))
            return false;
        at = next;
    }
    return true;
}

