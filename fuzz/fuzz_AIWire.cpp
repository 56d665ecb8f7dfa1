// Feeds arbitrary bytes to what reads a provider's replies and an action library file: the
// stream's line reader and line rule, the error envelope, the model list and the library decoder.
// Beyond crashes and undefined behaviour it checks that the lines do not depend on how the bytes
// were cut into packets, that no line holds a break or exceeds the cap, that a piece is never
// empty, that a line read from its bytes gives the event its text gives, that the event reader
// gives, however the body is cut, the events of those lines, and that every library that decodes
// is written to data that decodes to the same library.
//
// The first byte chooses the packet size; the rest is the body.

#include "AIProviders/AIActionLibrary.h"
#include "AIProviders/ChatWire.h"

#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qsizetype lineCap = 4096;

[[noreturn]] void failWith(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Read {
    QList<QByteArray> lines;
    bool overflowed = false;
};

// `whole`: false leaves an unfinished last line unread, as the event reader does.
Read readLines(const QByteArray& body, qsizetype packet, bool whole = true)
{
    Read read;
    SSELineReader reader(lineCap);
    const auto take = [&read](QByteArrayView line) {
        if (line.contains('\n') || line.contains('\r'))
            failWith("a line holds a line break");
        if (line.size() > lineCap)
            failWith("a line exceeds the cap");
        read.lines.append(line.toByteArray());
        return true;
    };
    bool going = true;
    for (qsizetype i = 0; going && i < body.size(); i += packet)
        going = reader.feed(body.mid(i, packet), take);
    if (going && whole)
        reader.finish(take);
    read.overflowed = reader.overflowed();
    return read;
}

QString describe(SSEEventReader::Kind kind, const QString& piece, const SSEEnding& ending)
{
    return (kind == SSEEventReader::Kind::none   ? QStringLiteral("-")
            : kind == SSEEventReader::Kind::done ? QStringLiteral("done")
                                                 : QStringLiteral("delta:") + piece)
           + QStringLiteral("/%1:%2").arg(int(ending.kind)).arg(ending.message);
}

// The events of the body read by the event reader, `packet` bytes at a time, each packet in a
// buffer of its own; "-" for a line without one.
QList<QString> readEvents(const QByteArray& body, qsizetype packet, bool& overflowed)
{
    QList<QString> events;
    SSEEventReader reader(lineCap);
    const auto event = [&events, &reader](SSEEventReader::Kind kind, const QString& piece) {
        if (kind == SSEEventReader::Kind::piece && piece.isEmpty())
            failWith("an empty piece from the event reader");
        events.append(describe(kind, piece, reader.ending()));
        return true;
    };
    bool going = true;
    for (qsizetype i = 0; going && i < body.size(); i += packet)
        going = reader.feed(body.mid(i, packet), event);
    if (going)
        reader.finish();
    overflowed = reader.overflowed();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype packet = 1 + data[0] % 97;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    const Read whole = readLines(body, body.size() + 1);
    const Read cut = readLines(body, packet);
    if (whole.overflowed != cut.overflowed)
        failWith("an overlong line depends on the packets");
    if (!whole.overflowed && whole.lines != cut.lines)
        failWith("the lines depend on the packets");

    // The events of the lines that came whole, each with what it says of the reply's end.
    QList<QString> expected;
    const Read complete = readLines(body, packet, false);
    for (const QByteArray& line : complete.lines) {
        const QString text = QString::fromUtf8(line);
        const std::optional<SSEEvent> event = parseSSELine(text);
        const SSEEventReader::Kind kind = !event ? SSEEventReader::Kind::none
                                          : event->isDone() ? SSEEventReader::Kind::done
                                                            : SSEEventReader::Kind::piece;
        expected.append(describe(kind, event && event->text() ? *event->text() : QString(), parseSSEEnding(text)));
    }
    for (const qsizetype size : {body.size() + 1, packet}) {
        bool overflowed = false;
        if (readEvents(body, size, overflowed) != expected || overflowed != cut.overflowed)
            failWith("the event reader gives other events than the lines");
    }

    for (const QByteArray& line : cut.lines) {
        const std::optional<SSEEvent> event = parseSSELine(QString::fromUtf8(line));
        if (event && event->text() && event->text()->isEmpty())
            failWith("an empty piece");
        // Decoding the text drops a byte order mark before the field name.
        if (event && !line.startsWith("data:") && !line.startsWith("\xef\xbb\xbf" "data:"))
            failWith("an event from a line that is not data");
        if (parseSSELineUtf8(line) != event)
            failWith("a line read from its bytes gives another event than its text");
    }

    (void)ChatWire::errorMessage(body);
    if (const auto list = ChatWire::decodeModelList(body)) {
        for (const auto& model : list->data)
            (void)model.id.size();
    }

    if (const auto library = AIActionLibrary::decode(body)) {
        if (library->actions.isEmpty() || library->formatVersion > AIActionLibrary::currentFormatVersion)
            failWith("a library that should have been refused");
        const auto again = AIActionLibrary::decode(library->encoded());
        if (!again || !(*again == *library))
            failWith("a library does not survive writing and reading");
    }
    return 0;
}
