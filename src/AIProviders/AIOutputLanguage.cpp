/*
 * Converts an output-language choice between the string kept in settings, JSON, and the wording
 * used in a request. The choice follows the selection, follows the interface, or names an explicit
 * code. In settings these are "selection", "interface" or the code itself. In JSON they are
 * one-key objects named followSelection, followInterface and explicit, where the explicit code
 * sits under the unlabelled key.
 */
#include "AIProviders/AIOutputLanguage.h"

#include "ContextCore/TranslationService.h"
#include "SecurityCore/ModuleStrings.h"

#include <QLocale>

namespace {
// The JSON names, which differ from the words stored in settings.
const QString followSelectionName = QStringLiteral("followSelection");
const QString followInterfaceName = QStringLiteral("followInterface");
const QString explicitName = QStringLiteral("explicit");

// The name of the interface's language in that language: the one chosen in the settings, else
// the system's.
QString interfaceLanguageName()
{
    // A default QLocale starts from the system locale; the first language chosen in the settings
    // replaces it when one is stored.
    QLocale current;
    if (const auto defaults = ModuleStrings::userDefaults())
        if (const auto chosen = ModuleStrings::storedInterfaceLanguages(*defaults); chosen && !chosen->isEmpty())
            current = QLocale(chosen->first());
    QLocale::Language language = current.language();
    if (language == QLocale::C || language == QLocale::AnyLanguage || language == QLocale::English)
        return QStringLiteral("English");
    // The language and its script without the territory: "English", not "American English", and
    // Traditional Chinese stays Traditional.
    const QString name = QLocale(language, current.script(), QLocale::AnyTerritory).nativeLanguageName();
    // An empty native name, for a language the locale data cannot name, falls back to "English".
    return name.isEmpty() ? QStringLiteral("English") : name;
}
} // namespace

AIOutputLanguage AIOutputLanguage::fromSetting(const QString& setting)
{
    // Any string other than the two words is taken as an explicit language code.
    if (setting == QLatin1String("selection"))
        return followSelection();
    if (setting == QLatin1String("interface"))
        return followInterface();
    return explicitLanguage(setting);
}

QString AIOutputLanguage::settingValue() const
{
    if (std::holds_alternative<FollowSelection>(value))
        return QStringLiteral("selection");
    if (std::holds_alternative<FollowInterface>(value))
        return QStringLiteral("interface");
    return std::get<Explicit>(value).code;
}

QString AIOutputLanguage::languageDescription() const
{
    // A phrase rather than a language name: following the selection has no single language to
    // name.
    if (std::holds_alternative<FollowSelection>(value))
        return QStringLiteral("the same language as the input");
    if (std::holds_alternative<FollowInterface>(value))
        return interfaceLanguageName();
    const QString& code = std::get<Explicit>(value).code;
    // A code that TranslationTarget knows gives its display name; an unknown code is returned
    // unchanged.
    if (const auto target = TranslationTarget::named(code))
        return target->displayName;
    return code;
}

QJsonObject toJson(const AIOutputLanguage& language)
{
    if (std::holds_alternative<AIOutputLanguage::FollowSelection>(language.value))
        return OneKeyJson::encode(followSelectionName);
    if (std::holds_alternative<AIOutputLanguage::FollowInterface>(language.value))
        return OneKeyJson::encode(followInterfaceName);
    return OneKeyJson::encodeUnlabelled(explicitName, std::get<AIOutputLanguage::Explicit>(language.value).code);
}

template <>
std::expected<AIOutputLanguage, DecodingError> fromJson<AIOutputLanguage>(const QJsonValue& value)
{
    const auto found = OneKeyJson::decode(value, {followSelectionName, followInterfaceName, explicitName});
    if (!found)
        return std::unexpected(found.error());
    if (found->name == followSelectionName)
        return AIOutputLanguage::followSelection();
    if (found->name == followInterfaceName)
        return AIOutputLanguage::followInterface();
    // The explicit form must carry a string under the unlabelled key: an absent key is a
    // missingKey error, and any other JSON type is a typeMismatch error.
    const QJsonValue code = found->payload.value(OneKeyJson::unlabelled);
    if (code.isUndefined())
        return std::unexpected(Coding::missingKey(OneKeyJson::unlabelled));
    if (!code.isString())
        return std::unexpected(Coding::typeMismatch(QStringLiteral("a string"), OneKeyJson::unlabelled));
    return AIOutputLanguage::explicitLanguage(code.toString());
}
