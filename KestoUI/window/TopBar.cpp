/*
 * Builds the window's top strip and keeps it in step with the model. Clicks only call the model;
 * what the bar shows changes when the model or the watched photo signals back and TopBar::refresh
 * reads the whole state again, so changes made elsewhere show up the same way. The HDR chip
 * follows the same loop with a refresh of its own. Widgets are built left to right in the TopBar
 * constructor, and the first refresh must come after all of them exist.
 */
#include "KestoUI/window/TopBar.h"

#include "KestoUI/design/BrandMarks.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/widgets/ElidedLabel.h"
#include "KestoUI/widgets/TestAnchors.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kesto::ui {

// Joins the kind and, once known, the pixel size. A file "a.jpg" of 6000 by 4000 gives "JPG ·
// 6000×4000"; with either side below 1 it gives just "JPG".
std::string formatLine(const Photo& photo) {
    std::string kind;
    if (photo.isRAW) {
        kind = "RAW";
    } else {
        // extension() keeps its leading dot, so ".jpg" loses one character. An empty extension is
        // passed on as it is, because substr(1) on an empty string throws.
        const std::string ext = photo.url.extension().string();
        kind = QString::fromStdString(ext.empty() ? ext : ext.substr(1)).toUpper().toStdString();
    }
    // No size until a decode has given one.
    if (photo.pixelSize.width < 1 || photo.pixelSize.height < 1) return kind;
    // The cast drops any fraction and prints whole pixels; to_string on a double would add six
    // decimals.
    return kind + " \u00B7 " + std::to_string(int64_t(photo.pixelSize.width)) + "\u00D7" +
           std::to_string(int64_t(photo.pixelSize.height));
}

// The limit itself does not count: 1.05 gives false, 1.06 gives true.
bool screenShowsHDR(double headroom) { return headroom > 1.05; }

// The screen's ability is tested first, so on a screen without HDR the preview switch makes no
// difference to the text.
std::string hdrChipHelp(bool canShow, bool hdrPreview) {
    if (!canShow)
        return "This photo has HDR highlights. This screen can't show HDR, but Export \u2192 HDR keeps them for "
               "HDR screens.";
    return hdrPreview ? "Showing the HDR highlights. Click to preview the normal version."
                      : "Click to preview the HDR highlights.";
}

namespace {

constexpr double chipFontSize = 7.5;
QFont chipFont() { return tracked(KestoFonts::ui(chipFontSize, QFont::Medium), 1.2); }

// Rounds up so that a fractional text width is never cut: 30.3 by 12.2 becomes 31 by 13.
QSize ceilSize(double w, double h) { return {int(std::ceil(w)), int(std::ceil(h))}; }

QPainterPath roundedBox(const QRectF& r, double radius = 2) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

} // namespace

// ---- HDR chip ----------------------------------------------------------------

HDRChip::HDRChip(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A screen without HDR cannot preview it: the press does nothing.
        if (!screenShowsHDR(model_.screenHeadroom)) return;
        model_.setHdrPreview(!model_.hdrPreview());
        model_.render();
    });
    // The click handler does not redraw the chip itself. This signal does, so a switch made
    // elsewhere updates the tooltip and the fill too.
    connect(&model_, &AppModel::hdrPreviewChanged, this, &HDRChip::refresh);
    TestAnchorModifier::attach(this, QStringLiteral("chip.hdr"));
    refresh();
}

// Both conditions are needed: with the preview switched on but a screen that cannot show it, the
// chip stays unfilled.
bool HDRChip::looksOn() const { return screenShowsHDR(model_.screenHeadroom) && model_.hdrPreview(); }

void HDRChip::refresh() {
    setToolTip(localized(hdrChipHelp(screenShowsHDR(model_.screenHeadroom), model_.hdrPreview())));
    update();
}

// Adds 10 to the text's width and 3 to its line height as room around the centred label, then
// rounds up to whole units.
QSize HDRChip::sizeHint() const {
    const QFont f = chipFont();
    return ceilSize(trackedWidth(f, QStringLiteral("HDR")) + 10, lineHeight(f) + 3);
}

void HDRChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.75 pen width. A stroke is centred on its path, so on a chip 30 wide the path
    // runs from 0.375 to 29.625 and the stroke just fills 0 to 30.
    const QRectF box = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
    const bool on = looksOn();
    // The clip gives the plain rectangular gold fill its rounded corners. The outline is drawn
    // last so that it lies over the fill's edge.
    p.setClipPath(roundedBox(QRectF(rect())));
    if (on) p.fillRect(rect(), Palette::gold());
    p.setPen(on ? Palette::ink() : Palette::gold());
    drawCentredText(p, QRectF(rect()), chipFont(), QStringLiteral("HDR"));
    p.setPen(QPen(Palette::gold(), 0.75));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedBox(box));
}

