// The sample photos a new user can start with.

#include "KestoUI/model/AppModel.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/recipe/RecipeStore.h"
#include "KestoCore/render/PhotoFormats.h"

#include <cstdlib>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

// Larger than any photo we ship; a sample is read whole before it is written.
constexpr uint64_t largestSample = 512ull << 20;

} // namespace

std::optional<fs::path> AppModel::samplePhotosFolder() {
    std::error_code ec;
    const char* resources = std::getenv("ORVANE_RESOURCES");
    const fs::path bundle = resources && *resources ? fs::path(resources) : fs::path(ORVANE_RESOURCES_DIR);
    // Only existence counts here; a listing that fails later imports nothing.
    if (fs::exists(fs::symlink_status(bundle / "Samples", ec))) return bundle / "Samples";
    const fs::path cwd = fs::current_path(ec);
    if (!ec && fs::exists(fs::symlink_status(cwd / "Resources" / "Samples", ec))) return cwd / "Resources" / "Samples";
    return std::nullopt;
}

void AppModel::loadSamplePhotos() { loadSamplePhotos(samplePhotosFolder()); }

void AppModel::loadSamplePhotos(const std::optional<fs::path>& source) {
    if (!source) {
        setNotes({L("The sample photos aren't included in this build.")});
        return;
    }
    const fs::path target = support_ / "Sample Photos";
    std::error_code ec;
    fs::create_directories(target, ec);

    std::vector<fs::path> imports;
    ec.clear();
    for (fs::directory_iterator it(*source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!PhotoFormats::isPhoto(entry)) continue;
        const fs::path destination = target / entry.filename();
        // The copy appears whole or not at all and never replaces what is
        // there: the user may have edited or swapped that file, and a copy
        // cut short must not pass for a sample next time.
        std::error_code present;
        if (!fs::exists(fs::symlink_status(destination, present)))
            if (const auto bytes = readFile(entry, largestSample)) codecs::writeNewFile(destination, *bytes);
        imports.push_back(destination);
    }
    open(imports);

    const std::string folder = standardizedPhotoPath(target);
    for (const PhotoRef& photo : photos_) {
        if (standardizedPhotoPath(photo->url.parent_path()) != folder) continue;
        const Uuid first = photo->id;
        select(first, false, false);
        return;
    }
}

} // namespace kesto::ui
