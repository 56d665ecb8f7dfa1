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
    posix_spawnattr_setsigdefault(&attributes, &all);
}

} // namespace Platform
