#pragma once

// Drawing the model's bitmaps: a QImage over a bitmap's own bytes (no copy;
// the image keeps the bitmap alive), and bitmaps scaled to the size they are
// drawn at, so a repaint never resamples a full preview.

#include "KestoUI/model/ModelTypes.h"

#include <QImage>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <memory>

class QWidget;

namespace kesto::ui {

// The bitmap's pixels as an image (RGBA, rows from the top), tagged Display
// P3 (previews, before images, thumbnails) or sRGB (scope images, whose
// fourth byte is not alpha); null for none.
QImage imageOf(const BitmapRef& bitmap, bool displayP3 = true);

// The bitmap fitted into `frame` device pixels with its aspect ratio kept,
// smoothly resampled and converted from the model's Display P3 to the sRGB
// the screen shows. Blocking; any thread.
QImage scaledForScreen(const BitmapRef& bitmap, QSize frame);

// The scaled picture of one widget. Large bitmaps (previews) are resampled
// on the canvas's own worker thread, newest request first: until the new
// picture is ready the widget keeps drawing the one it had, and it is asked
// to repaint when the new one lands. Small ones are scaled at once.
class ScaledBitmap {
public:
    explicit ScaledBitmap(QWidget* owner);
    ~ScaledBitmap();

    // The picture to draw now (null while the first one is being made).
    // `fitted`, when given, is the bitmap already fitted and converted for
    // the screen (the model's previewScreen()); it is drawn as it is when it
    // has the size the frame asks for.
    const QImage& get(const BitmapRef& bitmap, QSize frame, const BitmapRef& fitted = nullptr);
    void clear();
    // Whether the picture drawn is the one asked for last.
    bool isCurrent() const { return !pending_; }

    // Bitmaps up to this many pixels are scaled on the calling thread.
    static constexpr int64_t synchronousPixels = 600'000;

private:
    QPointer<QWidget> owner_;
    // The request last made, and whether its picture is still being made.
    const Bitmap8* source_ = nullptr;
    BitmapRef keep_;
    QSize frame_;
    bool pending_ = false;
    QImage scaled_;
    // Bumped by every request: a job whose number is no longer the latest
    // skips its work or drops its result.
    std::shared_ptr<std::atomic<uint64_t>> generation_;
};

// The screen's picture of a bitmap the render fitted itself (sRGB,
// premultiplied ARGB words), borrowing its bytes; null for none.
QImage screenImageOf(const BitmapRef& fitted);

// The rectangle of an image of `image` size fitted into `frame`, centred.
QRectF fittedRect(QSizeF image, const QRectF& frame);

} // namespace kesto::ui
