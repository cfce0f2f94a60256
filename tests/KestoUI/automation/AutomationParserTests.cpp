/*
 * Checks the parsers that turn scripted-mode text into numbers, setting lists, names, window sizes
 * and switches, and the escaping of text for result lines. Settings take two steps: text is split
 * into key and number pairs, which are then written to a recipe or to its last mask layer, and
 * unknown keys go to a line printer that the tests collect. In the tables an empty optional means
 * that the text is refused.
 */
#include "KestoUI/automation/AutomationParsers.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/widgets/OutputLine.h"

#include "KestoCore/recipe/HouseLooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kesto;
using namespace kesto::ui;

// Names in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The printer keeps a pointer to this object, which must therefore stay in place for as long as
// the printer is used.
struct Printed {
    QStringList lines;
    LinePrinter printer() {
        return [this](const QString& line) { lines << line; };
    }
};

} // namespace

TEST(AutomationParsers, ParseDoubleReadsTheWholeTextInTheCLocale) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Nothing is trimmed and the whole text must be a number, so "1.5 " and "2deg" are refused. A
    // comma is no decimal point, hexadecimal is read (0x10 is 16), and digits of other scripts are
    // not.
    const Case cases[] = {
        {"1.5", 1.5},    {"-2.5", -2.5},      {"+3", 3},         {"1.5e2", 150},     {"0x10", 16},
        {".5", 0.5},     {"1.", 1},           {"1.5 ", {}},      {" 1.5", {}},       {"\t1", {}},
        {"\n1", {}},     {"1,5", {}},         {"", {}},          {"abc", {}},        {"2deg", {}},
        {"1.5.1", {}},   {"--5", {}},         {"\u0661", {}},    {"1\u00a0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDouble(QString::fromUtf8(c.text)), c.value);
    }
    // The infinity and not-a-number forms read, and no number that reaches
    // the model may be one of them.
    EXPECT_EQ(parseDouble("inf"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseDouble("-Infinity"), -std::numeric_limits<double>::infinity());
    // Must hold before the next line dereferences the value. That line uses isnan because
    // not-a-number is unequal even to itself.
    ASSERT_TRUE(parseDouble("nan"));
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    // "1e999" looks like an ordinary number but is too large for a double, so it belongs with the
    // infinities.
    for (const char* text : {"inf", "-inf", "nan", "NAN(1)", "1e999"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseFiniteDouble(text), std::nullopt);
    }
    EXPECT_EQ(parseFiniteDouble("-0.25"), -0.25);
}

TEST(AutomationParsers, ParseDecimalIntTakesASignAndDigitsWithinSixtyFourBits) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    };
    // Both ends of the 64-bit range are read, and one step beyond either gives nothing instead of
    // the nearest limit. A leading zero does not mean octal: "007" is 7.
    const Case cases[] = {
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", {}},
        {"-9223372036854775809", {}},
        {"99999999999999999999999", {}},
        {"3.0", {}},
        {"0x10", {}},
        {"", {}},
        {"+", {}},
        {"-", {}},
        {" 7", {}},
        {"7 ", {}},
        {"1e3", {}},
        {"\u0663", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalInt(QString::fromUtf8(c.text)), c.value);
    }
}

