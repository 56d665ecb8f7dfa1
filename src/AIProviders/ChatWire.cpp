#include "AIProviders/ChatWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ChatWire {

namespace {

std::optional<QJsonObject> parseObject(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An optional string field: absent or null is none; any other type fails the record.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out)
{
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool isAbsent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

} // namespace

Request chatRequest(const QString& model, const QString& systemPrompt, const QString& userPrompt,
                    std::optional<double> temperature)
{
    return Request{model,
                   {Message{QStringLiteral("system"), systemPrompt}, Message{QStringLiteral("user"), userPrompt}},
                   true,
                   temperature};
}

namespace {

// A JSON string as the platform's coder writes it: UTF-8, with quotes, backslashes and control
// characters escaped (their short forms where JSON has one), and a lone surrogate as its escape.
void appendString(QByteArray& out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&out](char16_t u) {
        const char e[6] = {'\\', 'u', hex[(u >> 12) & 0xf], hex[(u >> 8) & 0xf], hex[(u >> 4) & 0xf], hex[u & 0xf]};
        out.append(e, 6);
    };
    out += '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            switch (u) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20)
                    escape(u);
                else
                    out += char(u);
            }
        } else if (u < 0x800) {
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            escape(u);
        }
    }
    out += '"';
}

} // namespace

QByteArray encode(const Request& request)
{
    // Written directly, as the platform's coder writes the document (compact, keys in their
    // sorted order): it is written for every request, before the request can leave.
    QByteArray out;
    qsizetype size = 64 + request.model.size();
    for (const Message& m : request.messages)
        size += 32 + m.role.size() + 3 * m.content.size();
    out.reserve(size);
    out += "{\"messages\":[";
    for (qsizetype i = 0; i < request.messages.size(); ++i) {
        out += i == 0 ? "{\"content\":" : ",{\"content\":";
        appendString(out, request.messages.at(i).content);
        out += ",\"role\":";
        appendString(out, request.messages.at(i).role);
        out += '}';
    }
    out += "],\"model\":";
    appendString(out, request.model);
    out += request.stream ? ",\"stream\":true" : ",\"stream\":false";
    if (request.temperature) {
        out += ",\"temperature\":";
        out += std::isfinite(*request.temperature) ? QByteArray::number(*request.temperature, 'g', QLocale::FloatingPointShortest)
                                                    : QByteArray("null");
    }
    out += '}';
    return out;
}

std::optional<StreamChunk> decodeStreamChunk(const QByteArray& json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    if (!root)
        return std::nullopt;
    StreamChunk chunk;
    const QJsonValue choices = root->value(QStringLiteral("choices"));
    if (isAbsent(choices))
        return chunk;
    if (!choices.isArray())
        return std::nullopt;
    QList<StreamChunk::Choice> list;
    for (const QJsonValue& c : choices.toArray()) {
        if (!c.isObject())
            return std::nullopt;
        const QJsonObject co = c.toObject();
        StreamChunk::Choice choice;
        if (!optionalString(co, QStringLiteral("finish_reason"), choice.finishReason))
            return std::nullopt;
        const QJsonValue delta = co.value(QStringLiteral("delta"));
        if (!isAbsent(delta)) {
            if (!delta.isObject())
                return std::nullopt;
            StreamChunk::Choice::Delta d;
            if (!optionalString(delta.toObject(), QStringLiteral("content"), d.content))
                return std::nullopt;
            choice.delta = d;
        }
        list.append(choice);
    }
    chunk.choices = list;
    return chunk;
}

std::optional<ErrorEnvelope> decodeErrorEnvelope(const QByteArray& json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    if (!root)
        return std::nullopt;
    ErrorEnvelope envelope;
    const QJsonValue error = root->value(QStringLiteral("error"));
    if (isAbsent(error))
        return envelope;
    if (!error.isObject())
        return std::nullopt;
    const QJsonObject eo = error.toObject();
    ErrorEnvelope::Payload payload;
    if (!optionalString(eo, QStringLiteral("message"), payload.message)
        || !optionalString(eo, QStringLiteral("type"), payload.type)
        || !optionalString(eo, QStringLiteral("code"), payload.code))
        return std::nullopt;
    envelope.error = payload;
    return envelope;
}

QString errorMessage(const QByteArray& body)
{
    const std::optional<ErrorEnvelope> envelope = decodeErrorEnvelope(body);
    if (!envelope || !envelope->error || !envelope->error->message)
        return QString();
    return *envelope->error->message;
}

