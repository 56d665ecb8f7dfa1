/*
 * Checks the chat wire layer of an OpenAI-style client. It covers the parsing of streamed data
 * lines, the readers that cut a streamed body into lines and events across packets, request
 * encoding, the decoding of error and model-list bodies, and the mapping of HTTP statuses and
 * transport failures to AIError values. Most line rows go through the text parser, the client's
 * own parser, the UTF-8 byte parser and the event reader, and all of them must agree. The helpers
 * below write each result as a short string, so a row expects one string and a failure prints what
 * was read. Reader rows cut each body into packets at every place, or into runs of a few bytes, so
 * that no packet boundary may change the result.
 */
#include "AIProviders/ChatWire.h"
#include "AIProviders/OpenAICompatibleClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The provider and transport-code enums are used as QTest data columns below, and QFETCH can only
// store and return them once they are registered as metatypes.
Q_DECLARE_METATYPE(AIProviderID)
Q_DECLARE_METATYPE(TransportError::Code)

namespace {

// What a line gives, written as a short string: "-" no event, "done", or "delta:<text>".
QString describe(const std::optional<SSEEvent>& event)
{
    // An empty optional means the line carried no event, so it is checked before isDone or text
    // are read.
    if (!event)
        return QStringLiteral("-");
    if (event->isDone())
        return QStringLiteral("done");
    // An event that is neither absent nor done is written with its text, so rows expecting
    // "delta:" compare the exact text, including spaces, control characters and unpaired
    // surrogates.
    return QStringLiteral("delta:") + *event->text();
}

// Collects every line an SSELineReader hands on, decoded as UTF-8, with the limit given or the
// reader's default. Feeding stops at the first packet the reader refuses, but finish is still
// called so an unterminated last line is handed on. When a flag is passed, it reports afterwards
// whether the limit was passed.
QStringList split(const QList<QByteArray>& packets, qsizetype maximum = SSELineReader::defaultMaximumLineLength,
                  bool* overflowed = nullptr)
{
    SSELineReader reader(maximum);
    QStringList lines;
    // Lines are decoded only here, after the reader has joined their bytes across packets, so a
    // character split between two packets arrives whole; returning true keeps the reader going.
    const auto take = [&lines](QByteArrayView line) {
        lines << QString::fromUtf8(line);
        return true;
    };
    for (const QByteArray& p : packets) {
        if (!reader.feed(p, take))
            break;
    }
    // This is called even after an overflow or a stop; overlongLineStopsTheReader shows that it
    // then hands on nothing more.
    reader.finish(take);
    if (overflowed)
        *overflowed = reader.overflowed();
    return lines;
}

// What a line says of the reply's end, as a short string: "" for nothing, else " [finished]",
// " [length]", " [filtered]", " [stopped]" or " [error:<message>]".
QString describe(const SSEEnding& ending)
{
    // Each kind maps to a fixed tag that begins with a space, so it can be appended straight after
    // an event's description. Only error carries its message, which may be empty and then gives "
    // [error:]".
    switch (ending.kind) {
    case SSEEnding::Kind::none: return QString();
    case SSEEnding::Kind::finished: return QStringLiteral(" [finished]");
    case SSEEnding::Kind::length: return QStringLiteral(" [length]");
    case SSEEnding::Kind::filtered: return QStringLiteral(" [filtered]");
    case SSEEnding::Kind::stoppedEarly: return QStringLiteral(" [stopped]");
    case SSEEnding::Kind::error: return QStringLiteral(" [error:%1]").arg(ending.message);
    }
    // Reached only when kind holds a value outside the enumerators, and it then writes nothing, as
    // for none.
    return QString();
}

// One event of the event reader as `describe` writes an event and its ending.
QString describe(const SSEEventReader& reader, SSEEventReader::Kind kind, const QString& piece)
{
    // The ending is read from the reader while the callback runs, so it shows what the line just
    // read says of the reply's end. For example, content z with reason stop gives "delta:z
    // [finished]", and a line holding only an error string gives "- [error:overloaded]".
    return (kind == SSEEventReader::Kind::none   ? QStringLiteral("-")
            : kind == SSEEventReader::Kind::done ? QStringLiteral("done")
                                                 : QStringLiteral("delta:") + piece)
           + describe(reader.ending());
}

// What the event reader gives for a body read in one packet, the events joined by " | ", and
// "cut" after them when the body ends inside a line.
QString readEvents(const QByteArray& body)
{
    // Uses a fresh reader with the default limit and one feed call holding the whole body. The
    // callback runs once for each completed line, blank ones included, which is why a lone "\n"
    // reads as "-".
    SSEEventReader reader;
    QStringList events;
    const auto event = [&](SSEEventReader::Kind kind, const QString& piece) {
        events << describe(reader, kind, piece);
        return true;
    };
    // Because of the &&, finish is skipped when feed returned false, so a body the reader refused
    // ends without "cut".
    if (reader.feed(body, event) && !reader.finish())
        events << QStringLiteral("cut");
    return events.join(QStringLiteral(" | "));
}

} // namespace

// QTest runs each slot ending in _data first to add its rows, then runs the slot of the same name
// once per row, which fetches the columns by name; slots without a data partner run once.
class ChatWireTest : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void lineBytes_data();
    void lineBytes();
    void longContentWhereverItsSpecialBytesFall_data();
    void longContentWhereverItsSpecialBytesFall();
    void lineBreaksAcrossPackets_data();
    void lineBreaksAcrossPackets();
    void characterCutBetweenPacketsStaysWhole();
    void lineCutAnywhere_data();
    void lineCutAnywhere();
    void overlongLineStopsTheReader();
    void readerStopsWhenAsked();
    void eventsAsTheLinesGiveThem_data();
    void eventsAsTheLinesGiveThem();
    void eventReaderStopsWhenAsked();
    void lineEndings_data();
    void lineEndings();
    void bodyEndingInsideALine_data();
    void bodyEndingInsideALine();
    void request();
    void requestBytesAreThePlatformCodersBytes_data();
    void requestBytesAreThePlatformCodersBytes();
    void errorEnvelope_data();
    void errorEnvelope();
    void modelList_data();
    void modelList();
    void statusMapping_data();
    void statusMapping();
    void failingStatusesInTheProvidersWords_data();
    void failingStatusesInTheProvidersWords();
    void retryAfter_data();
    void retryAfter();
    void transportMapping_data();
    void transportMapping();
    void endpoints_data();
    void endpoints();
};

void ChatWireTest::lines_data()
{
    // The line is given as text; lines() encodes it to UTF-8 for the byte parser, so every row
    // here is valid Unicode, and byte-level cases are in lineBytes_data.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("delta") << R"(data: {"choices":[{"delta":{"content":"Hel"}}]})" << "delta:Hel";
    QTest::newRow("no space after colon") << R"(data:{"choices":[{"delta":{"content":"x"}}]})" << "delta:x";
    QTest::newRow("content kept with its spaces") << R"(data: {"choices":[{"delta":{"content":"  a b "}}]})" << "delta:  a b ";
    QTest::newRow("single space content") << R"(data: {"choices":[{"delta":{"content":" "}}]})" << "delta: ";
    QTest::newRow("done") << "data: [DONE]" << "done";
    QTest::newRow("done without space") << "data:[DONE]" << "done";
    // Spaces and tabs around the end marker are allowed on both sides, and the next row shows that
    // Unicode spaces such as the no-break and ideographic space count too; the marker's letters
    // must match exactly, as the lower-case row shows.
    QTest::newRow("done with tabs and spaces") << "data:\t [DONE] \t" << "done";
    QTest::newRow("done after no-break space") << QString::fromUtf8("data:\u00a0[DONE]\u3000") << "done";
    QTest::newRow("done in other case") << "data: [done]" << "-";
    // The field name must start the line in lower case: a leading space or DATA gives no event.
    QTest::newRow("leading space before data") << R"( data: {"choices":[{"delta":{"content":"x"}}]})" << "-";
    QTest::newRow("upper-case prefix") << R"(DATA: {"choices":[{"delta":{"content":"x"}}]})" << "-";
    // A data field with no value, or with only spaces, gives no event rather than an empty delta.
    QTest::newRow("data and nothing") << "data:" << "-";
    QTest::newRow("data and spaces") << "data:    " << "-";
    // Blank lines, comments, other fields and values that are not a JSON object all give no event.
    QTest::newRow("blank") << "" << "-";
    QTest::newRow("comment") << ": keep-alive" << "-";
    QTest::newRow("event field") << "event: message" << "-";
    QTest::newRow("id field") << "id: 7" << "-";
    QTest::newRow("not JSON") << "data: hello" << "-";
    QTest::newRow("JSON number") << "data: 42" << "-";
    // Only the first choice's content becomes the delta, but the whole line must still decode:
    // when the second choice is malformed, as in the row "second choice undecodable", the first
    // choice's text is lost too.
    QTest::newRow("two choices, first wins") << R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})" << "delta:A";
    QTest::newRow("role only") << R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" << "-";
    // Content that is null, empty or not a string gives no event, so an empty delta is never
    // handed on.
    QTest::newRow("content null") << R"(data: {"choices":[{"delta":{"content":null}}]})" << "-";
    QTest::newRow("content empty") << R"(data: {"choices":[{"delta":{"content":""}}]})" << "-";
    QTest::newRow("content a number") << R"(data: {"choices":[{"delta":{"content":5}}]})" << "-";
    QTest::newRow("delta null") << R"(data: {"choices":[{"delta":null}]})" << "-";
    QTest::newRow("choices empty") << R"(data: {"choices":[]})" << "-";
    QTest::newRow("choices null") << R"(data: {"choices":null})" << "-";
    QTest::newRow("choices an object") << R"(data: {"choices":{"delta":{"content":"x"}}})" << "-";
    // An error object gives no event here; what it says of the reply's end is read by
    // parseSSEEnding and checked in lineEndings.
    QTest::newRow("error object") << R"(data: {"error":{"message":"overloaded","code":"503"}})" << "-";
    // finish_reason must be a string or null for the line to decode; a number discards the whole
    // line, content and all.
    QTest::newRow("finish reason a string") << R"(data: {"choices":[{"delta":{"content":"z"},"finish_reason":"stop"}]})" << "delta:z";
    QTest::newRow("finish reason a number") << R"(data: {"choices":[{"delta":{"content":"z"},"finish_reason":1}]})" << "-";
    QTest::newRow("second choice undecodable") << R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":7}]})" << "-";
    QTest::newRow("unicode content") << QString::fromUtf8(R"(data: {"choices":[{"delta":{"content":"你好🙂"}}]})")
                                     << QString::fromUtf8("delta:你好🙂");
    // The JSON escape becomes a real line feed in the delta, where a raw break would have ended
    // the line first.
    QTest::newRow("escaped line feed") << R"(data: {"choices":[{"delta":{"content":"a\nb"}}]})" << "delta:a\nb";
}

