// The crop and retouch sections in the real inspector over a real photo:
// clicks and slider presses on their controls, each check reading the model.

#include "InspectorTestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/ToolSections.h"
#include "KestoUI/model/AppModel.h"

#include "KestoCore/image/PhotoMasks.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace kesto;
using namespace kesto::test;
using namespace kesto::ui;

namespace {

// Unlike the shared inspector of the slider table, this one is built afresh for each test, so a
// test may leave the model in any state.
struct ToolSections : ::testing::Test {
    InspectorFixture f;
    // Bound from `f`, so it has to stay declared after it: members are initialised in the order of
    // declaration.
    AppModel& model = *f.model;

    void SetUp() override {
        f.openOnly({"crop", "retouch"});
        f.view->show();
        // Lets the pending show and layout events run, since the mouse presses below depend on the
        // controls' real geometry.
        QApplication::processEvents();
    }
    template <class T>
    T* control(const char* section, const char* name) {
        // Matches both the object name and the type, so a control of another class under the right
        // name also comes back null.
        T* found = f.view->section(section)->findChild<T*>(QString::fromLatin1(name));
        // ADD_FAILURE records the problem but does not stop the test; the caller still gets null
        // and has to assert before using it.
        if (!found) ADD_FAILURE() << "no " << name << " in " << section;
        return found;
    }
    VxSlider* slider(const char* section, const char* title) {
        VxSlider* s = sectionSlider(*f.view, section, title);
        if (!s) ADD_FAILURE() << "no slider " << title;
        return s;
    }
    // A press on the track where `value` sits.
    static void pressAt(VxSlider* s, double value) {
        const QRectF track = s->trackArea();
        // The scale's position is measured from the start of the track, so the track's left edge
        // is added to get a widget coordinate.
        const double x = track.left() + s->scale().position(value, track.width());
        // The point is rounded to whole pixels, so the press may land slightly beside `value`.
        // Checks for an exact result rely on the slider settling on its step.
        QTest::mouseClick(s, Qt::LeftButton, {}, QPointF(x, track.center().y()).toPoint());
    }
    // Dereferences the crop without a check, so it may be called only while the recipe has one.
    const CropSpec& crop() const { return *model.recipe().crop; }
};

TEST_F(ToolSections, CropSlidersShowAndWriteTheCrop) {
    using Field = std::function<double(const CropSpec&)>;
    struct Row {
        const char* title;
        double lower, upper, step;
        Field field, other; // the value written, and one that stays 0
        // A press at the track's upper end, then values handed on as the
        // pointer would, each with its stored value and its text.
        const char* upperText;
        std::vector<std::tuple<double, double, const char*>> edits;
    };
    const Field angle = [](const CropSpec& c) { return c.angle; };
    const Field vertical = [](const CropSpec& c) { return c.vertical; };
    const Field horizontal = [](const CropSpec& c) { return c.horizontal; };
    // The edits cover rounding to the step: 1.26 is stored as 1.3 at a step of 0.1, and -7.5
    // becomes -8 at a step of 1, the half going away from zero.
    const std::vector<Row> rows{
        {"Straighten", -45, 45, 0.1, angle, vertical, "+45.0\u00B0",
         {{-1.5, -1.5, "-1.5\u00B0"}, {12, 12, "+12.0\u00B0"}, {1.26, 1.3, "+1.3\u00B0"}}},
        {"Vertical", -100, 100, 1, vertical, horizontal, "+100", {{24, 24, "+24"}, {-7.5, -8, "-8"}}},
        {"Horizontal", -100, 100, 1, horizontal, vertical, "+100", {{-10, -10, "-10"}}},
    };
    for (const Row& row : rows) {
        // Each row starts from a reset crop; otherwise the previous row's edits could spoil the
        // starting value and the check that `other` stays 0.
        model.resetCrop();
        VxSlider* s = slider("crop", row.title);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->scale().lower, row.lower) << row.title;
        EXPECT_EQ(s->scale().upper, row.upper) << row.title;
        EXPECT_EQ(s->scale().step, row.step) << row.title;
        EXPECT_EQ(s->defaultValue(), 0) << row.title;
        // After the reset the recipe may have no crop at all. The slider should then show 0, and
        // crop() must not be called.
        EXPECT_EQ(s->value(), model.recipe().crop ? row.field(crop()) : 0) << row.title;
        // Only Straighten shows degrees with a decimal, and zero carries no sign. fromUtf8 is
        // needed because the degree sign takes more than one byte.
        const QString zeroText = std::string(row.title) == "Straighten" ? QString::fromUtf8("0.0\u00B0") : "0";
        EXPECT_EQ(s->valueText(), zeroText);

        pressAt(s, row.upper);
        // The press alone has to bring a crop into being, and the reads through crop() below need
        // it.
        ASSERT_TRUE(model.recipe().crop) << row.title;
        EXPECT_EQ(row.field(crop()), row.upper) << row.title;
        EXPECT_EQ(s->valueText(), QString::fromUtf8(row.upperText)) << row.title;
        for (const auto& [handed, stored, text] : row.edits) {
            // Goes round the mouse to hand on values between steps. The model has to round them,
            // and the slider has to take up the rounded value.
            emit s->valueEdited(handed);
            EXPECT_EQ(row.field(crop()), stored) << row.title << " " << handed;
            EXPECT_EQ(s->value(), stored) << row.title << " " << handed;
            EXPECT_EQ(s->valueText(), QString::fromUtf8(text)) << row.title << " " << handed;
        }
        // Read before the double click, while the edited field is still away from 0, so a slider
        // wired to the wrong field is noticed.
        EXPECT_EQ(row.other(crop()), 0) << row.title;

        // A double click anywhere is the default, through the same operation.
        const QRectF track = s->trackArea();
        // The spot at 80% of the track is well away from zero: on an even scale it would be 27 for
        // Straighten. A result of 0 therefore comes from the double click and not from the
        // position.
        QTest::mouseDClick(s, Qt::LeftButton, {}, QPointF(track.left() + track.width() * 0.8, track.center().y()).toPoint());
        EXPECT_EQ(row.field(crop()), 0) << row.title;
        EXPECT_EQ(s->valueText(), zeroText) << row.title;
    }

