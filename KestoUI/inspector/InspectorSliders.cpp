/*
 * Holds the inspector's slider tables. recipeRow() and layerRow() fill in the common values, so an
 * entry spells out just what differs from a -100 to 100 slider with step 1 and default 0. The
 * fixed tables are function-local statics, built on the first call and returned by reference, so
 * callers may keep those references for the rest of the program. The mixer band and feather rows
 * depend on an argument and are returned by value. options() then turns a row into what a VxSlider
 * is constructed from.
 */
#include "KestoUI/inspector/InspectorSliders.h"

namespace kesto::ui {

namespace {

// Takes colours as 0xRRGGBB. QColor's constructor from a QRgb ignores the alpha byte, so values
// written without one still come out opaque.
QList<QColor> rgbTrack(std::initializer_list<QRgb> colours) {
    QList<QColor> track;
    for (QRgb c : colours) track << QColor(c);
    return track;
}

// The arguments are ordered by how often entries need them: range, default and format come before
// step, so most rows can stop early.
RecipeSliderRow recipeRow(const char* title, RecipeField field, double lower = -100, double upper = 100,
                          double defaultValue = 0, FormatFunction format = nullptr, double step = 1,
                          QList<QColor> track = {}) {
    // The inner braces fill the SliderRow base by position. Its members run step, then
    // defaultValue, unlike the parameters above; both are doubles, so a swap would compile
    // unnoticed.
    return {{title, lower, upper, step, defaultValue, format, std::move(track)}, field};
}

// Lower, upper, step and default are in shown units. scale relates them to the stored field and
// stays 1 where the two agree.
LayerSliderRow layerRow(const char* title, LayerField field, double lower = -100, double upper = 100,
                        double defaultValue = 0, FormatFunction format = nullptr, double step = 1,
                        QList<QColor> track = {}, double scale = 1) {
    return {{title, lower, upper, step, defaultValue, format, std::move(track)}, field, scale};
}

// Shared by the recipe's and the mask layer's Temperature rows, so the two gradients stay the
// same. Each row receives its own copy through the by-value track parameter.
const QList<QColor>& temperatureTrack() {
    static const QList<QColor> track = rgbTrack({0x4A78C8, 0x9A9A9A, 0xE0A040});
    return track;
}

} // namespace

// A null format is not copied over: the Options object then keeps the formatter it was
// default-constructed with.
VxSlider::Options SliderRow::options() const {
    VxSlider::Options o;
    o.title = title;
    o.lower = lower;
    o.upper = upper;
    o.step = step;
    o.defaultValue = defaultValue;
    if (format) o.format = format;
    o.track = track;
    return o;
}

// The comparison is exact, so only zero itself reads "Auto"; 0.4 would be rounded and shown as a
// signed number. The slider using it moves in steps of 1.
QString focusDistanceFormat(double value) {
    if (value == 0) return QStringLiteral("Auto");
    return fixedDecimals(value, 0, true);
}

const std::vector<RecipeSliderRow>& lightSliders() {
    // Exposure is the exception here: a range of -5 to 5 needs the 0.01 step and two decimals,
    // where the others move in whole units.
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Exposure", &EditRecipe::exposure, -5, 5, 0, signedTwoDecimals, 0.01),
        recipeRow("Contrast", &EditRecipe::contrast),
        recipeRow("Highlights", &EditRecipe::highlights),
        recipeRow("Shadows", &EditRecipe::shadows),
        recipeRow("Whites", &EditRecipe::whites),
        recipeRow("Blacks", &EditRecipe::blacks),
    };
    return rows;
}

const std::vector<RecipeSliderRow>& whiteBalanceSliders() {
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Temperature", &EditRecipe::temperature, -100, 100, 0, nullptr, 1, temperatureTrack()),
        recipeRow("Tint", &EditRecipe::tint, -100, 100, 0, nullptr, 1, rgbTrack({0x4FA060, 0x9A9A9A, 0xC060B0})),
    };
    return rows;
}

const RecipeSliderRow& gradingBalanceSlider() {
    static const RecipeSliderRow row = recipeRow("Balance", &EditRecipe::gradeBalance);
    return row;
}

