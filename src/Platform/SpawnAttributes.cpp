#include "Platform/SpawnAttributes.h"

#include <csignal>

namespace Platform {

void initSpawnAttributes(posix_spawnattr_t& attributes, short flags)
{
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // The C library's own signals, below SIGRTMIN, are left ignored in the program it spawns, which
    // keeps them so across its start; sigaddset refuses them, so their bits are set here.
    constexpr int bitsPerWord = int(sizeof(unsigned long) * 8);
    for (int number = 32; number < SIGRTMIN; ++number)
        all.__val[(number - 1) / bitsPerWord] |= 1UL << ((number - 1) % bitsPerWord);
    posix_spawnattr_setsigdefault(&attributes, &all);
}

} // namespace Platform
