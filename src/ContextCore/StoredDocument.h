#pragma once

#include "ContextCore/Coding.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>
#include <expected>
#include <optional>
#include <type_traits>

namespace Platform {
class UserDefaults;
}

// Reading and writing the JSON documents that settings are stored as. A document that does not
// parse or does not decode reads as none, so its owner falls back to its defaults; within a
// document a field is read on its own: present and of its type it replaces the default, else the
// default stays (`readIfValid`) or the document is refused (`readIfPresent`, `required`).
namespace StoredDocument {

// A field of a document that was there and did not read: its name and why, never its value.
struct SetAside {
    QString field;
    QString why;
    bool operator==(const SetAside&) const = default;
};

// The root value of a JSON document; none when the text does not parse.
std::optional<QJsonValue> parse(const QByteArray& data);
// What is stored as data under the key, parsed; none for anything else (a string included).
std::optional<QJsonValue> read(const Platform::UserDefaults& defaults, const QString& key);
// Says in the log that the document under the key does not read as one of its kind; `field`:
// the field of it that refused it, when known.
void notOfItsKind(const Platform::UserDefaults& defaults, const QString& key, const QString& field = {});
// Says in the log which fields of the document under the key were set aside, each on its own.
void fieldsSetAside(const Platform::UserDefaults& defaults, const QString& key, const QList<SetAside>& fields);
// The document in its compact form, as data under the key.
void write(Platform::UserDefaults& defaults, const QString& key, const QJsonObject& document);
QByteArray encoded(const QJsonObject& document);
QByteArray encoded(const QJsonArray& document);

template <class T>
std::optional<T> decoded(const std::optional<QJsonValue>& root)
{
    if (!root)
        return std::nullopt;
    auto value = fromJson<T>(*root);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

template <class T>
std::optional<T> decode(const QByteArray& data)
{
    return decoded<T>(parse(data));
}

// What is stored under the key as a document of T; none when there is none, or it does not read
// as one (then the log says so).
template <class T>
std::optional<T> load(const Platform::UserDefaults& defaults, const QString& key)
{
    const auto root = read(defaults, key);
    if (!root)
        return std::nullopt;
    auto value = decoded<T>(root);
    if (!value)
        notOfItsKind(defaults, key);
    return value;
}

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One value of a field as its type reads it. `context` names it in errors: the key, or for a
// raw-valued enumeration its type.
template <class T>
std::expected<T, DecodingError> value(const QJsonValue& v, const QString& context)
{
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.isBool())
            return std::unexpected(Coding::typeMismatch(QStringLiteral("a boolean"), context));
        return v.toBool();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.isDouble())
            return std::unexpected(Coding::typeMismatch(QStringLiteral("a number"), context));
        return v.toDouble();
    } else if constexpr (std::is_same_v<T, int>) {
        // A whole number that an int holds; one beyond is no value of the field.
        const auto n = Coding::integer(v);
        if (!n || *n < INT_MIN || *n > INT_MAX)
            return std::unexpected(Coding::typeMismatch(QStringLiteral("an integer"), context));
        return int(*n);
    } else if constexpr (std::is_same_v<T, QSet<QString>>) {
        auto list = Coding::stringList(v, context);
        if (!list)
            return std::unexpected(list.error());
        return QSet<QString>(list->begin(), list->end());
    } else if constexpr (std::is_enum_v<T>) {
        return Coding::decodeStringRaw<T>(v, context);
    } else if constexpr (IsOptional<T>::value) {
        auto inner = value<typename T::value_type>(v, context);
        if (!inner)
            return std::unexpected(inner.error());
        return T(std::move(*inner));
    } else if constexpr (IsList<T>::value) {
        // Every element must read; one that does not refuses the whole list.
        if (!v.isArray())
            return std::unexpected(Coding::typeMismatch(QStringLiteral("an array"), context));
        T list;
        for (const QJsonValue& element : v.toArray()) {
            auto item = fromJson<typename T::value_type>(element);
            if (!item)
                return std::unexpected(item.error());
            list.append(std::move(*item));
        }
        return list;
    } else {
        return fromJson<T>(v);
    }
}

