/*
 * Shows floating windows beside a selection that never take the focus or the active window.
 * `ToolbarPanel` holds one view at a time: `show` measures it, cuts the size to the visible frame
 * of the screen it goes to, places it through `ToolbarPlacement` in screen coordinates, converts
 * that to a window geometry and masks the rounded corners; later layout requests from the view run
 * `fit`, which repeats the measuring and placing with the stored anchor. `ToolbarHintPanel` is a
 * separate top-level window that a single-shot timer shows after a delay, sized to its text. Both
 * draw the same translucent rounded background.
 */
#include "Selection/ToolbarPanel.h"

#include "ContextCore/ToolbarPlacement.h"
#include "Selection/ScreenGeometry.h"
#include "Selection/SelectionToolbarView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Not managed by the window manager (as menus are): it shows the moment it is mapped, stays above
// the application it belongs to and never takes the focus or the active window from it.
constexpr Qt::WindowFlags panelFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
    | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;

// Setup shared by both panels: shown without activation, a translucent background so only the
// painted rounded shape shows, no focus, and an empty zero-margin layout that `install` later
// fills with exactly one view.
void configure(QWidget* panel)
{
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_X11NetWmWindowTypeDock, false);
    panel->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// A painted background of the panel's shape: the window colour, slightly translucent, with a
// hairline edge; the mask keeps the corners clear where no compositor blends them.
void paintBackground(QWidget* w, double radius)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel antialiased edge falls on whole pixels inside the
    // widget rather than being half clipped at its border.
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QColor fill = w->palette().color(QPalette::Window);
    // 242 of 255, so the window colour is nearly opaque.
    fill.setAlpha(242);
    p.fillPath(path, fill);
    QColor edge = w->palette().color(QPalette::WindowText);
    edge.setAlphaF(0.16);
    p.setPen(QPen(edge, 1));
    p.drawPath(path);
}

void applyMask(QWidget* w, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(w->size())), radius, radius);
    // The mask is an integer region built from the rounded outline's polygon, so the corners
    // outside it are never drawn.
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// Orders a panel out and drops its view.
void orderOut(QWidget* panel, QPointer<QWidget>& content)
{
    // The view is deleted with `deleteLater` so that a dismissal made from inside one of the
    // view's own slots does not destroy it while that slot is still running.
    panel->hide();
    if (content) {
        content->hide();
        content->deleteLater();
    }
    // Cleared at once: the `QPointer` would become null only when the deferred deletion runs, and
    // a `show` before that would otherwise hide and delete the same view again.
    content = nullptr;
}

void install(QWidget* panel, QWidget* content)
{
    auto* layout = panel->layout();
    // Deleting a layout item leaves its widget alone, so the previous view stays a child of the
    // panel and is deleted by the caller; afterwards the layout holds only the new view.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    layout->addWidget(content);
}
} // namespace

namespace PanelGeometry {

QList<QRectF> visibleFrames(const Platform::Screens& screens)
{
    QList<QRectF> frames;
    for (const auto& s : screens.screens())
        frames << s.visibleFrame;
    return frames;
}

QRectF fallbackVisibleFrame(const Platform::Screens& screens)
{
    if (auto under = ScreenGeometry::screenUnderPointer(screens))
        return under->visibleFrame;
    const auto all = screens.screens();
    return all.isEmpty() ? QRectF() : all.first().visibleFrame;
}

QRect toWindowGeometry(const QRectF& frame, const Platform::Screens& screens)
{
    // With no primary screen the height is taken as 0. `toAlignedRect` rounds outward to whole
    // pixels, so the window covers the whole frame.
    const double h = ScreenGeometry::primaryHeight(screens).value_or(0);
    return ScreenGeometry::flipped(frame, h).toAlignedRect();
}

} // namespace PanelGeometry