    // Straightening switched crop mode on; the mode button says so.
    EXPECT_TRUE(model.cropMode());
    EXPECT_EQ(control<GlassButton>("crop", "crop.mode")->text(), "Done");
}

TEST_F(ToolSections, CropModeAspectsAutoButtonsAndReset) {
    auto* mode = control<GlassButton>("crop", "crop.mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->text(), "Crop");
    EXPECT_EQ(mode->symbol(), "crop");
    EXPECT_FALSE(mode->buttonStyle().active);

    // Without a crop the original aspect is the one shown as chosen.
    auto aspectButton = [&](CropAspect a) {
        // The button's name is built from the aspect's raw value. The temporary string lives until
        // the end of the full expression, so its c_str() stays valid throughout the lookup.
        return control<GlassButton>("crop", ("crop.aspect." + std::string(rawValue(a))).c_str());
    };
    for (CropAspect a : allCropAspects()) {
        ASSERT_TRUE(aspectButton(a));
        EXPECT_EQ(aspectButton(a)->text().toStdString(), title(a));
        EXPECT_EQ(aspectButton(a)->buttonStyle().active, a == CropAspect::original) << rawValue(a);
    }

    mode->click();
    EXPECT_TRUE(model.cropMode());
    // Entering crop mode puts a full-frame crop in the recipe: origin 0, 0, size 1 by 1, no angle.
    EXPECT_EQ(crop(), CropSpec(0, 0, 1, 1, 0, CropAspect::original));
    EXPECT_EQ(mode->text(), "Done");
    EXPECT_EQ(mode->symbol(), "checkmark");
    EXPECT_TRUE(mode->buttonStyle().active);

    // Each preset button sets its aspect and is the only one lit.
    for (CropAspect a : allCropAspects()) {
        // The inner loop looks at all the buttons after each click, so one that stayed lit from
        // the previous round fails.
        aspectButton(a)->click();
        EXPECT_EQ(crop().aspect, a) << rawValue(a);
        for (CropAspect other : allCropAspects())
            EXPECT_EQ(aspectButton(other)->buttonStyle().active, other == a) << rawValue(a) << " / " << rawValue(other);
    }

    // Auto levels by the analysed horizon; Auto-frame keeps to a fixed shape.
    PhotoMasks masks;
    // Levelling turns against the measured tilt and rounds to a tenth, so a horizon of 2.04
    // degrees gives an angle of -2.0.
    masks.horizonDegrees = 2.04;
    // Placed on the photo before the click, so the horizon is there when the button's handler
    // runs.
    f.photo()->masks = std::make_shared<const PhotoMasks>(masks);
    auto* level = control<GlassButton>("crop", "crop.autostraighten");
    EXPECT_EQ(level->toolTip(), "Level the horizon automatically");
    level->click();
    EXPECT_EQ(crop().angle, -2.0);
    EXPECT_EQ(slider("crop", "Straighten")->valueText(), QString::fromUtf8("-2.0\u00B0"));
    // Free is chosen first so that the change to the original aspect can be seen as Auto-frame's
    // own doing.
    aspectButton(CropAspect::free)->click();
    control<GlassButton>("crop", "crop.autoframe")->click();
    EXPECT_EQ(crop().aspect, CropAspect::original);

    // Reset in crop mode is the full frame; Done then drops it.
    f.view->section("crop")->resetButton()->click();
    EXPECT_EQ(crop(), CropSpec(0, 0, 1, 1, 0, CropAspect::original));
    // The same full-frame crop that is kept while the mode is on is removed on leaving it, so
    // crop() must not be called after this click.
    mode->click();
    EXPECT_FALSE(model.cropMode());
    EXPECT_FALSE(model.recipe().crop);
    EXPECT_EQ(mode->text(), "Crop");
}

TEST_F(ToolSections, RetouchModeKindSizeCountAndClear) {
    auto* mode = control<GlassButton>("retouch", "retouch.mode");
    auto* kind = control<SegmentedChoice>("retouch", "retouch.kind");
    auto* count = control<CapsLabel>("retouch", "retouch.count");
    auto* clear = control<GlassButton>("retouch", "retouch.clear");
    VxSlider* size = slider("retouch", "Size");
    // control() and slider() have already reported which one is missing; this stops the test
    // before a null pointer is used.
    ASSERT_TRUE(mode && kind && count && clear && size);

    EXPECT_EQ(mode->text(), "Heal & Clone");
    EXPECT_EQ(mode->symbol(), "bandage");
    mode->click();
    EXPECT_TRUE(model.retouchMode());
    EXPECT_EQ(mode->text(), "Done");
    EXPECT_TRUE(mode->buttonStyle().active);

    EXPECT_EQ(kind->current(), 0);
    // Option 0 is heal and option 1 is the other kind, so clicking the middle of the second has to
    // turn heal off in the model.
    QTest::mouseClick(kind, Qt::LeftButton, {}, kind->optionRect(1).center());
    EXPECT_FALSE(model.retouchHeal());
    // Tests the other direction: a change made in the model has to move the control.
    model.setRetouchHeal(true);
    EXPECT_EQ(kind->current(), 0);
    // Switches heal off again, which the check on the first spot's kind further down depends on.
    QTest::mouseClick(kind, Qt::LeftButton, {}, kind->optionRect(1).center());

    // Size is the radius in percent of the long side, 0.4…12, default 2.
    EXPECT_EQ(size->scale().lower, 0.4);
    EXPECT_EQ(size->scale().upper, 12);
    EXPECT_EQ(size->scale().step, 0.1);
    EXPECT_EQ(size->defaultValue(), 2);
    EXPECT_EQ(size->valueText(), "2.0%");
    // The slider works in percent and the model in a fraction of the long side, so 12 becomes
    // 0.12.
    pressAt(size, 12);
    EXPECT_DOUBLE_EQ(model.retouchRadius(), 0.12);
    EXPECT_EQ(size->valueText(), "12.0%");
    pressAt(size, 3.5);
    EXPECT_DOUBLE_EQ(model.retouchRadius(), 0.035);
    // Scales the radius just set: 0.035 × 0.8 = 0.028, shown as 2.8%. The first spot added below
    // takes this radius.
    model.scaleBrush(0.8); // the [ key
    EXPECT_EQ(size->valueText(), "2.8%");

    // The count: plural for none, singular for one; Clear all only with spots.
    const std::pair<int, const char*> counts[] = {{0, "0 SPOTS"}, {1, "1 SPOT"}, {2, "2 SPOTS"}};
    // Spots pile up from round to round, one more each time: none at first, then one at x = 0.6,
    // then a second at x = 0.9.
    for (const auto& [n, text] : counts) {
        while (int(model.recipe().spots.size()) < n) model.addRetouchSpot({0.3 + 0.3 * n, 0.5});
        EXPECT_EQ(count->shownText(), text);
        EXPECT_EQ(clear->isEnabled(), n > 0) << n;
    }
    EXPECT_FALSE(model.recipe().spots[0].heal) << "new spots take the chosen kind";
    EXPECT_DOUBLE_EQ(model.recipe().spots[0].r, 0.028);
    clear->click();
    EXPECT_TRUE(model.recipe().spots.empty());
    EXPECT_EQ(count->shownText(), "0 SPOTS");
    EXPECT_FALSE(clear->isEnabled());

    // The section's reset does what Clear all does, as one undo step.
    model.addRetouchSpot({0.5, 0.5});
    f.view->section("retouch")->resetButton()->click();
    EXPECT_TRUE(model.recipe().spots.empty());
    // A single undo has to bring the spot back, and the count label has to follow the undo as well
    // as direct edits.
    model.undo();
    EXPECT_EQ(model.recipe().spots.size(), 1u);
    EXPECT_EQ(count->shownText(), "1 SPOT");

    mode->click();
    EXPECT_FALSE(model.retouchMode());
    EXPECT_EQ(mode->text(), "Heal & Clone");
}

// Zero takes the plural like any number other than one. The text is in lower case here, while the
// section's label shows it in capitals.
TEST(SpotCount, OneSpotAloneIsSingular) {
    EXPECT_EQ(spotCountText(0), "0 spots");
    EXPECT_EQ(spotCountText(1), "1 spot");
    EXPECT_EQ(spotCountText(12), "12 spots");
}

} // namespace