inline bool isPresent(const QJsonValue& v)
{
    return !v.isUndefined() && !v.isNull();
}

// The value as the object it must be; `typeName` names the record in the error.
std::expected<QJsonObject, DecodingError> object(const QJsonValue& v, const QString& typeName);

// What a JSON value is, in the words the settings log uses: "a switch", "a number", "a text"...
QString kindOf(const QJsonValue& v);

// Why a present value does not read as T, in the settings log's words.
template <class T>
QString whyNot(const QJsonValue& v)
{
    QString wanted;
    bool rightKind = false;
    if constexpr (std::is_same_v<T, bool>) {
        wanted = QStringLiteral("a switch");
        rightKind = v.isBool();
    } else if constexpr (std::is_same_v<T, double>) {
        wanted = QStringLiteral("a number");
        rightKind = v.isDouble();
    } else if constexpr (std::is_same_v<T, int>) {
        if (v.isDouble())
            return std::trunc(v.toDouble()) == v.toDouble() ? QStringLiteral("a whole number out of range")
                                                            : QStringLiteral("a number that is no whole number");
        wanted = QStringLiteral("a whole number");
    } else if constexpr (std::is_enum_v<T>) {
        if (v.isString())
            return QStringLiteral("it names nothing known here");
        wanted = QStringLiteral("a name");
    } else if constexpr (std::is_same_v<T, QSet<QString>>) {
        wanted = QStringLiteral("a list of texts");
        rightKind = v.isArray();
    } else if constexpr (IsList<T>::value) {
        wanted = QStringLiteral("a list");
        rightKind = v.isArray();
    } else {
        wanted = QStringLiteral("an object");
        rightKind = v.isObject();
    }
    if (rightKind)
        return v.isArray() ? QStringLiteral("an item of its list does not read") : QStringLiteral("it does not read");
    return QStringLiteral("it holds %1 where %2 is read").arg(kindOf(v), wanted);
}

// Tolerant: the field replaces `into` when it reads; missing or unreadable, `into` stays. One
// that is there (not null) and does not read is added to `setAside`, when given.
template <class T>
void readIfValid(const QJsonObject& object, const QString& key, T& into, const QString& context = {},
                 QList<SetAside>* setAside = nullptr)
{
    const QJsonValue v = object.value(key);
    if (auto read = value<T>(v, context.isEmpty() ? key : context))
        into = std::move(*read);
    else if (setAside && isPresent(v))
        setAside->append({key, whyNot<T>(v)});
}

// Optional: a missing or null field leaves `into` as it is; a present one must read.
template <class T>
std::expected<void, DecodingError> readIfPresent(const QJsonObject& object, const QString& key, T& into,
                                                 const QString& context = {})
{
    const QJsonValue v = object.value(key);
    if (!isPresent(v))
        return {};
    auto read = value<T>(v, context.isEmpty() ? key : context);
    if (!read)
        return std::unexpected(read.error());
    into = std::move(*read);
    return {};
}

// Required: a missing or null field is an error, as is one that does not read.
template <class T>
std::expected<T, DecodingError> required(const QJsonObject& object, const QString& key, const QString& context = {})
{
    const QJsonValue v = object.value(key);
    if (!isPresent(v))
        return std::unexpected(Coding::missingKey(key));
    return value<T>(v, context.isEmpty() ? key : context);
}

// The optional fields of one object read in turn: the first that refuses the document is kept,
// and the reads after it do nothing.
class Reader {
public:
    explicit Reader(const QJsonObject& object) : m_object(object) {}

    bool has(const QString& key) const { return isPresent(m_object.value(key)); }
    template <class T>
    Reader& ifPresent(const QString& key, T& into, const QString& context = {})
    {
        if (!m_error)
            if (auto read = readIfPresent(m_object, key, into, context); !read) {
                m_error = read.error();
                m_refusedBy = key;
            }
        return *this;
    }
    const std::optional<DecodingError>& error() const { return m_error; }
    // The field whose value refused the document.
    const QString& refusedBy() const { return m_refusedBy; }

private:
    const QJsonObject& m_object;
    std::optional<DecodingError> m_error;
    QString m_refusedBy;
};

} // namespace StoredDocument
