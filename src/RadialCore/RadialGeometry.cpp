/*
 * Pure arithmetic of the ring with no shared state. It decides which way a semicircle opens, how
 * far its visible arc reaches, and where a centre must move so items stay whole inside a frame. It
 * also sets how large items and the radius must be so neighbours do not overlap, and gives each
 * item's angle, distance from the current position and fade.
 */
#include "RadialCore/RadialGeometry.h"

#include <algorithm>
#include <cmath>

QString toRaw(RadialFacing facing)
{
    switch (facing) {
    case RadialFacing::up: return QStringLiteral("up");
    case RadialFacing::down: return QStringLiteral("down");
    case RadialFacing::left: return QStringLiteral("left");
    case RadialFacing::right: return QStringLiteral("right");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

double centreAngle(RadialFacing facing)
{
    switch (facing) {
    case RadialFacing::up: return std::numbers::pi / 2;
    case RadialFacing::down: return -std::numbers::pi / 2;
    case RadialFacing::left: return std::numbers::pi;
    case RadialFacing::right: return 0;
    }
    return 0;
}

namespace RadialGeometry {

QPointF Placement::offset(double radius) const
{
    return {radius * std::cos(angle), radius * std::sin(angle)};
}

double Placement::emphasis() const
{
    return std::max(0.0, 1.0 - distanceFromSelection);
}

RadialFacing facing(QPointF centre, const QRectF& frame, double radius)
{
    const double up = frame.bottom() - centre.y(); // QRectF's bottom is the larger y: the top here
    const double down = centre.y() - frame.top();
    const double right = frame.right() - centre.x();
    const double left = centre.x() - frame.left();
    // Opening up wins whenever there is radius + 60 of room above. Otherwise the side with most
    // room wins, ties going to the earlier of up, down, right, left.
    if (up >= radius + 60)
        return RadialFacing::up;
    const std::pair<RadialFacing, double> rooms[] = {
        {RadialFacing::up, up}, {RadialFacing::down, down}, {RadialFacing::right, right}, {RadialFacing::left, left}};
    auto best = rooms[0];
    for (const auto& room : rooms)
        if (room.second > best.second)
            best = room;
    return best.first;
}

double shownHalfArc(int count, RadialShape shape, int visibleCount)
{
    const int m = std::min(count, visibleCount);
    if (shape == RadialShape::circle)
        return std::numbers::pi;
    if (m < 2)
        return 0;
    // Items fade out over 0.85 of a place beyond the semicircle's ends (see placements()).
    const double spacing = semicircleSweep / (m - 1);
    // Five visible items: spacing 0.225 pi, half arc 0.45 pi + 0.19125 pi = 0.64125 pi.
    return std::min(std::numbers::pi, semicircleSweep / 2 + 0.85 * spacing);
}

QPointF keptWhole(QPointF centre, const QRectF& frame, double radius, double itemSize, double middle, double halfArc)
{
    // The box of the item centres round (0, 0), sampled along the arc, grown by half a cell.
    double left = 0, right = 0, bottom = 0, top = 0;
    constexpr int steps = 64;
    // 65 samples from one end of the arc to the other; the box starts at (0, 0), so it also holds
    // the centre.
    for (int i = 0; i <= steps; ++i) {
        const double angle = middle - halfArc + 2 * halfArc * i / steps;
        left = std::min(left, radius * std::cos(angle));
        right = std::max(right, radius * std::cos(angle));
        bottom = std::min(bottom, radius * std::sin(angle));
        top = std::max(top, radius * std::sin(angle));
    }
    const double half = itemSize / 2;
    auto fit = [](double at, double low, double high, double below, double above) {
        // When the frame is narrower than the items' span, the span is centred in the frame;
        // otherwise the centre is clamped just enough.
        if (high - low < above - below)
            return (low + high - above - below) / 2;
        return std::clamp(at, low - below, high - above);
    };
    return {fit(centre.x(), frame.left(), frame.right(), left - half, right + half),
            fit(centre.y(), frame.top(), frame.bottom(), bottom - half, top + half)};
}

Layout layout(double preferred, int count, RadialShape shape, int visibleCount, double ideal, double minimum)
{
    const int n = std::min(count, visibleCount);
    if (n < 2)
        return {preferred, ideal};
    const double sweep = shape == RadialShape::circle ? 2 * std::numbers::pi : semicircleSweep;
    const double spacing = shape == RadialShape::circle ? sweep / n : sweep / (n - 1);
    const double s = std::sin(std::min(std::numbers::pi, spacing) * 0.5);
    // Gap between neighbouring centres. Twelve items round a circle of radius 120 give 62.1,
    // between a minimum of 48 and an ideal of 72, so items take 62.1. Twenty items give 37.5, so
    // the radius grows to 48 / (2 sin(pi/20)) = 153.4.
    const double chord = 2 * preferred * s;
    if (chord >= ideal)
        return {preferred, ideal};
    if (chord >= minimum)
        return {preferred, chord};
    return {minimum / (2 * s), minimum};
}

QList<Placement> placements(int count, double position, RadialShape shape, int visibleCount, RadialFacing facing)
{
    QList<Placement> out;
    if (count < 1)
        return out;
    out.reserve(count);
    if (shape == RadialShape::circle) {
        const double n = count;
        const double step = 2 * std::numbers::pi / n;
        for (int i = 0; i < count; ++i) {
            // Wrapped distance: with 8 items at position 7.5, item 0 gets fmod(-7.5, 8) + 8 = 0.5.
            double d = std::fmod(i - position, n);
            if (d > n / 2)
                d -= n;
            if (d < -n / 2)
                d += n;
            // Item 0 sits at the top and later items run clockwise; circle items never fade.
            out.append({i, std::numbers::pi / 2 - i * step, std::abs(d), 1.0});
        }
        return out;
    }
    const int m = std::min(count, visibleCount);
    double spacing = 0, half = 0;
    // With fewer than two visible items, spacing and half stay 0. Every item then sits on the
    // facing's angle and only those within 0.85 of the position show.
    if (visibleCount > 0 && m >= 2) {
        spacing = semicircleSweep / (m - 1);
        half = (m - 1) * 0.5;
    }
    const double centre = centreAngle(facing);
    for (int i = 0; i < count; ++i) {
        const double off = i - position;
        // Full opacity within half a visible run of the position, then a linear fade over 0.85
        // items. With five visible, an offset of 2.425 gives 1 - 0.425 / 0.85 = 0.5.
        const double opacity = std::max(0.0, 1.0 - std::max(0.0, std::abs(off) - half) / 0.85);
        out.append({i, centre - off * spacing, std::abs(off), opacity});
    }
    return out;
}

double wrappedOffset(double value, int count)
{
    if (count <= 0)
        return 0;
    const double n = count;
    double r = std::fmod(value, n);
    // Value 7 among 8 items gives -1.
    if (r > n / 2)
        r -= n;
    if (r < -n / 2)
        r += n;
    return r;
}

} // namespace RadialGeometry
