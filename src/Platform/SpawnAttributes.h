#pragma once

#include <spawn.h>

namespace Platform {

// Initialises the attributes of a program to spawn with `flags` (a session or a process group of
// its own) and, whatever this process blocks, handles or ignores (SIGPIPE, the quit signals), no
// signal blocked and every one at its default. Destroyed by the caller.
void initSpawnAttributes(posix_spawnattr_t& attributes, short flags);

} // namespace Platform
