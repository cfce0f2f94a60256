// What the sections show and allow as the photo, its analysis and the
// recipe change: enabling rules, notes, the mask-layer editor, versions,
// My Style, Match Look and the looks section.
#include "InspectorTestSupport.h"

#include "support/TestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/LearningControls.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/MaskLayerEditor.h"
#include "KestoUI/inspector/PortraitDetailSections.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/inspector/VersionsSection.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/ElidedLabel.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/HouseLooks.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::test;
using namespace kesto::ui;

namespace {

// isVisibleTo() asks whether the widget would be visible once its window is shown, so most tests
// here can check visibility without opening a window. Null counts as not shown, so an
// EXPECT_FALSE(shows(findSlider(...))) also holds when no slider is found.
bool shows(QWidget* w) { return w && w->isVisibleTo(w->window()); }

// Whether any label under `root` shows exactly this text.
bool hasText(QWidget* root, const QString& text) {
    // Matching the text alone would not do: a hidden label keeps its text, so it must also pass
    // shows() before it counts.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && shows(label)) return true;
    return false;
}

// The buttons are found by object name, which equals the raw value of the mask kind. fromUtf8()
// gets only a pointer, so that raw value has to end in a null byte. If no button has the name the
// result is null, and several callers use it without a check.
GlassButton* addButton(InspectorView& view, MaskKind kind) {
    return view.section("masks")->findChild<GlassButton*>(QString::fromUtf8(rawValue(kind).data()));
}

// One row of the table further down. The rows are filled by position, so moving or inserting a
// field here means changing every row in step. Two neighbouring bools would swap without a compile
// error.
struct RuleCase {
    const char* name;
    bool hasPhoto;
    const char* file;
    std::optional<Findings> found; // none: not analysed (or nothing current)
    // Portrait: Skin Smooth, Background Blur, Brighten Eyes, Whiten Teeth.
    std::array<bool, 4> usable;
    bool depthGroup;
    const char* portraitText;
    bool rawControls;
    const char* skinGuardText;
    // Add buttons: subject, person, background, sky (radial, linear and
    // brush follow "analysed").
    std::array<bool, 4> canAdd;
};

// The expected texts are compared whole with what the sections show, so a changed word in the
// interface has to be changed here too.
const char* const noSubject = "No subject found in this photo.";
const char* const subjectOnly = "No people found: Background Blur still works on the subject.";
const char* const peopleText =
    "Skin Smooth softens blemishes on skin only and keeps pores. Background Blur adds a halo-free lens blur behind "
    "the subject. Eyes and teeth use on-device face landmarks; Whiten Teeth only touches tooth-colored pixels "
    "inside the mouth.";
const char* const guardOn = "Protects skin from color moves on the people found in this photo.";
const char* const guardOff = "Skin Guard turns on automatically when people are found.";

class EnablingRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EnablingRules, FollowWhatTheAnalysisFound) {
    const RuleCase& c = GetParam();
    InspectorFixture f(c.file, c.hasPhoto);
    // Three starting states come out of this: given findings are set on the photo, a photo without
    // findings is put back to "not analysed", and with no photo at all nothing is touched, because
    // f.photo() is used only when the row has one.
    if (c.found) {
        f.setFindings(*c.found);
    } else if (c.hasPhoto) {
        f.photo()->masks.reset();
        f.photo()->analyzed = false;
        f.model->setAnalyzing(false);
    }
    f.openAll();
    // static_cast makes no check at run time, so the section registered under this name must
    // really be a PortraitSection. The same holds for the other section casts in these tests.
    auto* portrait = static_cast<PortraitSection*>(f.view->section("portrait"));
    const char* titles[] = {"Skin Smooth", "Background Blur", "Brighten Eyes", "Whiten Teeth"};
    for (int i = 0; i < 4; ++i) {
        QWidget* row = portrait->sliderRow(titles[i]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->isEnabled(), c.usable[size_t(i)]) << titles[i];
        // A row with no opacity effect counts as fully opaque, so a usable row may either have no
        // effect or one at 1.0. An unusable row must have one at exactly 0.4: it is dimmed and
        // disabled, but stays in place.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
        EXPECT_EQ(fade ? fade->opacity() : 1.0, c.usable[size_t(i)] ? 1.0 : 0.4) << titles[i];
        EXPECT_TRUE(shows(row)) << "always shown";
    }
    EXPECT_EQ(shows(portrait->depthGroup()), c.depthGroup);
    EXPECT_EQ(portrait->explanationText()->text().toStdString(), c.portraitText);
    // The depth text and the depth group stand in for each other: exactly one of them is shown,
    // also when there is no photo.
    EXPECT_EQ(shows(portrait->depthText()), !c.depthGroup);

