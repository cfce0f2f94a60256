// My Style: learning from each edited photo the user leaves, and "Enhance in
// My Style".

#include "KestoUI/model/AppModel.h"
#include "KestoUI/model/MainThread.h"
#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/analysis/AutoEnhance.h"
#include "KestoCore/analysis/FeaturePrint.h"
#include "KestoCore/analysis/LookMatch.h"
#include "KestoCore/analysis/LookStats.h"
#include "KestoCore/recipe/Localized.h"
#include "KestoCore/render/PhotoFormats.h"

#include <QtGlobal>

#include <cmath>

namespace kesto::ui {

namespace {

constexpr int styleDecodeSide = 768;

const RecipeGroupSet& learnedGroups() {
    static const RecipeGroupSet groups{RecipeGroup::light,      RecipeGroup::whiteBalance, RecipeGroup::curve,
                                       RecipeGroup::colorMixer, RecipeGroup::grading,      RecipeGroup::presence,
                                       RecipeGroup::effects};
    return groups;
}

// The feature print of the photo's unedited image.
std::optional<std::vector<float>> styleFeature(const std::shared_ptr<SourceImage>& source, Renderer& renderer) {
    const Image unedited = source->image(0, 0, 0, 0, 0, true);
    const auto bitmap = renderer.bitmap(unedited, BitmapColorSpace::sRGB);
    if (!bitmap) return std::nullopt;
    return FeaturePrint::compute(*bitmap);
}

} // namespace

void AppModel::learnStyle(const PhotoRef& photo) {
    if (!photo) return;
    if (ephemeralLibrary && !learnInTests) return;
    const EditRecipe recipe = photo->recipe();
    if (recipe.isNeutral()) return;
    const RecipeGroupSet used = recipe.usedGroups();
    bool learnable = false;
    for (RecipeGroup group : used) learnable = learnable || learnedGroups().count(group);
    if (!learnable) return;

    // What is learned is taken now. A request still waiting for the same
    // photo (left, come back to and left again) is brought up to date
    // instead of queued twice.
    for (LearnRequest& waiting : learnRequests_)
        if (waiting.photo.lock() == photo) {
            waiting.recipe = recipe;
            waiting.masks = photo->masks;
            waiting.memory = styleMemory;
            waiting.generation = styleMemory->generation();
            return;
        }
    learnRequests_.push_back(
        {photo, photo->url, recipe, photo->masks, styleMemory, styleMemory->generation(), workToken()});
    pumpLearning();
}

void AppModel::pumpLearning() {
    // One learning job on the background queue at a time, as with the
    // thumbnails: moving through edited photos quickly then never puts a row
    // of learning jobs in front of the loading of the photo stopped on; each
    // is learned from all the same, one after the other.
    if (learnRunning_ || learnRequests_.empty()) return;
    LearnRequest request = std::move(learnRequests_.front());
    learnRequests_.pop_front();
    learnRunning_ = true;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, request = std::move(request)] {
        // Whatever happens here, the next request is started on landing.
        std::shared_ptr<SourceImage> source;
        try {
            source = std::make_shared<SourceImage>(request.url, styleDecodeSide);
        } catch (...) {
            // A photo that cannot be decoded teaches nothing.
        }
        try {
            if (const auto feature = source ? styleFeature(source, renderer) : std::nullopt) {
                const AutoEnhance::Result automatic =
                    AutoEnhance::run(source, request.masks.get(), renderer, EditRecipe());
                request.memory->learn(*feature, request.recipe, automatic.recipe, request.url.string(),
                                      request.generation);
            }
        } catch (const std::exception& e) {
            qWarning("Orvane: learning the style failed: %s", e.what());
        }
        runOn(this, [this, memory = request.memory] {
            learnRunning_ = false;
            if (memory == styleMemory) setStyleCount(int(memory->count()));
            pumpLearning();
        });
    });
}

} // namespace kesto::ui

