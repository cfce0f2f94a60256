/*
 * Drives the real slider, curve, wheel, section and tile widgets with synthetic mouse events and
 * reads back their state and signals. Each widget that takes clicks is sized and shown first,
 * because positions are turned into values through its geometry. Signal spies tell user edits from
 * changes made by code. The last two tests need no widget: they check the plain functions that
 * decide which look is previewed or marked as applied.
 */
#include "KestoUI/design/IconButton.h"
#include "KestoUI/inspector/CurveEditor.h"
#include "KestoUI/inspector/GradeWheelView.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/MiniSlider.h"
#include "KestoUI/inspector/VxSlider.h"

#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/Localized.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// The height comes from the track because the slider also has a label row, which ignores presses.
QPoint onTrack(const VxSlider& slider, double x) {
    return QPointF(x, slider.trackArea().center().y()).toPoint();
}

// Reads the first argument of each recorded emission, in the order they were sent.
std::vector<double> doubles(const QSignalSpy& spy) {
    std::vector<double> out;
    for (const auto& args : spy) out.push_back(args.at(0).toDouble());
    return out;
}

} // namespace

TEST(VxSliderWidget, PressSetsDragFollowsDoubleClickResets) {
    // At 200 points wide, this range moves by one value per point: x 150 is 50 and x 185 is 85.
    // The release repeats the last position, so the five edits come from one press and four moves.
    VxSlider slider({"Contrast", -100, 100, 0, 1, {}, {}});
    slider.resize(200, slider.sizeHint().height());
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy edits(&slider, &VxSlider::valueEdited);

    QTest::mousePress(&slider, Qt::LeftButton, {}, onTrack(slider, 150));
    EXPECT_EQ(slider.value(), 50) << "a press jumps to the pointer";
    for (int x : {155, 160, 170, 185}) QTest::mouseMove(&slider, onTrack(slider, x));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, onTrack(slider, 185));
    EXPECT_EQ(doubles(edits), (std::vector<double>{50, 55, 60, 70, 85}));
    EXPECT_EQ(slider.valueText(), "+85");
    EXPECT_TRUE(slider.isChanged());

    // A simulated double-click contains ordinary presses, and x 20 alone would mean -80. For that
    // reason the final value and the last edit are checked, not the number of edits.
    QTest::mouseDClick(&slider, Qt::LeftButton, {}, onTrack(slider, 20));
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(doubles(edits).back(), 0);
    EXPECT_EQ(slider.valueText(), "0");
    EXPECT_FALSE(slider.isChanged());

    edits.clear();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(100, 2));
    EXPECT_EQ(edits.count(), 0) << "the label row is not part of the track";
}

TEST(VxSliderWidget, ShowsOutsideValuesAndResetsToAnUnclampedDefault) {
    // The default of 150 lies outside the range of 0 to 100 on purpose. Neither setValue nor the
    // reset clamps; a press does, and x 199 gives 99.5, rounded to 100.
    VxSlider slider({"Look strength", 0, 100, 150, 1, wholePercent, {}});
    slider.resize(200, slider.sizeHint().height());
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    slider.setValue(130);
    EXPECT_EQ(slider.valueText(), "130%");
    QSignalSpy edits(&slider, &VxSlider::valueEdited);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, onTrack(slider, 199));
    EXPECT_EQ(slider.value(), 100) << "the next press brings it back into the range";
    QTest::mouseDClick(&slider, Qt::LeftButton, {}, onTrack(slider, 50));
    EXPECT_EQ(slider.value(), 150);
    EXPECT_EQ(slider.toolTip(), "Double-click to reset");
}

TEST(MiniSliderWidget, CentreIsZeroAndDoubleClickResets) {
    MiniSlider mini;
    mini.resize(120, 12);
    mini.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mini));
    QTest::mouseClick(&mini, Qt::LeftButton, {}, QPoint(0, 6));
    EXPECT_EQ(mini.value(), -100);
    QTest::mouseClick(&mini, Qt::LeftButton, {}, QPoint(60, 6));
    EXPECT_EQ(mini.value(), 0);
    // The last point inside the widget is 119, which gives 119 / 120 * 200 - 100 = 98.3, so a
    // click ends at 98 and not at 100.
    QTest::mouseClick(&mini, Qt::LeftButton, {}, QPoint(119, 6));
    EXPECT_EQ(mini.value(), 98);
    QTest::mouseDClick(&mini, Qt::LeftButton, {}, QPoint(100, 6));
    EXPECT_EQ(mini.value(), 0);
}

