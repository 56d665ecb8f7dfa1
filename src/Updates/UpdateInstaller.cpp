/*
 * Downloads a release archive into the temporary folder, unpacks it on a worker thread, checks
 * that its code signature satisfies the installed bundle's requirement, and keeps the result
 * staged; `relaunch` then writes and starts a shell script that waits for this process to exit,
 * swaps the bundles and restarts the application. Progress is exposed as a `Phase`, and each
 * attempt takes a new generation number. Network callbacks and worker results carry that number,
 * and a stale one cleans up its own files instead of reporting. The static `sweepSwapLeftovers`
 * repairs after a swap script that was killed midway, acting only when every path in the script
 * has the shape `swapScript` writes.
 */
#include "Updates/UpdateInstaller.h"

#include "ContextCore/VersionOrder.h"
#include "Platform/OpenFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString newUUID()
{
    // Uppercase without braces, the only form `uuidText` accepts, so names made here pass the
    // sweep's checks.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isRealDirectory(const QString& path)
{
    struct stat st {};
    // `lstat` does not follow links, so a link to a folder reads as false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first top-level entry named "*.app" that is a folder of its own (not a link).
std::optional<QString> bundleIn(const QString& folder)
{
    // Sorted by name, so with several bundles the alphabetically first wins; `Hidden` and `System`
    // keep entries that would otherwise be skipped.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                     QDir::Name);
    for (const QString& name : names) {
        // The size test rejects an entry named only ".app".
        if (name.endsWith(QStringLiteral(".app")) && name.size() > 4) {
            const QString path = folder + u'/' + name;
            if (isRealDirectory(path))
                return path;
        }
    }
    return std::nullopt;
}

const QRegularExpression& uuidText()
{
    // Anchored, so the whole text must be one uppercase UUID; built once and shared.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid;
}

// The text of one word the shell reads between single quotes, written as shellQuoted() writes it;
// none for anything else.
std::optional<QString> unquoted(QStringView word)
{
    QString out;
    bool quoted = false;
    bool any = false;
    // Outside quotes only an opening quote or an escaped `\'` is allowed. Example: `'it'\''s'`
    // yields "it's", while an unquoted `$` or space gives none.
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (quoted) {
            if (c == u'\'')
                quoted = false;
            else
                out += c;
        } else if (c == u'\'') {
            quoted = any = true;
        } else if (c == u'\\' && i + 1 < word.size() && word[i + 1] == u'\'') {
            out += u'\'';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    // An unclosed quote fails, and so does an empty word; `''` passes and yields an empty string.
    if (quoted || !any)
        return std::nullopt;
    return out;
}

// A folder of the user's own at the path itself (no link), whose name ends in `prefix` and a UUID.
bool isOwnFolderNamed(const QString& path, const QString& prefix)
{
    struct stat st {};
    const QString name = QFileInfo(path).fileName();
    // The name is tested before the `stat`, and ownership is compared with the effective user, so
    // another user's folder never matches.
    return name.startsWith(prefix) && uuidText().match(name.mid(prefix.size())).hasMatch()
        && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool isRealOwnDirectory(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace

QString toRaw(UpdateInstaller::Failure failure)
{
    // The raw names; an out-of-range value yields an empty string.
    switch (failure) {
    case UpdateInstaller::Failure::download: return QStringLiteral("download");
    case UpdateInstaller::Failure::unreadable: return QStringLiteral("unreadable");
    case UpdateInstaller::Failure::notOurs: return QStringLiteral("notOurs");
    case UpdateInstaller::Failure::install: return QStringLiteral("install");
    case UpdateInstaller::Failure::unsafe: return QStringLiteral("unsafe");
    }
    return QString();
}

bool UpdateInstaller::Phase::operator==(const Phase& other) const
{
    // The fraction counts only while downloading and the failure only when failed, so values left
    // over in other fields never make equal phases compare unequal.
    if (kind != other.kind)
        return false;
    if (kind == Kind::downloading)
        return fraction == other.fraction;
    if (kind == Kind::failed)
        return failure == other.failure;
    return true;
}

UpdateInstaller::UpdateInstaller(std::optional<Bundle> installed, QString currentVersion, QNetworkAccessManager* session,
                                 std::shared_ptr<Platform::ArchiveExtractor> extractor,
                                 std::shared_ptr<Platform::CodeSignature> signature, Options options, QObject* parent)
    : QObject(parent)
    , m_installed(std::move(installed))
    , m_currentVersion(std::move(currentVersion))
    , m_session(session)
    , m_extractor(std::move(extractor))
    , m_signature(std::move(signature))
    , m_options(std::move(options))
    , m_logger(PrivacyLog::logger(QStringLiteral("UpdateInstaller")))
{
    // Empty or zero options get working defaults here, before anything reads them.
    if (m_options.temporaryFolder.isEmpty())
        m_options.temporaryFolder = QDir::tempPath();
    if (m_options.processID == 0)
        m_options.processID = QCoreApplication::applicationPid();
    if (m_options.copyCommand.isEmpty())
        m_options.copyCommand = QStringLiteral("cp -a");
    // The clock can be injected for tests; the alarm calls `watchProgress` when it fires.
    m_clock = m_options.clock ? m_options.clock : Platform::realTimeClock();
    m_stallAlarm = m_clock->alarm([this] { watchProgress(); });
}

UpdateInstaller::~UpdateInstaller()
{
    // Stops the network transfer and deletes a partial archive; running workers are then waited
    // for, so none outlives the installer.
    abortTransfer();
    // An unpacking still under way finishes and removes its own files.
    for (const QPointer<QThread>& worker : std::as_const(m_workers))
        if (worker)
            worker->wait();
}

std::optional<UpdateInstaller::Bundle> UpdateInstaller::bundleContaining(const QString& executablePath)
{
    const QFileInfo executable(executablePath);
    // Resolves links; the result is empty when the file does not exist.
    const QString file = executable.canonicalFilePath();
    if (file.isEmpty())
        return std::nullopt;
    QDir dir = QFileInfo(file).dir();
    // Walks up to the first ancestor named "*.app" that holds the signature manifest. Example:
    // "/A/B.app/Contents/MacOS/B" gives Bundle{"/A/B.app", "Contents/MacOS/B"}.
    while (!dir.isRoot()) {
        if (dir.dirName().endsWith(QStringLiteral(".app")) &&
            QFileInfo(dir.filePath(Platform::CodeSignature::manifestPath)).isFile())
            return Bundle{dir.path(), dir.relativeFilePath(file)};
        if (!dir.cdUp())
            break;
    }
    return std::nullopt;
}

int UpdateInstaller::sweepSwapLeftovers(const QString& temporaryFolder)
{
    const PrivacyLog::Logger logger = PrivacyLog::logger(QStringLiteral("UpdateInstaller"));
    // Canonical, so it compares equal with the canonical folders of the paths the script names.
    const QString folder = QFileInfo(temporaryFolder).canonicalFilePath();
    if (folder.isEmpty())
        return 0;
    int cleared = 0;
    const QStringList scripts = QDir(folder).entryList({QStringLiteral("ambrel-swap-*.sh")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : scripts) {
        // Drops the 12-character prefix and the 3-character ".sh" suffix, leaving the part that
        // must be a UUID.
        const QString id = name.mid(12, name.size() - 15);
        if (!uuidText().match(id).hasMatch())
            continue;
        const QString path = folder + u'/' + name;
        // `O_NOFOLLOW` refuses a link, and `O_NONBLOCK` keeps a FIFO from blocking the open.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        QByteArray text;
        // The 64 KiB bound keeps the single read below small.
        bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 64 * 1024;
        // Written just now, its shell is about to open it.
        ours = ours && std::abs(QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtim.tv_sec)) > 10;
        if (ours) {
            // A short read counts as not ours.
            text.resize(qsizetype(st.st_size));
            ours = ::read(fd, text.data(), size_t(text.size())) == ssize_t(text.size());
        }
        // A shell that runs a script holds it open: such a swap is under way, or may be.
        const std::optional<bool> running = ours ? OpenFiles::openElsewhere(fd) : std::nullopt;
        ::close(fd);
        if (!running || *running)
            continue;

        // What the script names, each as its own line wrote it.
        QMap<QString, QString> named;
        for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
            // A line without '=' gives −1 and one starting with '=' gives 0; both are skipped.
            // Only the first line for each of the six keys counts, and only if its value unquotes.
            const qsizetype equals = line.indexOf(u'=');
            const QString key = line.left(equals);
            if (equals <= 0 || !QStringList{QStringLiteral("script"), QStringLiteral("installed"), QStringLiteral("staged"),
                                             QStringLiteral("staging"), QStringLiteral("fresh"), QStringLiteral("previous")}
                                    .contains(key)
                || named.contains(key))
                continue;
            if (const auto value = unquoted(QStringView(line).mid(equals + 1)))
                named.insert(key, *value);
        }
        // Our own script, for its own place: else it is left as it is.
        const QString installed = named.value(QStringLiteral("installed"));
        const QString staging = named.value(QStringLiteral("staging"));
        const QString fresh = named.value(QStringLiteral("fresh"));
        const QString previous = named.value(QStringLiteral("previous"));
        // Needs all six keys: the script path is this very file in this folder, staging is an
        // update folder here holding `staged` directly, and `installed` is absolute. `fresh` and
        // `previous` must share one UUID; with installed "/A/B.app", `mid(installed.size() + 5)`
        // skips ".new-" and leaves that UUID.
        if (named.size() != 6 || QFileInfo(named.value(QStringLiteral("script"))).fileName() != name
            || QFileInfo(QFileInfo(named.value(QStringLiteral("script"))).path()).canonicalFilePath() != folder
            || QFileInfo(staging).fileName().left(14) != u"ambrel-update-" || QFileInfo(QFileInfo(staging).path()).canonicalFilePath() != folder
            || QFileInfo(named.value(QStringLiteral("staged"))).path() != staging || !installed.startsWith(u'/')
            || !fresh.startsWith(installed + QStringLiteral(".new-")) || !uuidText().match(fresh.mid(installed.size() + 5)).hasMatch()
            || previous != installed + QStringLiteral(".old-") + fresh.mid(installed.size() + 5)) {
            logger.info(QStringLiteral("Left alone a swap script that is not one of ours: %1").arg(PrivacyLog::redact(name)));
            continue;
        }
        // Killed between moving the old bundle aside and the new one in: the old one goes back,
        // as the script itself does when a step fails.
        if (!QFileInfo::exists(installed) && isOwnFolderNamed(previous, QFileInfo(installed).fileName() + QStringLiteral(".old-"))
            && QFile::rename(previous, installed))
            logger.info(QStringLiteral("Put the bundle back that an interrupted update swap had moved aside"));
        // Leftover copies are removed only once a real installed folder exists, so the last copy
        // of the application is never deleted.
        if (isRealOwnDirectory(installed)) {
            for (const auto& [left, prefix] : {std::pair{fresh, QStringLiteral(".new-")}, std::pair{previous, QStringLiteral(".old-")}})
                if (isOwnFolderNamed(left, QFileInfo(installed).fileName() + prefix))
                    QDir(left).removeRecursively();
        }
        if (isOwnFolderNamed(staging, QStringLiteral("ambrel-update-")))
            QDir(staging).removeRecursively();
        // The script goes last, so a sweep interrupted earlier finds it again.
        QFile::remove(path);
        ++cleared;
        logger.info(QStringLiteral("Removed what an interrupted update swap left: %1").arg(PrivacyLog::redact(name)));
    }
    return cleared;
}

void UpdateInstaller::sweepSwapLeftovers()
{
    // Captures the folder by value and runs the static overload, so the worker never touches this
    // object.
    QThread* worker = QThread::create([folder = m_options.temporaryFolder] { sweepSwapLeftovers(folder); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Pointers to workers already deleted are null and are dropped.
    m_workers.removeAll(nullptr);
    m_workers << worker;
    worker->start();
}

QString UpdateInstaller::shellQuoted(const QString& text)
{
    QString quoted = text;
    // Each ' becomes '\'' (close, escaped quote, reopen): "it's" gives 'it'\''s', the form
    // `unquoted` reverses.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

void UpdateInstaller::setPhase(const Phase& phase, quint64 generation)
{
    // A late report of an earlier attempt never overwrites the current one.
    if (generation != m_generation || phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void UpdateInstaller::abortTransfer()
{
    // The alarm stops first, so `watchProgress` cannot abort a reply that is being torn down.
    m_stallAlarm->stop();
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        // Disconnected before the abort, so its `finished` never reaches `received`.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_archive) {
        m_archive->close();
        m_archive->remove();
        m_archive.reset();
    }
}

void UpdateInstaller::discardStaged()
{
    // Removes the whole unpack folder that holds the staged bundle.
    if (m_staged)
        QDir(QFileInfo(*m_staged).path()).removeRecursively();
    m_staged.reset();
}

void UpdateInstaller::download(const UpdateRelease& release)
{
    // Ignored while a download or verification runs, or once a swap has started; from idle, failed
    // or ready, a new attempt may begin.
    if (m_phase.kind == Phase::Kind::downloading || m_phase.kind == Phase::Kind::verifying || m_swapStarted)
        return;
    if (!m_installed) {
        m_logger.info(QStringLiteral("Not installed from a bundle: updates are offered, never installed"));
        return;
    }
    if (!VersionOrder::isNewer(release.version, m_currentVersion)) {
        m_logger.error(QStringLiteral("Refusing a release that is not newer than this build"));
        return;
    }
    abortTransfer();
    // The generation rises before the phase is set, so `setPhase` accepts it and callbacks of the
    // earlier attempt are dropped.
    const quint64 generation = ++m_generation;
    setPhase(Phase::downloading(0), generation);
    discardStaged();

    if (!UpdateReply::isAcceptableArchiveURL(release.url) || !m_session)
        return fail(Failure::download, generation);
    // `NewOnly` fails rather than reuse an existing file; the random name makes a clash unlikely.
    m_archive = std::make_unique<QFile>(m_options.temporaryFolder + u'/' + newUUID() + QStringLiteral(".zip"));
    // Unbuffered: what came is in the file as it comes, in the reads' own large pieces.
    if (!m_archive->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        m_archive.reset();
        return fail(Failure::download, generation);
    }
    m_downloadTooLarge = false;
    m_stalled = false;
    m_received = 0;
    m_progressBytes = 0;
    m_progressAt = m_clock->now();
    m_stallAlarm->start(m_options.stallWindow);
    QNetworkRequest request(release.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_session->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_reply || !m_archive)
            return;
        const QByteArray data = reply->readAll();
        // Checked before writing. With 90 bytes stored, 20 arriving and a bound of 100, 110 > 100
        // aborts, and the file keeps its 90 bytes.
        if (m_archive->size() + data.size() > m_options.maxDownloadBytes) {
            m_downloadTooLarge = true;
            reply->abort();
            return;
        }
        if (m_archive->write(data) != data.size()) {
            reply->abort();
            return;
        }
        m_received += data.size();
        // Progress counts only once `stallBytes` more have arrived since the last mark, so a
        // trickle of tiny pieces does not keep resetting the stall clock.
        if (m_received - m_progressBytes >= m_options.stallBytes) {
            m_progressBytes = m_received;
            m_progressAt = m_clock->now();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, generation](qint64 received, qint64 total) {
        // Without a content length the transfer reports its size only at the end: no fraction.
        if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            return;
        // Checks the phase kind, so a late progress report cannot move the phase back from
        // verifying.
        if (total > 0 && m_phase.kind == Phase::Kind::downloading)
            setPhase(Phase::downloading(double(received) / double(total)), generation);
    });
    // Carries this attempt's generation, so `received` can tell a stale finish.
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { received(generation); Q_UNUSED(reply); });
}

// The stall's bound has come: the download has stalled unless it made progress meanwhile, and
// then the bound is its last progress's.
void UpdateInstaller::watchProgress()
{
    if (!m_reply || !m_archive)
        return;
    const std::chrono::milliseconds since = m_clock->now() - m_progressAt;
    // Progress came within the window: the alarm is re-armed for the remainder. With a 30 s window
    // and progress 12 s ago, it fires again in 18 s.
    if (since < m_options.stallWindow) {
        m_stallAlarm->start(m_options.stallWindow - since);
        return;
    }
    m_stalled = true;
    m_logger.error(QStringLiteral("The update download stalled: %1 bytes in the %2 s since its last progress")
                       .arg(m_received - m_progressBytes)
                       .arg(double(since.count()) / 1000.0));
    // The abort leads to `finished`, and `received` fails the download because `m_stalled` is set.
    m_reply->abort();
}

void UpdateInstaller::received(quint64 generation)
{
    m_stallAlarm->stop();
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // No reply means `abortTransfer` has already taken it.
    if (!reply)
        return;
    reply->deleteLater();
    std::unique_ptr<QFile> archive = std::move(m_archive);
    // A stale attempt only removes its file; the current phase stays as it is.
    if (generation != m_generation || !archive) {
        if (archive)
            archive->remove();
        return;
    }
    bool ok = reply->error() == QNetworkReply::NoError &&
              reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && !m_downloadTooLarge && !m_stalled;
    if (ok) {
        // `readyRead` may leave bytes unread before `finished`; they are written here.
        const QByteArray rest = reply->readAll();
        ok = archive->write(rest) == rest.size() && archive->flush();
    }
    archive->close();
    if (!ok) {
        archive->remove();
        return fail(Failure::download, generation);
    }
    setPhase(Phase::verifying(), generation);
    verify(generation, archive->fileName());
}

void UpdateInstaller::verify(quint64 generation, const QString& archive)
{
    // A fresh folder per attempt, whose prefix the sweep recognises.
    const QString unpackFolder = m_options.temporaryFolder + QStringLiteral("/ambrel-update-") + newUUID();
    if (!QDir().mkpath(unpackFolder)) {
        QFile::remove(archive);
        return fail(Failure::download, generation);
    }
    QPointer<UpdateInstaller> self(this);
    // Copies for the worker, which must not touch this object from its thread.
    auto extractor = m_extractor;
    auto signature = m_signature;
    const QString installed = m_installed->path;
    const auto limits = m_options.limits;
    QThread* worker = QThread::create([=] {
        Verdict verdict = Verdict::unreadable;
        QString bundle;
        QString reason;
        if (const auto unpacked = extractor->extract(archive, unpackFolder, limits); !unpacked) {
            using Error = Platform::ArchiveExtractor::Error;
            const Error error = unpacked.error();
            reason = Platform::describe(error);
            // Unsafe entries and oversize archives map to `unsafe`, write failures to
            // `unwritable`, and every other error to `unreadable`.
            verdict = error == Error::unsafeEntry || error == Error::tooLarge ? Verdict::unsafe
                      : error == Error::writeFailed                          ? Verdict::unwritable
                                                                             : Verdict::unreadable;
        } else if (const auto found = bundleIn(unpackFolder)) {
            bundle = *found;
            // The unpacked bundle must satisfy the requirement taken from the installed bundle.
            verdict = signature->satisfiesRequirement(installed, bundle) ? Verdict::accepted : Verdict::notOurs;
        } else {
            reason = QStringLiteral("no application bundle at its top");
        }
        // Queued to the application object, so the result is handled on the main thread. If the
        // installer is gone by then, the archive and folder are removed here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=] {
                if (self)
                    self->verified(generation, archive, unpackFolder, verdict, bundle, reason);
                else {
                    QFile::remove(archive);
                    QDir(unpackFolder).removeRecursively();
                }
            },
            Qt::QueuedConnection);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_workers.removeAll(nullptr);
    m_workers << worker;
    worker->start();
}

void UpdateInstaller::verified(quint64 generation, const QString& archive, const QString& unpackFolder, Verdict verdict,
                               const QString& bundle, const QString& reason)
{
    // The archive is no longer needed, whatever the verdict.
    QFile::remove(archive);
    if (generation != m_generation) {
        QDir(unpackFolder).removeRecursively();
        return;
    }
    switch (verdict) {
    case Verdict::unreadable:
        QDir(unpackFolder).removeRecursively();
        m_logger.error(QStringLiteral("Refusing an update archive that cannot be read: ") + reason);
        return fail(Failure::unreadable, generation);
    case Verdict::unsafe:
        QDir(unpackFolder).removeRecursively();
        m_logger.error(QStringLiteral("Refusing an update archive that is not safe to unpack: ") + reason);
        return fail(Failure::unsafe, generation);
    case Verdict::unwritable:
        QDir(unpackFolder).removeRecursively();
        m_logger.error(QStringLiteral("Could not unpack the update: ") + reason);
        return fail(Failure::download, generation);
    case Verdict::notOurs:
        QDir(unpackFolder).removeRecursively();
        m_logger.error(QStringLiteral("Refusing an update that is not signed like this build"));
        return fail(Failure::notOurs, generation);
    case Verdict::accepted:
        // The staged bundle stays inside its unpack folder; `discardStaged` removes that folder
        // later.
        m_staged = bundle;
        setPhase(Phase::readyToRelaunch(), generation);
        return;
    }
}

void UpdateInstaller::cancel()
{
    // The bump makes pending network and worker results stale, so they clean up after themselves;
    // the phase is set directly so the change is emitted at once.
    ++m_generation;
    abortTransfer();
    discardStaged();
    const bool changed = !(m_phase == Phase::idle());
    m_phase = Phase::idle();
    if (changed)
        emit phaseChanged();
}

QString UpdateInstaller::swapScript(const QString& staged, const QString& scriptPath) const
{
    const QString installed = m_installed->path;
    const QString id = newUUID();
    const QString fresh = installed + QStringLiteral(".new-") + id;
    const QString previous = installed + QStringLiteral(".old-") + id;
    // One try per 0.2 s sleep: a `waitSeconds` of 10 gives 50 tries, about ten seconds; the floor
    // is one second.
    const QString tries = QString::number(qMax(1, m_options.waitSeconds) * 5);
    // The variable lines come first, each single-quoted, and `sweepSwapLeftovers` parses exactly
    // these six names and this quoting, so the two must stay in step.
    const QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Waits for Ambrel to exit, swaps the bundle, and starts it again."),
        QStringLiteral("script=") + shellQuoted(scriptPath),
        QStringLiteral("trap 'rm -f \"$script\"' EXIT"),
        QStringLiteral("installed=") + shellQuoted(installed),
        QStringLiteral("staged=") + shellQuoted(staged),
        QStringLiteral("staging=") + shellQuoted(QFileInfo(staged).path()),
        QStringLiteral("fresh=") + shellQuoted(fresh),
        QStringLiteral("previous=") + shellQuoted(previous),
        QStringLiteral("executable=") + shellQuoted(m_installed->executable),
        // Gives up, touching nothing, when the application does not quit in time.
        QStringLiteral("tries=0"),
        QStringLiteral("while kill -0 %1 2>/dev/null; do").arg(m_options.processID),
        QStringLiteral("  tries=$((tries + 1))"),
        QStringLiteral("  if [ \"$tries\" -gt %1 ]; then exit 1; fi").arg(tries),
        QStringLiteral("  sleep 0.2"),
        QStringLiteral("done"),
        QStringLiteral("start() { nohup \"$1/$executable\" >/dev/null 2>&1 & }"),
        // The new copy is complete beside the old one before the old one moves; any failure
        // puts the old bundle back and starts it.
        QStringLiteral("rm -rf \"$fresh\""),
        QStringLiteral("if ! %1 \"$staged\" \"$fresh\"; then rm -rf \"$fresh\"; start \"$installed\"; exit 1; fi")
            .arg(m_options.copyCommand),
        QStringLiteral("if ! mv \"$installed\" \"$previous\"; then rm -rf \"$fresh\"; start \"$installed\"; exit 1; fi"),
        QStringLiteral("if ! mv \"$fresh\" \"$installed\"; then mv \"$previous\" \"$installed\"; rm -rf \"$fresh\"; "
                       "start \"$installed\"; exit 1; fi"),
        QStringLiteral("rm -rf \"$previous\""),
        QStringLiteral("rm -rf \"$staging\""),
        QStringLiteral("start \"$installed\""),
    };
    return lines.join(u'\n');
}

void UpdateInstaller::relaunch()
{
    // Only a verified, staged release of an installed bundle can be swapped, and only once.
    if (m_swapStarted || m_phase.kind != Phase::Kind::readyToRelaunch || !m_staged || !m_installed)
        return;
    const quint64 generation = m_generation;
    // Reports an install failure for the current generation.
    auto refuse = [&] {
        m_logger.error(QStringLiteral("Could not start the update swap"));
        fail(Failure::install, generation);
    };
    // Before quitting: the staged copy is still there and still ours, and the folder the
    // bundle lies in takes the new one.
    const QString parent = QFileInfo(m_installed->path).path();
    // Checked again just before quitting: the staged folder must still be a real folder with a
    // valid signature, and the bundle's parent must be writable for the `mv` steps.
    if (!isRealDirectory(*m_staged) || !m_signature->satisfiesRequirement(m_installed->path, *m_staged) ||
        ::access(QFile::encodeName(parent).constData(), W_OK) != 0)
        return refuse();

    const QString scriptPath = m_options.temporaryFolder + QStringLiteral("/ambrel-swap-") + newUUID() + QStringLiteral(".sh");
    // QSaveFile's commit() can answer true when its last flush failed (a full disk, a file-size
    // limit): the script counts only once every byte was written and flushed.
    const QByteArray text = swapScript(*m_staged, scriptPath).toUtf8();
    QSaveFile script(scriptPath);
    // `QSaveFile` writes to a temporary file and renames it on `commit`, so the shell never reads
    // half a script.
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size() || !script.flush() || !script.commit())
        return refuse();
    // Owner read, write and execute; group and others read and execute.
    if (!QFile::setPermissions(scriptPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return refuse();
    // Detached, so the shell outlives this process; it waits for this process ID to vanish.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {scriptPath}))
        return refuse();
    // Blocks any further download or relaunch in this process.
    m_swapStarted = true;
    emit swapStarted(scriptPath);
    // The quit callback is optional; without it, the script gives up after its tries and touches
    // nothing.
    if (m_options.quit)
        m_options.quit();
}
