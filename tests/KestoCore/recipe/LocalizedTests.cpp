#include "KestoCore/recipe/AppPaths.h"
#include "KestoCore/recipe/Localized.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kesto;

class LocalizedText : public ::testing::Test {
protected:
    void TearDown() override {
        Localization::setTable({});
        Localization::setLocale("C");
    }
};

TEST_F(LocalizedText, MissingKeyIsItsOwnText) {
    EXPECT_EQ(L("Edit"), "Edit");
    EXPECT_EQ(LF("No such key %ld", 3), "No such key 3");
}

TEST_F(LocalizedText, FormatsIntegersTextsAndLiteralPercent) {
    EXPECT_EQ(LF("Look strength %ld%%", 80), "Look strength 80%");
    EXPECT_EQ(LF("Matched to %@", std::string("IMG_1.JPG")), "Matched to IMG_1.JPG");
    EXPECT_EQ(LF("Exposure %+.2f EV", 0.4), "Exposure +0.40 EV");
    EXPECT_EQ(LF("%2$@ before %1$@", "b", "a"), "a before b");
}

TEST_F(LocalizedText, CommaLocaleWritesComma) {
    Localization::setLocale("de_DE.UTF-8");
    EXPECT_EQ(LF("Exposure %.1f", 1.5), "Exposure 1,5");
    EXPECT_EQ(LF("Count %ld", 1500), "Count 1500");
    Localization::setLocale("en_US.UTF-8");
    EXPECT_EQ(LF("Exposure %.1f", 1.5), "Exposure 1.5");
}

TEST_F(LocalizedText, TranslationIsUsedAndBadTranslatedFormatFallsBack) {
    Localization::setTable({{"Edit", "Bearbeiten"},
                            {"Look strength %ld%%", "Look-Stärke %@"},   // wrong type
                            {"Matched to %@", "Angeglichen an %@ %@"}, // too many
                            {"Count %ld", "Anzahl %c"},                 // a character, not a number
                            {"Saved %ld", "Gespeichert %ld"}});
    EXPECT_EQ(L("Edit"), "Bearbeiten");
    EXPECT_EQ(LF("Saved %ld", 2), "Gespeichert 2");
    EXPECT_EQ(LF("Look strength %ld%%", 80), "Look strength 80%");
    EXPECT_EQ(LF("Matched to %@", "x"), "Matched to x");
    EXPECT_EQ(LF("Count %ld", 65), "Count 65");
    // Arguments that fit neither the translation nor the key: the key, unformatted.
    EXPECT_EQ(LF("Saved %ld", "text"), "Saved %ld");
    EXPECT_EQ(LF("Trailing %"), "Trailing %");
}

TEST(AppPathsTest, SupportFolderLivesUnderXdgDataHome) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg, nullptr);
    const auto& support = AppPaths::support();
    EXPECT_EQ(support, std::filesystem::path(xdg) / "Tarnholm Orvane");
    EXPECT_TRUE(std::filesystem::is_directory(support));
    EXPECT_EQ(&AppPaths::support(), &support);
}
