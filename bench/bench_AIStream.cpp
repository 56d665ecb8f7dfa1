// A streamed chat reply, read by our client and by `curl -N` the same way: each is a process of
// its own (our client is this program run again with "--stream", writing the pieces of each read to
// its output in one write before its loop waits again, as curl -N writes what each read gave it), started
// alike, streaming from the same loopback server (in a thread of its own), its output read by the
// same reader; the two alternate round by round.
//  - firstDelta: what a user waits for, from the request's start to its first piece, the server
//    answering at once with its head and first piece and the rest following later (median and
//    95th percentile of each, and the ratio of the medians). Each client times the span on its
//    own monotonic clock. Ours: from just before streamCompletion (the address, the headers and
//    the JSON body built, the transfer's options set, the connection made, the request sent, the
//    head and first event read and decoded) to the first piece's arrival in the slot of its delta
//    signal, where the card takes it in the application. curl's (curl_clock): from its
//    curl_easy_perform, its request built before from its options, to its first write of the
//    body to its output; so ours holds the building of the request, which curl's does not.
//    Beside them curl's time to the first byte (time_starttransfer), for the
//    same request. Two rows of one run: warm, the second request of a process, the first read
//    whole before, as in a running application; cold, the first request of a process, for which
//    our client loads libcurl (curl has loaded it before its transfer starts, as its process
//    started), as the first action after a start;
//  - costPerDelta/N: the CPU time (user and system, of the child) for a reply of many pieces less
//    that for a reply of none, per piece, with N events to a chunk (1: each event sent on its
//    own, as streaming servers send them; 16: several to a chunk); for our client also that of its main thread alone
//    (where libcurl reads the reply on the Qt loop: the rest is start-up and libcurl's resolver
//    thread); beside it the wall time of the long reply;
//  - decodeLines: the client's event reader (its lines and the line rule) alone, over a reply in memory.

#include "Bounded.h"
#include "AIProviders/OpenAICompatibleClient.h"
#include "LoopbackHttpServer.h"
#include "ServerThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Response = LoopbackHttpServer::Response;

constexpr int deltasPerReply = 20000;

QByteArray deltaLine(int i)
{
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1765000000,"model":"m","choices":[{"index":0,"delta":{"content":"tok)"
           + QByteArray::number(i % 10) + R"( "},"finish_reason":null}]})" "\n\n";
}

QList<QByteArray> replyChunks(int deltasPerChunk)
{
    QList<QByteArray> list;
    QByteArray chunk;
    for (int i = 0; i < deltasPerReply; ++i) {
        chunk += deltaLine(i);
        if ((i + 1) % deltasPerChunk == 0) {
            list.append(chunk);
            chunk.clear();
        }
    }
    chunk += "data: [DONE]\n\n";
    list.append(chunk);
    return list;
}

qint64 replyBytes(const QList<QByteArray>& chunks)
{
    qint64 n = 0;
    for (const QByteArray& c : chunks)
        n += c.size();
    return n;
}

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_AIStream";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

Response fullReply(int deltasPerChunk)
{
    Response r = Response::events({});
    for (const QByteArray& c : replyChunks(deltasPerChunk))
        r.chunk(c);
    return r;
}

Response emptyReply()
{
    return Response::events({"data: [DONE]\n\n"});
}

Response firstDeltaReply()
{
    // The head and the first piece at once; the rest comes later, as a model writes its next
    // piece only after the first.
    return Response::events({}).chunk(deltaLine(0)).wait(20).chunk(deltaLine(1)).chunk("data: [DONE]\n\n");
}

// The monotonic clock, in nanoseconds.
qint64 monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double percentile95(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[size_t(0.95 * double(samples.size() - 1))];
}

template <class Done>
bool spin(Done done)
{
    return Bounded::until(done, [] {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    });
}

