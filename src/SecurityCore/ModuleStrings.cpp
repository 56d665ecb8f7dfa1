/*
 * Looks up the modules' texts in JSON tables compiled into the resources. The language comes from
 * the list stored in the user defaults, else from the process environment. Tables load on the
 * first lookup of each module and language and stay in a process-wide cache. One mutex guards that
 * cache and the shared defaults pointer. A lookup falls back from the chosen language to English,
 * then to the key itself. Setting the defaults first moves a list stored under the former key to
 * the current one.
 */
#include "SecurityCore/ModuleStrings.h"

#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace ModuleStrings {
namespace {

// Guards `tables` and `languageDefaults`; `table` must be called with it held.
QMutex mutex;
std::shared_ptr<Platform::UserDefaults> languageDefaults;
QHash<QString, QHash<QString, QString>> tables; // "<module>/<language>" -> key -> text

// Builds a table once and caches it even when empty, so a module without files is not scanned
// again.
const QHash<QString, QString>& table(const QString& module, const QString& language)
{
    const QString id = module + u'/' + language;
    auto it = tables.find(id);
    if (it != tables.end())
        return *it;
    // A language's table may be split over "<language>.json" and "<topic>.<language>.json".
    QHash<QString, QString> t;
    const QDir folder(QStringLiteral(":/strings/") + module);
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        // Example: for "en", "en.json" and "menu.en.json" match, while "menu.zh-Hans.json" does
        // not. Files are read in name order, and a key in a later file overwrites an earlier one.
        if (name != language + QStringLiteral(".json") && !name.endsWith(u'.' + language + QStringLiteral(".json")))
            continue;
        QFile f(folder.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Text that is not JSON yields an empty object and adds nothing; a value that is not a
        // string becomes an empty text.
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        for (auto i = o.begin(); i != o.end(); ++i)
            t.insert(i.key(), i.value().toString());
    }
    return *tables.insert(id, t);
}

} // namespace

std::optional<QStringList> storedInterfaceLanguages(const Platform::UserDefaults& defaults)
{
    // Once the current key exists, the former one is no longer read.
    if (defaults.contains(interfaceLanguagesKey))
        return defaults.stringListValue(interfaceLanguagesKey);
    return defaults.stringListValue(formerInterfaceLanguagesKey);
}

void adoptFormerInterfaceLanguages(Platform::UserDefaults& defaults)
{
    if (!defaults.contains(formerInterfaceLanguagesKey))
        return;
    // The current key's list wins; the former key is removed either way.
    if (!defaults.contains(interfaceLanguagesKey))
        if (const auto former = defaults.stringListValue(formerInterfaceLanguagesKey))
            defaults.setStringList(interfaceLanguagesKey, *former);
    defaults.remove(formerInterfaceLanguagesKey);
}

void setUserDefaults(std::shared_ptr<Platform::UserDefaults> defaults)
{
    // The move happens before the lock and before the defaults are published to `currentLanguage`.
    if (defaults)
        adoptFormerInterfaceLanguages(*defaults);
    QMutexLocker lock(&mutex);
    languageDefaults = std::move(defaults);
}

std::shared_ptr<Platform::UserDefaults> userDefaults()
{
    QMutexLocker lock(&mutex);
    return languageDefaults;
}

QString languageFor(const QStringList& preferred)
{
    // Example: "zh_TW" becomes "zh-tw" and gives zh-Hant, "zh-Hans-TW" gives zh-Hans, and "fr" is
    // passed over for the next tag.
    for (const QString& tag : preferred) {
        const QString t = tag.toLower().replace(u'_', u'-');
        if (t == u"en" || t.startsWith(u"en-"))
            return QStringLiteral("en");
        if (t == u"zh" || t.startsWith(u"zh-")) {
            const QStringList parts = t.split(u'-');
            const bool traditional = parts.contains(u"hant")
                || (!parts.contains(u"hans") && (parts.contains(u"tw") || parts.contains(u"hk") || parts.contains(u"mo")));
            return traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
        }
    }
    return QStringLiteral("en");
}

QStringList systemLanguages(const QProcessEnvironment& environment)
{
    // "zh_TW.UTF-8@variant" is the language zh_TW.
    const auto language = [](const QString& locale) { return locale.section(u'.', 0, 0).section(u'@', 0, 0); };
    QStringList languages;
    // Example: "de:zh_TW.UTF-8" adds "de", then "zh_TW".
    for (const QString& entry : environment.value(QStringLiteral("LANGUAGE")).split(u':', Qt::SkipEmptyParts))
        if (const QString tag = language(entry); !tag.isEmpty())
            languages << tag;
    // After that list, the locale messages follow, by gettext's order of the variables; an empty
    // one counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString locale = environment.value(QString::fromLatin1(variable));
        if (locale.isEmpty())
            continue;
        if (const QString tag = language(locale); !tag.isEmpty())
            languages << tag;
        // Only the first non-empty variable counts, even when its tag comes out empty.
        break;
    }
    return languages;
}

const QStringList& systemLanguages()
{
    // Read at the first call; later changes to the environment are not seen.
    static const QStringList languages = systemLanguages(QProcessEnvironment::systemEnvironment());
    return languages;
}

QString currentLanguage()
{
    // The pointer is copied under the lock, and the defaults are read outside it.
    std::shared_ptr<Platform::UserDefaults> defaults;
    {
        QMutexLocker lock(&mutex);
        defaults = languageDefaults;
    }
    if (defaults) {
        // An empty stored list falls through to the system's languages.
        if (auto chosen = storedInterfaceLanguages(*defaults); chosen && !chosen->isEmpty())
            return languageFor(*chosen);
    }
    return languageFor(systemLanguages());
}

QString lookup(const QString& module, const QString& key, const QString& language)
{
    // Held across both table fetches, so concurrent lookups take turns.
    QMutexLocker lock(&mutex);
    const auto& primary = table(module, language);
    if (auto it = primary.constFind(key); it != primary.cend())
        return *it;
    const auto& english = table(module, QStringLiteral("en"));
    if (auto it = english.constFind(key); it != english.cend())
        return *it;
    // Missing in both tables: the key is shown as it is.
    return key;
}

QString lookup(const QString& module, const QString& key)
{
    return lookup(module, key, currentLanguage());
}

} // namespace ModuleStrings