void ChatWireTest::lines()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // The free parser and the client's static one read the text; the UTF-8 parser gets the same
    // text encoded, and all three must give the same result.
    QCOMPARE(describe(parseSSELine(line)), expected);
    QCOMPARE(describe(OpenAICompatibleClient::parseSSELine(line)), expected);
    QCOMPARE(describe(parseSSELineUtf8(line.toUtf8())), expected);
}

// Lines as they arrive, bytes that no text holds among them: the line read from its bytes gives
// what its decoded text gives.
void ChatWireTest::lineBytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    // chunk puts raw bytes into a standard delta line without escaping them, so each row decides
    // the exact bytes inside the content string.
    const auto chunk = [](const QByteArray& content) {
        return R"(data: {"choices":[{"delta":{"content":")" + content + R"("}}]})";
    };
    // Every JSON escape form is decoded, the escaped slash becoming a plain slash and the
    // surrogate-pair escape becoming its two UTF-16 code units.
    QTest::newRow("escapes") << chunk(R"(a\"b\\c\/d\u00e9\uD83D\uDE42\t)") << QString::fromUtf8("delta:a\"b\\c/dé🙂\t");
    // An escaped NUL and a lone surrogate escape are kept as code units, not rejected or replaced.
    QTest::newRow("escaped NUL") << chunk(R"(\u0000)") << QStringLiteral("delta:") + QChar(0);
    QTest::newRow("lone surrogate escape") << chunk(R"(\ud800)") << QStringLiteral("delta:") + QChar(0xD800);
    // Bytes that are not valid UTF-8 become replacement characters, as many as the rows show and
    // the same as fromUtf8 gives the text parser, so both ways produce equal text.
    QTest::newRow("invalid UTF-8 replaced") << chunk("a\xff" "b") << QStringLiteral("delta:a\uFFFDb");
    // The same beside an escape, where the short way decodes the characters itself.
    QTest::newRow("overlong sequence replaced")
        << chunk("a\xe0\x80\xaf" R"(b\n)") << QStringLiteral("delta:a\uFFFD\uFFFD\uFFFDb\n");
    // Encoded surrogates and sequences past the last scalar value are replaced byte by byte here
    // too, with the escape after them forcing the character-by-character way.
    QTest::newRow("encoded surrogate replaced") << chunk("\xed\xa0\x80" R"(\n)") << QStringLiteral("delta:\uFFFD\uFFFD\uFFFD\n");
    QTest::newRow("beyond the last scalar value replaced")
        << chunk("\xf4\x90\x80\x80" R"(\n)") << QStringLiteral("delta:\uFFFD\uFFFD\uFFFD\uFFFD\n");
    // A noncharacter written raw is kept as it stands, not replaced.
    QTest::newRow("raw noncharacter") << chunk("\xef\xb7\x90" R"(\n)") << QStringLiteral("delta:") + QChar(0xFDD0) + u'\n';
    QTest::newRow("every length of sequence")
        << chunk("\xc3\xa9\xd1\x8f\xe4\xbd\xa0\xf0\x9f\x99\x82" R"(\n)") << QString::fromUtf8("delta:éя你🙂\n");
    // Invalid bytes inside another member's string do not spoil the line, since that member's
    // value is never used.
    QTest::newRow("invalid UTF-8 elsewhere") << QByteArray("data: {\"model\":\"\xc0\x80\",\"choices\":[{\"delta\":{\"content\":\"m\"}}]}")
                                            << "delta:m";
    // A raw control character inside the string, which strict JSON forbids, is still accepted and
    // kept.
    QTest::newRow("raw control character") << chunk("a\x01" "b") << QString::fromUtf8("delta:a\x01" "b");
    // When a key repeats, the last occurrence decides, even when it replaces good content with
    // none or a bad finish_reason with a good one.
    QTest::newRow("repeated content, last wins")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a","content":"b"}}]})") << "delta:b";
    QTest::newRow("repeated choices, last wins")
        << QByteArray(R"(data: {"choices":7,"choices":[{"delta":{"content":"b"}}]})") << "delta:b";
    QTest::newRow("repeated choices, the last without content")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{}}]})") << "-";
    QTest::newRow("repeated delta, the last without content")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"},"delta":{"role":"assistant"}}]})") << "-";
    QTest::newRow("repeated finish reason, last wins")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"f"},"finish_reason":1,"finish_reason":"stop"}]})") << "delta:f";
    // Keys are compared after unescaping, so an escaped letter in choices still names the member.
    QTest::newRow("escaped key") << QByteArray(R"(data: {"cho\u0069ces":[{"delta":{"content":"k"}}]})") << "delta:k";
    // A number elsewhere may be too long for any integer type and still pass, but one outside the
    // range of a double, like 1e400 here or 1e309 below, discards the line.
    QTest::newRow("long integer elsewhere")
        << QByteArray(R"(data: {"created":123456789012345678901234,"choices":[{"delta":{"content":"n"}}]})") << "delta:n";
    QTest::newRow("number out of range elsewhere")
        << QByteArray(R"(data: {"created":1e400,"choices":[{"delta":{"content":"n"}}]})") << "-";
    // One hundred levels of nesting in another member are accepted and 1100 are not; the rows fix
    // no exact bound between the two.
    QTest::newRow("deep nesting elsewhere")
        << "data: {\"x\":" + QByteArray(100, '[') + QByteArray(100, ']') + R"(,"choices":[{"delta":{"content":"d"}}]})"
        << "delta:d";
    QTest::newRow("nesting too deep")
        << "data: {\"x\":" + QByteArray(1100, '[') + QByteArray(1100, ']') + R"(,"choices":[{"delta":{"content":"d"}}]})"
        << "-";
    // Anything after the closing brace fails the line unless it is whitespace, and the next row
    // shows that an ideographic space counts as whitespace there.
    QTest::newRow("garbage after the object") << QByteArray(R"(data: {"choices":[{"delta":{"content":"t"}}]} x)") << "-";
    QTest::newRow("second choice's content a number")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":{"content":5}}]})") << "-";
    QTest::newRow("ideographic space after the object") << chunk("u") + "\xe3\x80\x80" << "delta:u";
    // A byte order mark is skipped both before the JSON and before the whole line.
    QTest::newRow("byte order mark before the object")
        << QByteArray("data: \xef\xbb\xbf{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}") << "delta:b";
    QTest::newRow("byte order mark before the line") << "\xef\xbb\xbf" + chunk("b") << "delta:b";
    // The data must be an object: a top-level array gives no event even though it holds a valid
    // chunk.
    QTest::newRow("array") << QByteArray(R"(data: [{"choices":[{"delta":{"content":"arr"}}]}])") << "-";
    // Escapes the short way may take or leave to the general way.
    QTest::newRow("lower-case surrogate pair") << chunk(R"(\ud83d\ude42)") << QString::fromUtf8("delta:🙂");
    // Escaped surrogates come out as their UTF-16 code units whether they form a valid pair or
    // not, in either order, or before a letter.
    QTest::newRow("last scalar value as a pair") << chunk(R"(\uDBFF\uDFFF)") << QStringLiteral("delta:") + QChar(0xDBFF) + QChar(0xDFFF);
    QTest::newRow("high surrogate before a letter") << chunk(R"(\uD83D\u0041)") << QStringLiteral("delta:") + QChar(0xD83D) + u'A';
    QTest::newRow("surrogates the wrong way round") << chunk(R"(\uDE42\uD83D)") << QStringLiteral("delta:") + QChar(0xDE42) + QChar(0xD83D);
    // An escaped noncharacter is kept as well, not replaced.
    QTest::newRow("escaped noncharacter") << chunk(R"(\uFFFE)") << QStringLiteral("delta:") + QChar(0xFFFE);
    // A byte order mark in the content: the general way keeps it where the content holds an
    // escape and drops a leading one where it holds none.
    QTest::newRow("escaped byte order mark first") << chunk(R"(\uFEFFa)") << QStringLiteral("delta:") + QChar(0xFEFF) + u'a';
    // Here and in the row before, the escape itself is the mark, and it is kept even at the start.
    QTest::newRow("escaped byte order mark alone") << chunk(R"(\ufeff)") << QStringLiteral("delta:") + QChar(0xFEFF);
    QTest::newRow("byte order mark first, an escape after")
        << chunk("\xef\xbb\xbf" R"(a\n)") << QStringLiteral("delta:") + QChar(0xFEFF) + u'a' + u'\n';
    QTest::newRow("byte order mark first, no escape") << chunk("\xef\xbb\xbf" "a") << "delta:a";
    // Content made only of a leading byte order mark is empty once the mark is dropped, so it
    // gives no event, while a mark after other text is kept.
    QTest::newRow("byte order mark alone") << chunk("\xef\xbb\xbf") << "-";
    QTest::newRow("byte order mark inside") << chunk("a\xef\xbb\xbf") << QStringLiteral("delta:a") + QChar(0xFEFF);
    // An escape cut short, or a backslash that takes the closing quote, leaves the string
    // unclosed, so the line gives no event.
    QTest::newRow("escape cut short") << chunk(R"(\uD83D\uDE4)") << "-";
    QTest::newRow("backslash before the closing quote") << chunk(R"(\)") << "-";
    // Other members named like the watched ones, at other levels.
    QTest::newRow("content of another member of the delta")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a","extra":{"content":"b"}}}]})") << "delta:a";
    // Only content directly in the first choice's delta counts: content nested in another member
    // of the delta, or placed beside choices, is ignored, and a delta without its own content
    // gives no event.
    QTest::newRow("content only inside another member of the delta")
        << QByteArray(R"(data: {"choices":[{"delta":{"tool":{"content":"b"}}}]})") << "-";
    QTest::newRow("content beside the choices")
        << QByteArray(R"(data: {"content":"q","choices":[{"index":0,"delta":{}}]})") << "-";
    // The content under logprobs is an array, but because it is not at the delta's level it
    // neither supplies the text nor fails the line.
    QTest::newRow("log probabilities holding content")
        << QByteArray(R"(data: {"choices":[{"logprobs":{"content":[{"token":"x"}]},"delta":{"content":"a"}}]})") << "delta:a";
    // Members may come in any order, with the delta after finish_reason and index, and with
    // choices followed by other members.
    QTest::newRow("members in another order")
        << QByteArray(R"(data: {"id":"x","choices":[{"finish_reason":null,"index":0,"delta":{"role":"assistant","content":"o"}}],"created":1})")
        << "delta:o";
    // choices must be a top-level member holding objects; choices nested deeper, an array inside
    // choices, or a null among them all give no event, wherever the null falls.
    QTest::newRow("choices inside another member")
        << QByteArray(R"(data: {"x":{"choices":[{"delta":{"content":"no"}}]}})") << "-";
    QTest::newRow("choices in an array") << QByteArray(R"(data: {"choices":[[{"delta":{"content":"a"}}]]})") << "-";
    QTest::newRow("a null choice") << QByteArray(R"(data: {"choices":[null,{"delta":{"content":"a"}}]})") << "-";
    QTest::newRow("a null choice after the first") << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}},null]})") << "-";
    // Nulls are accepted both in members the parser skips and in finish_reason; a null content
    // followed by a string content takes the string, by the last-wins rule.
    QTest::newRow("nulls elsewhere")
        << QByteArray(R"(data: {"usage":null,"choices":[{"delta":{"content":"a"},"finish_reason":null,"logprobs":null}]})") << "delta:a";
    QTest::newRow("null content, then content")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":null,"content":"late"}}]})") << "delta:late";
    // The JSON grammar around the members.
    QTest::newRow("spaces between every token")
        << QByteArray(R"(data: { "choices" : [ { "delta" : { "content" : "sp" } } ] } )") << "delta:sp";
    // Spaces between tokens are accepted, but inside the object only JSON whitespace may separate
    // tokens: the form feed before the last brace fails the line.
    QTest::newRow("form feed is no JSON space")
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"ff\"}}]\f}") << "-";
    // Trailing commas and a missing closing brace are syntax errors that fail the line, even
    // though the content has already been seen.
    QTest::newRow("trailing comma in the choices")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}},]})") << "-";
    QTest::newRow("trailing comma in the object")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}}],})") << "-";
    QTest::newRow("closing brace missing") << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}}])") << "-";
    QTest::newRow("literals elsewhere")
        << QByteArray(R"(data: {"a":true,"b":false,"c":[null,{}],"choices":[{"delta":{"content":"l"}}]})") << "delta:l";
    // A literal must be spelled out in full, so tru fails the line while true, false and null
    // elsewhere pass.
    QTest::newRow("literal cut short") << QByteArray(R"(data: {"a":tru,"choices":[{"delta":{"content":"l"}}]})") << "-";
    // withNumber puts a value into created, a member the parser does not use, so these rows check
    // only whether the number's grammar is enforced.
    const auto withNumber = [](const QByteArray& number) {
        return R"(data: {"created":)" + number + R"(,"choices":[{"delta":{"content":"n"}}]})";
    };
    QTest::newRow("numbers of every form elsewhere") << withNumber("[-0,0.5,1.5e-3,1E+2,-12.25e99,7]") << "delta:n";
    QTest::newRow("long fraction elsewhere") << withNumber("0.000000000000000000000000001") << "delta:n";
    // Numbers follow the JSON grammar strictly: no leading zero, no plus sign, an exponent needs
    // digits, a minus needs a digit, and NaN is no number.
    QTest::newRow("leading zero elsewhere") << withNumber("01") << "-";
    QTest::newRow("plus sign elsewhere") << withNumber("+1") << "-";
    QTest::newRow("exponent without digits elsewhere") << withNumber("1e") << "-";
    QTest::newRow("minus alone elsewhere") << withNumber("-") << "-";
    QTest::newRow("NaN elsewhere") << withNumber("NaN") << "-";
    QTest::newRow("infinite number elsewhere") << withNumber("1e309") << "-";
}