namespace {

// Words fit to show on one line: no control characters, white space runs as one space, at most
// the limit of characters (not cutting one in two), then an ellipsis.
QString shownWords(const QString& text)
{
    QString words;
    words.reserve(qMin(text.size(), providerWordsLimit + 1));
    bool space = false;
    for (QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            space = space || c.isSpace();
            continue;
        }
        if (space && !words.isEmpty())
            words += u' ';
        space = false;
        words += c;
        if (words.size() > providerWordsLimit + 2)
            break;
    }
    if (words.size() <= providerWordsLimit)
        return words;
    qsizetype cut = providerWordsLimit;
    if (words.at(cut - 1).isHighSurrogate())
        --cut;
    return words.left(cut) + QChar(0x2026);
}

// The first string among an object's members that a failure's words are given in.
QString wordsOf(const QJsonValue& value)
{
    const QJsonValue object = value.isArray() && !value.toArray().isEmpty() ? value.toArray().first() : value;
    if (!object.isObject())
        return QString();
    const QJsonObject o = object.toObject();
    const QJsonValue error = o.value(QStringLiteral("error"));
    if (error.isObject()) {
        const QString inner = wordsOf(error);
        if (!inner.isEmpty())
            return inner;
    }
    if (error.isString())
        return error.toString();
    for (const char* key : {"message", "detail"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
    }
    return QString();
}

} // namespace

QString providerWords(const QByteArray& body, bool plainText)
{
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
    if (error.error == QJsonParseError::NoError)
        return shownWords(wordsOf(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())));
    // Plain text that is no page or document of markup, and that decodes whole.
    if (!plainText || trimmed.startsWith('<') || trimmed.startsWith('{') || trimmed.startsWith('['))
        return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(trimmed);
    if (utf8.hasError())
        return QString();
    return shownWords(text);
}

std::optional<QString> errorInPlaceOfAReply(const QByteArray& body)
{
    const std::optional<QJsonObject> root = parseObject(body.trimmed());
    if (!root)
        return std::nullopt;
    const QJsonValue error = root->value(QStringLiteral("error"));
    if (!error.isObject() && !error.isString())
        return std::nullopt;
    return shownWords(wordsOf(*root));
}

std::optional<ModelList> decodeModelList(const QByteArray& json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    if (!root)
        return std::nullopt;
    const QJsonValue data = root->value(QStringLiteral("data"));
    if (!data.isArray())
        return std::nullopt;
    ModelList list;
    for (const QJsonValue& entry : data.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
        if (!id.isString())
            return std::nullopt;
        list.data.append(ModelList::Model{id.toString()});
    }
    return list;
}

} // namespace ChatWire

