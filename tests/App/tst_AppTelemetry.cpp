/*
 * Tests the application's usage reports end to end: each test builds an AppModel whose report
 * service is a loopback HTTP server, drives the app, then reads back what reached the server. The
 * fixture's sent() flushes the model's telemetry client, waits for its requests and flattens every
 * JSON array the server received into one ordered list of signals. Cases cover the launch signal
 * and its payload, silence while reports are off, the switch, settings and action signals, and
 * what the application delegate does at quit. Reports must be enabled in the defaults before the
 * model is built for the launch signal to be sent.
 */
#include "AppFixture.h"
#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "LoopbackHttpServer.h"
#include "ToolbarDriver.h"

#include "App/AppDelegate.h"
#include "App/FinderActionHandler.h"
#include "LocalActions/Finder/FinderActionHandoff.h"

#include <QDir>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The model's usage reports go to a loopback server.
struct TelemetryFixture : AppFixture {
    // Records every request it receives, so later calls to requests() still return earlier
    // batches.
    LoopbackHttpServer server;
    // Used both to route the server and to pick out report requests from anything else it
    // received.
    QByteArray path = "/v2/namespace/" + AppModel::telemetryNamespace.toUtf8() + "/";

    // Answers every report with 200 so flushes complete; a test may route the same path again to
    // change the answer.
    TelemetryFixture() { server.route(path, LoopbackHttpServer::Response::sized(200, "{}")); }

    // With finishesStartLater true the launch signal is held back until finishStart() is called.
    std::unique_ptr<AppModel> makeReportingModel(bool finishesStartLater = false)
    {
        // Points the module strings at the fixture's defaults before the model reads them.
        ModuleStrings::setUserDefaults(services.userDefaults);
        // Hooks go through offline(), with the loopback server's base as the report service and no
        // alert sound.
        return std::make_unique<AppModel>(services,
                                          offline(AppModel::Hooks{.alertSound = {}, .telemetryService = server.base(),
                                                                  .finishesStartLater = finishesStartLater}),
                                          std::make_unique<ManualPollTimer>());
    }

    // The signals the server received so far, after a flush.
    QList<QJsonObject> sent(AppModel& model)
    {
        // Flushing sends what is pending; the wait, bounded at five seconds, lets the server
        // record it before it is read.
        model.telemetry().flush();
        model.telemetry().waitForRequests(5s);
        QList<QJsonObject> signalList;
        // Each request body is a JSON array of signals; the result keeps the order in which
        // requests arrived and, within each, the array's order.
        for (const auto& request : server.requests(path))
            for (const QJsonValue& v : QJsonDocument::fromJson(request.body).array())
                signalList << v.toObject();
        return signalList;
    }

    // Keeps the order of the signals so tests can compare whole sequences.
    static QStringList types(const QList<QJsonObject>& signalList)
    {
        QStringList list;
        for (const QJsonObject& s : signalList)
            list << s.value("type").toString();
        return list;
    }
};

} // namespace