// ---- compare control ---------------------------------------------------------

CompareSegment::CompareSegment(const char* title, QWidget* parent) : QAbstractButton(parent) {
    setText(localized(title));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont CompareSegment::labelFont() const { return tracked(KestoFonts::ui(9, QFont::Medium), 1.8); }

void CompareSegment::setSelected(bool selected) {
    // TopBar::refresh calls this for every segment on each model change, so an unchanged state
    // must not cost a repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize CompareSegment::sizeHint() const {
    const QFont f = labelFont();
    return ceilSize(trackedWidth(f, text()) + 20, lineHeight(f) + 12);
}

void CompareSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) p.fillRect(rect(), Palette::gold());
    p.setPen(selected_ ? Palette::ink() : withOpacity(Palette::ivory(), 0.75));
    drawCentredText(p, QRectF(rect()), labelFont(), text());
}

namespace {

// The three segments side by side, outlined by one rounded rectangle.
class CompareControl : public QWidget {
public:
    explicit CompareControl(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
};

// Draws the outline above the segments' fills.
class CompareOutline : public QWidget {
public:
    // Needs a parent, since it takes its size from that widget's resize events. It lies over the
    // segments, so mouse events have to pass through it to reach them.
    explicit CompareOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) {
            // The outline is in no layout, so it copies the parent's area by hand and puts itself
            // back on top of its siblings.
            setGeometry(parentWidget()->rect());
            raise();
        }
        // Only watches: the parent must still handle its own events.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Palette::goldWash(), 0.75));
        p.drawPath(roundedBox(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375)));
    }
};

} // namespace

// ---- bar ----------------------------------------------------------------------