const std::vector<RecipeSliderRow>& presenceSliders() {
    // Skin Guard is one-sided and rests at 60, not at 0, so its default has to be spelled out
    // along with its range.
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Vibrance", &EditRecipe::vibrance),
        recipeRow("Saturation", &EditRecipe::saturation),
        recipeRow("Richness", &EditRecipe::richness),
        recipeRow("Skin Guard", &EditRecipe::skinGuard, 0, 100, 60, wholePercent),
    };
    return rows;
}

const std::vector<RecipeSliderRow>& effectsSliders() {
    // Grain and Grain size have no negative side. Grain rests at 0, while Grain size starts at 30.
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Clarity", &EditRecipe::clarity),
        recipeRow("Texture", &EditRecipe::texture),
        recipeRow("Vignette", &EditRecipe::vignette),
        recipeRow("Grain", &EditRecipe::grain, 0, 100),
        recipeRow("Grain size", &EditRecipe::grainSize, 0, 100, 30, wholeNumber),
    };
    return rows;
}

const std::vector<RecipeSliderRow>& portraitSliders() {
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Skin Smooth", &EditRecipe::skinSmooth, 0, 100),
        recipeRow("Background Blur", &EditRecipe::backgroundBlur, 0, 100),
        recipeRow("Brighten Eyes", &EditRecipe::eyeBrighten, 0, 100),
        recipeRow("Whiten Teeth", &EditRecipe::teethWhiten, 0, 100),
    };
    return rows;
}

const std::vector<RecipeSliderRow>& depthSliders() {
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Depth Blur", &EditRecipe::depthBlur, 0, 100),
        recipeRow("Focus Distance", &EditRecipe::depthFocus, -100, 100, 0, focusDistanceFormat),
    };
    return rows;
}

const std::vector<RecipeSliderRow>& detailSliders() {
    static const std::vector<RecipeSliderRow> rows{
        recipeRow("Noise Reduction", &EditRecipe::noiseReduction, 0, 100),
        recipeRow("Color Noise", &EditRecipe::colorNoiseReduction, 0, 100),
    };
    return rows;
}

// A plain SliderRow without a field, so recipeSlider() cannot take it; whoever builds the slider
// supplies the reading and writing.
const SliderRow& lookStrengthSlider() {
    static const SliderRow row{"Look strength", 0, 100, 1, 100, wholePercent, {}};
    return row;
}

const SliderRow& lutAmountSlider() {
    static const SliderRow row{"LUT amount", 0, 100, 1, 100, wholePercent, {}};
    return row;
}

// The row keeps the bare pointer from name(band), so that text must be null-terminated and outlive
// the row.
SliderRow mixerBandSlider(ColorBand band) { return {name(band).data(), -100, 100, 1, 0, nullptr, {}}; }

const std::vector<LayerSliderRow>& layerAdjustmentSliders() {
    static const std::vector<LayerSliderRow> rows{
        layerRow("Exposure", &MaskLayer::exposure, -3, 3, 0, signedTwoDecimals, 0.01),
        layerRow("Contrast", &MaskLayer::contrast),
        layerRow("Temperature", &MaskLayer::temperature, -100, 100, 0, nullptr, 1, temperatureTrack()),
        layerRow("Saturation", &MaskLayer::saturation),
        layerRow("Richness", &MaskLayer::richness),
    };
    return rows;
}

const std::vector<LayerSliderRow>& brushSliders() {
    // Range and default are shown values, 100 times the stored ones. Brush size 0.4 to 25 with
    // default 4 is stored as 0.004 to 0.25 with default 0.04; Flow 5 to 100 with default 80 is
    // stored as 0.05 to 1 with default 0.8.
    static const std::vector<LayerSliderRow> rows{
        layerRow("Brush size", &MaskLayer::brushSize, 0.4, 25, 4, percentOneDecimal, 0.1, {}, 100),
        layerRow("Flow", &MaskLayer::brushFlow, 5, 100, 80, wholePercent, 1, {}, 100),
    };
    return rows;
}

// Just the title depends on the kind; both titles edit the same feather field with the same range
// and default.
LayerSliderRow featherSlider(MaskKind kind) {
    return layerRow(kind == MaskKind::radial ? "Softness" : "Feather", &MaskLayer::feather, 0, 100, 20, wholeNumber);
}

const LayerSliderRow& layerAmountSlider() {
    static const LayerSliderRow row = layerRow("Amount", &MaskLayer::amount, 0, 100, 100, wholePercent);
    return row;
}

} // namespace kesto::ui