    auto* detail = static_cast<DetailSection*>(f.view->section("detail"));
    // One flag drives four checks across two sections: the RAW group, the Color Noise slider, the
    // opening of the detail text and the white balance note. Only the row with a .dng file expects
    // them, so they depend on the file and not on the findings.
    EXPECT_EQ(shows(detail->rawGroup()), c.rawControls);
    EXPECT_EQ(shows(findSlider(detail, "Color Noise")), c.rawControls);
    EXPECT_EQ(detail->explanationText()->text().startsWith("On RAW files"), c.rawControls);
    EXPECT_EQ(hasText(f.view->section("wb"), "RAW: white balance is applied in the RAW decoder for full quality."),
              c.rawControls);
    EXPECT_TRUE(hasText(f.view->section("presence"), c.skinGuardText));

    // This order has to match the canAdd array, which is read by the same index.
    const MaskKind analysed[] = {MaskKind::subject, MaskKind::person, MaskKind::background, MaskKind::sky};
    for (int i = 0; i < 4; ++i) {
        GlassButton* b = addButton(*f.view, analysed[i]);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->isEnabled(), c.canAdd[size_t(i)]) << rawValue(analysed[i]);
        if (!c.canAdd[size_t(i)]) {
            EXPECT_EQ(b->toolTip(), "Nothing of this kind was found in this photo");
        }
    }
    // These three need an analysed photo but no particular finding. In the NothingFound row the
    // findings are present but empty, so has_value() is true and the buttons are enabled, while
    // subject, person, background and sky stay disabled.
    for (MaskKind kind : {MaskKind::radial, MaskKind::linear, MaskKind::brush})
        EXPECT_EQ(addButton(*f.view, kind)->isEnabled(), c.found.has_value()) << rawValue(kind);
}

