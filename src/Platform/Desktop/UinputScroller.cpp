/*
 * Makes a virtual wheel through uinput and turns pixel distances into its high-resolution and
 * notch events. open() makes the device once through the given Device, scroll() adds pixels to
 * what is owed and writes the whole units followed by a report, and a refused write closes the
 * device so that the next open() makes it anew. The descriptor and the owed amounts are only
 * touched under the mutex.
 */
#include "Platform/Desktop/UinputScroller.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Platform {

namespace {

const char* devicePath = "/dev/uinput";

class SystemDevice final : public UinputScroller::Device {
public:
    int open() override
    {
        const int fd = ::open(devicePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // One int carries either the descriptor or the negated error number; callers negate it
        // again before passing it to reason().
        return fd < 0 ? -errno : fd;
    }
    int control(int fd, unsigned long request, std::uintptr_t argument) override
    {
        return ::ioctl(fd, request, argument) < 0 ? -errno : 0;
    }
    int write(int fd, const input_event& event) override
    {
        const ssize_t n = ::write(fd, &event, sizeof event);
        if (n == ssize_t(sizeof event))
            return 0;
        // A short write counts as an I/O error, since only a whole event means anything to the
        // device.
        return n < 0 ? -errno : -EIO;
    }
    void close(int fd) override { ::close(fd); }
};

input_event event(quint16 type, quint16 code, qint32 value)
{
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

} // namespace

std::shared_ptr<UinputScroller::Device> UinputScroller::systemDevice()
{
    return std::make_shared<SystemDevice>();
}

UinputScroller::UinputScroller(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

UinputScroller::~UinputScroller()
{
    std::lock_guard lock(m_mutex);
    closeLocked();
}

void UinputScroller::closeLocked()
{
    if (m_fd < 0)
        return;
    // The virtual device is destroyed before its descriptor goes; a failure there is ignored
    // because the descriptor is closed either way.
    m_device->control(m_fd, UI_DEV_DESTROY, 0);
    m_device->close(m_fd);
    m_fd = -1;
}

QString UinputScroller::reason(int error)
{
    if (error == ENOENT || error == ENODEV)
        return QStringLiteral("This system has no /dev/uinput (the kernel's uinput module is not loaded).");
    if (error == EACCES || error == EPERM)
        return QStringLiteral("/dev/uinput is not writable for this user (a udev rule must give the user's group access).");
    return QStringLiteral("/dev/uinput cannot be used: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

bool UinputScroller::isWritable(QString* error)
{
    // Opens the real device, never m_device, and makes no virtual device.
    SystemDevice device;
    const int fd = device.open();
    if (fd < 0) {
        if (error)
            *error = reason(-fd);
        return false;
    }
    device.close(fd);
    return true;
}

bool UinputScroller::open(QString* error, EventTaps::Limit* limit)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return true;
    const int fd = m_device->open();
    if (fd < 0) {
        if (error)
            *error = reason(-fd);
        if (limit)
            *limit = -fd == ENOENT || -fd == ENODEV ? EventTaps::Limit::uinputMissing
                : -fd == EACCES || -fd == EPERM     ? EventTaps::Limit::uinputDenied
                                                    : EventTaps::Limit::uinputBroken;
        return false;
    }
    int failed = 0;
    // Once one request fails, the later ones are skipped, so `failed` holds the first error and
    // that is the one reason() explains.
    auto control = [&](unsigned long request, std::uintptr_t argument) {
        if (failed == 0)
            failed = m_device->control(fd, request, argument);
    };
    control(UI_SET_EVBIT, EV_REL);
    control(UI_SET_EVBIT, EV_SYN);
    for (int code : {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
        control(UI_SET_RELBIT, std::uintptr_t(code));
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x414d; // "AM"
    setup.id.product = 0x5343; // "SC"
    // The bound leaves the name's last byte as the zero from setup{}, so a cut-off name is still
    // terminated.
    std::strncpy(setup.name, deviceName.toUtf8().constData(), UINPUT_MAX_NAME_SIZE - 1);
    control(UI_DEV_SETUP, reinterpret_cast<std::uintptr_t>(&setup));
    control(UI_DEV_CREATE, 0);
    if (failed != 0) {
        if (error)
            *error = reason(-failed);
        if (limit)
            *limit = EventTaps::Limit::uinputBroken;
        m_device->close(fd);
        return false;
    }
    m_fd = fd;
    // A new device starts with nothing owed and no partial notch.
    m_vertical = m_horizontal = 0;
    m_verticalNotch = m_horizontalNotch = 0;
    return true;
}

bool UinputScroller::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

bool UinputScroller::scroll(double verticalPixels, double horizontalPixels, QString* error)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("The uinput device is not open.");
        return false;
    }
    // A non-finite distance changes nothing and still counts as success.
    if (!std::isfinite(verticalPixels) || !std::isfinite(horizontalPixels))
        return true;
    // For example, 24 pixels is 24 * 120 / 48 = 60 units, which is half a notch.
    m_vertical += verticalPixels * 120 / pixelsPerNotch;
    m_horizontal -= horizontalPixels * 120 / pixelsPerNotch; // the device's positive is right
    int failed = 0;
    bool wrote = false;
    auto write = [&](quint16 type, quint16 code, qint32 value) {
        if (failed == 0)
            failed = m_device->write(m_fd, event(type, code, value));
    };
    // Whole units out of what is owed, carrying the rest; a notch is written each 120 units.
    auto drain = [&](double& owed, int& notch, quint16 hiRes, quint16 lowRes) {
        if (!std::isfinite(owed)) {
            owed = 0;
            return;
        }
        // Truncation goes toward zero, so 60.7 owed writes 60 units and keeps 0.7; a second 60
        // brings the notch count to 120, which writes one notch and resets it to 0. Negative
        // amounts mirror this: -130 units give -1 notch and leave -10.
        const double whole = std::trunc(owed);
        if (whole == 0)
            return;
        // The clamp keeps the cast in range; anything beyond it stays owed for the next call.
        const qint32 units = qint32(std::clamp(whole, -1e6, 1e6));
        owed -= units;
        write(EV_REL, hiRes, units);
        notch += units;
        if (const int notches = notch / 120; notches != 0) {
            write(EV_REL, lowRes, notches);
            notch -= notches * 120;
        }
        wrote = true;
    };
    drain(m_vertical, m_verticalNotch, REL_WHEEL_HI_RES, REL_WHEEL);
    drain(m_horizontal, m_horizontalNotch, REL_HWHEEL_HI_RES, REL_HWHEEL);
    // A report is written only when some axis wrote a value.
    if (wrote)
        write(EV_SYN, SYN_REPORT, 0);
    if (failed == 0)
        return true;
    if (error)
        *error = reason(-failed);
    // After a refused write the device is closed, so isOpen() turns false and open() must be
    // called again.
    closeLocked();
    return false;
}

} // namespace Platform