namespace {

// Tabs and the Unicode space separators; line breaks are not trimmed.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

namespace {

// What a "data:" line carries, without its blanks; empty for any other line.
QStringView dataOf(const QString& line)
{
    static const QString prefix = QStringLiteral("data:");
    if (!line.startsWith(prefix))
        return {};
    qsizetype begin = prefix.size();
    qsizetype end = line.size();
    while (begin < end && isBlank(line.at(begin)))
        ++begin;
    while (end > begin && isBlank(line.at(end - 1)))
        --end;
    return QStringView(line).mid(begin, end - begin);
}

} // namespace

namespace {

// What a model's reason for ending says of its reply. Providers name the same reasons in their
// own words; a reason not known here is taken for one that stopped the reply early.
SSEEnding::Kind endingOfReason(const QString& reason)
{
    static const QStringList whole{QStringLiteral("stop"), QStringLiteral("eos"), QStringLiteral("eos_token"),
                                   QStringLiteral("end_turn"), QStringLiteral("stop_sequence"), QStringLiteral("end")};
    static const QStringList length{QStringLiteral("length"), QStringLiteral("max_tokens"), QStringLiteral("model_length")};
    static const QStringList filtered{QStringLiteral("content_filter"), QStringLiteral("safety"),
                                      QStringLiteral("recitation"), QStringLiteral("prohibited_content"),
                                      QStringLiteral("blocklist"), QStringLiteral("spii"), QStringLiteral("refusal")};
    const QString r = reason.trimmed().toLower();
    if (whole.contains(r))
        return SSEEnding::Kind::finished;
    if (length.contains(r))
        return SSEEnding::Kind::length;
    if (filtered.contains(r))
        return SSEEnding::Kind::filtered;
    return SSEEnding::Kind::stoppedEarly;
}

} // namespace

std::optional<SSEEvent> parseSSELine(const QString& line)
{
    const QStringView rest = dataOf(line);
    if (rest.isEmpty())
        return std::nullopt;
    if (rest == QLatin1String("[DONE]"))
        return SSEEvent::done();
    const std::optional<ChatWire::StreamChunk> chunk = ChatWire::decodeStreamChunk(rest.toUtf8());
    if (!chunk || !chunk->choices || chunk->choices->isEmpty())
        return std::nullopt;
    const ChatWire::StreamChunk::Choice& first = chunk->choices->first();
    if (!first.delta || !first.delta->content || first.delta->content->isEmpty())
        return std::nullopt;
    return SSEEvent::delta(*first.delta->content);
}

SSEEnding parseSSEEnding(const QString& line)
{
    const QStringView rest = dataOf(line);
    if (!rest.startsWith(QLatin1Char('{')))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(rest.toUtf8());
    if (!document.isObject())
        return {};
    const QJsonObject root = document.object();
    const QJsonValue error = root.value(QStringLiteral("error"));
    QString reason;
    if (const QJsonArray choices = root.value(QStringLiteral("choices")).toArray(); !choices.isEmpty())
        reason = choices.first().toObject().value(QStringLiteral("finish_reason")).toString();
    if (error.isObject() || error.isString() || reason == QLatin1String("error")) {
        const QString message = error.isString() ? error.toString()
                                                  : error.toObject().value(QStringLiteral("message")).toString();
        return SSEEnding{SSEEnding::Kind::error, message.trimmed()};
    }
    if (reason.isEmpty())
        return {};
    return SSEEnding{endingOfReason(reason), {}};
}

namespace {

// Reads one stream chunk straight from its bytes, for the lines a provider actually sends. It
// takes only plain, well-formed JSON: the strict grammar, valid UTF-8 without noncharacters, no
// raw control characters, short numbers, nesting of at most 64, escaped keys nowhere, no
// repeated key among those it reads and no value of the wrong type for them. Anything else is
// unsure and goes the general way, whose answer then stands; so both ways give one event.
//
// It reads where the bytes lie, without knowing where the line ends: the bytes from the object
// up to `limit` may be read, and a CR, LF or NUL among them ends the line. Every step stops at
// such a byte (none is a space, a token or a string's character here), so nothing past the
// line's end is looked at but by the bulk string skip, which keeps within `limit`. Each step
// takes the place it reads from and gives the place after what it read, or null.
class ChunkScanner {
public:
    ChunkScanner(const char* limit) : m_limit(limit) {}

    // The object at `p` (its brace); on success, the place after it.
    const char* root(const char* p) { return object<Level::root>(p); }

    // The rest of a string from `p` (after its opening quote), as `root` reads one: the place
    // after its closing quote, or null; `escaped` is set when it holds an escape.
    const char* stringEnd(const char* p, bool& escaped) const { return string(p, escaped); }

    // The first choice's content, between its quotes; null when there is none.
    const char* content() const { return m_content; }
    qsizetype contentSize() const { return m_contentSize; }
    bool contentEscaped() const { return m_contentEscaped; }

private:
    enum class Level { root, firstChoice, choice, firstDelta, delta, other };
    static constexpr int maximumDepth = 64;

    // JSON's other spaces, CR and LF, end a line here.
    static const char* blanks(const char* p)
    {
        while (*p == ' ' || *p == '\t')
            ++p;
        return p;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

public:
    // Four hexadecimal digits at `p`, or -1; stops at the first byte that is none.
    static int hex4(const char* p)
    {
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p[i]);
            if (d < 0)
                return -1;
            v = v * 16 + d;
        }
        return v;
    }

private:
    // One UTF-8 sequence of two or more bytes at `p`: a scalar value that is no noncharacter.
    static const char* utf8Sequence(const char* p)
    {
        const auto byte = [p](int i) { return quint8(p[i]); };
        const quint8 lead = byte(0);
        char32_t c = 0;
        int n = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            n = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
            c = lead & 0x07;
        } else {
            return nullptr;
        }
        for (int i = 1; i < n; ++i) {
            if ((byte(i) & 0xC0) != 0x80)
                return nullptr;
            c = (c << 6) | (byte(i) & 0x3F);
        }
        const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF)
            || (c & 0xFFFE) == 0xFFFE)
            return nullptr;
        return p + n;
    }

    // Past the bytes of a string that need no second look: ASCII that is neither a control
    // character, a quote nor a backslash. Most of a reply's line is such bytes.
    const char* plainRun(const char* p) const
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (m_limit - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // As signed bytes, the control characters and every byte from 0x80 on are below 0x20.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                                 _mm_cmplt_epi8(bytes, space));
            if (const int mask = _mm_movemask_epi8(special))
                return p + std::countr_zero(unsigned(mask));
            p += 16;
        }
