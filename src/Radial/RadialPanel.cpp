/*
 * Hosts the ring in a frameless, never-focused window covering one screen and repaints it from
 * each RadialMenuView handed in. show() maps the screen frame from y-up coordinates into Qt's and
 * sizes the window. Where no compositor runs, show() also cuts the window to the ring's disc and
 * name box and grabs what lay beneath, once per showing. update() swaps in the new view and
 * repaints the union of the old and new drawn bounds. paintEvent() clears its area and leaves the
 * drawing to the view, and presses reach onClick through the view's hit test.
 */
#include "Radial/RadialPanel.h"

#include "SecurityCore/PrivacyLog.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <X11/Xlib.h>

#include <cmath>

RadialPanel::RadialPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                          | Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Ambrel ring"));
    setObjectName(QStringLiteral("RadialPanel"));
}

bool RadialPanel::hasCompositor()
{
    // Without an X11 connection the answer rests on the platform name alone. On X11 the check is
    // whether anything owns the _NET_WM_CM_Sn selection for the default screen n.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display())
        return QGuiApplication::platformName() != u"xcb"; // other platforms blend themselves
    Display* display = x11->display();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, atom) != None;
}

void RadialPanel::show(const RadialMenuView& view, const Platform::ScreenInfo& screen)
{
    m_view = view;
    // Screen frames have y up from the primary screen's bottom; Qt's y runs down from its top.
    const auto* primary = QGuiApplication::primaryScreen();
    const double primaryHeight = primary ? primary->geometry().height() : screen.frame.height();
    // Flip to Qt's y-down: with a primary height of 1080, a frame at y 0 and height 1080 gets top
    // 0, and one at y 1080 gets top -1080.
    const QRect geometry(int(screen.frame.x()), int(primaryHeight - screen.frame.y() - screen.frame.height()),
                         int(screen.frame.width()), int(screen.frame.height()));
    m_masked = !hasCompositor();
    m_background = {};
    if (m_masked) {
        // Room for the overshoot of the opening, the icons and their shadows; the name beside.
        m_maskRadius = view.radius * 1.12 + view.iconSize * 0.75 + 24;
        const QPointF c(view.centre.x(), view.height - view.centre.y());
        const QRect disc(int(c.x() - m_maskRadius), int(c.y() - m_maskRadius), int(2 * m_maskRadius) + 1,
                         int(2 * m_maskRadius) + 1);
        // Only on first showing, since once the panel is up a grab would include the ring itself.
        if (!m_shown) {
            if (QScreen* s = QGuiApplication::screenAt(geometry.center())) {
                // What lies below the ring, and below the band the name may take, edge to edge.
                const QRect band(0, int(view.labelCentre().y()) - 40, geometry.width(), 80);
                const QRect grab = (disc | band).translated(geometry.topLeft()).intersected(s->geometry());
                // grabWindow takes coordinates relative to the screen, hence the subtraction; the
                // stored origin is relative to the panel.
                m_background = s->grabWindow(0, grab.x() - s->geometry().x(), grab.y() - s->geometry().y(),
                                             grab.width(), grab.height())
                                   .toImage();
                m_backgroundOrigin = QPointF(grab.topLeft() - geometry.topLeft());
            }
        }
        m_maskDisc = disc;
        m_maskName = {};
        updateMask(view);
    } else {
        clearMask();
    }
    if (this->geometry() != geometry)
        setGeometry(geometry);
    if (!m_shown) {
        QWidget::show();
        raise();
        m_shown = true;
    }
    QWidget::update();
}

void RadialPanel::update(const RadialMenuView& view)
{
    // Taken before the view is replaced, so an area the old ring or name covered and the new one
    // does not is cleared too.
    const QRect before = ringBounds();
    m_view = view;
    if (!m_shown)
        return;
    if (m_masked)
        updateMask(view);
    // Only the ring's own part is painted again, where the name was included.
    QWidget::update(ringBounds() | before);
}

void RadialPanel::updateMask(const RadialMenuView& view)
{
    const auto name = view.labelBox();
    const QRect box = name ? name->box.adjusted(-1, -1, 1, 1).toAlignedRect() : QRect();
    // setMask is skipped while the name box is unchanged. The empty-mask check makes the first
    // call after show() always set it.
    if (box == m_maskName && !mask().isEmpty())
        return;
    m_maskName = box;
    // The 1 px margin round the capsule keeps its antialiased edge inside the mask.
    setMask(QRegion(m_maskDisc, QRegion::Ellipse) | QRegion(box));
}

QRect RadialPanel::ringBounds() const
{
    return m_view.drawnBounds().toAlignedRect().intersected(rect());
}

void RadialPanel::close()
{
    m_shown = false;
    hide();
    m_view = {};
    m_background = {};
}

void RadialPanel::setIgnoresMouseEvents(bool ignores)
{
    if (ignores == m_ignoresMouse)
        return;
    m_ignoresMouse = ignores;
    // Changing the widget's own flags would hide a visible panel; its window changes in place.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, ignores);
    else
        setWindowFlag(Qt::WindowTransparentForInput, ignores);
}

void RadialPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode writes transparent pixels outright, erasing the previous frame in the dirty
    // area; blending over them would stack frames.
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_view.paint(painter, m_background, m_backgroundOrigin);
}

void RadialPanel::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when ignored or unhandled.
    event->accept();
    if (m_ignoresMouse || !onClick)
        return;
    onClick(m_view.itemAt(event->position()));
}
