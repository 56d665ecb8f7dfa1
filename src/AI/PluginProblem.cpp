/*
 * Turns a manifest decoding error into the localized sentence a user reads. The string key is
 * chosen by the error's kind, and its placeholders are filled from the error's fields. format
 * fills two placeholders in order; kinds that take one or three placeholders fill them directly.
 */
#include "AI/PluginProblem.h"

#include "AI/AIStrings.h"

namespace PluginProblem {

QString format(const QString& key, const QString& first, const QString& second)
{
    return AIStrings::string(key).arg(first, second);
}

QString describe(const PluginManifest::ManifestError& error)
{
    using Kind = PluginManifest::ManifestError::Kind;
    // A kind not handled here falls out of the switch to the general not-a-plug-in sentence at the
    // end.
    switch (error.kind) {
    case Kind::missingField:
        return format(QStringLiteral("plugin.error.missingField"), error.value, error.action);
    case Kind::wrongValue:
        // What the field takes, said with the value it was given.
        if (error.value == u"format")
            return format(QStringLiteral("plugin.error.wrongFormat"), error.given, error.action);
        if (error.value == u"quality")
            return format(QStringLiteral("plugin.error.wrongQuality"), error.given, error.action);
        if (error.value == u"maxPixels")
            return format(QStringLiteral("plugin.error.wrongMaxPixels"), error.given, error.action);
        // Any other field gets the general sentence, filled with the given value, the field's name
        // and the action, in that order.
        return AIStrings::string(QStringLiteral("plugin.error.wrongValue")).arg(error.given, error.value, error.action);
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
        return AIStrings::string(QStringLiteral("plugin.error.syntax")).arg(empty ? 1 : error.parseError.line);
    }
    // A top level that is not a mapping and a missing name both read as the same not-a-plug-in
    // sentence.
    case Kind::notAMapping:
    case Kind::missingName:
        return AIStrings::string(QStringLiteral("plugin.error.notAPlugin"));
    case Kind::noActions:
        return AIStrings::string(QStringLiteral("plugin.error.noActions"));
    }
    return AIStrings::string(QStringLiteral("plugin.error.notAPlugin"));
}

} // namespace PluginProblem
