#pragma once

#include "Bounded.h"
#include "LoopbackHttpServer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>

// The loopback server in a thread of its own; the time its first body chunk was written.
class ServerThread {
public:
    using Clock = std::chrono::steady_clock;

    ServerThread()
    {
        m_worker = new QObject;
        m_worker->moveToThread(&m_thread);
        m_thread.start();
        if (!Bounded::runOn(m_worker, [this] {
                m_server = new LoopbackHttpServer(m_worker);
                // Taken before the write: what either client does with the chunk is all counted.
                QObject::connect(
                    m_server, &LoopbackHttpServer::chunkWriting, m_server,
                    [this] {
                        if (!m_firstChunkSet.exchange(true))
                            m_firstChunk.store(Clock::now().time_since_epoch().count());
                    },
                    Qt::DirectConnection);
            }))
            Bounded::giveUp("the loopback server did not start");
    }
    ~ServerThread()
    {
        if (!Bounded::runOn(m_worker, [this] { delete m_worker; }))
            Bounded::giveUp("the loopback server did not end");
        m_thread.quit();
        m_thread.wait(QDeadlineTimer(Bounded::limit));
    }

    void respond(const LoopbackHttpServer::Response& response)
    {
        m_firstChunkSet = false;
        if (!Bounded::runOn(m_worker, [this, response] { m_server->respond(response); }))
            Bounded::giveUp("the loopback server did not take its response");
    }
    // The next chunk written counts as the first again (a response given by route is not given
    // through respond).
    void rearm() { m_firstChunkSet = false; }
    // Runs `work` on the server, in its thread, and waits for it.
    template <class Work>
    void with(Work work)
    {
        if (!Bounded::runOn(m_worker, [this, work = std::move(work)]() mutable { work(*m_server); }))
            Bounded::giveUp("the loopback server did not take its work");
    }
    QUrl url(const QString& path) const { return m_server->url(path); }
    Clock::time_point firstChunk() const { return Clock::time_point(Clock::duration(m_firstChunk.load())); }

private:
    QThread m_thread;
    QObject* m_worker = nullptr;
    LoopbackHttpServer* m_server = nullptr;
    std::atomic<bool> m_firstChunkSet{false};
    std::atomic<Clock::rep> m_firstChunk{0};
};