void ChatWireTest::lineBytes()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // The text parser sees the line as fromUtf8 decodes it, while the byte parser reads the raw
    // bytes, and both must match the row.
    QCOMPARE(describe(parseSSELine(QString::fromUtf8(line))), expected);
    QCOMPARE(describe(parseSSELineUtf8(line)), expected);
    // In a body, where the line's break is the only end the scan has, with what it says of the
    // reply's end.
    const QString read = expected + describe(parseSSEEnding(QString::fromUtf8(line)));
    // read is the event joined with the ending parseSSEEnding finds in the same text, so for a row
    // with no finish reason or error it is just the expected string.
    QCOMPARE(readEvents(line + "\n"), read);
    // The line given twice, first ended by CR LF and then by a lone CR at the body's end, must
    // give two equal events: CR LF is a single break, and a final CR ends its line without waiting
    // for an LF.
    QCOMPARE(readEvents(line + "\r\n" + line + "\r"), read + " | " + read);
    // Cut short anywhere, even inside a character or an escape, every way still agrees.
    for (qsizetype length = 0; length < line.size(); ++length) {
        // Every prefix from zero bytes up to one short of the whole line is tried, including
        // prefixes that split a UTF-8 character or an escape; the empty prefix is a blank line,
        // written "-".
        const QByteArray head = line.left(length);
        const QString general = describe(parseSSELine(QString::fromUtf8(head))) + describe(parseSSEEnding(QString::fromUtf8(head)));
        // The optional results are compared directly, not through describe, so the events
        // themselves must be equal.
        QVERIFY2(parseSSELineUtf8(head) == parseSSELine(QString::fromUtf8(head)),
                 "cut after " + QByteArray::number(length) + ": " + describe(parseSSELineUtf8(head)).toUtf8());
        // The prefix is given a break so that it is a whole line, and readEvents must then show no
        // "cut", only the event and ending that the text parsers give.
        QVERIFY2(readEvents(head + "\n") == general, "in a body, cut after " + QByteArray::number(length) + ": "
                                                          + readEvents(head + "\n").toUtf8());
    }
}

// Long runs of plain characters are skipped in bulk: a byte that needs a second look is seen
// at any place in such a run, and an escape after it has the content decoded byte by byte.
void ChatWireTest::longContentWhereverItsSpecialBytesFall_data()
{
    QTest::addColumn<QByteArray>("special");
    // A null expected marks the quote row, where no event is wanted at all.
    QTest::addColumn<QString>("expected"); // what it stands for in the content; none: no piece
    QTest::newRow("invalid UTF-8") << QByteArray("\xff") << QString(QChar(0xFFFD));
    QTest::newRow("overlong sequence") << QByteArray("\xc0\xaf") << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("two-byte character") << QByteArray("\xc3\xa9") << QStringLiteral("\u00E9");
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x99\x82") << QString::fromUtf8("🙂");
    QTest::newRow("escape") << QByteArray(R"(\t)") << QStringLiteral("\t");
    QTest::newRow("escaped quote") << QByteArray(R"(\")") << QStringLiteral("\"");
    QTest::newRow("control character") << QByteArray("\x1f") << QStringLiteral("\x1f");
    QTest::newRow("delete") << QByteArray("\x7f") << QStringLiteral("\x7f");
    // A raw quote closes the string early and the y's after it are no JSON, so the line gives no
    // event.
    QTest::newRow("quote") << QByteArray("\"") << QString();
}

void ChatWireTest::longContentWhereverItsSpecialBytesFall()
{
    QFETCH(QByteArray, special);
    QFETCH(QString, expected);
    // before runs from 0 to 40, so the special bytes start at every offset within a span of 41
    // bytes, followed by 19 plain bytes and an escaped line feed. With before 2 and the escape
    // row, the content is xx, a tab escape, 19 y and the line feed escape, and the delta has both
    // escapes decoded.
    for (int before = 0; before <= 40; ++before) {
        const QByteArray line = R"(data: {"choices":[{"delta":{"content":")" + QByteArray(before, 'x') + special
                                + QByteArray(19, 'y') + R"(\n"}}]})";
        const QString piece = QString(before, u'x') + expected + QString(19, u'y') + u'\n';
        const QString want = expected.isNull() ? QStringLiteral("-") : QStringLiteral("delta:") + piece;
        QCOMPARE(describe(parseSSELineUtf8(line)), want);
        QCOMPARE(describe(parseSSELine(QString::fromUtf8(line))), want);
        // The event reader, reading the same bytes in its own way, must give the same event.
        QCOMPARE(readEvents(line + "\n"), want);
    }
}

