/*
 * Reads INI text into a map from "section/key" to the value bytes as written, turns one such value
 * into a string or a string into one, and writes a whole map back as text. Parsing goes line by
 * line through nextLine: a "[...]" line sets the prefix for the keys that follow, and each key is
 * decoded by unescapedKey. The value is kept escaped until stringOf decodes it through unescaped.
 * valueOf and appendEscapedKey produce the escapes that those readers undo. No function keeps
 * state between calls.
 */
#include "Platform/Desktop/IniFormat.h"

#include <QStringList>

namespace IniFormat {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only meaningful for a hex digit, so callers check isHexDigit first; any other byte falls through
// to the 'A' case.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// One logical line from `at` on: a line break inside quotes or after a backslash continues it, a
// ';' outside quotes ends it (what follows is a comment). `line` is its first byte and length;
// `equals`, the first '=' outside quotes, or -1. False at the end of the text.
bool nextLine(QByteArrayView data, qsizetype& at, qsizetype& start, qsizetype& length, qsizetype& equals)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equals = -1;
    start = at;
    // Leading blanks, line breaks included, are skipped, so empty lines never yield a line.
    while (start < size && isBlank(data[start]))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                // The break is left for the next call, which skips it as a leading blank.
                --i;
                break;
            }
        } else if (c == '\\') {
            // The escaped byte is taken with the backslash, so an escaped quote, '=' or ';'
            // neither toggles the quotes nor ends the line; after a CRLF or LFCR pair both bytes
            // go.
            if (i < size) {
                const char next = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                // A comment line: skipped with the blanks after it.
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isBlank(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                // The ';' is left at `at`, so the next call finds it first on its line and skips
                // it as a comment; for "a=1;x\nb=2" the first call yields "a=1" with equals 1, and
                // the second skips ";x" and yields "b=2".
                --i;
                break;
            }
        }
    }
    at = i;
    length = i - start;
    // Zero when only blanks and comments were left.
    return length > 0;
}

// A key as written: '\' stands for '/', "%XX" and "%UXXXX" for the character of that code.
QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString out;
    out.reserve(decoded.size());
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = decoded[i];
        if (c == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        // A '%' as the last character is kept as it is.
        if (c != u'%' || i == size - 1) {
            out += c;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded[i + 1] == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // Too few characters, or ones that are not hex, leave `ok` false; the '%' is then kept
        // literally and decoding resumes after it. "%41" gives 'A', "%U00E9" gives 'é'.
        const ushort code = first + digits > size ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// Inverse of unescapedKey: '/' becomes '\', letters, digits, '_', '-' and '.' stay, codes up to
// 0xFF become "%XX", others "%UXXXX". A space gives "%20", a backslash "%5C", so it reads back as
// itself and not as '/'.
void appendEscapedKey(const QString& key, QByteArray& out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                   || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c / 16];
            out += hex[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        }
    }
}

