// Preloaded into the application, it stands for a library that keeps descriptors without
// close-on-exec for the life of the process, as libcurl's multi handle keeps a socket pair. It
// says so on the process's error output once loaded; the programs started from there, which
// inherit the preload, keep nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace {

[[gnu::constructor]] void keepASocketPair()
{
    if (std::strcmp(program_invocation_short_name, "ambrel") != 0)
        return;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0)
        std::fprintf(stderr, "a library kept a socket pair open: %d %d\n", pair[0], pair[1]);
}

} // namespace