class AppTelemetryTest : public QObject {
    Q_OBJECT
private slots:
    // Each row sets what the start sees and the payload strings the launch signal must carry;
    // payload booleans arrive as the strings "true" and "false".
    void launchedEventAtStart_data()
    {
        QTest::addColumn<bool>("accessibility");
        QTest::addColumn<bool>("extension");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("scrolling");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("hasModel");
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<bool>("finishedLater"); // sent once the tray icon is shown
        // Nothing granted gives an empty permissions string rather than a missing key.
        QTest::newRow("nothing granted") << false << false << "" << false << "" << "false" << false << false;
        // Both permissions are joined with a hyphen, accessibility first; this row's provider
        // reports hasModel "true" with no key stored.
        QTest::newRow("both granted, local model, scrolling") << true << true << "ollama" << true
                                                             << "accessibility-finderExtension" << "true" << false << false;
        QTest::newRow("accessibility only") << true << false << "openRouter" << false << "accessibility" << "false"
                                            << false << false;
        // hasModel is "true" only because an earlier start saved isAIConfigured; the same provider
        // without it, in the row below, gives "false".
        QTest::newRow("key stored, after the tray") << false << true << "openRouter" << false << "finderExtension"
                                                    << "true" << true << true;
        QTest::newRow("no key, after the tray") << false << false << "openRouter" << false << "" << "false" << false
                                                << true;
    }
    void launchedEventAtStart()
    {
        QFETCH(bool, accessibility);
        QFETCH(bool, extension);
        QFETCH(QString, provider);
        QFETCH(bool, scrolling);
        QFETCH(QString, permissions);
        QFETCH(QString, hasModel);
        QFETCH(bool, keyStored);
        QFETCH(bool, finishedLater);
        TelemetryFixture f;
        // Writes a key to the keychain and saved menu preferences marked as configured, as a
        // previous start would have left them.
        if (keyStored) {
            // As an earlier start that knew of the key left it: a start reads no key.
            f.keychain().store("com.corvish.credentials", "ai." + provider + ".apiKey", "sk-test");
            FinderMenuPreferences earlier = FinderMenuPreferences::defaults();
            earlier.isAIConfigured = true;
            earlier.save(f.defaults(), SharedPreferencesStore(f.services.folders));
        }
        // Must precede building the model, or the start sends nothing.
        f.defaults().setBool("telemetry.enabled", true);
        f.permissions().setAccessibilityTrusted(accessibility);
        f.permissions().setFinderExtensionEnabled(extension);
        if (!provider.isEmpty())
            f.defaults().setString("ai.provider", provider);
        if (scrolling)
            f.defaults().setData("scroll.settings", "{\"isEnabled\":true}");
        auto model = f.makeReportingModel(finishedLater);
        // Before finishStart() nothing is queued; the launch signal appears only after it.
        if (finishedLater) {
            QCOMPARE(model->telemetry().pendingCount(), 0);
            model->finishStart();
        }
        const auto sent = f.sent(*model);
        // Exactly one signal: the launch, and nothing else from the start.
        QCOMPARE(sent.size(), 1);
        const QJsonObject signal = sent.first();
        QCOMPARE(signal.value("type").toString(), QStringLiteral("App.launched"));
        QCOMPARE(signal.value("appID").toString(), AppModel::telemetryAppID);
        // The installation identifier must have been written to the defaults by the start; the
        // user sent is its hash, not the identifier itself.
        QCOMPARE(signal.value("clientUser").toString(),
                 TelemetryClient::hashedUser(*f.defaults().stringValue("telemetry.installation")));
        const QJsonObject payload = signal.value("payload").toObject();
        QCOMPARE(payload.value("permissions").toString(), permissions);
        QCOMPARE(payload.value("hasModel").toString(), hasModel);
        QCOMPARE(payload.value("scrolling").toString(), scrolling ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(payload.value("TelemetryDeck.Device.operatingSystem").toString(), QStringLiteral("Linux"));
    }

    // No telemetry.enabled value is set, so reports are off from the start.
    void nothingLeavesWhileReportsAreOff()
    {
        TelemetryFixture f;
        auto model = f.makeReportingModel();
        model->setScrollEnabled(true);
        model->launch(QStringLiteral("org.example.app"));
        QVERIFY(f.sent(*model).isEmpty());
        // Checks every path of the server, not only the report path.
        QVERIFY(f.server.requests().isEmpty());
    }

    void switchPushesIntoTheClient()
    {
        TelemetryFixture f;
        auto model = f.makeReportingModel();
        QVERIFY(!model->telemetry().isEnabled());
        model->setTelemetryEnabled(true);
        QVERIFY(model->telemetry().isEnabled());
        // The switch is also saved to the defaults, so the next start reads it.
        QCOMPARE(f.defaults().boolValue("telemetry.enabled"), std::optional(true));
        model->setScrollEnabled(true);
        // One scroll change while enabled queues exactly one signal, held until a flush.
        QCOMPARE(model->telemetry().pendingCount(), 1);
        // Turning it off discards what waits.
        model->setTelemetryEnabled(false);
        QCOMPARE(model->telemetry().pendingCount(), 0);
        QVERIFY(f.sent(*model).isEmpty());
        // The installation identifier is kept across starts; the session is not.
        const QString user = model->telemetry().clientUser();
        const QString session = model->telemetry().sessionID();
        // A second model built from the same fixture reads the same stored installation
        // identifier.
        model = f.makeReportingModel();
        QCOMPARE(model->telemetry().clientUser(), user);
        QVERIFY(model->telemetry().sessionID() != session);
    }

    void settingsChangesAreReported()
    {
        TelemetryFixture f;
        f.defaults().setBool("telemetry.enabled", true);
        auto model = f.makeReportingModel();
        // Sends the launch signal now; sent() later returns all requests again, so the launch is
        // removed from that list.
        f.sent(*model); // the start-up event

        model->setScrollEnabled(true);
        // Setting the same value again queues nothing.
        model->setScrollEnabled(true); // unchanged: no event
        ScrollSettings scroll = model->scrollSettings();
        scroll.global.preset = ScrollPreset::smooth;
        model->setScrollSettings(scroll);
        RadialSettings radial;
        radial.isEnabled = true;
        model->setRadialSettings(radial);
        radial.shape = RadialShape::semicircle;
        model->setRadialSettings(radial);
        radial.isEnabled = false;
        model->setRadialSettings(radial);
        // Launching an item while the radial menu is off still yields Radial.itemLaunched.
        model->launch(QStringLiteral("org.example.app"));

        auto sent = f.sent(*model);
        sent.removeFirst(); // App.launched
        // Six signals in call order: the repeated scroll switch adds none, and both radial switch
        // changes send Radial.enabled.
        QCOMPARE(TelemetryFixture::types(sent),
                 (QStringList{"Scroll.enabled", "Scroll.presetChosen", "Radial.enabled", "Radial.shapeChosen",
                              "Radial.enabled", "Radial.itemLaunched"}));
        QCOMPARE(sent[0].value("payload").toObject().value("enabled").toString(), QStringLiteral("true"));
        QCOMPARE(sent[1].value("payload").toObject().value("preset").toString(), QStringLiteral("smooth"));
        QCOMPARE(sent[3].value("payload").toObject().value("shape").toString(), QStringLiteral("semicircle"));
        QCOMPARE(sent[4].value("payload").toObject().value("enabled").toString(), QStringLiteral("false"));
    }

    // The handler is given the model's client by hand; its signals join the same queue as the
    // model's.
    void finderRequestsAreReported()
    {
        TelemetryFixture f;
        f.defaults().setBool("telemetry.enabled", true);
        auto model = f.makeReportingModel();
        FinderActionHandler handler(f.services, f.alerts);
        handler.setTelemetry(&model->telemetry());
        FinderActionRequest builtIn;
        builtIn.actionID = QStringLiteral("finder.smartRename");
        handler.perform(builtIn);
        FinderActionRequest custom;
        // A custom action's identifier is not sent; the signal reports only "custom".
        custom.actionID = QStringLiteral("custom.my-secret-action");
        handler.perform(custom);
        auto sent = f.sent(*model);
        sent.removeFirst();
        // The launch signal was removed above; each performed request adds one Action.run.
        QCOMPARE(TelemetryFixture::types(sent), (QStringList{"Action.run", "Action.run"}));
        QCOMPARE(sent[0].value("payload").toObject().value("action").toString(), QStringLiteral("finder.smartRename"));
        QCOMPARE(sent[0].value("payload").toObject().value("entryPoint").toString(), QStringLiteral("finder"));
        QCOMPARE(sent[1].value("payload").toObject().value("action").toString(), QStringLiteral("custom"));
    }

    void toolbarUseIsReported()
    {
        TelemetryFixture f;
        f.defaults().setBool("telemetry.enabled", true);
        // Accessibility is trusted, as the selection monitor needs it to show the toolbar.
        f.permissions().setAccessibilityTrusted(true);
        // The editor holds "copy these words" with "these words" as the selection the drag makes.
        auto editor = ToolbarDriver::editor(f.services, "copy these words", "these words");
        auto model = f.makeReportingModel();
        SelectionMonitor& monitor = model->selectionMonitor();
        // The drag goes from x 150 to x 250 at y 700, through the fixture's simulated event
        // monitors.
        ToolbarDriver::dragSelect(static_cast<Platform::SimulatedEventMonitors&>(*f.services.eventMonitors), {150, 700},
                                  {250, 700});
        QTRY_VERIFY_WITH_TIMEOUT(monitor.panel().isVisible(), 2000);
        const auto shown = qobject_cast<SelectionToolbarView*>(monitor.panel().content())->buttons().size();
        QVERIFY(ToolbarDriver::press(monitor, QStringLiteral("text.copy")));
        auto sent = f.sent(*model);
        sent.removeFirst();
        QCOMPARE(TelemetryFixture::types(sent), (QStringList{"Selection.toolbarShown", "Action.run"}));
        // floatValue carries the number of toolbar buttons shown.
        QCOMPARE(sent[0].value("floatValue").toDouble(), double(shown));
        QCOMPARE(sent[1].value("payload").toObject().value("action").toString(), QStringLiteral("text.copy"));
        // The same action name is reported with entry point "selection" here, against "finder" for
        // file manager requests.
        QCOMPARE(sent[1].value("payload").toObject().value("entryPoint").toString(), QStringLiteral("selection"));
    }

    void quittingSendsWhatIsPending()
    {
        TelemetryFixture f;
        f.defaults().setBool("telemetry.enabled", true);
        auto model = f.makeReportingModel();
        model->setScrollEnabled(true);
        // The delegate works on the same model, so its pending signals are what the quit sends.
        AppDelegate delegate(*model, f.alerts);
        // No event loop runs after the quit: the delegate itself carries the batch out.
        delegate.applicationWillTerminate();
        // Checked at once, with no wait: the request must be done before applicationWillTerminate
        // returns.
        QCOMPARE(f.server.requests(f.path).size(), 1);
        const auto batch = QJsonDocument::fromJson(f.server.requests(f.path).first().body).array();
        // One request carries both the launch signal and the scroll signal, the launch first.
        QCOMPARE(batch.size(), 2);
        QCOMPARE(batch[1].toObject().value("type").toString(), QStringLiteral("Scroll.enabled"));
    }

    // The file manager's requests stop being taken before the end waits for the usage reports:
    // while it waits (the loop runs, up to its bound, for a server that never answers) no request
    // is begun, and what was taken and not begun goes back to the queue as it was.
    void quittingBeginsNoRequestWhileReportsAreSent_data()
    {
        QTest::addColumn<bool>("serverAnswers");
        QTest::newRow("a report server that never answers") << false;
        QTest::newRow("a report server that answers at once") << true;
    }
    void quittingBeginsNoRequestWhileReportsAreSent()
    {
        QFETCH(bool, serverAnswers);
        TelemetryFixture f;
        if (!serverAnswers)
            f.server.route(f.path, LoopbackHttpServer::Response::stalledHead());
        f.defaults().setBool("telemetry.enabled", true);
        auto model = f.makeReportingModel();
        QTemporaryDir folder;
        // Many requests are queued so that some are still waiting when the quit comes.
        constexpr int queued = 1000;
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < queued; ++i) {
            FinderActionRequest r = finderRequest("finder.newFile", {}, folder.path());
            r.baseName = QStringLiteral("made %1").arg(i);
            // Each request is stamped one millisecond after the previous one, fixing their order
            // in the queue.
            QVERIFY(FinderActionHandoff::enqueue(r, f.services.folders, t0.addMSecs(i)));
        }
        AppDelegate delegate(*model, f.alerts);
        delegate.applicationDidFinishLaunching();
        // Counts the files the handled requests have made so far.
        const auto made = [&] { return QDir(folder.path()).entryList(QDir::Files).size(); };
        // Each request is reported: usage reports are on their way when the quit comes.
        QTRY_VERIFY(made() >= 1 && !f.server.requests(f.path).isEmpty());
        const qsizetype before = made();
        // If every request were done first, the quit would have nothing to stop and the test would
        // prove nothing.
        QVERIFY2(before < queued, "every request was done before the quit: nothing is tried");

        delegate.applicationWillTerminate(); // what the quit runs

        // No file appears during the quit, though the loop runs while reports are sent.
        QCOMPARE(made(), before);
        // Hidden files are listed too, so a request held under another name would be seen.
        const QStringList left = QDir(FinderActionHandoff::queueDirectory(f.services.folders)).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : left)
            QVERIFY2(name.endsWith(u".json"), qPrintable(name)); // put back, not held
        // Every queued request is either made or still in the queue: none is lost or counted
        // twice.
        QCOMPARE(left.size() + before, queued);
    }
};

QTEST_MAIN(AppTelemetryTest)
#include "tst_AppTelemetry.moc"
