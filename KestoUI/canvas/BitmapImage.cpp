/*
 * Wraps bitmap bytes as colour-tagged images, works out the letterbox rectangle and keeps one
 * scaled copy for repainting. ScaledBitmap::get() builds its copy from the other two functions and
 * starts over whenever the bitmap or the frame differs.
 */
#include "KestoUI/canvas/BitmapImage.h"

#include <QColorSpace>

#include <algorithm>

namespace kesto::ui {

QImage imageOf(const BitmapRef& bitmap, bool displayP3) {
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1 ||
        bitmap->data.size() < size_t(bitmap->width) * size_t(bitmap->height) * 4)
        return {};
    // The image borrows the bytes and holds a reference until it goes.
    auto* keep = new BitmapRef(bitmap);
    QImage image(bitmap->data.data(), bitmap->width, bitmap->height, bitmap->width * 4,
                 displayP3 ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888,
                 [](void* info) { delete static_cast<BitmapRef*>(info); }, keep);
    image.setColorSpace(displayP3 ? QColorSpace::DisplayP3 : QColorSpace::SRgb);
    return image;
}

QRectF fittedRect(QSizeF image, const QRectF& frame) {
    if (image.width() <= 0 || image.height() <= 0 || frame.isEmpty()) return {};
    // The smaller ratio lets both sides fit: 3000 × 2000 in 600 × 600 gives 0.2, so 600 × 400 with
    // 100 free above and below.
    const double s = std::min(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
            size.height()};
}

const QImage& ScaledBitmap::get(const BitmapRef& bitmap, QSize frame) {
    if (bitmap.get() == source_ && frame == frame_ && source_) return scaled_;
    source_ = bitmap.get();
    // Holding the bitmap keeps its address from being reused by a new one, which the pointer
    // comparison above would take for the same picture.
    keep_ = bitmap;
    frame_ = frame;
    scaled_ = QImage();
    const QImage image = imageOf(bitmap);
    if (image.isNull() || frame.isEmpty()) return scaled_;
    const QRectF fitted = fittedRect(QSizeF(image.size()), QRectF(QPointF(0, 0), QSizeF(frame)));
    // A very thin picture can round to nothing: 10000 × 10 in 100 × 100 is 0.1 high, raised here
    // to 1.
    const QSize target(std::max(1, qRound(fitted.width())), std::max(1, qRound(fitted.height())));
    scaled_ = target == image.size() ? image.copy() : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_.convertToColorSpace(QColorSpace::SRgb);
    scaled_.convertTo(QImage::Format_ARGB32_Premultiplied);
    return scaled_;
}

void ScaledBitmap::clear() {
    source_ = nullptr;
    keep_.reset();
    frame_ = {};
    scaled_ = QImage();
}

} // namespace kesto::ui