#endif
        // The line's break, a control character, stops it.
        while (quint8(*p) >= 0x20 && quint8(*p) < 0x80 && *p != '"' && *p != '\\')
            ++p;
        return p;
    }

    // An escape at `p` (its backslash): one of the short forms, or \uXXXX naming a scalar value
    // (a surrogate only as a whole pair).
    static const char* escape(const char* p)
    {
        switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return p + 2;
        case 'u': break;
        default: return nullptr;
        }
        const int c = hex4(p + 2);
        if (c < 0 || (c >= 0xDC00 && c <= 0xDFFF))
            return nullptr;
        if (c < 0xD800 || c > 0xDBFF)
            return p + 6;
        if (p[6] != '\\' || p[7] != 'u')
            return nullptr;
        const int low = hex4(p + 8);
        if (low < 0xDC00 || low > 0xDFFF)
            return nullptr;
        return p + 12;
    }

    // The rest of a string from `p` (after its opening quote): the place after its closing
    // quote. `escaped` is set when it holds an escape.
    const char* string(const char* p, bool& escaped) const
    {
        p = plainRun(p);
        if (*p == '"')
            return p + 1;
        return stringWithSpecials(p, escaped);
    }

    const char* stringWithSpecials(const char* p, bool& escaped) const
    {
        for (;;) {
            const quint8 c = quint8(*p);
            if (c == '"')
                return p + 1;
            if (c == '\\') {
                escaped = true;
                p = escape(p);
            } else if (c < 0x80) {
                return nullptr; // a control character, or the end of the line
            } else {
                p = utf8Sequence(p);
            }
            if (!p)
                return nullptr;
            p = plainRun(p);
        }
    }

    // The strict number grammar, short enough that every reader takes it for a finite number.
    static const char* number(const char* p)
    {
        if (*p == '-')
            ++p;
        const char* const first = p;
        if (*p == '0')
            ++p;
        else if (isDigit(*p))
            do
                ++p;
            while (isDigit(*p));
        else
            return nullptr;
        qsizetype digits = p - first;
        if (*p == '.') {
            const char* const fraction = ++p;
            while (isDigit(*p))
                ++p;
            if (p == fraction)
                return nullptr;
            digits += p - fraction;
        }
        if (digits > 20)
            return nullptr;
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            const char* const exponent = p;
            while (isDigit(*p))
                ++p;
            if (p == exponent || p - exponent > 2)
                return nullptr;
        }
        return p;
    }

    // A literal, compared byte by byte so that the line's end stops the comparison.
    template <qsizetype N>
    static const char* literal(const char* p, const char (&word)[N])
    {
        for (qsizetype i = 0; i < N - 1; ++i) {
            if (p[i] != word[i])
                return nullptr;
        }
        return p + N - 1;
    }

    const char* value(const char* p)
    {
        switch (*p) {
        case '"': {
            bool escaped = false;
            return string(p + 1, escaped);
        }
        case '{': return object<Level::other>(p);
        case '[': return array(p);
        case 't': return literal(p, "true");
        case 'f': return literal(p, "false");
        case 'n': return literal(p, "null");
        case ' ':
        case '\t': return value(blanks(p));
        default: return number(p);
        }
    }

    // `p` past the blanks before the byte that must come next, when it is not there already.
    static const char* at(const char* p, char expected)
    {
        return *p == expected ? p : blanks(p);
    }

    // Whether [key, end) is `word`: the key's bytes as whole words, as a short compare of
    // constants is.
    template <qsizetype N>
    static bool is(const char* key, const char* end, const char (&word)[N])
    {
        constexpr qsizetype n = N - 1;
        static_assert(n >= 4 && n <= 16);
        if (end - key != n)
            return false;
        if constexpr (n >= 8) {
            return load<quint64>(key) == load<quint64>(word) && load<quint64>(key + n - 8) == load<quint64>(word + n - 8);
        } else {
            return load<quint32>(key) == load<quint32>(word) && load<quint32>(key + n - 4) == load<quint32>(word + n - 4);
        }
    }
    template <class T>
    static T load(const char* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    // Which member of an object at level `L` the key [key, end) names: 0 for none, else a bit.
    template <Level L>
    static unsigned watched(const char* key, const char* end)
    {
        if constexpr (L == Level::root)
            return is(key, end, "choices") ? 1 : is(key, end, "error") ? 2 : 0;
        else if constexpr (L == Level::firstChoice || L == Level::choice)
            return is(key, end, "delta") ? 1 : is(key, end, "finish_reason") ? 2 : 0;
        else if constexpr (L == Level::firstDelta || L == Level::delta)
            return is(key, end, "content") ? 1 : 0;
        else
            return 0;
    }

    // The value of a watched member: null, or of the type its level expects.
    template <Level L>
    const char* member(const char* p, unsigned which)
    {
        p = blanks(p);
        if (*p == 'n')
            return literal(p, "null");
        [[maybe_unused]] bool escaped = false;
        // An error, or the first choice's reason for ending, is left to the general way, which
        // reads what the line says of the reply's end.
        if constexpr (L == Level::root) {
            return which == 1 && *p == '[' ? choices(p) : nullptr;
        } else if constexpr (L == Level::firstChoice || L == Level::choice) {
            if (which == 1)
                return *p == '{' ? object<L == Level::firstChoice ? Level::firstDelta : Level::delta>(p) : nullptr;
            return L == Level::choice && *p == '"' ? string(p + 1, escaped) : nullptr;
        } else if constexpr (L == Level::firstDelta) {
            if (*p != '"')
                return nullptr;
            const char* const end = string(p + 1, escaped);
            if (end) {
                m_content = p + 1;
                m_contentSize = end - 1 - m_content;
                m_contentEscaped = escaped;
            }
            return end;
        } else {
            return *p == '"' ? string(p + 1, escaped) : nullptr;
        }
    }

    // A container at `p` (its opening byte), each element read by `element`, which is given the
    // element's first byte and its place among them.
    template <char Close, class Element>
    const char* container(const char* p, Element element)
    {
        if (++m_depth > maximumDepth)
            return nullptr;
        p = blanks(p + 1);
        if (*p != Close) {
            for (int index = 0;; ++index) {
                p = element(p, index);
                if (!p)
                    return nullptr;
                p = at(p, ',');
                if (*p != ',')
                    break;
                p = blanks(p + 1);
            }
            p = at(p, Close);
            if (*p != Close)
                return nullptr;
        }
        --m_depth;
        return p + 1;
    }

    template <Level L>
    const char* object(const char* p)
    {
        [[maybe_unused]] unsigned seen = 0;
        return container<'}'>(p, [this, &seen](const char* p, int) -> const char* {
            if (*p != '"')
                return nullptr;
            const char* const key = p + 1;
            bool escaped = false;
            p = string(key, escaped);
            if (!p || escaped)
                return nullptr;
            [[maybe_unused]] const unsigned which = watched<L>(key, p - 1);
            p = at(p, ':');
            if (*p != ':')
                return nullptr;
            if constexpr (L != Level::other) {
                if (which != 0) {
                    if (seen & which)
                        return nullptr;
                    seen |= which;
                    return member<L>(p + 1, which);
                }
            }
            return value(p + 1);
        });
    }

    // An array; the elements of "choices" are read as choices, the first one as the one that counts.
    template <bool Choices>
    const char* elements(const char* p)
    {
        return container<']'>(p, [this](const char* p, int index) -> const char* {
            if constexpr (Choices) {
                if (*p != '{')
                    return nullptr;
                return index == 0 ? object<Level::firstChoice>(p) : object<Level::choice>(p);
            } else {
                return value(p);
            }
        });
    }
    const char* array(const char* p) { return elements<false>(p); }
    const char* choices(const char* p) { return elements<true>(p); }

    const char* const m_limit;
    int m_depth = 0;
    const char* m_content = nullptr;
    qsizetype m_contentSize = 0;
    bool m_contentEscaped = false;
};