TEST(AutomationParsers, SettingPairsDropWhatIsNotOneKeyAndOneFiniteNumber) {
    struct Case {
        const char* text;
        std::vector<SettingPair> pairs;
    };
    // Commas separate the pairs, and empty pieces vanish on both levels, so "exposure==0.5" still
    // has two parts while "a=1=2" has three and is dropped. Spaces, tabs and the wider Unicode
    // spaces are trimmed, but a line break stays part of the key. A repeated key is kept twice, in
    // order, and a number that is not finite drops its pair.
    const Case cases[] = {
        {"exposure=0.5,contrast=20", {{"exposure", 0.5}, {"contrast", 20}}},
        {"exposure = 0.5", {{"exposure", 0.5}}},
        {"exposure==0.5", {{"exposure", 0.5}}},
        {" contrast = 10 ,", {{"contrast", 10}}},
        {",,exposure=1,,", {{"exposure", 1}}},
        {"\texposure\t=\u00a01\u2003", {{"exposure", 1}}},
        {"exposure=0.5,exposure=1", {{"exposure", 0.5}, {"exposure", 1}}},
        {"exposure,=0.5,a=1=2,exposure=high", {}},
        {"exposure=nan,contrast=inf,whites=-inf,blacks=1e999", {}},
        {"exposure\n=1", {{"exposure\n", 1}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSettingPairs(QString::fromUtf8(c.text)), c.pairs);
    }
}

TEST(AutomationParsers, EverySliderKeyWritesItsOwnField) {
    // Each key gets its own value; the recipe must then hold exactly these.
    QStringList pieces;
    double value = 1;
    // Numbers the keys 1, 2, 3 and so on in their listed order, so two swapped fields would show.
    for (const QString& key : sliderSettingKeys()) pieces << key + "=" + QString::number(value++);
    // The recipe needs a look, because "lookAmount" is dropped without one. Its amount starts at
    // 100 and must become 15, the position of that key.
    EditRecipe recipe = Look("Test", {}, EditRecipe()).apply(EditRecipe(), 100);
    Printed printed;
    applySliderSettings(pieces.join(','), recipe, printed.printer());
    EXPECT_TRUE(printed.lines.isEmpty());
    // In the same order as sliderSettingKeys(): the value at index i must be i + 1. A new slider
    // key needs its field at the matching place here.
    const double got[] = {recipe.exposure,
                          recipe.contrast,
                          recipe.highlights,
                          recipe.shadows,
                          recipe.whites,
                          recipe.blacks,
                          recipe.temperature,
                          recipe.tint,
                          recipe.vibrance,
                          recipe.saturation,
                          recipe.richness,
                          recipe.clarity,
                          recipe.texture,
                          recipe.vignette,
                          recipe.look->amount,
                          recipe.gradeShadows.hue,
                          recipe.gradeShadows.amount,
                          recipe.gradeMidtones.hue,
                          recipe.gradeMidtones.amount,
                          recipe.gradeHighlights.hue,
                          recipe.gradeHighlights.amount};
    // A key added without its field here fails at this point, before the loop pairs values with
    // the wrong names.
    ASSERT_EQ(std::size(got), size_t(sliderSettingKeys().size()));
    for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], double(i + 1)) << sliderSettingKeys()[qsizetype(i)].toStdString();
}

TEST(AutomationParsers, SliderSettingsPrintUnknownKeysAndLeaveTheRest) {
    Printed printed;
    EditRecipe recipe;
    // Keys are case-sensitive, so "Exposure" is unknown. The unknown keys on either side of
    // "contrast" do not keep it from being written.
    applySliderSettings("Exposure=0.5,contrast=20,grain=3", recipe, printed.printer());
    EXPECT_EQ(printed.lines, QStringList({"SET: unknown slider Exposure", "SET: unknown slider grain"}));
    EXPECT_EQ(recipe.exposure, 0);
    EXPECT_EQ(recipe.contrast, 20);

    // No look: "lookAmount" is dropped without a line.
    printed.lines.clear();
    EditRecipe plain;
    applySliderSettings("lookAmount=40", plain, printed.printer());
    EXPECT_EQ(plain, EditRecipe());
    EXPECT_TRUE(printed.lines.isEmpty());

    // Values are stored as given: no clamping, no scaling.
    applySliderSettings("exposure=12,contrast=-900", plain, printed.printer());
    EXPECT_EQ(plain.exposure, 12);
    EXPECT_EQ(plain.contrast, -900);
}

