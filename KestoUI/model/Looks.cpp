// Looks, LUTs, one-tap enhancement and the grey picker.

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"

#include "KestoCore/analysis/AutoEnhance.h"
#include "KestoCore/base/Error.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/recipe/LUTLibrary.h"
#include "KestoCore/recipe/LookStore.h"
#include "KestoCore/recipe/Localized.h"

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

// Why a look file could not be read or written, in a few words.
std::string lookFileProblem(std::exception_ptr error) {
    // Rethrowing lets the handlers sort the error by type, and their order matters:
    // filesystem_error and bad_alloc derive from std::exception, so that handler has to come after
    // them or it would take their errors. The pointer must not be null; both callers pass
    // std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const LookDecodingError& e) {
        const std::string text = e.what();
        // The lead is cut off so that it isn't said twice: "Invalid look: no name" becomes "it
        // isn't a valid look: no name". A text without the lead is used whole.
        const std::string lead = "Invalid look: ";
        const std::string why = text.rfind(lead, 0) == 0 ? text.substr(lead.size()) : text;
        // This reason is already a full clause, so it goes out without the words put before the
        // others.
        if (why == "it is nested too deeply") return why;
        return "it isn't a valid look: " + why;
    } catch (const VxError& e) {
        if (e.code() == ErrorCode::notALookFile) return "it isn't an Orvane look";
        return e.message();
    } catch (const fs::filesystem_error& e) {
        const std::error_code code = e.code();
        // Comparing with std::errc matches by meaning, so the system's own error numbers are
        // recognised too. A code that matches none of these falls through to the system's message.
        if (code == std::errc::file_too_large) return "the file is larger than 16 MB";
        if (code == std::errc::no_such_file_or_directory) return "the file or its folder is missing";
        if (code == std::errc::is_a_directory) return "it is a folder";
        if (code == std::errc::no_space_on_device) return "the disk is full";
        if (code == std::errc::permission_denied || code == std::errc::read_only_file_system ||
            code == std::errc::operation_not_permitted)
            return "the folder can't be written to";
        if (code == std::errc::not_a_directory) return "its folder is not a folder";
        return code.message();
    } catch (const std::bad_alloc&) {
        return "it is too large to use";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Reached only for something thrown that is not a std::exception or one of the types above.
    return "unknown error";
}

} // namespace

// The job works on copies of the source, masks and recipe taken here, so the queue never reads the
// model's own recipe. The whole resulting recipe is stored, and the notes that come with it
// replace those shown.
void AppModel::autoEnhance() {
    const PhotoRef photo = current();
    if (!source_ || !photo) return;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, source = source_, masks = photo->masks, recipe = recipe_, id = photo->id] {
        AutoEnhance::Result result = AutoEnhance::run(source, masks.get(), renderer, recipe);
        runOn(this, [this, id, result = std::move(result)]() mutable {
            // The user may have moved to another photo while this ran; storing now would put one
            // photo's recipe on another.
            if (currentID_ != id) return;
            startOwnUndoStep();
            store(std::move(result.recipe));
            setNotes(std::move(result.notes));
        });
    });
}

void AppModel::pickNeutral(double x, double y) {
    const PhotoRef photo = current();
    if (!source_ || !photo) return;
    setEyedropper(false);
    // The point is on the picture the user sees: in crop mode that is the
    // whole straightened frame, not the cropped one.
    EditRecipe measured = recipe_;
    // Only the copy used for measuring is widened to the full frame. The rest of its crop and the
    // recipe's own crop stay as they are.
    if (cropMode_ && measured.crop) {
        measured.crop->x = 0;
        measured.crop->y = 0;
        measured.crop->w = 1;
        measured.crop->h = 1;
    }
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, source = source_, masks = photo->masks, measured, id = photo->id, x, y] {
        const EditRecipe solved = AutoEnhance::neutralize(Point{x, y}, source, renderer, masks.get(), measured);
        // Only these two values are taken from the solved recipe, so the widened crop in it never
        // reaches the photo.
        runOn(this, [this, id, temperature = solved.temperature, tint = solved.tint] {
            if (currentID_ != id) return;
            // Starts from the recipe as it is now, not from the measured copy, so other edits made
            // while the job ran are kept.
            EditRecipe changed = recipe_;
            changed.temperature = temperature;
            changed.tint = tint;
            startOwnUndoStep();
            store(std::move(changed));
        });
    });
}

void AppModel::applyLook(const Look& chosen) {
    const Look look = chosen; // the caller may pass hoverLook() itself, cleared below
    startOwnUndoStep();
    setHoverLook(std::nullopt);
    store(look.apply(recipe_, 100));
}

// Clears only the recipe's look field; every other setting keeps its value.
void AppModel::removeLook() {
    startOwnUndoStep();
    EditRecipe changed = recipe_;
    changed.look.reset();
    store(std::move(changed));
}

