/*
 * Runs a list of cache-refresh tools one after another on a dedicated thread and delivers what
 * became of each as a single list through a future. runOne turns one child process outcome into a
 * Run result. A shared Stop object links the caller to the worker: requesting it cuts the loop
 * before the next tool and is also passed to the running child. stop() and the destructor request
 * it and then wait for the thread.
 */
#include "App/CacheRefresh.h"

#include "SecurityCore/PrivacyLog.h"

#include <QPromise>
#include <QStandardPaths>
#include <QThread>

namespace {

// The outcome is checked in this order: not found, not started, stopped, timed out, and finally
// the exit status. Only status 0 counts as done.
CacheRefresh::Run runOne(const Platform::DesktopApplicationEntry::Refresh& refresh, std::chrono::milliseconds timeLimit,
                         const std::shared_ptr<const ChildProcess::Stop>& stop)
{
    using Result = CacheRefresh::Run::Result;
    // findExecutable searches the PATH. An empty result means no process is started, and the tool
    // is reported as missing.
    const QString path = QStandardPaths::findExecutable(refresh.program);
    if (path.isEmpty())
        return {refresh.program, Result::missing};
    ChildProcess::Options options;
    options.program = path;
    options.arguments = refresh.arguments;
    options.environment = ChildProcess::currentEnvironment();
    options.keepStandardError = false;
    options.timeLimit = timeLimit;
    // The caches are written whole under another name and renamed: nothing is lost by a kill.
    options.limitSignal = SIGKILL;
    options.outputCap = 0;
    options.stop = stop;
    const auto outcome = ChildProcess::run(options);
    if (!outcome)
        return {refresh.program, Result::failed};
    if (outcome->stopped)
        return {refresh.program, Result::stopped};
    if (outcome->reachedTimeLimit)
        return {refresh.program, Result::timedOut};
    return {refresh.program, outcome->terminationStatus() == 0 ? Result::done : Result::failed};
}

} // namespace

CacheRefresh::CacheRefresh(QList<Platform::DesktopApplicationEntry::Refresh> refreshes, std::chrono::milliseconds timeLimit)
    : m_stop(std::make_shared<ChildProcess::Stop>())
{
    // The promise is shared so the thread's lambda keeps it alive. It is started before the
    // thread, so the future reports running from the start.
    auto promise = std::make_shared<QPromise<QList<Run>>>();
    m_runs = promise->future();
    promise->start();
    // Its own thread, not a pool's: a busy pool must not make a quit wait for its turn.
    m_thread.reset(QThread::create([refreshes = std::move(refreshes), timeLimit, stop = std::shared_ptr<const ChildProcess::Stop>(m_stop), promise] {
        const auto log = PrivacyLog::logger(QStringLiteral("AppDelegate"));
        QList<Run> runs;
        for (const auto& refresh : refreshes) {
            // Checked before each tool, so once a stop is requested no further tool begins.
            if (stop->isRequested())
                break;
            runs.append(runOne(refresh, timeLimit, stop));
            // Missing and stopped tools are not logged; only failures and timeouts warn.
            switch (runs.last().result) {
            case Run::Result::done:
            case Run::Result::missing:
            case Run::Result::stopped:
                break;
            case Run::Result::failed:
                log.warning(QStringLiteral("%1 failed: the system may not yet know Ambrel's file types").arg(refresh.program));
                break;
            case Run::Result::timedOut:
                // duration_cast truncates toward zero: 20000 ms prints as 20, and 1500 ms would
                // print as 1.
                log.warning(QStringLiteral("%1 did not finish within %2 s: it was stopped")
                                .arg(refresh.program)
                                .arg(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count()));
                break;
            }
        }
        // The list is added once, after the loop, so the future also receives a shortened list
        // when a stop cut the loop.
        promise->addResult(runs);
        promise->finish();
    }));
    m_thread->setObjectName(QStringLiteral("CacheRefresh"));
    m_thread->start();
}

CacheRefresh::~CacheRefresh()
{
    // Destruction blocks until the worker thread has ended.
    stop();
}

void CacheRefresh::stop()
{
    m_stop->request();
    // The request comes before the wait, so the loop and the running tool can end and the wait can
    // return.
    m_thread->wait();
}
