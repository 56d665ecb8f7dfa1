#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

// The user-visible texts of the modules. Each module has one lookup function (`XStrings::string`)
// over its own tables ("Resources/<language>.json", or split by topic as
// "Resources/<topic>.<language>.json"; compiled in under ":/strings/<Module>/").
// A key is looked up in the interface language, then in English, and yields itself when missing.
namespace ModuleStrings {

inline const QStringList languages{QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant")};

// Where the interface language chosen in the settings is stored: a list of one language.
inline const QString interfaceLanguagesKey = QStringLiteral("interface.languages");
// Where earlier builds stored it, under the other system's name; read only while the key above
// is absent, and moved to it when the defaults are set.
inline const QString formerInterfaceLanguagesKey = QStringLiteral("AppleLanguages");

// The list stored under either key, the current one first; none when neither holds a list.
std::optional<QStringList> storedInterfaceLanguages(const Platform::UserDefaults& defaults);
// Moves a list stored under the former key to the current one, once.
void adoptFormerInterfaceLanguages(Platform::UserDefaults& defaults);

// The defaults whose stored languages choose the interface language; without them, or when
// nothing is stored, the system's preferred languages decide. Adopts the former key's list.
void setUserDefaults(std::shared_ptr<Platform::UserDefaults> defaults);
std::shared_ptr<Platform::UserDefaults> userDefaults();

// The first of the preferred languages that has tables; English when none has.
QString languageFor(const QStringList& preferred);
// The system's languages, most preferred first: the list in LANGUAGE, then the locale of LC_ALL,
// LC_MESSAGES or LANG (the first one set), each without its codeset and modifier ("zh_TW").
QStringList systemLanguages(const QProcessEnvironment& environment);
// Of this process, read once.
const QStringList& systemLanguages();
// The chosen language when one is stored, else the first of the system's languages that is
// English or Chinese, else English.
QString currentLanguage();

QString lookup(const QString& module, const QString& key);
QString lookup(const QString& module, const QString& key, const QString& language);

} // namespace ModuleStrings
