/*
 * Checks how a look is saved from the current edit: which recipe groups start ticked, how the name
 * is trimmed and when saving is allowed. The first two tests call startingLookGroups and
 * trimmedLookName directly. The others drive a SaveLookSheet with keys and clicks, then read the
 * model's userLooks to see what was stored.
 */
#include "SheetTestSupport.h"

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/window/SaveLookSheet.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;
using kesto::test::SheetModel;

// Edited colour groups win: exposure with saturation gives presence alone, and light is dropped.
// With no colour group edited, the other edited groups are taken, so exposure with temperature
// gives light and whiteBalance. Masks and heal spots never count by themselves.
TEST(SaveLookSheet, StartingGroups) {
    using G = RecipeGroup;
    // Also the fallback when nothing that counts was edited.
    const RecipeGroupSet colourGroups = {G::curve, G::colorMixer, G::grading, G::presence};
    struct Case {
        const char* what;
        std::function<void(EditRecipe&)> edit;
        RecipeGroupSet expected;
    };
    const std::vector<Case> cases = {
        {"unedited", [](EditRecipe&) {}, colourGroups},
        {"exposure alone", [](EditRecipe& r) { r.exposure = 0.5; }, {G::light}},
        {"exposure and white balance", [](EditRecipe& r) { r.exposure = 0.5; r.temperature = 10; },
         {G::light, G::whiteBalance}},
        {"exposure and saturation", [](EditRecipe& r) { r.exposure = 0.5; r.saturation = 20; }, {G::presence}},
        {"a mask alone", [](EditRecipe& r) { r.masks.emplace_back(MaskKind::radial); }, colourGroups},
        {"a mask and a vignette", [](EditRecipe& r) { r.masks.emplace_back(MaskKind::radial); r.vignette = -30; },
         {G::effects}},
        {"a heal spot alone", [](EditRecipe& r) { r.spots.emplace_back(0.5, 0.5, 0.4, 0.4, 0.02); }, colourGroups},
        {"a heal spot and a vignette",
         [](EditRecipe& r) {
             r.spots.emplace_back(0.5, 0.5, 0.4, 0.4, 0.02);
             r.vignette = -30;
         },
         {G::effects}},
    };
    for (const Case& c : cases) {
        EditRecipe recipe;
        c.edit(recipe);
        EXPECT_EQ(startingLookGroups(recipe), c.expected) << c.what;
    }
}

TEST(SaveLookSheet, NamesAreTrimmedOfSpacesAndTabsOnly) {
    // The no-break, em, ideographic and thin spaces go from the ends like plain ones; a newline
    // stays, and so do the spaces inside "A  B".
    const std::vector<std::pair<QString, QString>> cases = {
        {"  Warm film\t", "Warm film"},
        {QString::fromUtf8("\u00a0Matte\u2003\u3000"), "Matte"},
        {" \t \u2009", ""},
        {"Night\n", "Night\n"},
        {"\tA  B\t", "A  B"},
        {"", ""},
    };
    for (const auto& [name, trimmed] : cases) EXPECT_EQ(trimmedLookName(name), trimmed) << name.toStdString();
}

TEST(SaveLookSheet, SavesTheTrimmedNameAndTickedGroups) {
    SheetModel model;
    const size_t looksBefore = model->userLooks().size();
    SaveLookSheet sheet(*model);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.groups(), (RecipeGroupSet{RecipeGroup::curve, RecipeGroup::colorMixer, RecipeGroup::grading,
                                              RecipeGroup::presence}));
    EXPECT_TRUE(sheet.groupBox(RecipeGroup::grading)->isChecked());
    EXPECT_FALSE(sheet.groupBox(RecipeGroup::masks)->isChecked());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());

    QTest::keyClicks(sheet.nameField(), "   ");
    EXPECT_FALSE(sheet.saveButton()->isEnabled()) << "a blank name";
    // Return must not get round the disabled button, so the number of looks stays the same.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(model->userLooks().size(), looksBefore);

    // The three blanks typed before are still in the field, so the stored name "Soft" shows
    // trimming at both ends.
    QTest::keyClicks(sheet.nameField(), "Soft\t ");
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // Unticks the four starting groups. A good name isn't enough without a group.
    for (RecipeGroup g : {RecipeGroup::curve, RecipeGroup::colorMixer, RecipeGroup::grading, RecipeGroup::presence})
        sheet.groupBox(g)->click();
    EXPECT_FALSE(sheet.saveButton()->isEnabled()) << "no group ticked";
    sheet.groupBox(RecipeGroup::masks)->click();
    sheet.groupBox(RecipeGroup::light)->click();
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    // Created before the key press, since a spy records only signals sent after it exists.
    QSignalSpy finished(&sheet, &QDialog::finished);
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(model->userLooks().size(), looksBefore + 1);
    const Look& look = model->userLooks().back();
    EXPECT_EQ(look.name, "Soft");
    EXPECT_EQ(look.groups, (RecipeGroupSet{RecipeGroup::light, RecipeGroup::masks}));

    // The same name again is a second look.
    SaveLookSheet again(*model);
    // A new sheet starts with the colour groups ticked, so a name is all it needs.
    again.nameField()->setText("Soft");
    again.saveButton()->click();
    EXPECT_EQ(model->userLooks().size(), looksBefore + 2);
}

TEST(SaveLookSheet, EscapeCancels) {
    SheetModel model;
    SaveLookSheet sheet(*model);
    // With a usable name in place, only the cancelling itself can explain why no look is stored.
    sheet.nameField()->setText("Kept?");
    QSignalSpy finished(&sheet, &QDialog::finished);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    EXPECT_TRUE(model->userLooks().empty());
}