void ChatWireTest::lineBreaksAcrossPackets_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<QStringList>("expected");
    // Each row gives packets in order and the lines expected from split, which calls finish at the
    // end.
    QTest::newRow("LF") << QList<QByteArray>{"a\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("CR LF") << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{"a", "b"};
    QTest::newRow("lone CR") << QList<QByteArray>{"a\rb\r"} << QStringList{"a", "b"};
    // A CR at the end of one packet and an LF at the start of the next make one break, so the
    // reader must remember the CR across packets.
    QTest::newRow("CR LF split between packets") << QList<QByteArray>{"a\r", "\nb\n"} << QStringList{"a", "b"};
    // The CR ending "a" is followed by another CR, which ends a blank line; the LF after it
    // belongs to that second CR, and "b" is handed on by finish.
    QTest::newRow("CR then blank line") << QList<QByteArray>{"a\r", "\r\nb"} << QStringList{"a", "", "b"};
    QTest::newRow("blank lines kept") << QList<QByteArray>{"a\n\n\nb\n"} << QStringList{"a", "", "", "b"};
    QTest::newRow("line across three packets") << QList<QByteArray>{"da", "ta: x", "y\n"} << QStringList{"data: xy"};
    // finish hands on a last line that has no break.
    QTest::newRow("unterminated last line") << QList<QByteArray>{"a\nlast"} << QStringList{"a", "last"};
    // Empty packets add nothing, not even blank lines.
    QTest::newRow("empty packets") << QList<QByteArray>{"", "a", "", "\n"} << QStringList{"a"};
}

void ChatWireTest::lineBreaksAcrossPackets()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(QStringList, expected);
    QCOMPARE(split(packets), expected);
}

void ChatWireTest::characterCutBetweenPacketsStaysWhole()
{
    const QByteArray line = QString::fromUtf8(R"(data: {"choices":[{"delta":{"content":"€🙂"}}]})").toUtf8() + "\n";
    // cut goes through every byte of the line, including places inside the three-byte and
    // four-byte characters; the reader must join both halves before handing the line on, so that
    // fromUtf8 sees each character whole.
    for (qsizetype cut = 1; cut < line.size(); ++cut) {
        const QStringList lines = split({line.left(cut), line.mid(cut)});
        // The break is at the end of the second packet, so finish adds no second line.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(describe(parseSSELine(lines.first())), QString::fromUtf8("delta:€🙂"));
    }
}

// A line cut between two packets at every place, the next line's first byte behind its break:
// read from its bytes as the reader hands them on, whole in a packet or gathered across two, it
// gives what its text gives, and nothing beyond its break counts.
void ChatWireTest::lineCutAnywhere_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("escapes and a surrogate pair")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"a\"b\\c\u00e9\uD83D\uDE42"}}]})")
        << QString::fromUtf8("delta:a\"b\\cé🙂");
    QTest::newRow("two choices")
        << QByteArray(R"(data: {"choices":[{"delta":{"content":"A"},"finish_reason":null},{"delta":{"content":"B"}}]})")
        << "delta:A";
    QTest::newRow("closing brace on the next line") << QByteArray(R"(data: {"choices":[{"delta":{"content":"a"}}])") << "-";
    QTest::newRow("done") << QByteArray("data: [DONE]") << "done";
}

void ChatWireTest::lineCutAnywhere()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    // cut runs from 0, an empty first packet, to the line's full size, where only the break is in
    // the second packet.
    for (qsizetype cut = 0; cut <= line.size(); ++cut) {
        SSELineReader reader;
        QStringList fast;
        QStringList general;
        const auto take = [&](QByteArrayView bytes) {
            fast << describe(parseSSELineUtf8(bytes));
            general << describe(parseSSELine(QString::fromUtf8(bytes)));
            return true;
        };
        // No finish is called, so only lines completed by a break are handed on.
        QVERIFY(reader.feed(line.left(cut), take));
        // After the break come a closing brace and another break. A parser that read past its
        // line's end could complete the row without a brace from the next line, and the second
        // line "}" must itself give "-".
        QVERIFY(reader.feed(line.mid(cut) + "\n}\n", take));
        const QByteArray where = "cut at " + QByteArray::number(cut);
        // The fast results must be exactly the row's event followed by "-", and the text parser
        // must agree line for line.
        QVERIFY2(fast == (QStringList{expected, "-"}), where + ": " + fast.join(" | ").toUtf8());
        QVERIFY2(general == fast, where + ": " + general.join(" | ").toUtf8());
    }
}

void ChatWireTest::overlongLineStopsTheReader()
{
    // With a limit of 100, 60 and 40 bytes in two packets make a line of exactly 100 bytes, handed
    // on whole. In the next call, 60 and 41 bytes make 101 with no break yet, so the reader
    // overflows on the second packet and split stops feeding. Neither the long line nor "after" in
    // the third packet is handed on, not even by finish.
    bool overflowed = false;
    // Within the limit, across packets.
    QCOMPARE(split({QByteArray(60, 'x'), QByteArray(40, 'y') + "\n"}, 100, &overflowed).first().size(), 100);
    QVERIFY(!overflowed);
    // One byte more, without a break: nothing is handed on and the reader stops.
    const QStringList lines = split({"ok\n" + QByteArray(60, 'x'), QByteArray(41, 'y'), "\nafter\n"}, 100, &overflowed);
    // Only the line completed before the overflow got through.
    QVERIFY(overflowed);
    QCOMPARE(lines, QStringList{"ok"});
}

void ChatWireTest::readerStopsWhenAsked()
{
    SSELineReader reader;
    QStringList seen;
    const auto untilStop = [&seen](QByteArrayView line) {
        seen << QString::fromLatin1(line);
        // Returning false on "stop" asks the reader to stop after that line.
        return line != "stop";
    };
    // feed reports the stop at once, so "b" in the same packet is never handed on.
    QVERIFY(!reader.feed("a\nstop\nb\n", untilStop));
    // Once stopped, later feed and finish calls return false and hand on nothing.
    QVERIFY(!reader.feed("c\n", untilStop));
    QVERIFY(!reader.finish(untilStop));
    QCOMPARE(seen, (QStringList{"a", "stop"}));
    // A stop asked for by the callback is reported by stopped, apart from overflowed.
    QVERIFY(reader.stopped());
    QVERIFY(!reader.overflowed());
}

