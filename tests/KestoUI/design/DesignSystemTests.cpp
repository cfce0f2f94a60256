/*
 * Checks the colours, labels, buttons and icons of the interface mainly through the values they
 * expose, such as opacity, size hints and fitted text, and not by comparing pictures. The
 * text-fitting tests measure one unit per character instead of using a font, so the expected
 * strings can be written out and counted by hand. Tests with translated text install a table,
 * build the widget and clear the table at once, because the table is shared by the whole program.
 * Widgets are built and shown for real, so a running QApplication is needed.
 */
#include "KestoUI/design/BrandMarks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DarkLook.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"

#include "KestoCore/recipe/Localized.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QStyle>
#include <gtest/gtest.h>

using namespace kesto::ui;

namespace {

// One expected colour, with channels from 0 to 255 and opacity from 0 to 1.
struct NamedColour {
    const char* name;
    // The accessor itself and not its result, so filling the table at program start builds no
    // colours, and the test can call it twice.
    const QColor& (*colour)();
    int r, g, b;
    double alpha;
};

const NamedColour paletteTable[] = {
    {"ink", Palette::ink, 11, 10, 9, 1},          {"inkRaised", Palette::inkRaised, 18, 17, 16, 1},
    {"inkHigh", Palette::inkHigh, 26, 24, 22, 1}, {"ivory", Palette::ivory, 237, 231, 221, 1},
    {"muted", Palette::muted, 138, 130, 119, 1},  {"gold", Palette::gold, 201, 169, 110, 1},
    {"goldLight", Palette::goldLight, 230, 209, 163, 1}, {"goldWash", Palette::goldWash, 201, 169, 110, 0.22},
};

} // namespace

TEST(Palette, NamedColoursHaveTheirComponentsAndOpacity) {
    for (const auto& c : paletteTable) {
        SCOPED_TRACE(c.name);
        const QColor& colour = c.colour();
        EXPECT_EQ(colour.red(), c.r);
        EXPECT_EQ(colour.green(), c.g);
        EXPECT_EQ(colour.blue(), c.b);
        // Tighter than an 8-bit alpha allows: 0.22 would become 56/255 = 0.2196, off by 0.0004.
        // The opacity has to be set as a fraction to pass.
        EXPECT_NEAR(colour.alphaF(), c.alpha, 1e-4);
        // Compares addresses: both calls must return the same object, not two equal ones.
        EXPECT_EQ(&colour, &c.colour()) << "built once and shared";
    }
}

TEST(DarkLook, AppliesFusionAndTheDarkPalette) {
    // The test main has applied the look to this application.
    EXPECT_EQ(qApp->style()->name().toLower(), "fusion");
    EXPECT_EQ(qApp->palette().color(QPalette::Window), Palette::inkRaised());
    EXPECT_EQ(qApp->palette().color(QPalette::WindowText), Palette::ivory());
    EXPECT_EQ(qApp->palette().color(QPalette::Highlight), Palette::gold());
}

TEST(GlassButtonStyle, DisabledWinsOverPressed) {
    struct Case {
        bool enabled, pressed;
        // The last two rows carry the rule: a disabled button has 0.32 whether pressed or not, so
        // the two factors are not multiplied.
        double opacity;
    } cases[] = {{true, false, 1.0}, {true, true, 0.7}, {false, false, 0.32}, {false, true, 0.32}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GlassButtonStyle::opacity(c.enabled, c.pressed), c.opacity);
}

TEST(MetallicButtonStyle, SheenRestsOutsideTheButtonAtBothEnds) {
    EXPECT_DOUBLE_EQ(MetallicButtonStyle::sheenLeft(0), -0.6);
    EXPECT_DOUBLE_EQ(MetallicButtonStyle::sheenLeft(1), 1.1);
    // The position is a fraction of the button's width, and the band is 0.45 wide. At the start
    // its right edge is at -0.6 + 0.45 = -0.15, still left of the button.
    EXPECT_LE(MetallicButtonStyle::sheenLeft(0) + 0.45, 0.0);
    // At the end the band's left edge is at 1.1, past the right border, so no strip of light stays
    // visible at rest.
    EXPECT_GE(MetallicButtonStyle::sheenLeft(1), 1.0);
    // The flag selects the compact variant, which has its own font size, tracking and padding.
    const MetallicButtonStyle regular{false}, compact{true};
    EXPECT_EQ(regular.fontSize(), 10.5);
    EXPECT_EQ(compact.tracking(), 2.4);
    EXPECT_EQ(compact.horizontalPadding(), 12);
    EXPECT_EQ(regular.verticalPadding(), 9);
}