// Two rows show how the findings combine. With only a subject, Background Blur works and the
// subject and background masks can be added. With only a person, Skin Smooth joins in and the
// person mask takes the place of the subject mask, while eyes and teeth still wait for their own
// findings. The lambda at the end turns each row's name into the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Inspector, EnablingRules,
    ::testing::Values(
        RuleCase{"NoPhoto", false, "", std::nullopt, {false, false, false, false}, false, noSubject, false, guardOff,
                 {false, false, false, false}},
        RuleCase{"NotAnalysed", true, "a.jpg", std::nullopt, {false, false, false, false}, false, noSubject, false,
                 guardOff, {false, false, false, false}},
        RuleCase{"NothingFound", true, "a.jpg", Findings{}, {false, false, false, false}, false, noSubject, false,
                 guardOff, {false, false, false, false}},
        RuleCase{"SubjectNoPerson", true, "a.jpg", Findings{.subject = true}, {false, true, false, false}, false,
                 subjectOnly, false, guardOff, {true, false, true, false}},
        RuleCase{"PersonWithoutLandmarks", true, "a.jpg", Findings{.person = true}, {true, true, false, false}, false,
                 peopleText, false, guardOn, {false, true, true, false}},
        RuleCase{"PersonWithFace", true, "a.jpg", Findings{.person = true, .eyes = true, .mouths = true, .sky = true},
                 {true, true, true, true}, false, peopleText, false, guardOn, {false, true, true, true}},
        RuleCase{"DepthMap", true, "a.heic", Findings{.subject = true, .depth = true}, {false, true, false, false},
                 true, subjectOnly, false, guardOff, {true, false, true, false}},
        RuleCase{"RawPhoto", true, "a.dng", Findings{}, {false, false, false, false}, false, noSubject, true,
                 guardOff, {false, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetailSection, LensCorrectionChecksThroughTheRecipeAndResetTurnsItBackOn) {
    InspectorFixture f("photo.nef");
    f.openOnly({"detail"});
    auto* detail = static_cast<DetailSection*>(f.view->section("detail"));
    ASSERT_TRUE(detail->lensCorrection());
    EXPECT_EQ(detail->lensCorrection()->text(), "Lens correction (camera profile)");
    EXPECT_TRUE(detail->lensCorrection()->isChecked());
    // The click has to reach the recipe, not just the box. After the reset the box is checked
    // again as well, which shows that the link also runs from the recipe back to the control.
    detail->lensCorrection()->click();
    EXPECT_FALSE(f.model->recipe().lensCorrection);
    // A second changed value shows that the reset covers the whole section: noise reduction goes
    // from 40 back to 0 while lens correction goes back to on, since on is its default.
    writeField(*f.model, &EditRecipe::noiseReduction, 40);
    f.clock.advance(1);
    detail->resetButton()->click();
    EXPECT_TRUE(f.model->recipe().lensCorrection);
    EXPECT_EQ(f.model->recipe().noiseReduction, 0);
    EXPECT_TRUE(detail->lensCorrection()->isChecked());
}

TEST(EnhanceSection, NotesReplaceTheIntroAndTheEnhanceRowStaysOnTop) {
    InspectorFixture f;
    InspectorSection* enhance = f.view->section("enhance");
    const QString intro = "One tap measures the light, color and faces, then sets the sliders below. Every change is "
                          "listed here and can be adjusted.";
    EXPECT_TRUE(hasText(enhance, intro));
    f.model->setNotes({"Exposure +0.30", "Warmer by 5"});
    EXPECT_FALSE(hasText(enhance, intro));
    // Each note's widget is looked up by an object name equal to the note's full text, so that
    // name is part of what this test relies on.
    EXPECT_TRUE(shows(enhance->findChild<QWidget*>("Exposure +0.30")));
    EXPECT_TRUE(shows(enhance->findChild<QWidget*>("Warmer by 5")));
    f.model->setNotes({});
    EXPECT_TRUE(hasText(enhance, intro));
}

TEST(MyStyleRow, FollowsTheLearnedCountAndForgets) {
    struct Case {
        int learned;
        bool enabled, active, forget;
        const char* text;
    };
    // The row needs three learned photos, so the text counts 3 minus the learned number: with 1
    // learned it asks for 2 more. Forgetting is offered from the first learned photo on, well
    // before the style itself can be used.
    const Case cases[] = {
        {0, false, false, false, "Edit 3 more photo(s) and the app learns your style."},
        {1, false, false, true, "Edit 2 more photo(s) and the app learns your style."},
        {2, false, false, true, "Edit 1 more photo(s) and the app learns your style."},
        {3, true, true, true, "Learned from 3 photos you edited. Stays on this computer."},
        {7, true, true, true, "Learned from 7 photos you edited. Stays on this computer."},
    };
    InspectorFixture f;
    // One row lives through all the cases, so each pass checks that it follows the change of the
    // count and not merely that it starts out right.
    MyStyleRow row(*f.model);
    for (const Case& c : cases) {
        f.model->setStyleCount(c.learned);
        EXPECT_EQ(row.button()->isEnabled(), c.enabled) << c.learned;
        EXPECT_EQ(row.button()->buttonStyle().active, c.active) << c.learned;
        // The row has no parent and is never shown, so visibility is asked relative to the row
        // itself.
        EXPECT_EQ(row.forgetButton()->isVisibleTo(&row), c.forget) << c.learned;
        EXPECT_EQ(row.countText()->text().toStdString(), c.text);
    }
    row.forgetButton()->click();
    EXPECT_EQ(f.model->styleCount(), 0);
    EXPECT_EQ(row.countText()->text().toStdString(), cases[0].text);
    EXPECT_FALSE(row.forgetButton()->isVisibleTo(&row));

    InspectorFixture none("", false);
    MyStyleRow idle(*none.model);
    // Five is above the three needed, so the button looks active, yet it stays disabled because
    // there is no photo to apply the style to. Active and enabled are separate states.
    none.model->setStyleCount(5);
    EXPECT_FALSE(idle.button()->isEnabled()) << "no current photo";
    EXPECT_TRUE(idle.button()->buttonStyle().active);
}

TEST(MatchLookMenu, ListsTheOtherPhotosUpToThirtyThenTheFileChoice) {
    InspectorFixture f;
    const auto folder = freshFolder("more");
    std::vector<std::filesystem::path> more;
    // Starting at 100 keeps all numbers at three digits, m100 to m131, so that sorting by name and
    // by number gives the same order.
    for (int i = 0; i < 32; ++i) more.push_back(copyInto(samplePhoto(), folder, std::string("m").append(std::to_string(100 + i)).append(".jpg")));
    // The twin comes last in the list passed to open(), yet both m100.jpg entries are expected in
    // the menu. The first thirty in the order of opening would leave it out.
    more.push_back(copyInto(samplePhoto(), freshFolder("twin"), "m100.jpg"));
    f.model->open(more);
    settle(*f.model);
    ASSERT_EQ(f.model->photos().size(), 34u);

    MatchLookMenu button(*f.model);
    EXPECT_TRUE(button.isEnabled());
    // Built without a parent, the menu has no Qt owner, so the unique_ptr has to delete it.
    std::unique_ptr<QMenu> menu(button.buildMenu(nullptr));
    QStringList titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) titles << a->text();
    // There are 34 photos: the fixture's own, 32 numbered copies and the twin. Without the current
    // one 33 are left, the menu stops at 30, and the file choice makes 31. Separators were skipped
    // above because they are actions too.
    ASSERT_EQ(titles.size(), 31);
    EXPECT_EQ(titles.front(), "m100.jpg") << "the current photo is never listed";
    EXPECT_EQ(titles.count("m100.jpg"), 2) << "same names in two folders are two items";
    EXPECT_EQ(titles.back(), "Choose a Photo File…");
    EXPECT_EQ(button.toolTip(), "Copy the tone and color of another photo onto this one, as an adjustable look");

    InspectorFixture single;
    MatchLookMenu only(*single.model);
    std::unique_ptr<QMenu> one(only.buildMenu(nullptr));
    ASSERT_EQ(one->actions().size(), 1);
    EXPECT_EQ(one->actions()[0]->text(), "Choose a Photo File…");

    InspectorFixture none("", false);
    EXPECT_FALSE(MatchLookMenu(*none.model).isEnabled());
}

// Long names keep the menu and the Looks section to their size; captions
// stay whole and whole names are in the tooltips.
TEST(LooksSection, LongNamesGiveWayInTheirMiddle) {
    InspectorFixture f;
    // The name has 160 characters: long enough to need shortening, but below the 255 that common
    // file systems allow for one name.
    const std::string longName = "m_" + std::string(150, 'q') + "_end.jpg";
    f.model->open({copyInto(samplePhoto(), freshFolder("more"), longName)});
    settle(*f.model);
    MatchLookMenu button(*f.model);
    std::unique_ptr<QMenu> menu(button.buildMenu(nullptr));
    QAction* item = nullptr;
    // The item's text is shortened, so only the tooltip still holds the full name to search by.
    for (QAction* a : menu->actions())
        if (a->toolTip().toStdString() == longName) item = a;
    ASSERT_TRUE(item);
    // The cut is in the middle, so the end of the name with its extension survives.
    EXPECT_TRUE(item->text().endsWith("_end.jpg"));
    EXPECT_LE(QFontMetrics(menu->font()).horizontalAdvance(item->text()), MatchLookMenu::matchMenuNameWidth);
    // The allowance of 200 on top of the name width leaves room for the menu's own margins and for
    // the file choice item.
    EXPECT_LT(menu->sizeHint().width(), MatchLookMenu::matchMenuNameWidth + 200);

    Look mine("A look named at great length " + std::string(120, 'z'), {RecipeGroup::light}, EditRecipe());
    f.model->setUserLooks({mine});
    f.model->applyLook(mine);
    f.view->show();
    // The labels are shortened to the width they are given, so the window has to be really on
    // screen and laid out before their shown text and position mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view.get()));
    InspectorSection* looks = f.view->section("looks");
    CapsLabel* applied = nullptr;
    for (CapsLabel* label : looks->findChildren<CapsLabel*>())
        if (label->shownText() == "APPLIED") applied = label;
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->fittedText(), "APPLIED");
    bool named = false;
    for (MiddleElidedLabel* l : looks->findChildren<MiddleElidedLabel*>()) {
        if (l->toolTip().toStdString() != mine.name || !shows(l)) continue;
        named = true;
        // The character is the single ellipsis sign, which proves that the name was actually
        // shortened and did not simply fit.
        EXPECT_TRUE(l->shownText().contains(QChar(0x2026)));
        // This maps the label's right edge into the section's coordinates. Checking the label's
        // width alone would miss one that is narrow enough but pushed out over the edge.
        EXPECT_LE(l->mapTo(looks, QPoint(l->width(), 0)).x(), looks->width());
    }
    EXPECT_TRUE(named);

    // A short name is drawn whole.
    f.model->applyLook(HouseLooks::all().front());
    QCoreApplication::processEvents();
    // Starting from false makes the test fail as well when no visible label carries the look's
    // name.
    bool whole = false;
    for (MiddleElidedLabel* l : looks->findChildren<MiddleElidedLabel*>())
        if (shows(l) && l->text().toStdString() == HouseLooks::all().front().name)
            whole = l->shownText() == l->text();
    EXPECT_TRUE(whole);
}

