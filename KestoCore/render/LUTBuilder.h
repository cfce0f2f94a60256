#pragma once

#include "KestoCore/image/ColorCube.h"

namespace kesto {

struct EditRecipe;
struct MaskLayer;
enum class CubeMode; // GlobalTransform.h

// Builders of every colour cube of the renderer (the reader of .cube files is
// in image/CubeFile.h).
// All cubes take and give sRGB-encoded components and are applied in sRGB.
namespace LUTBuilder {

// The recipe's global colour transform sampled on a size³ grid.
ColorCube global(const EditRecipe& recipe, CubeMode mode, double headroom, int size,
                 bool includeExposureAndWB);

// The five colour sliders (exposure, contrast, temperature, saturation,
// richness) of one local-adjustment layer; its other fields play no part.
ColorCube local(const MaskLayer& layer, int size);

// Teeth whitening at an amount in percent (clamped to 0...100), 25 points.
ColorCube teethWhitening(double amount);

// Fixed grey cubes (r = g = b = p in 0...1), built once per process on first
// use, thread-safe, shared read-only afterwards.
const ColorCube& skinLikelihood();  // 33 points
const ColorCube& skyLikelihood();   // 33 points
const ColorCube& teethLikelihood(); // 25 points
const ColorCube& grainWeight();     // 17 points
// False-colour view of near-neutral colours (casts magnified), 33 points.
const ColorCube& neutralFinder();

} // namespace LUTBuilder

} // namespace kesto
