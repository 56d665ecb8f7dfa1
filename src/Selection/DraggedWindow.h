#pragma once

#include "ContextCore/SelectionGate.h"
#include "Platform/WindowList.h"

#include <QPointF>
#include <QRectF>

#include <optional>

// The window under a press, so that a drag of a window by its title bar is not taken for a text
// selection; and the on-screen surfaces of the desktop test. Window-list coordinates (top left).
struct DraggedWindow {
    std::optional<quint32> windowNumber;
    std::optional<QPointF> origin;

    bool isEmpty() const { return !windowNumber && !origin; }
    bool operator==(const DraggedWindow&) const = default;

    struct Found {
        quint32 number = 0;
        QRectF frame;
        bool managed = true; // placed by the window manager, so it may become the active one
    };
    // The top-level window the screen shows at the point given in screen coordinates (one the
    // window manager leaves alone included) when it is an ordinary one (layer 0); none over the
    // desktop or a panel.
    static std::optional<Found> window(const Platform::WindowList& list, std::optional<double> primaryHeight,
                                       const QPointF& point);
    static std::optional<QRectF> frame(const Platform::WindowList& list, quint32 number);
    // Whether a window is the active one or a popup of it: one the window manager leaves alone,
    // of the active window's own program, shown over it. Such a popup has no keyboard of its own.
    enum class InFront { no, active, popupOfActive };
    static InFront inFront(const Platform::WindowList& list, quint32 number);
    // The surface the screen shows at a point (window-list coordinates), a desktop element or a
    // window the window manager leaves alone included; none where no window can be named.
    static QList<SelectionGate::Surface> surfacesAt(const Platform::WindowList& list, const QPointF& point);
};