TEST(AutomationParsers, MaskSettingsChangeOnlyTheLastLayer) {
    EditRecipe recipe;
    Printed printed;
    // Without a layer nothing happens at all, not even the unknown-key line.
    applyMaskSettingsToLastLayer("feather=40,size=3", recipe, printed.printer());
    EXPECT_EQ(recipe, EditRecipe());
    EXPECT_TRUE(printed.lines.isEmpty());

    // Two layers, so that a change to the wrong one can be seen.
    recipe.masks = {MaskLayer(MaskKind::radial), MaskLayer(MaskKind::sky)};
    const MaskLayer firstBefore = recipe.masks[0];
    applyMaskSettingsToLastLayer(
        "feather=40,size=3,exposure=0.7,contrast=5,temperature=-10,saturation=12,richness=8,amount=50", recipe,
        printed.printer());
    // The unknown key comes second, and the settings after it are still applied.
    EXPECT_EQ(printed.lines, QStringList({"MASK-SET: unknown size"}));
    EXPECT_EQ(recipe.masks[0], firstBefore);
    const MaskLayer& last = recipe.masks[1];
    EXPECT_EQ(last.feather, 40);
    EXPECT_EQ(last.exposure, 0.7);
    EXPECT_EQ(last.contrast, 5);
    EXPECT_EQ(last.temperature, -10);
    EXPECT_EQ(last.saturation, 12);
    EXPECT_EQ(last.richness, 8);
    EXPECT_EQ(last.amount, 50);
}

TEST(AutomationParsers, NamesAreExactWithAccentsInEitherForm) {
    // An aspect answers to its label, such as "16:9", and to its identifier, such as
    // "sixteenNine". "Square" is neither, whereas "Original" is accepted with its capital.
    EXPECT_EQ(cropAspect("1:1"), CropAspect::square);
    EXPECT_EQ(cropAspect("square"), CropAspect::square);
    EXPECT_EQ(cropAspect("16:9"), CropAspect::sixteenNine);
    EXPECT_EQ(cropAspect("sixteenNine"), CropAspect::sixteenNine);
    EXPECT_EQ(cropAspect("Original"), CropAspect::original);
    for (const char* name : {"Square", "SQUARE", "16x9", " 1:1", ""}) EXPECT_EQ(cropAspect(name), std::nullopt) << name;

    EXPECT_EQ(maskKind("sky"), MaskKind::sky);
    EXPECT_EQ(maskKind("person"), MaskKind::person);
    // No plural or capitalized form stands in for a kind's exact name.
    for (const char* name : {"Sky", "people", "People", "sky ", ""}) EXPECT_EQ(maskKind(name), std::nullopt) << name;

    std::vector<Look> looks = HouseLooks::all();
    // A user's look under a built-in name comes after it and is never chosen.
    Look shadow("Ivory", {}, EditRecipe());
    looks.push_back(shadow);
    looks.push_back(Look("Caf\u00e9 Noir", {}, EditRecipe()));
    ASSERT_TRUE(findLook("Ivory", looks));
    // Both entries are called "Ivory", so this flag shows which one was found.
    EXPECT_TRUE(findLook("Ivory", looks)->builtIn);
    EXPECT_EQ(findLook("ivory", looks), std::nullopt);
    // Here the accent is a character of its own after the "e", while the stored name has the
    // single composed letter. The two must compare as equal.
    ASSERT_TRUE(findLook(QString::fromUtf8("Cafe\u0301 Noir"), looks)) << "decomposed é";
    EXPECT_EQ(findLook(QString::fromUtf8("Cafe\u0301 Noir"), looks)->name, "Caf\u00e9 Noir");
    // Only the form of the accent is evened out; leaving it off makes a different name.
    EXPECT_EQ(findLook("Cafe Noir", looks), std::nullopt);
}