// The event reader reads most lines where they lie, finding their end as it reads them: for any
// body, cut into packets anywhere, it gives what the line reader's lines give, each decoded as
// text, and the pieces it hands on stay as they were when the reader keeps them.
void ChatWireTest::eventsAsTheLinesGiveThem_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qsizetype>("maximum");
    // chunk copies a full provider chunk; its fixed members make 139 bytes plus the content, so
    // chunk("short") is 144 bytes.
    const auto chunk = [](const QByteArray& content) {
        return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1765000000,"choices":[{"index":0,"delta":{"content":")"
               + content + R"("},"finish_reason":null}]})";
    };
    // Rows that want no bound of their own pass the line reader's default limit.
    const qsizetype unbounded = SSELineReader::defaultMaximumLineLength;
    // A stream with blank separators, a line holding only a role, the end marker and a chunk after
    // it; lines after [DONE] are still read and given as events.
    QTest::newRow("a provider's stream")
        << chunk("Hel") + "\n\n" + chunk("lo") + "\n\n" + R"(data: {"choices":[{"delta":{"role":"assistant"}}]})" "\n\n"
               + chunk(R"( wor\nld)") + "\n\ndata: [DONE]\n\n" + chunk("after") + "\n"
        << unbounded;
    // CR LF, lone CR and a final CR LF must cut the body the same way in both readers.
    QTest::newRow("CR LF and lone CR") << chunk("a") + "\r\n\r\n" + chunk("b") + "\r\r" + chunk("c") + "\r\n" << unbounded;
    // mid(5) drops "data:" but keeps the space, and mid(6) drops "data: ", so one line has a space
    // and a trailing space and tab, and the other a tab right after the colon.
    QTest::newRow("blanks, comments and other fields")
        << ": keep-alive\n\nevent: message\nid: 7\nretry: 10\ndata:" + chunk("x").mid(5) + " \t\ndata:\t" + chunk("y").mid(6)
               + "\n" + R"(data: { "choices" : [ { "delta" : { "content" : "sp" } } ] })" "\n"
        << unbounded;
    // Escapes of every kind, raw characters of every length, and a content that is only a byte
    // order mark, which gives no event.
    QTest::newRow("escapes and characters of every length")
        << chunk(R"(\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE42)") + "\n" + chunk("\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x99\x82") + "\n"
               + chunk("\xef\xbb\xbf" "bom") + "\n" + chunk("\xef\xbb\xbf") + "\n"
        << unbounded;
    // What only the general way may answer, and lines that end where the object does not.
    QTest::newRow("lines the quick way leaves")
        << chunk("a") + " x\n" + chunk("b") + "\xe3\x80\x80\n" + chunk("c") + QByteArray("\0", 1) + "\n" + chunk("d\xff") + "\n"
               + R"(data: {"cho\u0069ces":[{"delta":{"content":"k"}}]})" "\n"
               + R"(data: {"created":1e400,"choices":[{"delta":{"content":"n"}}]})" "\n"
               + "data: {\"x\":" + QByteArray(70, '[') + QByteArray(70, ']') + R"(,"choices":[{"delta":{"content":"deep"}}]})" "\n"
               + "data: {\"choices\":\n[{\"delta\":{\"content\":\"split\"}}]}\n" + chunk("\x01") + "\n"
               + "\xef\xbb\xbf" + chunk("bom") + "\n" + R"(data: {"choices":[{"delta":{"content":"a","content":"b"}}]})" "\n"
        << unbounded;
    // chopped(4) drops the end of the last line and its break, and since neither reader hands on
    // an unfinished line without finish, the expected events stop at "whole".
    QTest::newRow("a line cut short at the end") << chunk("whole") + "\n" + chunk("cut").chopped(4) << unbounded;
    QTest::newRow("the last line without a break") << chunk("whole") + "\n" + chunk("last") << unbounded;
    // A CR at the very end completes its line without an LF after it.
    QTest::newRow("a last CR ends its line") << chunk("whole") + "\r" << unbounded;
    // What the lines say of the reply's end.
    const auto ending = [](const QByteArray& content, const QByteArray& reason) {
        // ending builds a data line with the given content and raw finish_reason value, keeping
        // its break.
        return R"(data: {"choices":[{"index":0,"delta":{"content":")" + content + R"("},"finish_reason":)" + reason + "}]}\n";
    };
    // Each line carries a different reason, and the expected endings come from parseSSEEnding line
    // by line. The reader must therefore report each line's own ending, not keep the last reason,
    // as the empty and numeric reasons after content_filter show.
    QTest::newRow("reasons for ending")
        << ending("a", "null") + ending("b", R"("stop")") + ending("", R"("length")") + ending("c", R"("error")")
               + ending("d", R"("content_filter")") + ending("e", R"("")") + ending("f", "7")
               + R"(data: {"choices":[{"delta":{"content":"g"}},{"delta":{},"finish_reason":"stop"}]})" "\n"
        << unbounded;
    // Lines shaped alike around texts of every kind: only the text of such a line is read anew.
    const auto shaped = [&chunk](const QByteArray& content) { return chunk(content) + "\n"; };
    // The texts are plain, escaped, empty, invalid, raw or made to imitate the JSON around them,
    // and must never be mistaken for the layout's own bytes. The replaced members keep the line's
    // length: a quoted st is four bytes where null stood, as is 1234, and the created value
    // changes one digit. A line can thus match the layout in length and still differ. The 120-byte
    // text makes a 259-byte line, under this row's 400-byte limit.
    QTest::newRow("lines of one shape")
        << shaped("a") + shaped("b") + shaped(R"(\n\u00e9\uD83D\uDE42\")") + shaped("") + shaped(R"(bad\x)")
               + shaped("raw\x01") + shaped("\xff") + shaped("\xef\xbb\xbf" "bom") + shaped(R"(\"},\"finish_reason\":null}]})")
               + shaped(R"(" , "x":")") + shaped(R"(\uDE42)") + ending("c", R"("stop")") + shaped("d")
               // Each as long as the shape it differs from.
               + chunk("st").replace(R"("finish_reason":null)", R"("finish_reason":"st")") + "\n"
               + chunk("number").replace(R"("finish_reason":null)", R"("finish_reason":1234)") + "\n"
               + chunk("usage").replace("}]}", R"(}],"usage":{"total_tokens":3}})") + "\n" + shaped("d")
               + chunk("e").replace(R"("created":1765000000)", R"("created":1765000001)") + "\n" + shaped("f") + chunk("g") + " x\n"
               + shaped(QByteArray(120, 'h'))
        << qsizetype(400);
    // Error objects or strings in data lines, beside content or alone, must give the same endings
    // through the event reader as through parseSSEEnding, including the data line that follows an
    // event: error line.
    QTest::newRow("errors inside the stream")
        << QByteArray(R"(data: {"error":{"message":"Provider disconnected unexpectedly","code":502},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})" "\n"
                      R"(data: {"error":"overloaded"})" "\n"
                      R"(data: {"error":null,"choices":[{"delta":{"content":"x"}}]})" "\n"
                      R"(data: {"error":{"code":"e"},"choices":[{"delta":{"content":"y"}}]})" "\n"
                      "event: error\n" R"(data: {"type":"error","error":{"type":"overloaded_error","message":" Busy "}})" "\n")
        << unbounded;
    // With a limit of 150, the 144-byte first line passes and the 339-byte second line overflows,
    // so "never" is not read and both readers must report overflowed.
    QTest::newRow("a line longer than allowed")
        << chunk("short") + "\n" + chunk(QByteArray(200, 'z')) + "\n" + chunk("never") + "\n" << qsizetype(150);
}

void ChatWireTest::eventsAsTheLinesGiveThem()
{
    QFETCH(QByteArray, body);
    QFETCH(qsizetype, maximum);
    // The events of the lines completed, each with what it says of the end, and whether the
    // body ended between lines.
    QStringList expected;
    // The expected events come from the line reader fed the whole body without finish, so an
    // unfinished last line adds nothing, which the event reader must match without finish too.
    SSELineReader lines(maximum);
    const auto line = [&expected](QByteArrayView bytes) {
        const QString text = QString::fromUtf8(bytes);
        expected << describe(parseSSELine(text)) + describe(parseSSEEnding(text));
        return true;
    };
    lines.feed(body, line);

    // read runs a fresh event reader over one way of cutting the body and checks the events, the
    // overflow flag and the pieces kept.
    const auto read = [&](const QList<QByteArrayView>& packets, const QByteArray& where) {
        SSEEventReader reader(maximum);
        QStringList events;
        QStringList kept;
        QStringList keptAsSeen;
        const auto event = [&](SSEEventReader::Kind kind, const QString& piece) {
            events << describe(reader, kind, piece);
            // keptAsSeen takes a fresh copy of each piece's characters while the callback runs;
            // comparing it with kept after the whole body shows that the pieces kept did not
            // change as the reader read further packets.
            if (kind == SSEEventReader::Kind::piece) {
                kept << piece;
                keptAsSeen << QString(piece.constData(), piece.size());
            }
            return true;
        };
        // The loop stops at the first packet refused, as after an overflow, and the expected list
        // likewise ends where the line reader overflowed.
        for (const QByteArrayView packet : packets) {
            if (!reader.feed(packet, event))
                break;
        }
        QVERIFY2(events == expected, where + ": " + events.join(" | ").toUtf8());
        QCOMPARE(reader.overflowed(), lines.overflowed());
        QCOMPARE(kept, keptAsSeen);
    };
    // The body is read whole, then cut once at every inner place, then in runs of 1, 2, 3 and 7
    // bytes; a 20-byte body in runs of 7, for example, becomes packets of 7, 7 and 6.
    read({body}, "whole");
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        // Each packet its own buffer, so that nothing after a packet's end can be read unseen.
        const QByteArray first = body.left(cut);
        const QByteArray second = body.mid(cut);
        read({first, second}, "cut at " + QByteArray::number(cut));
    }
    for (const qsizetype size : {1, 2, 3, 7}) {
        QList<QByteArray> owned;
        for (qsizetype at = 0; at < body.size(); at += size)
            owned << body.mid(at, size);
        // owned keeps the byte arrays alive while the views made from them are read.
        read(QList<QByteArrayView>(owned.cbegin(), owned.cend()), "packets of " + QByteArray::number(size));
    }
}

void ChatWireTest::eventReaderStopsWhenAsked()
{
    const QByteArray line = R"(data: {"choices":[{"delta":{"content":"x"}}]})" "\n";
    SSEEventReader reader;
    int seen = 0;
    const auto untilSecond = [&seen](SSEEventReader::Kind, const QString&) { return ++seen < 2; };
    // The body holds a chunk line, a blank line and two more chunk lines. The callback runs for
    // the chunk, then for the blank line, where seen reaches 2 and it returns false, so feed stops
    // before the last two lines.
    QVERIFY(!reader.feed(line + "\n" + line + line, untilSecond));
    // A stopped reader refuses later packets without calling back, and finish, given no callback
    // here, leaves seen at 2.
    QVERIFY(!reader.feed(line, untilSecond));
    reader.finish();
    QCOMPARE(seen, 2);
    QVERIFY(reader.stopped());
    QVERIFY(!reader.overflowed());
}

void ChatWireTest::lineEndings_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("ending"); // as `describe` writes it
    QTest::newRow("no reason yet") << R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":null}]})" << "";
    QTest::newRow("stop") << R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" << " [finished]";
    // Reasons in other providers' words map too: end_turn counts as finished and max_tokens as
    // length.
    QTest::newRow("the end of the model's turn") << R"(data: {"choices":[{"finish_reason":"end_turn"}]})" << " [finished]";
    // Two spaces after the colon and one after the closing brace do not stop the ending being
    // read.
    QTest::newRow("length") << R"(data:  {"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]} )" << " [length]";
    QTest::newRow("the most tokens") << R"(data: {"choices":[{"finish_reason":"max_tokens"}]})" << " [length]";
    // Filtered, or stopped for a reason other than the reply's end: never a whole answer unsaid.
    QTest::newRow("content filter") << R"(data: {"choices":[{"delta":{"content":"x"},"finish_reason":"content_filter"}]})"
                                    << " [filtered]";
    // CONTENT_FILTER in capitals maps as the lower-case form does, and safety also counts as
    // filtered.
    QTest::newRow("content filter in capitals") << R"(data: {"choices":[{"finish_reason":"CONTENT_FILTER"}]})" << " [filtered]";
    QTest::newRow("safety") << R"(data: {"choices":[{"finish_reason":"safety"}]})" << " [filtered]";
    // tool_calls, and any reason the parser does not know, mean the reply stopped early.
    QTest::newRow("tool calls") << R"(data: {"choices":[{"finish_reason":"tool_calls"}]})" << " [stopped]";
    QTest::newRow("a reason never heard of") << R"(data: {"choices":[{"finish_reason":"interrupted"}]})" << " [stopped]";
    // The reason error gives an error ending carrying the message of an error object on the same
    // line, or an empty one when there is none.
    QTest::newRow("the reason error, no words")
        << R"(data: {"choices":[{"delta":{"content":""},"finish_reason":"error"}]})" << " [error:]";
    QTest::newRow("an error object with its reason")
        << R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"finish_reason":"error"}]})"
        << " [error:Provider disconnected unexpectedly]";
    // An error object alone, or an error given as a bare string, ends the reply with its words; an
    // object without a message gives an empty one, and null means no error.
    QTest::newRow("an error object alone") << R"(data: {"error":{"message":"rate limited","type":"x"}})" << " [error:rate limited]";
    QTest::newRow("an error as a string") << R"(data: {"error":"overloaded"})" << " [error:overloaded]";
    QTest::newRow("an error object without words") << R"(data: {"error":{"code":"server_error"}})" << " [error:]";
    QTest::newRow("error null") << R"(data: {"error":null,"choices":[{"delta":{"content":"a"}}]})" << "";
    // Only the first choice's reason counts, and an empty string or a number gives no ending.
    QTest::newRow("a reason of the second choice only")
        << R"(data: {"choices":[{"delta":{"content":"a"}},{"finish_reason":"stop"}]})" << "";
    QTest::newRow("an empty reason") << R"(data: {"choices":[{"finish_reason":""}]})" << "";
    QTest::newRow("a reason that is no string") << R"(data: {"choices":[{"finish_reason":1}]})" << "";
    // Only data lines carry endings; the end marker and JSON cut short carry none.
    QTest::newRow("not a data line") << R"(event: {"error":"x"})" << "";
    QTest::newRow("the end marker") << "data: [DONE]" << "";
    QTest::newRow("cut JSON") << R"(data: {"error":{"message":"x")" << "";
}

