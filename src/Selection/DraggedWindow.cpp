#include "Selection/DraggedWindow.h"

#include "ContextCore/RectGeometry.h"
#include "Selection/ScreenGeometry.h"

#include <cmath>

namespace {
bool readable(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}
} // namespace

std::optional<DraggedWindow::Found> DraggedWindow::window(const Platform::WindowList& list,
                                                          std::optional<double> primaryHeight, const QPointF& point)
{
    if (!primaryHeight)
        return std::nullopt;
    const QPointF p = ScreenGeometry::flipped(point, *primaryHeight);
    // What is there, never what lies under it: a press on a panel, the desktop or a window the
    // window manager leaves alone is no press in the window beneath.
    const auto w = list.windowAt(p);
    if (!w || w->layer != 0 || w->number == 0 || !readable(w->bounds))
        return std::nullopt;
    return Found{w->number, w->bounds, w->managed};
}

std::optional<QRectF> DraggedWindow::frame(const Platform::WindowList& list, quint32 number)
{
    auto w = list.window(number);
    if (!w || w->number != number || !readable(w->bounds))
        return std::nullopt;
    return w->bounds;
}

DraggedWindow::InFront DraggedWindow::inFront(const Platform::WindowList& list, quint32 number)
{
    const auto active = list.activeWindow();
    if (!active)
        return InFront::no;
    if (*active == number)
        return InFront::active;
    const auto window = list.window(number);
    if (!window || window->managed || window->ownerProcessID <= 0)
        return InFront::no;
    const auto owner = list.window(*active);
    return owner && owner->ownerProcessID == window->ownerProcessID ? InFront::popupOfActive : InFront::no;
}

QList<SelectionGate::Surface> DraggedWindow::surfacesAt(const Platform::WindowList& list, const QPointF& point)
{
    // The window the screen shows there, an unmanaged one included: what lies under it is not
    // where the press landed.
    if (const auto w = list.windowAt(point); w && readable(w->bounds))
        return {{w->bounds, w->layer}};
    return {};
}
