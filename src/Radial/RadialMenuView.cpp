/*
 * Turns one frame's ring state into drawing and hit testing. looks() joins each entry with its
 * placement and the presentation clock to get a painter-space position, emphasis, scale and
 * opacity, flipping y with the panel height. paint() and itemAt() both work from that list, so
 * what is hit is what is drawn. The name capsule comes from label() through labelBox(), which
 * elides it and clamps it inside the panel. drawnBounds() covers the ring's reach plus that
 * capsule. The font, metrics, shadow sprite and icon pixmaps live in function-local statics built
 * on first use.
 */
#include "Radial/RadialMenuView.h"

#include "System/AppStrings.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QHash>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {
// Smoothstep: clamps to [0, 1], then eases both ends; 0.25 gives 0.15625 and 0.5 gives 0.5.
double smooth(double c)
{
    c = std::clamp(c, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

const QFont& labelFont()
{
    // Built once and never destroyed; labelBox() measures with this font and paint() draws with
    // it, so the two must stay the same.
    static const QFont& font = *new QFont([] {
        QFont f;
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        return f;
    }());
    return font;
}

void drawCancel(QPainter& p, const QRectF& cell, double iconSize)
{
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(QColor(40, 40, 46, 190));
    p.drawEllipse(cell.center(), iconSize / 2, iconSize / 2);
    // Half-length of each stroke of the cross: 0.38 of the disc's radius, shortened by 0.75. A 72
    // px icon gives 10.26 px and a pen of max(2, 4.32) = 4.32 px.
    const double arm = 0.38 * iconSize / 2 * 0.75;
    QPen cross(QColor(235, 235, 240), std::max(2.0, iconSize * 0.06), Qt::SolidLine, Qt::RoundCap);
    p.setPen(cross);
    const QPointF c = cell.center();
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
}

// Icons and the shadow are drawn from pixmaps made once per size: a frame only scales and blends.
const QPixmap& iconPixmap(const QIcon& icon, int size, QIcon::Mode mode)
{
    // Kept until the process ends: pixmaps must not outlive the application object's teardown.
    static auto& cache = *new QHash<QString, QPixmap>;
    const QString key = QStringLiteral("%1/%2/%3").arg(icon.cacheKey()).arg(size).arg(int(mode));
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Past 96 entries the whole cache is dropped rather than one entry evicted, and frames refill
    // it as they ask.
    if (cache.size() > 96)
        cache.clear();
    return *cache.insert(key, icon.pixmap(QSize(size, size), mode));
}

const QPixmap& shadowSprite()
{
    // A 64 px black radial fade drawn once; each shadow stretches it to its own square, so a new
    // shadow size costs no new rendering.
    static const QPixmap& sprite = *new QPixmap([] {
        QPixmap p(64, 64);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        QRadialGradient g(QPointF(32, 32), 32);
        g.setColorAt(0, QColor(0, 0, 0, 255));
        g.setColorAt(0.65, QColor(0, 0, 0, 190));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(g);
        painter.drawEllipse(QRectF(0, 0, 64, 64));
        return p;
    }());
    return sprite;
}

void drawPlaceholder(QPainter& p, const QRectF& icon)
{
    // Inset 6 px on each side: a 72 px icon gives a 60 px dashed square with 13.2 px corners and a
    // 2.4 px pen.
    const QRectF r = icon.adjusted(6, 6, -6, -6);
    p.setBrush(QColor(60, 60, 68, 150));
    QPen pen(QColor(220, 220, 228), std::max(1.5, r.width() * 0.04), Qt::DashLine);
    p.setPen(pen);
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
}
} // namespace

QList<RadialMenuView::ItemLook> RadialMenuView::looks() const
{
    QList<ItemLook> out;
    for (int i = 0; i < entries.size(); ++i) {
        // Placements are matched by index, not by position, so their order need not follow the
        // entries'. An entry without one is not drawn.
        const auto it = std::find_if(placements.begin(), placements.end(), [i](const auto& p) { return p.index == i; });
        // The negated test also drops a NaN opacity, along with anything faded to 0.01 or below.
        if (it == placements.end() || !(it->opacity > 0.01))
            continue;
        // Closeness to the selection is taken in [0, 1] and then eased. A distance of 0.5 gives c
        // = e = 0.5 and a scale of 0.83 once the opening is done. The selected item gets e = 1 and
        // scale 1.
        const double c = 1 - it->distanceFromSelection > 0 ? std::min(1.0, 1 - it->distanceFromSelection) : 0.0;
        const double e = c * c * (3 - 2 * c);
        const double r = radius * presentation.radiusFraction(i);
        ItemLook look;
        look.index = i;
        // Polar to panel coordinates, then y up to y down. Centre (400, 100), height 600 and r =
        // 120 at angle pi/2 land at (400, 380).
        look.centre = QPointF(centre.x() + r * std::cos(it->angle), height - (centre.y() + r * std::sin(it->angle)));
        look.emphasis = e;
        look.scale = (0.66 + 0.34 * e) * (0.6 + 0.4 * presentation.progress(i));
        look.opacity = presentation.opacity(i) * it->opacity;
        out.append(look);
    }
    return out;
}

std::optional<QString> RadialMenuView::label() const
{
    // No name while hidden, with no selection, or with an index outside entries.
    if (!showsLabel || !selectedIndex || *selectedIndex < 0 || *selectedIndex >= entries.size())
        return std::nullopt;
    const QString& name = entries[*selectedIndex].item.name;
    // An empty name stands for the cancel item.
    return name.isEmpty() ? AppStrings::string(QStringLiteral("radial.cancel.label")) : name;
}

QPointF RadialMenuView::labelCentre() const
{
    return {centre.x(), height - centre.y() + 58};
}

std::optional<RadialMenuView::LabelBox> RadialMenuView::labelBox() const
{
    const auto name = label();
    if (!name)
        return std::nullopt;
    // Off the panel's edges by a little, as the ring is.
    constexpr double margin = 4;
    static const QFontMetricsF& metrics = *new QFontMetricsF(labelFont());
    LabelBox out{{}, *name};
    double textWidth = metrics.horizontalAdvance(out.text);
    // The capsule pads the text by 24 px across and 12 px down. Only padded text that would pass
    // the margins is elided: a 320 px name in a 300 px panel is cut to 268 px. A width of 0 skips
    // eliding and horizontal clamping.
    if (width > 0 && textWidth + 24 > width - 2 * margin) {
        out.text = metrics.elidedText(out.text, Qt::ElideRight, std::max(0.0, width - 2 * margin - 24));
        textWidth = metrics.horizontalAdvance(out.text);
    }
    const QSizeF size(textWidth + 24, metrics.height() + 12);
    QPointF topLeft = labelCentre() - QPointF(size.width() / 2, size.height() / 2);
    if (width > 0)
        topLeft.setX(std::clamp(topLeft.x(), margin, std::max(margin, width - margin - size.width())));
    if (height > 0)
        topLeft.setY(std::clamp(topLeft.y(), margin, std::max(margin, height - margin - size.height())));
    out.box = QRectF(topLeft, size);
    return out;
}

QRectF RadialMenuView::drawnBounds() const
{
    // The icons at the top of the opening's overshoot, their shadows, and the name.
    const double reach = radius * 1.12 + iconSize * 0.75 + 24;
    const QPointF c(centre.x(), height - centre.y());
    QRectF bounds(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach);
    if (const auto name = labelBox())
        bounds |= name->box.adjusted(-2, -2, 2, 2);
    return bounds;
}

double RadialMenuView::labelOpacity() const
{
    return smooth(presentation.progress(0));
}

std::optional<int> RadialMenuView::itemAt(QPointF point) const
{
    // The hit circle uses the unscaled icon size, so an item still growing in is hit at full size:
    // 72 px gives a radius of 40.32 px. Where cells overlap, the first item in entry order wins.
    const double cell = 1.12 * iconSize;
    for (const auto& look : looks()) {
        const QPointF d = point - look.centre;
        if (std::hypot(d.x(), d.y()) <= cell / 2)
            return look.index;
    }
    return std::nullopt;
}

void RadialMenuView::paint(QPainter& p, const QImage& background, QPointF origin) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn first and unblended, under everything else, at the grabbed image's place in the panel.
    if (!background.isNull())
        p.drawImage(origin, background);
    for (const auto& look : looks()) {
        const RadialEntry& entry = entries[look.index];
        const double e = look.emphasis;
        const double size = iconSize * look.scale;
        const QRectF icon(look.centre.x() - size / 2, look.centre.y() - size / 2, size, size);
        p.save();
        p.setOpacity(look.opacity * (0.55 + 0.45 * e));
        // A soft shadow under the icon, stronger and lower for the selected one.
        const double blur = (4 + 10 * e) * look.scale;
        const QPointF shadowCentre = look.centre + QPointF(0, (2 + 5 * e) * look.scale);
        const double reach = size / 2 + blur;
        p.save();
        // The inner save keeps the shadow's extra fade off the icon. The shadow gets 0.18 of the
        // item's opacity far from the selection and 0.5 on it.
        p.setOpacity(p.opacity() * (0.18 + 0.32 * e));
        p.drawPixmap(QRectF(shadowCentre.x() - reach, shadowCentre.y() - reach, 2 * reach, 2 * reach).toRect(), shadowSprite());
        p.restore();
        if (entry.item.isCancel()) {
            drawCancel(p, icon, size);
        } else if (!entry.icon.isNull()) {
            // Pixmaps are rendered at the unscaled icon size and scaled when drawn, so the cache
            // key stays fixed while an item's scale animates.
            const int px = std::max(1, int(std::ceil(iconSize)));
            const QPixmap& colour = iconPixmap(entry.icon, px, QIcon::Normal);
            p.drawPixmap(icon.toRect(), colour);
            // Items away from the selection lose colour.
            const double grey = 0.55 * (1 - e);
            if (grey > 0.01) {
                // The disabled rendering is laid over the colour one at up to 0.55 when e = 0, and
                // not at all once grey is 0.01 or less.
                p.setOpacity(p.opacity() * grey);
                const QPixmap& faded = iconPixmap(entry.icon, px, QIcon::Disabled);
                p.drawPixmap(icon.toRect(), faded);
            }
        } else {
            drawPlaceholder(p, icon);
        }
        p.restore();
    }
    // Painted last, above every item, with its own opacity rather than the items'.
    if (const auto name = labelBox()) {
        p.save();
        p.setOpacity(labelOpacity());
        const QRectF& capsule = name->box;
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.setBrush(QColor(32, 32, 38, 215));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setFont(labelFont());
        p.setPen(QColor(245, 245, 248));
        p.drawText(capsule, Qt::AlignCenter, name->text);
        p.restore();
    }
}
