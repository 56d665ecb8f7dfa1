/*
 * Asks a feed whether a newer release exists and publishes the answer as two optional releases
 * plus the outcome of the last check. The time of each check is kept in the user defaults as ISO
 * 8601 text; `checkIfDue` reads it back through `lastCheck` and calls `check` only when it falls
 * outside the three-day window. `check` sends one GET, bounded by a silence time-out, an overall
 * timer and a body-size cap. When the reply finishes, its body is turned into a verdict by
 * `UpdateReply::decide`, `publish` and `setLastOutcome` update state and signal only on change,
 * and then `done` and `checkFinished` follow.
 */
#include "Updates/UpdateChecker.h"

#include "Platform/UserDefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

UpdateChecker::UpdateChecker(QUrl endpoint, QNetworkAccessManager* session, std::shared_ptr<Platform::UserDefaults> defaults,
                             QString currentVersion, QString systemVersion, QObject* parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_session(session)
    , m_defaults(std::move(defaults))
    , m_currentVersion(std::move(currentVersion))
    , m_systemVersion(std::move(systemVersion))
{
}

std::optional<QDateTime> UpdateChecker::lastCheck() const
{
    // The defaults keep no dates: the time is stored as ISO 8601 text in UTC.
    const auto text = m_defaults->stringValue(lastCheckKey);
    if (!text)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    // Text that does not parse, such as a hand-edited value, yields no time, so `checkIfDue`
    // treats it as if no check were stored.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

bool UpdateChecker::checkIfDue(const QDateTime& now)
{
    if (const auto last = lastCheck()) {
        const qint64 since = last->msecsTo(now);
        // Worked case with the 259,200,000 ms window: last check one day before now gives since =
        // 86,400,000 and is suppressed; one hour ahead gives −3,600,000 and is suppressed; four
        // days ahead gives −345,600,000, so a check runs.
        if (since < checkInterval * 1000 && since >= -checkInterval * 1000)
            return false;
    }
    check(now);
    return true;
}

void UpdateChecker::check(const QDateTime& now, std::function<void()> done)
{
    // Stored first, so that a check that fails still counts.
    m_defaults->setString(lastCheckKey, now.toUTC().toString(Qt::ISODateWithMs));
    // The session is held weakly and may be gone; the check still ends as failed, with `done` and
    // the signal, so nobody waiting on it is left hanging.
    if (!m_session) {
        setLastOutcome(Outcome::failed);
        if (done)
            done();
        emit checkFinished();
        return;
    }
    QNetworkRequest request(m_endpoint);
    request.setTransferTimeout(int(m_timeout.count()));
    QNetworkReply* reply = m_session->get(request);
    // The transfer time-out counts only silence: a feed that sends a byte now and then would
    // hold the check for as long as it likes.
    auto* whole = new QTimer(reply);
    whole->setSingleShot(true);
    connect(whole, &QTimer::timeout, reply, &QNetworkReply::abort);
    whole->start(m_wholeTimeout);
    // A body above the bound is not read to its end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // An abort surfaces as a reply error in the finished handler, so no verdict is read from a
        // truncated body.
        if (received > UpdateReply::maxBodySize)
            reply->abort();
    });
    // `done` may destroy the checker, so the pointer is tested again before the signal is emitted.
    QPointer<UpdateChecker> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, done] {
        reply->deleteLater();
        if (!self)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool answered = false;
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            // Reads at most one byte past the bound, so an oversized body is never loaded whole.
            const QByteArray body = reply->read(UpdateReply::maxBodySize + 1);
            const UpdateReply::Verdict verdict = UpdateReply::decide(body, self->m_currentVersion, self->m_systemVersion);
            if (std::holds_alternative<UpdateReply::UpToDate>(verdict))
                self->publish(std::nullopt, std::nullopt);
            else if (const auto* a = std::get_if<UpdateReply::Available>(&verdict))
                self->publish(a->release, std::nullopt);
            else if (const auto* b = std::get_if<UpdateReply::NeedsNewerSystem>(&verdict))
                self->publish(std::nullopt, b->release);
            // A malformed body, a non-200 status or a network error leaves what was published
            // untouched and only records a failure.
            answered = !std::holds_alternative<UpdateReply::Malformed>(verdict);
        }
        self->setLastOutcome(answered ? Outcome::succeeded : Outcome::failed);
        if (done)
            done();
        if (self)
            emit self->checkFinished();
    });
}

void UpdateChecker::publish(const std::optional<UpdateRelease>& available, const std::optional<UpdateRelease>& blocked)
{
    // Signals fire only on a real change, so repeating the same answer emits nothing.
    if (available != m_available) {
        m_available = available;
        emit availableChanged();
    }
    if (blocked != m_blockedBySystem) {
        m_blockedBySystem = blocked;
        emit blockedBySystemChanged();
    }
}

void UpdateChecker::setLastOutcome(Outcome outcome)
{
    // Same rule as `publish`: an unchanged outcome emits no signal.
    if (outcome == m_lastOutcome)
        return;
    m_lastOutcome = outcome;
    emit lastOutcomeChanged();
}
