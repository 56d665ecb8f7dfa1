/*
 * Tests UinputScroller, and the DesktopEventTaps built on it, against RecordingDevice, a fake
 * uinput device that records each set-up request, written event, open and close. The fake can be
 * told to fail the open with an errno, to refuse one request, or to refuse every write. The tests
 * check the set-up sequence and its undoing, the error text for each failure, and how pixel
 * distances become high-resolution wheel units and whole notches. They also check that a refused
 * write closes the device and that the taps report which limit holds and recover without a
 * restart. The taps tests set DISPLAY and XDG_SESSION_TYPE per row and restore them through a
 * scope guard.
 */
#include "Platform/Desktop/DesktopEventTaps.h"
#include "Platform/Desktop/UinputScroller.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <linux/uinput.h>

using namespace Platform;

namespace {

// Stands in for /dev/uinput: records the set-up requests and the events written, and fails on
// request.
class RecordingDevice final : public UinputScroller::Device {
public:
    struct Request {
        unsigned long request;
        std::uintptr_t argument;
        bool operator==(const Request&) const = default;
    };
    struct Event {
        int type, code, value;
        bool operator==(const Event&) const = default;
    };

    int openError = 0;        // errno for open
    unsigned long failing = 0; // a request that fails with EINVAL
    int writeError = 0;       // errno for every write
    QList<Request> requests;
    QList<Event> events;
    // Filled from the uinput_setup that UI_DEV_SETUP passes, so the name and bus type can be
    // checked after the call.
    uinput_setup setup{};
    int opened = 0;
    // Descriptors passed to close, in order, so a test can tell which opening was closed and how
    // often.
    QList<int> closed;

    int open() override
    {
        std::lock_guard lock(mutex);
        // Failures come back as a negative errno, the convention the scroller is tested against.
        if (openError)
            return -openError;
        // The first open gives 40 and each later one the next number; opened counts only
        // successful opens.
        return 40 + opened++;
    }
    int control(int, unsigned long request, std::uintptr_t argument) override
    {
        std::lock_guard lock(mutex);
        if (request == UI_DEV_SETUP) {
            std::memcpy(&setup, reinterpret_cast<const void*>(argument), sizeof setup);
            // The argument is a pointer; it is recorded as 0 so expected lists can match it
            // without knowing an address.
            argument = 0;
        }
        requests.append({request, argument});
        // Only the request equal to failing is refused, so a row can stop the set-up at one chosen
        // step.
        return request == failing ? -EINVAL : 0;
    }
    int write(int, const input_event& e) override
    {
        std::lock_guard lock(mutex);
        if (writeError)
            return -writeError;
        // Only type, code and value are kept, so comparisons ignore the time fields of
        // input_event.
        events.append({e.type, e.code, e.value});
        return 0;
    }
    void close(int fd) override
    {
        std::lock_guard lock(mutex);
        closed.append(fd);
    }
    // Returns what was written so far and empties the list, so each check sees only events since
    // the last take.
    QList<Event> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
};

using Events = QList<RecordingDevice::Event>;

// Expected-event helpers: the _HI_RES axes carry high-resolution units, the others whole notches,
// and report ends a frame.
RecordingDevice::Event wheel(int units) { return {EV_REL, REL_WHEEL_HI_RES, units}; }
RecordingDevice::Event notch(int n) { return {EV_REL, REL_WHEEL, n}; }
RecordingDevice::Event hwheel(int units) { return {EV_REL, REL_HWHEEL_HI_RES, units}; }
RecordingDevice::Event hnotch(int n) { return {EV_REL, REL_HWHEEL, n}; }
const RecordingDevice::Event report{EV_SYN, SYN_REPORT, 0};

} // namespace

// Needed so QList<QPointF> can be a QTest data column.
Q_DECLARE_METATYPE(QList<QPointF>)

class UinputScrollerTest : public QObject {
    Q_OBJECT
private slots:
    void setsUpAWheelWithHighResolutionAxes();
    void openFailuresSayWhatIsMissing_data();
    void openFailuresSayWhatIsMissing();
    void eventsWritten_data();
    void eventsWritten();
    void aRefusedWriteClosesTheDevice();
    void theTapsFallBackWhenTheDeviceFails();
    void theTapsNameTheCauseThatHolds_data();
    void theTapsNameTheCauseThatHolds();
    void theReadmeQuotesTheLineWritten_data();
    void theReadmeQuotesTheLineWritten();
};

