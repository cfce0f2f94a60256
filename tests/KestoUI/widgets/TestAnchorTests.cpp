/*
 * Checks the named rectangles that let a UI test find a control, from the switch that turns them
 * on to the lookup by name. With the switch on, widgets record their rectangle in window
 * coordinates, again after scrolling, and a lookup returns the latest one. Records outlive their
 * widgets, so the tests use names of their own.
 */
#include "KestoUI/widgets/TestAnchors.h"
#include "KestoUI/inspector/CurveEditor.h"
#include "KestoUI/inspector/GradeWheelView.h"
#include "KestoUI/inspector/VxSlider.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kesto::ui;

namespace {

// Anchors are process-wide; each test leaves them off.
struct AnchorsOn {
    AnchorsOn() { setTestAnchorsEnabled(true); }
    // Runs as well when a failed ASSERT leaves the test early, so the switch does not stay on for
    // the next test.
    ~AnchorsOn() { setTestAnchorsEnabled(false); }
};

} // namespace

TEST(TestAnchors, OnlyAUiTestArgumentSwitchesThemOn) {
    // "--ui" is too short to match, while "--ui-test-quick" below does: the argument has to begin
    // with "--ui-test".
    EXPECT_FALSE(enableTestAnchorsIfRequested({"orvane", "--open", "a.jpg", "--ui"}));
    EXPECT_FALSE(enableTestAnchorsIfRequested({"--ui-test"})) << "the program's own name does not count";
    EXPECT_FALSE(testAnchorsEnabled());
    EXPECT_TRUE(enableTestAnchorsIfRequested({"orvane", "--keep-library", "--ui-test-quick"}));
    EXPECT_TRUE(testAnchorsEnabled());
    setTestAnchorsEnabled(false);
}

TEST(TestAnchors, OffRecordsNothingAndAddsNothing) {
    ASSERT_FALSE(testAnchorsEnabled());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* slider = new VxSlider({"Anchors off", -100, 100, 0, 1, {}, {}});
    layout->addWidget(slider);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(anchorFrame("slider.Anchors off").has_value());
    EXPECT_FALSE(anchorCenter("slider.Anchors off").has_value());
    EXPECT_TRUE(slider->findChildren<TestAnchorModifier*>().isEmpty());
    // Attaching by hand while the switch is off creates nothing and returns null.
    EXPECT_EQ(TestAnchorModifier::attach(slider, "other"), nullptr);
}

TEST(TestAnchors, OnRecordsTrackFramesInWindowCoordinatesAndFollowsScrolling) {
    AnchorsOn on;
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    // The 300 above and the 600 below make the column taller than the 400-pixel window, so that it
    // can really scroll by 120.
    layout->addSpacing(300);
    auto* slider = new VxSlider({"Anchored", -100, 100, 0, 1, {}, {}});
    auto* wheel = new GradeWheelView("Anchored");
    auto* curve = new CurveEditor;
    curve->setFixedSize(150, 150);
    layout->addWidget(slider);
    layout->addWidget(wheel);
    layout->addWidget(curve);
    layout->addSpacing(600);
    scroll->setWidget(column);
    outer->addWidget(scroll);
    window.resize(320, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();

    // Works out the rectangle from the widget's current place, independently of what was recorded.
    auto expected = [&](QWidget* w, QRectF local) { return QRectF(w->mapTo(&window, local.topLeft()), local.size()); };
    const auto frame = anchorFrame("slider.Anchored");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, expected(slider, slider->trackArea()));
    EXPECT_EQ(frame->height(), 14);
    EXPECT_EQ(*anchorCenter("slider.Anchored"), frame->center());
    EXPECT_EQ(*anchorFrame("wheel.Anchored"), expected(wheel, wheel->wheelArea()));
    EXPECT_EQ(*anchorFrame("curve.editor"), expected(curve, QRectF(curve->rect())));

    scroll->verticalScrollBar()->setValue(120);
    QApplication::processEvents();
    const auto scrolled = anchorFrame("slider.Anchored");
    ASSERT_TRUE(scrolled.has_value());
    // Scrolling down by 120 moves the content up by the same amount.
    EXPECT_EQ(scrolled->top(), frame->top() - 120);
    EXPECT_EQ(*scrolled, expected(slider, slider->trackArea()));

    // An element that leaves keeps its last rectangle.
    delete slider;
    EXPECT_EQ(anchorFrame("slider.Anchored"), scrolled);
}

TEST(TestAnchors, LaterRecordingOfTheSameNameWins) {
    // Recording directly works with the switch off. The second rectangle replaces the first, and
    // its centre is 5 + 7/2 = 8.5 and 6 + 8/2 = 10.
    recordAnchorFrame("shared.name", QRectF(1, 2, 3, 4));
    recordAnchorFrameChange("shared.name", QRectF(5, 6, 7, 8));
    EXPECT_EQ(anchorFrame("shared.name"), QRectF(5, 6, 7, 8));
    EXPECT_EQ(anchorCenter("shared.name"), QPointF(8.5, 10));
    EXPECT_FALSE(anchorFrame("never.recorded").has_value());
}
