#pragma once

// Small shared values of the application model: the canvas compare modes,
// the scope choice, the library filters and the progress pair of long
// operations. Raw texts are exact and case-sensitive.

#include "KestoCore/render/Renderer.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace kesto::ui {

// A finished 8-bit RGBA picture (rows from the top), shared between the model
// and the views without copying. Previews, before images and thumbnails are
// Display P3; scope images are sRGB with the fourth byte unused.
using BitmapRef = std::shared_ptr<const Bitmap8>;
// The extended-range preview: half-float RGBA in linear Display P3.
using HDRBitmapRef = std::shared_ptr<const cv::Mat>;

// How the canvas compares the edit with the before image.
enum class CompareMode { off, split, sideBySide };
const std::array<CompareMode, 3>& allCompareModes();
std::string_view rawValue(CompareMode mode);
std::optional<CompareMode> compareModeFromRawValue(std::string_view raw);

// Which scope the scopes panel shows; the preview job always computes all.
enum class ScopeMode { histogram, parade, vector };
const std::array<ScopeMode, 3>& allScopeModes();
// "Histogram", "Parade", "Vectorscope": also the English button labels.
std::string_view rawValue(ScopeMode mode);
std::optional<ScopeMode> scopeModeFromRawValue(std::string_view raw);

// Which library photos the library panel lists.
enum class LibraryFilter { all, picks, threeStars, edited, unrejected };
const std::array<LibraryFilter, 5>& allLibraryFilters();
std::string_view rawValue(LibraryFilter filter);
std::optional<LibraryFilter> libraryFilterFromRawValue(std::string_view raw);

// Progress of a batch: `done` of `total` photos.
struct Progress {
    int done = 0;
    int total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};

} // namespace kesto::ui
