/*
 * Tests PermissionMonitor: the name and key helpers for each Permission, the grant map it builds
 * from a permissions backend, when it emits grantedChanged, and polling through a timer fired by
 * hand. Fixture sets the SimulatedPermissions flags first and then builds the monitor, which takes
 * ownership of a ManualPollTimer; the fixture keeps a raw pointer to that timer so tests can fire
 * intervals and count starts. The DesktopPermissions tests write a JSON state file under a
 * temporary directory. They check that the monitor reads it at construction and on refresh, and
 * that it follows later writes, renames, removals and folder creation on its own, without a
 * refresh call.
 */
#include "Platform/Desktop/DesktopPermissions.h"
#include "Platform/Simulated/SimulatedPermissions.h"
#include "System/PermissionMonitor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace std::chrono_literals;
using Platform::SimulatedPermissions;
using Grants = PermissionMonitor::Grants;

// Registers Permission with Qt's meta-type system so it can be used as a QTest data column and
// fetched with QFETCH.
Q_DECLARE_METATYPE(Permission)

namespace {

struct Fixture {
    std::shared_ptr<SimulatedPermissions> system = std::make_shared<SimulatedPermissions>();
    // Non-owning pointer. The monitor owns the timer through its unique_ptr, so this pointer stays
    // valid only while the monitor lives.
    ManualPollTimer* timer = nullptr;
    std::unique_ptr<PermissionMonitor> monitor;

    explicit Fixture(bool extension = false, bool accessibility = false)
    {
        // The backend flags are set before the monitor exists because the monitor reads them while
        // it is being built. startsWithOneEntryPerAskedPermission relies on this, since it expects
        // the initial grants without a refresh.
        system->setFinderExtensionEnabled(extension);
        system->setAccessibilityTrusted(accessibility);
        auto t = std::make_unique<ManualPollTimer>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        timer = t.get();
        monitor = std::make_unique<PermissionMonitor>(system, std::move(t));
    }
};

} // namespace

class PermissionMonitorTest : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void unknownRawValueNamesNothing();
    void askedLeavesOutInputMonitoring();
    void startsWithOneEntryPerAskedPermission();
    void missingAndAllGranted_data();
    void missingAndAllGranted();
    void refreshReportsEvenWhenNothingChanged();
    void assigningAnEqualStateTellsNoOne();
    void requestsDoNotChangeTheState();
    void pollingRefreshesAfterEachInterval();
    void secondStartKeepsTheFirstInterval();
    void stopWhileNotPollingDoesNothing();
    void stopEndsWithOneLastRefresh();
    void destroyedWhilePollingRefreshesNoMore();
    void desktopReadsTheExtensionState_data();
    void desktopReadsTheExtensionState();
    void desktopFollowsTheExtensionStateAsItIsWritten_data();
    void desktopFollowsTheExtensionStateAsItIsWritten();
};

void PermissionMonitorTest::names_data()
{
    QTest::addColumn<Permission>("permission");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("usedYet");
    QTest::addColumn<QString>("url");
    // Only inputMonitoring has usedYet false; every row is expected to be optional and to have a
    // settings URL.
    QTest::newRow("finderExtension") << Permission::finderExtension << "finderExtension" << true
                                     << "x-apple.systempreferences:com.apple.ExtensionsPreferences";
    QTest::newRow("accessibility") << Permission::accessibility << "accessibility" << true
                                   << "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    QTest::newRow("inputMonitoring") << Permission::inputMonitoring << "inputMonitoring" << false
                                     << "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
}

