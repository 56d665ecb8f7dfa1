/*
 * Opens the X display, asks whether any client owns the tray selection of its default screen, and
 * closes the display again.
 */
#include "TrayOwner.h"

#include <X11/Xlib.h>

bool trayServes(const QString& display)
{
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(x));
    const bool owned = XGetSelectionOwner(x, XInternAtom(x, name.constData(), False)) != 0;
    XCloseDisplay(x);
    return owned;
}