TEST(LooksSection, GridAppliedLookAndLut) {
    InspectorFixture f;
    // The name would come first in alphabetical order, so finding it last shows that the user's
    // looks are placed after the built-in ones and not sorted in among them.
    Look mine("Aardvark", {RecipeGroup::light}, EditRecipe());
    f.model->setUserLooks({mine});
    InspectorSection* looks = f.view->section("looks");
    auto tiles = looks->findChildren<LookTile*>();
    std::vector<std::string> names;
    for (LookTile* t : tiles)
        if (shows(t)) names.push_back(t->look().name);
    ASSERT_EQ(names.size(), HouseLooks::all().size() + 1);
    EXPECT_EQ(names.back(), "Aardvark") << "the user's looks follow the built-in ones";
    EXPECT_FALSE(shows(findSlider(looks, "Look strength"))) << "no strength slider without a look";
    EXPECT_FALSE(shows(findSlider(looks, "LUT amount")));

    const Look& first = HouseLooks::all().front();
    f.model->applyLook(first);
    EXPECT_TRUE(shows(findSlider(looks, "Look strength")));
    EXPECT_TRUE(hasText(looks, QString::fromStdString(first.name)));
    EXPECT_EQ(findSlider(looks, "Look strength")->value(), 100);
    // The exposure is changed by hand while the look is on. Removing the look must clear only the
    // look and leave this 0.4 in the recipe.
    writeField(*f.model, &EditRecipe::exposure, 0.4);
    for (IconButton* b : looks->findChildren<IconButton*>())
        if (b->toolTip() == "Remove look (your own edits stay)") b->click();
    EXPECT_FALSE(f.model->recipe().look.has_value());
    EXPECT_EQ(f.model->recipe().exposure, 0.4);
    EXPECT_FALSE(shows(findSlider(looks, "Look strength")));

    EditRecipe r = f.model->recipe();
    // The test never creates this file: the row takes its name from the last part of the path, and
    // that is all that is checked here.
    r.lutPath = "/some/folder/Film Stock 01.cube";
    r.lutAmount = 70;
    f.model->setRecipe(r);
    EXPECT_TRUE(shows(findSlider(looks, "LUT amount")));
    bool named = false;
    for (QLabel* l : looks->findChildren<QLabel*>())
        if (l->toolTip() == "Film Stock 01.cube" && shows(l)) named = true;
    EXPECT_TRUE(named);
    for (IconButton* b : looks->findChildren<IconButton*>())
        if (b->toolTip() == "Remove LUT") b->click();
    EXPECT_FALSE(f.model->recipe().lutPath.has_value());
    // Removing the LUT clears its path but not the amount, so 70 is still in the recipe
    // afterwards.
    EXPECT_EQ(f.model->recipe().lutAmount, 70);
}