void PermissionMonitorTest::names()
{
    QFETCH(Permission, permission);
    QFETCH(QString, raw);
    QFETCH(bool, usedYet);
    QFETCH(QString, url);
    QCOMPARE(toRaw(permission), raw);
    // Round trip: the raw name maps back to the same enumerator.
    QCOMPARE(permissionFromRaw(raw), std::optional<Permission>(permission));
    QCOMPARE(isUsedYet(permission), usedYet);
    QVERIFY(isOptional(permission));
    // All four localisation keys follow "permission.<raw>.<suffix>". For example, accessibility
    // gives "permission.accessibility.title".
    QCOMPARE(titleKey(permission), "permission." + raw + ".title");
    QCOMPARE(explanationKey(permission), "permission." + raw + ".why");
    QCOMPARE(consequenceKey(permission), "permission." + raw + ".ifDenied");
    QCOMPARE(systemNameKey(permission), "permission." + raw + ".systemName");
    QVERIFY(settingsURL(permission).has_value());
    QCOMPARE(settingsURL(permission)->toString(), url);
}

void PermissionMonitorTest::unknownRawValueNamesNothing()
{
    // The lookup is exact: "Accessibility" with a capital letter differs from the raw
    // "accessibility" and yields nullopt, as does an empty string.
    QVERIFY(!permissionFromRaw(QStringLiteral("Accessibility")).has_value());
    QVERIFY(!permissionFromRaw(QString()).has_value());
}

void PermissionMonitorTest::askedLeavesOutInputMonitoring()
{
    // QList comparison is ordered, so this also fixes finderExtension ahead of accessibility, the
    // order that missing() reports in.
    QCOMPARE(askedPermissions(), (QList<Permission>{Permission::finderExtension, Permission::accessibility}));
}

void PermissionMonitorTest::startsWithOneEntryPerAskedPermission()
{
    Fixture f(false, true);
    // The grant map holds only the asked permissions. A zero inputMonitoringChecks shows the
    // backend was never queried for the third one.
    QCOMPARE(f.monitor->granted(), (Grants{{Permission::finderExtension, false}, {Permission::accessibility, true}}));
    QCOMPARE(f.system->inputMonitoringChecks, 0);
    QVERIFY(!f.monitor->isPolling());
    QCOMPARE(f.timer->starts(), 0);

    // Even with the backend reporting input monitoring as granted, refresh does not query it, and
    // isGranted stays false for a permission absent from the map.
    f.system->setInputMonitoringGranted(true);
    f.monitor->refresh();
    QVERIFY(!f.monitor->isGranted(Permission::inputMonitoring));
    QCOMPARE(f.system->inputMonitoringChecks, 0);
}

void PermissionMonitorTest::missingAndAllGranted_data()
{
    QTest::addColumn<bool>("extension");
    QTest::addColumn<bool>("accessibility");
    QTest::addColumn<QList<Permission>>("missing");
    // Each missing list keeps the asked order. With both permissions granted, the list is empty.
    QTest::newRow("none granted") << false << false << QList<Permission>{Permission::finderExtension, Permission::accessibility};
    QTest::newRow("extension only") << true << false << QList<Permission>{Permission::accessibility};
    QTest::newRow("accessibility only") << false << true << QList<Permission>{Permission::finderExtension};
    QTest::newRow("both") << true << true << QList<Permission>{};
}

void PermissionMonitorTest::missingAndAllGranted()
{
    QFETCH(bool, extension);
    QFETCH(bool, accessibility);
    QFETCH(QList<Permission>, missing);
    Fixture f(extension, accessibility);
    // Input Monitoring, never granted here, never counts.
    QCOMPARE(f.monitor->missing(), missing);
    // allGranted() is expected to hold exactly when missing() is empty.
    QCOMPARE(f.monitor->allGranted(), missing.isEmpty());
}

void PermissionMonitorTest::refreshReportsEvenWhenNothingChanged()
{
    Fixture f(true, false);
    // Each grantedChanged emission carries two Grants arguments, the old map and the new one, read
    // here as spy[n][0] and spy[n][1].
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    f.monitor->refresh();
    QCOMPARE(spy.size(), 1);
    // refresh emits even when nothing changed; both arguments are then equal.
    QCOMPARE(spy[0][0].value<Grants>(), spy[0][1].value<Grants>());

    f.system->setAccessibilityTrusted(true);
    f.monitor->refresh();
    QCOMPARE(spy.size(), 2);
    // The second emission's old map still has accessibility false and the new map has it true.
    QVERIFY(!spy[1][0].value<Grants>().value(Permission::accessibility));
    QVERIFY(spy[1][1].value<Grants>().value(Permission::accessibility));
    QVERIFY(f.monitor->allGranted());
}