namespace kesto::ui {

namespace {

constexpr int matchLookDecodeSide = 512;
constexpr double matchLookPixels = 320;

} // namespace

namespace {

// How far the style moved each setting from plain enhancement, for moves too
// small for a line of their own. The differences, not the values: "Exposure
// +0.03 EV" where plain Enhance gave 0.20 and the style 0.23. A move that is
// not a whole step shows its hundredths: rounded, 1.75 would read "+2", the
// size of a move that gets its own line, and 0.25 would read "+0".
std::string styleSmallMoves(const EditRecipe& style, const EditRecipe& plain) {
    std::vector<std::string> parts;
    const double exposure = style.exposure - plain.exposure;
    if (std::abs(exposure) >= 0.005)
        parts.push_back(L("Exposure") + " " + AutoEnhance::plainNumber(exposure, 2, true) + " EV");
    const std::pair<const char*, double EditRecipe::*> sliders[] = {
        {"Contrast", &EditRecipe::contrast},     {"Highlights", &EditRecipe::highlights},
        {"Shadows", &EditRecipe::shadows},       {"Whites", &EditRecipe::whites},
        {"Blacks", &EditRecipe::blacks},         {"Temperature", &EditRecipe::temperature},
        {"Tint", &EditRecipe::tint},             {"Vibrance", &EditRecipe::vibrance},
        {"Saturation", &EditRecipe::saturation}, {"Richness", &EditRecipe::richness},
        {"Clarity", &EditRecipe::clarity},       {"Texture", &EditRecipe::texture},
        {"Vignette", &EditRecipe::vignette},     {"Grain", &EditRecipe::grain},
    };
    for (const auto& [name, field] : sliders) {
        const double d = style.*field - plain.*field;
        if (std::abs(d) < 0.005) continue;
        const bool whole = std::abs(d - std::round(d)) < 0.005;
        parts.push_back(L(name) + " " + AutoEnhance::plainNumber(d, whole ? 0 : 2, true));
    }
    if (style.curve != plain.curve) parts.push_back(L("Tone curve"));
    if (style.hsl != plain.hsl) parts.push_back(L("Color mixer"));
    if (style.gradeShadows != plain.gradeShadows || style.gradeMidtones != plain.gradeMidtones ||
        style.gradeHighlights != plain.gradeHighlights || !(style.gradeBalance == plain.gradeBalance))
        parts.push_back(L("Color grading"));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? style.changeSummary(plain) : text;
}

} // namespace

// One line per slider that moved enough from plain enhancement.
std::vector<std::string> AppModel::myStyleNotes(const StyleMemory::Suggestion& suggestion, size_t remembered,
                                                const EditRecipe& automatic) {
    std::vector<std::string> notes;
    notes.push_back(suggestion.used == 1
                        ? LF("Your style, learned from 1 similar photo you edited (of %ld remembered):",
                             int64_t(remembered))
                        : LF("Your style, learned from %ld similar photos you edited (of %ld remembered):",
                             int64_t(suggestion.used), int64_t(remembered)));
    const EditRecipe& s = suggestion.recipe;
    const std::pair<const char*, double> sliders[] = {
        {"Contrast", s.contrast - automatic.contrast},       {"Highlights", s.highlights - automatic.highlights},
        {"Shadows", s.shadows - automatic.shadows},          {"Temperature", s.temperature - automatic.temperature},
        {"Tint", s.tint - automatic.tint},                   {"Vibrance", s.vibrance - automatic.vibrance},
        {"Saturation", s.saturation - automatic.saturation}, {"Richness", s.richness - automatic.richness},
        {"Clarity", s.clarity - automatic.clarity},          {"Vignette", s.vignette - automatic.vignette},
        {"Grain", s.grain - automatic.grain},
    };
    const double exposure = s.exposure - automatic.exposure;
    if (std::abs(exposure) >= 0.05)
        notes.push_back(
            LF("%@ %@ EV vs. plain Enhance", L("Exposure"), AutoEnhance::plainNumber(exposure, 2, true)));
    for (const auto& [name, d] : sliders)
        if (std::abs(d) >= 2)
            notes.push_back(LF("%@ %@ vs. plain Enhance", L(name), AutoEnhance::plainNumber(d, 0, true)));
    if (s.gradeHighlights.amount > 2 || s.gradeShadows.amount > 2)
        notes.push_back("Your usual color grade on shadows/highlights.");
    // The header never stands alone: what the style did below the lines'
    // threshold is named, or that it did nothing.
    if (notes.size() == 1) {
        if (s == automatic)
            notes.push_back(L("Your style changed nothing here: this is plain Enhance."));
        else
            notes.push_back(LF("Small moves vs. plain Enhance: %@", styleSmallMoves(s, automatic)));
    }
    return notes;
}

void AppModel::enhanceInMyStyle() {
    const PhotoRef photo = current();
    if (!source_ || !photo || styleCount_ < 3) return;
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, source = source_, url = photo->url, masks = photo->masks, recipe = recipe_,
                     memory = styleMemory, id = photo->id] {
        const AutoEnhance::Result automatic = AutoEnhance::run(source, masks.get(), renderer, recipe);
        std::shared_ptr<SourceImage> small;
        try {
            small = std::make_shared<SourceImage>(url, styleDecodeSide);
        } catch (...) {
            return;
        }
        const auto feature = styleFeature(small, renderer);
        if (!feature) return;
        const auto suggestion = memory->suggest(*feature, automatic.recipe);
        if (!suggestion) return;
        std::vector<std::string> notes = myStyleNotes(*suggestion, memory->count(), automatic.recipe);
        runOn(this, [this, id, suggested = suggestion->recipe, notes = std::move(notes)]() mutable {
            if (currentID_ != id) return;
            startOwnUndoStep();
            store(std::move(suggested));
            setNotes(std::move(notes));
        });
    });
}

