#include "KestoUI/photos/ScreenImage.h"

#include "KestoCore/render/Renderer.h"

#include <QColorSpace>

namespace kesto::ui {

QImage screenImage(const Image& image, const Renderer& renderer) {
    std::optional<Bitmap8> bitmap = renderer.bitmap(image, BitmapColorSpace::sRGB);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return {};
    // An opaque photo is handed over as such: the view scales every new
    // preview on the main thread, and Qt's smooth scaling of an image that
    // may hold transparency costs three times as much.
    bool opaque = true;
    for (size_t i = 3; i < bitmap->data.size() && opaque; i += 4) opaque = bitmap->data[i] == 255;
    // The image takes the bitmap's bytes over instead of copying them.
    auto* bytes = new std::vector<uint8_t>(std::move(bitmap->data));
    QImage wrapped(bytes->data(), bitmap->width, bitmap->height, bitmap->width * 4,
                   opaque ? QImage::Format_RGBX8888 : QImage::Format_RGBA8888,
                   [](void* owned) { delete static_cast<std::vector<uint8_t>*>(owned); }, bytes);
    if (wrapped.isNull()) {
        delete bytes;
        return {};
    }
    wrapped.setColorSpace(QColorSpace::SRgb);
    return wrapped;
}

} // namespace kesto::ui
