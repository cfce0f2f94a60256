/*
 * Draws the editor's photo area and the press-and-hold plate that switches it to the untouched
 * photo. The two widgets do not call each other for this: the plate sets a flag on the shared
 * model, and the model's change signals bring the preview to refresh(), which updates the caption,
 * the row layout and the spinner timer before asking for a repaint. Both widgets keep a plain
 * pointer to the model, so it has to outlive their use of it. Painting picks its image afresh
 * through shownImage(), and a null image there means the spinner is drawn.
 */
#include "KestoUI/photos/PhotosPreview.h"

#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/photos/PhotosControls.h"
#include "KestoUI/photos/PhotosEditorModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace kesto::ui {

namespace {

constexpr double captionSize = 8.5;
constexpr double captionTracking = 0.3;
constexpr double rowSidePadding = 18;
constexpr double rowBottomPadding = 10;
constexpr double plateHorizontalPadding = 10;
constexpr double plateVerticalPadding = 5;
constexpr double plateRadius = 3;
// The indicator: twelve spokes turning once a second, 32 points across.
constexpr int spokes = 12;
constexpr double indicatorSize = 32;

} // namespace

// ---------------------------------------------------------------- compare

PhotosCompareControl::PhotosCompareControl(PhotosEditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

QFont PhotosCompareControl::labelFont() const { return KestoFonts::ui(10.5, QFont::Normal); }

QSize PhotosCompareControl::sizeHint() const {
    const QFont font = labelFont();
    const double width = QFontMetricsF(font).horizontalAdvance(localized("Hold to compare"));
    return {int(std::ceil(width + 2 * plateHorizontalPadding)),
            int(std::ceil(lineHeight(font) + 2 * plateVerticalPadding))};
}

void PhotosCompareControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), plateRadius, plateRadius);
    p.fillPath(plate, Palette::inkRaised());
    p.setPen(Palette::ivory());
    drawCentredText(p, QRectF(rect()), labelFont(), localized("Hold to compare"));
}

void PhotosCompareControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressing_ = true;
    pressedAt_ = event->position();
    model_->setShowOriginal(true);
}

void PhotosCompareControl::mouseMoveEvent(QMouseEvent* event) {
    if (!pressing_) return QWidget::mouseMoveEvent(event);
    const QPointF moved = event->position() - pressedAt_;
    // A distance of exactly 10, such as 6 across and 8 down, still counts as holding. Past that
    // the press is over for good: moving back does not resume it, since pressing_ is already
    // cleared.
    if (std::hypot(moved.x(), moved.y()) > maximumMovement) endPress();
}

void PhotosCompareControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    endPress();
}

void PhotosCompareControl::hideEvent(QHideEvent* event) {
    // A widget hidden in mid-press may not get the release, which would leave the model showing
    // the original.
    endPress();
    QWidget::hideEvent(event);
}

void PhotosCompareControl::endPress() {
    // Release, drifting away and hiding all end here, and a release can follow a drift that
    // already ended the press. This check tells the model once per press.
    if (!pressing_) return;
    pressing_ = false;
    model_->setShowOriginal(false);
}

// ---------------------------------------------------------------- preview

PhotosPreview::PhotosPreview(PhotosEditorModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      caption_(new CapsLabel("Tarnholm Orvane", captionSize, Palette::muted(), captionTracking, this)),
      compare_(new PhotosCompareControl(model, this)),
      spin_(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt does not clear the background for a widget with this attribute, so paintEvent has to fill
    // the whole rectangle before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Integer division gives 83 ms a step, so a full turn takes 996 ms.
    spin_->setInterval(1000 / spokes);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinStep_ = (spinStep_ + 1) % spokes;
        update();
    });
    for (auto signal : {&PhotosEditorModel::previewChanged, &PhotosEditorModel::originalChanged,
                        &PhotosEditorModel::showOriginalChanged})
        connect(model_, signal, this, &PhotosPreview::refresh);
    refresh();
}

