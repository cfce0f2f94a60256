// Pictures of every control in its states, for a person to look at. Runs
// only when ORVANE_GALLERY_DIR names a folder; run it on a real display
// server (xvfb-run) to see the program's fonts as a user would.
#include "KestoUI/design/BrandMarks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/IconButton.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/design/Symbols.h"
#include "KestoUI/inspector/CurveEditor.h"
#include "KestoUI/inspector/GradeWheelView.h"
#include "KestoUI/inspector/InspectorSection.h"
#include "KestoUI/inspector/LookTile.h"
#include "KestoUI/inspector/MiniSlider.h"
#include "KestoUI/inspector/VxSlider.h"
#include "KestoUI/widgets/HistogramView.h"

#include "KestoCore/recipe/HouseLooks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Returns an empty string both when the variable is unset and when it is set to nothing, so one
// isEmpty() check in the test covers both. The bytes are decoded in the system's local encoding,
// so folder names outside ASCII work too.
QString galleryDir() {
    const char* dir = std::getenv("ORVANE_GALLERY_DIR");
    return dir && *dir ? QString::fromLocal8Bit(dir) : QString();
}

// A page of captioned rows on the inspector's ground.
class Page : public QWidget {
public:
    explicit Page(int width) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Palette::inkRaised());
        setPalette(p);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(16, 12, 16, 16);
        column_->setSpacing(6);
        // Only the width is fixed. The height follows the rows added later, which is why
        // adjustSize() has to run after the last add() and before the picture is taken.
        setFixedWidth(width);
    }
    // Adds the caption, if there is one, and then the widget, and hands the widget back with its
    // own type so a caller can go on setting it up. The layout makes the widget a child of the
    // page, so what is passed in with new is deleted with the page. An empty caption adds neither
    // a label nor the extra gap.
    template <class W>
    W* add(const QString& caption, W* widget, Qt::Alignment align = {}) {
        if (!caption.isEmpty()) {
            auto* label = new QLabel(caption);
            label->setFont(KestoFonts::ui(9, QFont::Normal));
            QPalette lp = label->palette();
            lp.setColor(QPalette::WindowText, withOpacity(Palette::muted(), 0.8));
            label->setPalette(lp);
            // The extra gap goes above the caption only, so that it sits closer to its own widget
            // than to the row before it.
            column_->addSpacing(6);
            column_->addWidget(label);
        }
        // With no alignment the widget is stretched to the width of the column. Grids and narrow
        // labels pass Qt::AlignLeft to keep their own size.
        column_->addWidget(widget, 0, align);
        return widget;
    }
    // Packs widgets side by side into one holder. The holder has no parent until the caller passes
    // it to add(), so each row() result has to go there or it is never shown or deleted. The
    // widgets themselves become children of the holder.
    QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10) {
        auto* holder = new QWidget;
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        for (QWidget* w : widgets) layout->addWidget(w, 0, Qt::AlignVCenter);
        // The stretch at the end takes up the spare width, so the widgets stay at the left in
        // their own sizes instead of spreading over the page.
        layout->addStretch(1);
        return holder;
    }

private:
    QVBoxLayout* column_;
};

// Every symbol at 22 points in gold, 17 to a row.
class SymbolSheet : public QWidget {
public:
    explicit SymbolSheet(QStringList names) : names_(std::move(names)) {
        // Adding 16 before dividing rounds the number of rows up: 34 names give 50 / 17 = 2 rows,
        // and 35 names give 51 / 17 = 3 rows, 102 high.
        setFixedSize(17 * 34, int((names_.size() + 16) / 17) * 34);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Cells fill from left to right and then down. Name 20 falls in column 3 of row 1, so its
        // cell starts at (102, 34).
        for (int i = 0; i < names_.size(); ++i)
            Symbols::draw(p, QRectF((i % 17) * 34, (i / 17) * 34, 34, 34), names_[i], 22, QFont::Light,
                          Palette::gold());
    }

private:
    QStringList names_;
};

