/*
 * Holds the fixed tables that describe the editing sliders and their sections, with the small pure
 * functions that go with them: value texts, the strength of a recipe's look, and the placing of an
 * image in an area. Each slider row ties a section and a label to a member of EditRecipe, so one
 * row can be applied to any recipe, and its format is what valueText() turns into text. Nothing
 * here changes a recipe in place.
 */
#include "KestoUI/photos/PhotosControls.h"

#include "KestoUI/widgets/ValueFormats.h"

#include <algorithm>
#include <cmath>

namespace kesto::ui::PhotosControls {

const std::array<SectionInfo, 5>& sections() {
    static const std::array<SectionInfo, 5> all{{
        {Section::light, "Light", true},
        {Section::color, "Color", true},
        {Section::effects, "Effects", false},
        {Section::portrait, "Portrait", false},
        {Section::detail, "Detail", false},
    }};
    return all;
}

// Built on the first call and kept until exit, so references to rows stay valid. The size is part
// of the type: with a row more than 21 it fails to compile, but with one fewer the last row is
// silently left value-initialized.
const std::array<SliderRow, 21>& sliders() {
    using S = Section;
    using F = Format;
    using R = EditRecipe;
    static const std::array<SliderRow, 21> all{{
        {S::light, "Exposure", &R::exposure, -3, 3, 0, 0.01, F::signedTwoDecimals},
        {S::light, "Contrast", &R::contrast, -100, 100, 0, 1, F::standard},
        {S::light, "Highlights", &R::highlights, -100, 100, 0, 1, F::standard},
        {S::light, "Shadows", &R::shadows, -100, 100, 0, 1, F::standard},
        {S::light, "Whites", &R::whites, -100, 100, 0, 1, F::standard},
        {S::light, "Blacks", &R::blacks, -100, 100, 0, 1, F::standard},
        {S::color, "Temperature", &R::temperature, -100, 100, 0, 1, F::standard},
        {S::color, "Tint", &R::tint, -100, 100, 0, 1, F::standard},
        {S::color, "Vibrance", &R::vibrance, -100, 100, 0, 1, F::standard},
        {S::color, "Richness", &R::richness, -100, 100, 0, 1, F::standard},
        {S::color, "Saturation", &R::saturation, -100, 100, 0, 1, F::standard},
        {S::effects, "Clarity", &R::clarity, -100, 100, 0, 1, F::standard},
        {S::effects, "Texture", &R::texture, -100, 100, 0, 1, F::standard},
        {S::effects, "Vignette", &R::vignette, -100, 100, 0, 1, F::standard},
        {S::effects, "Grain", &R::grain, 0, 100, 0, 1, F::standard},
        {S::portrait, "Skin Smooth", &R::skinSmooth, 0, 100, 0, 1, F::standard},
        {S::portrait, "Brighten Eyes", &R::eyeBrighten, 0, 100, 0, 1, F::standard},
        {S::portrait, "Whiten Teeth", &R::teethWhiten, 0, 100, 0, 1, F::standard},
        {S::portrait, "Background Blur", &R::backgroundBlur, 0, 100, 0, 1, F::standard},
        {S::detail, "Noise Reduction", &R::noiseReduction, 0, 100, 0, 1, F::standard},
        {S::detail, "Color Noise", &R::colorNoiseReduction, 0, 100, 0, 1, F::standard},
    }};
    return all;
}

QString valueText(Format format, double value) {
    switch (format) {
    case Format::standard: return standardFormat(value);
    case Format::signedTwoDecimals: return fixedDecimals(value, 2, true);
    }
    // Reached by a format that has no case above, which shows as empty text.
    return {};
}

QString lookStrengthText(double value) { return wholePercent(value); }

double lookStrength(const EditRecipe& recipe) { return recipe.look ? recipe.look->amount : lookStrengthDefault; }

// Works on a copy and leaves the caller's recipe alone. A recipe without a look comes back
// unchanged rather than gaining one, and the amount is stored as given, without clamping.
EditRecipe withLookStrength(const EditRecipe& recipe, double amount) {
    EditRecipe changed = recipe;
    if (changed.look) changed.look->amount = amount;
    return changed;
}

QRectF fittedRect(const QSizeF& image, const QRectF& area, double inset) {
    const QRectF room = area.adjusted(inset, inset, -inset, -inset);
    // Written as "not greater than zero" so that NaN is refused along with zero and negative
    // sizes. An inset that uses up the area ends here too, with an empty rectangle.
    if (!(image.width() > 0) || !(image.height() > 0) || !(room.width() > 0) || !(room.height() > 0)) return {};
    // The smaller ratio keeps the whole image inside with its proportions; small images are
    // enlarged. For 600 × 200 in an area of 320 × 220 at the origin with inset 10, the room is 300
    // × 200, the scale min(0.5, 1) = 0.5, and the result 300 × 100 at (10, 60).
    const double scale = std::min(room.width() / image.width(), room.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    return {room.center().x() - size.width() / 2, room.center().y() - size.height() / 2, size.width(),
            size.height()};
}

} // namespace kesto::ui::PhotosControls
