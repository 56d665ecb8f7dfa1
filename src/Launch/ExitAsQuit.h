#pragma once

#include <functional>

// Some endings come as a call of exit() from inside the event loop, not as a return from it: Qt's
// X11 platform makes one when the X server goes away (at logout, for one), and Xlib another when
// a connection of ours loses the server. While one of these lives, an exit() on the thread that
// made it first runs `ending`, once, so that the process ends as its Quit ends it. It runs before
// any static object is destroyed and while every other thread still runs, but no event loop runs
// on that thread again: the ending must not need one.
//
// Made and destroyed on the main thread; the newest one living is the one that runs.
class ExitAsQuit {
public:
    explicit ExitAsQuit(std::function<void()> ending);
    ~ExitAsQuit();
    ExitAsQuit(const ExitAsQuit&) = delete;
    ExitAsQuit& operator=(const ExitAsQuit&) = delete;

private:
    std::function<void()> m_previous;
};
