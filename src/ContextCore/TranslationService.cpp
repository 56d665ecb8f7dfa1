/*
 * Describes the translation target languages and the translation services, and builds the web
 * address that opens a selected text in a chosen service. Each target carries its own language
 * code for each service's code style, and each service holds a URL template with "{text}" and, for
 * some, "{target}" placeholders. The defaults for both come from the parts of a locale. page()
 * percent-encodes the text as UTF-8 within a grapheme and size limit, fills the template, and
 * parses the result into a URL.
 */
#include "ContextCore/TranslationService.h"

#include <QTextBoundaryFinder>

namespace {

// Only the display name arrives as a QString; the id and the two service codes are ASCII literals
// wrapped as Latin-1.
TranslationTarget target(const char* id, const QString& name, const char* google, const char* bing)
{
    return {QLatin1String(id), name, QLatin1String(google), QLatin1String(bing)};
}

} // namespace

const TranslationTarget& TranslationTarget::traditionalChinese()
{
    static const TranslationTarget t = target("zh-Hant", QStringLiteral("繁體中文"), "zh-TW", "zh-Hant");
    return t;
}

const TranslationTarget& TranslationTarget::simplifiedChinese()
{
    static const TranslationTarget t = target("zh-Hans", QStringLiteral("简体中文"), "zh-CN", "zh-Hans");
    return t;
}

const TranslationTarget& TranslationTarget::english()
{
    static const TranslationTarget t = target("en", QStringLiteral("English"), "en", "en");
    return t;
}

const TranslationTarget& TranslationTarget::japanese()
{
    static const TranslationTarget t = target("ja", QStringLiteral("日本語"), "ja", "ja");
    return t;
}

const TranslationTarget& TranslationTarget::korean()
{
    static const TranslationTarget t = target("ko", QStringLiteral("한국어"), "ko", "ko");
    return t;
}

const TranslationTarget& TranslationTarget::french()
{
    static const TranslationTarget t = target("fr", QStringLiteral("Français"), "fr", "fr");
    return t;
}

const TranslationTarget& TranslationTarget::german()
{
    static const TranslationTarget t = target("de", QStringLiteral("Deutsch"), "de", "de");
    return t;
}

const TranslationTarget& TranslationTarget::spanish()
{
    static const TranslationTarget t = target("es", QStringLiteral("Español"), "es", "es");
    return t;
}

// Later lookups scan the entries in this order; named() and defaultFor() return the first one
// whose id matches.
const QList<TranslationTarget>& TranslationTarget::all()
{
    static const QList<TranslationTarget> targets{traditionalChinese(), simplifiedChinese(), english(), japanese(),
                                                  korean(),             french(),            german(),  spanish()};
    return targets;
}

