/*
 * Checks the pure address-building code that turns a selected text into a search or translation
 * web address, and the locale parsing that picks default engines, services and target languages.
 * The engine and service tables are compared in a fixed order, so reordering them fails `tables`.
 * Each address case goes through the helper `encoded`, which turns a missing address into a
 * printable marker. Long texts are checked against both `page()` and `url()`, which must agree on
 * the shortened address. Locale cases parse an identifier into parts and feed those parts to each
 * `defaultFor`.
 */
#include "ContextCore/LocaleParts.h"
#include "ContextCore/SearchEngine.h"
#include "ContextCore/TranslationService.h"

#include <QtTest>
#include <QUrlQuery>

namespace {

QString encoded(const std::optional<QUrl>& url)
{
    return url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("<none>");
}

} // namespace

class TestWebSearch : public QObject {
    Q_OBJECT

private slots:
    void tables()
    {
        QStringList ids;
        QStringList names;
        for (const SearchEngine& e : SearchEngine::all()) {
            ids << e.id;
            names << e.displayName();
            QVERIFY(e.urlTemplate.startsWith(u"https://"));
            QVERIFY(e.urlTemplate.contains(u"{query}"));
        }
        // The order matters as well as the members: a new engine or a reordered table changes this
        // list.
        QCOMPARE(ids, QStringList({"google", "bing", "baidu", "duckduckgo"}));
        QCOMPARE(names, QStringList({"Google", "Bing", QStringLiteral("百度"), "DuckDuckGo"}));
        // An engine outside the built-in table falls back to its id as its display name.
        QCOMPARE((SearchEngine{QStringLiteral("custom"), QStringLiteral("https://x/?q={query}")}).displayName(),
                 QStringLiteral("custom"));

        ids.clear();
        for (const TranslationService& s : TranslationService::all())
            ids << s.id;
        QCOMPARE(ids, QStringList({"google", "bing", "baidu", "youdao-dict"}));
        ids.clear();
        for (const TranslationTarget& t : TranslationTarget::all())
            ids << t.id;
        QCOMPARE(ids, QStringList({"zh-Hant", "zh-Hans", "en", "ja", "ko", "fr", "de", "es"}));
    }