void ChatWireTest::lineEndings()
{
    QFETCH(QString, line);
    QFETCH(QString, ending);
    // The event reader must agree as well. readEvents writes the event, a space and then the tag,
    // and section from the first space drops the event's description, so "delta:x [length]" leaves
    // "[length]". For an empty ending both sides are empty. This relies on the event description
    // holding no space, which is true of these rows.
    QCOMPARE(describe(parseSSEEnding(line)), ending);
    // The event reader, its quick way included, reads the same.
    QCOMPARE(readEvents(line.toUtf8() + "\n").section(QLatin1Char(' '), 1), ending.trimmed());
}

void ChatWireTest::bodyEndingInsideALine_data()
{
    // A body that ends inside a line that would carry an event was cut short; a last line that
    // could carry none is only dropped.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("events");
    const QByteArray one = R"(data: {"choices":[{"delta":{"content":"one"}}]})";
    // A body ending right after a break, or after a CR, ends cleanly.
    QTest::newRow("between lines") << one + "\n" << "delta:one";
    QTest::newRow("after a CR") << one + "\r" << "delta:one";
    QTest::newRow("in a data line's JSON") << one + "\n" + one.chopped(3) << "delta:one | cut";
    QTest::newRow("a data line whole but for its break") << one + "\n" + one << "delta:one | cut";
    // Any unfinished line that could still become a data line, even with only the first letters of
    // the field name, counts as cut.
    QTest::newRow("in the field name") << one + "\nda" << "delta:one | cut";
    // The end marker is no exception: without its break the body was cut.
    QTest::newRow("the end marker without its break") << one + "\ndata: [DONE]" << "delta:one | cut";
    // A byte order mark may begin a data line, so bytes after it, or a mark left unfinished, count
    // as cut.
    QTest::newRow("a data line after a byte order mark") << "\xef\xbb\xbf" + one.left(9) << "cut";
    QTest::newRow("in a byte order mark") << QByteArray("\xef\xbb") << "cut";
    // A comment, another field or a plain JSON body cannot carry an event, so ending inside one is
    // no cut; the plain body yields no events at all, since it has no break.
    QTest::newRow("a comment without its break") << one + "\n: keep-al" << "delta:one";
    QTest::newRow("a plain JSON body") << QByteArray(R"({"choices":[{"message":{"content":"Hi"}}]})") << "";
    QTest::newRow("another field") << one + "\nevent: mess" << "delta:one";
}

void ChatWireTest::bodyEndingInsideALine()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, events);
    QCOMPARE(readEvents(body), events);
    // However the body came in packets.
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        // Cut into two packets at every inner place, with both feeds accepted, the result must not
        // depend on where the cut falls.
        SSEEventReader reader;
        QStringList seen;
        const auto event = [&](SSEEventReader::Kind kind, const QString& piece) {
            seen << describe(reader, kind, piece);
            return true;
        };
        QVERIFY(reader.feed(body.left(cut), event) && reader.feed(body.mid(cut), event));
        if (!reader.finish())
            seen << QStringLiteral("cut");
        QCOMPARE(seen.join(QStringLiteral(" | ")), events);
    }
}

void ChatWireTest::request()
{
    // chatRequest takes the model, the system prompt, the user prompt and an optional temperature;
    // an empty system prompt still makes a system message with empty content.
    const QByteArray without = ChatWire::encode(ChatWire::chatRequest("qwen-plus", QString(), "Hi \"there\"\n", std::nullopt));
    const QJsonObject o = QJsonDocument::fromJson(without).object();
    // QJsonObject keeps its keys sorted, so this checks which keys are present, not their order on
    // the wire; with no temperature, none is written.
    QCOMPARE(o.keys(), (QStringList{"messages", "model", "stream"}));
    QCOMPARE(o.value("model").toString(), QStringLiteral("qwen-plus"));
    QCOMPARE(o.value("stream"), QJsonValue(true));
    const QJsonArray messages = o.value("messages").toArray();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).toObject(), (QJsonObject{{"role", "system"}, {"content", ""}}));
    QCOMPARE(messages.at(1).toObject(), (QJsonObject{{"role", "user"}, {"content", "Hi \"there\"\n"}}));
    // The user text's line feed must appear escaped, so a raw line feed in the bytes would mean
    // indented output.
    QVERIFY(!without.contains('\n')); // compact

    const QJsonObject with = QJsonDocument::fromJson(ChatWire::encode(ChatWire::chatRequest("m", "s", "u", 0.25))).object();
    QCOMPARE(with.value("temperature").toDouble(), 0.25);
    // A temperature adds exactly one key to the three.
    QCOMPARE(with.keys().size(), 4);
}

void ChatWireTest::requestBytesAreThePlatformCodersBytes_data()
{
    // The request is written directly, byte for byte as the platform's JSON coder writes it,
    // whatever the prompts hold.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("temperature"); // negative: none
    QTest::newRow("plain") << "Polish this" << -1.0;
    QTest::newRow("quotes and backslashes") << R"(say "hi" \ C:\path\)" << -1.0;
    QTest::newRow("control characters") << QString::fromUtf16(u"a\u0000b\u0001\u0008\u000c\n\r\t\u001f\u007f/") << -1.0;
    QTest::newRow("beyond ASCII") << QString::fromUtf8("café 中文 😀 \u2028 \uffff") << -1.0;
    QTest::newRow("lone surrogates") << QString(QChar(0xd800)) + "x" + QChar(0xdc00) + QChar(0xd83d) << -1.0;
    QTest::newRow("a temperature") << "t" << 0.25;
    QTest::newRow("a whole temperature") << "t" << 1.0;
    // 0.1 + 0.2 has no short decimal form, so the double must be written with exactly the digits
    // the platform coder uses; the small value checks the same far below one.
    QTest::newRow("a temperature without a short form") << "t" << 0.1 + 0.2;
    QTest::newRow("a small temperature") << "t" << 1e-7;
}

void ChatWireTest::requestBytesAreThePlatformCodersBytes()
{
    QFETCH(QString, text);
    QFETCH(double, temperature);
    // A negative row value means no temperature.
    const std::optional<double> t = temperature < 0 ? std::nullopt : std::optional(temperature);
    // The same text goes into model, system and user, so every string the encoder writes is tried
    // with it.
    const ChatWire::Request request = ChatWire::chatRequest("model-" + text, "system " + text, text, t);
    QJsonArray messages;
    for (const ChatWire::Message& m : request.messages)
        messages.append(QJsonObject{{"role", m.role}, {"content", m.content}});
    // The expected bytes are QJsonDocument's compact form of the same fields, written with keys in
    // sorted order: messages, model, stream, then temperature. encode must match this byte for
    // byte.
    QJsonObject o{{"model", request.model}, {"messages", messages}, {"stream", true}};
    if (t)
        o.insert("temperature", *t);
    QCOMPARE(ChatWire::encode(request), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void ChatWireTest::errorEnvelope_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("message");
    // decodes says whether the body fits the envelope, and message is what errorMessage returns,
    // empty when it does not fit or has no message.
    QTest::newRow("full") << QByteArray(R"({"error":{"message":"Bad key","type":"auth","code":"401"}})") << true << "Bad key";
    // code may be a string or null, but a number makes the whole envelope fail, taking the message
    // with it.
    QTest::newRow("code null") << QByteArray(R"({"error":{"message":"m","code":null}})") << true << "m";
    QTest::newRow("code a number") << QByteArray(R"({"error":{"message":"m","code":429}})") << false << "";
    QTest::newRow("error a string") << QByteArray(R"({"error":"nope"})") << false << "";
    // A JSON object without error still decodes, since error is optional, but it has no message.
    QTest::newRow("no error key") << QByteArray(R"({"detail":"x"})") << true << "";
    QTest::newRow("error without message") << QByteArray(R"({"error":{"type":"t"}})") << true << "";
    QTest::newRow("message a number") << QByteArray(R"({"error":{"message":5}})") << false << "";
    // Non-JSON, an array, an empty body or JSON cut short all fail to decode.
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false << "";
    QTest::newRow("array") << QByteArray("[1]") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("cut short") << QByteArray(R"({"error":{"message":"long)") << false << "";
}

void ChatWireTest::errorEnvelope()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, decodes);
    QFETCH(QString, message);
    QCOMPARE(ChatWire::decodeErrorEnvelope(body).has_value(), decodes);
    QCOMPARE(ChatWire::errorMessage(body), message);
}