void PermissionMonitorTest::assigningAnEqualStateTellsNoOne()
{
    Fixture f(false, false);
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    // Unlike refresh, setGranted stays silent when the new map equals the current one and emits
    // only on a real difference.
    f.monitor->setGranted(f.monitor->granted());
    QCOMPARE(spy.size(), 0);
    const Grants both{{Permission::finderExtension, true}, {Permission::accessibility, true}};
    f.monitor->setGranted(both);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(f.monitor->granted(), both);
}

void PermissionMonitorTest::requestsDoNotChangeTheState()
{
    Fixture f(false, false);
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    f.system->setAccessibilityTrusted(true);
    // Requests only reach the backend (one prompt and one request counted). The monitor's state
    // changes at the next refresh, not at the request.
    f.monitor->requestAccessibility();
    f.monitor->requestInputMonitoring();
    QCOMPARE(f.system->accessibilityPrompts, 1);
    QCOMPARE(f.system->inputMonitoringRequests, 1);
    QCOMPARE(spy.size(), 0);
    QVERIFY(!f.monitor->isGranted(Permission::accessibility));
    f.monitor->refresh();
    QVERIFY(f.monitor->isGranted(Permission::accessibility));
}

void PermissionMonitorTest::pollingRefreshesAfterEachInterval()
{
    Fixture f(false, false);
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    // Starting the poll arms the timer but does not refresh at once.
    f.monitor->startPolling(1s);
    QVERIFY(f.monitor->isPolling());
    QVERIFY(f.timer->isActive());
    QCOMPARE(f.timer->interval(), 1000ms);
    QCOMPARE(spy.size(), 0); // the first refresh waits for the first interval

    f.system->setAccessibilityTrusted(true);
    // fire() returns true while the timer is active. It runs one refresh and re-arms the timer.
    QVERIFY(f.timer->fire());
    QCOMPARE(spy.size(), 1);
    QVERIFY(f.monitor->isGranted(Permission::accessibility));
    QVERIFY(f.timer->isActive()); // sleeping again
    QVERIFY(f.timer->fire());
    QCOMPARE(spy.size(), 2);
    // One start from startPolling plus one re-arm per fire: 1 + 2 = 3.
    QCOMPARE(f.timer->starts(), 3);
}

void PermissionMonitorTest::secondStartKeepsTheFirstInterval()
{
    Fixture f;
    f.monitor->startPolling(1s);
    // A start while already polling is ignored: still one timer start and a 1000 ms interval, also
    // after the re-arm that follows a fire.
    f.monitor->startPolling(250ms);
    QCOMPARE(f.timer->starts(), 1);
    QCOMPARE(f.timer->interval(), 1000ms);
    QVERIFY(f.timer->fire());
    QCOMPARE(f.timer->interval(), 1000ms);
}

void PermissionMonitorTest::stopWhileNotPollingDoesNothing()
{
    Fixture f;
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    // Stopping an idle monitor queues nothing, which processEvents then confirms with zero
    // emissions.
    f.monitor->stopPolling();
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 0);
    QVERIFY(!f.monitor->isPolling());
}