ToolbarHintPanel::ToolbarHintPanel(std::shared_ptr<Platform::Screens> screens, QWidget* parent)
    : QWidget(parent, panelFlags | Qt::WindowTransparentForInput)
    , m_screens(std::move(screens))
{
    configure(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Single-shot: each `show` stops it and starts it again, so hovering across several buttons
    // within the delay shows only the last button's hint.
    m_pending.setSingleShot(true);
    m_pending.setTimerType(Qt::PreciseTimer);
    connect(&m_pending, &QTimer::timeout, this, &ToolbarHintPanel::place);
}

void ToolbarHintPanel::show(const QString& text, const QRectF& button, const QRectF& bar)
{
    m_pending.stop();
    m_text = text;
    m_button = button;
    m_bar = bar;
    if (isVisible()) {
        place();
        return;
    }
    m_pending.start(delay);
}

void ToolbarHintPanel::place()
{
    auto* view = new ToolbarHintView(m_text);
    // Capped at 260 × 80. A hint that measures empty shows nothing and leaves the current hint as
    // it is.
    QSize size = view->sizeHint().boundedTo(QSize(260, 80));
    if (size.width() <= 0 || size.height() <= 0) {
        delete view;
        return;
    }
    // The previous hint view is deleted at once; when there is none, this deletes null, which does
    // nothing.
    delete m_content.data();
    m_content = view;
    install(this, view);
    // Exactly this hint's size: the layout still holds the last hint's as the least.
    setFixedSize(size);
    // The screen is chosen by the toolbar's frame, so the hint stays on the same screen as its
    // toolbar.
    const QRectF visible = ToolbarPlacement::screenFrame(m_bar, PanelGeometry::visibleFrames(*m_screens),
                                                         PanelGeometry::fallbackVisibleFrame(*m_screens));
    const QPointF origin = ToolbarPlacement::hintOrigin(m_button, m_bar, QSizeF(size), visible);
    m_frame = QRectF(origin, QSizeF(size));
    setGeometry(PanelGeometry::toWindowGeometry(m_frame, *m_screens));
    applyMask(this, 8);
    // The base `show` is called explicitly because this class's own `show(text, button, bar)`
    // hides it.
    QWidget::show();
    raise();
}

void ToolbarHintPanel::hide()
{
    // Stopped first so that a scheduled hint cannot appear after it was hidden.
    m_pending.stop();
    if (isVisible())
        orderOut(this, m_content);
}

void ToolbarHintPanel::paintEvent(QPaintEvent*)
{
    paintBackground(this, 8);
}

ToolbarPanel::ToolbarPanel(std::shared_ptr<Platform::Screens> screens, QWidget* parent)
    : QWidget(parent, panelFlags)
    , m_screens(screens)
    , m_hint(std::make_unique<ToolbarHintPanel>(screens))
    , m_logger(PrivacyLog::logger(QStringLiteral("ToolbarPanel")))
{
    configure(this);
}

ToolbarPanel::~ToolbarPanel() = default;

QSizeF ToolbarPanel::proposal(Shape shape)
{
    return shape == Shape::capsule ? QSizeF(600, 44) : QSizeF(600, 460);
}

QSize ToolbarPanel::measure(QWidget* content, Shape shape)
{
    // The shape's size is what is offered, not a limit: a view fixed to its ideal size (the
    // toolbar, a text result, the 420-wide card) gets exactly that size. Only a view that wraps
    // and would be wider takes the proposed width, and the height it needs there.
    content->ensurePolished();
    // The layout is activated so that the size hints below reflect the view's current children.
    if (content->layout())
        content->layout()->activate();
    const QSize hint = content->sizeHint();
    if (!content->hasHeightForWidth())
        return hint;
    // For example, a wrapping view whose hint is 900 wide gets 600 in either shape, and a height
    // of `heightForWidth(600)`; one whose hint is 420 wide keeps 420.
    const int width = qMin(hint.width(), int(proposal(shape).width()));
    return QSize(width, content->heightForWidth(width));
}

QSize ToolbarPanel::keptOnScreen(const QSize& size, const QRectF& near, const std::optional<QPointF>& fallback) const
{
    // 8 points inside every edge of the visible frame the panel goes to, as its placement keeps it.
    const QRectF visible = visibleFrame(near, fallback);
    if (visible.isEmpty())
        return size;
    // For example, a visible frame of 1440 × 875 limits the size to 1424 × 859. `qMax(1, …)` keeps
    // the limit positive on a frame smaller than 16.
    return size.boundedTo(QSize(qMax(1, int(visible.width()) - 16), qMax(1, int(visible.height()) - 16)));
}

QRectF ToolbarPanel::anchorFor(const QRectF& near, const std::optional<QPointF>& fallback)
{
    // The zero rectangle means there is no anchor: the mouse-up point becomes a zero-size anchor,
    // or the rectangle's own top-left when there is no fallback either.
    if (near.width() == 0 && near.height() == 0)
        return QRectF(fallback.value_or(near.topLeft()), QSizeF(0, 0));
    return near;
}

QRectF ToolbarPanel::visibleFrame(const QRectF& near, const std::optional<QPointF>& fallback) const
{
    return ToolbarPlacement::screenFrame(anchorFor(near, fallback), PanelGeometry::visibleFrames(*m_screens),
                                         PanelGeometry::fallbackVisibleFrame(*m_screens));
}

double ToolbarPanel::cornerRadius() const
{
    // Half the height gives fully round ends, e.g. 22 for a capsule 44 high.
    return m_shape == Shape::capsule ? height() / 2.0 : 14.0;
}

void ToolbarPanel::show(QWidget* content, const QRectF& near, const std::optional<QPointF>& fallback, Shape shape,
                        const std::optional<QRectF>& avoid)
{
    // Measured before any state changes, so an empty view leaves the panel showing what it showed;
    // the panel owns `content` either way, which is why it is deleted below.
    const QSize size = keptOnScreen(measure(content, shape), near, fallback);
    if (size.width() <= 0 || size.height() <= 0) {
        m_logger.error(QStringLiteral("Toolbar measured as empty; not showing"));
        delete content;
        return;
    }
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    m_shape = shape;
    m_near = near;
    m_fallback = fallback;
    m_avoid = avoid;
    install(this, content);
    setFixedSize(size);
    // `m_frame` carries the size that `position` places, so it must be updated before `position`
    // is called.
    m_frame.setSize(QSizeF(size));
    position(near, fallback);
    applyMask(this, cornerRadius());
    // The hint is hidden because it was placed for the previous view.
    m_hint->hide();
    QWidget::show();
    raise();
}

void ToolbarPanel::position(const QRectF& near, const std::optional<QPointF>& fallback)
{
    const QRectF anchor = anchorFor(near, fallback);
    const QRectF visible = visibleFrame(near, fallback);
    QPointF origin = ToolbarPlacement::origin(anchor, m_frame.size(), visible);
    // Where the panel beside the anchor would cover `avoid`, it is placed beside the bounding box
    // of the two. For example, an anchor at (100, 100, 50, 20) with `avoid` at (300, 80, 200, 200)
    // gives a box from (100, 80) to (500, 280).
    if (m_avoid && QRectF(origin, m_frame.size()).intersects(m_avoid->normalized())) {
        const QRectF a = anchor.normalized();
        const QRectF b = m_avoid->normalized();
        const QRectF both(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                          QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
        origin = ToolbarPlacement::origin(both, m_frame.size(), visible);
    }
    m_frame.moveTopLeft(origin); // QRectF's top-left is the minimum corner: the bottom left here
    setGeometry(PanelGeometry::toWindowGeometry(m_frame, *m_screens));
}

void ToolbarPanel::dismiss()
{
    m_hint->hide();
    orderOut(this, m_content);
}

void ToolbarPanel::paintEvent(QPaintEvent*)
{
    paintBackground(this, cornerRadius());
}

bool ToolbarPanel::event(QEvent* event)
{
    // The base class handles the event first. A layout request from the view then refits the
    // panel, which is how a view that grows while it is shown gets more room.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && m_content)
        fit();
    return handled;
}

void ToolbarPanel::fit()
{
    const QSize size = keptOnScreen(measure(m_content, m_shape), m_near, m_fallback);
    // An unchanged size returns before anything is set, so the panel is not moved again.
    if (size.width() <= 0 || size.height() <= 0 || size == this->size())
        return;
    setFixedSize(size);
    m_frame.setSize(QSizeF(size));
    // The stored anchor, fallback point and frame to avoid are used, so a panel that grows is
    // placed by the same rules as when it was first shown.
    position(m_near, m_fallback);
    applyMask(this, cornerRadius());
}
