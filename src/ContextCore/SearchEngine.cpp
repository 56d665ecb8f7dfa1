/*
 * Holds the built-in search engines and turns a query into a search page address. Each engine is a
 * function-local static made on its first call; `all` copies them into a list in display order,
 * and `defaultEngine` picks one once from the current locale. `page` shortens and percent-encodes
 * the query through TranslationService, puts it into the template and keeps the result only if it
 * parses as an address.
 */
#include "ContextCore/SearchEngine.h"

#include "ContextCore/TranslationService.h"

const SearchEngine& SearchEngine::google()
{
    static const SearchEngine e{QStringLiteral("google"), QStringLiteral("https://www.google.com/search?q={query}")};
    return e;
}

const SearchEngine& SearchEngine::bing()
{
    static const SearchEngine e{QStringLiteral("bing"), QStringLiteral("https://www.bing.com/search?q={query}")};
    return e;
}

const SearchEngine& SearchEngine::baidu()
{
    static const SearchEngine e{QStringLiteral("baidu"), QStringLiteral("https://www.baidu.com/s?wd={query}")};
    return e;
}

const SearchEngine& SearchEngine::duckDuckGo()
{
    static const SearchEngine e{QStringLiteral("duckduckgo"), QStringLiteral("https://duckduckgo.com/?q={query}")};
    return e;
}

const QList<SearchEngine>& SearchEngine::all()
{
    static const QList<SearchEngine> engines{google(), bing(), baidu(), duckDuckGo()};
    return engines;
}

const SearchEngine& SearchEngine::defaultFor(const LocaleParts& locale)
{
    // The region is compared exactly with "CN"; any other region, an empty one included, gives
    // Google.
    return locale.regionCode == QStringLiteral("CN") ? baidu() : google();
}

const SearchEngine& SearchEngine::defaultEngine()
{
    // Worked out on the first call only; a later change of locale does not change the result.
    static const SearchEngine& e = defaultFor(LocaleParts::current());
    return e;
}

QString SearchEngine::displayName() const
{
    // Only ids are compared, so an engine that carries a built-in id with another template still
    // shows the built-in name.
    if (id == google().id)
        return QStringLiteral("Google");
    if (id == bing().id)
        return QStringLiteral("Bing");
    if (id == baidu().id)
        return QStringLiteral("百度");
    if (id == duckDuckGo().id)
        return QStringLiteral("DuckDuckGo");
    return id;
}

std::optional<WebPage> SearchEngine::page(const QString& query) const
{
    // Nothing when the query cannot be encoded within maximumQueryCharacters and
    // TranslationService::maximumEncodedBytes.
    const auto value =
        TranslationService::encodeValue(query, maximumQueryCharacters, TranslationService::maximumEncodedBytes);
    if (!value)
        return std::nullopt;
    QString address = urlTemplate;
    // Every "{query}" in the template is replaced, not only the first.
    address.replace(QStringLiteral("{query}"), value->encoded);
    const auto url = TranslationService::parseAddress(address);
    if (!url)
        return std::nullopt;
    // The encoder's character counts are passed on with the address.
    return WebPage{*url, value->characters, value->of};
}

std::optional<QUrl> SearchEngine::url(const QString& query) const
{
    const auto found = page(query);
    if (!found)
        return std::nullopt;
    return found->url;
}
