#pragma once

// The extension's editing controls as data: which recipe field each slider
// edits, in which section, with its range, step and value text; and the
// geometry of the preview. Plain values and functions, used by the editor
// view and tested without a screen.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <string_view>

namespace kesto::ui::PhotosControls {

enum class Section { light, color, effects, portrait, detail };

struct SectionInfo {
    Section section;
    std::string_view title; // English, shown localized
    bool initiallyOpen;
};
const std::array<SectionInfo, 5>& sections();

enum class Format {
    standard,         // "0" at zero, else "%+.0f"
    signedTwoDecimals // "%+.2f" for every value, "+0.00" at zero
};

struct SliderRow {
    Section section;
    std::string_view title; // English, shown localized
    double EditRecipe::*field;
    double lower, upper;
    double defaultValue;
    double step;
    Format format;
};
// The 21 sliders in the order they appear, section by section.
const std::array<SliderRow, 21>& sliders();

QString valueText(Format format, double value);

// The look strength slider: 0...100 in whole steps, shown as "75%".
inline constexpr double lookStrengthDefault = 100;
QString lookStrengthText(double value);
// The applied look's amount, or 100 when no look is applied.
double lookStrength(const EditRecipe& recipe);
// The recipe with the applied look's amount set; unchanged without a look.
EditRecipe withLookStrength(const EditRecipe& recipe, double amount);

// The rectangle an image of `image` size takes when fitted, aspect kept,
// into `area` inset by `inset` on every side and centred there; empty when
// there is no room or no image.
QRectF fittedRect(const QSizeF& image, const QRectF& area, double inset);

} // namespace kesto::ui::PhotosControls
