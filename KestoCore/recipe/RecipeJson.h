#pragma once

// JSON coding of recipes and their parts. Recipes arrive from files other
// people and programs wrote, so no decoder here ever throws: a failure is an
// empty optional. Mask layers, crops, look layers and recipes decode leniently
// (a missing or unreadable key keeps its default); the other parts strictly.

#include "KestoCore/base/Json.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <optional>
#include <string>
#include <string_view>

namespace kesto {

Json toJson(const CurvePoint& value);
Json toJson(const ToneCurve& value);
Json toJson(const HSLBand& value);
Json toJson(ColorBand value);
Json toJson(const GradeWheel& value);
Json toJson(MaskKind value);
Json toJson(const BrushStroke& value);
Json toJson(const MaskLayer& value);
Json toJson(const RetouchSpot& value);
Json toJson(CropAspect value);
Json toJson(const CropSpec& value);
Json toJson(const LookLayer& value);
Json toJson(RecipeGroup value);
// Omits lutPath, look and crop when absent (36 keys for the default recipe).
// Non-finite doubles are written as null, which reads back as the default.
Json toJson(const EditRecipe& value);
// Date as seconds since 2001-01-01 UTC.
Json toJson(const NamedVersion& value);

// Decoders: none on failure. Specialised for every type above.
template <class T>
std::optional<T> fromJson(const Json& json);

template <> std::optional<CurvePoint> fromJson<CurvePoint>(const Json& json);
template <> std::optional<ToneCurve> fromJson<ToneCurve>(const Json& json);
template <> std::optional<HSLBand> fromJson<HSLBand>(const Json& json);
template <> std::optional<ColorBand> fromJson<ColorBand>(const Json& json);
template <> std::optional<GradeWheel> fromJson<GradeWheel>(const Json& json);
template <> std::optional<MaskKind> fromJson<MaskKind>(const Json& json);
template <> std::optional<BrushStroke> fromJson<BrushStroke>(const Json& json);
template <> std::optional<MaskLayer> fromJson<MaskLayer>(const Json& json);
template <> std::optional<RetouchSpot> fromJson<RetouchSpot>(const Json& json);
template <> std::optional<CropAspect> fromJson<CropAspect>(const Json& json);
template <> std::optional<CropSpec> fromJson<CropSpec>(const Json& json);
template <> std::optional<LookLayer> fromJson<LookLayer>(const Json& json);
template <> std::optional<RecipeGroup> fromJson<RecipeGroup>(const Json& json);
// Fails only when the value is not an object.
template <> std::optional<EditRecipe> fromJson<EditRecipe>(const Json& json);
// Strict: all four keys, a valid id, a string name, a finite number date and
// an object recipe.
template <> std::optional<NamedVersion> fromJson<NamedVersion>(const Json& json);

// Raw bytes of a recipe file to a recipe; none for anything that is not JSON
// holding an object. Never throws; nesting depth is limited.
std::optional<EditRecipe> decodeRecipe(std::string_view bytes);
// The recipe file form: JSON pretty-printed with sorted keys.
std::string encodeRecipe(const EditRecipe& recipe);

// Nesting limit for documents that hold recipes (looks nest inside looks).
inline constexpr int maxRecipeJsonDepth = 128;

// Counts far beyond what any real edit makes. A recipe that holds more
// (damaged, or made to stall the renderer: 20,000 radial masks, a curve of
// 300,000 points, 100,000 brush dabs) keeps the first ones when it is
// decoded; the rest are dropped unread.
inline constexpr size_t maxCurvePoints = 256;        // per channel
inline constexpr size_t maxMaskLayers = 128;
inline constexpr size_t maxBrushStrokes = 4096;      // per layer
inline constexpr size_t maxStrokePoints = 16384;     // per stroke
inline constexpr size_t maxLayerPoints = 262144;     // all strokes of a layer
inline constexpr size_t maxRetouchSpots = 2048;

} // namespace kesto
