// From the press on the AI action Explain of the selection toolbar (the button's mouse-up over a
// selected text) to the first character of the model's reply painted on the card, beside what a
// user would otherwise run: `curl -N` sending the same request to the same server, from its launch
// to the first piece of the reply on its output (and its own time to the first byte,
// time_starttransfer). The server is a loopback stub in a thread of its own: it answers with its
// head at once and the first piece after the row's delay (0 ms: at once; 500 ms: as a model that
// thinks first), the rest 200 ms later. Both are also timed from the moment the server wrote the
// first piece. The two take turns in every iteration, the card first; each has had one untimed
// round before (our client then loads libcurl). The desktop is simulated; the card is a real
// window on the platform Qt is given (offscreen unless QT_QPA_PLATFORM says otherwise: inside
//   tests/XSession/x-session -- env QT_QPA_PLATFORM=xcb build/bench/bench_CardFirstCharacter
// it is mapped and painted on a real X server). The counters give the medians, the 95th
// percentiles and the ratio of the medians.
//   build/bench/bench_CardFirstCharacter

#include "AI/AIViewModel.h"
#include "Bounded.h"
#include "SelectedSum.h"
#include "Platform/Services.h"
#include "Platform/Simulated/SimulatedAccessibility.h"
#include "Platform/Simulated/SimulatedEventMonitors.h"
#include "Platform/Simulated/SimulatedKeystrokes.h"
#include "Platform/Simulated/SimulatedTextApplication.h"
#include "Platform/Simulated/SimulatedWindowList.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Selection/AIResultView.h"
#include "Selection/SelectionMonitor.h"
#include "Selection/SelectionToolbarView.h"
#include "ServerThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace Platform;
using Response = LoopbackHttpServer::Response;
using Steady = std::chrono::steady_clock;

namespace {

// The shipped action on the toolbar itself.
const QString actionID = QStringLiteral("ai.explain");
const QByteArray completionsPath = "/v1/chat/completions";

QApplication& application()
{
    static int argc = 1;
    static char name[] = "bench_CardFirstCharacter";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

QByteArray piece(const QString& text)
{
    return "data: "
        + QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}})
              .toJson(QJsonDocument::Compact)
        + "\n\n";
}

// The head at once, the first piece `firstAfterMs` later, the rest as a model writes it.
Response reply(int firstAfterMs)
{
    Response r = Response::events({});
    if (firstAfterMs > 0)
        r.wait(firstAfterMs);
    return r.chunk(piece(QStringLiteral("Twelve"))).wait(200).chunk(piece(QStringLiteral(" times seven."))).chunk("data: [DONE]\n\n");
}

void deleteDismissed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Stamps the first paint of the card's output while it holds text.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(SelectionMonitor& monitor)
        : m_monitor(monitor)
    {
        application().installEventFilter(this);
    }
    ~FirstPaint() override { application().removeEventFilter(this); }

    void reset() { paintedAt.reset(); }
    std::optional<Steady::time_point> paintedAt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (paintedAt || event->type() != QEvent::Paint)
            return false;
        // The output is a text edit: its viewport is what paints the text.
        const QObject* output = watched->objectName() == u"output" ? watched : watched->parent();
        if (!output || output->objectName() != u"output")
            return false;
        const auto* card = qobject_cast<AIResultView*>(m_monitor.panel().content());
        if (card && !card->inlineText().isEmpty())
            paintedAt = Steady::now();
        return false;
    }

private:
    SelectionMonitor& m_monitor;
};

