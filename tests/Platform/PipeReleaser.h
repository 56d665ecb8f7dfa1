#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

// Lets go, after a while, of a reader blocked opening a FIFO (by opening its other end), so that a
// reader that blocks fails its test instead of hanging it.
class PipeReleaser {
public:
    PipeReleaser(const QString& path, int afterMs)
        : m_thread([this, path, afterMs] {
            const QDeadlineTimer deadline(afterMs);
            while (!m_finished.load()) {
                if (deadline.hasExpired()) {
                    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        ::close(fd);
                }
                QThread::msleep(20);
            }
        })
    {
    }
    ~PipeReleaser()
    {
        m_finished = true;
        m_thread.join();
    }
    PipeReleaser(const PipeReleaser&) = delete;
    PipeReleaser& operator=(const PipeReleaser&) = delete;

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};