QImage PhotosPreview::shownImage() const {
    // Until the original is available, holding the plate keeps the preview on screen instead of
    // falling back to the spinner.
    if (model_->showOriginal() && !model_->original().isNull()) return model_->original();
    return model_->preview();
}

bool PhotosPreview::isSpinning() const { return shownImage().isNull(); }

QRectF PhotosPreview::imageRect() const {
    const QImage image = shownImage();
    if (image.isNull()) return {};
    // One image pixel is one point, as the photo is drawn at scale 1.
    return PhotosControls::fittedRect(QSizeF(image.size()), QRectF(rect()), imageInset);
}

void PhotosPreview::refresh() {
    const bool original = model_->showOriginal();
    caption_->setText(original ? "Showing original" : "Tarnholm Orvane");
    caption_->setColor(original ? Palette::goldLight() : Palette::muted());
    // Comes after the new caption text, because the row is laid out from the label's size hint.
    placeCaptionRow();
    if (isSpinning()) {
        // Starting a running QTimer restarts its interval, so frequent model changes could hold
        // back the next step.
        if (!spin_->isActive()) spin_->start();
    } else {
        spin_->stop();
    }
    update();
}

void PhotosPreview::placeCaptionRow() {
    const QSize plate = compare_->sizeHint();
    const QSize label = caption_->sizeHint();
    const double rowHeight = std::max(plate.height(), label.height());
    const double middle = height() - rowBottomPadding - rowHeight / 2;
    const int right = int(std::round(width() - rowSidePadding));
    compare_->setGeometry(right - plate.width(), int(std::round(middle - plate.height() / 2.0)), plate.width(),
                          plate.height());
    // The caption gives way to the plate and stops 8 points short of it. In a 400-point widget
    // with a 100-point plate, the plate starts at 282 and the caption gets at most 256. In a very
    // narrow widget the width stops at zero rather than going negative.
    const int labelWidth = std::max(0, std::min(label.width(), compare_->x() - int(rowSidePadding) - 8));
    caption_->setGeometry(int(rowSidePadding), int(std::round(middle - label.height() / 2.0)), labelWidth,
                          label.height());
}

void PhotosPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCaptionRow();
}

void PhotosPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::ink());
    const QImage image = shownImage();
    if (image.isNull()) {
        // Spokes fading behind the leading one, as a regular-size
        // activity indicator does.
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(QRectF(rect()).center());
        const double outer = indicatorSize / 2, inner = outer * 0.45;
        for (int i = 0; i < spokes; ++i) {
            // Counts the steps since this spoke led; adding the spoke count keeps the remainder
            // from going negative. With spinStep_ 2, spoke 11 has age (2 - 11 + 12) % 12 = 3 and
            // opacity 0.67. The oldest, at age 11, still shows at 0.19.
            const int age = (spinStep_ - i + spokes) % spokes;
            QPen pen(withOpacity(Palette::ivory(), 0.85 - 0.06 * age));
            pen.setWidthF(2.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // The quarter turn back puts spoke 0 at the top, and as y grows downwards the spokes
            // run clockwise.
            const double angle = 2 * M_PI * i / spokes - M_PI / 2;
            p.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                       QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
        }
        return;
    }
    const QRectF target = imageRect();
    if (target.isEmpty()) return;
    // Scaled once per image and size with a smooth filter; a repaint only
    // copies the pixels.
    const double ratio = devicePixelRatioF();
    const QSize pixels(std::max(1, int(std::round(target.width() * ratio))),
                       std::max(1, int(std::round(target.height() * ratio))));
    // Sizes are compared in device pixels, so moving to a screen with another ratio also rescales:
    // a 300x200 target needs 600x400 at ratio 2. The ratio set on the pixmap brings it back to
    // 300x200 points when drawn.
    if (scaled_.isNull() || scaledKey_ != image.cacheKey() || scaled_.size() != pixels) {
        scaled_ = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
        scaledKey_ = image.cacheKey();
    }
    p.drawPixmap(target.topLeft(), scaled_);
}

} // namespace kesto::ui