// The content as the general way decodes a string, into `text` (its buffer reused): one
// without escapes as QString::fromUtf8 does (so a leading byte order mark is dropped), one with
// escapes character by character (so it is kept). The scan has checked every escape and
// sequence.
void decodeContent(const char* p, qsizetype size, bool escaped, QString& text)
{
    const char* end = p + size;
    if (!escaped && size >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0)
        p += 3;
    // Never more UTF-16 units than bytes.
    text.resize(end - p);
    char16_t* const first = reinterpret_cast<char16_t*>(text.data());
    char16_t* o = first;
    while (p < end) {
        const quint8 c = quint8(*p);
        if (c < 0x80 && c != '\\') {
            *o++ = c;
            ++p;
        } else if (c == '\\') {
            switch (p[1]) {
            case 'b': *o++ = u'\b'; break;
            case 'f': *o++ = u'\f'; break;
            case 'n': *o++ = u'\n'; break;
            case 'r': *o++ = u'\r'; break;
            case 't': *o++ = u'\t'; break;
            case 'u':
                *o++ = char16_t(ChunkScanner::hex4(p + 2));
                if (o[-1] >= 0xD800 && o[-1] <= 0xDBFF) { // the scan made sure of the pair
                    *o++ = char16_t(ChunkScanner::hex4(p + 8));
                    p += 6;
                }
                p += 4;
                break;
            default: *o++ = char16_t(p[1]); break; // '"', '\\' or '/'
            }
            p += 2;
        } else if (c < 0xE0) {
            *o++ = char16_t(((c & 0x1F) << 6) | (quint8(p[1]) & 0x3F));
            p += 2;
        } else if (c < 0xF0) {
            *o++ = char16_t(((c & 0x0F) << 12) | ((quint8(p[1]) & 0x3F) << 6) | (quint8(p[2]) & 0x3F));
            p += 3;
        } else {
            const char32_t u = ((c & 0x07) << 18) | ((quint8(p[1]) & 0x3F) << 12) | ((quint8(p[2]) & 0x3F) << 6)
                               | (quint8(p[3]) & 0x3F);
            *o++ = QChar::highSurrogate(u);
            *o++ = QChar::lowSurrogate(u);
            p += 4;
        }
    }
    text.truncate(o - first);
}