void UinputScrollerTest::setsUpAWheelWithHighResolutionAxes()
{
    auto device = std::make_shared<RecordingDevice>();
    {
        UinputScroller scroller(device);
        QString error;
        QVERIFY(scroller.open(&error));
        QVERIFY(error.isEmpty());
        QVERIFY(scroller.isOpen());
        QVERIFY(scroller.open()); // once
        QCOMPARE(device->opened, 1);
        using R = RecordingDevice::Request;
        QCOMPARE(device->requests, (QList<R>{{UI_SET_EVBIT, EV_REL}, {UI_SET_EVBIT, EV_SYN},
                                             {UI_SET_RELBIT, REL_WHEEL}, {UI_SET_RELBIT, REL_HWHEEL},
                                             {UI_SET_RELBIT, REL_WHEEL_HI_RES}, {UI_SET_RELBIT, REL_HWHEEL_HI_RES},
                                             {UI_DEV_SETUP, 0}, {UI_DEV_CREATE, 0}}));
        // Our events are recognised by this name when they come back from the X server.
        QCOMPARE(QString::fromUtf8(device->setup.name), UinputScroller::deviceName);
        QCOMPARE(device->setup.id.bustype, quint16(BUS_VIRTUAL));
        QVERIFY(device->closed.isEmpty());
    }
    // Gone with the scroller.
    QCOMPARE(device->requests.last(), (RecordingDevice::Request{UI_DEV_DESTROY, 0}));
    // 40 is the descriptor of the first open, so the device made in this scope is the one closed
    // when the scroller goes.
    QCOMPARE(device->closed, QList<int>{40});
}

void UinputScrollerTest::openFailuresSayWhatIsMissing_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<unsigned long>("failing");
    QTest::addColumn<QString>("says");
    QTest::newRow("no uinput in the kernel") << ENOENT << 0UL << QStringLiteral("no /dev/uinput");
    QTest::newRow("no such device") << ENODEV << 0UL << QStringLiteral("uinput module is not loaded");
    QTest::newRow("not writable") << EACCES << 0UL << QStringLiteral("udev rule");
    QTest::newRow("not permitted") << EPERM << 0UL << QStringLiteral("not writable for this user");
    QTest::newRow("the device cannot be made") << 0 << (unsigned long)UI_DEV_CREATE << QStringLiteral("cannot be used");
    QTest::newRow("an axis is refused") << 0 << (unsigned long)UI_SET_RELBIT << QStringLiteral("cannot be used");
}

void UinputScrollerTest::openFailuresSayWhatIsMissing()
{
    QFETCH(int, openError);
    QFETCH(unsigned long, failing);
    QFETCH(QString, says);
    auto device = std::make_shared<RecordingDevice>();
    device->openError = openError;
    device->failing = failing;
    UinputScroller scroller(device);
    QString error;
    QVERIFY(!scroller.open(&error));
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY(!scroller.isOpen());
    if (!openError) {
        QCOMPARE(device->closed, QList<int>{40}); // a half-made device is not kept open
        // A set-up request that fails stops the set-up: UI_DEV_CREATE is only recorded when it is
        // itself the refused request.
        QVERIFY(!device->requests.contains(RecordingDevice::Request{UI_DEV_CREATE, 0}) || failing == UI_DEV_CREATE);
    }
    // With no device open, scroll returns false and writes nothing.
    QVERIFY(!scroller.scroll(48, 0)); // nothing to write to
    QVERIFY(device->events.isEmpty());
}