void ChatWireTest::modelList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("two, in order, extra keys ignored")
        << QByteArray(R"({"object":"list","data":[{"id":"b","owned_by":"x"},{"id":"a"}]})") << true << QStringList{"b", "a"};
    QTest::newRow("duplicates kept") << QByteArray(R"({"data":[{"id":"a"},{"id":"a"}]})") << true << QStringList{"a", "a"};
    QTest::newRow("empty data") << QByteArray(R"({"data":[]})") << true << QStringList{};
    // One entry without a string id fails the whole list, and data must be a present array.
    QTest::newRow("entry without id") << QByteArray(R"({"data":[{"id":"a"},{"name":"b"}]})") << false << QStringList{};
    QTest::newRow("id a number") << QByteArray(R"({"data":[{"id":1}]})") << false << QStringList{};
    QTest::newRow("no data") << QByteArray(R"({"models":[]})") << false << QStringList{};
    QTest::newRow("data null") << QByteArray(R"({"data":null})") << false << QStringList{};
    QTest::newRow("not JSON") << QByteArray("models: a, b") << false << QStringList{};
}

void ChatWireTest::modelList()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, decodes);
    QFETCH(QStringList, ids);
    const auto list = ChatWire::decodeModelList(body);
    QCOMPARE(list.has_value(), decodes);
    // A failed decode is checked only through has_value; there are no ids to compare.
    if (!list)
        return;
    QStringList got;
    for (const auto& m : list->data)
        got << m.id;
    QCOMPARE(got, ids);
}

void ChatWireTest::statusMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<AIProviderID>("provider");
    QTest::addColumn<QByteArray>("retryAfter"); // empty: no such header
    QTest::addColumn<AIError>("expected");
    // msg builds an envelope with a string type and no code, so its message decodes and can be
    // matched.
    const auto msg = [](const char* text) {
        return QByteArray(R"({"error":{"message":")") + text + R"(","type":"x"}})";
    };
    const AIProviderID any = AIProviderID::openAICompatible;
    // For 400 the message chooses the failure: context length or too long, in any letter case,
    // means too long; content policy or content_filter means filtered; content alone falls to a
    // server error with the status.
    QTest::newRow("400 context length") << 400 << msg("This model's Maximum Context length is 8192 tokens") << any << QByteArray() << AIError::contentTooLong();
    QTest::newRow("400 too long") << 400 << msg("Input is TOO LONG") << any << QByteArray() << AIError::contentTooLong();
    QTest::newRow("400 content policy") << 400 << msg("Content blocked by safety policy") << any << QByteArray() << AIError::contentFiltered();
    QTest::newRow("400 content filter") << 400 << msg("content_filter triggered") << any << QByteArray() << AIError::contentFiltered();
    QTest::newRow("400 content only") << 400 << msg("content is missing") << any << QByteArray() << AIError::serverError(400);
    // A numeric code makes the envelope fail to decode, so its message is not matched, and a raw
    // body that is no envelope is not matched either.
    QTest::newRow("400 numeric code hides message") << 400 << QByteArray(R"({"error":{"message":"maximum context","code":400}})") << any << QByteArray() << AIError::serverError(400);
    QTest::newRow("400 raw body is no message") << 400 << QByteArray("maximum context exceeded") << any << QByteArray() << AIError::serverError(400);
    // For this provider both 401 and 403 point to a region mismatch whatever the body says, even
    // when there is none.
    QTest::newRow("401 alibaba") << 401 << msg("Invalid API-key provided.") << AIProviderID::alibabaBailian << QByteArray() << AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch);
    QTest::newRow("403 alibaba") << 403 << QByteArray() << AIProviderID::alibabaBailian << QByteArray() << AIError::authenticationFailed(AuthFailureHint::possibleRegionMismatch);
    // For openRouter, revoked or disabled in any case mean a revoked credential, and other words a
    // generic hint; the same word from ollama stays generic.
    QTest::newRow("401 openRouter revoked") << 401 << msg("This key has been Revoked") << AIProviderID::openRouter << QByteArray() << AIError::authenticationFailed(AuthFailureHint::credentialRevoked);
    QTest::newRow("403 openRouter disabled") << 403 << msg("User is disabled") << AIProviderID::openRouter << QByteArray() << AIError::authenticationFailed(AuthFailureHint::credentialRevoked);
    QTest::newRow("401 openRouter other") << 401 << msg("No auth credentials found") << AIProviderID::openRouter << QByteArray() << AIError::authenticationFailed(AuthFailureHint::generic);
    QTest::newRow("401 ollama revoked still generic") << 401 << msg("revoked") << AIProviderID::ollama << QByteArray() << AIError::authenticationFailed(AuthFailureHint::generic);
    QTest::newRow("403 custom") << 403 << msg("forbidden") << AIProviderID::openAICompatible << QByteArray() << AIError::authenticationFailed(AuthFailureHint::generic);
    QTest::newRow("402") << 402 << QByteArray() << any << QByteArray() << AIError::insufficientCredits();
    // A 404 is model not found even when its message says too long, and a 500 saying too long
    // below stays a server error: for these statuses the words choose nothing.
    QTest::newRow("404") << 404 << msg("model too long") << any << QByteArray() << AIError::modelNotFound();
    QTest::newRow("413") << 413 << QByteArray() << any << QByteArray() << AIError::contentTooLong();
    // A 429's Retry-After in seconds, whole or fractional, becomes the wait; a date or no header
    // gives rateLimited without one.
    QTest::newRow("429 seconds") << 429 << msg("slow down") << any << QByteArray("20") << AIError::rateLimited(20.0);
    QTest::newRow("429 fraction") << 429 << QByteArray() << any << QByteArray("1.5") << AIError::rateLimited(1.5);
    QTest::newRow("429 date") << 429 << QByteArray() << any << QByteArray("Wed, 21 Oct 2026 07:28:00 GMT") << AIError::rateLimited();
    QTest::newRow("429 no field") << 429 << QByteArray() << any << QByteArray() << AIError::rateLimited();
    // Credits or quota in a 429's message mean insufficient credits, and the Retry-After header is
    // then not used.
    QTest::newRow("429 credits") << 429 << msg("You have run out of Credits") << any << QByteArray("5") << AIError::insufficientCredits();
    QTest::newRow("429 quota") << 429 << msg("Quota exceeded") << any << QByteArray() << AIError::insufficientCredits();
    // Statuses with no failure of their own become a server error that carries the status.
    QTest::newRow("405") << 405 << QByteArray() << any << QByteArray() << AIError::serverError(405);
    QTest::newRow("418") << 418 << QByteArray() << any << QByteArray() << AIError::serverError(418);
    QTest::newRow("500") << 500 << msg("too long") << any << QByteArray() << AIError::serverError(500);
    QTest::newRow("503") << 503 << QByteArray() << any << QByteArray() << AIError::serverError(503);
}

void ChatWireTest::statusMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(AIProviderID, provider);
    QFETCH(QByteArray, retryAfter);
    QFETCH(AIError, expected);
    // Content-Type is written with capitals and retry-after in lower case, so map must find header
    // names whatever their case.
    HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!retryAfter.isEmpty())
        headers.append({"retry-after", retryAfter}); // any letter case
    AIError mapped = OpenAICompatibleClient::map(status, body, provider, headers);
    // Descriptions are compared first, so a failing row prints something readable.
    QCOMPARE(mapped.description(), expected.description());
    mapped.providerMessage.clear(); // the words are the next table's
    // With the words cleared, == compares everything else, including the wait or the hint.
    QVERIFY(mapped == expected);
}

void ChatWireTest::failingStatusesInTheProvidersWords_data()
{
    // What the provider said of a failing status reaches the user in its words, however its body
    // puts them; the status chooses the failure, the words never do.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("retry");
    // Every row sends the same content type except the plain text and HTML rows.
    const QByteArray json = "application/json";
    const QString server = QStringLiteral("ai.error.serverError");
    QTest::newRow("500 in an envelope")
        << 500 << QByteArray(R"({"error":{"message":"The server had an error while processing your request"}})") << json
        << server << "The server had an error while processing your request" << true;
    QTest::newRow("400 invalid model")
        << 400 << QByteArray(R"({"error":{"message":"Invalid model \"model-x\"","type":"invalid_request_error","param":"model","code":null}})")
        << json << server << "Invalid model \"model-x\"" << true;
    // Even with a numeric code, whose envelope fails to decode in errorEnvelope, the message is
    // still found here, though the failure stays a server error.
    QTest::newRow("400 whose code is a number")
        << 400 << QByteArray(R"({"error":{"message":"maximum context length is 8192 tokens","code":400}})") << json << server
        << "maximum context length is 8192 tokens" << true;
    // A bare error string, a top-level message, a detail string and an envelope inside a list are
    // all read for their words.
    QTest::newRow("404 error as a string") << 404 << QByteArray(R"({"error":"model \"llama9\" not found, try pulling it first"})")
                                           << json << "ai.error.modelNotFound"
                                           << "model \"llama9\" not found, try pulling it first" << false;
    QTest::newRow("422 message at the top")
        << 422 << QByteArray(R"({"object":"error","message":"temperature must be at most 2","type":"BadRequestError","code":422})")
        << json << server << "temperature must be at most 2" << true;
    QTest::newRow("422 detail") << 422 << QByteArray(R"({"detail":"Field required: messages"})") << json << server
                                << "Field required: messages" << true;
    QTest::newRow("400 in a list") << 400 << QByteArray(R"([{"error":{"code":400,"message":"API key not valid","status":"INVALID_ARGUMENT"}}])")
                                   << json << server << "API key not valid" << true;
    QTest::newRow("401 with words") << 401 << QByteArray(R"({"error":{"message":"No auth credentials found","code":401}})") << json
                                    << "ai.error.auth.generic" << "No auth credentials found" << false;
    QTest::newRow("429 with words") << 429 << QByteArray(R"({"error":{"message":"Rate limit reached for requests"}})") << json
                                    << "ai.error.rateLimited" << "Rate limit reached for requests" << true;
    // Plain text is taken as the words with its trailing line feed gone, while an HTML page gives
    // none.
    QTest::newRow("502 in plain text") << 502 << QByteArray("upstream connect error or disconnect/reset before headers\n")
                                       << QByteArray("text/plain; charset=utf-8") << server
                                       << "upstream connect error or disconnect/reset before headers" << true;
    QTest::newRow("502 page of a proxy") << 502 << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>")
                                         << QByteArray("text/html") << server << "" << true;
    // An empty body, or an envelope without a message, gives no words.
    QTest::newRow("503 without a body") << 503 << QByteArray() << json << server << "" << true;
    QTest::newRow("500 envelope without words") << 500 << QByteArray(R"({"error":{"type":"server_error"}})") << json << server
                                                << "" << true;
    // Runs of spaces, tabs and line breaks become one space, and the ends are trimmed.
    QTest::newRow("lines and tabs become spaces") << 500 << QByteArray(R"({"error":{"message":"  first line\n\tsecond  line \r\n"}})")
                                                  << json << server << "first line second line" << true;
    // A 2000-character message is cut to providerWordsLimit characters followed by an ellipsis.
    QTest::newRow("a message too long to show")
        << 500 << QByteArray(R"({"error":{"message":")" + QByteArray(2000, 'w') + R"("}})") << json << server
        << QString(ChatWire::providerWordsLimit, u'w') + QChar(0x2026) << true;
    // 408, 418 and 501 become a retryable server error, like other failing statuses without a
    // failure of their own.
    QTest::newRow("408") << 408 << QByteArray() << json << server << "" << true;
    QTest::newRow("418") << 418 << QByteArray() << json << server << "" << true;
    QTest::newRow("501") << 501 << QByteArray(R"({"error":{"message":"streaming is not implemented"}})") << json << server
                         << "streaming is not implemented" << true;
}

