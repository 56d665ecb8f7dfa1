#pragma once

#include "Platform/FinderWindows.h"

#include <QTimer>

#include <chrono>

namespace Platform {

// A file manager whose answer tests script; counts the questions asked.
class SimulatedFinderWindows final : public FinderWindows {
    Q_OBJECT
public:
    using FinderWindows::FinderWindows;

    void isFileManager(const ApplicationInfo& app, QObject* context, std::function<void(bool)> answer) const override
    {
        const bool is = fileManagerProcess != 0 && app.processID == fileManagerProcess;
        QTimer::singleShot(0, context, [answer = std::move(answer), is] { answer(is); });
    }

    // Answers with what is scripted when asked, `answerDelay` later.
    void frontWindowPath(QObject* context, PathAnswer answer) override
    {
        ++queries;
        QTimer::singleShot(answerDelay, context, [answer = std::move(answer), given = m_answer] { answer(given); });
    }

    // Script: a path (empty for no window) or a failure.
    void setFrontWindowPath(const QString& path) { m_answer = path; }
    void setFailure(qint64 number) { m_answer = std::unexpected(Failure{number}); }

    // The process taken for the file manager whatever its identifier; 0: none.
    qint64 fileManagerProcess = 0;
    // How long the file manager takes to answer.
    std::chrono::milliseconds answerDelay{0};

    // Record
    int queries = 0;

private:
    std::expected<QString, Failure> m_answer = QString();
};

} // namespace Platform
