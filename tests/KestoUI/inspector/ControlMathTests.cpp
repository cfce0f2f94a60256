/*
 * Checks the arithmetic under the inspector's controls on plain numbers, with no widget created.
 * Positions in points go in, and values, hues, curve points or polygons come out. The slider and
 * wheel tests cover both directions, pointer to value and value to position. The curve tests
 * follow an edit in its order: begin grabs or inserts a point and returns an index, drag moves the
 * point at an index, and removesOnRelease decides whether it is dropped.
 */
#include "KestoUI/inspector/CurveEdit.h"
#include "KestoUI/inspector/CurveEditor.h"
#include "KestoUI/inspector/SliderMath.h"
#include "KestoUI/inspector/WheelMath.h"
#include "KestoUI/widgets/HistogramView.h"
#include "KestoUI/widgets/ValueFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesto;
using namespace kesto::ui;

namespace {
// NaN compares false with everything, so a range check written with < and > alone does not stop
// it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
}

// ---- slider ----------------------------------------------------------------

TEST(SliderScale, PressMapsAbsolutelyRoundsAwayFromZeroAndClamps) {
    // Over a 200 point track this range gives value = x - 100, so x 49.5 is -50.5. Rounding away
    // from zero makes that -51, where rounding halves up would give -50.
    const SliderScale s{-100, 100, 1};
    struct Case {
        double x;
        double value;
    } cases[] = {
        {0, -100}, {200, 100}, {100, 0},  // ends and middle
        {49.5, -51}, {150.5, 51},         // -50.5 and 50.5 round away from zero
        {-30, -100}, {260, 100},          // a drag beyond the track stays in range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        ASSERT_TRUE(s.valueAt(c.x, 200).has_value());
        EXPECT_EQ(*s.valueAt(c.x, 200), c.value);
    }
    EXPECT_FALSE(s.valueAt(10, 0).has_value()) << "a track without width sets nothing";
    EXPECT_FALSE(s.valueAt(10, -5).has_value());
    EXPECT_FALSE(s.valueAt(notANumber, 200).has_value());
    EXPECT_FALSE((SliderScale{1, 1, 1}.valueAt(10, 200).has_value())) << "an empty range";
}

// Ten units over 317 points, sampled 0.37 points apart, move the raw value by about 0.0117, more
// than one step, so neighbouring samples fall on different multiples. The quotient is compared
// with a tolerance because 0.01 has no exact binary form.
TEST(SliderScale, FineStepsGiveWholeMultiples) {
    const SliderScale s{-5, 5, 0.01};
    for (double x = 0; x <= 317; x += 0.37) {
        const double v = *s.valueAt(x, 317);
        EXPECT_NEAR(v / 0.01, std::round(v / 0.01), 1e-6) << x;
        EXPECT_GE(v, -5);
        EXPECT_LE(v, 5);
    }
}

// position does not clamp: 150 on a range of 0 to 100 lies at 150 / 100 * 200 = 300.
// defaultPosition holds the same result to the track.
TEST(SliderScale, PositionsAreNotClampedButTheDefaultIs) {
    const SliderScale s{0, 100, 1};
    EXPECT_DOUBLE_EQ(s.position(50, 200), 100);
    EXPECT_DOUBLE_EQ(s.position(150, 200), 300) << "beyond the track's end";
    EXPECT_DOUBLE_EQ(s.defaultPosition(150, 200), 200) << "the bar starts at the nearer end";
    EXPECT_DOUBLE_EQ(s.defaultPosition(-20, 200), 0);
    EXPECT_DOUBLE_EQ(s.position(50, 0), 0);

    // The bar spans both positions in either order: left is the smaller one and width the distance
    // between them.
    const DeviationBar right = deviationBar(150, 100), left = deviationBar(20, 100), none = deviationBar(80, 80);
    EXPECT_DOUBLE_EQ(right.left, 100);
    EXPECT_DOUBLE_EQ(right.width, 50);
    EXPECT_DOUBLE_EQ(left.left, 20);
    EXPECT_DOUBLE_EQ(left.width, 80);
    EXPECT_DOUBLE_EQ(none.width, 0);
}

// The range is fixed, so value = x / width * 200 - 100. At x 0.3 of 120 that is 0.5 - 100 = -99.5.
TEST(MiniSlider, WholeNumbersFromMinusToPlusHundred) {
    EXPECT_EQ(*miniSliderValueAt(0, 120), -100);
    EXPECT_EQ(*miniSliderValueAt(60, 120), 0);
    EXPECT_EQ(*miniSliderValueAt(120, 120), 100);
    EXPECT_EQ(*miniSliderValueAt(400, 120), 100);
    EXPECT_EQ(*miniSliderValueAt(0.3, 120), -100) << "-99.5 rounds away from zero";
    EXPECT_FALSE(miniSliderValueAt(10, 0).has_value());
    EXPECT_DOUBLE_EQ(miniSliderPosition(0, 120), 60);
}

