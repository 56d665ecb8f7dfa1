/*
 * Tests the radial menu's geometry, selection and presentation code as plain values under Qt Test,
 * with no GUI event loop. Slots with a `_data` twin fill named columns row by row, and the
 * matching slot reads each row back with QFETCH. The other slots sweep item counts from 1 to 12 or
 * step an animation in small time slices and check a property at every step. Most expectations are
 * worked from a radius of 92, an ideal item size of 56, a minimum of 40 and a facing frame of 1000
 * by 800. Trigonometric results go through `near` with an absolute tolerance.
 */
#include "RadialCore/RadialGeometry.h"
#include "RadialCore/RadialPresentation.h"
#include "RadialCore/RadialSelection.h"

#include <QTest>

#include <cmath>
#include <numbers>

// Registering the two enums lets QTest store them in data columns and QFETCH read them back;
// `addColumn<RadialShape>` needs this to compile.
Q_DECLARE_METATYPE(RadialShape)
Q_DECLARE_METATYPE(RadialFacing)

using std::numbers::pi;

namespace {
// Absolute tolerance is used because QCOMPARE on doubles is a relative fuzzy compare, which fails
// on values that should be zero or were built from sin and cos.
bool near(double a, double b, double eps = 1e-9)
{
    return std::abs(a - b) <= eps;
}
} // namespace