TEST(MetallicButton, HoverStartsOnlyWhenEnabled) {
    for (bool enabled : {true, false}) {
        MetallicButton button(QStringLiteral("Enhance"), MetallicButtonStyle{true}, QStringLiteral("sparkles"));
        button.setEnabled(enabled);
        button.show();
        // Sent by hand, so the test does not depend on where the real pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&button, &enter);
        EXPECT_EQ(button.isHovered(), enabled);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        // Checked in both rounds: leaving must end the hover state, and must not switch it on for
        // a disabled button.
        EXPECT_FALSE(button.isHovered());
    }
}

TEST(Buttons, SizeFollowsLabelAndPadding) {
    GlassButton narrow(QStringLiteral("Go"), {false, 2.2});
    GlassButton wide(QStringLiteral("Choose Folder & Export"), {false, 2.2});
    EXPECT_GT(wide.sizeHint().width(), narrow.sizeHint().width());
    // The label's length may change the width alone, so buttons of one style line up in a row.
    EXPECT_EQ(narrow.sizeHint().height(), wide.sizeHint().height());
    // The same label in both, so the size difference comes from the style alone.
    MetallicButton regular(QStringLiteral("Enhance"), {false});
    MetallicButton compact(QStringLiteral("Enhance"), {true});
    EXPECT_GT(regular.sizeHint().height(), compact.sizeHint().height());
    EXPECT_GT(regular.sizeHint().width(), compact.sizeHint().width());
}

TEST(CapsLabel, ShowsTheTranslationInCapitals) {
    kesto::Localization::setTable({{"Color Grading", "Étalonnage"}});
    CapsLabel translated("Color Grading", 10, Palette::ivory(), 0.28);
    CapsLabel plain("History", 8.5, Palette::muted(), 0.3);
    // Cleared before the checks: the label looked up its text when it was built and must not need
    // the table later. Clearing also keeps the translation out of other tests.
    kesto::Localization::setTable({});
    // The accent has to survive the change to capitals, and a text without a translation falls
    // back to itself.
    EXPECT_EQ(translated.shownText(), QStringLiteral("ÉTALONNAGE"));
    EXPECT_EQ(plain.shownText(), QStringLiteral("HISTORY"));
    // Tracking is given relative to the font size: 0.28 * 10 = 2.8 points. The tolerance allows
    // for QFont storing the spacing in coarser steps than a double.
    EXPECT_NEAR(translated.font().letterSpacing(), 2.8, 0.01);
}

// A message short of room shortens its long words (names) in the middle,
// keeping their ends and the short words round them (the reason).
TEST(DesignText, ShortensLongWordsBeforeCuttingTheEnd) {
    // Every character counts as one unit, so a room of 60 means 60 characters and the results do
    // not depend on fonts.
    const auto chars = [](const QString& t) { return double(t.size()); };
    // 112 characters in all: 25 before the name, 68 for the name and 19 for the reason with its
    // space. For a room of 60 the name gets 60 - 25 - 19 = 16, which is 8 from its start, the
    // ellipsis and 7 from its end.
    const QString failed = "Exported 0 of 1. Failed: " + QString(60, 'N') + "_end.jpg (the disk is full)";
    struct Case {
        QString text;
        double room;
        QString expected;
    };
    const Case cases[] = {
        {"short enough", 40, "short enough"},
        {failed, 60, "Exported 0 of 1. Failed: NNNNNNNN\u2026end.jpg (the disk is full)"},
        // No word is long: the end goes.
        {"one two three four five six", 12, "one two thr\u2026"},
        // The names are as short as allowed and still too wide: the end goes.
        {failed, 30, "Exported 0 of 1. Failed: NNNN\u2026"},
    };
    for (const Case& c : cases) {
        const QString fitted = shortenLongWordsToFit(c.text, c.room, chars, 12);
        EXPECT_EQ(fitted, c.expected) << c.text.toStdString() << " in " << c.room;
        // The ellipsis counts towards the room as well, in the cases where the end is cut too.
        EXPECT_LE(fitted.size(), c.room);
    }
    // A pair of surrogates is never split.
    const QString emoji = QString::fromUtf8("a\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600b");
    // Every whole room from 2 to 13, so that cuts would fall both between emoji and inside one.
    for (double room = 2; room < emoji.size(); ++room) {
        const QString fitted = shortenLongWordsToFit(emoji, room, chars, 2);
        for (qsizetype i = 0; i < fitted.size(); ++i) {
            // A high surrogate needs its low one right behind it, and the check below asks the
            // reverse. Together they catch a pair cut on either side of the ellipsis.
            if (fitted[i].isHighSurrogate()) {
                EXPECT_TRUE(i + 1 < fitted.size() && fitted[i + 1].isLowSurrogate());
            }
            if (fitted[i].isLowSurrogate()) {
                EXPECT_TRUE(i > 0 && fitted[i - 1].isHighSurrogate());
            }
        }
    }
}

