#include "KestoCore/recipe/RecipeStore.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/recipe/RecipeJson.h"

#include <system_error>

namespace kesto {

namespace fs = std::filesystem;

std::string standardizedPhotoPath(const fs::path& photo) {
    fs::path path = photo;
    if (path.is_relative()) {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        if (!ec) path = absolute;
    }
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

RecipeStore::RecipeStore(fs::path directory) : directory_(std::move(directory)) {
    std::error_code ignored;
    fs::create_directories(directory_, ignored);
}

fs::path RecipeStore::sidecar(const fs::path& photo) {
    fs::path file = photo;
    file += ".vxedit";
    return file;
}

fs::path RecipeStore::recipeFile(const fs::path& photo) const {
    return recipeFileOfStandardized(standardizedPhotoPath(photo));
}

fs::path RecipeStore::recipeFileOfStandardized(std::string_view standardizedPath) const {
    // Half the digest is plenty to tell photos apart and keeps names short.
    return directory_ / (sha256Hex(standardizedPath).substr(0, 32) + ".vxedit");
}

fs::path RecipeStore::versionsFile(const fs::path& photo) const {
    return directory_ / (sha256Hex(standardizedPhotoPath(photo)).substr(0, 32) + ".versions.json");
}

void RecipeStore::save(const EditRecipe& recipe, const fs::path& photo) const {
    std::string bytes;
    try {
        bytes = encodeRecipe(recipe);
    } catch (const std::exception&) {
        return;
    }
    const fs::path file = recipeFile(photo);
    const fs::path side = sidecar(photo);
    bool sidecarWritten = false;

    if (!recipe.isNeutral()) {
        writeFileAtomically(file, bytes);
    } else {
        // Loading falls back to the sidecar when the store has no file, so
        // removing our file while an older edit sits in the sidecar would
        // bring that edit back on the next load. Keep a neutral file in front
        // of any sidecar that this save does not itself make neutral.
        if (writeSidecars) sidecarWritten = writeFileAtomically(side, bytes);
        std::error_code ec;
        const bool sidecarExists = fs::exists(fs::symlink_status(side, ec)) && !ec;
        if (sidecarExists && !sidecarWritten) {
            writeFileAtomically(file, bytes);
        } else {
            fs::remove(file, ec);
        }
        return;
    }
    if (writeSidecars) writeFileAtomically(side, bytes);
}

std::optional<EditRecipe> RecipeStore::load(const fs::path& photo) const {
    for (const fs::path& candidate : {recipeFile(photo), sidecar(photo)}) {
        const auto bytes = readFile(candidate, maxRecipeFileBytes);
        if (!bytes) continue;
        if (auto recipe = decodeRecipe(*bytes)) return recipe;
    }
    return std::nullopt;
}

namespace {

// Every element of a versions file that decodes; `damaged` tells whether the
// file held anything else (not JSON, not an array, an element that fails).
std::vector<NamedVersion> decodeVersions(const std::string& bytes, bool& damaged) {
    std::vector<NamedVersion> list;
    const auto json = parseJson(bytes, maxRecipeJsonDepth);
    damaged = !json || !json->is_array();
    if (damaged) return list;
    list.reserve(json->size());
    for (const Json& element : *json) {
        if (auto version = fromJson<NamedVersion>(element))
            list.push_back(std::move(*version));
        else
            damaged = true;
    }
    return list;
}

} // namespace

std::vector<NamedVersion> RecipeStore::versions(const fs::path& photo) const {
    const auto bytes = readFile(versionsFile(photo), maxRecipeFileBytes);
    if (!bytes) return {};
    bool damaged = false;
    return decodeVersions(*bytes, damaged);
}

void RecipeStore::saveVersions(const std::vector<NamedVersion>& versions, const fs::path& photo) const {
    const fs::path file = versionsFile(photo);
    // A file with versions that no longer decode is set aside before it is
    // replaced, so what it held can still be recovered; when it cannot be
    // moved it stays as it is and this save is dropped.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) {
        const auto bytes = readFile(file, maxRecipeFileBytes);
        bool damaged = !bytes;
        if (bytes) decodeVersions(*bytes, damaged);
        if (damaged && !setDamagedFileAside(file)) return;
    }
    if (versions.empty()) {
        fs::remove(file, ec);
        return;
    }
    std::string bytes;
    try {
        Json list = Json::array();
        for (const NamedVersion& version : versions) list.push_back(toJson(version));
        bytes = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;
    }
    writeFileAtomically(file, bytes);
}

} // namespace kesto
