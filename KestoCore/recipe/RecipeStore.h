#pragma once

// The per-photo recipe files: one JSON recipe per photo in the store folder,
// named from a digest of the photo's path, optional sidecars beside the
// photos, and a named-versions file per photo. Serves the editing flow, so
// nothing here throws or reports: saves are best effort, loads give none or
// an empty list. Every write is atomic, so a crash or a full disk leaves the
// previous file in place.

#include "KestoCore/recipe/EditRecipe.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesto {

class RecipeStore {
public:
    // Creates the folder with its parents (failure ignored).
    explicit RecipeStore(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    // When true, every save also writes the recipe beside the photo. Loading
    // always looks at sidecars.
    bool writeSidecars = false;

    // "IMG_0001.JPG" -> "IMG_0001.JPG.vxedit" in the photo's folder.
    static std::filesystem::path sidecar(const std::filesystem::path& photo);

    // Writes the recipe file, or removes it for the neutral recipe; then the
    // sidecar when writeSidecars is on. A reset to neutral always sticks: while
    // a sidecar that still holds an older edit exists, the store keeps a
    // neutral recipe file in front of it instead of removing its own.
    void save(const EditRecipe& recipe, const std::filesystem::path& photo) const;

    // The recipe file when it reads and decodes, else the sidecar, else none.
    std::optional<EditRecipe> load(const std::filesystem::path& photo) const;

    // The photo's named versions in the saved order: every element of the
    // file that decodes (a damaged element is skipped, not the whole list);
    // empty when the file is missing or not a JSON array.
    std::vector<NamedVersion> versions(const std::filesystem::path& photo) const;

    // Writes the list compactly, or removes the file for an empty list. A
    // damaged file (one that versions() could not read in full) is first
    // renamed to "<name>.damaged" (or "-2", ...), so the next save never
    // destroys a version it could not read; when that rename fails, nothing
    // is written.
    void saveVersions(const std::vector<NamedVersion>& versions, const std::filesystem::path& photo) const;

    // Recipe files are small; anything larger is not one of ours.
    static constexpr uint64_t maxRecipeFileBytes = 32ull << 20;

    // The store's recipe file of a photo (it may not exist).
    std::filesystem::path recipeFile(const std::filesystem::path& photo) const;
    // The same, from the photo's standardizedPhotoPath() already at hand.
    std::filesystem::path recipeFileOfStandardized(std::string_view standardizedPath) const;

private:
    std::filesystem::path versionsFile(const std::filesystem::path& photo) const;

    std::filesystem::path directory_;
};

// The photo path the store keys its files by: absolute, "." and ".."
// removed lexically (symbolic links are not resolved), no trailing slash.
std::string standardizedPhotoPath(const std::filesystem::path& photo);

} // namespace kesto
