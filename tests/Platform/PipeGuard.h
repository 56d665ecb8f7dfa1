#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

// A writer and a reader that come and go: whoever waits to open the pipe, or to read from it, goes on.
inline void pokePipe(const QString& pipe)
{
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    if (reader >= 0)
        ::close(reader);
}

// Runs `work` on a thread of its own; false when it did not end within 10 s (it waits on the
// pipe). A writer that comes and goes then lets it go, so that the test ends either way.
inline bool endsByItself(const std::function<void()>& work, const QString& pipe)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    if (thread->wait(QDeadlineTimer(10000)))
        return true;
    for (int i = 0; i < 100 && !thread->isFinished(); ++i) {
        pokePipe(pipe);
        thread->wait(QDeadlineTimer(100));
    }
    thread->wait();
    return false;
}