// The sign comes from the value before rounding, so 0.4 reads "+0", while zero and negative zero
// carry none. standardFormat rounds, but wholeNumber and wholePercent cut toward zero, 99.99 to
// "99%". 1e20 is beyond a 64-bit integer, so a cast to one could not produce its text.
TEST(ValueFormats, TextsOfEveryFormat) {
    struct Case {
        QString (*format)(double);
        double value;
        const char* text;
    } cases[] = {
        {standardFormat, 0, "0"},         {standardFormat, -0.0, "0"},       {standardFormat, 3.6, "+4"},
        {standardFormat, -2.4, "-2"},     {standardFormat, 0.4, "+0"},       {standardFormat, 100, "+100"},
        {signedTwoDecimals, 0, "0.00"},   {signedTwoDecimals, -0.0, "0.00"}, {signedTwoDecimals, 0.5, "+0.50"},
        {signedTwoDecimals, -0.25, "-0.25"},
        {percentOneDecimal, 4, "4.0%"},   {percentOneDecimal, 12.34, "12.3%"},
        {wholeNumber, 20, "20"},          {wholeNumber, 20.9, "20"},          {wholeNumber, -3.7, "-3"},
        {wholeNumber, -0.5, "0"},         {wholeNumber, 1e20, "100000000000000000000"},
        {wholePercent, 80, "80%"},        {wholePercent, 99.99, "99%"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format(c.value), QString::fromUtf8(c.text)) << c.value;
    // Values no slider should hold still format without failing.
    EXPECT_FALSE(wholeNumber(notANumber).isEmpty());
    EXPECT_FALSE(standardFormat(std::numeric_limits<double>::infinity()).isEmpty());
}

// ---- grading wheel ---------------------------------------------------------

TEST(WheelGeometry, PressesGiveHueAndAmount) {
    const WheelGeometry g(QSizeF(112, 112)); // radius 56, usable radius 50
    const QPointF c = g.centre;
    // The sine is subtracted because y grows downwards on screen while hue turns
    // counter-clockwise.
    auto at = [&](double degrees, double distance) {
        const double a = degrees * M_PI / 180;
        return QPointF(c.x() + std::cos(a) * distance, c.y() - std::sin(a) * distance);
    };
    // Amount is distance / 50 * 100, capped at 100, so 25 points give 50. Hue is rounded to whole
    // degrees and not wrapped afterwards, which makes 360 a possible result beside 0.
    struct Case {
        QPointF pointer;
        double hue, amount;
    } cases[] = {
        {c, 0, 0},
        {QPointF(c.x(), c.y() - 25), 90, 50},
        {QPointF(c.x(), c.y() + 25), 270, 50},
        {QPointF(c.x() - 25, c.y()), 180, 50},
        {QPointF(c.x() + 53, c.y()), 0, 100}, // between the usable radius and the rim
        {QPointF(c.x() + 90, c.y()), 0, 100}, // a drag beyond the rim
        {at(-0.3, 40), 360, 80},               // 359.7 rounds up to 360, not 0
        {at(-0.6, 40), 359, 80},
        {at(0.4, 40), 0, 80},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.pointer.x() << "," << k.pointer.y());
        const auto e = g.editAt(k.pointer);
        EXPECT_EQ(e.hue, k.hue);
        EXPECT_EQ(e.amount, k.amount);
        // Negative zero passes the comparison with 0 above, so the sign bit needs its own check.
        EXPECT_FALSE(std::signbit(e.hue));
    }
}

// The way back from editAt: full amount at hue 0 gives x 56 + 50, half amount at hue 90 gives y 56
// - 25. At amount 0 the hue has no effect and the exact centre comes back.
TEST(WheelGeometry, PuckSitsCounterClockwiseFromTheRight) {
    const WheelGeometry g(QSizeF(112, 112));
    const QPointF right = g.puck(0, 100), up = g.puck(90, 50), left = g.puck(180, 100);
    EXPECT_NEAR(right.x(), 106, 1e-9);
    EXPECT_NEAR(right.y(), 56, 1e-9);
    EXPECT_NEAR(up.x(), 56, 1e-9);
    EXPECT_NEAR(up.y(), 31, 1e-9);
    EXPECT_NEAR(left.x(), 6, 1e-9);
    EXPECT_EQ(g.puck(123, 0), g.centre);
}