    void searchAddress_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        // The space becomes %20, not '+'. The '&' becomes %26, so it cannot end the q parameter
        // early.
        QTest::newRow("space and ampersand") << "google" << "a b&c" << "https://www.google.com/search?q=a%20b%26c";
        QTest::newRow("chinese by byte") << "google" << QStringLiteral("中文")
                                         << "https://www.google.com/search?q=%E4%B8%AD%E6%96%87";
        // Each of '+', '/', '#' and '%' would change how the address is read if left bare, so each
        // is encoded here: '+' as a space, '/' as a path step, '#' as the start of a fragment, '%'
        // as the start of an escape.
        QTest::newRow("plus, slash, hash, percent") << "bing" << "1+1/2#3%"
                                                    << "https://www.bing.com/search?q=1%2B1%2F2%233%25";
        // RFC 3986's unreserved characters are left as they are.
        QTest::newRow("unreserved stay") << "baidu" << "Az09-._~" << "https://www.baidu.com/s?wd=Az09-._~";
        QTest::newRow("empty query") << "google" << "" << "https://www.google.com/search?q=";
        QTest::newRow("duckduckgo") << "duckduckgo" << "x y" << "https://duckduckgo.com/?q=x%20y";
        // A lone high surrogate cannot be encoded as UTF-8, so no address is made at all.
        QTest::newRow("unpaired surrogate") << "google" << QString(QChar(0xD800)) << "<none>";
    }
    void searchAddress()
    {
        QFETCH(QString, engine);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        // Finds the table entry by id; a row naming an unknown engine fails at the next check
        // instead of dereferencing end().
        const auto it = std::find_if(SearchEngine::all().begin(), SearchEngine::all().end(),
                                     [&](const SearchEngine& e) { return e.id == engine; });
        QVERIFY(it != SearchEngine::all().end());
        QCOMPARE(encoded(it->url(query)), expected);
    }

    void everyPlaceholderIsReplaced()
    {
        // Both occurrences of {query} are substituted, not just the first.
        const SearchEngine twice{QStringLiteral("t"), QStringLiteral("https://example.com/{query}?again={query}")};
        QCOMPARE(encoded(twice.url(QStringLiteral("a b"))), QStringLiteral("https://example.com/a%20b?again=a%20b"));
        // A template whose host holds a space does not give a valid URL, so url() answers none.
        const SearchEngine broken{QStringLiteral("b"), QStringLiteral("https://exa mple.com/?q={query}")};
        QCOMPARE(encoded(broken.url(QStringLiteral("x"))), QStringLiteral("<none>"));
    }

    // A text longer than a page takes goes in as far as it fits: whole user-perceived characters
    // (never half of one, nor of its encoding), at most the page's box and 8,000 bytes encoded.
    void longTextsAreCutAtACharacter_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("character"); // repeated
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("sent");
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 18 bytes, 54 encoded
        // 'a' encodes to one byte, so only the box binds: 2048 for search, 5000 for translation.
        QTest::newRow("search, all of a query that fits") << true << "a" << 2048 << 2048;
        QTest::newRow("search, one character over the box") << true << "a" << 2049 << 2048;
        QTest::newRow("translation, all of a text that fits") << false << "a" << 5000 << 5000;
        QTest::newRow("translation, one character over the box") << false << "a" << 5001 << 5000;
        // Each '中' encodes to 9 characters: 888 × 9 = 7,992, and one more would make 8,001, over
        // 8,000.
        QTest::newRow("search, Chinese to the encoded bound") << true << QStringLiteral("中") << 20000 << 888;
        // The family cluster is 54 encoded characters: 148 × 54 = 7,992, and 149 would make 8,046.
        QTest::newRow("translation, clusters kept whole") << false << family << 1000 << 148;
        // 'e' plus the combining accent encodes to 1 + 6 = 7 characters: 1142 × 7 = 7,994. That is
        // 2,284 UTF-16 units but only 1142 characters, so the 2048 box counts user-perceived
        // characters, not code units.
        QTest::newRow("search, a letter with its accent kept whole") << true << QStringLiteral("e\u0301") << 5000 << 1142;
    }
    void longTextsAreCutAtACharacter()
    {
        QFETCH(bool, search);
        QFETCH(QString, character);
        QFETCH(int, count);
        QFETCH(int, sent);
        const QString text = character.repeated(count);
        const auto page = search ? SearchEngine::google().page(text)
                                 : TranslationService::google().page(text, TranslationTarget::english());
        QVERIFY(page);
        QCOMPARE(page->charactersSent, qsizetype(sent));
        QCOMPARE(page->charactersSelected, qsizetype(count));
        QCOMPARE(page->isShortened(), sent < count);
        // Decoding the parameter and expecting exactly `sent` copies shows that the cut fell
        // between characters, not inside one.
        const QString value = QUrlQuery(page->url).queryItemValue(search ? "q" : "text", QUrl::FullyDecoded);
        QCOMPARE(value, character.repeated(sent));
        // The whole address, with host and other parameters, stays below 8,100 encoded characters.
        QVERIFY(page->url.toString(QUrl::FullyEncoded).size() < 8100);
        // url() gives the same shortened address as page(), not a longer or failed one.
        QCOMPARE(search ? SearchEngine::google().url(text) : TranslationService::google().url(text, TranslationTarget::english()),
                 std::optional(page->url));
    }

    void translationAddress_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Google takes region-style codes: zh-Hans is sent as zh-CN and zh-Hant as zh-TW.
        QTest::newRow("google, simplified") << "google" << "zh-Hans" << "a b"
                                            << "https://translate.google.com/?sl=auto&tl=zh-CN&op=translate&text=a%20b";
        QTest::newRow("google, traditional") << "google" << "zh-Hant" << "x"
                                             << "https://translate.google.com/?sl=auto&tl=zh-TW&op=translate&text=x";
        QTest::newRow("bing, simplified") << "bing" << "zh-Hans" << "x"
                                          << "https://www.bing.com/translator/?text=x&from=&to=zh-Hans";
        // Text that looks like the {target} placeholder is encoded literally and is not replaced
        // by the target code.
        QTest::newRow("bing, text holding the placeholder")
            << "bing" << "ja" << "{target}" << "https://www.bing.com/translator/?text=%7Btarget%7D&from=&to=ja";
        // Baidu and Youdao put the text in fixed positions and use no target code at all.
        QTest::newRow("baidu ignores the target") << "baidu" << "zh-Hans" << QStringLiteral("中")
                                                  << "https://fanyi.baidu.com/#auto/auto/%E4%B8%AD";
        QTest::newRow("youdao ignores the target") << "youdao-dict" << "fr" << "a&b"
                                                   << "https://dict.youdao.com/result?word=a%26b&lang=auto";
        QTest::newRow("empty text") << "google" << "en" << ""
                                    << "https://translate.google.com/?sl=auto&tl=en&op=translate&text=";
    }
    void translationAddress()
    {
        QFETCH(QString, service);
        QFETCH(QString, target);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto t = TranslationTarget::named(target);
        QVERIFY(t);
        QCOMPARE(TranslationService::named(service).id, service);
        QCOMPARE(encoded(TranslationService::named(service).url(text, *t)), expected);
    }

    void codes()
    {
        const auto& zh = TranslationTarget::simplifiedChinese();
        QCOMPARE(TranslationService::code(TranslationService::CodeStyle::google, zh), QStringLiteral("zh-CN"));
        QCOMPARE(TranslationService::code(TranslationService::CodeStyle::bing, zh), QStringLiteral("zh-Hans"));
        // The automatic style gives an empty code for any target.
        QCOMPARE(TranslationService::code(TranslationService::CodeStyle::automatic, zh), QString());
    }

    void lookups()
    {
        QVERIFY(!TranslationTarget::named(QStringLiteral("pt")));
        // Target lookup is case-sensitive: "ZH-HANS" does not find zh-Hans.
        QVERIFY(!TranslationTarget::named(QStringLiteral("ZH-HANS")));
        QCOMPARE(TranslationTarget::named(QStringLiteral("ko"))->displayName, QStringLiteral("한국어"));
        // Service lookup never fails: no id or an unknown id gives the default service.
        QCOMPARE(TranslationService::named(std::nullopt), TranslationService::defaultService());
        QCOMPARE(TranslationService::named(QStringLiteral("deepl")), TranslationService::defaultService());
        QCOMPARE(TranslationService::named(QStringLiteral("youdao-dict")), TranslationService::youdaoDictionary());
    }

    void localeParts_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("region");
        QTest::newRow("language only") << "zh" << "zh" << "" << "";
        QTest::newRow("bcp47 with script") << "zh-Hant-TW" << "zh" << "Hant" << "TW";
        // Underscores separate parts as hyphens do.
        QTest::newRow("underscores") << "zh_Hans_CN" << "zh" << "Hans" << "CN";
        // The encoding after '.' and the modifier after '@' are dropped, leaving language and
        // region.
        QTest::newRow("posix with encoding") << "en_US.UTF-8" << "en" << "" << "US";
        QTest::newRow("modifier") << "de_DE@euro" << "de" << "" << "DE";
        // A three-digit UN M.49 region is taken as a region, not as a script.
        QTest::newRow("numeric region") << "es-419" << "es" << "" << "419";
        // The POSIX "C" locale yields no language, script or region.
        QTest::newRow("C") << "C" << "" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "";
    }
    void localeParts()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, language);
        QFETCH(QString, script);
        QFETCH(QString, region);
        const LocaleParts parts = LocaleParts::fromIdentifier(identifier);
        QCOMPARE(parts.languageCode.value_or(QString()), language);
        QCOMPARE(parts.scriptCode.value_or(QString()), script);
        QCOMPARE(parts.regionCode.value_or(QString()), region);
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("target");
        QTest::newRow("mainland") << "zh_Hans_CN" << "baidu" << "baidu" << "zh-Hans";
        // Region CN alone selects Baidu, whatever the language; the target still follows the
        // language.
        QTest::newRow("english in CN") << "en_CN" << "baidu" << "baidu" << "en";
        QTest::newRow("taiwan") << "zh_Hant_TW" << "google" << "google" << "zh-Hant";
        // Chinese with neither script nor region falls to Traditional.
        QTest::newRow("chinese without script or region") << "zh" << "google" << "google" << "zh-Hant";
        QTest::newRow("hans without region") << "zh-Hans" << "google" << "google" << "zh-Hans";
        QTest::newRow("japanese") << "ja_JP" << "google" << "google" << "ja";
        // A language with no matching target falls back to English.
        QTest::newRow("portuguese has no target") << "pt_BR" << "google" << "google" << "en";
        QTest::newRow("no language") << "" << "google" << "google" << "en";
    }
    void defaults()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, engine);
        QFETCH(QString, service);
        QFETCH(QString, target);
        const LocaleParts parts = LocaleParts::fromIdentifier(identifier);
        QCOMPARE(SearchEngine::defaultFor(parts).id, engine);
        QCOMPARE(TranslationService::defaultFor(parts).id, service);
        QCOMPARE(TranslationTarget::defaultFor(parts).id, target);
    }

    void currentLocaleTakesTheSystemsScript()
    {
        // A system locale names its script even when the identifier did not: zh_CN is Hans.
        const LocaleParts parts = LocaleParts::fromLocale(QLocale(QStringLiteral("zh_CN")));
        QCOMPARE(parts.scriptCode, QStringLiteral("Hans"));
        QCOMPARE(parts.regionCode, QStringLiteral("CN"));
        QCOMPARE(TranslationTarget::defaultFor(parts), TranslationTarget::simplifiedChinese());
        // The C locale gives English as the target.
        QCOMPARE(TranslationTarget::defaultFor(LocaleParts::fromLocale(QLocale::c())), TranslationTarget::english());
    }
};

QTEST_GUILESS_MAIN(TestWebSearch)
#include "tst_WebSearch.moc"
