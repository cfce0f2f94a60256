#pragma once

// The bridge between an edit recipe and a photo library that keeps our edits
// with its photos: the adjustment-data record (how a recipe is stored with a
// photo and read back the next time the photo is edited) and the editing
// extension's photo pipeline (decode, analysis and the finished JPEG).
//
// Stateless; every operation runs synchronously on the caller's thread. The
// record operations never throw: every failure is an empty optional and the
// caller decides what that means.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/recipe/EditRecipe.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesto {

class Renderer;
class SourceImage;

namespace PhotosEdit {

// Identifies this program's edits in the photo library; fixed at build time
// and never to change between releases that must reopen earlier edits.
std::string_view formatIdentifier();
// The version every record written here carries.
inline constexpr std::string_view formatVersion = "1.0";

// Cube sizes and limits of the finished render.
inline constexpr int finalCubeSize = 65;
inline constexpr int maxReanalysisSide = 4096;

// True exactly when the identifier is ours (case-sensitive) and the version
// begins with "1." ("1.0" and "1.5" are read; "1", "2.0", "10.0" and "" are not).
bool canHandle(std::string_view identifier, std::string_view version);

// The record's data: the recipe as compact JSON with its keys sorted at every
// level. Equal recipes give identical bytes. None when the recipe cannot be
// encoded (text that is not UTF-8).
std::optional<std::string> adjustmentData(const EditRecipe& recipe);

// The recipe stored in a record; none when the record is not ours, its
// version is not readable or the data are not a JSON object. Missing and
// unknown keys are taken leniently, as everywhere recipes are read.
std::optional<EditRecipe> recipe(std::string_view data, std::string_view identifier, std::string_view version);

// Decodes the photo the library handed over. RAW files (by extension) use
// their own orientation; every other file is turned by the library's
// orientation, clamped to 1...8. maxPixel bounds the long side (none: full
// size). Throws the decoder's error.
std::shared_ptr<SourceImage> source(const std::filesystem::path& url, int32_t orientation,
                                    std::optional<int> maxPixel);

// The analysis of the photo decoded at maxPixel on its long side, with the
// photo's depth map and a depth focus read from it when the file carries
// one. None when the photo cannot be decoded or converted for analysis.
std::optional<PhotoMasks> analyze(const std::filesystem::path& url, int32_t orientation, Renderer& renderer,
                                  int maxPixel);

// The same analysis of a photo already decoded (by source() at maxPixel or
// larger), area-scaled to maxPixel instead of decoding the file again; the
// depth map is still read from the file at `url`.
std::optional<PhotoMasks> analyze(const SourceImage& decoded, const std::filesystem::path& url, int maxPixel);

// The long side the finished render re-analyses at: the decoded long side
// (whole pixels), at most maxReanalysisSide.
int reanalysisSide(Size decoded);

// Renders the finished photo at full size with the fine cube and writes it
// to `to` as a JPEG in Display P3 at the given quality (0...1). When the
// recipe needs the analysis it is made afresh at reanalysisSide; should that
// fail, the given masks are used, as they are for recipes that need none.
// Throws the decoder's error (code 1) or the writer's (code 4); `to` must
// not exist yet (nothing is ever replaced through this call).
void render(const EditRecipe& recipe, const std::filesystem::path& imageURL, int32_t orientation,
            const std::optional<PhotoMasks>& masks, const std::filesystem::path& to, Renderer& renderer,
            double quality);

} // namespace PhotosEdit
} // namespace kesto