void AppModel::matchLook(const PhotoRef& reference) {
    if (!reference) return;
    if (!current()) return;
    matchLookJob(reference->url, reference->recipe(), reference->masks, reference->url.filename().string());
}

void AppModel::matchLookFromFile() {
    PickRequest request;
    request.purpose = PickRequest::Purpose::referencePhoto;
    request.message = L("Choose a photo whose look you want to copy");
    const std::set<std::string>& extensions = PhotoFormats::extensions();
    request.extensions.assign(extensions.begin(), extensions.end());
    const auto chosen = filePicker_->pick(request);
    if (chosen.empty()) return;
    if (!current()) return;
    matchLookJob(chosen.front(), EditRecipe(), nullptr, chosen.front().filename().string());
}

void AppModel::matchLookJob(std::filesystem::path referenceURL, EditRecipe referenceRecipe, MasksRef referenceMasks,
                            std::string referenceName) {
    const PhotoRef photo = current();
    if (!photo) return;
    EditRecipe own = recipe_;
    own.look.reset();
    Renderer& renderer = service_->renderer();
    runInBackground([this, &renderer, referenceURL = std::move(referenceURL),
                     referenceRecipe = std::move(referenceRecipe), referenceMasks = std::move(referenceMasks),
                     name = std::move(referenceName), own = std::move(own), url = photo->url, masks = photo->masks,
                     id = photo->id] {
        // Why a photo could not be measured, for the note.
        std::string reason;
        const auto statsOf = [&](const std::filesystem::path& file, const EditRecipe& recipe,
                                 const MasksRef& photoMasks) -> std::optional<LookStats> {
            try {
                const auto source = std::make_shared<SourceImage>(file, matchLookDecodeSide);
                const Bitmap8 pixels =
                    renderer.pixels(renderer.process(recipe, source, photoMasks.get(), 17), matchLookPixels);
                if (pixels.width <= 0 || pixels.height <= 0) throw std::runtime_error("no pixels");
                return LookStats::fromBitmap(pixels);
            } catch (...) {
                reason = openFailureReason(file, std::current_exception());
                return std::nullopt;
            }
        };
        // A photo that cannot be read says so rather than leaving the
        // request unanswered.
        const auto fail = [&](const std::string& text) {
            runOn(this, [this, id, text] {
                if (currentID_ != id) return;
                setNotes({text});
                // The notes sit in Enhance, out of view from the Looks
                // section the request came from; the strip is always seen.
                setExportMessage(text);
            });
        };
        const auto from = statsOf(referenceURL, referenceRecipe, referenceMasks);
        if (!from) return fail(LF("Couldn't match the look of %@: %@.", name, L(reason)));
        const auto to = statsOf(url, own, masks);
        if (!to) return fail(LF("Couldn't match the look onto %@: %@.", url.filename().string(), L(reason)));
        LookLayer layer = LookMatch::look(*from, *to, name);
        runOn(this, [this, id, layer = std::move(layer), name]() mutable {
            if (currentID_ != id) return;
            startOwnUndoStep();
            EditRecipe changed = recipe_;
            changed.look = std::move(layer);
            store(std::move(changed));
            setNotes({LF("Matched the look of %@: tone curve, color grade and saturation. Use Look strength to dial "
                         "it in.",
                         name)});
        });
    });
}

} // namespace kesto::ui
