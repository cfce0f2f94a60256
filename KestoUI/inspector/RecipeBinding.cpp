/*
 * Turns inspector edits into changes of the model's recipe. The recipe setters hand a small lambda
 * to editRecipe, which runs it on a copy and passes the copy to setRecipe when it differs. Layer
 * edits go through editLayer first, which checks that the id exists. Readers return a fallback, 0
 * or 100, where a band, layer or look is absent. Overlay changes bypass editRecipe, since the
 * overlay is held by the model and not by the recipe.
 */
#include "KestoUI/inspector/RecipeBinding.h"

#include "KestoUI/model/AppModel.h"

namespace kesto::ui {

bool editRecipe(AppModel& model, const std::function<void(EditRecipe&)>& change) {
    EditRecipe copy = model.recipe();
    // The change runs exactly once, so a lambda may move its captured data into the copy, as
    // setCurvePoints does.
    change(copy);
    if (copy == model.recipe()) return false;
    model.setRecipe(std::move(copy));
    return true;
}

double readField(const AppModel& model, RecipeField field) { return model.recipe().*field; }

bool writeField(AppModel& model, RecipeField field, double value) {
    return editRecipe(model, [&](EditRecipe& r) { r.*field = value; });
}

double lookStrength(const EditRecipe& recipe) { return recipe.look ? recipe.look->amount : 100; }

bool setLookStrength(AppModel& model, double amount) {
    return editRecipe(model, [&](EditRecipe& r) {
        // Without a look the copy stays equal to the model's recipe, so editRecipe returns false
        // and stores nothing.
        if (r.look) r.look->amount = amount;
    });
}

bool removeLUT(AppModel& model) {
    return editRecipe(model, [](EditRecipe& r) { r.lutPath.reset(); });
}

bool setLensCorrection(AppModel& model, bool on) {
    return editRecipe(model, [&](EditRecipe& r) { r.lensCorrection = on; });
}

namespace {

// Returns a reference into the curve, so setCurvePoints can assign through it. Master and a value
// outside the enum both end at the final return.
std::vector<CurvePoint>& channelPoints(ToneCurve& curve, CurveChannel channel) {
    switch (channel) {
    case CurveChannel::red: return curve.red;
    case CurveChannel::green: return curve.green;
    case CurveChannel::blue: return curve.blue;
    case CurveChannel::master: break;
    }
    return curve.master;
}

double& bandComponent(HSLBand& band, MixerTab tab) {
    switch (tab) {
    case MixerTab::hue: return band.hue;
    case MixerTab::saturation: return band.saturation;
    case MixerTab::luminance: break;
    }
    return band.luminance;
}

} // namespace

const std::vector<CurvePoint>& curvePoints(const ToneCurve& curve, CurveChannel channel) {
    // The cast lets reading and writing share one channel switch: channelPoints changes nothing
    // itself, and the result goes out as const. The reference is valid only as long as the curve
    // passed in.
    return channelPoints(const_cast<ToneCurve&>(curve), channel);
}

bool setCurvePoints(AppModel& model, CurveChannel channel, std::vector<CurvePoint> points) {
    return editRecipe(model, [&](EditRecipe& r) { channelPoints(r.curve, channel) = std::move(points); });
}

MixerTab mixerTab(int tab) {
    if (tab == 0) return MixerTab::hue;
    if (tab == 1) return MixerTab::saturation;
    return MixerTab::luminance;
}

double bandValue(const EditRecipe& recipe, ColorBand band, MixerTab tab) {
    const size_t index = size_t(rawValue(band));
    if (index >= recipe.hsl.size()) return 0;
    HSLBand shown = recipe.hsl[index];
    return bandComponent(shown, tab);
}

bool setBandValue(AppModel& model, ColorBand band, MixerTab tab, double value) {
    return editRecipe(model, [&](EditRecipe& r) {
        const size_t index = size_t(rawValue(band));
        // Index 4 in a list of two grows it to five entries. The resize must come first, as it may
        // move the elements that bandComponent refers to.
        if (index >= r.hsl.size()) r.hsl.resize(index + 1);
        bandComponent(r.hsl[index], tab) = value;
    });
}

bool setGradeWheel(AppModel& model, WheelField wheel, const GradeWheel& value) {
    return editRecipe(model, [&](EditRecipe& r) { r.*wheel = value; });
}

std::vector<std::string> groupTitles(const RecipeGroupSet& groups) {
    std::vector<std::string> titles;
    titles.reserve(groups.size());
    for (RecipeGroup group : groups) titles.push_back(title(group));
    return titles;
}

std::optional<size_t> layerIndex(const EditRecipe& recipe, const Uuid& layer) {
    for (size_t i = 0; i < recipe.masks.size(); ++i)
        if (recipe.masks[i].id == layer) return i;
    return std::nullopt;
}

const MaskLayer* findLayer(const EditRecipe& recipe, const Uuid& layer) {
    const auto index = layerIndex(recipe, layer);
    return index ? &recipe.masks[*index] : nullptr;
}

double layerValue(const EditRecipe& recipe, const Uuid& layer, LayerField field, double scale) {
    const MaskLayer* found = findLayer(recipe, layer);
    return found ? found->*field * scale : 0;
}

bool editLayer(AppModel& model, const Uuid& layer, const std::function<void(MaskLayer&)>& change) {
    if (!layerIndex(model.recipe(), layer)) return false;
    // The lookup is repeated on the copy, which holds the same layers as the recipe just checked,
    // so an index is present to dereference.
    return editRecipe(model, [&](EditRecipe& r) { change(r.masks[*layerIndex(r, layer)]); });
}

bool setLayerValue(AppModel& model, const Uuid& layer, LayerField field, double value, double scale) {
    // With scale 100, a shown 35 is stored as 0.35 and layerValue multiplies it back to 35. The
    // scale must not be zero.
    return editLayer(model, layer, [&](MaskLayer& l) { l.*field = value / scale; });
}

bool deleteLayer(AppModel& model, const Uuid& layer) {
    const auto index = layerIndex(model.recipe(), layer);
    if (!index) return false;
    // The overlay goes first, so the canvas never shows a layer that has left.
    if (model.overlayMask() == layer) model.setOverlayMask(std::nullopt);
    return editRecipe(model, [&](EditRecipe& r) { r.masks.erase(r.masks.begin() + std::ptrdiff_t(*index)); });
}

void toggleOverlay(AppModel& model, const Uuid& layer) {
    if (model.overlayMask() == layer)
        model.setOverlayMask(std::nullopt);
    else
        model.setOverlayMask(layer);
}

} // namespace kesto::ui
