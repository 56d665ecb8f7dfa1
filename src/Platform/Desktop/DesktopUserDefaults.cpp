#include "Platform/Desktop/DesktopUserDefaults.h"

#include "Platform/Desktop/LockFile.h"
#include "Platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
Q_LOGGING_CATEGORY(lcUserDefaults, "com.corvish.app.UserDefaults")

// The path as it really is: the longest part of it that is there resolved by the system, the rest
// (not made yet, so holding no link) appended, its "." and ".." then taken off as text.
QString physical(const QString& path)
{
    QString existing = path;
    QStringList rest;
    while (true) {
        const QByteArray native = QFile::encodeName(existing);
        if (char* real = ::realpath(native.constData(), nullptr)) {
            QString out = QFile::decodeName(real);
            std::free(real);
            for (const QString& part : std::as_const(rest))
                out += (out.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
            return QDir::cleanPath(out);
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(path);
        rest.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
    }
}

// The file the name leads to through its links, whether or not it is there yet; the name itself
// when it is no link, or the links go round. Each link is read as the system reads it: a relative
// one from the real folder that holds it, so ".." in a link inside a linked folder leaves the
// folder linked to, not the one the name passes through.
QString linkedFile(const QString& path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray native = QFile::encodeName(at);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // The folder the file lies in, as it really is: the file is written beside it there.
            const qsizetype slash = at.lastIndexOf(u'/');
            const QString folder = physical(slash <= 0 ? QStringLiteral("/") : at.left(slash));
            return (folder.endsWith(u'/') ? folder : folder + u'/') + at.mid(slash + 1);
        }
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t size = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (size <= 0 || size >= target.size())
            return path;
        target.truncate(size);
        const QString text = QFile::decodeName(target);
        if (text.startsWith(u'/')) {
            at = text;
        } else {
            const qsizetype slash = at.lastIndexOf(u'/');
            const QString folder = physical(slash <= 0 ? QStringLiteral("/") : at.left(slash));
            at = (folder.endsWith(u'/') ? folder : folder + u'/') + text;
        }
    }
    return path;
}

} // namespace

DesktopUserDefaults::DesktopUserDefaults(const QString& filePath, QObject* parent)
    : UserDefaults(parent)
    , m_filePath(filePath)
    , m_timer(new QTimer(this))
{
    if (auto read = readFile()) {
        m_file = std::move(read->entries);
        m_entries = m_file;
    } else {
        qCWarning(lcUserDefaults) << "the settings file cannot be read: using the defaults";
    }
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DesktopUserDefaults::startSave);
}

DesktopUserDefaults::~DesktopUserDefaults()
{
    if (hasPendingChanges())
        saveBeforeEnding();
    settleSave();
}