// A message naming several things with their reasons gives way by its
// names first, then by whole entries from the end, which it counts; the
// reasons of the entries it shows stay whole.
TEST(DesignText, ListedMessagesKeepEachReasonAndCountTheRest) {
    const auto chars = [](const QString& t) { return double(t.size()); };
    // In a room of 60 the first name shrinks from 37 characters to 14, which fits exactly. At 50
    // even a name of 12 leaves 58 characters, so the second entry is dropped and counted: 16 + 12
    // + 10 + 12 = 50.
    const QString two = "Couldn't import " + QString(30, 'a') + ".vxlook (too big), b.vxlook (nested).";
    // The full text has 85 characters. With two entries and the count it has 69, which fits 70; a
    // room of 52 leaves place for just one entry, at 48 characters.
    const QString three = "Couldn't import one.vxlook (too big), two.vxlook (nested), three.vxlook (not a look).";
    struct Case {
        QString text;
        double room;
        QString expected;
    };
    const Case cases[] = {
        {two, 100, two},
        // The long name gives way; both reasons stay.
        {two, 60, "Couldn't import aaaaaaa\u2026vxlook (too big), b.vxlook (nested)."},
        // Names as short as allowed are not enough: the last entry is counted.
        {two, 50, "Couldn't import aaaaaa\u2026xlook (too big) and 1 more."},
        {three, 70, "Couldn't import one.vxlook (too big), two.vxlook (nested) and 1 more."},
        {three, 52, "Couldn't import one.vxlook (too big) and 2 more."},
        // One entry alone: its end goes when nothing else is left.
        {"Couldn't open a.jpg (the file is larger than the memory)", 30,
         "Couldn't open a.jpg (the file\u2026"},
    };
    for (const Case& c : cases) {
        // Unlike the call in the test above, no shortest word length is passed here.
        const QString fitted = fitListedMessage(c.text, c.room, chars);
        EXPECT_EQ(fitted, c.expected) << c.text.toStdString() << " in " << c.room;
        EXPECT_LE(fitted.size(), c.room);
    }
}

TEST(CapsLabel, AWholeLabelNeverShrinksAndANamesLabelKeepsItsReason) {
    CapsLabel whole("Applied", 8.5, Palette::muted(), 0.3);
    whole.setFit(CapsLabel::Fit::whole);
    // A layout does not go below the minimum hint, so making it equal to the full size keeps the
    // label from being squeezed.
    EXPECT_EQ(whole.minimumSizeHint(), whole.sizeHint());

    CapsLabel message("Exported 0 of 1. Failed: " + std::string(80, 'v') + ".jpg (the disk is full)", 8.5,
                      Palette::goldLight(), 0.3);
    message.setFit(CapsLabel::Fit::shortenNames);
    // A minimum of zero lets a layout give the label any width; the text is then fitted to
    // whatever it gets.
    EXPECT_EQ(message.minimumSizeHint().width(), 0);
    // Half the wanted width forces the name to shrink, but leaves enough for the words around it.
    message.resize(message.sizeHint().width() / 2, message.sizeHint().height());
    const QString drawn = message.fittedText();
    // Matched in capitals, since the fitting works on the text as shown.
    EXPECT_TRUE(drawn.endsWith("(THE DISK IS FULL)")) << drawn.toStdString();
    EXPECT_TRUE(drawn.startsWith("EXPORTED 0 OF 1. FAILED: VVV")) << drawn.toStdString();
    // The ellipsis must be followed by more of the name, which proves that the cut is in its
    // middle and not at its end.
    EXPECT_TRUE(drawn.contains(QString(QChar(0x2026)) + "VVV")) << "the name's end stays";
}