enum class Quick { piece, nothing, unsure };

// The JSON object at `p` read by the scanner, its content decoded into `text`; `end` receives
// the place after the object and its trailing blanks, `content` where the content lies.
Quick quickObject(const char* p, const char* limit, QString& text, const char*& end,
                  QByteArrayView* content = nullptr)
{
    ChunkScanner scanner(limit);
    p = scanner.root(p);
    if (!p)
        return Quick::unsure;
    while (*p == ' ' || *p == '\t')
        ++p;
    end = p;
    if (!scanner.content() || scanner.contentSize() == 0)
        return Quick::nothing;
    if (content)
        *content = QByteArrayView(scanner.content(), scanner.contentSize());
    decodeContent(scanner.content(), scanner.contentSize(), scanner.contentEscaped(), text);
    return text.isEmpty() ? Quick::nothing : Quick::piece;
}

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t';
}

using Kind = SSEEventReader::Kind;

// The line rule for the line's bytes, the piece decoded into `text`, and, when asked, what the
// line says of the reply's end.
Kind readLineInto(QByteArrayView line, QString& text, SSEEnding* ending = nullptr)
{
    if (ending)
        ending->kind = SSEEnding::Kind::none;
    const auto general = [line, &text, ending] {
        const QString decoded = QString::fromUtf8(line);
        if (ending)
            *ending = parseSSEEnding(decoded);
        std::optional<SSEEvent> event = parseSSELine(decoded);
        if (!event)
            return Kind::none;
        if (event->isDone())
            return Kind::done;
        text = std::get<QString>(std::move(event->value));
        return Kind::piece;
    };
    if (!line.startsWith("data:"))
        return line.isEmpty() || quint8(line.front()) < 0x80 ? Kind::none : general();
    qsizetype begin = 5;
    qsizetype end = line.size();
    while (begin < end && isAsciiBlank(line[begin]))
        ++begin;
    while (end > begin && isAsciiBlank(line[end - 1]))
        --end;
    if (begin == end)
        return Kind::none;
    // Other blanks are Unicode spaces, to be trimmed too; only the general way knows them all.
    if (quint8(line[begin]) >= 0x80 || quint8(line[end - 1]) >= 0x80)
        return general();
    const QByteArrayView rest = line.sliced(begin, end - begin);
    if (rest == "[DONE]")
        return Kind::done;
    if (rest.front() != '{')
        return general();
    // The scanner reads up to a line's end: a copy gives this line one.
    const QByteArray object = rest.toByteArray();
    const char* objectEnd = nullptr;
    switch (quickObject(object.constData(), object.constData() + object.size() + 1, text, objectEnd)) {
    case Quick::piece: return objectEnd == object.constData() + object.size() ? Kind::piece : general();
    case Quick::nothing: return objectEnd == object.constData() + object.size() ? Kind::none : general();
    case Quick::unsure: break;
    }
    return general();
}

} // namespace

