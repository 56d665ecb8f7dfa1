/*
 * Collects the messages logged under one category while an instance lives. The constructor
 * installs a static handler and keeps the handler it replaces; the static pointer s_current routes
 * each message to the latest instance, and the destructor puts the old handler back and clears the
 * pointer. Messages from any other category are dropped here, not passed on to the previous
 * handler.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the settings store says in the log (its category) while this lives, line by line.
class SettingsLog {
public:
    SettingsLog()
        : m_previous(qInstallMessageHandler(&SettingsLog::take))
    {
        s_current = this;
    }
    ~SettingsLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    SettingsLog(const SettingsLog&) = delete;
    SettingsLog& operator=(const SettingsLog&) = delete;

    const QStringList& lines() const { return m_lines; }
    QString text() const { return m_lines.join(u'\n'); }
    bool says(const QString& words) const { return text().contains(words); }

private:
    // The category is compared as bytes. A message that arrives before s_current is set, or after
    // it is cleared, is dropped.
    static void take(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (s_current && context.category && QByteArray(context.category) == "com.corvish.app.UserDefaults")
            s_current->m_lines.append(message);
    }
    static inline SettingsLog* s_current = nullptr;
    QtMessageHandler m_previous;
    QStringList m_lines;
};