std::optional<DesktopUserDefaults::Read> DesktopUserDefaults::readFile()
{
    const auto bytes = StateFile::read(m_filePath, maximumSize, StateFile::Links::followed);
    if (bytes)
        return Read{IniFormat::parse(*bytes), false};
    switch (bytes.error()) {
    case StateFile::Refusal::missing:
        return Read{{}, true};
    case StateFile::Refusal::notRegular:
    case StateFile::Refusal::tooLarge:
        if (const auto aside = StateFile::setAside(m_filePath)) {
            qCWarning(lcUserDefaults).noquote()
                << (bytes.error() == StateFile::Refusal::tooLarge ? QStringLiteral("the settings file is larger than %1 bytes").arg(maximumSize)
                                                                   : QStringLiteral("the settings file is not a plain file"))
                << QStringLiteral("and was set aside as \"%1\": the settings start from their defaults")
                       .arg(QFileInfo(*aside).fileName());
            return Read{{}, true};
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

std::optional<UserDefaults::Value> DesktopUserDefaults::decode(const QString& text, QString* why)
{
    const auto refuse = [why](const char* reason) -> std::optional<Value> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (text.size() < 2 || text[1] != u':')
        return refuse("it has no type");
    const QString body = text.mid(2);
    const QLocale c = QLocale::c();
    bool ok = false;
    switch (text[0].unicode()) {
    case 'b':
        if (body == u"true" || body == u"false")
            return Value{Type::Bool, body == u"true"};
        return refuse("a switch is neither true nor false");
    case 'i': {
        const qint64 n = c.toLongLong(body, &ok);
        if (ok)
            return Value{Type::Int, QVariant::fromValue(n)};
        bool number = false;
        c.toDouble(body, &number);
        return refuse(number ? "a whole number out of range" : "a whole number that is no number");
    }
    case 'd': {
        const double d = c.toDouble(body, &ok);
        if (ok)
            return Value{Type::Double, d};
        return refuse("a number that is no number, or out of range");
    }
    case 's':
        return Value{Type::String, body};
    case 'l': {
        QJsonParseError err;
        const auto doc = QJsonDocument::fromJson(body.toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray())
            return refuse("a list that is no list");
        QStringList list;
        for (const auto& item : doc.array()) {
            if (!item.isString())
                return refuse("a list of texts holding something else");
            list << item.toString();
        }
        return Value{Type::StringList, list};
    }
    case 'x': {
        auto r = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return refuse("data that is not base64");
        return Value{Type::Data, *r};
    }
    default:
        return refuse("its type is unknown");
    }
}

std::optional<UserDefaults::Value> DesktopUserDefaults::rawValue(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return std::nullopt;
    const auto text = IniFormat::stringOf(*it);
    lock.unlock();
    QString why = QStringLiteral("it is no text");
    auto value = text ? decode(*text, &why) : std::nullopt;
    if (!value)
        setAside(key, why);
    return value;
}

bool DesktopUserDefaults::hasPendingChanges() const
{
    QMutexLocker lock(&m_mutex);
    return !m_pending.isEmpty();
}

DesktopUserDefaults::Saved DesktopUserDefaults::savePending(std::chrono::milliseconds wait)
{
    // What is saved: the changes as they stand now. Those made meanwhile go in the next save.
    QMap<QString, Pending> changes;
    IniFormat::Entries held;
    {
        QMutexLocker locked(&m_mutex);
        if (m_pending.isEmpty())
            return Saved::done;
        changes = m_pending;
        held = m_entries;
    }
    // A link (to a collection of the user's settings files) stays; what it leads to is replaced,
    // or made when it is not there yet. The lock lies beside the name, where QSettings took it.
    const QString target = linkedFile(m_filePath);
    const QFileInfo named(m_filePath);
    if (!QDir().mkpath(named.absolutePath()) || !QDir().mkpath(QFileInfo(target).absolutePath()))
        return Saved::failed;
    LockFile lock(m_filePath);
    switch (lock.lock(wait)) {
    case LockFile::Outcome::held:
        break;
    case LockFile::Outcome::busy:
        return Saved::busy;
    case LockFile::Outcome::failed:
        qCWarning(lcUserDefaults).noquote() << lock.error();
        return Saved::failed;
    }
    // The file as it stands now, whoever wrote it last, with only what changed here put in.
    auto read = readFile();
    if (!read)
        return Saved::failed;
    // A file gone, or set aside, since it was read is written anew from all this store holds.
    IniFormat::Entries merged = read->absent ? held : read->entries;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it->value)
            merged.insert(it.key(), *it->value);
        else
            merged.remove(it.key());
    }
    if (read->absent || merged != read->entries) {
        struct stat st {};
        const unsigned mode = ::stat(QFile::encodeName(target).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0600u;
        // The rename reaches the disk after the lock is let go: other writers wait less.
        if (!StateFile::replace(target, IniFormat::text(merged), mode, StateFile::FolderSync::later))
            return Saved::failed;
        lock.unlock();
        StateFile::syncFolderOf(target);
    }
    QMutexLocker locked(&m_mutex);
    m_file = merged;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto now = m_pending.constFind(it.key());
        if (now != m_pending.cend() && now->serial == it->serial)
            m_pending.remove(it.key());
    }
    m_entries = std::move(merged);
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it->value)
            m_entries.insert(it.key(), *it->value);
        else
            m_entries.remove(it.key());
    }
    return Saved::done;
}

