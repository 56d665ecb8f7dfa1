/*
 * Queues usage signals under a mutex and posts them as JSON batches to the telemetry service. send
 * appends and either flushes at once or asks the client's thread to arm a delayed flush; flush
 * takes the queue through takePending, encodes it and hands the body to post on the client's
 * thread, which counts the request in flight until its reply finishes and emits batchAnswered. The
 * pending list and the scheduled and enabled flags are shared across threads through m_lock; the
 * in-flight count is touched only on the client's thread. waitForRequests and
 * sendPendingWithoutLoop carry the last batch out at the end.
 */
#include "Telemetry/TelemetryClient.h"

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <memory>

// Its own logger, not the application's factory.
Q_LOGGING_CATEGORY(telemetryLog, "com.corvish.app.Telemetry")

namespace {

QString newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The shortest decimal form that reads back as the same number, with a fractional part.
QString floatText(double value)
{
    // For example 3 gives "3", all digits, which becomes "3.0"; -4 becomes "-4.0"; 2.5 and 1e+20
    // keep their form because they hold a point or an exponent.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    bool plainInteger = !text.isEmpty();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!(c.isDigit() || (i == 0 && c == u'-')))
            plainInteger = false;
    }
    if (plainInteger)
        text += QStringLiteral(".0");
    return text;
}

} // namespace

QUrl TelemetryClient::Destination::url(const QString& baseURL) const
{
    if (isV1())
        return QUrl(baseURL + QStringLiteral("/v1/"));
    // With base B and namespace n the address is B/v2/namespace/n/.
    return QUrl(baseURL + QStringLiteral("/v2/namespace/") + *nameSpace + QStringLiteral("/"));
}

TelemetryClient::TelemetryClient(QString appID, Destination destination, TelemetryEnvironment environment,
                                 const QString& installationID, bool isTestMode, QNetworkAccessManager* session,
                                 bool isEnabled, Options options, QObject* parent)
    : QObject(parent)
    , m_appID(std::move(appID))
    , m_destination(std::move(destination))
    , m_environment(std::move(environment))
    , m_session(session)
    , m_clientUser(hashedUser(installationID))
    , m_sessionID(newUUID())
    , m_isTestMode(isTestMode)
    , m_options(std::move(options))
    , m_enabled(isEnabled)
{
    // Replaced once here, so every request built later uses a full address.
    if (m_options.baseURL.isEmpty())
        m_options.baseURL = defaultBaseURL;
}

TelemetryClient::~TelemetryClient() = default;

QString TelemetryClient::installationID(Platform::UserDefaults& defaults)
{
    // A stored identifier is reused so the hashed user stays the same across launches.
    if (auto stored = defaults.stringValue(installationKey))
        return *stored;
    const QString id = newUUID();
    defaults.setString(installationKey, id);
    return id;
}