// `limit` protects the characters up to that length, those produced by escapes or quotes, from
// being chopped.
void chopTrailingBlanks(QString& text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

// The value unescaped: one string, or a list when a ',' stands outside quotes.
struct Unescaped {
    QString text;
    bool isList = false;
};

Unescaped unescaped(QByteArrayView value)
{
    Unescaped out;
    QString& text = out.text;
    const qsizetype size = value.size();
    bool inQuotes = false;
    bool quoted = false; // the current element was quoted: its blanks are its own
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < size && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    skipBlanks();
    // Trailing blanks at or before this length are kept: "abc\t " (escaped tab, then a space) ends
    // as "abc" plus a tab, not "abc".
    qsizetype chopLimit = 0;
    while (i < size) {
        const char c = value[i];
        if (c == '\\') {
            ++i;
            // A backslash (or "\x") that ends the value ends it as it stands, blanks and all.
            if (i >= size)
                return out;
            const char e = value[i++];
            switch (e) {
            case 'a': text += u'\a'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'v': text += u'\v'; break;
            case '"': text += u'"'; break;
            case '?': text += u'?'; break;
            case '\'': text += u'\''; break;
            case '\\': text += u'\\'; break;
            case 'x': {
                if (i >= size)
                    return out;
                // As many hex digits as follow are read; "\x" followed by none adds nothing.
                char16_t code = 0;
                if (i < size && isHexDigit(char16_t(uchar(value[i])))) {
                    while (i < size && isHexDigit(char16_t(uchar(value[i]))))
                        code = char16_t((code << 4) + hexValue(value[i++]));
                    text += QChar(code);
                }
                break;
            }
            case '\n':
            case '\r':
                // A line continued: the break goes, with its pair.
                if (i < size && (value[i] == '\n' || value[i] == '\r') && value[i] != e)
                    ++i;
                break;
            default:
                // An octal escape also reads every octal digit that follows: "\101" gives 'A'.
                if (e >= '0' && e <= '7') {
                    char16_t code = char16_t(e - '0');
                    while (i < size && value[i] >= '0' && value[i] <= '7')
                        code = char16_t((code << 3) + (value[i++] - '0'));
                    text += QChar(code);
                }
                // Any other escaped character is dropped.
                break;
            }
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            // A quote anywhere in the element keeps all its blanks at the end.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
        } else if (c == ',' && !inQuotes) {
            // A list: only a string is read as one here, so its elements need not be kept.
            out.isList = true;
            ++i;
            quoted = false;
            skipBlanks();
            text.clear();
            chopLimit = 0;
        } else {
            // A plain run goes up to the next backslash, quote or comma. A comma inside quotes
            // stops it too and is added alone on the next pass.
            qsizetype j = i + 1;
            while (j < size && value[j] != '\\' && value[j] != '"' && value[j] != ',')
                ++j;
            text += QString::fromUtf8(value.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        chopTrailingBlanks(text, chopLimit);
    return out;
}

} // namespace

Entries parse(QByteArrayView data)
{
    Entries entries;
    // A UTF-8 byte order mark is dropped before parsing.
    if (data.startsWith("\xef\xbb\xbf"))
        data = data.sliced(3);
    QString section; // "<section>/", empty for [General]
    qsizetype at = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
    while (nextLine(data, at, start, length, equals)) {
        const QByteArrayView line = data.sliced(start, length);
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            // A header with no ']' takes the rest of the line as its name.
            const QByteArray name = (close < 0 ? line.sliced(1) : line.sliced(1, close - 1)).toByteArray().trimmed();
            // "[General]" in any case is the section whose keys get no prefix. "[%General]" names
            // a section called "General", taken without key decoding.
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else {
                section = name.compare("%general", Qt::CaseInsensitive) == 0 ? QString::fromLatin1(name.mid(1))
                                                                              : unescapedKey(name);
                section += u'/';
            }
            continue;
        }
        // A line with no '=' outside quotes is neither a header nor a key and is ignored.
        if (equals < 0)
            continue;
        const QByteArray key = data.sliced(start, equals - start).toByteArray().trimmed();
        if (key.isEmpty())
            continue; // a value without a name, which nothing can ask for
        // The key is trimmed, the value is not: "key = v" stores " v", and its blanks are dropped
        // only when read through stringOf. Inserting replaces an earlier value of the same key.
        entries.insert(section + unescapedKey(key), data.sliced(equals + 1, start + length - equals - 1).toByteArray());
    }
    return entries;
}

std::optional<QString> stringOf(QByteArrayView value)
{
    Unescaped u = unescaped(value);
    if (u.isList)
        return std::nullopt;
    QString& s = u.text;
    // No '@' means no type marker: the decoded text is the string.
    if (!s.startsWith(u'@'))
        return s;
    if (s.endsWith(u')')) {
        // "@String(x)" gives "x".
        if (s.startsWith(QLatin1StringView("@String(")))
            return s.sliced(8).chopped(1);
        for (const char* other : {"@ByteArray(", "@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
            if (s.startsWith(QLatin1StringView(other)))
                return std::nullopt;
        if (s == u"@Invalid()")
            return std::nullopt;
    }
    // "@@x" is the escaped form valueOf writes for "@x".
    if (s.startsWith(QLatin1StringView("@@")))
        return s.sliced(1);
    return s;
}

QByteArray valueOf(const QString& textIn)
{
    // A string that begins with '@' would read as another type: it is marked with one more.
    const QString text = textIn.startsWith(u'@') ? u'@' + textIn : textIn;
    QByteArray out;
    out.reserve(text.size() * 3 / 2 + 2);
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    qsizetype plainFrom = -1; // a run of characters written as they are, in UTF-8
    // A run of characters that need no escape is appended as UTF-8 in one piece when an escape or
    // the end interrupts it.
    const auto flush = [&](qsizetype to) {
        if (plainFrom >= 0)
            out += QStringView(text).sliced(plainFrom, to - plainFrom).toUtf8();
        plainFrom = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A ';' would start a comment and a ',' a list when read back, so the whole value gets
        // quotes.
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfHex && isHexDigit(c)) {
            // A digit after "\0" or "\x.." would be read as part of that code.
            flush(i);
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHex = false;
        const char* escape = nullptr;
        switch (c) {
        case '\0': escape = "\\0"; escapeNextIfHex = true; break;
        case '\a': escape = "\\a"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\v': escape = "\\v"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: break;
        }
        if (escape) {
            flush(i);
            out += escape;
        } else if (c <= 0x1F) {
            flush(i);
            out += "\\x" + QByteArray::number(c, 16);
            escapeNextIfHex = true;
        } else if (plainFrom < 0) {
            plainFrom = i;
        }
    }
    flush(text.size());
    // Leading or trailing spaces would be stripped by unescaped unless quoted.
    if (needsQuotes || out.startsWith(' ') || out.endsWith(' ')) {
        out.prepend('"');
        out += '"';
    }
    return out;
}

QByteArray text(const Entries& entries)
{
    // Section by section; a key of [General] has no '/'.
    QMap<QString, QList<Entries::const_iterator>> sections;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        // The section is the text before the first '/': "a/b/c" goes under [a] as key "b\c". Keys
        // with no '/' gather under the empty name, which QMap sorts first.
        sections[slash < 0 ? QString() : it.key().left(slash)].append(it);
    }
    QByteArray out;
    bool first = true;
    for (auto s = sections.cbegin(); s != sections.cend(); ++s) {
        if (!first)
            out += '\n';
        first = false;
        if (s.key().isEmpty()) {
            out += "[General]\n";
        } else if (s.key().compare(u"general", Qt::CaseInsensitive) == 0) {
            // A section named "general" is written as "[%General]" so that parse does not read its
            // keys as keys with no section.
            out += "[%General]\n";
        } else {
            out += '[';
            appendEscapedKey(s.key(), out);
            out += "]\n";
        }
        for (const auto& it : s.value()) {
            const qsizetype slash = it.key().indexOf(u'/');
            appendEscapedKey(slash < 0 ? it.key() : it.key().mid(slash + 1), out);
            out += '=';
            // The value goes out as stored, already escaped, so values read by parse are written
            // back byte for byte.
            out += it.value();
            out += '\n';
        }
    }
    return out;
}

} // namespace IniFormat