void PermissionMonitorTest::stopEndsWithOneLastRefresh()
{
    Fixture f;
    QSignalSpy spy(f.monitor.get(), &PermissionMonitor::grantedChanged);
    f.monitor->startPolling(1s);
    // stopPolling halts the timer at once and queues one final refresh. That refresh is delivered
    // only when the event loop runs, which is why the spy is empty until processEvents.
    f.monitor->stopPolling();
    QVERIFY(!f.monitor->isPolling());
    QVERIFY(!f.timer->isActive());
    QCOMPARE(spy.size(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 1);
    // The stopped timer refuses to fire, and no further refresh arrives.
    QVERIFY(!f.timer->fire());
    QCoreApplication::processEvents();
    QCOMPARE(spy.size(), 1);

    // A new start polls again, with its own interval.
    f.monitor->startPolling(2s);
    // A fresh start replaces the old interval: 2 s now.
    QVERIFY(f.monitor->isPolling());
    QCOMPARE(f.timer->interval(), 2000ms);
    QVERIFY(f.timer->fire());
    QCOMPARE(spy.size(), 2);
}

void PermissionMonitorTest::destroyedWhilePollingRefreshesNoMore()
{
    Fixture f;
    f.monitor->startPolling(1s);
    f.monitor->stopPolling(); // its last refresh is still queued
    const int checks = f.system->accessibilityChecks;
    // Destroying the monitor before the queued final refresh is delivered drops that call. The
    // backend's accessibility check count stays where it was.
    f.monitor.reset();
    QCoreApplication::processEvents();
    QCOMPARE(f.system->accessibilityChecks, checks);
}

void PermissionMonitorTest::desktopReadsTheExtensionState_data()
{
    // The sentinel "-" means no state file is written at all.
    QTest::addColumn<QByteArray>("state"); // "-": no file
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("missing"); // asked of the user
    // No extension ever said it is there: none is installed, and none is asked for.
    QTest::newRow("no state file") << QByteArray("-") << false << false;
    // Only a JSON boolean true counts as enabled. A string, a number, broken JSON or a non-object
    // still mark the extension as present but not enabled, and therefore missing.
    QTest::newRow("enabled") << QByteArray(R"({"enabled": true})") << true << false;
    QTest::newRow("disabled") << QByteArray(R"({"enabled": false})") << false << true;
    QTest::newRow("enabled as text") << QByteArray(R"({"enabled": "true"})") << false << true;
    QTest::newRow("enabled as number") << QByteArray(R"({"enabled": 1})") << false << true;
    QTest::newRow("malformed") << QByteArray(R"({"enabled": tr)") << false << true;
    QTest::newRow("not an object") << QByteArray("[true]") << false << true;
}

void PermissionMonitorTest::desktopReadsTheExtensionState()
{
    QFETCH(QByteArray, state);
    QFETCH(bool, enabled);
    QFETCH(bool, missing);
    QTemporaryDir root;
    const QString container = root.filePath(QStringLiteral("com.corvish.app.FinderExtension"));
    // The state file path is derived from the container directory, so the test writes exactly
    // where DesktopPermissions reads.
    auto desktop = std::make_shared<Platform::DesktopPermissions>(container);
    if (state != "-") {
        // The container is created first because QFile does not create missing parent directories.
        QVERIFY(QDir().mkpath(container));
        QFile file(desktop->extensionStatePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(state);
    }
    PermissionMonitor monitor(desktop, std::make_unique<ManualPollTimer>());
    QCOMPARE(monitor.isGranted(Permission::finderExtension), enabled);
    QCOMPARE(monitor.missing().contains(Permission::finderExtension), missing);
    // Availability depends only on whether a state file exists, not on its content.
    QCOMPARE(monitor.isAvailable(Permission::finderExtension), state != "-");
    // An extension that comes later is seen at the next refresh.
    if (state == "-") {
        QVERIFY(QDir().mkpath(container));
        QFile file(desktop->extensionStatePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"enabled": false})");
        // Closed before refresh so the bytes are on disk when the monitor reads the file.
        file.close();
        monitor.refresh();
        // With the file now present and disabled, finderExtension heads the missing list.
        QCOMPARE(monitor.missing().first(), Permission::finderExtension);
    }
    // Without an X11 session nothing may read other applications' interfaces.
    QVERIFY(!monitor.isGranted(Permission::accessibility));
    // On this backend accessibility reads as not granted, while input monitoring reads as granted.
    QVERIFY(desktop->isInputMonitoringGranted());
}

void PermissionMonitorTest::desktopFollowsTheExtensionStateAsItIsWritten_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("enabledAfter");
    QTest::addColumn<bool>("availableAfter");
    // Each row names how the state file changes after the monitor is built, and the expected
    // enabled and available values afterwards.
    QTest::newRow("switched off, written in place") << "in place" << false << true;
    QTest::newRow("switched off, written under another name first") << "renamed" << false << true;
    QTest::newRow("switched on again") << "on again" << true << true;
    QTest::newRow("its state removed") << "removed" << false << false;
    QTest::newRow("its folder made while running") << "folder made" << true << true;
}

