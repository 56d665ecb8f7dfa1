#pragma once

#include "LocalActions/Runners/ChildProcess.h"
#include "Platform/Desktop/DesktopApplicationEntry.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

class QThread;

// Rebuilds the system's caches after the start wrote our desktop entry and file types: the
// freedesktop tools run one after another on a thread of their own, each in a process group of its
// own for at most `timeLimit`, after which it is killed with whatever it started. A tool that is
// not installed is passed over. Nothing of the start or of a quit waits for them: stop(), and the
// destructor, kill what still runs and only wait for it to be reaped.
class CacheRefresh {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{20000};

    struct Run {
        enum class Result { done, failed, timedOut, stopped, missing };
        QString program;
        Result result = Result::done;
        bool operator==(const Run&) const = default;
    };

    explicit CacheRefresh(QList<Platform::DesktopApplicationEntry::Refresh> refreshes,
                          std::chrono::milliseconds timeLimit = defaultTimeLimit);
    ~CacheRefresh();
    CacheRefresh(const CacheRefresh&) = delete;
    CacheRefresh& operator=(const CacheRefresh&) = delete;

    // What became of each tool, in order, once all have ended.
    QFuture<QList<Run>> runs() const { return m_runs; }
    // Kills the tool that runs now, starts no other, and returns once it has been reaped.
    void stop();

private:
    std::shared_ptr<ChildProcess::Stop> m_stop;
    std::unique_ptr<QThread> m_thread;
    QFuture<QList<Run>> m_runs;
};
