// Export of the selected photos and the watermark logo.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include "KestoCore/export/Exporter.h"
#include "KestoCore/recipe/Localized.h"

#include <unistd.h>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

struct ExportJob {
    fs::path url;
    EditRecipe recipe;
    MasksRef masks;
};

std::string lowered(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

void AppModel::exportSelected() {
    const ExportSettings settings = exportSettings_;
    const auto folder = pickExportFolder ? pickExportFolder() : std::nullopt;
    if (!folder) return;
    exportTo(*folder, settings);
}

void AppModel::exportTo(const fs::path& folder, std::optional<ExportSettings> settings) {
    saveAllRecipes();
    std::vector<ExportJob> jobs;
    for (const PhotoRef& photo : selectedPhotos()) jobs.push_back({photo->url, photo->recipe(), photo->masks});
    const ExportSettings chosen = settings ? *settings : exportSettings_;
    const int total = int(jobs.size());
    setExportProgress(Progress{0, total});
    setExportMessage(std::nullopt);

    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, jobs = std::move(jobs), chosen, folder, total] {
        int done = 0;
        std::vector<std::string> failed;
        for (const ExportJob& job : jobs) {
            const std::optional<PhotoMasks> masks = job.masks ? std::optional<PhotoMasks>(*job.masks) : std::nullopt;
            try {
                Exporter::exportPhoto(job.url, job.recipe, masks, chosen, folder, renderer);
                if (chosen.socialPack) {
                    try {
                        Exporter::exportSocialPack(job.url, job.recipe, masks, chosen, folder, renderer);
                    } catch (...) {
                        failed.push_back(job.url.filename().string());
                    }
                }
            } catch (...) {
                failed.push_back(job.url.filename().string());
            }
            ++done;
            runOn(this, [this, done, total] { setExportProgress(Progress{done, total}); });
        }
        runOn(this, [this, done, failed, folder] {
            setExportProgress(std::nullopt);
            std::string message;
            if (!failed.empty()) {
                std::string names;
                for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
                message = LF("Exported %ld of %ld. Failed: %@", int64_t(done) - int64_t(failed.size()), int64_t(done),
                             names);
            } else if (done == 1) {
                message = LF("Exported 1 photo to %@.", folder.filename().string());
            } else {
                message = LF("Exported %ld photos to %@.", int64_t(done), folder.filename().string());
            }
            setExportMessage(message);
            setShowExport(false);
        });
    });
}

bool AppModel::chooseBrandLogo() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::logo;
    request.message = L("Choose your logo (a PNG with a transparent background looks best)");
    request.extensions = {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff"};
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return true;
    const fs::path& logo = chosen.front();

    const fs::path brand = support_ / "Brand";
    std::error_code ec;
    fs::create_directories(brand, ec);
    const fs::path target = brand / ("logo" + lowered(logo.extension().string()));

    // Copied beside the target and renamed over it, so a failed copy, or the
    // current logo picked again, never leaves the watermark pointing at
    // nothing.
    const fs::path partial = brand / (".logo-" + std::to_string(::getpid()) + ".partial");
    ec.clear();
    fs::remove(partial, ec);
    ec.clear();
    const bool copied = fs::copy_file(logo, partial, fs::copy_options::overwrite_existing, ec) && !ec;
    if (copied) fs::rename(partial, target, ec);
    if (!copied || ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        setExportMessage(L("Couldn't use that logo file."));
        return false;
    }
    ExportSettings settings = exportSettings_;
    settings.watermarkPath = target.string();
    setExportSettings(settings);
    settings.watermark = true;
    setExportSettings(settings);
    return true;
}

} // namespace kesto::ui