void UinputScrollerTest::eventsWritten_data()
{
    QTest::addColumn<QList<QPointF>>("scrolls"); // (vertical, horizontal) pixels, one call each
    QTest::addColumn<Events>("events");
    // 48 px is one notch of 120 high-resolution units; up is positive, left is positive.
    QTest::newRow("one notch up") << QList{QPointF(48, 0)} << Events{wheel(120), notch(1), report};
    QTest::newRow("one notch down") << QList{QPointF(-48, 0)} << Events{wheel(-120), notch(-1), report};
    // 24 px is 60 units; the notch is written with the call that brings the total to 120.
    QTest::newRow("halves make a notch at the second")
        << QList{QPointF(24, 0), QPointF(24, 0)} << Events{wheel(60), report, wheel(60), notch(1), report};
    // Each 0.3 px is 0.75 units: the first call writes nothing, not even a report, yet still
    // returns true; the second reaches 1.5 and writes 1, carrying 0.5.
    QTest::newRow("fractions are carried")
        << QList{QPointF(0.3, 0), QPointF(0.3, 0)} << Events{wheel(1), report};
    QTest::newRow("left is the device's negative")
        << QList{QPointF(0, 48)} << Events{hwheel(-120), hnotch(-1), report};
    // 4.8 px is 12 units; -4.8 horizontal means right, which is the device's positive direction,
    // and both axes share one report.
    QTest::newRow("both axes in one report")
        << QList{QPointF(4.8, -4.8)} << Events{wheel(12), hwheel(12), report};
    // 40 px is 100 units; the -40 px turn writes -100 and clears the partial notch, so the
    // following 48 px makes exactly one notch.
    QTest::newRow("turning back undoes the partial notch")
        << QList{QPointF(40, 0), QPointF(-40, 0), QPointF(48, 0)}
        << Events{wheel(100), report, wheel(-100), report, wheel(120), notch(1), report};
    QTest::newRow("not finite writes nothing")
        << QList{QPointF(qQNaN(), 0), QPointF(0, qInf()), QPointF(48, 0)} << Events{wheel(120), notch(1), report};
    // The distance that cannot be held is dropped without leaving anything in the carry, so the
    // next 48 px is one notch exactly.
    QTest::newRow("an overflowing distance is dropped, the next is whole")
        << QList{QPointF(std::numeric_limits<double>::max(), 0), QPointF(48, 0)}
        << Events{wheel(120), notch(1), report};
    // A call is bounded to 1,000,000 units; 1,000,000 / 120 is 8333 whole notches, the remaining
    // 40 units not making another.
    QTest::newRow("a huge distance is bounded")
        << QList{QPointF(1e12, 0)} << Events{wheel(1000000), notch(8333), report};
}

void UinputScrollerTest::eventsWritten()
{
    QFETCH(QList<QPointF>, scrolls);
    QFETCH(Events, events);
    auto device = std::make_shared<RecordingDevice>();
    UinputScroller scroller(device);
    QVERIFY(scroller.open());
    for (const QPointF& s : scrolls)
        QVERIFY(scroller.scroll(s.x(), s.y()));
    QCOMPARE(device->take(), events);
}

void UinputScrollerTest::aRefusedWriteClosesTheDevice()
{
    auto device = std::make_shared<RecordingDevice>();
    UinputScroller scroller(device);
    QVERIFY(scroller.open());
    device->writeError = ENODEV;
    QString error;
    QVERIFY(!scroller.scroll(48, 0, &error));
    QVERIFY2(error.contains(QStringLiteral("/dev/uinput")), qPrintable(error));
    QVERIFY(!scroller.isOpen());
    QCOMPARE(device->closed, QList<int>{40});
    device->writeError = 0;
    // The device is made again, and the 48 px whose write was refused is not carried over: 24 px
    // gives 60 units alone.
    QVERIFY(scroller.open()); // made again, nothing owed from before
    QVERIFY(scroller.scroll(24, 0));
    QCOMPARE(device->take(), (Events{wheel(60), report}));
}

void UinputScrollerTest::theTapsFallBackWhenTheDeviceFails()
{
    auto device = std::make_shared<RecordingDevice>();
    device->openError = ENOENT;
    DesktopEventTaps taps(device);
    // No device: pixel scrolls cannot be posted, and the user is told why.
    QVERIFY(!taps.canPostPixelScrolls());
    QVERIFY(!taps.limitation().isEmpty());
    // A session problem takes precedence over the device in the text, so the /dev/uinput wording
    // is checked only when there is none.
    if (DesktopEventTaps::sessionProblem().isEmpty())
        QVERIFY2(taps.limitation().contains(QStringLiteral("/dev/uinput")), qPrintable(taps.limitation()));
    TapEvent scroll;
    scroll.type = TapEvent::Type::scrollWheel;
    scroll.pixelDeltaY = 48;
    taps.post(scroll, EventTaps::Location::session);
    QVERIFY(device->take().isEmpty());

    // Access given meanwhile: found again without a restart, not on every event.
    device->openError = 0;
    QTRY_VERIFY_WITH_TIMEOUT(taps.canPostPixelScrolls(), 5000);
    // One successful open shows the device was made once after access came, and the post that
    // follows reuses it.
    QCOMPARE(device->opened, 1);
    taps.post(scroll, EventTaps::Location::session);
    QCOMPARE(device->take(), (Events{wheel(120), notch(1), report}));

    // The device refuses a write: nothing is pretended, the reason is kept.
    device->writeError = EIO;
    taps.post(scroll, EventTaps::Location::session);
    // Both writes and opens now fail, so after the refused write the device cannot be made again.
    device->writeError = ENOENT;
    device->openError = ENOENT;
    QVERIFY(!taps.canPostPixelScrolls());
    if (DesktopEventTaps::sessionProblem().isEmpty())
        QVERIFY2(!taps.limitation().isEmpty(), "no reason given");
}

