#include "Platform/Desktop/DesktopUserDefaults.h"

#include "Platform/StateFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>

#include <cerrno>
#include <sys/stat.h>

namespace Platform {

namespace {
Q_LOGGING_CATEGORY(lcUserDefaults, "com.corvish.app.UserDefaults")
} // namespace

DesktopUserDefaults::DesktopUserDefaults(const QString& filePath, QObject* parent)
    : UserDefaults(parent)
    , m_filePath(filePath)
{
    if (auto entries = readFile()) {
        m_entries = std::move(*entries);
        m_stamp = currentStamp();
    } else {
        m_readable = false;
        qCWarning(lcUserDefaults) << "the settings file cannot be read: using the defaults, and changes are not saved";
    }
}

DesktopUserDefaults::FileStamp DesktopUserDefaults::currentStamp() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_filePath).constData(), &st) != 0)
        return {};
    return {qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

namespace {

// A free name beside the file for what stood under its name: "<name>.set-aside-<time>[-<n>]".
std::optional<QString> setAside(const QString& path)
{
    const QString stem = path + QStringLiteral(".set-aside-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString aside = n == 1 ? stem : stem + u'-' + QString::number(n);
        struct stat st {};
        if (::lstat(QFile::encodeName(aside).constData(), &st) == 0 || errno != ENOENT)
            continue;
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
            return aside;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<IniFormat::Entries> DesktopUserDefaults::readFile()
{
    const auto bytes = StateFile::read(m_filePath, maximumSize, StateFile::Links::followed);
    if (bytes)
        return IniFormat::parse(*bytes);
    switch (bytes.error()) {
    case StateFile::Refusal::missing:
        return IniFormat::Entries();
    case StateFile::Refusal::notRegular:
    case StateFile::Refusal::tooLarge:
        if (const auto aside = setAside(m_filePath)) {
            qCWarning(lcUserDefaults).noquote()
                << (bytes.error() == StateFile::Refusal::tooLarge ? QStringLiteral("the settings file is larger than %1 bytes").arg(maximumSize)
                                                                   : QStringLiteral("the settings file is not a plain file"))
                << QStringLiteral("and was set aside as \"%1\": the settings start from their defaults")
                       .arg(QFileInfo(*aside).fileName());
            return IniFormat::Entries();
        }
        return std::nullopt;
    case StateFile::Refusal::unreadable:
        return std::nullopt;
    }
    return std::nullopt;
}

QString DesktopUserDefaults::encode(const Value& v)
{
    switch (v.type) {
    case Type::Bool:
        return v.value.toBool() ? QStringLiteral("b:true") : QStringLiteral("b:false");
    case Type::Int:
        return QStringLiteral("i:") + QString::number(v.value.toLongLong());
    case Type::Double:
        return QStringLiteral("d:") + QString::number(v.value.toDouble(), 'g', 17);
    case Type::String:
        return QStringLiteral("s:") + v.value.toString();
    case Type::StringList:
        return QStringLiteral("l:")
            + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(v.value.toStringList())).toJson(QJsonDocument::Compact));
    case Type::Data:
        return QStringLiteral("x:") + QString::fromLatin1(v.value.toByteArray().toBase64());
    }
    return {};
}

std::optional<UserDefaults::Value> DesktopUserDefaults::decode(const QString& text)
{
    if (text.size() < 2 || text[1] != u':')
        return std::nullopt;
    const QString body = text.mid(2);
    const QLocale c = QLocale::c();
    bool ok = false;
    switch (text[0].unicode()) {
    case 'b':
        if (body == u"true" || body == u"false")
            return Value{Type::Bool, body == u"true"};
        return std::nullopt;
    case 'i': {
        const qint64 n = c.toLongLong(body, &ok);
        return ok ? std::optional(Value{Type::Int, QVariant::fromValue(n)}) : std::nullopt;
    }
    case 'd': {
        const double d = c.toDouble(body, &ok);
        return ok ? std::optional(Value{Type::Double, d}) : std::nullopt;
    }
    case 's':
        return Value{Type::String, body};
    case 'l': {
        QJsonParseError err;
        const auto doc = QJsonDocument::fromJson(body.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            return std::nullopt;
        QStringList list;
        for (const auto& item : doc.array()) {
            if (!item.isString())
                return std::nullopt;
            list << item.toString();
        }
        return Value{Type::StringList, list};
    }
    case 'x': {
        auto r = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return std::nullopt;
        return Value{Type::Data, *r};
    }
    default:
        return std::nullopt;
    }
}

std::optional<UserDefaults::Value> DesktopUserDefaults::rawValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return std::nullopt;
    const auto text = IniFormat::stringOf(*it);
    return text ? decode(*text) : std::nullopt;
}

bool DesktopUserDefaults::save(const QString& key, const std::optional<QByteArray>& value)
{
    QMutexLocker lock(&m_mutex);
    // Another writer's change since this store last saw the file is kept; a file gone or set aside
    // since is written anew from what this store holds.
    IniFormat::Entries entries = m_entries;
    const FileStamp now = currentStamp();
    if (!m_readable || (now.inode >= 0 && now != m_stamp)) {
        const bool wasPresent = now.inode >= 0;
        auto read = readFile();
        if (!read)
            return false;
        if (wasPresent && currentStamp().inode >= 0)
            entries = std::move(*read);
        m_readable = true;
    }
    if (value)
        entries.insert(key, *value);
    else
        entries.remove(key);
    // A link (to a collection of the user's settings files) stays; what it leads to is replaced.
    QString target = m_filePath;
    const QFileInfo named(m_filePath);
    if (named.isSymLink() && !named.canonicalFilePath().isEmpty())
        target = named.canonicalFilePath();
    struct stat st {};
    const unsigned mode = ::stat(QFile::encodeName(target).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0600u;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !StateFile::replace(target, IniFormat::text(entries), mode))
        return false;
    m_entries = std::move(entries);
    m_stamp = currentStamp();
    return true;
}

void DesktopUserDefaults::change(const QString& key, const std::optional<QString>& encoded)
{
    bool holds = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.constFind(key);
        const std::optional<QString> stored = it == m_entries.cend() ? std::nullopt : IniFormat::stringOf(*it);
        // Another writer may have changed the file since: then the value is written as asked.
        holds = m_readable && stored == encoded && (it != m_entries.cend()) == encoded.has_value()
            && currentStamp() == m_stamp;
    }
    if (!holds && !save(key, encoded ? std::optional(IniFormat::valueOf(*encoded)) : std::nullopt)) {
        qCWarning(lcUserDefaults) << "could not save the settings: the change is not kept";
        emit saveFailed(key);
    }
    emit changed(key);
}

void DesktopUserDefaults::setRawValue(const QString& key, const Value& value)
{
    change(key, encode(value));
}

void DesktopUserDefaults::remove(const QString& key)
{
    change(key, std::nullopt);
}

QStringList DesktopUserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.keys();
}

std::shared_ptr<UserDefaults> DesktopUserDefaults::suite(const QString& name)
{
    auto& s = m_suites[name];
    if (!s) {
        const QFileInfo self(m_filePath);
        s = std::make_shared<DesktopUserDefaults>(self.absolutePath() + u'/' + name + QStringLiteral(".ini"));
    }
    return s;
}

} // namespace Platform
