#pragma once

#include <csignal>
#include <pthread.h>

// Signals as a process may have them when it starts a program: SIGUSR1 and SIGTERM blocked in
// this thread (left to another one), SIGPIPE ignored (a write to a closed pipe is then an error)
// and SIGHUP (as under nohup). As they were again once it goes.
class OddSignals {
public:
    OddSignals()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, &m_mask);
        m_pipe = ::signal(SIGPIPE, SIG_IGN);
        m_hangUp = ::signal(SIGHUP, SIG_IGN);
    }
    ~OddSignals()
    {
        ::signal(SIGHUP, m_hangUp);
        ::signal(SIGPIPE, m_pipe);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    OddSignals(const OddSignals&) = delete;
    OddSignals& operator=(const OddSignals&) = delete;

    // What a program started meanwhile should find in its /proc status all the same.
    static constexpr const char* nothingBlockedOrIgnored = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000";

private:
    sigset_t m_mask;
    sighandler_t m_pipe = SIG_DFL;
    sighandler_t m_hangUp = SIG_DFL;
};
