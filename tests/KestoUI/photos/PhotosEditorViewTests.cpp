/*
 * Checks the slider table, value texts and fitting arithmetic of PhotosControls on their own, then
 * works a shown PhotosEditorView with synthetic mouse events. The view and the tests share one
 * model: a click changes the model's recipe, and a recipe or note set on the model shows in the
 * view, both before the call returns. Photos, renders and enhancements arrive later and need
 * waitFor. Tests that start a render wait for it to end before they finish.
 */
#include "KestoUI/photos/PhotosControls.h"
#include "KestoUI/photos/PhotosEditorModel.h"
#include "KestoUI/photos/PhotosEditorView.h"
#include "KestoUI/photos/PhotosLookButton.h"
#include "KestoUI/photos/PhotosPreview.h"

#include "KestoCore/recipe/HouseLooks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/VxSlider.h"

#include "support/TestSupport.h"
#include "KestoUI/photos/EventLoopWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;
using kesto::test::waitFor;

namespace {

// With ORVANE_GALLERY_DIR set, the view is written there as a PNG for a
// person to look at; otherwise nothing is written.
void snapshot(QWidget& view, const char* name) {
    const char* folder = std::getenv("ORVANE_GALLERY_DIR");
    // Unset and empty both count as off.
    if (!folder || !*folder) return;
    // Lets pending layout and paint work finish, so that the grab shows the final state.
    QApplication::processEvents();
    view.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

// Matches the title exactly and gives nullptr for an unknown one. The callers use the result
// without a check, so the titles they pass must be in the table.
const PhotosControls::SliderRow* row(std::string_view title) {
    for (const auto& r : PhotosControls::sliders())
        if (r.title == title) return &r;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- controls

TEST(PhotosControls, SliderTableFollowsTheSections) {
    // The full order is spelled out, so adding, renaming or moving a row means changing the
    // expected list as well.
    std::vector<std::string_view> order;
    for (const auto& r : PhotosControls::sliders()) order.push_back(r.title);
    const std::vector<std::string_view> expected{
        "Exposure", "Contrast", "Highlights", "Shadows", "Whites", "Blacks", "Temperature",
        "Tint", "Vibrance", "Richness", "Saturation", "Clarity", "Texture", "Vignette",
        "Grain", "Skin Smooth", "Brighten Eyes", "Whiten Teeth", "Background Blur", "Noise Reduction", "Color Noise"};
    EXPECT_EQ(order, expected);
    // Each row edits its own field; the portrait and detail rows start at 0.
    EditRecipe probe;
    double marker = 1;
    // Writes 1, 2, 3 and so on through each row's member pointer. Color Noise is the 21st row and
    // Skin Smooth the 16th, so their fields must hold 21 and 16; a row pointing at the wrong field
    // would leave another number there.
    for (const auto& r : PhotosControls::sliders()) probe.*r.field = marker++;
    EXPECT_EQ(probe.colorNoiseReduction, 21);
    EXPECT_EQ(probe.skinSmooth, 16);
    EXPECT_EQ(row("Grain")->lower, 0);
    EXPECT_EQ(row("Exposure")->step, 0.01);
    EXPECT_EQ(row("Exposure")->upper, 3);
}

TEST(PhotosControls, ValueTexts) {
    using F = PhotosControls::Format;
    struct Case {
        F format;
        double value;
        const char* text;
    };
    // Zero carries a plus sign in the two-decimal format but not in the standard one. The value
    // -1.257 shows that the text is rounded, to -1.26, and not cut off at -1.25.
    for (const Case c : {Case{F::signedTwoDecimals, 0, "+0.00"}, Case{F::signedTwoDecimals, 0.5, "+0.50"},
                         Case{F::signedTwoDecimals, -1.257, "-1.26"}, Case{F::standard, 0, "0"},
                         Case{F::standard, 35, "+35"}, Case{F::standard, -12, "-12"}})
        EXPECT_EQ(PhotosControls::valueText(c.format, c.value).toStdString(), c.text);
    EXPECT_EQ(PhotosControls::lookStrengthText(75).toStdString(), "75%");
    EXPECT_EQ(PhotosControls::lookStrengthText(100).toStdString(), "100%");
}

TEST(PhotosControls, LookStrengthReadsAndWritesTheAppliedLook) {
    // Without a look the strength reads as 100, and setting one changes nothing, because there is
    // no look to hold it.
    EXPECT_EQ(PhotosControls::lookStrength(EditRecipe()), 100);
    EXPECT_EQ(PhotosControls::withLookStrength(EditRecipe(), 40), EditRecipe());
    const EditRecipe looked = HouseLooks::all()[2].apply(EditRecipe(), 100);
    const EditRecipe weaker = PhotosControls::withLookStrength(looked, 40);
    EXPECT_EQ(PhotosControls::lookStrength(weaker), 40);
    // Only the amount changes; the look itself stays applied.
    EXPECT_EQ(weaker.look->name, looked.look->name);
}

TEST(PhotosControls, FittedRectKeepsTheAspectInsideTheInset) {
    // The inset of 24 on each side leaves 800 by 672. The width allows a scale of 0.4 and the
    // height 0.672; the smaller wins and gives 800 by 400, centred at 720 / 2 = 360.
    const QRectF wide = PhotosControls::fittedRect({2000, 1000}, {0, 0, 848, 720}, 24);
    EXPECT_DOUBLE_EQ(wide.width(), 800);
    EXPECT_DOUBLE_EQ(wide.height(), 400);
    EXPECT_DOUBLE_EQ(wide.center().y(), 360);
    // Here the height is the limit: 672 / 400 = 1.68, so the width becomes 168. A small picture is
    // therefore scaled up to fill the space.
    const QRectF tall = PhotosControls::fittedRect({100, 400}, {0, 0, 848, 720}, 24);
    EXPECT_DOUBLE_EQ(tall.height(), 672);
    EXPECT_DOUBLE_EQ(tall.width(), 168);
    // Two insets of 24 take 48 from a side of 40, so no room is left. The next case has no width
    // and so no aspect to keep. Both must give an empty rectangle.
    EXPECT_TRUE(PhotosControls::fittedRect({100, 100}, {0, 0, 40, 40}, 24).isEmpty());
    EXPECT_TRUE(PhotosControls::fittedRect({0, 100}, {0, 0, 400, 400}, 24).isEmpty());
}

// ---------------------------------------------------------------- the view

class PhotosEditorViewTest : public ::testing::Test {
protected:
    // Declared before the view, which is given a pointer to it: members are built in this order
    // and destroyed in reverse, so the model outlives the view.
    PhotosEditorModel model;
    PhotosEditorView view{&model};

    // Runs before each test. The view has to be shown for its layout to take effect, and the width
    // of 1100 is used again when the preview's width is checked.
    void SetUp() override {
        view.resize(1100, 720);
        view.show();
    }

    // A failed assertion here ends only this helper, not the test that called it, which then
    // carries on with whatever state there is.
    void loadPhoto(const std::string& name = "EveningGlow_2560x1600.jpg") {
        model.load(test::fixture(name), 1, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return !model.loading() && !model.rendering(); }));
    }
};

TEST_F(PhotosEditorViewTest, LoadingStateThenThePhoto) {
    // The checks up to the wait see the loading state, because no event loop turn has yet
    // delivered the photo.
    model.load(test::fixture("EveningGlow_2560x1600.jpg"), 1, std::nullopt);
    EXPECT_TRUE(view.preview()->isSpinning());
    EXPECT_FALSE(view.enhanceButton()->isEnabled());
    // The tiles exist from the start and get their pictures later, so the grid doesn't have to be
    // rebuilt when the load ends.
    for (PhotosLookButton* tile : view.lookButtons()) EXPECT_FALSE(tile->hasThumbnail());
    snapshot(view, "photos-loading");

    ASSERT_TRUE(waitFor([&] { return !model.loading() && !model.rendering(); }));
    EXPECT_FALSE(view.preview()->isSpinning());
    EXPECT_TRUE(view.enhanceButton()->isEnabled());
    EXPECT_EQ(view.lookButtons().size(), HouseLooks::all().size());
    for (PhotosLookButton* tile : view.lookButtons()) EXPECT_TRUE(tile->hasThumbnail()) << tile->look().name;
    const QRectF image = view.preview()->imageRect();
    // Compared as a ratio with some tolerance, since the picture's size on screen depends on the
    // space it gets.
    EXPECT_NEAR(image.width() / image.height(), 2560.0 / 1600.0, 0.01);
    // The inspector has a fixed width and the preview takes all that is left.
    EXPECT_EQ(view.preview()->width(), 1100 - PhotosEditorView::inspectorWidth);
    snapshot(view, "photos-loaded");
}

TEST_F(PhotosEditorViewTest, SectionsAndSliderTexts) {
    using S = PhotosControls::Section;
    EXPECT_TRUE(view.section(S::light)->isExpanded());
    EXPECT_TRUE(view.section(S::color)->isExpanded());
    for (S closed : {S::effects, S::portrait, S::detail}) EXPECT_FALSE(view.section(closed)->isExpanded());
    ASSERT_TRUE(view.slider("Exposure"));
    EXPECT_EQ(view.slider("Exposure")->valueText(), "+0.00");
    EXPECT_EQ(view.slider("Contrast")->valueText(), "0");
    EXPECT_FALSE(view.slider("Grain")); // built when its section first opens
    QWidget* header = view.section(S::effects)->header();
    // A synthetic click goes to exactly the widget it is given, so the child lying under the
    // header's centre is looked up first.
    QWidget* toggle = header->childAt(header->rect().center());
    ASSERT_TRUE(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(view.section(S::effects)->isExpanded());
    ASSERT_TRUE(view.slider("Grain"));
    EXPECT_EQ(view.slider("Grain")->valueText(), "0");
}

TEST_F(PhotosEditorViewTest, EverySectionOpenShowsAllRowsAndTheFooter) {
    loadPhoto("astronaut.png");
    using S = PhotosControls::Section;
    // Opening a section is what builds its sliders, so without this the lookups below would find
    // nothing for the closed ones.
    for (S closed : {S::effects, S::portrait, S::detail}) view.section(closed)->setExpanded(true);
    for (const auto& r : PhotosControls::sliders()) EXPECT_TRUE(view.slider(r.title)) << r.title;
    // The second note is long on purpose, to make the inspector's content taller.
    model.setNotes({"Exposure brightened", "Shadows lifted to show detail in dark areas of the photo"});
    QApplication::processEvents();
    // The inspector scrolls to its end: Reset All and the note on where the
    // edit is kept are reachable.
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The maximum depends on the height of the laid-out content, hence the event processing before
    // this line; the one after it lets the scroll take effect.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Mapped into the viewport's coordinates, so containment means that the whole button is in
    // sight and not merely present in the scrolled content.
    const QRect reset(view.resetAllButton()->mapTo(scroll->viewport(), QPoint(0, 0)), view.resetAllButton()->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(reset));
    snapshot(view, "photos-sections");
}

TEST_F(PhotosEditorViewTest, SlidersEditTheModelsRecipe) {
    loadPhoto("flower.jpg");
    VxSlider* exposure = view.slider("Exposure");
    // Lands 60 pixels to the right of the track's centre, which must give a positive exposure.
    QTest::mouseClick(exposure, Qt::LeftButton, {}, exposure->trackArea().center().toPoint() + QPoint(60, 0));
    EXPECT_GT(model.recipe().exposure, 0);
    EXPECT_EQ(exposure->value(), model.recipe().exposure);
    // A double-click resets the slider to its default whatever place is hit.
    QTest::mouseDClick(exposure, Qt::LeftButton, {}, exposure->trackArea().center().toPoint());
    EXPECT_EQ(model.recipe().exposure, 0);
    // A recipe set elsewhere (enhancement, Reset All) shows on the sliders.
    EditRecipe changed = model.recipe();
    changed.vibrance = 23;
    model.setRecipe(changed);
    EXPECT_EQ(view.slider("Vibrance")->valueText(), "+23");
    ASSERT_TRUE(waitFor([&] { return !model.rendering(); }));
}

TEST_F(PhotosEditorViewTest, ControlsWaitForAPendingEnhancement) {
    loadPhoto("flower.jpg");
    test::Gate gate;
    EditRecipe enhanced;
    enhanced.exposure = 0.42;
    model.setEnhancer([passage = gate.passage(), enhanced](const std::shared_ptr<SourceImage>&, const PhotoMasks*,
                                                           Renderer&, const EditRecipe&) {
        passage.wait();
        return AutoEnhance::Result{enhanced, {}};
    });
    QTest::mouseClick(view.enhanceButton(), Qt::LeftButton);
    ASSERT_TRUE(model.enhancing());

    // Nothing edits the recipe the enhancement is made from.
    model.setNotes({"kept"});
    // The recipe is still the default one, so a reset that got through would show only by clearing
    // the note set above.
    QTest::mouseClick(view.resetAllButton(), Qt::LeftButton);
    VxSlider* exposure = view.slider("Exposure");
    QTest::mouseClick(exposure, Qt::LeftButton, {}, exposure->trackArea().center().toPoint() + QPoint(60, 0));
    QTest::mouseClick(view.lookButtons().front(), Qt::LeftButton);
    // Opened while the enhancement is pending, so its sliders are built at that moment. They too
    // must start disabled, not just those that existed when the enhancement began.
    view.section(PhotosControls::Section::effects)->setExpanded(true);
    ASSERT_TRUE(view.slider("Grain"));
    EXPECT_FALSE(view.slider("Grain")->isEnabled());
    // Covers the slider press and the look press together: either of them getting through would
    // have changed the recipe.
    EXPECT_EQ(model.recipe(), EditRecipe());
    EXPECT_EQ(model.notes(), std::vector<std::string>{"kept"});

    gate.open();
    ASSERT_TRUE(waitFor([&] { return !model.enhancing() && !model.rendering(); }));
    EXPECT_EQ(model.recipe(), enhanced);
    EXPECT_TRUE(exposure->isEnabled());
    // The result reaches the slider as well as the model.
    EXPECT_EQ(exposure->value(), 0.42);
    EXPECT_TRUE(view.slider("Grain")->isEnabled());
    EXPECT_TRUE(view.lookButtons().front()->isEnabled());
}

TEST_F(PhotosEditorViewTest, HoldToCompareShowsTheOriginal) {
    loadPhoto();
    PhotosCompareControl* compare = view.preview()->compareControl();
    EXPECT_EQ(view.preview()->caption()->shownText(), "TARNHOLM ORVANE");
    QTest::mousePress(compare, Qt::LeftButton);
    EXPECT_TRUE(model.showOriginal());
    // Equal cache keys mean that the preview shows the very image data the model holds, not a copy
    // that happens to look alike.
    EXPECT_EQ(view.preview()->shownImage().cacheKey(), model.original().cacheKey());
    EXPECT_EQ(view.preview()->caption()->shownText(), "SHOWING ORIGINAL");
    snapshot(view, "photos-compare");
    QTest::mouseRelease(compare, Qt::LeftButton);
    EXPECT_FALSE(model.showOriginal());
    EXPECT_EQ(view.preview()->caption()->shownText(), "TARNHOLM ORVANE");

    // Moving away further than 10 points ends the hold.
    QTest::mousePress(compare, Qt::LeftButton, {}, QPoint(5, 5));
    // Built by hand so that it carries the left button as held down. From (5, 5) to (5, 25) is 20
    // points, clearly beyond the limit.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 25), compare->mapToGlobal(QPointF(5, 25)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // Delivered directly and handled before the call returns, which the event needs because it
    // lives on the stack.
    QApplication::sendEvent(compare, &move);
    EXPECT_FALSE(model.showOriginal());
}

TEST_F(PhotosEditorViewTest, LooksOutlineStrengthAndResetAll) {
    loadPhoto();
    // The strength slider exists only while a look is applied; it comes with the first look and
    // goes again with Reset All.
    EXPECT_FALSE(view.lookStrengthSlider());
    PhotosLookButton* first = view.lookButtons()[0];
    PhotosLookButton* second = view.lookButtons()[3];
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_TRUE(first->isApplied());
    ASSERT_TRUE(view.lookStrengthSlider());
    EXPECT_EQ(view.lookStrengthSlider()->valueText(), "100%");
    // Looks replace one another: applying the second must take the outline off the first.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(first->isApplied());
    EXPECT_TRUE(second->isApplied());
    EXPECT_EQ(model.recipe().look->name, second->look().name);
    VxSlider* strength = view.lookStrengthSlider();
    // A quarter of the width should give roughly 25. The limit of 40 leaves room for margins
    // beside the track.
    QTest::mouseClick(strength, Qt::LeftButton, {}, QPoint(strength->width() / 4, int(strength->trackArea().center().y())));
    EXPECT_LT(model.recipe().look->amount, 40);
    EXPECT_EQ(view.lookStrengthSlider()->valueText().toStdString(), std::to_string(int(model.recipe().look->amount)) + "%");
    model.setNotes({"Exposure brightened", "Warmer white balance"});
    ASSERT_EQ(view.noteLabels().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return !model.rendering(); }));
    snapshot(view, "photos-look");

    // Uses click() and not a mouse event, so it works wherever the button has been scrolled to.
    view.resetAllButton()->click();
    EXPECT_EQ(model.recipe(), EditRecipe());
    EXPECT_TRUE(model.notes().empty());
    EXPECT_TRUE(view.noteLabels().empty());
    EXPECT_FALSE(view.lookStrengthSlider());
    for (PhotosLookButton* tile : view.lookButtons()) EXPECT_FALSE(tile->isApplied());
    ASSERT_TRUE(waitFor([&] { return !model.rendering(); }));
}
