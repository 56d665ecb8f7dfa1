/*
 * Typed reads over the store's rawValue. Each getter asks typedValue for the types it accepts and
 * converts what comes back. A value it cannot use is reported through setAside, which logs each
 * key once under a mutex and leaves the stored value as it is.
 */
#include "Platform/UserDefaults.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>

namespace Platform {

namespace {
Q_LOGGING_CATEGORY(lcSetAside, "com.corvish.app.UserDefaults")
} // namespace

QString UserDefaults::nameOf(Type type)
{
    switch (type) {
    case Type::Bool:
        return QStringLiteral("a switch");
    case Type::Int:
        return QStringLiteral("a whole number");
    case Type::Double:
        return QStringLiteral("a number");
    case Type::String:
        return QStringLiteral("a text");
    case Type::StringList:
        return QStringLiteral("a list of texts");
    case Type::Data:
        return QStringLiteral("data");
    }
    // Reached only for a value outside the enumeration; the message then names an empty type.
    return {};
}

void UserDefaults::setAside(const QString& key, const QString& why) const
{
    {
        // The check and the insert happen together under the lock, so two threads reading the same
        // bad key log it only once; the warning itself is written after the lock is released.
        QMutexLocker lock(&m_setAsideMutex);
        if (m_setAside.contains(key))
            return;
        m_setAside.insert(key);
    }
    qCWarning(lcSetAside).noquote() << QStringLiteral("the setting \"%1\" is set aside: %2; its default is used").arg(key, why);
}

std::optional<UserDefaults::Value> UserDefaults::typedValue(const QString& key, std::initializer_list<Type> accepted) const
{
    auto v = rawValue(key);
    // A missing key passes through as empty with no warning; only a value that is present but of a
    // type not accepted is set aside.
    if (!v || std::find(accepted.begin(), accepted.end(), v->type) != accepted.end())
        return v;
    // The message names the first accepted type: a string read by intValue logs "it holds a text
    // where a whole number is read".
    setAside(key, QStringLiteral("it holds %1 where %2 is read").arg(nameOf(v->type), nameOf(*accepted.begin())));
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const auto v = typedValue(key, {Type::Bool});
    if (!v)
        return std::nullopt;
    return v->value.toBool();
}

std::optional<qint64> UserDefaults::intValue(const QString& key) const
{
    const auto v = typedValue(key, {Type::Int, Type::Double});
    if (!v)
        return std::nullopt;
    if (v->type == Type::Int)
        return v->value.toLongLong();
    const double d = v->value.toDouble();
    // A double counts as a whole number only when it is finite, has no fraction and lies below
    // 9.0e15 in magnitude: 42.0 gives 42, while 42.5 or 1.0e16 are set aside.
    if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9.0e15)
        return qint64(d);
    setAside(key, QStringLiteral("it holds a number that is no whole number in range"));
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const auto v = typedValue(key, {Type::Double, Type::Int});
    if (!v)
        return std::nullopt;
    if (v->type == Type::Double)
        return v->value.toDouble();
    // An Int is widened to double here, so a value stored by setInt(k, 7) reads back as 7.0.
    return double(v->value.toLongLong());
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto v = typedValue(key, {Type::String});
    if (!v)
        return std::nullopt;
    return v->value.toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const
{
    const auto v = typedValue(key, {Type::StringList});
    if (!v)
        return std::nullopt;
    return v->value.toStringList();
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    // JSON settings are written as strings by some callers and as data by others; both read back.
    const auto v = typedValue(key, {Type::Data, Type::String});
    if (!v)
        return std::nullopt;
    if (v->type == Type::Data)
        return v->value.toByteArray();
    // A string is handed back as its UTF-8 bytes; storedData below refuses such a string.
    return v->value.toString().toUtf8();
}

std::optional<QByteArray> UserDefaults::storedData(const QString& key) const
{
    const auto v = typedValue(key, {Type::Data});
    if (!v)
        return std::nullopt;
    return v->value.toByteArray();
}

} // namespace Platform
