#pragma once

// The engine's image operations: free functions over Image, each with the
// documented behaviour of the filter it stands in for.
//
// Rules that hold for every function in the headers below (stated once here):
// - Pixels are float RGBA, linear extended sRGB, straight (not premultiplied)
//   alpha. Values outside 0...1 pass through unless a function says it clamps.
//   Resampling steps (blur, scaling, transforms) mix premultiplied colour when
//   an image is not opaque, so transparent neighbours never darken colours.
// - Coordinates are extent coordinates: origin bottom-left, y up, one unit per
//   pixel, pixel (x, y) covering [x, x+1) x [y, y+1) with its centre at
//   (x + 0.5, y + 0.5). Rows are stored top-down (see Image.h).
// - The output has the extent of the (first) input unless the function says
//   otherwise. Where a second image is sampled at the same coordinates, it is
//   transparent black (0, 0, 0, 0) outside its own extent.
// - Operations never throw for parameter values: a NaN or infinite parameter
//   acts as the neutral value (no change) and out-of-range values are clamped
//   to the range the function states. An empty input gives an empty output.
//   An output that would exceed 65536 pixels a side or 2^28 pixels in all
//   (a broken transform or size) comes back empty rather than allocated.
//   Only running out of memory throws.
// - "…InPlace" forms write into the pixels the image shares (views and copies
//   that share them see the change); callers own their pixels first
//   (Image::isUnique / clone). The plain forms never change their inputs.
// - Work runs on parallelForRange over rows; no function starts threads.
//
// Each family has its header; this one includes them all.

#include "KestoCore/image/ImageBlur.h"
#include "KestoCore/image/ImageGenerators.h"
#include "KestoCore/image/ImageGeometry.h"
#include "KestoCore/image/ImagePixelMath.h"
#include "KestoCore/image/ImageResample.h"