// Handling one event can queue others, such as a layout request that leads to a repaint. The
// repeated passes let those run as well before the picture is taken.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Shows the page, waits until it is exposed, and draws it into an image file. It also works for a
// page that the test has already shown in order to start a hover. The ASSERT macros return from
// save() alone, so after a failure here the test still goes on to its next page.
void save(QWidget& page, const QString& name) {
    page.adjustSize();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    // The image has twice the page's size in pixels and a device pixel ratio of 2, so a page 640
    // wide gives a picture 1280 pixels wide, with text and lines drawn at the finer resolution
    // rather than enlarged.
    QImage image(page.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialised pixels, so it is filled with the ground colour before
    // anything is drawn on it.
    image.fill(Palette::inkRaised());
    page.render(&image);
    const QString path = QDir(galleryDir()).filePath(name + ".png");
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

// Puts a control into its hovered state without moving the real pointer, so the result does not
// depend on where the mouse is. The same made-up point serves as local, window and global
// position. sendEvent() delivers the event before it returns, so the event can live on the stack.
void enter(QWidget* w) {
    QEnterEvent event(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(w, &event);
}

// Fits the photo into a 440 by 440 square and keeps its proportions: 6000 by 4000 would become 440
// by 293. If the file cannot be read the result is a null image, not an error.
QImage samplePhoto() {
    QImage photo(QString::fromStdString((KestoFonts::resourcesFolder() / "Samples" / "sample.jpg").string()));
    return photo.scaled(440, 440, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Counts pixels into four channels of 64 bins, in the order luminance, red, green, blue. Each
// channel is then scaled by its own tallest bin, so heights can be compared within a channel but
// not between channels. A null image has no rows to walk and gives bins that are all zero.
HistogramView::Bins histogramOf(const QImage& source) {
    const QImage img = source.convertToFormat(QImage::Format_RGB32);
    HistogramView::Bins bins(4, std::vector<float>(64, 0));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            // The three weights add up to 1, so the luminance stays within 0 to 255 like the
            // colour values. Dividing by 4 then gives a bin from 0 to 63: level 200 goes to bin 50
            // and level 255 to bin 63.
            const int l = int(0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c));
            bins[0][l / 4] += 1;
            bins[1][qRed(c) / 4] += 1;
            bins[2][qGreen(c) / 4] += 1;
            bins[3][qBlue(c) / 4] += 1;
        }
    for (auto& channel : bins) {
        // Scales the tallest bin to 1: with a peak of 800 pixels, a bin of 200 becomes 0.25. An
        // empty channel has a peak of 0 and is kept at 0, because 0 / 0 would put NaN into the
        // bins.
        const float top = *std::max_element(channel.begin(), channel.end());
        for (float& v : channel) v = top > 0 ? v / top : 0;
    }
    return bins;
}

} // namespace

// Each block builds one page, puts its controls into their states and saves one picture. The page
// lives on the stack, so its window and widgets are gone before the next block starts. What is
// checked is that the windows appear and the files are written; the look of the controls is left
// to the person. An ASSERT that fails directly in this body ends the whole test, unlike one inside
// save().
TEST(DesignGallery, WritesPictures) {
    if (galleryDir().isEmpty()) GTEST_SKIP() << "set ORVANE_GALLERY_DIR to write the gallery";
    // Creates missing parent folders as well and accepts a folder that is already there.
    // QImage::save() creates no folders, so this has to come before the first picture.
    QDir().mkpath(galleryDir());

    {
        Page page(640);
        auto* glassActive = new GlassButton("Crop", {true, 2.2}, "crop");
        auto* glassPressed = new GlassButton("Import", {false, 2.2});
        // setDown() gives the pressed look without a click, so no signal is sent and nothing
        // releases the button again.
        glassPressed->setDown(true);
        auto* glassDisabled = new GlassButton("Export", {false, 2.2});
        glassDisabled->setEnabled(false);
        page.add("glass: rest, active, pressed, disabled",
                 page.row({new GlassButton("Import", {false, 2.2}), glassActive, glassPressed, glassDisabled}));
        for (bool compact : {false, true}) {
            auto* hovered = new MetallicButton("Enhance", {compact}, "sparkles");
            auto* pressed = new MetallicButton("Enhance", {compact}, "sparkles");
            pressed->setDown(true);
            auto* disabled = new MetallicButton("Enhance", {compact}, "sparkles");
            disabled->setEnabled(false);
            page.add(compact ? "metallic compact: rest, sweeping, pressed, disabled"
                             : "metallic: rest, sweeping, pressed, disabled",
                     page.row({new MetallicButton("Enhance", {compact}, "sparkles"), hovered, pressed, disabled}));
            // Tags the button so that the loops below can find it again through findChildren(),
            // since the pointer is local to this pass and there is one such button for each size.
            // Buttons without the tag read as false.
            hovered->setProperty("sweep", true);
        }
        page.add("metallic, text only", page.row({new MetallicButton("Choose Folder & Export", {false})}));
        // The page is shown here already, ahead of save(), because the sweep has to be started and
        // watched on a window that is on the screen.
        page.adjustSize();
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        for (auto* b : page.findChildren<MetallicButton*>())
            if (b->property("sweep").toBool()) enter(b);
        QElapsedTimer clock;
        clock.start();
        // Keeps handling events until both tagged buttons report a progress of at least 0.45, so
        // the picture catches the sheen partway: with 0.5 and 0.3 the loop goes on. The limit of
        // 2000 milliseconds keeps the test from hanging if the progress never gets there, and the
        // picture is then taken as things stand.
        while (clock.elapsed() < 2000) {
            QApplication::processEvents();
            bool mid = true;
            for (auto* b : page.findChildren<MetallicButton*>())
                if (b->property("sweep").toBool() && b->sheenProgress() < 0.45) mid = false;
            if (mid) break;
        }
        // save() handles a few more rounds of events before drawing, so the sheen in the picture
        // can be slightly further on than where the loop stopped.
        save(page, "buttons");
    }

    {
        Page page(640);
        const QStringList symbols = Symbols::names();
        for (bool active : {false, true}) {
            auto* holder = new QWidget;
            auto* grid = new QGridLayout(holder);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(2);
            // The grid uses the same 17 columns as SymbolSheet, so a symbol has the same row and
            // column in all three blocks of the page and can be compared by position.
            for (int i = 0; i < symbols.size(); ++i)
                grid->addWidget(new IconButton(symbols[i], symbols[i].toStdString(), active), i / 17, i % 17);
            page.add(active ? "icon buttons, active" : "icon buttons", holder, Qt::AlignLeft);
        }
        page.add("symbols at 22 pt, light", new SymbolSheet(symbols), Qt::AlignLeft);
        save(page, "symbols");
    }

    {
        Page page(560);
        page.add("caps 10 / 8.5 / 9.5 gold",
                 page.row({new CapsLabel("Light", 10, withOpacity(Palette::ivory(), 0.92), 0.28),
                           new CapsLabel("History", 8.5, Palette::muted(), 0.3),
                           new CapsLabel("Orvane", 9.5, Palette::gold(), 0.32)}));
        auto* narrow = new CapsLabel("Color Grading And More", 10, Palette::ivory(), 0.28);
        // The fixed width overrides the size the label would ask for, so the row shows what
        // happens to text that does not fit.
        narrow->setFixedWidth(90);
        page.add("caps, truncated", narrow, Qt::AlignLeft);
        // Makes a label in the given font. The text colour is set here because Page changes only
        // the Window colour of its palette, and the default text colour might not show up on that
        // ground.
        auto face = [](QFont font, const QString& text) {
            auto* l = new QLabel(text);
            l->setFont(font);
            QPalette p = l->palette();
            p.setColor(QPalette::WindowText, Palette::ivory());
            l->setPalette(p);
            return l;
        };
        page.add("ui 11: light, regular, medium, semibold",
                 page.row({face(KestoFonts::ui(11, QFont::Light), "Exposure 0.25"),
                           face(KestoFonts::ui(11, QFont::Normal), "Exposure 0.25"),
                           face(KestoFonts::ui(11, QFont::Medium), "Exposure 0.25"),
                           face(KestoFonts::ui(11, QFont::DemiBold), "Exposure 0.25")}));
        page.add("display 15 upright",
                 page.row({face(KestoFonts::display(15, QFont::Light), "Ivory"),
                           face(KestoFonts::display(15, QFont::Normal), "Ivory"),
                           face(KestoFonts::display(15, QFont::Medium), "Ivory"),
                           face(KestoFonts::display(15, QFont::DemiBold), "Ivory")}));
        page.add("display 15 italic",
                 page.row({face(KestoFonts::displayItalic(15, QFont::Light), "your photos"),
                           face(KestoFonts::displayItalic(15, QFont::Normal), "your photos"),
                           face(KestoFonts::displayItalic(15, QFont::Medium), "your photos"),
                           face(KestoFonts::displayItalic(15, QFont::DemiBold), "your photos")}));
        page.add("wordmark 12 and 18", page.row({new Wordmark(12), new Wordmark(18)}, 30));
        page.add("monogram 30, 60, 120", page.row({new Monogram(30), new Monogram(60), new Monogram(120)}, 20));
        auto* lines = new QWidget;
        lines->setFixedHeight(40);
        auto* linesLayout = new QHBoxLayout(lines);
        linesLayout->addWidget(new Hairline(true));
        auto* col = new QVBoxLayout;
        col->addWidget(new Hairline(false));
        // The second hairline sits in a column with stretch 1, so it gets the width that the first
        // one leaves over.
        linesLayout->addLayout(col, 1);
        page.add("hairlines", lines);
        save(page, "type");
    }

    {
        Page page(360);
        // The options start with the label, the lowest and highest value, and the default. The
        // default matters for the picture: "Look strength" runs from 0 to 100 with a default of
        // 100, so 60 is a moved value there, while 0 on "Exposure" is the resting one.
        auto slider = [](VxSlider::Options o, double value) {
            auto* s = new VxSlider(std::move(o));
            s->setValue(value);
            return s;
        };
        page.add("default", slider({"Exposure", -5, 5, 0, 0.01, signedTwoDecimals, {}}, 0));
        page.add("moved +", slider({"Exposure", -5, 5, 0, 0.01, signedTwoDecimals, {}}, 1.25));
        page.add("moved -", slider({"Contrast", -100, 100, 0, 1, {}, {}}, -35));
        page.add("gradient",
                 slider({"Temperature", -100, 100, 0, 1, {}, {QColor(0x4A78C8), QColor(0x9A9A9A), QColor(0xE0A040)}},
                        20));
        page.add("default 100", slider({"Look strength", 0, 100, 100, 1, wholePercent, {}}, 60));
        // 130 lies above the upper limit of 100 on purpose, to show how the slider presents a
        // value it could not be dragged to.
        page.add("outside range", slider({"Look strength", 0, 100, 100, 1, wholePercent, {}}, 130));
        auto* disabled = slider({"Grain", 0, 100, 0, 1, wholeNumber, {}}, 40);
        disabled->setEnabled(false);
        page.add("disabled", disabled);
        auto* hovered = slider({"Vignette", -100, 100, 0, 1, {}, {}}, -20);
        page.add("hovered", hovered);
        auto mini = [](double v, bool enabled) {
            auto* m = new MiniSlider;
            m->setValue(v);
            m->setEnabled(enabled);
            return m;
        };
        page.add("mini 0", mini(0, true));
        page.add("mini -60", mini(-60, true));
        page.add("mini disabled", mini(40, false));
        page.adjustSize();
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The enter event is sent after the page is exposed and right before save(), so the hover
        // is still in place when the picture is drawn.
        enter(hovered);
        save(page, "sliders");
    }

    {
        // The page has margins of 16 on the left and right, so 32 is added to leave exactly 318
        // for the column of sections.
        Page page(318 + 32);
        auto* light = new InspectorSection("Light", true, true);
        // The builder captures nothing from this block, so it does not matter whether the section
        // runs it at once or only later.
        light->setContentBuilder([](QVBoxLayout& c) {
            for (const char* t : {"Exposure", "Contrast", "Highlights"}) {
                auto* s = new VxSlider({t, -100, 100, 0, 1, {}, {}});
                // The comparison goes through std::string because == on two const char pointers
                // would compare addresses, not letters.
                if (std::string(t) == "Contrast") s->setValue(18);
                c.addWidget(s);
            }
        });
        auto* wb = new InspectorSection("White Balance", true, true);
        auto* tools = new QWidget;
        auto* toolRow = new QHBoxLayout(tools);
        toolRow->setContentsMargins(0, 0, 0, 0);
        toolRow->setSpacing(2);
        toolRow->addWidget(new IconButton("eyedropper", "Click something that should be gray or white", true));
        toolRow->addWidget(new IconButton("circle.lefthalf.filled", "Neutral finder: shows color casts in grays"));
        wb->setAccessory(tools);
        wb->setContentBuilder([](QVBoxLayout& c) {
            c.addWidget(new VxSlider(
                {"Temperature", -100, 100, 0, 1, {}, {QColor(0x4A78C8), QColor(0x9A9A9A), QColor(0xE0A040)}}));
            c.addWidget(new VxSlider(
                {"Tint", -100, 100, 0, 1, {}, {QColor(0x4CA05A), QColor(0x9A9A9A), QColor(0xC05AB4)}}));
        });
        auto* looks = new InspectorSection("Looks", false);
        auto* grading = new InspectorSection("Color Grading", false, true);
        auto* column = new QWidget;
        column->setFixedWidth(318);
        auto* v = new QVBoxLayout(column);
        v->setContentsMargins(0, 0, 0, 0);
        // Without spacing the sections touch, so any separation seen in the picture is drawn by
        // the sections themselves.
        v->setSpacing(0);
        for (auto* s : {light, wb, looks, grading}) v->addWidget(s);
        page.add("", column);
        save(page, "sections");
    }

    {
        Page page(640);
        const QImage photo = samplePhoto();
        // This editor gets no points, so it shows the curve it starts with.
        auto* identity = new CurveEditor(Palette::ivory());
        identity->setFixedSize(180, 180);
        auto* shaped = new CurveEditor(Palette::ivory());
        shaped->setFixedSize(180, 180);
        shaped->setPoints({{0, 0.04}, {0.25, 0.18}, {0.5, 0.52}, {0.78, 0.86}, {1, 0.97}});
        auto* red = new CurveEditor(QColor(255, 90, 80));
        red->setFixedSize(180, 180);
        // The points jump from 0 to 1 and back within a fifth of the width. A smooth curve through
        // them tends to swing beyond the 0 to 1 range, and the picture shows how that is drawn.
        red->setPoints({{0, 0}, {0.1, 1}, {0.2, 0}, {1, 1}});
        page.add("curve: identity, shaped, overshooting red", page.row({identity, shaped, red}));
        auto* disabled = new CurveEditor(Palette::ivory());
        disabled->setFixedSize(180, 180);
        disabled->setPoints({{0, 0}, {0.5, 0.62}, {1, 1}});
        disabled->setEnabled(false);
        auto* histogram = new HistogramView;
        histogram->setFixedSize(286, 80);
        histogram->setBins(histogramOf(photo));
        auto* three = new HistogramView;
        three->setFixedSize(120, 80);
        // Three channels with a single bin each, against the four channels of 64 bins in the other
        // view, so the page also covers data of another shape.
        three->setBins({{0.5f}, {0.5f}, {0.5f}});
        page.add("disabled curve, histogram of the sample, 3 channels", page.row({disabled, histogram, three}));
        save(page, "curve");
    }

    {
        Page page(420);
        auto wheel = [](const char* title, GradeWheel w, bool enabled) {
            auto* view = new GradeWheelView(title);
            view->setFixedWidth(90);
            // The height is fixed from heightForWidth() so that the wheel keeps its proportions
            // whatever the row's layout would give it.
            view->setFixedHeight(view->heightForWidth(90));
            view->setWheel(w);
            view->setEnabled(enabled);
            return view;
        };
        page.add("neutral, moved, full",
                 page.row({wheel("Shadows", {0, 0, 0}, true), wheel("Midtones", {210, 60, -20}, true),
                           wheel("Highlights", {40, 100, 35}, true)},
                          8));
        page.add("disabled", page.row({wheel("Shadows", {120, 45, 10}, false)}));
        save(page, "wheels");
    }

    {
        Page page(318);
        const QImage photo = samplePhoto();
        // Each call converts the photo into a new image and paints on that, so the shared photo
        // stays unchanged and tints do not pile up from tile to tile. The format has an alpha
        // channel in premultiplied form, which suits QPainter's blending.
        auto tinted = [&](QColor tint, double strength) {
            QImage img = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter p(&img);
            p.setCompositionMode(QPainter::CompositionMode_SoftLight);
            p.fillRect(img.rect(), withOpacity(tint, strength));
            return img;
        };
        const auto& house = HouseLooks::all();
        auto* grid = new QWidget;
        // The page's margins take 16 on each side, which leaves 286 for three columns of tiles.
        grid->setFixedWidth(318 - 32);
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(8);
        g->setVerticalSpacing(10);
        std::vector<LookTile*> tiles;
        const QColor tints[] = {QColor(255, 200, 140), QColor(120, 160, 255), QColor(255, 255, 255),
                                QColor(200, 120, 80), QColor(90, 200, 160), QColor(0, 0, 0)};
        for (int i = 0; i < 6; ++i) {
            // The index wraps around when there are fewer than six looks: with four, tile 4 shows
            // look 0 again. The list must hold at least one look, since a remainder by zero is
            // undefined.
            auto* tile = new LookTile(house[size_t(i) % house.size()]);
            // The last tile is left without a thumbnail, so the page also shows that state.
            if (i != 5) tile->setThumbnail(tinted(tints[i], 0.6));
            g->addWidget(tile, i / 3, i % 3);
            tiles.push_back(tile);
        }
        tiles[1]->setApplied(true);
        page.add("default, applied, hovered / default, default, no thumbnail", grid);
        page.adjustSize();
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        enter(tiles[2]);
        save(page, "looks");
    }
}