// A loaded LUT is named as the user chose it (not by its stored copy's
// name), "Load .cube" stays offered to replace it, and a LUT that can't be
// applied says so with its reason.
TEST(LooksSection, TheLutRowNamesTheUsersFileAndSaysWhenItCantBeUsed) {
    InspectorFixture f;
    f.openOnly({"looks"});
    InspectorSection* looks = f.view->section("looks");
    const auto folder = freshFolder("luts");
    // The stored name has eight characters and a dash in front of the user's own name. The row is
    // expected to drop that prefix and show "teal_lows_orange_highs_33.cube".
    const auto stored = folder / "EAD13E96-teal_lows_orange_highs_33.cube";
    // A cube of size 2 needs 2 × 2 × 2 = 8 lines of three values, with red changing fastest. Each
    // line here equals its own grid position, so this LUT leaves colors unchanged.
    ASSERT_TRUE(writeFileAtomically(stored, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"));
    const auto huge = folder / "0F1E2D3C-huge_values.cube";
    // The same cube with a single entry of a million. Its line count and layout are still right,
    // so it is the value that gets it refused and not the format.
    ASSERT_TRUE(writeFileAtomically(huge, "LUT_3D_SIZE 2\n0 0 0\n1e6 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"));
    auto* load = [&]() -> QAbstractButton* {
        for (QAbstractButton* b : looks->findChildren<QAbstractButton*>())
            if (b->text() == "Load .cube") return b;
        return nullptr;
    }();
    ASSERT_TRUE(load);
    auto* problem = looks->findChild<QLabel*>("lutProblem");
    ASSERT_TRUE(problem);
    // Returns the first visible name ending in ".cube", or an empty string if there is none, so a
    // missing row fails the comparison.
    const auto shownName = [&] {
        for (MiddleElidedLabel* l : looks->findChildren<MiddleElidedLabel*>())
            if (shows(l) && l->text().endsWith(".cube")) return l->text();
        return QString();
    };

    EditRecipe r = f.model->recipe();
    r.lutPath = stored.string();
    f.model->setRecipe(r);
    ASSERT_TRUE(settle(*f.model));
    EXPECT_EQ(shownName(), "teal_lows_orange_highs_33.cube");
    EXPECT_TRUE(shows(load)) << "another LUT can be loaded in its place";
    EXPECT_FALSE(shows(problem));
    EXPECT_FALSE(f.model->lutProblem());
    for (CapsLabel* c : looks->findChildren<CapsLabel*>()) {
        if (c->shownText() == "YOUR LUT") {
            // With the minimum size equal to the preferred one, a layout has no room to squeeze
            // the caption, so a long file name beside it has to give way instead.
            EXPECT_EQ(c->minimumSizeHint(), c->sizeHint()) << "the caption stays whole";
        }
    }

    r.lutPath = huge.string();
    f.model->setRecipe(r);
    // The problem is read only after the model has settled, because the result of loading the LUT
    // need not be there when setRecipe() returns.
    ASSERT_TRUE(settle(*f.model));
    EXPECT_EQ(shownName(), "huge_values.cube");
    ASSERT_TRUE(f.model->lutProblem());
    EXPECT_TRUE(shows(problem));
    EXPECT_TRUE(problem->text().contains("its values can't be colours")) << problem->text().toStdString();
    ASSERT_TRUE(f.model->exportMessage());
    EXPECT_NE(f.model->exportMessage()->find("huge_values.cube"), std::string::npos) << "said in the strip too";

    // Shown again when the photo is shown again.
    f.model->setExportMessage(std::nullopt);
    const Uuid id = f.photo()->id;
    f.model->setCurrentID(std::nullopt);
    f.model->select(id);
    ASSERT_TRUE(settle(*f.model));
    EXPECT_TRUE(f.model->lutProblem());
    EXPECT_TRUE(f.model->exportMessage());

    r.lutPath.reset();
    f.model->setRecipe(r);
    // There is no settle() here: taking the LUT out of the recipe has to clear the problem at
    // once.
    EXPECT_FALSE(f.model->lutProblem());
    EXPECT_FALSE(shows(problem));
}

TEST(WhiteBalanceSection, EyedropperAndNeutralFinderToggle) {
    InspectorFixture f;
    auto* dropper = f.view->section("wb")->findChild<IconButton*>("eyedropper");
    auto* finder = f.view->section("wb")->findChild<IconButton*>("neutralFinder");
    ASSERT_TRUE(dropper && finder);
    dropper->click();
    EXPECT_TRUE(f.model->eyedropper());
    EXPECT_TRUE(dropper->isActive());
    dropper->click();
    EXPECT_FALSE(f.model->eyedropper());
    EXPECT_FALSE(dropper->isActive());
    finder->click();
    EXPECT_TRUE(f.model->neutralFinder());
    EXPECT_TRUE(finder->isActive());
}

TEST(MasksSection, AddButtonsIntroAndOneEditorPerLayer) {
    InspectorFixture f;
    // Without a person found the People button would be disabled, and click() on a disabled button
    // does nothing.
    f.setFindings({.person = true});
    f.openOnly({"masks"});
    InspectorSection* masks = f.view->section("masks");
    const QString intro = "Add a mask to brighten a subject, calm a background or deepen a sky (made on this "
                          "computer), or place a radial or linear gradient by hand.";
    EXPECT_TRUE(hasText(masks, intro));
    GlassButton* people = addButton(*f.view, MaskKind::person);
    EXPECT_EQ(people->text(), "+ People");
    EXPECT_EQ(people->toolTip(), "Add a people mask");

    people->click();
    addButton(*f.view, MaskKind::radial)->click();
    EXPECT_FALSE(hasText(masks, intro));
    // The list is gathered anew on each call, because editors come and go with their layers. It is
    // sorted by y because the order of findChildren() need not be the order on screen.
    auto editors = [&] {
        std::vector<MaskLayerEditor*> shown;
        for (auto* e : masks->findChildren<MaskLayerEditor*>())
            if (shows(e)) shown.push_back(e);
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return shown;
    };
    // The sorting by y needs real positions, so the view is shown and pending layout work is run
    // first.
    f.view->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(editors().size(), 2u);
    EXPECT_EQ(editors()[0]->kind(), MaskKind::person);
    EXPECT_EQ(editors()[1]->kind(), MaskKind::radial);

    editors()[0]->deleteButton()->click();
    // After the first deletion the radial layer's editor is the first one left, so the same index
    // now reaches the second layer.
    editors()[0]->deleteButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(editors().empty());
    EXPECT_TRUE(hasText(masks, intro));
}

TEST(MaskLayerEditor, HeaderButtonsOverlayAndBrushBlock) {
    InspectorFixture f;
    EditRecipe r;
    r.masks = {MaskLayer(MaskKind::radial), MaskLayer(MaskKind::brush)};
    f.model->setRecipe(r);
    // The editors find their layers by id and not by position, so they still refer to the right
    // layer when another one is removed.
    const Uuid radialID = r.masks[0].id, brushID = r.masks[1].id;
    // They are declared after the fixture and so are destroyed before it, while the model they
    // refer to still exists.
    MaskLayerEditor radial(*f.model, radialID), brush(*f.model, brushID);

    // The eye: one layer's overlay at a time, with the gold frame.
    EXPECT_EQ(radial.overlayButton()->toolTip(), "Show the mask and its handles on the photo");
    EXPECT_EQ(brush.overlayButton()->toolTip(), "Show mask in gold");
    radial.overlayButton()->click();
    EXPECT_EQ(f.model->overlayMask(), radialID);
    EXPECT_TRUE(radial.isFramed());
    EXPECT_EQ(radial.overlayButton()->symbol(), "eye.fill");
    // The model holds a single overlay id, so choosing the brush takes it from the radial layer,
    // whose frame and icon must follow although its own button was not clicked. Clicking the
    // brush's button once more clears the id.
    brush.overlayButton()->click();
    EXPECT_EQ(f.model->overlayMask(), brushID);
    EXPECT_FALSE(radial.isFramed());
    EXPECT_EQ(radial.overlayButton()->symbol(), "eye");
    brush.overlayButton()->click();
    EXPECT_FALSE(f.model->overlayMask());

    // Invert and on/off flip the layer and keep its values.
    radial.invertButton()->click();
    EXPECT_TRUE(f.model->recipe().masks[0].invert);
    EXPECT_TRUE(radial.invertedLabel()->isVisibleTo(&radial));
    EXPECT_EQ(radial.invertedLabel()->shownText(), "INVERTED");
    radial.enabledButton()->click();
    EXPECT_FALSE(f.model->recipe().masks[0].enabled);
    EXPECT_EQ(radial.enabledButton()->symbol(), "square");
    EXPECT_EQ(radial.geometryHelp()->text(),
              "Drag the center dot to move it and the hollow dots to resize. Invert to edit everything outside.");

    // The brush block: the shared paint/erase choice, the stroke count and
    // Clear.
    ASSERT_TRUE(brush.brushModePicker() && brush.strokeCount() && brush.clearButton());
    // A brush layer has no handles to explain, so its editor has no help label at all and the
    // accessor gives null.
    EXPECT_EQ(brush.geometryHelp(), nullptr);
    EXPECT_EQ(brush.strokeCount()->shownText(), "0 STROKES");
    EXPECT_FALSE(brush.clearButton()->isEnabled());
    f.model->beginBrushStroke(brushID, false, {0.5, 0.5});
    // One stroke takes the singular, while none and three take the plural. Each beginBrushStroke()
    // adds a stroke at once, without waiting for it to end.
    EXPECT_EQ(brush.strokeCount()->shownText(), "1 STROKE");
    f.model->beginBrushStroke(brushID, false, {0.4, 0.5});
    f.model->beginBrushStroke(brushID, false, {0.3, 0.5});
    EXPECT_EQ(brush.strokeCount()->shownText(), "3 STROKES");
    brush.clearButton()->click();
    EXPECT_TRUE(f.model->recipe().masks[1].strokes.empty());
    // The signal is sent directly in place of a click on the picker. Index 1 means erase, and the
    // picker must then show the choice held in the model.
    emit brush.brushModePicker()->chosen(1);
    EXPECT_TRUE(f.model->brushErase());
    EXPECT_EQ(brush.brushModePicker()->current(), 1);

    // Deleting the shown layer hides its overlay before the layer goes.
    f.model->setOverlayMask(brushID);
    // It starts out as the brush's id and is overwritten only when the recipe changes. If the
    // signal never came, or came while the overlay was still set, the check below would fail.
    std::optional<Uuid> overlayWhenRemoved = brushID;
    QObject::connect(f.model.get(), &AppModel::recipeChanged, &brush,
                     [&] { overlayWhenRemoved = f.model->overlayMask(); });
    brush.deleteButton()->click();
    EXPECT_EQ(f.model->recipe().masks.size(), 1u);
    EXPECT_FALSE(overlayWhenRemoved.has_value());
    EXPECT_TRUE(brush.isHidden()) << "draws nothing without its layer";
    f.model->setOverlayMask(radialID);
    EXPECT_EQ(layerValue(f.model->recipe(), brushID, &MaskLayer::exposure), 0) << "a missing layer reads 0";
    EXPECT_FALSE(setLayerValue(*f.model, brushID, &MaskLayer::exposure, 1)) << "and takes no writes";
}

TEST(VersionsSection, SaveCompareDeleteAndHistory) {
    InspectorFixture f;
    f.openOnly({"versions"});
    auto* versions = static_cast<VersionsSection*>(f.view->section("versions"));
    ASSERT_TRUE(versions->nameField());
    EXPECT_EQ(versions->nameField()->placeholderText(), "Version name");
    // A fresh photo has a single history row, "Opened", and as the current state it is light gold.
    ASSERT_EQ(versions->historyRows().size(), 1u);
    EXPECT_EQ(versions->historyRows()[0]->text(), "Opened");
    EXPECT_EQ(versions->historyRows()[0]->color(), Palette::goldLight());

    // The spaces around the name are there to be trimmed: the saved version is called "Portrait".
    // The field is emptied after saving.
    versions->nameField()->setText("  Portrait  ");
    versions->saveButton()->click();
    EXPECT_TRUE(versions->nameField()->text().isEmpty());
    ASSERT_EQ(f.model->versions().size(), 1u);
    EXPECT_EQ(f.model->versions()[0].name, "Portrait");
    EXPECT_EQ(versions->versionRows().size(), 1u);
    EXPECT_FALSE(versions->compareOriginalButton()->isVisibleTo(versions));

    // The row and its button are looked up on each use, so no pointer is kept across a change that
    // may rebuild the rows.
    auto rowButton = [&](size_t row, const char* name) {
        return versions->versionRows()[row]->findChild<IconButton*>(name);
    };
    rowButton(0, "compare")->click();
    EXPECT_EQ(f.model->compare(), CompareMode::split);
    EXPECT_TRUE(rowButton(0, "compare")->isActive());
    EXPECT_TRUE(versions->compareOriginalButton()->isVisibleTo(versions));
    // A second click lets go of the version but stays in the split view. The button for going back
    // to the original is then hidden, as it is offered only while a version is being compared.
    rowButton(0, "compare")->click();
    EXPECT_FALSE(f.model->compareVersion());
    EXPECT_EQ(f.model->compare(), CompareMode::split);
    EXPECT_FALSE(versions->compareOriginalButton()->isVisibleTo(versions));

    // Three steps: the newest is light gold, "Start" closes the list.
    for (double v : {10.0, 20.0, 30.0}) {
        f.clock.advance(1);
        writeField(*f.model, &EditRecipe::contrast, v);
    }
    QCoreApplication::processEvents();
    // Three writes and the opening state make four rows, newest first, so index 3 is the start.
    ASSERT_EQ(versions->historyRows().size(), 4u);
    EXPECT_EQ(versions->historyRows()[0]->color(), Palette::goldLight());
    EXPECT_EQ(versions->historyRows()[1]->color(), withOpacity(Palette::ivory(), 0.8));
    EXPECT_EQ(versions->historyRows()[3]->text(), "Start");
    EXPECT_EQ(versions->historyRows()[1]->toolTip(), "Go back to this step");
    // Going back to the start sets contrast to 0 and adds a row on top, giving five. The three
    // steps after the start are kept, so they can still be returned to.
    versions->historyRows()[3]->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model->recipe().contrast, 0);
    EXPECT_EQ(versions->historyRows().size(), 5u) << "going back adds a step";

    rowButton(0, "delete")->click();
    EXPECT_TRUE(f.model->versions().empty());
    EXPECT_TRUE(versions->versionRows().empty());
}

TEST(VersionsSection, ReturnInTheNameFieldSaves) {
    InspectorFixture f;
    f.openOnly({"versions"});
    auto* versions = static_cast<VersionsSection*>(f.view->section("versions"));
    ASSERT_TRUE(versions->nameField());
    versions->nameField()->setText("Evening");
    QTest::keyClick(versions->nameField(), Qt::Key_Return);
    ASSERT_EQ(f.model->versions().size(), 1u);
    EXPECT_EQ(f.model->versions()[0].name, "Evening");
    EXPECT_TRUE(versions->nameField()->text().isEmpty());
    versions->nameField()->setText("Night");
    // Qt reports the main Return key and the Enter key of the number pad as two different keys, so
    // both are tried.
    QTest::keyClick(versions->nameField(), Qt::Key_Enter);
    ASSERT_EQ(f.model->versions().size(), 2u);
    EXPECT_EQ(f.model->versions()[1].name, "Night");
}

TEST(VersionsSection, DatesShowDayMonthYearAndTime) {
    // 2021-02-13 19:29 UTC as seconds since 2001-01-01.
    const QString text = versionDateText(634937340);
    EXPECT_TRUE(text.contains("2021")) << text.toStdString();
    EXPECT_TRUE(text.contains("Feb")) << text.toStdString();
    EXPECT_FALSE(text.contains(":00:")) << "no seconds: " << text.toStdString();
}

} // namespace