void decodeLines(benchmark::State& state)
{
    const QList<QByteArray> chunks = replyChunks(16);
    qint64 deltas = 0;
    for (auto _ : state) {
        SSEEventReader reader;
        qint64 n = 0;
        const auto take = [&n](SSEEventReader::Kind kind, const QString& piece) {
            if (kind == SSEEventReader::Kind::done)
                return false;
            if (kind == SSEEventReader::Kind::piece) {
                benchmark::DoNotOptimize(piece.constData());
                ++n;
            }
            return true;
        };
        for (const QByteArray& c : chunks) {
            if (!reader.feed(c, take))
                break;
        }
        benchmark::DoNotOptimize(n);
        deltas += n;
    }
    state.SetBytesProcessed(state.iterations() * replyBytes(chunks));
    state.counters["deltas"] = benchmark::Counter(double(deltas), benchmark::Counter::kIsRate);
    state.counters["us_per_delta"] =
        benchmark::Counter(double(deltas) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(decodeLines)->Unit(benchmark::kMillisecond);

QString self;
const QString curl = QStringLiteral("/usr/bin/curl");

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The helper: the client streams from `url` and writes what each read handed on to standard
// output. At its end it tells on standard error the CPU time of its main thread,
// where the client reads the reply.
int streamOnce(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const OpenAICompatibleClient client(OpenAICompatibleClient::makeSession(),
                                        OpenAICompatibleClient::AppAttribution::defaultAttribution());
    const AIConfiguration configuration{AIProviderID::openAICompatible, QString(), QUrl(QString::fromLocal8Bit(argv[2])),
                                        QStringLiteral("m")};
    // As in an application that has answered before: one whole reply first, not timed.
    if (argc >= 4 && std::strcmp(argv[3], "--warm") == 0) {
        auto first = client.streamCompletion(configuration, "k", "s", "u");
        bool over = false;
        QObject::connect(first.get(), &AIStream::failed, [&over] { over = true; });
        QObject::connect(first.get(), &AIStream::finished, [&over] { over = true; });
        while (!over)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The first piece of a turn goes out at once, as curl -N writes what a read gave it from
    // inside that read; the rest the turn brings, with their line breaks, in one write when the
    // loop has handed on everything and is about to wait again.
    QByteArray pending;
    bool wroteThisTurn = false;
    QStringEncoder utf8(QStringEncoder::Utf8);
    const auto flush = [&] {
        const char* p = pending.constData();
        qsizetype left = pending.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        pending.resize(0);
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] {
        wroteThisTurn = false;
        if (!pending.isEmpty())
            flush();
    });
    qint64 requestStart = 0;
    qint64 firstDelta = 0;
    int status = 0;
    std::unique_ptr<AIStream> stream;
    // Begun from inside the running loop, as a click on an action begins it in the application.
    QTimer::singleShot(0, [&] {
        requestStart = monotonicNs();
        stream = client.streamCompletion(configuration, "k", "s", "u");
        QObject::connect(stream.get(), &AIStream::delta, [&](const QString& text) {
            if (firstDelta == 0)
                firstDelta = monotonicNs() - requestStart;
            const qsizetype at = pending.size();
            pending.resize(at + utf8.requiredSpace(text.size()) + 1);
            char* const end = utf8.appendToBuffer(pending.data() + at, text);
            *end = '\n';
            pending.resize(end + 1 - pending.constData());
            if (!std::exchange(wroteThisTurn, true))
                flush();
        });
        QObject::connect(stream.get(), &AIStream::finished, [&] {
            flush();
            QCoreApplication::quit();
        });
        QObject::connect(stream.get(), &AIStream::failed, [&] {
            flush();
            status = 1;
            QCoreApplication::quit();
        });
    });
    app.exec();
    std::fprintf(stderr, "first-delta %.9f\nmain-thread-cpu %.9f\n", double(firstDelta) / 1e9, threadCpuSeconds());
    return status;
}

enum class Reader { client, curl };

// What one process run gave: the times the reader saw its first and its last piece, how many it
// saw, and the CPU time it took.
struct Run {
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    double firstDeltaSeconds = 0; // from the request's start to its first piece handed on
    double startTransferSeconds = 0; // curl's: from its transfer's start to the first byte read
    int pieces = 0;
    double cpuSeconds = 0;
    double mainThreadCpuSeconds = 0; // the client's alone
};

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts pieces in a stream of reads without scanning what was counted before: "data: {" lines
// on curl's output, lines on the helper's.
class PieceCounter {
public:
    explicit PieceCounter(QByteArray marker) : m_marker(std::move(marker)) {}
    void add(const QByteArray& bytes)
    {
        const QByteArray window = m_tail + bytes;
        m_count += int(window.count(m_marker)) - int(m_tail.count(m_marker));
        m_tail = window.right(m_marker.size() - 1);
    }
    int count() const { return m_count; }

private:
    QByteArray m_marker;
    QByteArray m_tail;
    int m_count = 0;
};

// One reply read through one process, by the one reader; `warm`: the process reads one whole
// reply first, the same, and the second is the one timed.
Run runOnce(Reader reader, ServerThread& server, const Response& response, bool warm = false)
{
    server.respond(response);
    if (warm)
        server.respond(response);
    const QString url = server.url("/v1").toString();
    QProcess process;
    PieceCounter counter(reader == Reader::curl ? QByteArray("data: {") : QByteArray("\n"));
    Run run;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        counter.add(process.readAllStandardOutput());
        if (counter.count() > 0) {
            const Clock::time_point now = Clock::now();
            if (!run.first)
                run.first = now;
            run.last = now;
        }
    });
    const double cpuBefore = childrenCpuSeconds();
    if (reader == Reader::client) {
        QStringList arguments{QStringLiteral("--stream"), url};
        if (warm)
            arguments << QStringLiteral("--warm");
        process.start(self, arguments);
    } else {
        // The request our client sends, and the same address twice for a warm process: -w tells
        // each transfer's time to its first byte, the last one's is taken.
        QStringList arguments{QStringLiteral("-sN"), QStringLiteral("-w"), QStringLiteral("%{stderr}first-byte %{time_starttransfer}\n"),
                              QStringLiteral("-H"), QStringLiteral("Authorization: Bearer k"),
                              QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                              QStringLiteral("-H"), QStringLiteral("Accept: text/event-stream"),
                              QStringLiteral("--data"),
                              QString::fromUtf8(ChatWire::encode(ChatWire::chatRequest(QStringLiteral("m"), QStringLiteral("s"),
                                                                                       QStringLiteral("u"), std::nullopt))),
                              url + QStringLiteral("/chat/completions")};
        if (warm)
            arguments << url + QStringLiteral("/chat/completions");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(AMBREL_CURL_CLOCK));
        process.setProcessEnvironment(environment);
        process.start(curl, arguments);
    }
    if (!spin([&] { return process.state() == QProcess::NotRunning; })) {
        // Never ended: what it read so far counts, short of the whole reply.
        process.kill();
        process.waitForFinished(5000);
    }
    counter.add(process.readAllStandardOutput());
    run.pieces = counter.count();
    run.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    const QByteArray told = process.readAllStandardError();
    if (const qsizetype at = told.lastIndexOf("main-thread-cpu "); at >= 0)
        run.mainThreadCpuSeconds = told.mid(at + 16).trimmed().toDouble();
    const auto toldSeconds = [&told](const QByteArray& name) {
        const qsizetype at = told.lastIndexOf(name + ' ');
        return at < 0 ? 0.0 : told.mid(at + name.size() + 1, told.indexOf('\n', at) - at - name.size() - 1).toDouble();
    };
    if (reader == Reader::client) {
        run.firstDeltaSeconds = toldSeconds("first-delta");
    } else {
        run.firstDeltaSeconds = toldSeconds("curl-first-piece");
        run.startTransferSeconds = toldSeconds("first-byte");
    }
    return run;
}

