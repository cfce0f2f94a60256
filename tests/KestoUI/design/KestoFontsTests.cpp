/*
 * Checks which font faces KestoFonts names, registers and falls back to, and which glyphs end up
 * on the screen. Registered fonts belong to the whole process, so tests that remove or add some
 * hold a FontsRestored guard, and the others rely on the program's fonts being in place when they
 * start. The last two tests lay out text with QTextLayout and compare the glyphs it chose with
 * what QRawFont reports for the same font.
 */
#include "KestoUI/design/KestoFonts.h"

#include "support/TestSupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <filesystem>

using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

const fs::path fontsFolder() { return KestoFonts::resourcesFolder() / "Fonts"; }

// Leaves the process with the program's own fonts registered again, whatever
// a test removed.
struct FontsRestored {
    // Runs on an early return from a failed ASSERT too, so later tests are not affected.
    // Everything is removed first so that fonts a test added from its own folder go as well,
    // before the program's fonts are registered again.
    ~FontsRestored() {
        QFontDatabase::removeAllApplicationFonts();
        KestoFonts::registerFonts();
    }
};

} // namespace

TEST(KestoFonts, WeightsPickTheirFaces) {
    // One weight and the face expected for it in each family. Four faces cover all the weights, so
    // everything lighter than Light shares the light face and everything heavier than DemiBold
    // shares the semibold one.
    struct Case {
        QFont::Weight weight;
        const char* ui;
        const char* display;
        const char* italic;
    } cases[] = {
        {QFont::Thin, "InterTight-Light", "CormorantGaramond-Light", "CormorantGaramond-LightItalic"},
        {QFont::ExtraLight, "InterTight-Light", "CormorantGaramond-Light", "CormorantGaramond-LightItalic"},
        {QFont::Light, "InterTight-Light", "CormorantGaramond-Light", "CormorantGaramond-LightItalic"},
        {QFont::Normal, "InterTight-Regular", "CormorantGaramond-Regular", "CormorantGaramond-Italic"},
        {QFont::Medium, "InterTight-Medium", "CormorantGaramond-Medium", "CormorantGaramond-MediumItalic"},
        {QFont::DemiBold, "InterTight-SemiBold", "CormorantGaramond-SemiBold", "CormorantGaramond-SemiBoldItalic"},
        {QFont::Bold, "InterTight-SemiBold", "CormorantGaramond-SemiBold", "CormorantGaramond-SemiBoldItalic"},
        {QFont::ExtraBold, "InterTight-SemiBold", "CormorantGaramond-SemiBold", "CormorantGaramond-SemiBoldItalic"},
        {QFont::Black, "InterTight-SemiBold", "CormorantGaramond-SemiBold", "CormorantGaramond-SemiBoldItalic"},
        // Between the standard weights: regular interface text, medium display.
        {QFont::Weight(450), "InterTight-Regular", "CormorantGaramond-Medium", "CormorantGaramond-MediumItalic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.weight));
        EXPECT_EQ(KestoFonts::uiName(c.weight), c.ui);
        EXPECT_EQ(KestoFonts::displayName(false, c.weight), c.display);
        EXPECT_EQ(KestoFonts::displayName(true, c.weight), c.italic);
        // The upright regular face ends in "Regular" but its italic ends in just "Italic". Joining
        // weight and slant by rule would give a name that no shipped face has.
        EXPECT_FALSE(KestoFonts::displayName(true, c.weight).contains("RegularItalic"));
    }
}

TEST(KestoFonts, ShippedFacesAreRegisteredAndUsed) {
    // The test main registered the resources' fonts.
    for (const char* face : {"InterTight-Light", "InterTight-Regular", "InterTight-Medium", "InterTight-SemiBold",
                             "CormorantGaramond-Light", "CormorantGaramond-Regular", "CormorantGaramond-Medium",
                             "CormorantGaramond-SemiBold", "CormorantGaramond-LightItalic",
                             "CormorantGaramond-Italic", "CormorantGaramond-MediumItalic",
                             "CormorantGaramond-SemiBoldItalic"})
        EXPECT_TRUE(KestoFonts::isAvailable(face)) << face;
    // Also shows that isAvailable() can answer no, without which the checks above would prove
    // little.
    EXPECT_FALSE(KestoFonts::isAvailable("CormorantGaramond-RegularItalic"));

    const QFont ui = KestoFonts::ui(11, QFont::Medium);
    // QFontInfo reports the font that Qt really matched, while QFont::family() only repeats what
    // was asked for. A silent substitute would therefore fail here.
    EXPECT_EQ(QFontInfo(ui).family(), "Inter Tight");
    EXPECT_NEAR(KestoFonts::designSize(ui), 11, 1e-9);
    const QFontInfo italic(KestoFonts::displayItalic(15, QFont::Light));
    EXPECT_EQ(italic.family(), "Cormorant Garamond");
    EXPECT_TRUE(italic.italic());
}

TEST(KestoFonts, RegistersTtfAndOtfInAnyCaseOnce) {
    FontsRestored restore;
    const fs::path folder = kesto::test::freshFolder("fonts");
    // The copies keep their contents and change only their names, so this tests the extension: one
    // in capitals, and one .otf that was a .ttf before.
    fs::copy_file(fontsFolder() / "InterTight-Light.ttf", folder / "Light.TTF");
    fs::copy_file(fontsFolder() / "InterTight-Medium.ttf", folder / "Medium.otf");
    // These files hold a perfectly good font, so if they are passed over it is because of their
    // names.
    for (const char* ignored : {"Collection.ttc", "Web.woff", "NoExtension"})
        fs::copy_file(fontsFolder() / "InterTight-Regular.ttf", folder / ignored);

    // Two of the five files in the folder count. The result is the number of newly registered
    // files, so the same call gives 0 the second time.
    EXPECT_EQ(KestoFonts::registerFontsIn(folder), 2);
    EXPECT_EQ(KestoFonts::registerFontsIn(folder), 0) << "a second call registers nothing new";
    EXPECT_EQ(KestoFonts::registerFontsIn(folder / "missing"), 0);
}

TEST(KestoFonts, RegistrationFindsFacesMissingBefore) {
    FontsRestored restore;
    QFontDatabase::removeAllApplicationFonts();
    const fs::path empty = kesto::test::freshFolder("nofonts");
    KestoFonts::registerFontsIn(empty); // an empty folder still empties the cache
    // The face has to be missing first, or the check after registration would pass for the wrong
    // reason. Asking here also means that a remembered "missing" answer must not survive
    // registerFonts().
    ASSERT_FALSE(KestoFonts::isAvailable("CormorantGaramond-Medium"));
    KestoFonts::registerFonts();
    EXPECT_TRUE(KestoFonts::isAvailable("CormorantGaramond-Medium"));
}

TEST(KestoFonts, MissingFacesFallBackToSystemFaces) {
    FontsRestored restore;
    QFontDatabase::removeAllApplicationFonts();
    KestoFonts::registerFontsIn(kesto::test::freshFolder("nofonts"));

    const QFont display = KestoFonts::display(20, QFont::Medium);
    // The substitute for the display face is set at 92 percent of the size asked for: 20 becomes
    // 20 * 0.92 = 18.4. The interface font below keeps its size of 11.
    EXPECT_NEAR(KestoFonts::designSize(display), 18.4, 1e-9);
    EXPECT_EQ(display.weight(), QFont::Normal) << "medium is drawn as regular";
    EXPECT_EQ(display.styleHint(), QFont::Serif);
    // Removing application fonts does not touch fonts installed on the system, so this check needs
    // a machine where the family is not installed.
    EXPECT_NE(QFontInfo(display).family(), "Cormorant Garamond");

    const QFont italic = KestoFonts::displayItalic(20, QFont::Light);
    EXPECT_TRUE(italic.italic());
    EXPECT_NEAR(KestoFonts::designSize(italic), 18.4, 1e-9);

    const QFont ui = KestoFonts::ui(11, QFont::DemiBold);
    EXPECT_NEAR(KestoFonts::designSize(ui), 11, 1e-9);
    EXPECT_EQ(ui.weight(), QFont::DemiBold);
    EXPECT_NE(QFontInfo(ui).family(), "Inter Tight");
}

// What the user typed or named is drawn as it is: each character's own glyph,
// never a contextual alternate ("2560x1600" with a multiplication sign).
TEST(KestoFonts, TextIsDrawnAsWritten) {
    const QFont fonts[] = {KestoFonts::ui(11, QFont::Normal), KestoFonts::ui(10, QFont::Medium),
                           KestoFonts::ui(9, QFont::DemiBold), KestoFonts::display(15, QFont::Medium),
                           KestoFonts::displayItalic(15, QFont::Light)};
    const char* texts[] = {"ColorfulCups_2560x1600.jpg", "3x4 12:30 a->b", "IMG_0001 (2).HEIC"};
    for (const QFont& font : fonts) {
        // Glyph numbers mean something only within one font, so the expected ones are read from
        // the same font that the layout uses.
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        for (const char* text : texts) {
            SCOPED_TRACE(font.family().toStdString() + " " + font.styleName().toStdString() + ": " + text);
            QTextLayout layout(QString::fromUtf8(text), font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QList<quint32> drawn;
            // A line may be split into several runs, so their glyphs are joined in order to give
            // one list for the whole text.
            for (const QGlyphRun& run : layout.glyphRuns()) drawn += run.glyphIndexes();
            const QString written = QString::fromUtf8(text);
            const QList<quint32> own = raw.glyphIndexesForString(written);
            // The loop below pairs glyphs and characters by index, which needs one glyph for each
            // character. A ligature would make the drawn list shorter and stop the test here.
            ASSERT_EQ(drawn.size(), own.size());
            // Figures are drawn as lining figures (the next test); every
            // other character as its own glyph.
            for (qsizetype i = 0; i < written.size(); ++i) {
                if (!written[i].isDigit()) {
                    EXPECT_EQ(drawn[i], own[i]) << "at " << i;
                }
            }
        }
    }
    // Bytes that are no font are left alone.
    QByteArray junk("not a font at all");
    EXPECT_EQ(KestoFonts::withoutContextualAlternates(junk), 0);
    EXPECT_EQ(KestoFonts::withLiningFigures(junk), 0);
    // Both functions work on the array they are given, so a return value of 0 alone would not show
    // that the bytes were left as they were.
    EXPECT_EQ(junk, "not a font at all");
}

// File names and the user's words are drawn with lining figures in every
// face: standing on the baseline at the height of capitals, so that
// "IMG_00000" never reads as "IMG_ooooo". (The display face's own figures
// are old-style: 0, 1 and 2 at the height of small letters, 3, 4, 5, 7 and 9
// below the baseline.)
TEST(KestoFonts, FiguresAreLining) {
    const QFont fonts[] = {KestoFonts::ui(11, QFont::Normal), KestoFonts::display(15, QFont::Medium),
                           KestoFonts::display(26, QFont::Light), KestoFonts::display(14, QFont::DemiBold),
                           KestoFonts::displayItalic(15, QFont::Light)};
    for (QFont font : fonts) {
        font.setPixelSize(200); // outlines measured large, not rounded to a few pixels
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        // The letter H is flat at top and bottom, which makes it the measure for capital height
        // and baseline.
        const QRectF capital = raw.boundingRect(raw.glyphIndexesForString(QStringLiteral("H")).value(0));
        const QString text = QStringLiteral("IMG_0123456789");
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QList<quint32> drawn;
        for (const QGlyphRun& run : layout.glyphRuns()) drawn += run.glyphIndexes();
        ASSERT_EQ(drawn.size(), text.size());
        // Starts after the four characters of "IMG_", so only the ten figures are measured.
        for (qsizetype i = 4; i < text.size(); ++i) {
            SCOPED_TRACE(font.family().toStdString() + " " + font.styleName().toStdString() + ": " +
                         text.mid(i, 1).toStdString());
            // Measures the glyph that the layout chose, not the one the digit maps to by default,
            // because the two can differ for figures.
            const QRectF figure = raw.boundingRect(drawn[i]);
            // Rectangles are in y-down pixels: the baseline is y = 0.
            EXPECT_NEAR(figure.bottom(), capital.bottom(), 0.08 * capital.height()) << "on the baseline";
            // The tolerances scale with the capital and leave room for round figures that reach
            // slightly past flat letters. For a capital 140 pixels high, the bottom may differ by
            // 11.2 pixels and the height by 16.8.
            EXPECT_NEAR(figure.height(), capital.height(), 0.12 * capital.height()) << "as tall as a capital";
        }
    }
}
