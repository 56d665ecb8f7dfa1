/*
 * Holds the non-template parts of reading and writing stored settings documents. `parse` turns
 * bytes into a JSON root, `read` fetches the data under a key and logs it through
 * UserDefaults::setAside when it does not parse, and `notOfItsKind` and `fieldsSetAside` log
 * decoding failures of a whole document or of single fields. `write` and `encoded` store documents
 * in compact JSON.
 */
#include "ContextCore/StoredDocument.h"

#include "Platform/UserDefaults.h"

#include <QJsonDocument>

namespace StoredDocument {

std::optional<QJsonValue> parse(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Any parse error, wherever in the text, gives none rather than a partial value.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    // A document that is neither object nor array gives a null value, which still counts as
    // parsed.
    return QJsonValue();
}

std::optional<QJsonValue> read(const Platform::UserDefaults& defaults, const QString& key)
{
    // Always written as data; a string under the key is no document of ours.
    const auto data = defaults.storedData(key);
    // A missing key, or one that holds no data, is not logged.
    if (!data)
        return std::nullopt;
    auto document = parse(*data);
    // Only a parse failure is logged here; a document that parses but does not decode is logged by
    // the caller through notOfItsKind.
    if (!document)
        defaults.setAside(key, QStringLiteral("it holds no JSON document"));
    return document;
}

void notOfItsKind(const Platform::UserDefaults& defaults, const QString& key, const QString& field)
{
    if (field.isEmpty())
        defaults.setAside(key, QStringLiteral("its document is not one of its kind"));
    else
        defaults.setAside(key, QStringLiteral("its document is not one of its kind (its field \"%1\" does not read)").arg(field));
}

void fieldsSetAside(const Platform::UserDefaults& defaults, const QString& key, const QList<SetAside>& fields)
{
    // Each field is logged under the key joined to the field by a dot, such as
    // "settings.fontSize".
    for (const SetAside& field : fields)
        defaults.setAside(key + u'.' + field.field, field.why);
}

QString kindOf(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a switch");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Null:
    // Null and undefined both read as "nothing".
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

std::expected<QJsonObject, DecodingError> object(const QJsonValue& v, const QString& typeName)
{
    if (!v.isObject())
        return std::unexpected(Coding::typeMismatch(QStringLiteral("an object"), typeName));
    return v.toObject();
}

void write(Platform::UserDefaults& defaults, const QString& key, const QJsonObject& document)
{
    defaults.setData(key, encoded(document));
}

QByteArray encoded(const QJsonObject& document)
{
    // Compact output has no line breaks or indentation, so the stored data stays small.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QByteArray encoded(const QJsonArray& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace StoredDocument
