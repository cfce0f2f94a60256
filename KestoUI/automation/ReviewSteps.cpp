// Steps 22-39 of the scripted mode: leaving the crop, rating and flag, the
// view state (scopes, compare, finder, before image), the sheets, the two
// exports, style learning and the My Style comparison.

#include "KestoUI/automation/AutomationRunner.h"
#include "KestoUI/automation/ScriptedSession.h"

#include "KestoUI/model/AppModel.h"

#include <climits>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

fs::path folderFrom(const QString& text) {
    std::error_code ec;
    const fs::path written = pathFromArgument(text);
    const fs::path absolute = fs::absolute(written, ec);
    return ec ? written : absolute;
}

QString messageText(const std::optional<std::string>& message) {
    return message ? QString::fromStdString(*message) : QString();
}

QString signedWhole(double value) { return QString::asprintf("%+.0f", value); }

} // namespace

Task LaunchAutomation::reviewAndViews() {
    // 22
    if (has("--end-crop")) {
        model().exitCropMode();
        co_await pauseAndSettle(1);
    }

    // 23: a rating the model stores as given; one beyond the range of an int
    // is no rating at all.
    if (const auto text = first("--rate")) {
        if (const auto rating = parseDecimalInt(*text); rating && *rating >= INT_MIN && *rating <= INT_MAX)
            model().setRating(int(*rating));
    }

    // 24
    if (has("--pick")) model().setFlag(1);

    // 25
    if (const auto word = first("--scope")) model().setScopeMode(scopeModeFromWord(*word));

    // 26: saved with the export settings only when the library is kept.
    if (has("--social-pack")) {
        ExportSettings settings = model().exportSettings();
        settings.socialPack = true;
        model().setExportSettings(settings);
    }

    // 27-29, each its own edit.
    const std::pair<const char*, double EditRecipe::*> portraitAndDetail[] = {
        {"--skin", &EditRecipe::skinSmooth},
        {"--bgblur", &EditRecipe::backgroundBlur},
        {"--nr", &EditRecipe::noiseReduction},
    };
    for (const auto& [name, field] : portraitAndDetail) {
        const auto text = first(name);
        if (!text) continue;
        const auto value = parseFiniteDouble(*text);
        if (!value) continue;
        editRecipe([&, field = field](EditRecipe& recipe) { recipe.*field = *value; });
        co_await pauseAndSettle(0.8);
    }

    // 30
    if (const auto word = first("--compare")) model().setCompare(compareModeFromWord(*word));

    // 31: where the divider stands in split compare.
    if (const auto text = first("--split")) {
        if (const auto position = parseFiniteDouble(*text)) model().setSplit(*position);
    }

    // 32
    if (has("--finder")) {
        model().setNeutralFinder(true);
        model().render();
    }

    // 33
    if (has("--hold-before")) model().setHoldBefore(true);

    // 34
    if (has("--export-sheet")) {
        print(QStringLiteral("STEP: export sheet"));
        model().setShowExport(true);
    }

    // 35
    if (has("--save-look-sheet")) model().setShowSaveLook(true);
}

Task LaunchAutomation::exportsAndLearning() {
    // 36: the selected photos (or the current one) into the folder.
    if (const auto text = first("--export-to")) {
        if (text->trimmed().isEmpty()) {
            print(QStringLiteral("EXPORT-FAIL: --export-to needs a folder"));
        } else {
            const fs::path folder = folderFrom(*text);
            // Made as a save panel's "New Folder" would; a folder that cannot
            // be made is reported by the export itself, with its reason.
            std::error_code ignored;
            fs::create_directories(folder, ignored);
            // The run ends with the export in view: what the open photo holds
            // for further editing makes way for the full-size render.
            model().releaseHeldMemory();
            model().exportTo(folder);
            co_await waitForExportOrSignal();
            print(QStringLiteral("EXPORT: ") + messageText(model().exportMessage()));
            if (ScriptedSession::endingSignal() != 0) {
                ScriptedSession::endInterrupted();
                co_return;
            }
            // The window shows the photo again for the steps that follow,
            // once the export's full-size buffers have gone.
            model().releaseHeldMemory();
            co_await settle();
            model().render();
            model().renderBefore();
            model().renderLookThumbs();
            co_await settle();
        }
    }

    // 37: the interface's export command, with the folder standing in for
    // the chooser for the rest of this run.
    if (const auto text = first("--choose-export-to")) {
        const fs::path folder = folderFrom(*text);
        model().pickExportFolder = [folder]() -> std::optional<fs::path> { return folder; };
        model().exportSelected();
        co_await pause(0.3);
        co_await waitForExportOrSignal();
        const auto message = model().exportMessage();
        print(QStringLiteral("CHOOSE-EXPORT: message=") +
              (message ? QString::fromStdString(*message) : QStringLiteral("none")));
        if (ScriptedSession::endingSignal() != 0) {
            ScriptedSession::endInterrupted();
            co_return;
        }
    }

    // 38 and 39
    if (has("--learn-all")) co_await learnAll();
}

Task LaunchAutomation::learnAll() {
    if (!env_.styleTestFile) co_return;
    AppModel& m = model();
    m.learnInTests = true;
    // A memory of its own, emptied, so neither the user's style nor an
    // earlier run counts.
    m.styleMemory = std::make_shared<StyleMemory>(*env_.styleTestFile);
    m.styleMemory->forget();
    m.setStyleCount(0);

    const std::vector<Uuid> ids = photoIDs(m.photos());
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
        m.select(ids[i], false, false);
        co_await waitForCurrentPhoto();
        m.autoEnhance();
        co_await pauseAndSettle(2.5);
        // A personal touch on top of the enhancement, learned when the photo
        // is left.
        editRecipe([](EditRecipe& recipe) {
            recipe.temperature += 20;
            recipe.richness += 25;
            recipe.vignette -= 20;
        });
    }
    if (!ids.empty()) {
        m.select(ids.back(), false, false);
        co_await waitForCurrentPhoto();
    }

    // One example from every photo edited and left. Learning runs in the
    // background; the wait ends when the count is reached or when nothing
    // is left to learn.
    const int target = int(ids.size()) - 1;
    for (int sleeps = 0; sleeps < 240 && m.styleCount() < target && m.pendingWork() > 0; ++sleeps)
        co_await pause(0.5);
    print(QStringLiteral("STYLE-COUNT: ") + QString::number(m.styleCount()));

    if (has("--mystyle")) co_await compareMyStyle();
    else m.styleMemory->forget();
}

Task LaunchAutomation::compareMyStyle() {
    AppModel& m = model();
    m.autoEnhance();
    co_await pauseAndSettle(2.5);
    const EditRecipe plain = m.recipe();
    m.enhanceInMyStyle();
    co_await pauseAndSettle(4);

    const EditRecipe& styled = m.recipe();
    print(QStringLiteral("MYSTYLE: temperature ") + signedWhole(styled.temperature - plain.temperature) +
          QStringLiteral(", richness ") + signedWhole(styled.richness - plain.richness) +
          QStringLiteral(", vignette ") + signedWhole(styled.vignette - plain.vignette) +
          QStringLiteral(" vs plain Enhance"));
    QStringList notes;
    for (const std::string& note : m.notes()) {
        if (notes.size() == 3) break;
        notes.append(QString::fromStdString(note));
    }
    print(QStringLiteral("MYSTYLE-NOTES: ") + notes.join(QStringLiteral(" | ")));
    m.styleMemory->forget();
}

} // namespace kesto::ui
