#include "AI/PluginProblem.h"

#include "AI/AIStrings.h"

#include <QHash>

namespace PluginProblem {

namespace {

// Why the parser stopped, in the user's language.
QString reason(const YAMLSubset::ParseError& error)
{
    using Kind = YAMLSubset::ParseError::Kind;
    const auto text = [](const char* key) { return AIStrings::string(QString::fromLatin1(key)); };
    switch (error.kind) {
    case Kind::tabIndentation: return text("plugin.syntax.tab");
    case Kind::unexpectedIndentation: return text("plugin.syntax.indentation");
    case Kind::missingColon: return text("plugin.syntax.colon");
    case Kind::duplicateKey: return text("plugin.syntax.duplicateKey").arg(error.detail);
    case Kind::empty: return text("plugin.syntax.empty");
    case Kind::unsupportedSyntax: break;
    }
    // The parser's own words for what lies outside the subset.
    static const QHash<QString, const char*> keys{
        {QStringLiteral("multiple documents"), "plugin.syntax.documents"},
        {QStringLiteral("list where a mapping was expected"), "plugin.syntax.listForMapping"},
        {QStringLiteral("folded scalars"), "plugin.syntax.folded"},
        {QStringLiteral("unterminated list"), "plugin.syntax.unterminatedList"},
        {QStringLiteral("nested inline collection"), "plugin.syntax.nested"},
        {QStringLiteral("&"), "plugin.syntax.anchor"},
        {QStringLiteral("*"), "plugin.syntax.alias"},
        {QStringLiteral("!"), "plugin.syntax.tag"},
        {QStringLiteral("{"), "plugin.syntax.braces"},
    };
    if (const auto key = keys.constFind(error.detail); key != keys.cend())
        return text(*key);
    // Any other is a block's header other than "|" and "|-", quoted whole.
    return text("plugin.syntax.blockHeader").arg(error.detail);
}

} // namespace

QString format(const QString& key, const QString& first, const QString& second)
{
    return AIStrings::string(key).arg(first, second);
}

QString describe(const PluginManifest::ManifestError& error)
{
    using Kind = PluginManifest::ManifestError::Kind;
    switch (error.kind) {
    case Kind::missingField:
        return format(QStringLiteral("plugin.error.missingField"), error.value, error.action);
    case Kind::unknownEntryPoint:
        return format(QStringLiteral("plugin.error.unknownEntryPoint"), error.value, error.action);
    case Kind::unknownRunner:
        return format(QStringLiteral("plugin.error.unknownRunner"), error.value, error.action);
    case Kind::unknownContext:
        return format(QStringLiteral("plugin.error.unknownContext"), error.value, error.action);
    case Kind::runnerWrongEntryPoint:
        return AIStrings::string(QStringLiteral("plugin.error.wrongEntryPoint")).arg(error.value, error.scope, error.action);
    case Kind::promptMissingSelection:
        return AIStrings::string(QStringLiteral("plugin.error.promptSelection")).arg(error.action);
    case Kind::syntax: {
        // An empty text has no line of its own; it is reported on the first.
        const bool empty = error.parseError.kind == YAMLSubset::ParseError::Kind::empty;
        return format(QStringLiteral("plugin.error.syntax"), QString::number(empty ? 1 : error.parseError.line),
                      reason(error.parseError));
    }
    case Kind::notAMapping:
    case Kind::missingName:
        return AIStrings::string(QStringLiteral("plugin.error.notAPlugin"));
    case Kind::noActions:
        return AIStrings::string(QStringLiteral("plugin.error.noActions"));
    }
    return AIStrings::string(QStringLiteral("plugin.error.notAPlugin"));
}

} // namespace PluginProblem
