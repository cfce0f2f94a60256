/*
 * Turns model bitmaps into QImages and keeps one widget's scaled picture up to date. A request
 * that differs from the last one is answered at once from a ready-fitted bitmap, by scaling on the
 * spot, or by a job on a single worker thread whose result is posted back to the application's
 * event loop. A shared generation counter ties these together: each new request, a clear and the
 * destructor raise it, and a job carrying an older number does nothing further.
 */
#include "KestoUI/widgets/BitmapImage.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>

namespace kesto::ui {

QImage imageOf(const BitmapRef& bitmap, bool displayP3) {
    // The product is computed in size_t so large dimensions do not overflow int; a buffer shorter
    // than four bytes per pixel gives a null image instead of reads past its end.
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1 ||
        bitmap->data.size() < size_t(bitmap->width) * size_t(bitmap->height) * 4)
        return {};
    // The image borrows the bytes and holds a reference until it goes.
    auto* keep = new BitmapRef(bitmap);
    // The cleanup function runs when the last QImage sharing these bytes goes, so copies of the
    // returned image keep the bitmap alive too.
    QImage image(bitmap->data.data(), bitmap->width, bitmap->height, bitmap->width * 4,
                 displayP3 ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888,
                 [](void* info) { delete static_cast<BitmapRef*>(info); }, keep);
    image.setColorSpace(displayP3 ? QColorSpace::DisplayP3 : QColorSpace::SRgb);
    return image;
}

QImage screenImageOf(const BitmapRef& fitted) {
    if (!fitted || fitted->width < 1 || fitted->height < 1 ||
        fitted->data.size() < size_t(fitted->width) * size_t(fitted->height) * 4)
        return {};
    auto* keep = new BitmapRef(fitted);
    QImage image(fitted->data.data(), fitted->width, fitted->height, fitted->width * 4,
                 QImage::Format_ARGB32_Premultiplied, [](void* info) { delete static_cast<BitmapRef*>(info); }, keep);
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

QRectF fittedRect(QSizeF image, const QRectF& frame) {
    if (image.width() <= 0 || image.height() <= 0 || frame.isEmpty()) return {};
    // The smaller ratio wins, so the whole image fits: 6000 x 4000 in a 900 x 900 frame gives
    // min(0.15, 0.225) = 0.15, hence 900 x 600 with its top at y = 150.
    const double s = std::min(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    return {frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
            size.height()};
}

QImage scaledForScreen(const BitmapRef& bitmap, QSize frame) {
    const QImage image = imageOf(bitmap);
    if (image.isNull() || frame.isEmpty()) return {};
    const QRectF fitted = fittedRect(QSizeF(image.size()), QRectF(QPointF(0, 0), QSizeF(frame)));
    // At least one pixel each way: 10000 x 10 in a 300 x 300 frame has a fitted height of 0.3,
    // which would round to 0 and give a null picture.
    const QSize target(std::max(1, qRound(fitted.width())), std::max(1, qRound(fitted.height())));
    QImage scaled =
        target == image.size() ? image.copy() : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Screens here are taken as sRGB: the preview's wider colours are mapped
    // into it rather than shown desaturated.
    scaled.convertToColorSpace(QColorSpace::SRgb);
    scaled.convertTo(QImage::Format_ARGB32_Premultiplied);
    return scaled;
}

namespace {

// One worker for every canvas picture: jobs run in order, the stale ones
// return at once.
QThreadPool& scalingPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setObjectName(QStringLiteral("vx.canvas"));
        return made;
    }();
    return *pool;
}

} // namespace

ScaledBitmap::ScaledBitmap(QWidget* owner)
    : owner_(owner), generation_(std::make_shared<std::atomic<uint64_t>>(0)) {}

// Jobs share ownership of the counter, so they can still read it after this object has gone and
// see that they are stale.
ScaledBitmap::~ScaledBitmap() { ++*generation_; }

const QImage& ScaledBitmap::get(const BitmapRef& bitmap, QSize frame, const BitmapRef& fitted) {
    // Bitmaps are compared by address. keep_ holds a reference to the last one, so its address
    // cannot be reused by a different bitmap in the meantime.
    if (bitmap.get() == source_ && frame == frame_ && (source_ || !bitmap)) return scaled_;
    source_ = bitmap.get();
    keep_ = bitmap;
    frame_ = frame;
    // Raised even when the answer below is immediate, so a slower job from an earlier request
    // cannot overwrite it.
    const uint64_t mine = ++*generation_;
    if (!bitmap || frame.isEmpty()) {
        pending_ = false;
        scaled_ = QImage();
        return scaled_;
    }
    if (fitted) {
        const QRectF box = fittedRect(QSizeF(bitmap->width, bitmap->height), QRectF(QPointF(0, 0), QSizeF(frame)));
        // Uses the same rounding as scaledForScreen, so a bitmap of any other size falls through
        // to ordinary scaling.
        if (fitted->width == std::max(1, qRound(box.width())) && fitted->height == std::max(1, qRound(box.height()))) {
            pending_ = false;
            scaled_ = screenImageOf(fitted);
            return scaled_;
        }
    }
    // 1000 x 600 is exactly the limit and is still scaled here; 1001 x 600 goes to the worker.
    // Without an owner there is no widget to repaint later, so the work is done now.
    if (int64_t(bitmap->width) * bitmap->height <= synchronousPixels || !owner_) {
        pending_ = false;
        scaled_ = scaledForScreen(bitmap, frame);
        return scaled_;
    }
    pending_ = true;
    scalingPool().start([generation = generation_, mine, bitmap, frame, owner = owner_, self = this] {
        if (*generation != mine) return;
        QImage image = scaledForScreen(bitmap, frame);
        // A newer request may have arrived during the scaling; checking again saves posting a
        // useless result.
        if (*generation != mine) return;
        // Handed to the main thread through the application object, which
        // outlives the widget; the widget is looked at only there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [generation, mine, self, owner, image = std::move(image)]() mutable {
                // A destroyed picture bumped the number first.
                if (!owner || *generation != mine) return;
                self->scaled_ = std::move(image);
                self->pending_ = false;
                owner->update();
            },
            Qt::QueuedConnection);
    });
    return scaled_;
}

void ScaledBitmap::clear() {
    // Without this a job still running would bring back a picture after the clear.
    ++*generation_;
    source_ = nullptr;
    keep_.reset();
    frame_ = {};
    pending_ = false;
    scaled_ = QImage();
}

} // namespace kesto::ui
