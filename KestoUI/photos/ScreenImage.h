#pragma once

#include "KestoCore/image/Image.h"

#include <QImage>

namespace kesto {
class Renderer;
}

namespace kesto::ui {

// A rendered image as the screen shows it: an 8-bit bitmap in sRGB, the
// colour space screens are taken to have here (nothing reports a wider one),
// tagged with that space, so painting it needs no colour work. A null image
// when the image is empty or cannot be converted. Safe on any thread.
QImage screenImage(const Image& image, const Renderer& renderer);

} // namespace kesto::ui