void PermissionMonitorTest::desktopFollowsTheExtensionStateAsItIsWritten()
{
    QFETCH(QString, how);
    QFETCH(bool, enabledAfter);
    QFETCH(bool, availableAfter);
    QTemporaryDir root;
    // The container is nested one level deeper, so in the "folder made" row even its parent is
    // absent when the monitor starts.
    const QString container = root.filePath(QStringLiteral("share/com.corvish.app.FinderExtension"));
    const auto write = [&](const QString& path, const QByteArray& state) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QFile closes when it leaves the lambda, so each write is complete on return.
        file.write(state);
    };
    auto desktop = std::make_shared<Platform::DesktopPermissions>(container);
    // Starting state: "on again" begins disabled, "folder made" begins with no folder, and every
    // other row begins enabled.
    if (how != u"folder made") {
        QVERIFY(QDir().mkpath(container));
        write(desktop->extensionStatePath(), how == u"on again" ? R"({"enabled": false})" : R"({"enabled": true})");
    }
    PermissionMonitor monitor(desktop, std::make_unique<ManualPollTimer>());
    // The spy attaches after construction, so it sees only changes the monitor notices on its own.
    QSignalSpy told(&monitor, &PermissionMonitor::grantedChanged);
    // Written while Ambrel runs; nobody asks the monitor to look.
    if (how == u"in place" || how == u"folder made") {
        if (how == u"folder made")
            QVERIFY(QDir().mkpath(container));
        write(desktop->extensionStatePath(), how == u"folder made" ? R"({"enabled": true})" : R"({"enabled": false})");
    } else if (how == u"renamed" || how == u"on again") {
        const QString other = desktop->extensionStatePath() + QStringLiteral(".new");
        write(other, how == u"on again" ? R"({"enabled": true})" : R"({"enabled": false})");
        // The rename replaces the file at the watched path in one step, rather than rewriting it
        // in place.
        QVERIFY(std::rename(qPrintable(other), qPrintable(desktop->extensionStatePath())) == 0);
    } else if (how == u"removed") {
        QVERIFY(QFile::remove(desktop->extensionStatePath()));
    }
    // QTRY_COMPARE keeps running the event loop until the value matches or its timeout passes. No
    // refresh is ever called, so the monitor must pick the change up itself.
    QTRY_COMPARE(monitor.isGranted(Permission::finderExtension), enabledAfter);
    QTRY_COMPARE(monitor.isAvailable(Permission::finderExtension), availableAfter);
    QVERIFY(!told.isEmpty());
    // The extension counts as missing only when a state file exists and does not enable it.
    QCOMPARE(monitor.missing().contains(Permission::finderExtension), availableAfter && !enabledAfter);
    // And once more: the file is still watched after it was replaced.
    if (availableAfter) {
        // Flips the state once more. Seeing this change shows the watch still follows the path
        // after a rename or a late folder.
        write(desktop->extensionStatePath(), enabledAfter ? R"({"enabled": false})" : R"({"enabled": true})");
        QTRY_COMPARE(monitor.isGranted(Permission::finderExtension), !enabledAfter);
    }
}

// Runs the tests under a QCoreApplication, which the queued calls and the event processing above
// need.
QTEST_GUILESS_MAIN(PermissionMonitorTest)
#include "tst_PermissionMonitor.moc"
