/*
 * Stores one run's state and emits each change signal only when the value really differs.
 * setOutput replaces the output and starts a new version, while appendOutput grows it under the
 * same version. followKeyringWaitOf mirrors a reply's keyring wait into this run. finish stores
 * the failure detail, key and retry flag, then ends streaming.
 */
#include "Selection/AIRun.h"

#include "AIProviders/AIService.h"

AIRun::AIRun(QString title, QObject* parent)
    : QObject(parent)
    , m_title(std::move(title))
{
}

void AIRun::setOutput(const QString& output)
{
    if (output == m_output)
        return;
    m_output = output;
    // Only a replacement moves the version; appendOutput leaves it as it is.
    ++m_outputVersion;
    emit outputChanged();
}

void AIRun::appendOutput(const QString& chunk)
{
    // An empty chunk changes nothing, so it emits no signal.
    if (chunk.isEmpty())
        return;
    m_output += chunk;
    emit outputChanged();
}

void AIRun::setStreaming(bool streaming)
{
    if (streaming == m_isStreaming)
        return;
    m_isStreaming = streaming;
    emit isStreamingChanged();
}

void AIRun::setFailureKey(const std::optional<QString>& key)
{
    if (key == m_failureKey)
        return;
    m_failureKey = key;
    emit failureKeyChanged();
}

void AIRun::setCanRetry(bool canRetry)
{
    if (canRetry == m_canRetry)
        return;
    m_canRetry = canRetry;
    emit canRetryChanged();
}

void AIRun::setWaitsForKeyring(bool waits)
{
    if (waits == m_waitsForKeyring)
        return;
    m_waitsForKeyring = waits;
    emit waitsForKeyringChanged();
}

void AIRun::followKeyringWaitOf(AIReply* reply)
{
    connect(reply, &AIReply::waitsForKeyringChanged, this, [this, reply] { setWaitsForKeyring(reply->waitsForKeyring()); });
    // The connection only reports later changes, so the current value is read once here; Qt drops
    // the connection when either object is destroyed.
    setWaitsForKeyring(reply->waitsForKeyring());
}

void AIRun::setNoteKey(const std::optional<QString>& key)
{
    if (key == m_noteKey)
        return;
    m_noteKey = key;
    emit noteKeyChanged();
}

void AIRun::finish(const QString& failureKey, bool retryable, const QString& detail)
{
    // Set before the key, so that whoever follows the failure reads its detail with it; a new
    // detail under the same failure is told too.
    const bool newDetail = detail != m_failureDetail;
    m_failureDetail = detail;
    if (newDetail && m_failureKey == failureKey)
        emit failureKeyChanged();
    setFailureKey(failureKey);
    setCanRetry(retryable);
    // Streaming ends last, so a follower of isStreamingChanged finds the failure and retry flag
    // already set.
    setStreaming(false);
}
