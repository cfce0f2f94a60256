/*
 * Paints one clickable look: a photo thumbnail cropped to fill a fixed-height box, with the look's
 * name beneath. The setters store the new state and ask for a repaint only when it differs from
 * the old, and paintEvent draws everything from that state. Height comes from the thumbnail, the
 * gap and one line of the name font, while width is left to the layout.
 */
#include "KestoUI/photos/PhotosLookButton.h"

#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"

#include <QPainter>

#include <cmath>

namespace kesto::ui {

PhotosLookButton::PhotosLookButton(Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Look names are names: shown as they are, never translated.
    setText(QString::fromStdString(look_.name));
    setAccessibleName(text());
}

QFont PhotosLookButton::nameFont() const { return KestoFonts::display(10.5, QFont::Medium); }

QSize PhotosLookButton::sizeHint() const {
    return {60, int(std::ceil(thumbnailHeight + spacing + lineHeight(nameFont())))};
}

QSize PhotosLookButton::minimumSizeHint() const { return {10, sizeHint().height()}; }

void PhotosLookButton::setThumbnail(const QImage& image) {
    // Copies of a QImage that share pixels share a cache key, so handing over the same image again
    // costs no repaint.
    if (image.cacheKey() == thumbnail_.cacheKey()) return;
    thumbnail_ = image;
    update();
}

void PhotosLookButton::setApplied(bool applied) {
    if (applied == applied_) return;
    applied_ = applied;
    update();
}

void PhotosLookButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(0, 0, width(), thumbnailHeight);
    if (thumbnail_.isNull()) {
        p.fillRect(box, Palette::ink());
    } else {
        // Fill the box and crop what overflows, centred.
        const QSizeF image = thumbnail_.size();
        // The larger ratio covers the box both ways. A 400x300 image in a 60x44 box gets scale
        // 0.15, so 400x293.3 image pixels are used and about 3.3 rows are cropped at top and
        // bottom.
        const double scale = std::max(box.width() / image.width(), box.height() / image.height());
        const QSizeF source(box.width() / scale, box.height() / scale);
        const QRectF from((image.width() - source.width()) / 2, (image.height() - source.height()) / 2,
                          source.width(), source.height());
        p.drawImage(box, thumbnail_, from);
    }
    if (applied_) {
        QPen pen(Palette::gold());
        pen.setWidthF(outlineWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A pen straddles its path, so insetting by half its width keeps the whole stroke inside
        // the box.
        const double half = outlineWidth / 2;
        p.drawRect(box.adjusted(half, half, -half, -half));
    }
    const QFont font = nameFont();
    const QRectF nameBox(0, thumbnailHeight + spacing, width(), lineHeight(font));
    p.setPen(Palette::ivory());
    const QString name = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, nameBox.width());
    drawCentredText(p, nameBox, font, name);
}

} // namespace kesto::ui