TopBar::TopBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(barHeight);
    setAutoFillBackground(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(leadingPadding, 0, 18, 0);
    row->setSpacing(14);

    row->addWidget(new Wordmark(12, this), 0, Qt::AlignVCenter);
    auto* rule = new QWidget(this);
    rule->setFixedSize(1, 18);
    // A bare QWidget paints nothing of its own. With this set, Qt fills it from the palette's
    // Window colour, which makes the thin line.
    rule->setAutoFillBackground(true);
    QPalette rulePalette;
    rulePalette.setColor(QPalette::Window, Palette::goldWash());
    rule->setPalette(rulePalette);
    row->addWidget(rule, 0, Qt::AlignVCenter);
    auto* brand = new CapsLabel("Orvane", 9.5, Palette::gold(), 0.32, this);
    brand->setFit(CapsLabel::Fit::whole);
    row->addWidget(brand, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Stands between two equal stretches, so it is centred in the room left between the brand and
    // the buttons, not on the middle of the bar.
    info_ = new QWidget(this);
    auto* infoColumn = new QVBoxLayout(info_);
    infoColumn->setContentsMargins(0, 0, 0, 0);
    infoColumn->setSpacing(1);
    // A long file name gives way in its middle; it never pushes over the
    // brand or the buttons.
    name_ = new MiddleElidedLabel(info_);
    name_->setFont(KestoFonts::display(15, QFont::Medium));
    // Keeps a file name that happens to contain markup from being read as rich text.
    name_->setTextFormat(Qt::PlainText);
    QPalette namePalette = name_->palette();
    namePalette.setColor(QPalette::WindowText, Palette::ivory());
    name_->setPalette(namePalette);
    name_->setAlignment(Qt::AlignHCenter);
    infoColumn->addWidget(name_, 0, Qt::AlignHCenter);
    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(6);
    format_ = new CapsLabel("", 8.5, Palette::muted(), 0.3, info_);
    format_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chip_ = new HDRChip(model_, info_);
    formatRow->addWidget(format_, 0, Qt::AlignVCenter);
    formatRow->addWidget(chip_, 0, Qt::AlignVCenter);
    infoColumn->addLayout(formatRow);
    infoColumn->setAlignment(formatRow, Qt::AlignHCenter);
    row->addWidget(info_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    import_ = new GlassButton(localized("Import"), GlassButtonStyle{false, 2.2}, {}, this);
    // Ctrl+O is the File menu's action; the button and the menu share it.
    connect(import_, &QAbstractButton::clicked, &model_, [this] { model_.openPanel(); });
    TestAnchorModifier::attach(import_, QStringLiteral("btn.import"));
    row->addWidget(import_, 0, Qt::AlignVCenter);

    crop_ = new GlassButton(localized("Crop"), GlassButtonStyle{false, 2.2}, QStringLiteral("crop"), this);
    crop_->setToolTip(localized("Crop & straighten (C)"));
    // One button both enters and leaves crop mode. The model's mode is read at the click, so the
    // button holds no state that could drift from it.
    connect(crop_, &QAbstractButton::clicked, &model_, [this] {
        if (model_.cropMode())
            model_.exitCropMode();
        else
            model_.enterCropMode();
    });
    TestAnchorModifier::attach(crop_, QStringLiteral("btn.crop"));
    row->addWidget(crop_, 0, Qt::AlignVCenter);

    auto* compare = new CompareControl(this);
    // Titles are paired with allCompareModes() by position, so both must keep the same order. A
    // swap here would label a segment with another mode's name.
    static constexpr std::array<const char*, 3> titles{"Edit", "Split", "Side by side"};
    for (size_t i = 0; i < 3; ++i) {
        // Captured by value below, since the click comes long after the loop has ended.
        const CompareMode mode = allCompareModes()[i];
        segments_[i] = new CompareSegment(titles[i], compare);
        compare->layout()->addWidget(segments_[i]);
        connect(segments_[i], &QAbstractButton::clicked, &model_, [this, mode] { model_.setCompare(mode); });
        TestAnchorModifier::attach(segments_[i],
                                   QStringLiteral("btn.compare.") + QString::fromUtf8(rawValue(mode).data(),
                                                                                        rawValue(mode).size()));
    }
    // Made after the segments so that it starts above them, and left out of the layout so that it
    // takes no room in the row. The compare control owns it.
    new CompareOutline(compare);
    row->addWidget(compare, 0, Qt::AlignVCenter);

    enhance_ = new MetallicButton(localized("Enhance"), MetallicButtonStyle{true}, QStringLiteral("sparkles"), this);
    enhance_->setToolTip(localized("One-tap AI enhance (moves real sliders you can adjust)"));
    connect(enhance_, &QAbstractButton::clicked, &model_, [this] { model_.autoEnhance(); });
    TestAnchorModifier::attach(enhance_, QStringLiteral("btn.enhance"));
    row->addWidget(enhance_, 0, Qt::AlignVCenter);

    export_ = new GlassButton(localized("Export"), GlassButtonStyle{false, 2.2}, {}, this);
    connect(export_, &QAbstractButton::clicked, &model_, [this] { model_.setShowExport(true); });
    TestAnchorModifier::attach(export_, QStringLiteral("btn.export"));
    row->addWidget(export_, 0, Qt::AlignVCenter);

    // The braced list needs every signal to have the same pointer type; one with other arguments
    // needs its own connect.
    for (auto signal : {&AppModel::currentIDChanged, &AppModel::photosChanged, &AppModel::cropModeChanged,
                        &AppModel::compareChanged, &AppModel::hdrPreviewChanged, &AppModel::previewChanged, &AppModel::loadFailureChanged})
        connect(&model_, signal, this, &TopBar::refresh);
    // Signals report only later changes, so the starting state is read here. It must stay last,
    // because refresh uses the widgets created above.
    refresh();
}

// Gives null for a mode that is not among the first three of allCompareModes().
CompareSegment* TopBar::compareSegment(CompareMode mode) const {
    for (size_t i = 0; i < 3; ++i)
        if (allCompareModes()[i] == mode) return segments_[i];
    return nullptr;
}

// Moves the photo connections from the previous photo to the current one; either may be null.
void TopBar::watchCurrentPhoto() {
    const PhotoRef photo = model_.current();
    // refresh runs often, also from the photo's own signals, and without this test each run would
    // add another pair of connections. watched_ is a QPointer and turns null when its photo is
    // destroyed, so a new photo at the same address is still seen as new.
    if (watched_ == photo.get()) return;
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = photo.get();
    if (watched_) {
        connect(watched_, &Photo::hdrChanged, this, &TopBar::refresh);
        connect(watched_, &Photo::thumbnailChanged, this, &TopBar::refresh);
    }
}

// Safe to repeat, as it sets everything from the model's present state. With no current photo the
// info block is hidden and its labels keep their old text.
void TopBar::refresh() {
    watchCurrentPhoto();
    const PhotoRef photo = model_.current();
    const bool has = photo != nullptr;
    info_->setVisible(has);
    if (photo) {
        name_->setFullText(QString::fromStdString(photo->url.filename().string()));
        format_->setText(formatLine(*photo));
        chip_->setVisible(photo->hdr());
    }
    // A photo that cannot be opened stays selectable, but there is nothing
    // to crop, enhance or export.
    const bool picture = model_.hasPicture();
    // Enabled and active are set separately: the first follows whether there is a picture, the
    // second the crop mode.
    crop_->setEnabled(picture);
    crop_->setActive(model_.cropMode());
    enhance_->setEnabled(picture);
    export_->setEnabled(picture);
    for (size_t i = 0; i < 3; ++i) segments_[i]->setSelected(allCompareModes()[i] == model_.compare());
}

void TopBar::paintEvent(QPaintEvent*) {
    // The bar's background is painted here, as automatic filling is turned off in the constructor.
    QPainter p(this);
    p.fillRect(rect(), Palette::ink());
}

} // namespace kesto::ui