std::optional<TranslationTarget> TranslationTarget::named(const QString& id)
{
    for (const TranslationTarget& t : all()) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

// A "zh" locale gets simplified Chinese only with script "Hans"; any other script, or none, gives
// traditional Chinese. Other languages must equal a target id exactly, so "pt" falls back to
// English.
const TranslationTarget& TranslationTarget::defaultFor(const LocaleParts& locale)
{
    if (!locale.languageCode)
        return english();
    if (*locale.languageCode == u"zh")
        return locale.scriptCode == QStringLiteral("Hans") ? simplifiedChinese() : traditionalChinese();
    for (const TranslationTarget& t : all()) {
        if (t.id == *locale.languageCode)
            return t;
    }
    return english();
}

const TranslationTarget& TranslationTarget::defaultTarget()
{
    return defaultFor(LocaleParts::current());
}

const TranslationService& TranslationService::google()
{
    static const TranslationService s{QStringLiteral("google"), QStringLiteral("Google"),
                                      QStringLiteral("https://translate.google.com/?sl=auto&tl={target}&op=translate&text={text}"),
                                      CodeStyle::google};
    return s;
}

const TranslationService& TranslationService::bing()
{
    static const TranslationService s{QStringLiteral("bing"), QStringLiteral("Bing"),
                                      QStringLiteral("https://www.bing.com/translator/?text={text}&from=&to={target}"),
                                      CodeStyle::bing};
    return s;
}

const TranslationService& TranslationService::baidu()
{
    static const TranslationService s{QStringLiteral("baidu"), QStringLiteral("百度翻译"),
                                      QStringLiteral("https://fanyi.baidu.com/#auto/auto/{text}"), CodeStyle::automatic};
    return s;
}

const TranslationService& TranslationService::youdaoDictionary()
{
    static const TranslationService s{QStringLiteral("youdao-dict"), QStringLiteral("有道词典"),
                                      QStringLiteral("https://dict.youdao.com/result?word={text}&lang=auto"),
                                      CodeStyle::automatic};
    return s;
}

const QList<TranslationService>& TranslationService::all()
{
    static const QList<TranslationService> services{google(), bing(), baidu(), youdaoDictionary()};
    return services;
}

// An absent or unknown id gives the default service rather than none.
const TranslationService& TranslationService::named(const std::optional<QString>& id)
{
    if (id) {
        for (const TranslationService& s : all()) {
            if (s.id == *id)
                return s;
        }
    }
    return defaultService();
}

// Only region "CN" picks Baidu; any other region, or none, picks Google.
const TranslationService& TranslationService::defaultFor(const LocaleParts& locale)
{
    return locale.regionCode == QStringLiteral("CN") ? baidu() : google();
}

const TranslationService& TranslationService::defaultService()
{
    // The reference is bound once, on the first call, so later changes to the current locale do
    // not change the default.
    static const TranslationService& s = defaultFor(LocaleParts::current());
    return s;
}

// The automatic style yields an empty code. The Baidu and Youdao templates have no "{target}", so
// nothing is substituted for them.
QString TranslationService::code(CodeStyle style, const TranslationTarget& target)
{
    switch (style) {
    case CodeStyle::google: return target.google;
    case CodeStyle::bing: return target.bing;
    case CodeStyle::automatic: return QString();
    }
    Q_UNREACHABLE();
    return QString();
}

std::optional<WebPage> TranslationService::page(const QString& text, const TranslationTarget& target) const
{
    // The value is shortened to the limits rather than rejected; it is none only for invalid
    // UTF-16.
    const auto value = encodeValue(text, maximumTextCharacters, maximumEncodedBytes);
    if (!value)
        return std::nullopt;
    QString address = urlTemplate;
    address.replace(QStringLiteral("{text}"), value->encoded);
    // After the text: braces in the text are already encoded, so its own "{target}" stays.
    address.replace(QStringLiteral("{target}"), code(codeStyle, target));
    const auto url = parseAddress(address);
    if (!url)
        return std::nullopt;
    // The counts of kept and total characters let a caller tell that the text was cut.
    return WebPage{*url, value->characters, value->of};
}

std::optional<QUrl> TranslationService::url(const QString& text, const TranslationTarget& target) const
{
    const auto found = page(text, target);
    if (!found)
        return std::nullopt;
    return found->url;
}

// These are the unreserved characters of RFC 3986; every other byte is percent-encoded.
const QString& TranslationService::valueAllowed()
{
    static const QString allowed =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    return allowed;
}

namespace {

// Works on UTF-8 bytes, writing every byte outside the allowed set as %XX with upper-case hex. For
// example, "a b" becomes "a%20b" and "é" becomes "%C3%A9". The byte < 0x80 test keeps the Latin-1
// conversion to ASCII.
void appendEncoded(QString& out, QStringView text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 && TranslationService::valueAllowed().contains(QLatin1Char(char(byte)))) {
            out += QLatin1Char(char(byte));
        } else {
            out += u'%';
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xF]);
        }
    }
}

} // namespace

// Text with an unpaired surrogate is turned away instead of being encoded as replacement bytes.
std::optional<QString> TranslationService::encodeValue(const QString& text)
{
    if (!text.isValidUtf16())
        return std::nullopt;
    QString out;
    out.reserve(text.size() * 3);
    appendEncoded(out, text);
    return out;
}

// Encodes whole grapheme clusters, so a character is never split across the cut. Once one
// character fails to fit, no later character is appended, even a shorter one. "of" still counts
// every character. For example, "abc" with a limit of 2 characters gives "ab", with characters 2
// and of 3. The byte limit is checked against the encoded length, where each character is one
// ASCII byte.
std::optional<TranslationService::EncodedValue> TranslationService::encodeValue(const QString& text,
                                                                                qsizetype maximumCharacters,
                                                                                qsizetype maximumBytes)
{
    if (!text.isValidUtf16())
        return std::nullopt;
    EncodedValue value;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    bool full = false;
    // toNextBoundary() returns -1 at the end of the text, which ends the loop. An empty text gives
    // an empty value with both counts at 0.
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) {
        ++value.of;
        if (!full) {
            const qsizetype before = value.encoded.size();
            appendEncoded(value.encoded, QStringView(text).mid(start, end - start));
            if (value.characters + 1 > maximumCharacters || value.encoded.size() > maximumBytes) {
                value.encoded.truncate(before); // the character that does not fit, and all after it
                full = true;
            } else {
                ++value.characters;
            }
        }
        start = end;
    }
    return value;
}

std::optional<QUrl> TranslationService::parseAddress(const QString& address)
{
    // Tolerant parsing accepts the filled template; an address QUrl still finds invalid gives
    // none.
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}
