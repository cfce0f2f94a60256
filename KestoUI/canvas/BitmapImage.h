#pragma once

// Drawing the model's bitmaps: a QImage over a bitmap's own bytes (no copy;
// the image keeps the bitmap alive), and a cache of bitmaps scaled to the
// size they are drawn at, so a repaint never resamples a full preview.

#include "KestoUI/model/ModelTypes.h"

#include <QImage>
#include <QSize>

namespace kesto::ui {

// The bitmap's pixels as an image (RGBA, rows from the top), tagged Display
// P3 (previews, before images, thumbnails) or sRGB (scope images, whose
// fourth byte is not alpha); null for none.
QImage imageOf(const BitmapRef& bitmap, bool displayP3 = true);

// The bitmap fitted into `frame` device pixels with its aspect ratio kept,
// smoothly resampled and converted from the model's Display P3 to the sRGB
// the screen shows. Remembers the last result: asking again for the same
// bitmap and frame costs nothing.
class ScaledBitmap {
public:
    const QImage& get(const BitmapRef& bitmap, QSize frame);
    void clear();

private:
    const Bitmap8* source_ = nullptr;
    BitmapRef keep_;
    QSize frame_;
    QImage scaled_;
};

// The rectangle of an image of `image` size fitted into `frame`, centred.
QRectF fittedRect(QSizeF image, const QRectF& frame);

} // namespace kesto::ui