QString TelemetryClient::hashedUser(const QString& installationID)
{
    return QString::fromLatin1(QCryptographicHash::hash(installationID.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool TelemetryClient::isEnabled() const
{
    QMutexLocker locker(&m_lock);
    return m_enabled;
}

void TelemetryClient::setEnabled(bool enabled)
{
    {
        QMutexLocker locker(&m_lock);
        m_enabled = enabled;
    }
    if (enabled)
        return;
    // A send between the two steps already finds the flag off.
    QMutexLocker locker(&m_lock);
    m_pending.clear();
}

QList<TelemetrySignal> TelemetryClient::pendingSignals() const
{
    QMutexLocker locker(&m_lock);
    return m_pending;
}

qsizetype TelemetryClient::pendingCount() const
{
    QMutexLocker locker(&m_lock);
    return m_pending.size();
}

void TelemetryClient::send(const TelemetryEvent& event)
{
    QMutexLocker locker(&m_lock);
    if (!m_enabled)
        return;
    m_pending.append(event.signal());
    const qsizetype n = m_pending.size();
    // Only the first signal after a batch was taken arms the timer; the flag stays set until
    // takePending clears it, also when this call flushes at once.
    const bool schedule = !m_flushScheduled;
    m_flushScheduled = true;
    // Released before flushing because flush takes the same lock in takePending. With 19 waiting,
    // the 20th signal gives n = 20 and flushes now.
    locker.unlock();
    if (n >= batchSize)
        flush();
    else if (schedule)
        scheduleFlush();
}

void TelemetryClient::scheduleFlush()
{
    // A client destroyed before the delay ends is not flushed.
    QPointer<TelemetryClient> self(this);
    auto fire = [self] {
        if (self)
            self->flush();
    };
    // The timer belongs to the client's thread, whichever thread sent the event.
    QMetaObject::invokeMethod(this, [this, fire] {
        if (m_options.schedule)
            m_options.schedule(flushDelay, fire);
        else
            QTimer::singleShot(flushDelay, Qt::PreciseTimer, this, fire);
    });
}

QList<TelemetrySignal> TelemetryClient::takePending()
{
    QList<TelemetrySignal> batch;
    QMutexLocker locker(&m_lock);
    if (m_enabled)
        batch = std::move(m_pending);
    // Cleared also after the move, so the list is left empty; while disabled this discards what
    // waits.
    m_pending.clear();
    m_flushScheduled = false;
    return batch;
}

void TelemetryClient::flush()
{
    const QList<TelemetrySignal> batch = takePending();
    // Empty when another flush took the queue first or reporting is off.
    if (batch.isEmpty())
        return;
    const QByteArray body = encode(batch);
    // A batch that cannot be encoded is dropped, not kept for a later try.
    if (body.isEmpty()) {
        qCCritical(telemetryLog, "Could not encode %ld signals", long(batch.size()));
        return;
    }
    const int count = int(batch.size());
    QMetaObject::invokeMethod(this, [this, body, count] { post(body, count); });
}

QNetworkRequest TelemetryClient::request() const
{
    QNetworkRequest request(m_destination.url(m_options.baseURL));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    request.setTransferTimeout(int(requestTimeout.count()));
    return request;
}

void TelemetryClient::post(const QByteArray& body, int count)
{
    // Without a session manager the batch is dropped.
    if (!m_session)
        return;
    QNetworkReply* reply = m_session->post(request(), body);
    ++m_inFlight;
    QPointer<TelemetryClient> self(this);
    connect(reply, &QNetworkReply::finished, reply, [self, reply, count] {
        reply->deleteLater();
        if (!self)
            return;
        --self->m_inFlight;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a reply without any HTTP status counts as a failed send; an answer such as 404 is
        // logged as sent with that status.
        if (reply->error() != QNetworkReply::NoError && status == 0) {
            qCDebug(telemetryLog, "Telemetry send failed: %s", qUtf8Printable(reply->errorString()));
        } else {
            qCDebug(telemetryLog, "Telemetry sent %d signals to %s, HTTP %d", count,
                    qUtf8Printable(reply->url().path()), status);
        }
        emit self->batchAnswered(count, status);
    });
}

bool TelemetryClient::waitForRequests(std::chrono::milliseconds bound)
{
    // Let a post queued by flush() start first.
    QCoreApplication::sendPostedEvents(this);
    if (m_inFlight == 0)
        return true;
    QEventLoop loop;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    // The loop ends at the bound or when the answer that brings the count to zero arrives.
    connect(this, &TelemetryClient::batchAnswered, &loop, [this, &loop] {
        if (m_inFlight == 0)
            loop.quit();
    });
    loop.exec();
    return m_inFlight == 0;
}

bool TelemetryClient::sendPendingWithoutLoop(std::chrono::milliseconds bound)
{
    const QList<TelemetrySignal> batch = takePending();
    if (batch.isEmpty())
        return true;
    const QByteArray body = encode(batch);
    if (body.isEmpty() || !m_session)
        return false;
    // A session of its own on that thread: the client's belongs to this one.
    bool answered = false;
    // The request is built on the caller's thread and copied in; the body, the bound and the
    // result are captured by reference, which stays valid because the caller waits for the thread
    // to end.
    std::unique_ptr<QThread> sender(QThread::create([&, request = request()] {
        QNetworkAccessManager session;
        QEventLoop loop;
        QNetworkReply* reply = session.post(request, body);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        // An HTTP error status still counts as answered; a reply cut off by the bound is
        // unfinished and does not.
        answered = reply->isFinished() && (reply->error() == QNetworkReply::NoError
                                           || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 0);
        // Deleted directly, before the session it belongs to, since this thread's loop does not
        // run again to carry out a deferred deletion.
        delete reply;
    }));
    sender->start();
    sender->wait();
    qCDebug(telemetryLog, "Telemetry sent %ld signals at the end: %s", long(batch.size()), answered ? "answered" : "not answered");
    return answered;
}

QByteArray TelemetryClient::encode(const QList<TelemetrySignal>& batch) const
{
    const QMap<QString, QString> base = m_environment.parameters();
    QJsonArray array;
    for (const TelemetrySignal& signal : batch) {
        // Signal parameters replace the environment's on equal keys: base {a:1} with {a:2, b:3}
        // gives {a:2, b:3}.
        QMap<QString, QString> payload = base;
        for (auto it = signal.parameters.begin(); it != signal.parameters.end(); ++it)
            payload.insert(it.key(), it.value());
        QJsonObject object{
            {QStringLiteral("appID"), m_appID},
            {QStringLiteral("clientUser"), m_clientUser},
            {QStringLiteral("isTestMode"), m_isTestMode},
            {QStringLiteral("sessionID"), m_sessionID},
            {QStringLiteral("type"), signal.type},
        };
        if (m_destination.isV1()) {
            QStringList entries;
            for (auto it = payload.begin(); it != payload.end(); ++it)
                entries << it.key() + u':' + it.value();
            if (signal.floatValue)
                entries << QStringLiteral("floatValue:") + floatText(*signal.floatValue);
            // In v1 the float travels as one more string; with a=2 and floatValue 2 the payload is
            // ["a:2", "floatValue:2.0"].
            entries.sort();
            object.insert(QStringLiteral("payload"), QJsonArray::fromStringList(entries));
        } else {
            QJsonObject values;
            for (auto it = payload.begin(); it != payload.end(); ++it)
                values.insert(it.key(), it.value());
            object.insert(QStringLiteral("payload"), values);
            if (signal.floatValue) {
                // JSON has no infinities or NaN: such a batch cannot be encoded.
                if (!std::isfinite(*signal.floatValue))
                    return {};
                object.insert(QStringLiteral("floatValue"), *signal.floatValue);
            }
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