bool curlInstalled(benchmark::State& state)
{
    if (QFileInfo(curl).isExecutable())
        return true;
    state.SkipWithError("curl is not installed");
    return false;
}

void firstDelta(benchmark::State& state, bool warm)
{
    if (!curlInstalled(state))
        return;
    application();
    ServerThread server;
    std::vector<double> ours, theirs, theirsFirstByte;
    int round = 0;
    for (auto _ : state) {
        // Alternating who goes first, so that neither always meets the machine as the other left it.
        for (const Reader reader : (round++ % 2 == 0) ? std::vector{Reader::client, Reader::curl}
                                                       : std::vector{Reader::curl, Reader::client}) {
            const Run run = runOnce(reader, server, firstDeltaReply(), warm);
            if (!run.first || run.firstDeltaSeconds <= 0) {
                state.SkipWithError(reader == Reader::client ? "no piece from the client" : "no piece from curl");
                return;
            }
            const double us = run.firstDeltaSeconds * 1e6;
            (reader == Reader::client ? ours : theirs).push_back(us);
            if (reader == Reader::curl)
                theirsFirstByte.push_back(run.startTransferSeconds * 1e6);
        }
        state.SetIterationTime(ours.back() / 1e6);
    }
    state.counters["client_median_us"] = median(ours);
    state.counters["client_p95_us"] = percentile95(ours);
    state.counters["curl_median_us"] = median(theirs);
    state.counters["curl_p95_us"] = percentile95(theirs);
    state.counters["curl_first_byte_median_us"] = median(theirsFirstByte);
    state.counters["client_to_curl"] = median(ours) / median(theirs);
}
BENCHMARK_CAPTURE(firstDelta, warm, true)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(101);
BENCHMARK_CAPTURE(firstDelta, cold, false)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(101);

void costPerDelta(benchmark::State& state)
{
    if (!curlInstalled(state))
        return;
    application();
    ServerThread server;
    std::vector<double> oursCost, oursMainThread, theirsCost, oursWall, theirsWall;
    int round = 0;
    for (auto _ : state) {
        for (const Reader reader : (round++ % 2 == 0) ? std::vector{Reader::client, Reader::curl}
                                                       : std::vector{Reader::curl, Reader::client}) {
            const Run empty = runOnce(reader, server, emptyReply());
            const Run full = runOnce(reader, server, fullReply(int(state.range(0))));
            if (full.pieces != deltasPerReply) {
                state.SkipWithError(reader == Reader::client ? "the client missed pieces" : "curl missed pieces");
                return;
            }
            (reader == Reader::client ? oursCost : theirsCost).push_back((full.cpuSeconds - empty.cpuSeconds) * 1e6 / deltasPerReply);
            if (reader == Reader::client)
                oursMainThread.push_back((full.mainThreadCpuSeconds - empty.mainThreadCpuSeconds) * 1e6 / deltasPerReply);
            (reader == Reader::client ? oursWall : theirsWall)
                .push_back(std::chrono::duration<double, std::milli>(full.last - server.firstChunk()).count());
        }
        state.SetIterationTime(oursCost.back() * deltasPerReply / 1e6);
    }
    state.counters["client_cpu_us_per_delta"] = median(oursCost);
    state.counters["client_main_thread_cpu_us_per_delta"] = median(oursMainThread);
    state.counters["curl_cpu_us_per_delta"] = median(theirsCost);
    state.counters["client_wall_ms"] = median(oursWall);
    state.counters["curl_wall_ms"] = median(theirsWall);
}
BENCHMARK(costPerDelta)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--stream") == 0)
        return streamOnce(argc, argv);
    self = QFileInfo(QFile::decodeName(argv[0])).absoluteFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
