// Export of the selected photos and the watermark logo.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Memory.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/export/Watermark.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/render/DepthMap.h"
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

// Why the folder takes no photos, or nothing when it looks writable.
std::optional<std::string> folderProblem(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return std::string("no such folder");
    if (!fs::is_directory(status)) return std::string("not a folder");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string("the folder can't be written to");
    return std::nullopt;
}

// Why one photo did not export, in a few words.
std::string exportFailureReason(const fs::path& photo, const fs::path& folder, std::exception_ptr error) {
    if (auto problem = folderProblem(folder)) return *problem;
    try {
        std::rethrow_exception(error);
    } catch (const VxError& e) {
        if (e.code() == ErrorCode::cannotOpenPhoto) {
            // A photo that is gone or unreadable says so; one the decoder
            // refused says that it could not be decoded, and why.
            const std::string reason = openFailureReason(photo, error);
            std::error_code ec;
            const bool readable = fs::is_regular_file(photo, ec) && reason != "the file can't be read" &&
                                  reason != "the file is empty";
            return readable ? "can't decode: " + reason : reason;
        }
        const std::string& message = e.message();
        // A render that gave no pixels to write: only a photo that never
        // develops does that (a RAW file whose sensor data are missing or
        // cut short), and the window says so when it shows one. Unless the
        // file itself has gone since.
        if (message.rfind("Couldn't render ", 0) == 0 && message.find(": ") == std::string::npos) {
            const std::string reason = openFailureReason(photo);
            return reason == DecodeFailure::damaged ? std::string("can't decode: ") + DecodeFailure::noPicture : reason;
        }
        // The writer says "Couldn't save NAME: why" where it knows why.
        const std::string lead = "Couldn't save ";
        const size_t colon = message.find(": ");
        if (message.rfind(lead, 0) == 0 && colon != std::string::npos) return message.substr(colon + 2);
        if (message.rfind("Can't write", 0) == 0) return "the folder can't be written to";
        return message;
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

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
    auto stop = std::make_shared<std::atomic<bool>>(false);
    exportStop_ = stop;

    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, jobs = std::move(jobs), chosen, folder, total, stop] {
        int done = 0;
        // Each with its reason: "NAME (the disk is full)".
        std::vector<std::string> failed;
        auto fail = [&](const ExportJob& job) {
            const std::string reason = exportFailureReason(job.url, folder, std::current_exception());
            failed.push_back(job.url.filename().string() + " (" + L(reason) + ")");
        };
        for (const ExportJob& job : jobs) {
            if (stop->load()) break;
            // A photo whose analysis is no longer kept (only the photos shown
            // last keep theirs) is analysed afresh by the export itself when
            // its recipe needs it.
            const std::optional<PhotoMasks> masks =
                job.masks ? std::optional<PhotoMasks>(*job.masks) : std::nullopt;
            try {
                Exporter::exportPhoto(job.url, job.recipe, masks, chosen, folder, renderer);
                if (chosen.socialPack) {
                    try {
                        Exporter::exportSocialPack(job.url, job.recipe, masks, chosen, folder, renderer);
                    } catch (...) {
                        fail(job);
                    }
                }
            } catch (...) {
                fail(job);
            }
            ++done;
            runOn(this, [this, done, total] { setExportProgress(Progress{done, total}); });
        }
        const bool stopped = done < total;
        runOn(this, [this, done, total, stopped, failed, folder, stop] {
            if (exportStop_ == stop) exportStop_.reset();
            setExportProgress(std::nullopt);
            std::string message;
            if (stopped) {
                message = LF("Export stopped: %ld of %ld photos exported to %@.",
                             int64_t(done) - int64_t(failed.size()), int64_t(total), folder.filename().string());
                if (!failed.empty()) {
                    std::string names;
                    for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
                    message += ' ';
                    message += LF("Failed: %@", names);
                }
            } else if (!failed.empty()) {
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

void AppModel::stopExport() {
    if (exportStop_) exportStop_->store(true);
}

void AppModel::releaseHeldMemory() {
    // The pictures drawn for the window go first, on this thread, so that
    // the job below gives their buffers back as well; the caller draws them
    // again once the full-size job is done.
    setBefore(nullptr);
    setLookThumbs({});
    setPreviewHDR(nullptr);
    setPreview(nullptr);
    previewScreen_.reset();
    runInBackground([&renderer = service_->renderer(), source = source_, bitmaps = service_->previewBitmaps()] {
        if (source) source->releaseDevelopment();
        renderer.releaseImageCaches();
        bitmaps->releaseKept();
        vision::releaseIdleModels(0);
        releaseKeptImageMemory();
        trimHeap();
    });
}

namespace {

// Beside each logo copy, the name of the file it was copied from.
fs::path logoNameFile(const fs::path& copy) {
    std::string name = ".";
    name += copy.filename().string();
    name += ".name";
    return copy.parent_path() / name;
}

} // namespace

std::string AppModel::logoShownName(const std::string& path) {
    const fs::path copy(path);
    // A name is one line of at most a few hundred bytes; anything else is
    // not a name this program wrote.
    if (const auto name = readFile(logoNameFile(copy), 1024))
        if (!name->empty() && name->find_first_of("/\n") == std::string::npos) return *name;
    return copy.filename().string();
}

bool AppModel::chooseBrandLogo() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::logo;
    request.message = L("Choose your logo (a PNG with a transparent background looks best)");
    request.extensions = {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff"};
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return true;
    const fs::path& logo = chosen.front();
    // Checked from its header now, so a file that can never be drawn is not
    // ticked as the watermark only to be missing from every export.
    if (const auto problem = Watermark::logoProblem(logo)) {
        setExportMessage(LF("Couldn't use that logo file: %@.", L(*problem)));
        return false;
    }

    const fs::path brand = support_ / "Brand";
    std::error_code ec;
    fs::create_directories(brand, ec);
    const fs::path target = brand / ("logo" + lowered(logo.extension().string()));

    // Copied beside the target and renamed over it, so a failed copy, or the
    // current logo picked again, never leaves the watermark pointing at
    // nothing.
    std::error_code sameError;
    const bool pickedCopy = fs::equivalent(logo, target, sameError) && !sameError;
    const fs::path partial = brand / (".logo-" + std::to_string(::getpid()) + ".partial");
    ec.clear();
    fs::remove(partial, ec);
    ec.clear();
    const bool copied = fs::copy_file(logo, partial, fs::copy_options::overwrite_existing, ec) && !ec;
    if (copied) fs::rename(partial, target, ec);
    // The name the user knows it by, for the export sheet; without it the
    // sheet shows the copy's own name.
    if (copied && !ec && !pickedCopy && !writeFileAtomically(logoNameFile(target), logo.filename().string())) {
        std::error_code ignored;
        fs::remove(logoNameFile(target), ignored);
    }
    if (!copied || ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        setExportMessage(L("Couldn't use that logo file."));
        return false;
    }
    setExportMessage(std::nullopt);
    ExportSettings settings = exportSettings_;
    settings.watermarkPath = target.string();
    setExportSettings(settings);
    settings.watermark = true;
    setExportSettings(settings);
    return true;
}

} // namespace kesto::ui
