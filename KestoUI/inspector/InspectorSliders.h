#pragma once

// The inspector's sliders as data: title, the field each writes, range,
// step, default, value format and track. The sections build their sliders
// from these rows, in row order.

#include "KestoUI/inspector/RecipeBinding.h"
#include "KestoUI/inspector/VxSlider.h"

#include <vector>

namespace kesto::ui {

using FormatFunction = QString (*)(double);

struct SliderRow {
    const char* title;
    double lower;
    double upper;
    double step;
    double defaultValue;
    FormatFunction format; // the slider's standard format when null
    QList<QColor> track;   // empty: no gradient track

    VxSlider::Options options() const;
};

struct RecipeSliderRow : SliderRow {
    RecipeField field;
};

struct LayerSliderRow : SliderRow {
    LayerField field;
    double scale = 1; // shown value = stored value × scale
};

// "Auto" at exactly 0, otherwise "%+.0f".
QString focusDistanceFormat(double value);

const std::vector<RecipeSliderRow>& lightSliders();
const std::vector<RecipeSliderRow>& whiteBalanceSliders();
const RecipeSliderRow& gradingBalanceSlider();
// Vibrance, Saturation, Richness, Skin Guard.
const std::vector<RecipeSliderRow>& presenceSliders();
const std::vector<RecipeSliderRow>& effectsSliders();
// Skin Smooth, Background Blur, Brighten Eyes, Whiten Teeth.
const std::vector<RecipeSliderRow>& portraitSliders();
// Depth Blur, Focus Distance.
const std::vector<RecipeSliderRow>& depthSliders();
// Noise Reduction, then the RAW-only Color Noise.
const std::vector<RecipeSliderRow>& detailSliders();

// Look strength and LUT amount (their values are bound by hand).
const SliderRow& lookStrengthSlider();
const SliderRow& lutAmountSlider();
// One mixer band's slider; the tab decides which component it writes.
SliderRow mixerBandSlider(ColorBand band);

// The mask-layer editor: Exposure, Contrast, Temperature, Saturation,
// Richness; the brush block's Brush size and Flow; the feather (titled
// "Softness" on a radial layer) and Amount.
const std::vector<LayerSliderRow>& layerAdjustmentSliders();
const std::vector<LayerSliderRow>& brushSliders();
LayerSliderRow featherSlider(MaskKind kind);
const LayerSliderRow& layerAmountSlider();

} // namespace kesto::ui