TEST(CurveEditorWidget, AddDragRemoveAndReset) {
    CurveEditor editor(Qt::white);
    editor.resize(200, 200);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QSignalSpy edits(&editor, &CurveEditor::pointsEdited);

    // The centre of the box is (0.5, 0.5), far from both end points, so the press inserts a point
    // between them. Moving to y 60 then gives 1 - 60 / 200 = 0.7.
    QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(editor.points().size(), 3u);
    EXPECT_EQ(editor.dragIndex(), 1u);
    QTest::mouseMove(&editor, QPoint(100, 60));
    EXPECT_EQ(editor.points()[1], CurvePoint(0.5, 0.7));
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_FALSE(editor.dragIndex().has_value());
    EXPECT_EQ(editor.points().size(), 3u);

    // Grab it again and pull it off the bottom of the box.
    QTest::mousePress(&editor, Qt::LeftButton, {}, QPoint(102, 62));
    EXPECT_EQ(editor.points().size(), 3u) << "grabbed, not added";
    // 13 points below the box of 200 is past the removal margin. The point goes on release, not
    // during the move.
    QTest::mouseMove(&editor, QPoint(100, 213));
    QTest::mouseRelease(&editor, Qt::LeftButton, {}, QPoint(100, 213));
    EXPECT_EQ(editor.points(), ToneCurve::identity());

    // Two more points, then a double-click straightens the curve.
    for (QPoint p : {QPoint(40, 100), QPoint(160, 40)}) QTest::mouseClick(&editor, Qt::LeftButton, {}, p);
    EXPECT_EQ(editor.points().size(), 4u);
    // The position is (0.3, 0.7), away from the existing points, so a press in the double-click
    // may add one first. The reset has to remove that as well.
    QTest::mouseDClick(&editor, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(editor.points(), ToneCurve::identity());
    ASSERT_FALSE(edits.isEmpty());
    EXPECT_EQ(edits.last().at(0).value<std::vector<CurvePoint>>(), ToneCurve::identity());
}

TEST(GradeWheelWidget, PressMovesThePuckAndDoubleClickNeutralises) {
    GradeWheelView view("Shadows");
    view.resize(112, view.heightForWidth(112));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy edits(&view, &GradeWheelView::wheelEdited);

    // 25 points above the centre of a 112 point disc: hue 90 and half of the usable radius of 50.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(56, 56 - 25));
    EXPECT_EQ(view.wheel(), GradeWheel(90, 50, 0));
    EXPECT_EQ(edits.count(), 2) << "hue and amount are stored one after the other";

    // The slider's width is set by the layout, so the click goes to its last point and the check
    // leaves some room below 100.
    QTest::mouseClick(view.luminanceSlider(), Qt::LeftButton, {}, QPoint(view.luminanceSlider()->width() - 1, 6));
    EXPECT_GT(view.wheel().luminance, 90);
    QTest::mouseDClick(view.luminanceSlider(), Qt::LeftButton, {}, QPoint(10, 6));
    EXPECT_EQ(view.wheel(), GradeWheel(90, 50, 0)) << "the mini slider resets only the luminance";

    view.setWheel(GradeWheel(200, 70, -40));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(view.wheel(), GradeWheel(0, 0, 0));
    EXPECT_EQ(view.luminanceSlider()->value(), 0);

    edits.clear();
    // The corner is about 76 points from the centre, outside the radius of 56. A drag may leave
    // the disc and still count, but a press has to start on it.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(edits.count(), 0) << "the corner outside the disc";
}

TEST(InspectorSectionWidget, BuildsContentOnlyWhenOpenAndToggles) {
    // The table is set through a static call, not on the section, so it is emptied before the
    // English tooltip is compared.
    kesto::Localization::setTable({});
    InspectorSection section("Light", false, true);
    int builds = 0;
    section.setContentBuilder([&](QVBoxLayout& column) {
        ++builds;
        column.addWidget(new QLabel("content"));
    });
    section.resize(318, section.sizeHint().height());
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(section.content(), nullptr);
    ASSERT_NE(section.resetButton(), nullptr);
    EXPECT_EQ(section.resetButton()->toolTip(), "Reset Light");

    QSignalSpy toggles(&section, &InspectorSection::expandedEdited);
    // Through the window, so the click lands on whatever lies under it.
    QTest::mouseClick(section.windowHandle(), Qt::LeftButton, {}, QPoint(200, section.header()->height() / 2));
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(0).toBool());
    EXPECT_TRUE(section.isExpanded());
    EXPECT_EQ(builds, 1);
    ASSERT_NE(section.content(), nullptr);
    EXPECT_TRUE(section.content()->isVisible());

    // Closing hides the content but keeps it, so opening again shows the same widgets without
    // another call to the builder.
    section.setExpanded(false); // from outside, as the inspector does
    EXPECT_FALSE(section.content()->isVisible());
    section.setExpanded(true);
    EXPECT_EQ(builds, 1);

    QSignalSpy resets(&section, &InspectorSection::resetRequested);
    section.resetButton()->click();
    EXPECT_EQ(resets.count(), 1);
    // The count also spans the two setExpanded calls above: a change made by code does not emit
    // expandedEdited.
    EXPECT_EQ(toggles.count(), 1) << "the reset button does not toggle";

    InspectorSection plain("Looks", true);
    EXPECT_EQ(plain.resetButton(), nullptr);
}