TEST(AutomationParsers, ViewWordsAndWindowSizes) {
    EXPECT_EQ(scopeModeFromWord("vector"), ScopeMode::vector);
    EXPECT_EQ(scopeModeFromWord("parade"), ScopeMode::parade);
    // An unknown word is no error: the scope falls back to the histogram and the comparison to
    // off.
    EXPECT_EQ(scopeModeFromWord("Parade"), ScopeMode::histogram);
    EXPECT_EQ(compareModeFromWord("split"), CompareMode::split);
    EXPECT_EQ(compareModeFromWord("side"), CompareMode::sideBySide);
    EXPECT_EQ(compareModeFromWord("sideBySide"), CompareMode::off);

    using Size = std::optional<std::pair<double, double>>;
    struct Case {
        const char* text;
        Size size;
    };
    // The text is split at each lower-case "x", pieces that are not finite numbers fall out, and
    // exactly two must remain. "abcx1480x920" leaves two, "1480x920x3" leaves three and "infx920"
    // only one.
    const Case cases[] = {
        {"1480x920", std::pair{1480.0, 920.0}}, {"1480xx920", std::pair{1480.0, 920.0}},
        {"abcx1480x920", std::pair{1480.0, 920.0}}, {"1480X920", {}}, {"1480x920x3", {}},
        {"1480x", {}}, {"infx920", {}}, {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseWindowSize(c.text), c.size) << c.text;
}

TEST(AutomationArguments, ValuesRunFromTheFirstOccurrenceToTheNextSwitch) {
    // A switch is whatever begins with two hyphens, known or not. That ends the values of the
    // switch before it, so "--rate" followed by "--5" has none.
    const auto args = LaunchArguments::fromCommandLine(
        {"orvane", "--open", "a.jpg", "b.jpg", "--quit", "--size", "800x600", "--straighten", "-5", "--size",
         "10x10", "--rate", "--5", "--set"});
    EXPECT_TRUE(args.isScripted());
    EXPECT_EQ(args.argumentValues("--open"), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_EQ(args.firstArgumentValue("--size"), "800x600") << "only the first occurrence counts";
    EXPECT_EQ(args.firstArgumentValue("--straighten"), "-5") << "one hyphen makes a value";
    EXPECT_EQ(args.firstArgumentValue("--rate"), std::nullopt) << "two hyphens make a switch";
    EXPECT_TRUE(args.hasArgument("--5"));
    EXPECT_EQ(args.firstArgumentValue("--set"), std::nullopt) << "last on the line";
    EXPECT_TRUE(args.argumentValues("--quit").isEmpty());
    EXPECT_TRUE(args.argumentValues("--absent").isEmpty());
    EXPECT_FALSE(args.hasArgument("--tour"));
    // Switches match as a whole; "--tour" is not found inside "--tour-step".
    EXPECT_FALSE(LaunchArguments::fromCommandLine({"orvane", "--tour-step", "3"}).hasArgument("--tour"));

    EXPECT_FALSE(LaunchArguments::fromCommandLine({"--open"}).isScripted()) << "the program path is no argument";
    EXPECT_FALSE(LaunchArguments::fromCommandLine({"orvane", "photo.jpg", "-style", "fusion"}).isScripted());
    // Two bare hyphens are enough to make the command line a scripted one.
    EXPECT_TRUE(LaunchArguments::fromCommandLine({"orvane", "--"}).isScripted());
}

// Text from outside (a feed's version, a file name, a message) can neither
// end a result line nor start a forged one.
TEST(ResultLines, OutsideTextStaysOnItsLine) {
    // A backslash in the text is doubled, so a backslash and an n that were already there cannot
    // be mistaken for an escaped line break. Control characters and the Unicode line and paragraph
    // separators are escaped too, while accents, arrows and dashes pass unchanged.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("UPDATE OFFER: 9\nUI-TEST: ALL PASS"), QStringLiteral("UPDATE OFFER: 9\\nUI-TEST: ALL PASS")},
        {QStringLiteral("a\r\tb"), QStringLiteral("a\\r\\tb")},
        {QStringLiteral("C:\\n"), QStringLiteral("C:\\\\n")},
        {QString(QChar(0)) + QChar(0x1b) + QChar(0x7f) + QChar(0x85), QStringLiteral("\\x00\\x1b\\x7f\\x85")},
        {QString(QChar(0x2028)) + QChar(0x2029), QStringLiteral("\\u2028\\u2029")},
        {QStringLiteral("Café → ünïcode — plain"), QStringLiteral("Café → ünïcode — plain")},
    };
    for (const auto& [text, line] : cases) {
        EXPECT_EQ(singleLine(text), line);
        EXPECT_FALSE(singleLine(text).contains(u'\n'));
    }
}