void ChatWireTest::failingStatusesInTheProvidersWords()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, key);
    QFETCH(QString, words);
    QFETCH(bool, retry);
    // The provider is openRouter throughout, and only a content-type header, in lower case, is
    // sent.
    const AIError mapped = OpenAICompatibleClient::map(status, body, AIProviderID::openRouter,
                                                       HttpHeaders{{"content-type", contentType}});
    QCOMPARE(mapped.messageKey(), key);
    QCOMPARE(mapped.providerMessage, words);
    // In these rows, server errors and rate limits are retryable, while authentication failures
    // and a missing model are not.
    QCOMPARE(mapped.isRetryable(), retry);
}

void ChatWireTest::retryAfter_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<double>("seconds"); // -1: absent
    // Only digits with at most one decimal point are accepted, and a leading dot is fine; signs,
    // spaces, letters, exponents, hex, commas, nan and infinity are all rejected.
    QTest::newRow("integer") << QByteArray("20") << 20.0;
    QTest::newRow("zero") << QByteArray("0") << 0.0;
    QTest::newRow("fraction") << QByteArray("0.25") << 0.25;
    QTest::newRow("leading dot") << QByteArray(".5") << 0.5;
    QTest::newRow("nan") << QByteArray("nan") << -1.0;
    QTest::newRow("inf") << QByteArray("inf") << -1.0;
    QTest::newRow("infinity") << QByteArray("Infinity") << -1.0;
    QTest::newRow("negative") << QByteArray("-5") << -1.0;
    QTest::newRow("plus sign") << QByteArray("+5") << -1.0;
    QTest::newRow("trailing letters") << QByteArray("12abc") << -1.0;
    QTest::newRow("space around") << QByteArray(" 12 ") << -1.0;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << -1.0;
    QTest::newRow("exponent") << QByteArray("1e3") << -1.0;
    QTest::newRow("comma decimal") << QByteArray("1,5") << -1.0;
    QTest::newRow("empty") << QByteArray() << -1.0;
    // Four hundred nines give no finite double, so input made only of digits is still rejected
    // when it overflows.
    QTest::newRow("too large to be finite") << QByteArray(400, '9') << -1.0;
}

void ChatWireTest::retryAfter()
{
    QFETCH(QByteArray, field);
    QFETCH(double, seconds);
    const std::optional<double> parsed = OpenAICompatibleClient::parseRetryAfter(field);
    // For rows expecting nothing, a value parsed anyway is printed in the failure message.
    if (seconds < 0)
        QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(-1))));
    else
        QCOMPARE(parsed.value_or(-1), seconds);
}

void ChatWireTest::transportMapping_data()
{
    QTest::addColumn<TransportError::Code>("code");
    QTest::addColumn<bool>("sawAnyResponse");
    QTest::addColumn<bool>("toThisComputer");
    QTest::addColumn<AIError>("expected");
    using C = TransportError::Code;
    // These six codes give the plain network failure whether or not a response was seen.
    for (C c : {C::notConnectedToInternet, C::cannotFindHost, C::cannotConnectToHost, C::dnsLookupFailed,
                C::secureConnectionFailed, C::other}) {
        // addRow formats the name with the code's number, because these rows come from a loop.
        QTest::addRow("code %d", int(c)) << c << false << false << AIError::networkUnavailable();
        QTest::addRow("code %d after a response", int(c)) << c << true << false << AIError::networkUnavailable();
    }
    // A reply cut short was heard, in part: it is not an unreachable provider.
    const AIError lost = AIError::networkUnavailable(NetworkFailure::connectionLost);
    // A lost connection gives its own failure however much was heard and wherever the provider
    // runs.
    QTest::newRow("connection lost") << C::networkConnectionLost << false << false << lost;
    QTest::newRow("connection lost after a response") << C::networkConnectionLost << true << false << lost;
    QTest::newRow("connection lost, this computer") << C::networkConnectionLost << true << true << lost;
    // Only a refusal by this computer itself says that its server is not running.
    QTest::newRow("refused by this computer") << C::cannotConnectToHost << false << true
                                              << AIError::networkUnavailable(NetworkFailure::localServerNotRunning);
    // Only cannotConnectToHost to this computer, the row above, means a local server not running;
    // a missing host there stays the plain failure.
    QTest::newRow("no such host, this computer") << C::cannotFindHost << false << true << AIError::networkUnavailable();
    // A time-out with nothing heard means the model did not respond, and once something was heard
    // it is a time-out.
    QTest::newRow("time-out, nothing heard") << C::timedOut << false << false << AIError::modelDidNotRespond();
    QTest::newRow("time-out after lines") << C::timedOut << true << false << AIError::timedOut();
    QTest::newRow("time-out, this computer") << C::timedOut << true << true << AIError::timedOut();
    QTest::newRow("cancelled") << C::cancelled << false << false << AIError::cancelled();
    // Each says what failed.
    QTest::newRow("untrusted certificate") << C::untrustedCertificate << false << false
                                           << AIError::networkUnavailable(NetworkFailure::untrustedCertificate);
    // An untrusted certificate and a refused redirection each carry their own network failure.
    QTest::newRow("redirection refused") << C::redirectRefused << true << false
                                         << AIError::networkUnavailable(NetworkFailure::redirectRefused);
    QTest::newRow("no HTTP, or a head past the bound") << C::badResponse << false << false << AIError::invalidResponse();
    // A connection closed before any byte counts as no response, to this computer or not.
    QTest::newRow("closed without a byte") << C::closedWithoutReply << false << false << AIError::modelDidNotRespond();
    QTest::newRow("closed without a byte, this computer") << C::closedWithoutReply << false << true
                                                          << AIError::modelDidNotRespond();
}

void ChatWireTest::transportMapping()
{
    QFETCH(TransportError::Code, code);
    QFETCH(bool, sawAnyResponse);
    QFETCH(bool, toThisComputer);
    QFETCH(AIError, expected);
    const AIError mapped = OpenAICompatibleClient::map(TransportError{code, 0}, sawAnyResponse, toThisComputer);
    QCOMPARE(mapped.description(), expected.description());
    // The description is compared before == so that a failing row prints which failure was chosen.
    QVERIFY(mapped == expected);
}

void ChatWireTest::endpoints_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("models");
    // endpoint appends the path after exactly one slash whether or not the base ends with one,
    // keeps the query after the new path, and leaves percent-encoding in the path as it was.
    QTest::newRow("no trailing slash") << "https://a.test/api/v1" << "https://a.test/api/v1/chat/completions" << "https://a.test/api/v1/models";
    QTest::newRow("trailing slash") << "https://a.test/api/v1/" << "https://a.test/api/v1/chat/completions" << "https://a.test/api/v1/models";
    QTest::newRow("root") << "http://127.0.0.1:11434" << "http://127.0.0.1:11434/chat/completions" << "http://127.0.0.1:11434/models";
    QTest::newRow("query kept") << "https://a.test/v1?key=x" << "https://a.test/v1/chat/completions?key=x" << "https://a.test/v1/models?key=x";
    QTest::newRow("encoded path kept") << "https://a.test/my%20models/v1" << "https://a.test/my%20models/v1/chat/completions" << "https://a.test/my%20models/v1/models";
}

void ChatWireTest::endpoints()
{
    QFETCH(QString, base);
    QFETCH(QString, chat);
    QFETCH(QString, models);
    // The FullyEncoded form keeps %20 as written, so the comparison sees the encoded path.
    QCOMPARE(OpenAICompatibleClient::endpoint(QUrl(base), "chat/completions").toString(QUrl::FullyEncoded), chat);
    QCOMPARE(OpenAICompatibleClient::endpoint(QUrl(base), "models").toString(QUrl::FullyEncoded), models);
}

// The macro builds a main that runs every private slot with only a core application and no GUI;
// the moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ChatWireTest)
#include "tst_ChatWire.moc"
