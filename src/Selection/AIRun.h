#pragma once

#include <QObject>
#include <QString>

#include <optional>

class AIReply;

// The observable state of one AI or script run on the toolbar: its title, the result as far as
// written, whether it is still running, and its failure. An equal value is stored silently.
class AIRun : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString output READ output WRITE setOutput NOTIFY outputChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool canRetry READ canRetry WRITE setCanRetry NOTIFY canRetryChanged)
public:
    explicit AIRun(QString title, QObject* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& output() const { return m_output; }
    void setOutput(const QString& output);
    void appendOutput(const QString& chunk);
    // Changes whenever the output is set anew, not when it grows at its end: what is shown of one
    // version needs only the rest of it.
    quint64 outputVersion() const { return m_outputVersion; }
    bool isStreaming() const { return m_isStreaming; }
    void setStreaming(bool streaming);
    const std::optional<QString>& failureKey() const { return m_failureKey; }
    void setFailureKey(const std::optional<QString>& key);
    // A remark on a finished result, by its text key (the model stopped at its length limit).
    const std::optional<QString>& noteKey() const { return m_noteKey; }
    void setNoteKey(const std::optional<QString>& key);
    bool canRetry() const { return m_canRetry; }
    void setCanRetry(bool canRetry);
    // The run waits for the user to unlock the keyring, which holds the provider's key.
    bool waitsForKeyring() const { return m_waitsForKeyring; }
    void setWaitsForKeyring(bool waits);
    // Says what the reply says of its wait for the keyring, from now on, while both are there.
    void followKeyringWaitOf(AIReply* reply);
    // What the failed run itself said (a script's last lines, the provider's own words), shown
    // under the failure.
    const QString& failureDetail() const { return m_failureDetail; }

    // Ends a failed run: its failure's text key, whether a retry may help and what the run or its
    // provider said of it; the output stays.
    void finish(const QString& failureKey, bool retryable, const QString& detail = {});

signals:
    void outputChanged();
    void isStreamingChanged();
    void failureKeyChanged();
    void canRetryChanged();
    void noteKeyChanged();
    void waitsForKeyringChanged();

private:
    QString m_title;
    QString m_output;
    quint64 m_outputVersion = 0;
    bool m_isStreaming = true;
    std::optional<QString> m_failureKey;
    QString m_failureDetail;
    std::optional<QString> m_noteKey;
    bool m_canRetry = false;
    bool m_waitsForKeyring = false;
};
