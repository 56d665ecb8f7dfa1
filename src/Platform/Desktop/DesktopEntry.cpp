/*
 * Parses and writes pieces of the desktop entry format, keeping no state between calls. readGroup
 * takes the keys of the main group from a read capped at maximumSize. unescapeValue and
 * escapeValue convert string values to and from their escaped form. execArgument quotes one
 * command argument for writing, and splitExec splits an unescaped Exec value back into arguments.
 */
#include "Platform/Desktop/DesktopEntry.h"

namespace DesktopEntry {
namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Without the blanks and tabs at both ends (and the line break of a line as read).
QString trimBlanks(QString text)
{
    // A file with CRLF line ends keeps its '\r' after the split on '\n', so it is dropped here
    // along with the blanks.
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == u'\n' || text.back() == u'\r'))
        text.chop(1);
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    return text.mid(start);
}

} // namespace

std::optional<QHash<QString, QString>> readGroup(const QString& path, StateFile::Links links)
{
    // An entry is a few KiB: a pipe or a device in its place is not waited on, nor read for ever.
    const auto bytes = StateFile::read(path, maximumSize, links);
    if (!bytes)
        return std::nullopt;
    QHash<QString, QString> keys;
    bool found = false;
    bool inGroup = false;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QString line = trimBlanks(QString::fromUtf8(raw));
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // A second group header ends the scan, so keys of later groups never leak in. For
            // example, "[Desktop Entry]\nName=A\n[Desktop Action x]\nName=B" yields only Name=A.
            if (inGroup)
                break;
            // Only a line that is exactly the header opens the group; any other group seen before
            // it keeps inGroup false.
            inGroup = line == u"[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // eq is -1 when the line has no '=' and 0 when the key is empty; both lines are skipped.
        if (eq <= 0)
            continue;
        const QString key = trimBlanks(line.left(eq));
        if (!keys.contains(key))
            keys.insert(key, trimBlanks(line.mid(eq + 1)));
    }
    // found tells a file without the group (none) apart from a group with no keys (an empty hash).
    if (!found)
        return std::nullopt;
    return keys;
}

QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value is kept as it stands.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        // An unknown escape keeps its backslash, so "\;" stays "\;".
        default: out += c; out += n; break;
        }
    }
    return out;
}

QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        // Only spaces at either end become \s, so " a b " becomes "\sa b\s" and a value of a
        // single space becomes "\s".
        case ' ': out += i == 0 || i + 1 == value.size() ? QStringLiteral("\\s") : QStringLiteral(" "); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral("\"'\\><~|&;$*?#()`");
    // An empty argument is quoted so that it reads back as "" instead of vanishing.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || c.isSpace() || reserved.contains(c);

    QString out;
    if (needsQuotes) {
        out += u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                out += u'\\';
            out += c;
        }
        out += u'"';
    } else {
        out = argument;
    }
    // The % is doubled after quoting so that no field code can form: "50%" becomes "50%%", and "a
    // b%" becomes "\"a b%%\"".
    out.replace(u'%', QStringLiteral("%%"));
    return out;
}

std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList args;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else if (c == u'\\' && i + 1 < exec.size())
                current += exec[++i];
            else
                current += c;
            continue;
        }
        if (c == u'"') {
            // A quote may start in the middle of a token, so ab"c d" gives "abc d"; "" alone gives
            // an empty argument because inArgument is set.
            quoted = true;
            inArgument = true;
        } else if (c == u' ' || c == u'\t') {
            // Runs of blanks push nothing extra, because inArgument is false after the first one.
            if (inArgument)
                args << current;
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // An open quote at the end makes the whole value unreadable, not just its last argument.
    if (quoted)
        return std::nullopt;
    if (inArgument)
        args << current;
    return args;
}

} // namespace DesktopEntry
