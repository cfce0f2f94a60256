#pragma once

// How the inspector reads and writes the current recipe. Every write follows
// one rule: copy the model's recipe, change one value in the copy, compare the
// whole copy with the model's recipe and store it only when they differ. The
// store is the model's commit (undo merging, the photo's copy, preview,
// delayed save), so a value that is already there commits nothing and a drag
// across many values commits once per distinct value.
//
// Reads always go to the model's recipe at the moment of the read; nothing
// here keeps a copy.

#include "KestoUI/inspector/CurveEditor.h"

#include "KestoCore/recipe/EditRecipe.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kesto::ui {

class AppModel;

// The copy-change-compare-store step; true when the recipe was stored.
bool editRecipe(AppModel& model, const std::function<void(EditRecipe&)>& change);

// A plain number of the recipe (the key paths of the sliders).
using RecipeField = double EditRecipe::*;
double readField(const AppModel& model, RecipeField field);
bool writeField(AppModel& model, RecipeField field, double value);

// Look strength: the applied look's amount, 100 without a look. Writing
// changes nothing while no look is applied; the value is not clamped.
double lookStrength(const EditRecipe& recipe);
bool setLookStrength(AppModel& model, double amount);

// Clears the LUT path; the amount stays for the next LUT.
bool removeLUT(AppModel& model);

bool setLensCorrection(AppModel& model, bool on);

// The point list of one tone-curve channel.
const std::vector<CurvePoint>& curvePoints(const ToneCurve& curve, CurveChannel channel);
bool setCurvePoints(AppModel& model, CurveChannel channel, std::vector<CurvePoint> points);

// The colour mixer's tabs: which component of every band the sliders edit.
enum class MixerTab { hue = 0, saturation = 1, luminance = 2 };
// Tab 0 hue, 1 saturation, anything else luminance.
MixerTab mixerTab(int tab);
// A band the recipe does not list reads 0; writing one first fills the list
// with neutral bands up to it.
double bandValue(const EditRecipe& recipe, ColorBand band, MixerTab tab);
bool setBandValue(AppModel& model, ColorBand band, MixerTab tab, double value);

using WheelField = GradeWheel EditRecipe::*;
bool setGradeWheel(AppModel& model, WheelField wheel, const GradeWheel& value);

// The titles of the groups in the set's own order (not sorted).
std::vector<std::string> groupTitles(const RecipeGroupSet& groups);

// ---- Mask layers --------------------------------------------------------
// A layer is found by its id, first match from the start of the list.

std::optional<size_t> layerIndex(const EditRecipe& recipe, const Uuid& layer);
const MaskLayer* findLayer(const EditRecipe& recipe, const Uuid& layer);

using LayerField = double MaskLayer::*;
// `scale` maps the stored value to the shown one (the brush size and flow are
// stored as fractions and shown as percentages). A missing layer reads 0.
double layerValue(const EditRecipe& recipe, const Uuid& layer, LayerField field, double scale = 1);
// Stores value / scale; a missing layer changes nothing.
bool setLayerValue(AppModel& model, const Uuid& layer, LayerField field, double value, double scale = 1);
// Changes one layer through a function; a missing layer changes nothing.
bool editLayer(AppModel& model, const Uuid& layer, const std::function<void(MaskLayer&)>& change);
// Hides the layer's overlay if it is the one shown, then removes the layer.
bool deleteLayer(AppModel& model, const Uuid& layer);
// Shows the layer's overlay, or hides it when it is the one shown.
void toggleOverlay(AppModel& model, const Uuid& layer);

} // namespace kesto::ui