void DesktopUserDefaults::dropPending()
{
    QStringList dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped = m_pending.keys();
        m_pending.clear();
        m_entries = m_file;
    }
    qCWarning(lcUserDefaults) << "could not save the settings: the change is not kept";
    for (const QString& key : std::as_const(dropped)) {
        emit saveFailed(key);
        emit changed(key);
    }
}

void DesktopUserDefaults::change(const QString& key, const std::optional<QString>& encoded)
{
    {
        QMutexLocker lock(&m_mutex);
        const std::optional<QByteArray> value = encoded ? std::optional(IniFormat::valueOf(*encoded)) : std::nullopt;
        // Written as asked even when this store shows it already: another writer may have
        // changed the file since.
        m_pending.insert(key, Pending{value, ++m_serial});
        if (value)
            m_entries.insert(key, *value);
        else
            m_entries.remove(key);
    }
    emit changed(key);
    if (QThread::currentThread() == thread())
        scheduleSave();
    else
        QMetaObject::invokeMethod(this, &DesktopUserDefaults::scheduleSave, Qt::QueuedConnection);
}

void DesktopUserDefaults::scheduleSave()
{
    // The changes of a moment go in one save; while one is under way, or another process holds
    // the file, they join the next.
    if (!m_held && !m_saving && !m_timer->isActive() && hasPendingChanges())
        m_timer->start(saveDelay);
}

void DesktopUserDefaults::startSave()
{
    if (m_saving || m_held || !hasPendingChanges())
        return;
    settleSave();
    m_saving = true;
    const quint64 job = ++m_job;
    m_saver = std::thread([this, job] {
        const Saved saved = savePending(changeWait);
        QMetaObject::invokeMethod(this, [this, job, saved] { saveEnded(job, saved); }, Qt::QueuedConnection);
    });
}

void DesktopUserDefaults::saveEnded(quint64 job, Saved saved)
{
    if (job != m_job || !m_saving)
        return;
    m_saving = false;
    settleSave();
    switch (saved) {
    case Saved::done:
        if (std::exchange(m_waited, false))
            qCInfo(lcUserDefaults) << "the settings that waited for the file are saved";
        m_retryInterval = 0;
        // Changes made while it saved.
        if (hasPendingChanges() && !m_held)
            m_timer->start(saveDelay);
        return;
    case Saved::busy:
        if (!std::exchange(m_waited, true))
            qCWarning(lcUserDefaults) << "another process holds the settings file: the change is kept and saved when it lets go";
        // Less often the longer it is held.
        m_retryInterval = std::clamp(m_retryInterval * 2, 100, 5000);
        m_timer->start(m_retryInterval);
        return;
    case Saved::failed:
        m_waited = false;
        m_retryInterval = 0;
        dropPending();
        return;
    }
}

void DesktopUserDefaults::settleSave()
{
    if (m_saver.joinable())
        m_saver.join();
    if (std::exchange(m_saving, false))
        ++m_job;
}

void DesktopUserDefaults::holdSaves()
{
    m_held = true;
}

void DesktopUserDefaults::saveHeld()
{
    if (!std::exchange(m_held, false) || !hasPendingChanges())
        return;
    m_timer->stop();
    startSave();
}

void DesktopUserDefaults::saveBeforeEnding()
{
    for (const auto& suite : std::as_const(m_suites))
        suite->saveBeforeEnding();
    m_timer->stop();
    m_held = false;
    // The save under way ends first; what it did not write is written here.
    settleSave();
    const Saved saved = savePending(endWait);
    if (saved == Saved::done) {
        if (std::exchange(m_waited, false))
            qCInfo(lcUserDefaults) << "the settings that waited for the file are saved";
        return;
    }
    QMutexLocker lock(&m_mutex);
    if (saved == Saved::busy)
        qCWarning(lcUserDefaults).noquote()
            << QStringLiteral("another process held the settings file to the end: the changes waiting are not saved (%1)")
                   .arg(m_pending.size());
    else
        qCWarning(lcUserDefaults) << "could not save the settings: the change is not kept";
    // Given up: the store's own end does not wait for them again.
    m_pending.clear();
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
