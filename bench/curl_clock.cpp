// Loaded into curl (LD_PRELOAD) by bench_AIStream, to time curl's first piece at the same points
// as our client's: from the start of a transfer (curl_easy_perform, called once its options are
// set) to the moment curl hands the first bytes of the reply's body to its output (its first
// fwrite to standard output in that transfer, before the write itself). At its end it tells,
// on standard error, the span of the last transfer. Nothing else of curl changes: each call goes
// on to the function it stands in front of.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdio>
#include <ctime>

namespace {

using Perform = CURLcode (*)(CURL*);
using Write = size_t (*)(const void*, size_t, size_t, FILE*);

// Looked up as the library loads, so that no transfer is timed with the look-up.
Perform realPerform = nullptr;
Write realWrite = nullptr;
long long transferStart = 0; // ns, of the last transfer begun
long long firstPiece = 0;    // ns, of that transfer's first body bytes handed to the output

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

__attribute__((constructor)) void lookUp()
{
    realPerform = reinterpret_cast<Perform>(dlsym(RTLD_NEXT, "curl_easy_perform"));
    realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "fwrite"));
}

__attribute__((destructor)) void tell()
{
    if (transferStart != 0 && firstPiece != 0)
        std::fprintf(stderr, "curl-first-piece %.9f\n", double(firstPiece - transferStart) / 1e9);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) CURLcode curl_easy_perform(CURL* easy)
{
    firstPiece = 0;
    transferStart = monotonicNs();
    return realPerform(easy);
}

__attribute__((visibility("default"))) size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    if (stream == stdout && firstPiece == 0 && transferStart != 0 && size * count > 0)
        firstPiece = monotonicNs();
    return realWrite(data, size, count, stream);
}
}