void AppModel::saveLook(const std::string& name, const RecipeGroupSet& groups) {
    const Look look(name, groups, recipe_, false);
    try {
        lookStore_.save(look);
    } catch (...) {
        // Saving a look fails silently; the list shows what the store holds.
    }
    // Read back from the store even after a failed save, so the list never shows a look that was
    // not stored.
    setUserLooks(lookStore_.load());
    renderLookThumbs();
}

void AppModel::importLookFiles() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::lookFiles;
    request.multiple = true;
    request.extensions = {"vxlook"};
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return;
    // Each file that is not imported is named, with why: "NAME (why)".
    std::string refused;
    // Each file has its own try block, so one that is refused does not keep the rest from being
    // imported.
    for (const fs::path& file : chosen) {
        try {
            lookStore_.importLook(file);
        } catch (...) {
            // Two refusals read "a.vxlook (it is a folder), b.vxlook (the disk is full)". The
            // reason is translated by itself, before it is joined to the name.
            refused += (refused.empty() ? "" : ", ") + file.filename().string() + " (" +
                       L(lookFileProblem(std::current_exception())) + ")";
        }
    }
    setUserLooks(lookStore_.load());
    renderLookThumbs();
    if (!refused.empty()) setExportMessage(LF("Couldn't import %@.", refused));
}

void AppModel::exportLookToFile(const Look& look) {
    PickRequest request;
    request.purpose = PickRequest::Purpose::lookSaveFile;
    request.save = true;
    request.extensions = {"vxlook"};
    request.suggestedName = look.name + ".vxlook";
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return;
    // The path is removed from a copy, so the look passed in keeps its LUT.
    Look shared = look;
    // A LUT the look does not apply is of no use to anyone else, and its path
    // names a folder on this computer.
    if (!shared.groups.count(RecipeGroup::lut)) shared.recipe.lutPath.reset();
    try {
        LookStore::write(shared, chosen.front());
    } catch (...) {
        setExportMessage(LF("Couldn't export %@: %@.", chosen.front().filename().string(),
                            L(lookFileProblem(std::current_exception()))));
    }
}

void AppModel::loadCubeLUT() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::cubeLUT;
    request.message = L("Choose your own .cube LUT");
    request.extensions = {"cube"};
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return;
    fs::path copy;
    try {
        // The recipe is given the path returned here rather than the one picked. Each failure
        // below returns before the recipe is touched, so the LUT in use stays.
        copy = LUTLibrary::importCube(chosen.front());
    } catch (const VxError& e) {
        if (e.detail() == LUTBuilder::CubeFailure::tooLarge)
            setExportMessage(L("That .cube file is too large: the limit is 64 MB."));
        else if (e.detail() == LUTBuilder::CubeFailure::notColours)
            setExportMessage(L("That .cube LUT holds values that can't be colours (beyond ±16)."));
        else
            setExportMessage(L("That file isn't a 3D .cube LUT."));
        return;
    } catch (...) {
        setExportMessage(L("That file isn't a 3D .cube LUT."));
        return;
    }
    // A refusal said earlier no longer holds.
    setExportMessage(std::nullopt);
    EditRecipe changed = recipe_;
    changed.lutPath = copy.string();
    changed.lutAmount = 100;
    store(std::move(changed));
}

// Looks for a problem with the current LUT once per photo and path. The same path on another photo
// makes a different pair and is checked again, and so is a LUT that was taken off and put back if
// a call in between saw none.
void AppModel::checkLUT() {
    std::optional<std::pair<Uuid, std::string>> wanted;
    if (currentID_ && recipe_.lutPath && !recipe_.lutPath->empty()) wanted.emplace(*currentID_, *recipe_.lutPath);
    if (wanted == lutChecked_) return;
    // Remembered before the job is queued: further calls for the same pair return above instead of
    // queueing it again, and the job's result is compared with it on landing.
    lutChecked_ = wanted;
    if (lutProblem_) setLutProblem(std::nullopt);
    if (!wanted) return;
    runInBackground([this, wanted] {
        std::optional<std::string> problem = LUTLibrary::problem(wanted->second);
        // Nothing to report, as the earlier problem was already cleared when this check began.
        if (!problem) return;
        runOn(this, [this, wanted, problem] {
            // Another photo or LUT has been checked since, so this answer is out of date and is
            // dropped.
            if (lutChecked_ != wanted) return;
            setLutProblem(problem);
            // Said where the user looks: the LUT row sits in a section that
            // may be closed.
            setExportMessage(LF("The LUT %@ can't be used: %@. The photo is shown without it.",
                                LUTLibrary::shownName(wanted->second), L(*problem)));
        });
    });
}

} // namespace kesto::ui
