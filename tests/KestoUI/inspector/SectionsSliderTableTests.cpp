// Every slider of the inspector's sections, as the user meets it: its
// section, title, range, step, default, value texts and the recipe field a
// change writes (with nothing else changed).
#include "InspectorTestSupport.h"

#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/MaskLayerEditor.h"
#include "KestoUI/model/AppModel.h"

#include "KestoCore/recipe/HouseLooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kesto;
using namespace kesto::test;
using namespace kesto::ui;

namespace {

using Field = std::function<double(const EditRecipe&)>;

// One row drives one test. The section and title find the slider and also form the test's name, so
// each pair has to be unique; `field` reads the same setting back out of a recipe.
struct Row {
    const char* section;
    const char* title;
    double lower, upper, step, defaultValue;
    Field field;
    // Values and the texts they show.
    std::vector<std::pair<double, const char*>> texts;
};

// Wraps an expression over a recipe called `r` in a captureless lambda. The explicit double return
// converts any arithmetic field. A comma outside parentheses would split the macro argument.
#define FIELD(expr) [](const EditRecipe& r) -> double { return expr; }

// A function-local static is built on the first call, so the table is ready both when gtest asks
// for its size to register the tests and later inside each test.
const std::vector<Row>& rows() {
    // An empty text list skips only the text check. Fractional values pin down truncation: 37.9
    // shows "37%" and 47.8 shows "47", not the next number up. Look strength reads -1 when the
    // recipe has no look, which is outside 0 to 100 and so can't pass for a real amount.
    static const std::vector<Row> table{
        {"looks", "Look strength", 0, 100, 1, 100, FIELD(r.look ? r.look->amount : -1), {{100, "100%"}, {37.9, "37%"}}},
        {"looks", "LUT amount", 0, 100, 1, 100, FIELD(r.lutAmount), {{70, "70%"}}},
        {"light", "Exposure", -5, 5, 0.01, 0, FIELD(r.exposure), {{0, "0.00"}, {0.5, "+0.50"}, {-1.25, "-1.25"}}},
        {"light", "Contrast", -100, 100, 1, 0, FIELD(r.contrast), {{0, "0"}, {-12, "-12"}, {35, "+35"}}},
        {"light", "Highlights", -100, 100, 1, 0, FIELD(r.highlights), {{-40, "-40"}}},
        {"light", "Shadows", -100, 100, 1, 0, FIELD(r.shadows), {{40, "+40"}}},
        {"light", "Whites", -100, 100, 1, 0, FIELD(r.whites), {{0, "0"}}},
        {"light", "Blacks", -100, 100, 1, 0, FIELD(r.blacks), {{-5, "-5"}}},
        {"wb", "Temperature", -100, 100, 1, 0, FIELD(r.temperature), {{20, "+20"}}},
        {"wb", "Tint", -100, 100, 1, 0, FIELD(r.tint), {{-20, "-20"}}},
        {"mixer", "Red", -100, 100, 1, 0, FIELD(r.hsl[0].saturation), {{10, "+10"}}},
        {"mixer", "Orange", -100, 100, 1, 0, FIELD(r.hsl[1].saturation), {}},
        {"mixer", "Yellow", -100, 100, 1, 0, FIELD(r.hsl[2].saturation), {}},
        {"mixer", "Green", -100, 100, 1, 0, FIELD(r.hsl[3].saturation), {}},
        {"mixer", "Aqua", -100, 100, 1, 0, FIELD(r.hsl[4].saturation), {}},
        {"mixer", "Blue", -100, 100, 1, 0, FIELD(r.hsl[5].saturation), {}},
        {"mixer", "Purple", -100, 100, 1, 0, FIELD(r.hsl[6].saturation), {}},
        {"mixer", "Magenta", -100, 100, 1, 0, FIELD(r.hsl[7].saturation), {}},
        {"grading", "Balance", -100, 100, 1, 0, FIELD(r.gradeBalance), {{-30, "-30"}}},
        {"presence", "Vibrance", -100, 100, 1, 0, FIELD(r.vibrance), {}},
        {"presence", "Saturation", -100, 100, 1, 0, FIELD(r.saturation), {}},
        {"presence", "Richness", -100, 100, 1, 0, FIELD(r.richness), {}},
        {"presence", "Skin Guard", 0, 100, 1, 60, FIELD(r.skinGuard), {{60, "60%"}, {0, "0%"}}},
        {"portrait", "Skin Smooth", 0, 100, 1, 0, FIELD(r.skinSmooth), {{35, "+35"}}},
        {"portrait", "Background Blur", 0, 100, 1, 0, FIELD(r.backgroundBlur), {}},
        {"portrait", "Brighten Eyes", 0, 100, 1, 0, FIELD(r.eyeBrighten), {}},
        {"portrait", "Whiten Teeth", 0, 100, 1, 0, FIELD(r.teethWhiten), {}},
        {"portrait", "Depth Blur", 0, 100, 1, 0, FIELD(r.depthBlur), {}},
        {"portrait", "Focus Distance", -100, 100, 1, 0, FIELD(r.depthFocus), {{0, "Auto"}, {-100, "-100"}, {25, "+25"}}},
        {"detail", "Noise Reduction", 0, 100, 1, 0, FIELD(r.noiseReduction), {}},
        {"detail", "Color Noise", 0, 100, 1, 0, FIELD(r.colorNoiseReduction), {}},
        {"effects", "Clarity", -100, 100, 1, 0, FIELD(r.clarity), {}},
        {"effects", "Texture", -100, 100, 1, 0, FIELD(r.texture), {}},
        {"effects", "Vignette", -100, 100, 1, 0, FIELD(r.vignette), {}},
        {"effects", "Grain", 0, 100, 1, 0, FIELD(r.grain), {{25, "+25"}}},
        {"effects", "Grain size", 0, 100, 1, 30, FIELD(r.grainSize), {{30, "30"}, {47.8, "47"}}},
    };
    return table;
}

// One RAW photo (so the RAW-only rows show) whose analysis found everything
// the portrait rows need, with a look and a LUT applied and every section
// open.
struct EverySlider : ::testing::TestWithParam<size_t> {
    // gtest runs this once before the first row, not before each one. All rows share the one
    // inspector, so every test has to leave the recipe and its slider as it found them.
    static void SetUpTestSuite() {
        fixture = new InspectorFixture("photo.dng");
        fixture->setFindings({.person = true, .subject = true, .eyes = true, .mouths = true, .depth = true});
        // The Look strength row needs a look in the recipe, and front() needs at least one house
        // look to exist.
        EditRecipe r = HouseLooks::all().front().apply(fixture->model->recipe(), 60);
        r.lutPath = "/luts/Film Stock 01.cube";
        // 70 differs from this slider's default of 100, so the value check can tell a slider that
        // shows the recipe from one that merely shows its default.
        r.lutAmount = 70;
        fixture->model->setRecipe(r);
        fixture->openAll();
    }
    // Runs once after the last row and pairs with the new in SetUpTestSuite.
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    // Static because the suite-wide hooks are static and gtest makes a new EverySlider object for
    // each row.
    static InspectorFixture* fixture;
};

InspectorFixture* EverySlider::fixture = nullptr;

// The order matters: the range and starting value are read first, then an edit is made and taken
// back, and only then is the slider moved by hand to read its texts.
TEST_P(EverySlider, HasItsRangeDefaultTextsAndWritesItsFieldAlone) {
    // The parameter is an index into the table, not the row itself.
    const Row& row = rows()[GetParam()];
    AppModel& model = *fixture->model;
    VxSlider* slider = sectionSlider(*fixture->view, row.section, row.title);
    // The rest of the test dereferences the slider, so a missing one has to end the test here.
    ASSERT_TRUE(slider) << row.section << " / " << row.title;
    EXPECT_EQ(slider->scale().lower, row.lower);
    EXPECT_EQ(slider->scale().upper, row.upper);
    EXPECT_EQ(slider->scale().step, row.step);
    EXPECT_EQ(slider->defaultValue(), row.defaultValue);
    EXPECT_EQ(slider->value(), row.field(model.recipe())) << "shows the recipe's value";

    // A copy, since the edit below changes the model's recipe and the old state is needed for the
    // comparison.
    const EditRecipe before = model.recipe();
    // Picks a value one step inside the range that isn't the default. Contrast gets 100 - 1 = 99;
    // LUT amount, whose default is its upper end, gets 0 + 1 = 1 instead.
    const double changed = row.defaultValue == row.upper ? row.lower + row.step : row.upper - row.step;
    // Emitting the signal stands in for a user's drag. The model is read on the next line, so the
    // write has to happen during the emit.
    emit slider->valueEdited(changed);
    EXPECT_EQ(row.field(model.recipe()), changed);
    // The signal only announces a value, so this checks that the edit also comes back round to the
    // control.
    EXPECT_EQ(slider->value(), changed);
    // Only the one field moved: putting it back gives the recipe before.
    emit slider->valueEdited(row.field(before));
    // Compares the whole recipe, so a second field that the edit moved shows up here unless the
    // second write happened to restore it.
    EXPECT_EQ(model.recipe(), before);

    // Uses setValue rather than the signal, as only the display is of interest. Converting to
    // std::string makes the comparison go by content, not by pointer.
    for (const auto& [value, text] : row.texts) {
        slider->setValue(value);
        EXPECT_EQ(slider->valueText().toStdString(), text) << row.title << " at " << value;
    }
    // The text loop left the slider at its last sample value; later rows use the same inspector,
    // so it goes back to what the recipe holds.
    slider->setValue(row.field(model.recipe()));
}

// The range is half-open, so the indices run from 0 to size - 1 and a row added to the table
// becomes a test by itself.
INSTANTIATE_TEST_SUITE_P(Inspector, EverySlider, ::testing::Range<size_t>(0, rows().size()),
                         [](const auto& info) {
                             std::string name = std::string(rows()[info.param].section) + "_" + rows()[info.param].title;
                             // gtest takes only letters, digits and underscores in a name, so
                             // "looks" with "Look strength" becomes "looks_Look_strength". The
                             // cast matters because isalnum is undefined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The mask-layer editor's sliders, per layer kind, in the order shown.
TEST(MaskLayerSliders, EachKindShowsItsSlidersInOrderWithTheirRanges) {
    struct Expect {
        const char* title;
        double lower, upper, step, defaultValue;
        const char* textAtDefault;
    };
    // Exposure runs from -3 to 3 here, narrower than the -5 to 5 of the light section. Brush size
    // is a percentage with one decimal, hence "4.0%".
    const Expect exposure{"Exposure", -3, 3, 0.01, 0, "0.00"}, contrast{"Contrast", -100, 100, 1, 0, "0"},
        temperature{"Temperature", -100, 100, 1, 0, "0"}, saturation{"Saturation", -100, 100, 1, 0, "0"},
        richness{"Richness", -100, 100, 1, 0, "0"}, brushSize{"Brush size", 0.4, 25, 0.1, 4, "4.0%"},
        flow{"Flow", 5, 100, 1, 80, "80%"}, feather{"Feather", 0, 100, 1, 20, "20"},
        softness{"Softness", 0, 100, 1, 20, "20"}, amount{"Amount", 0, 100, 1, 100, "100%"};
    // The five tone sliders lead and Amount closes each list. Between them a radial layer has
    // Softness, a linear one nothing, subject and sky have Feather, and a brush adds its size and
    // flow before Feather.
    const std::vector<std::pair<MaskKind, std::vector<Expect>>> kinds{
        {MaskKind::radial, {exposure, contrast, temperature, saturation, richness, softness, amount}},
        {MaskKind::linear, {exposure, contrast, temperature, saturation, richness, amount}},
        {MaskKind::subject, {exposure, contrast, temperature, saturation, richness, feather, amount}},
        {MaskKind::sky, {exposure, contrast, temperature, saturation, richness, feather, amount}},
        {MaskKind::brush, {exposure, contrast, temperature, saturation, richness, brushSize, flow, feather, amount}},
    };
    InspectorFixture f;
    for (const auto& [kind, expected] : kinds) {
        EditRecipe r;
        r.masks.emplace_back(kind);
        f.model->setRecipe(r);
        // The editor is given a layer id, so the recipe holding that layer has to be in the model
        // first.
        MaskLayerEditor editor(*f.model, r.masks[0].id);
        // Stops on a wrong count, because the loop below indexes both lists by the same position.
        ASSERT_EQ(editor.sliders().size(), expected.size()) << rawValue(kind);
        for (size_t i = 0; i < expected.size(); ++i) {
            const VxSlider* s = editor.sliders()[i];
            EXPECT_EQ(s->title(), expected[i].title) << rawValue(kind);
            EXPECT_EQ(s->scale().lower, expected[i].lower) << s->title();
            EXPECT_EQ(s->scale().upper, expected[i].upper) << s->title();
            EXPECT_EQ(s->scale().step, expected[i].step) << s->title();
            EXPECT_EQ(s->defaultValue(), expected[i].defaultValue) << s->title();
            EXPECT_EQ(s->valueText().toStdString(), expected[i].textAtDefault) << s->title();
        }
    }
}

TEST(MaskLayerSliders, WriteTheirLayerFieldsWithTheBrushScale) {
    InspectorFixture f;
    EditRecipe r;
    r.masks.emplace_back(MaskKind::radial);
    r.masks.emplace_back(MaskKind::brush);
    // The layer stores flow as a fraction and the slider shows percent, so 0.35 has to appear as
    // 35.
    r.masks[1].brushFlow = 0.35;
    f.model->setRecipe(r);
    MaskLayerEditor radial(*f.model, r.masks[0].id);
    MaskLayerEditor brush(*f.model, r.masks[1].id);
    EXPECT_EQ(brush.slider("Flow")->value(), 35);

    // Each entry holds the editor, the slider's title, the value handed on, the field to read and
    // the value expected there. Softness writes `feather`, and the two brush scales divide by 100:
    // 6.5 is stored as 0.065 and 60 as 0.6.
    const std::vector<std::tuple<MaskLayerEditor*, const char*, double, std::function<double(const MaskLayer&)>,
                                 double>>
        edits{
            {&radial, "Exposure", 0.5, [](const MaskLayer& l) { return l.exposure; }, 0.5},
            {&radial, "Contrast", 12, [](const MaskLayer& l) { return l.contrast; }, 12},
            {&radial, "Temperature", -30, [](const MaskLayer& l) { return l.temperature; }, -30},
            {&radial, "Saturation", 15, [](const MaskLayer& l) { return l.saturation; }, 15},
            {&radial, "Richness", 9, [](const MaskLayer& l) { return l.richness; }, 9},
            {&radial, "Softness", 55, [](const MaskLayer& l) { return l.feather; }, 55},
            {&radial, "Amount", 40, [](const MaskLayer& l) { return l.amount; }, 40},
            {&brush, "Brush size", 6.5, [](const MaskLayer& l) { return l.brushSize; }, 0.065},
            {&brush, "Brush size", 12.5, [](const MaskLayer& l) { return l.brushSize; }, 0.125},
            {&brush, "Flow", 60, [](const MaskLayer& l) { return l.brushFlow; }, 0.6},
            {&brush, "Feather", 30, [](const MaskLayer& l) { return l.feather; }, 30},
        };
    for (const auto& [editor, title, value, field, stored] : edits) {
        const size_t index = editor == &radial ? 0 : 1;
        // Copied before the edit, so the comparison afterwards is against the other layer's old
        // state.
        const MaskLayer other = f.model->recipe().masks[1 - index];
        emit editor->slider(title)->valueEdited(value);
        // The comparison is exact. Dividing 6.5 by 100 gives the same double as the literal 0.065,
        // while multiplying by 0.01 may miss it by a bit.
        EXPECT_EQ(field(f.model->recipe().masks[index]), stored) << title;
        EXPECT_EQ(f.model->recipe().masks[1 - index], other) << "the other layer stays as it was";
    }
    // The last size edit was 12.5, and the flow and feather edits after it must not have disturbed
    // that text.
    EXPECT_EQ(brush.slider("Brush size")->valueText(), "12.5%");
}

} // namespace