// With hardly any usable radius, distance / radius must not turn into 0 / 0. The centre still
// reads 0, and one point away already reads 100.
TEST(WheelGeometry, TinyWheelNeverDividesByZero) {
    for (double side : {0.0, 8.0, 12.0}) {
        const WheelGeometry g(QSizeF(side, side));
        const auto centre = g.editAt(g.centre);
        EXPECT_EQ(centre.amount, 0);
        const auto off = g.editAt(g.centre + QPointF(1, 0));
        EXPECT_EQ(off.amount, 100);
        EXPECT_TRUE(std::isfinite(g.puck(45, 100).x()));
    }
}

// ---- curve editor ----------------------------------------------------------

namespace {

CurveEdit::Points points(std::initializer_list<std::pair<double, double>> list) {
    CurveEdit::Points out;
    for (auto [x, y] : list) out.emplace_back(x, y);
    return out;
}

} // namespace

// A point is grabbed when both distances are inside the tolerances: 0.04 across and 0.07 up
// qualify, 0.05 across no longer does. A grab leaves the list unchanged. An insert keeps the
// points sorted by x and goes behind an equal x; in that case the returned index 1 belongs to the
// older point, not to the new one at 2.
TEST(CurveEdit, PressGrabsWithinTolerancesOrInserts) {
    struct Case {
        const char* name;
        CurveEdit::Points before;
        QPointF press;
        size_t index;
        CurveEdit::Points after;
    } cases[] = {
        {"identity, middle: inserted", points({{0, 0}, {1, 1}}), {0.5, 0.5}, 1,
         points({{0, 0}, {0.5, 0.5}, {1, 1}})},
        {"inside both tolerances: grabbed", points({{0, 0}, {0.5, 0.5}, {1, 1}}), {0.54, 0.43}, 1,
         points({{0, 0}, {0.5, 0.5}, {1, 1}})},
        {"at the horizontal tolerance: inserted", points({{0, 0}, {0.5, 0.5}, {1, 1}}), {0.55, 0.5}, 2,
         points({{0, 0}, {0.5, 0.5}, {0.55, 0.5}, {1, 1}})},
        {"two qualify: the earlier wins", points({{0, 0}, {0.3, 0.5}, {0.34, 0.5}, {1, 1}}), {0.32, 0.5}, 1,
         points({{0, 0}, {0.3, 0.5}, {0.34, 0.5}, {1, 1}})},
        {"same x outside the vertical tolerance: after it, the existing one dragged",
         points({{0, 0}, {0.5, 0.8}, {1, 1}}), {0.5, 0.2}, 1, points({{0, 0}, {0.5, 0.8}, {0.5, 0.2}, {1, 1}})},
        {"a single point", points({{0.5, 0.5}}), {0.2, 0.9}, 0, points({{0.2, 0.9}, {0.5, 0.5}})},
        {"no points", {}, {0.2, 0.9}, 0, points({{0.2, 0.9}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = c.before;
        const auto index = CurveEdit::begin(list, c.press);
        ASSERT_TRUE(index.has_value());
        EXPECT_EQ(*index, c.index);
        EXPECT_EQ(list, c.after);
    }
}

// The calls build on one another: the second drag meets a neighbour already moved to 0.31, hence
// its limit of 0.30.
TEST(CurveEdit, DragKeepsOrderAndEnds) {
    auto list = points({{0, 0.1}, {0.3, 0.3}, {0.6, 0.6}, {1, 0.9}});
    ASSERT_TRUE(CurveEdit::drag(list, 2, {0.1, 0.7}));
    EXPECT_NEAR(list[2].x, 0.31, 1e-12) << "stops at the neighbour's x + 0.01";
    EXPECT_EQ(list[2].y, 0.7);
    ASSERT_TRUE(CurveEdit::drag(list, 1, {0.9, 0.2}));
    EXPECT_NEAR(list[1].x, 0.30, 1e-12) << "stops at the next point's x - 0.01";
    ASSERT_TRUE(CurveEdit::drag(list, 0, {0.4, 0.25}));
    EXPECT_EQ(list[0], CurvePoint(0, 0.25)) << "the first point only moves up and down";
    ASSERT_TRUE(CurveEdit::drag(list, 3, {0.2, 1}));
    EXPECT_EQ(list[3], CurvePoint(1, 1));
    EXPECT_FALSE(CurveEdit::drag(list, 4, {0.5, 0.5})) << "an index outside the list";
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].x, list[i].x);
}

// The release height is in widget points, with the box running from 0 to h. The margin lies
// between 11 and 13 points on both sides, so 213 removes and 211 keeps. A lone point is both first
// and last and stays too.
TEST(CurveEdit, ReleaseFarOffTheBoxRemovesInnerPointsOnly) {
    const auto list = points({{0, 0}, {0.5, 0.5}, {1, 1}});
    const double h = 200;
    EXPECT_TRUE(CurveEdit::removesOnRelease(list, 1, h + 13, h));
    EXPECT_FALSE(CurveEdit::removesOnRelease(list, 1, h + 11, h));
    EXPECT_TRUE(CurveEdit::removesOnRelease(list, 1, -13, h));
    EXPECT_FALSE(CurveEdit::removesOnRelease(list, 1, -11, h));
    EXPECT_FALSE(CurveEdit::removesOnRelease(list, 0, h + 50, h));
    EXPECT_FALSE(CurveEdit::removesOnRelease(list, 2, -50, h));
    EXPECT_FALSE(CurveEdit::removesOnRelease(points({{0.5, 0.5}}), 0, -50, h));
}

// y is flipped, 1 - 50 / 200 = 0.75, so larger values lie higher. The second pointer would give
// -0.2 and -0.3 without clamping, and a box without size would give 0 / 0.
TEST(CurveEdit, PointerIsClampedAndNeverNaN) {
    EXPECT_EQ(CurveEdit::normalised({100, 50}, 200, 200), QPointF(0.5, 0.75));
    EXPECT_EQ(CurveEdit::normalised({-40, 260}, 200, 200), QPointF(0, 0));
    EXPECT_EQ(CurveEdit::normalised({0, 0}, 0, 0), QPointF(0, 0)) << "a box without size";
}

// The first list swings from 0 to 1 and back within 0.2, where a smooth curve could overshoot the
// box. A lone point and an empty list must still yield a full line.
TEST(CurveEdit, DrawnCurveStaysInTheBox) {
    const double w = 180, h = 150;
    for (const auto& list : {points({{0, 0}, {0.1, 1}, {0.2, 0}, {1, 1}}), points({{0.5, 0.5}}), CurveEdit::Points{},
                             points({{0, 0}, {1, 1}})}) {
        const QPolygonF line = CurveEdit::path(list, w, h);
        // 121 points are 120 equal steps, so index 60 below is x 0.5, where the identity gives h /
        // 2 = 75.
        ASSERT_EQ(line.size(), 121);
        for (const QPointF& p : line) {
            EXPECT_GE(p.y(), 0);
            EXPECT_LE(p.y(), h);
        }
        EXPECT_EQ(line.front().x(), 0);
        EXPECT_EQ(line.back().x(), w);
    }
    const QPolygonF identity = CurveEdit::path(CurveEdit::identity(), w, h);
    EXPECT_NEAR(identity[60].y(), h / 2, 1e-9);
}

TEST(CurveChannel, RawValuesRoundTrip) {
    const char* raws[] = {"RGB", "R", "G", "B"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rawValue(allCurveChannels()[i]), raws[i]);
        EXPECT_EQ(curveChannelFromRawValue(raws[i]), allCurveChannels()[i]);
    }
    for (const char* other : {"rgb", "", "Red", "L"}) EXPECT_FALSE(curveChannelFromRawValue(other).has_value());
}

// ---- histogram -------------------------------------------------------------

TEST(HistogramView, AreaRunsFromCornerToCorner) {
    // Three bins make five points: a bottom corner, one point per bin, the other bottom corner.
    // Bins lie at x = i / 2 * 100 and y = 50 - bin * 48, so a half bin gives 26.
    const QPolygonF area = HistogramView::area({0, 1, 0.5}, 100, 50);
    ASSERT_EQ(area.size(), 5);
    EXPECT_EQ(area[0], QPointF(0, 50));
    EXPECT_EQ(area[1], QPointF(0, 50));
    EXPECT_EQ(area[2], QPointF(50, 2)) << "a full bin reaches 2 points below the top";
    EXPECT_EQ(area[3], QPointF(100, 26));
    EXPECT_EQ(area[4], QPointF(100, 50));

    // With one bin, spacing by i / (count - 1) would divide by zero, so its height is used at both
    // edges.
    const QPolygonF single = HistogramView::area({0.5}, 100, 50);
    for (const QPointF& p : single) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    EXPECT_EQ(single[1], QPointF(0, 26));
    EXPECT_EQ(single[2], QPointF(100, 26)) << "one bin spans the width";
    EXPECT_TRUE(HistogramView::area({}, 100, 50).isEmpty());
}
