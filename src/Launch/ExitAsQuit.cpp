#include "Launch/ExitAsQuit.h"

#include <utility>

namespace {

// exit() destroys the objects of the calling thread's own storage before any object of static
// storage and before the functions given to atexit(): this one's destructor is the first thing an
// exit() does on the thread that armed it.
struct Armed {
    std::function<void()> ending;
    ~Armed()
    {
        if (auto run = std::exchange(ending, {}))
            run();
    }
};

thread_local Armed armed;

} // namespace

ExitAsQuit::ExitAsQuit(std::function<void()> ending)
    : m_previous(std::exchange(armed.ending, std::move(ending)))
{
}

ExitAsQuit::~ExitAsQuit()
{
    armed.ending = std::move(m_previous);
}
