/*
 * Maps the interface language to and from its stored raw text, reads the current choice from the
 * user defaults or the system's list, writes a new choice, and installs Qt's own translations.
 * Reading prefers any stored key over the system's list, and writing always clears the older key,
 * so a choice made here hides what earlier builds stored.
 */
#include "System/InterfaceLanguage.h"

#include "Platform/UserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

QString toRaw(InterfaceLanguage language)
{
    switch (language) {
    case InterfaceLanguage::system: return QStringLiteral("system");
    case InterfaceLanguage::english: return QStringLiteral("en");
    case InterfaceLanguage::simplifiedChinese: return QStringLiteral("zh-Hans");
    case InterfaceLanguage::traditionalChinese: return QStringLiteral("zh-Hant");
    }
    return {};
}

std::optional<InterfaceLanguage> interfaceLanguageFromRaw(const QString& raw)
{
    for (InterfaceLanguage l : interfaceLanguageCases)
        if (toRaw(l) == raw)
            return l;
    return std::nullopt;
}

InterfaceLanguage currentInterfaceLanguage(const Platform::UserDefaults& defaults, const QStringList& systemLanguages)
{
    QStringList languages = systemLanguages;
    // Either key being present means the stored list wins, even when it cannot be read; the
    // system's list is then not consulted and the result is system.
    if (defaults.contains(ModuleStrings::interfaceLanguagesKey) || defaults.contains(ModuleStrings::formerInterfaceLanguagesKey))
        languages = ModuleStrings::storedInterfaceLanguages(defaults).value_or(QStringList());
    if (languages.isEmpty())
        return InterfaceLanguage::system;
    // Matching is exact: a list starting with "zh-Hans-CN" matches no raw value, so the result is
    // system.
    return interfaceLanguageFromRaw(languages.first()).value_or(InterfaceLanguage::system);
}

void applyInterfaceLanguage(Platform::UserDefaults& defaults, InterfaceLanguage language)
{
    // Removed on every write, because currentInterfaceLanguage would otherwise still read the
    // older key when the new one is absent.
    defaults.remove(ModuleStrings::formerInterfaceLanguagesKey);
    if (language == InterfaceLanguage::system)
        defaults.remove(ModuleStrings::interfaceLanguagesKey);
    else
        defaults.setStringList(ModuleStrings::interfaceLanguagesKey, {toRaw(language)});
}

bool loadToolkitTranslations(const QString& language)
{
    // Main thread only, like the application object it is installed on.
    static std::unique_ptr<QTranslator> loaded;
    // The previous translator goes before anything else, so a call for English, or one whose load
    // fails, leaves no Qt translation installed.
    if (loaded) {
        QCoreApplication::removeTranslator(loaded.get());
        loaded.reset();
    }
    QLocale locale;
    if (language == u"zh-Hans")
        locale = QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    else if (language == u"zh-Hant")
        locale = QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    else
        return false; // Qt's own texts are English
    auto translator = std::make_unique<QTranslator>();
    // Looks for the qtbase file for that locale in Qt's translations folder.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // The static keeps the installed translator alive; the application holds only a pointer to it.
    loaded = std::move(translator);
    return true;
}