double msBetween(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One side's figures for one request, in ms; none when it did not reach its first piece.
struct Timing {
    double fromStart = 0; // from the press (the launch, for curl) to the first piece shown
    double fromWrite = 0; // from the server's write of the first piece to it shown
    double firstByte = 0; // curl's own time to the first byte
};

struct Desktop {
    QApplication& app = application();
    QTemporaryDir root;
    Services services = makeSimulatedServices(Folders::under(root.path()));
    ServerThread server;
    std::unique_ptr<SimulatedTextApplication> editor;
    std::unique_ptr<AIViewModel> ai;
    std::unique_ptr<SelectionMonitor> monitor;
    std::unique_ptr<FirstPaint> paint;

    SimulatedEventMonitors& input() { return static_cast<SimulatedEventMonitors&>(*services.eventMonitors); }

    Desktop()
    {
        editor = selectedSum(services);
        ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = services.userDefaults, .keychain = services.keychain, .workspace = services.workspace});
        ai->selectProvider(AIProviderID::openAICompatible);
        ai->setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
        ai->setModelID(QStringLiteral("m"));
        ai->setPendingKey(QStringLiteral("sk-bench"));
        ai->saveKey();
        monitor = std::make_unique<SelectionMonitor>(services);
        monitor->setAI(ai.get());
        monitor->start();
        paint = std::make_unique<FirstPaint>(*monitor);
    }
    ~Desktop()
    {
        paint.reset();
        monitor.reset();
    }

    bool keyStored()
    {
        return Bounded::until([&] { return ai->hasStoredKey(); }, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    }

    // The action's button on a toolbar shown over the selection; null when none came.
    QAbstractButton* actionButton()
    {
        input().postGlobal({.type = leftMouseDown, .location = {150, 700}, .clickCount = 1});
        input().postGlobal({.type = leftMouseDragged, .location = {230, 700}});
        input().postGlobal({.type = leftMouseUp, .location = {230, 700}, .clickCount = 1});
        SelectionToolbarView* view = nullptr;
        const auto shown = [&] {
            view = monitor->panel().isVisible() ? qobject_cast<SelectionToolbarView*>(monitor->panel().content()) : nullptr;
            return view != nullptr;
        };
        if (!Bounded::until(shown, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }))
            return nullptr;
        for (QAbstractButton* b : view->buttons())
            if (b->objectName() == actionID)
                return b;
        return nullptr;
    }

    // The press to the first character painted; the run is then let end and the card dismissed.
    std::optional<Timing> pressToFirstCharacter()
    {
        QAbstractButton* button = actionButton();
        if (!button)
            return std::nullopt;
        const QPoint middle = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, middle);
        paint->reset();
        server.rearm();
        const auto pressedAt = Steady::now();
        QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
        const bool painted = Bounded::until([&] { return paint->paintedAt.has_value(); },
                                            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        std::optional<Timing> timing;
        if (painted)
            timing = Timing{msBetween(pressedAt, *paint->paintedAt), msBetween(server.firstChunk(), *paint->paintedAt)};
        AIRun* run = monitor->currentRun();
        Bounded::until([&] { return !run || !run->isStreaming(); }, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        monitor->dismiss();
        deleteDismissed();
        return timing;
    }

    // curl -N with the request our client sent, from its launch to the first piece on its output.
    std::optional<Timing> curlFirstPiece()
    {
        LoopbackHttpServer::Request sent;
        server.with([&](LoopbackHttpServer& s) { sent = s.requests(completionsPath).value(0); });
        QTemporaryDir dir;
        QFile body(dir.filePath(QStringLiteral("body.json")));
        if (sent.body.isEmpty() || !body.open(QIODevice::WriteOnly) || body.write(sent.body) != sent.body.size())
            return std::nullopt;
        body.close();
        QProcess curl;
        QByteArray output;
        std::optional<Steady::time_point> pieceAt;
        QObject::connect(&curl, &QProcess::readyReadStandardOutput, [&] {
            output += curl.readAllStandardOutput();
            if (!pieceAt && output.contains("data: {"))
                pieceAt = Steady::now();
        });
        server.rearm();
        const auto launchedAt = Steady::now();
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sN"), QStringLiteral("-w"), QStringLiteral("%{stderr}%{time_starttransfer}"), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: application/json"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer sk-bench"), QStringLiteral("--data-binary"),
                    QLatin1Char('@') + body.fileName(), server.url(QString::fromLatin1(completionsPath)).toString()});
        const bool ended = Bounded::until([&] { return curl.state() == QProcess::NotRunning; },
                                          [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
        if (!ended) {
            curl.kill();
            curl.waitForFinished();
        }
        bool ok = false;
        const double firstByte = curl.readAllStandardError().trimmed().toDouble(&ok) * 1000;
        if (!ended || curl.exitCode() != 0 || !ok || !pieceAt)
            return std::nullopt;
        return Timing{msBetween(launchedAt, *pieceAt), msBetween(server.firstChunk(), *pieceAt), firstByte};
    }
};

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(p * double(samples.size())))];
}

// The argument: how long the server takes to the first piece, in ms.
void BM_PressToFirstCharacterBesideCurl(benchmark::State& state)
{
    Desktop d;
    if (!d.keyStored()) {
        state.SkipWithError("the keychain did not take the key");
        return;
    }
    d.server.with([&](LoopbackHttpServer& s) { s.route(completionsPath, reply(int(state.range(0)))); });
    // One untimed round of each.
    if (!d.pressToFirstCharacter() || !d.curlFirstPiece()) {
        state.SkipWithError("no character on the card, or no piece from curl, within the limit");
        return;
    }
    std::vector<double> card, cardFromWrite, curl, curlFromWrite, curlFirstByte;
    for (auto _ : state) {
        const auto ours = d.pressToFirstCharacter();
        const auto theirs = d.curlFirstPiece();
        if (!ours || !theirs) {
            state.SkipWithError(!ours ? "no character on the card within the limit" : "no piece from curl within the limit");
            return;
        }
        card.push_back(ours->fromStart);
        cardFromWrite.push_back(ours->fromWrite);
        curl.push_back(theirs->fromStart);
        curlFromWrite.push_back(theirs->fromWrite);
        curlFirstByte.push_back(theirs->firstByte);
        state.SetIterationTime(ours->fromStart / 1000.0);
    }
    state.counters["card_ms"] = percentile(card, 0.5);
    state.counters["card_p95_ms"] = percentile(card, 0.95);
    state.counters["card_after_piece_ms"] = percentile(cardFromWrite, 0.5);
    state.counters["curl_ms"] = percentile(curl, 0.5);
    state.counters["curl_p95_ms"] = percentile(curl, 0.95);
    state.counters["curl_after_piece_ms"] = percentile(curlFromWrite, 0.5);
    state.counters["curl_first_byte_ms"] = percentile(curlFirstByte, 0.5);
    state.counters["card_over_curl"] = percentile(card, 0.5) / percentile(curl, 0.5);
}
BENCHMARK(BM_PressToFirstCharacterBesideCurl)
    ->ArgName("firstPieceAfterMs")
    ->Arg(0)
    ->Arg(500)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