TEST(LookTileWidget, ClickAppliesHoverReportsAndMenuFitsTheLook) {
    const Look builtIn = HouseLooks::all().front();
    Look own("Mine", {RecipeGroup::whiteBalance, RecipeGroup::light}, EditRecipe());
    LookTile tile(own);
    tile.resize(90, tile.sizeHint().height());
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    QSignalSpy applies(&tile, &LookTile::applyRequested);
    QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(40, 30));
    EXPECT_EQ(applies.count(), 1);

    QSignalSpy hovers(&tile, &LookTile::hoverChanged);
    // The enter and leave events are sent directly, so this part does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&tile, &enter);
    EXPECT_TRUE(tile.isHighlighted());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&tile, &leave);
    EXPECT_FALSE(tile.isHighlighted());
    tile.setApplied(true);
    EXPECT_TRUE(tile.isHighlighted());
    // Counted after setApplied, which highlights the tile but must not report a hover.
    ASSERT_EQ(hovers.count(), 2);
    EXPECT_TRUE(hovers.at(0).at(0).toBool());
    EXPECT_FALSE(hovers.at(1).at(0).toBool());

    EXPECT_EQ(tile.toolTip(), "Light, White Balance");
    EXPECT_EQ(tile.menuItems().size(), 3);
    EXPECT_EQ(LookTile(builtIn).menuItems().size(), 2);
}

// A leave clears the hovered look only if it is still the leaving tile's own. Moving from A to B
// may deliver B's enter first; A's late leave then finds B and changes nothing.
TEST(LookTile, HoverLeavingNeverClearsAnotherTilesLook) {
    const Look a("A", {RecipeGroup::light}, EditRecipe());
    const Look b("B", {RecipeGroup::light}, EditRecipe());
    auto hovered = hoverLookAfter(std::nullopt, a, true);
    EXPECT_EQ(hovered, a);
    hovered = hoverLookAfter(hovered, b, true); // B's enter before A's leave
    hovered = hoverLookAfter(hovered, a, false);
    EXPECT_EQ(hovered, b);
    hovered = hoverLookAfter(hovered, b, false);
    EXPECT_FALSE(hovered.has_value());
}

TEST(LookTile, AppliedByNameAndHelpSortedByTitle) {
    // The groups are given out of title order to show that the help text sorts them. The twin has
    // no groups at all, yet counts as applied because the name matches.
    const Look a("Ivory", {RecipeGroup::grading, RecipeGroup::curve, RecipeGroup::light}, EditRecipe());
    const Look twin("Ivory", {}, EditRecipe());
    const Look other("Ember", {}, EditRecipe());
    const EditRecipe recipe = a.apply(EditRecipe(), 80);
    EXPECT_TRUE(isLookApplied(recipe, a));
    EXPECT_TRUE(isLookApplied(recipe, twin)) << "compared by name";
    EXPECT_FALSE(isLookApplied(recipe, other));
    EXPECT_FALSE(isLookApplied(EditRecipe(), a));
    EXPECT_EQ(lookTileHelpText(a), "Color Grading, Light, Tone Curve");
    EXPECT_EQ(lookTileHelpText(twin), "");
}