TEST(Hairline, IsOnePointThickAcrossItsLayout) {
    QWidget row;
    auto* rowLayout = new QHBoxLayout(&row);
    auto* vertical = new Hairline(true);
    // A plain widget beside the line takes the remaining space, as real content would. The layout
    // makes both children of the row, which deletes them.
    rowLayout->addWidget(new QWidget);
    rowLayout->addWidget(vertical);
    QWidget column;
    auto* columnLayout = new QVBoxLayout(&column);
    auto* horizontal = new Hairline(false);
    columnLayout->addWidget(new QWidget);
    columnLayout->addWidget(horizontal);
    row.resize(300, 80);
    column.resize(300, 80);
    row.show();
    column.show();
    // Layouts run when the shown windows handle their events; before that the children do not have
    // their final sizes.
    QApplication::processEvents();
    EXPECT_EQ(vertical->width(), 1);
    // Well below the row's 80 points, so the layout's margins may differ between styles. The width
    // check below does the same with 200 of 300.
    EXPECT_GT(vertical->height(), 40);
    EXPECT_EQ(horizontal->height(), 1);
    EXPECT_GT(horizontal->width(), 200);
}

TEST(IconButton, IsATwentyByEighteenFrameWithLocalizedHelp) {
    kesto::Localization::setTable({{"Invert mask", "Masque inversé"}});
    IconButton button(QStringLiteral("circle.righthalf.filled"), "Invert mask");
    // Cleared at once, which shows that the tooltip was translated while the button was being
    // built.
    kesto::Localization::setTable({});
    EXPECT_EQ(button.size(), QSize(20, 18));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Masque inversé"));
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // Clicks from code, so this checks that the signal comes through and not the mouse handling.
    button.click();
    EXPECT_EQ(clicks, 1);
}

TEST(Symbols, EveryNamedSymbolDrawsSomething) {
    const char* names[] = {
        "arrow.counterclockwise", "chevron.right", "checkmark", "xmark", "plus", "trash",
        "square.and.arrow.down", "square.and.arrow.up", "eyedropper", "eyedropper.halffull",
        "circle.lefthalf.filled", "circle.righthalf.filled", "eye", "eye.fill", "checkmark.square", "square",
        "arrow.uturn.backward", "arrow.uturn.forward", "arrow.uturn.backward.circle", "rectangle.split.2x1",
        "sparkles", "wand.and.stars", "square.stack.3d.up", "person.crop.rectangle",
        "person.crop.circle.badge.checkmark", "photo.on.rectangle.angled", "crop", "bandage", "star.fill",
        "flag.fill", "line.3.horizontal.decrease.circle", "line.3.horizontal.decrease.circle.fill",
        "arrow.left.and.right"};
    // These names must resolve in the symbol table; a control asking for one that is missing would
    // get a null image.
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Symbols::has(name));
        const QImage image = Symbols::image(name, 10.5, QFont::Normal, Palette::gold(), 2);
        ASSERT_FALSE(image.isNull());
        int inked = 0;
        // Counts the pixels that are more than half opaque. A name that is known but draws
        // nothing, or just a faint trace, fails here.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(inked, 10);
    }
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    // An unknown name gives a null image instead of a placeholder or a failure, so callers can
    // test for it.
    EXPECT_TRUE(Symbols::image("no.such.symbol", 10.5, QFont::Normal, Qt::white).isNull());
}

TEST(BrandMarks, MonogramIsSquareAndWordmarkHoldsIt) {
    Monogram mark(30);
    EXPECT_EQ(mark.size(), QSize(30, 30));
    Wordmark word(12);
    // For size 12 the mark takes 2.1 * 12 = 25.2 points, so the wordmark must be at least 25 high
    // to hold it.
    EXPECT_GE(word.sizeHint().height(), int(2.1 * 12));
    // The mark and a further 0.95 * 12 = 11.4 points make 36.6, cut to 36. The width has to exceed
    // that, because the lettering needs space of its own.
    EXPECT_GT(word.sizeHint().width(), int(2.1 * 12 + 0.95 * 12));
}