void UinputScrollerTest::theTapsNameTheCauseThatHolds_data()
{
    using Limit = EventTaps::Limit;
    QTest::addColumn<QByteArray>("session"); // XDG_SESSION_TYPE
    QTest::addColumn<int>("openError");
    QTest::addColumn<unsigned long>("failing");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<Limit>("limit");
    QTest::newRow("all there") << QByteArray("x11") << 0 << 0UL << 0 << Limit::none;
    QTest::newRow("Wayland, whatever the device") << QByteArray("wayland") << EACCES << 0UL << 0 << Limit::session;
    QTest::newRow("no /dev/uinput") << QByteArray("x11") << ENOENT << 0UL << 0 << Limit::uinputMissing;
    QTest::newRow("the module not loaded") << QByteArray("x11") << ENODEV << 0UL << 0 << Limit::uinputMissing;
    QTest::newRow("not writable") << QByteArray("x11") << EACCES << 0UL << 0 << Limit::uinputDenied;
    QTest::newRow("not permitted") << QByteArray("x11") << EPERM << 0UL << 0 << Limit::uinputDenied;
    QTest::newRow("the wheel cannot be made") << QByteArray("x11") << 0 << (unsigned long)UI_DEV_CREATE << 0
                                              << Limit::uinputBroken;
    QTest::newRow("a write refused") << QByteArray("x11") << 0 << 0UL << EIO << Limit::uinputBroken;
}

void UinputScrollerTest::theTapsNameTheCauseThatHolds()
{
    QFETCH(QByteArray, session);
    QFETCH(int, openError);
    QFETCH(unsigned long, failing);
    QFETCH(int, writeError);
    QFETCH(EventTaps::Limit, limit);
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    qputenv("DISPLAY", ":97");
    qputenv("XDG_SESSION_TYPE", session);
    // Restores each variable as it was; a null value means it was unset before the test.
    auto restore = qScopeGuard([&] {
        display.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", display);
        type.isNull() ? qunsetenv("XDG_SESSION_TYPE") : qputenv("XDG_SESSION_TYPE", type);
    });
    auto device = std::make_shared<RecordingDevice>();
    device->openError = openError;
    device->failing = failing;
    DesktopEventTaps taps(device);
    if (writeError) {
        // The wheel is made, then refuses what is written, and cannot be made again.
        QVERIFY(taps.canPostPixelScrolls());
        device->writeError = writeError;
        // Set only after the first open succeeded, so only the reopening after the refused write
        // fails.
        device->failing = UI_DEV_CREATE;
        TapEvent scroll;
        scroll.type = TapEvent::Type::scrollWheel;
        scroll.pixelDeltaY = 48;
        taps.post(scroll, EventTaps::Location::session);
    }
    QCOMPARE(taps.limit(), limit);
    // The limitation text is empty exactly when the limit is none.
    QCOMPARE(taps.limitation().isEmpty(), limit == EventTaps::Limit::none);
}


// The README quotes the line the scroll tap writes at start for a machine without the device and
// for one where it is not writable, word for word.
void UinputScrollerTest::theReadmeQuotesTheLineWritten_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<QString>("quoted"); // the README's own words before the reason
    QTest::newRow("no /dev/uinput") << ENOENT << QStringLiteral("`com.corvish.app.ScrollEventTap: Could not create the scroll event tap: ");
    QTest::newRow("not writable") << EACCES << QStringLiteral("`...: ");
}

void UinputScrollerTest::theReadmeQuotesTheLineWritten()
{
    QFETCH(int, openError);
    QFETCH(QString, quoted);
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":97");
    qputenv("XDG_SESSION_TYPE", "x11");
    auto restore = qScopeGuard([&] {
        display.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", display);
        type.isNull() ? qunsetenv("XDG_SESSION_TYPE") : qputenv("XDG_SESSION_TYPE", type);
    });
    auto device = std::make_shared<RecordingDevice>();
    device->openError = openError;
    DesktopEventTaps taps(device);
    QVERIFY(!taps.canPostPixelScrolls());
    QFile readme(QStringLiteral(AMBREL_TEST_SOURCE_DIR "/../../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // simplified collapses line breaks and runs of blanks, so wrapping in the README does not
    // matter; the reason must sit between the quoted words and a closing backtick.
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    QVERIFY2(text.contains(quoted + taps.limitation() + u'`'), qPrintable(taps.limitation()));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(UinputScrollerTest)
#include "tst_UinputScroller.moc"