std::optional<SSEEvent> parseSSELineUtf8(QByteArrayView line)
{
    QString text;
    switch (readLineInto(line, text)) {
    case Kind::piece: return SSEEvent::delta(std::move(text));
    case Kind::done: return SSEEvent::done();
    case Kind::none: break;
    }
    return std::nullopt;
}

SSEEventReader::Kind SSEEventReader::readLine(QByteArrayView line)
{
    return readLineInto(line, m_piece, &m_ending);
}

bool SSEEventReader::finish()
{
    m_lines.stop();
    // As the line rule reads it: a byte order mark before the field name is dropped.
    QByteArrayView part = m_lines.partOfALine();
    const QByteArrayView mark("\xef\xbb\xbf");
    if (part.startsWith(mark))
        part = part.sliced(mark.size());
    else if (!part.isEmpty() && mark.startsWith(part))
        return false;
    const QByteArrayView field("data:");
    const qsizetype compared = qMin(part.size(), field.size());
    return part.isEmpty() || part.first(compared) != field.first(compared);
}

const char* SSEEventReader::sameShape(const char* from, const char* limit, Kind& kind)
{
    const qsizetype before = m_shapeBefore.size();
    if (before == 0 || limit - from <= before || std::memcmp(from, m_shapeBefore.constData(), size_t(before)) != 0)
        return nullptr;
    const char* const text = from + before;
    bool escaped = false;
    const char* const close = ChunkScanner(limit).stringEnd(text, escaped);
    if (!close)
        return nullptr;
    // What follows begins with the closing quote; the line's break comes right after it.
    const char* const end = close - 1 + m_shapeAfter.size();
    if (end >= limit || (*end != '\n' && *end != '\r') || end - from > m_lines.maximumLineLength()
        || std::memcmp(close - 1, m_shapeAfter.constData(), size_t(m_shapeAfter.size())) != 0)
        return nullptr;
    decodeContent(text, close - 1 - text, escaped, m_piece);
    kind = m_piece.isEmpty() ? Kind::none : Kind::piece;
    m_ending.kind = SSEEnding::Kind::none;
    return end;
}

const char* SSEEventReader::quickLine(const char* from, const char* limit, Kind& kind)
{
    if (*from == '\n' || *from == '\r') {
        kind = Kind::none;
        return from;
    }
    if (const char* end = sameShape(from, limit, kind))
        return end;
    // "data:", compared byte by byte so that the line's end stops the comparison.
    if (from[0] != 'd' || from[1] != 'a' || from[2] != 't' || from[3] != 'a' || from[4] != ':')
        return nullptr;
    const char* p = from + 5;
    while (isAsciiBlank(*p))
        ++p;
    if (*p != '{')
        return nullptr;
    const char* end = nullptr;
    QByteArrayView content;
    const Quick quick = quickObject(p, limit, m_piece, end, &content);
    if (quick == Quick::unsure || (*end != '\n' && *end != '\r') || end - from > m_lines.maximumLineLength())
        return nullptr;
    kind = quick == Quick::piece ? Kind::piece : Kind::none;
    m_ending.kind = SSEEnding::Kind::none;
    if (quick == Quick::piece) {
        const auto keep = [](QByteArray& into, const char* begin, const char* stop) {
            into.resize(stop - begin);
            std::memcpy(into.data(), begin, size_t(stop - begin));
        };
        keep(m_shapeBefore, from, content.data());
        keep(m_shapeAfter, content.data() + content.size(), end);
    }
    return end;
}

bool SSELineReader::finish(const LineHandler& line)
{
    if (m_stopped)
        return false;
    m_stopped = true;
    if (m_pending.isEmpty())
        return true;
    const QByteArray last = std::exchange(m_pending, QByteArray());
    return line(QByteArrayView(last));
}