class TestRadialGeometry : public QObject {
    Q_OBJECT
private slots:
    // Each row is traced against the 800-high frame. In the first row, 800 - 648 leaves 152 above,
    // which is enough to face up. In the second, 151 above is too little, and below (649) beats
    // left and right (500 each). At (10, 700), right (990) beats below (700). At (990, 700), left
    // (990) wins.
    void facing_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<RadialFacing>("expected");
        // Frame 0..1000 x 0..800 (y up); radius 92 needs 152 above to face up.
        QTest::newRow("152 above: up whatever else") << QPointF(10, 648) << RadialFacing::up;
        QTest::newRow("151 above: the roomiest side (down)") << QPointF(500, 649) << RadialFacing::down;
        QTest::newRow("151 above, right roomier than below") << QPointF(10, 700) << RadialFacing::right;
        QTest::newRow("near the right edge and top") << QPointF(990, 700) << RadialFacing::left;
        // Equal room below and to the right, less above and to the left: the earlier one wins.
        QTest::newRow("tie below and right") << QPointF(300, 700 - 0) << RadialFacing::down;
    }
    void facing()
    {
        QFETCH(QPointF, centre);
        QFETCH(RadialFacing, expected);
        const QRectF frame(0, 0, 1000, 800);
        // The frame starts at the origin, so the room on each side is just the centre's distance
        // to that edge.
        QCOMPARE(RadialGeometry::facing(centre, frame, 92), expected);
    }
    void layout_data()
    {
        QTest::addColumn<RadialShape>("shape");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("visible");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("size");
        // Twelve items on a semicircle are 0.9π / 11 apart. A chord of 40 between neighbours needs
        // r = 40 / (2 sin(0.45π / 11)), about 156, so the radius grows past 92 while items keep
        // the minimum size.
        const double semi12 = 40 / (2 * std::sin(0.45 * pi / 11));
        QTest::newRow("circle of 5 keeps the ideal size") << RadialShape::circle << 5 << 5 << 92.0 << 56.0;
        // Zero, one or two items keep radius 92 and size 56; two on a circle are 184 apart, far
        // more than 56.
        QTest::newRow("one item") << RadialShape::circle << 1 << 5 << 92.0 << 56.0;
        QTest::newRow("no item") << RadialShape::semicircle << 0 << 5 << 92.0 << 56.0;
        QTest::newRow("two on a circle") << RadialShape::circle << 2 << 5 << 92.0 << 56.0;
        QTest::newRow("semicircle of 12 grows") << RadialShape::semicircle << 12 << 12 << semi12 << 40.0;
        // circle of 12 at 92: chord = 184 sin(pi/12) = 47.6: between minimum and ideal.
        QTest::newRow("circle of 12 shrinks the icons") << RadialShape::circle << 12 << 12 << 92.0
                                                        << 184 * std::sin(pi / 12);
        // With 3 visible, the chord is computed for 3 seats, 184 sin(π/3) ≈ 159, so the ideal size
        // holds although count is 12.
        QTest::newRow("visible count limits n") << RadialShape::circle << 12 << 3 << 92.0 << 56.0;
    }
    void layout()
    {
        QFETCH(RadialShape, shape);
        QFETCH(int, count);
        QFETCH(int, visible);
        QFETCH(double, radius);
        QFETCH(double, size);
        // The arguments are the base radius 92, the item count, the shape, the visible count, and
        // then the ideal 56 and minimum 40 sizes.
        const auto l = RadialGeometry::layout(92, count, shape, visible, 56, 40);
        QVERIFY2(near(l.radius, radius, 1e-9), qPrintable(QString::number(l.radius)));
        QVERIFY2(near(l.itemSize, size, 1e-9), qPrintable(QString::number(l.itemSize)));
    }

    void circleForEveryCount()
    {
        // 1 to 12 items: item 0 on top, clockwise, evenly spaced, and the item at the position is selected.
        for (int n = 1; n <= 12; ++n) {
            // Item 0 sits at π/2, and angles decrease by 2π/n per item. On a circle, the distance
            // from the selection wraps, so it never exceeds n/2.
            const auto p = RadialGeometry::placements(n, 0, RadialShape::circle, 5, RadialFacing::down);
            QCOMPARE(p.size(), n);
            QVERIFY(near(p[0].angle, pi / 2));
            QCOMPARE(p[0].distanceFromSelection, 0.0);
            for (int i = 1; i < n; ++i) {
                QVERIFY(near(p[i - 1].angle - p[i].angle, 2 * pi / n));
                QVERIFY(p[i].distanceFromSelection <= n / 2.0 + 1e-9);
                QCOMPARE(p[i].opacity, 1.0);
            }
        }
        // At position 3.5 with 4 items, item 0 is 0 - 3.5 = -3.5, which wraps to 0.5, and item 2
        // is 2 - 3.5 = -1.5, magnitude 1.5.
        const auto four = RadialGeometry::placements(4, 3.5, RadialShape::circle, 5, RadialFacing::up);
        QVERIFY(near(four[0].distanceFromSelection, 0.5));
        QVERIFY(near(four[2].distanceFromSelection, 1.5));
        QVERIFY(RadialGeometry::placements(0, 0, RadialShape::circle, 5, RadialFacing::up).isEmpty());
    }

    void semicircle()
    {
        // With 5 visible seats, the 0.9π spread has 4 gaps, so neighbours are 0.9π/4 apart. Items
        // 2 seats away are fully shown, and item 3 is hidden.
        const auto p = RadialGeometry::placements(8, 0, RadialShape::semicircle, 5, RadialFacing::up);
        QCOMPARE(p.size(), 8);
        QVERIFY(near(p[0].angle, pi / 2)); // the selection sits at the facing's centre
        QVERIFY(near(p[1].angle, pi / 2 - 0.9 * pi / 4));
        QCOMPARE(p[2].opacity, 1.0);
        QCOMPARE(p[3].opacity, 0.0);
        // Facing left centres the arc on π. At position 0.5, item 3 is 2.5 seats out, half a seat
        // past the last full one, and fades over 0.85 of a seat: 1 - 0.5/0.85.
        const auto half = RadialGeometry::placements(8, 0.5, RadialShape::semicircle, 5, RadialFacing::left);
        QVERIFY(near(half[3].opacity, 1 - 0.5 / 0.85));
        QVERIFY(near(half[0].angle, pi + 0.5 * 0.9 * pi / 4));
        // 1 to 12 items on a semicircle of 5: the visible arc never exceeds the sweep.
        for (int n = 1; n <= 12; ++n) {
            // Facing right puts the centre at angle 0, so each angle is its offset from the centre
            // and can be compared with the sweep directly.
            const auto q = RadialGeometry::placements(n, 0, RadialShape::semicircle, 5, RadialFacing::right);
            QCOMPARE(q.size(), n);
            for (const auto& placement : q)
                if (placement.opacity >= 1.0)
                    QVERIFY(std::abs(placement.angle) <= RadialGeometry::semicircleSweep + 1e-9);
        }
        // A single visible seat puts every item at the centre angle.
        const auto one = RadialGeometry::placements(3, 0, RadialShape::semicircle, 1, RadialFacing::up);
        // A single seat leaves no gap to spread over, so item 2 also lands on π/2.
        QVERIFY(near(one[2].angle, pi / 2));
    }

    void placementHelpers()
    {
        // Aggregate order here is angle first and distanceFromSelection third. Emphasis is 1 -
        // 0.25 = 0.75 and stays at 0 from a distance of 3. The offset is (r cos a, r sin a), with
        // positive y at π/2.
        RadialGeometry::Placement p{0, 0, 0.25, 1};
        QCOMPARE(p.offset(10), QPointF(10, 0));
        QCOMPARE(p.emphasis(), 0.75);
        p.angle = pi / 2;
        QVERIFY(near(p.offset(10).y(), 10));
        p.distanceFromSelection = 3;
        QCOMPARE(p.emphasis(), 0.0);
    }

    void wrapped_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("expected");
        // The cases show values folded into (-count/2, count/2]. For example, 4 in 5 gives -1, -4
        // gives 1, 12 gives 12 - 10 = 2, 2.5 stays because the upper end is included, and a count
        // of 0 gives 0.
        QTest::newRow("no items") << 3.0 << 0 << 0.0;
        QTest::newRow("within") << 1.0 << 5 << 1.0;
        QTest::newRow("past half") << 4.0 << 5 << -1.0;
        QTest::newRow("negative past half") << -4.0 << 5 << 1.0;
        QTest::newRow("several turns") << 12.0 << 5 << 2.0;
        QTest::newRow("exactly half stays") << 2.5 << 5 << 2.5;
    }
    void wrapped()
    {
        QFETCH(double, value);
        QFETCH(int, count);
        QFETCH(double, expected);
        QCOMPARE(RadialGeometry::wrappedOffset(value, count), expected);
    }

    void selectedIndex_data()
    {
        QTest::addColumn<RadialShape>("shape");
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("expected");
        // On a circle, the target rounds to the nearest index with halves away from zero, then
        // wraps mod 5: -1.2 → -1 → 4, 7.5 → 8 → 3, -0.5 → -1 → 4. A semicircle clamps to 0..4
        // instead.
        QTest::newRow("circle -1.2") << RadialShape::circle << -1.2 << 4;
        QTest::newRow("circle 7.5 rounds away from zero") << RadialShape::circle << 7.5 << 3;
        QTest::newRow("circle -0.5") << RadialShape::circle << -0.5 << 4;
        QTest::newRow("semicircle 4.4") << RadialShape::semicircle << 4.4 << 4;
        QTest::newRow("semicircle -0.4") << RadialShape::semicircle << -0.4 << 0;
        QTest::newRow("semicircle past the end") << RadialShape::semicircle << 9.0 << 4;
    }
    void selectedIndex()
    {
        QFETCH(RadialShape, shape);
        QFETCH(double, target);
        QFETCH(int, expected);
        // The constructor arguments are the item count, shape, visible count and starting
        // position; the target is then set directly.
        RadialSelection s(5, shape, 5, 0);
        s.target = target;
        QCOMPARE(s.selectedIndex(), std::optional<int>(expected));
        // With no items, there is nothing to select, for either shape.
        QCOMPARE(RadialSelection(0, shape, 5, 0).selectedIndex(), std::nullopt);
    }

    void moving()
    {
        // On a semicircle of 3, index 2 is the end. Moving 3 past it is damped to 0.55 × (1 -
        // 1/(3/0.55 + 1)), which approaches but never reaches 0.55, and releasing snaps back to 2.
        RadialSelection semi(3, RadialShape::semicircle, 5, 2);
        semi.move(3);
        QVERIFY(near(semi.target, 2 + (1 - 1 / (3 / 0.55 + 1)) * 0.55));
        QVERIFY(semi.target < 2 + 0.55);
        semi.releaseRubberBand();
        QCOMPARE(semi.target, 2.0);
        // Even a move of -100 below the start stays inside the same 0.55 band.
        RadialSelection low(3, RadialShape::semicircle, 5, 0);
        low.move(-100);
        QVERIFY(low.target > -0.55 && low.target < 0);
        // A circle has no end, so -7 is kept as is, release leaves it, and -7 mod 5 selects 3.
        RadialSelection circle(5, RadialShape::circle, 5, 0);
        circle.move(-7);
        QCOMPARE(circle.target, -7.0);
        circle.releaseRubberBand();
        QCOMPARE(circle.target, -7.0);
        QCOMPARE(circle.selectedIndex(), 3);
        RadialSelection none(0, RadialShape::circle, 5, 0);
        none.move(2);
        QCOMPARE(none.target, 0.0);
        // `seats` is the visible count limited to the item count, and is at least 1: 2 items give
        // 2, a visible count of 0 gives 1.
        QCOMPARE(RadialSelection(2, RadialShape::circle, 5, 0).seats, 2);
        QCOMPARE(RadialSelection(8, RadialShape::circle, 0, 0).seats, 1);
    }

    void pointing()
    {
        // On a circle, pointing takes the shorter way round: from 0 to item 5 of 6 is one step
        // back, -1. Indices outside 0..5 are ignored.
        RadialSelection circle(6, RadialShape::circle, 6, 0);
        circle.point(5); // the short way: one step back
        QCOMPARE(circle.target, -1.0);
        QCOMPARE(circle.selectedIndex(), 5);
        circle.point(9); // out of range: nothing
        QCOMPARE(circle.target, -1.0);
        RadialSelection semi(6, RadialShape::semicircle, 6, 0);
        // A semicircle does not wrap, so it moves straight to 5.
        semi.point(5);
        QCOMPARE(semi.target, 5.0);
    }

    void spring()
    {
        // `advance` caps each step at 0.1 s, so steps of 0.5 and 0.1 give identical states.
        RadialSelection s(5, RadialShape::circle, 5, 0);
        s.move(1);
        QVERIFY(!s.isResting());
        RadialSelection half = s, tenth = s;
        half.advance(0.5);
        tenth.advance(0.1);
        QCOMPARE(half, tenth); // a long frame integrates 0.1 s only
        QVERIFY(tenth.position > 0 && tenth.position < 1);
        // Never overshoots (critical damping) and comes to rest exactly on the target.
        for (int i = 0; i < 240 && !s.isResting(); ++i) {
            s.advance(1.0 / 120);
            QVERIFY(s.position <= 1.0 + 1e-9);
        }
        QVERIFY(s.isResting());
        QCOMPARE(s.position, 1.0);
        QCOMPARE(s.velocity, 0.0);
        // Zero or negative dt moves nothing but snaps a nearly resting spring.
        RadialSelection nearly(5, RadialShape::circle, 5, 0);
        nearly.target = 0.0005;
        nearly.velocity = 0.005;
        RadialSelection still = nearly;
        still.velocity = 0.5;
        nearly.advance(0);
        QCOMPARE(nearly.position, 0.0005);
        QCOMPARE(nearly.velocity, 0.0);
        still.advance(-1);
        QCOMPARE(still.position, 0.0);
        QCOMPARE(still.velocity, 0.5);
    }

    void presentation()
    {
        // At time 0, item 0 starts at progress 0, a radius fraction of 0.55 and full transparency.
        // At 0.15 s, its progress overshoots to 1.0875.
        RadialPresentation p;
        QCOMPARE(p.progress(0), 0.0);
        QCOMPARE(p.radiusFraction(0), 0.55);
        QCOMPARE(p.opacity(0), 0.0);
        p.advance(0.15);
        QVERIFY(near(p.progress(0), 1.0875));
        QVERIFY(p.radiusFraction(0) > 1.0);
        QCOMPARE(p.opacity(0), 1.0);
        // Items from 8 on start together at 0.135 s; item 7 at 0.126 s.
        RadialPresentation at(RadialPresentation{0.13});
        QVERIFY(at.progress(7) > 0);
        QCOMPARE(at.progress(8), 0.0);
        QCOMPARE(at.progress(11), 0.0);
        // A negative step is ignored, and a large one stops at the 0.3 s total, where every item
        // is at exactly 1.
        p.advance(-5);
        QCOMPARE(p.elapsed, 0.15);
        p.advance(10);
        QVERIFY(p.isComplete());
        QCOMPARE(p.elapsed, 0.3);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(p.progress(i), 1.0);
            QCOMPARE(p.radiusFraction(i), 1.0);
            QCOMPARE(p.opacity(i), 1.0);
        }
        RadialPresentation done;
        done.complete();
        QVERIFY(done.isComplete());
        // The overshoot stays within the bound the ring is kept on screen by.
        double largest = 0;
        // Sampling every 0.5 ms finds the overshoot peak of any of 12 items, which must exceed
        // 1.04 but stay within the published bound.
        for (RadialPresentation q; !q.isComplete(); q.advance(0.0005))
            for (int i = 0; i < 12; ++i)
                largest = std::max(largest, q.radiusFraction(i));
        QVERIFY(largest > 1.04);
        QVERIFY(largest <= RadialPresentation::largestRadiusFraction);
    }
};

// The GUI-less main runs the slots with a core application. The moc include supplies the
// meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestRadialGeometry)
#include "tst_RadialGeometry.moc"
