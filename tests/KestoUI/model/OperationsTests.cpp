// Export, the logo, looks and LUTs, versions and history, batch matching and
// My Style, on real photos.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/LookStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

// Answers every dialog with the paths it was given, and remembers the asks.
struct FakePicker : FilePicker {
    std::vector<fs::path> answer;
    std::vector<PickRequest> asked;
    std::vector<fs::path> pick(const PickRequest& request) override {
        asked.push_back(request);
        return answer;
    }
};

struct Operations : testing::Test {
    test::ModelFixture m;
    fs::path folder = test::freshFolder("photos");
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();

    void SetUp() override { m->setFilePicker(picker); }

    void open(std::initializer_list<const char*> names) {
        std::vector<fs::path> urls;
        for (const char* name : names) urls.push_back(test::copyInto(test::samplePhoto(), folder, name));
        m->open(urls);
        ASSERT_TRUE(test::settle(*m.model));
    }
};

EditRecipe withExposure(double ev) {
    EditRecipe recipe;
    recipe.exposure = ev;
    return recipe;
}

} // namespace

TEST_F(Operations, ExportReportsProgressAndNamesTheFailedPhoto) {
    open({"a.jpg", "b.jpg", "c.jpg"});
    const auto out = test::freshFolder("Exports");
    std::vector<std::optional<Progress>> progress;
    QObject::connect(m.model.get(), &AppModel::exportProgressChanged,
                     [&] { progress.push_back(m->exportProgress()); });

    picker->answer = {};
    m->exportSelected(); // no folder chosen: nothing happens
    EXPECT_TRUE(progress.empty());

    // Selected third, first, second: exported in library order.
    m->setSelection({m->photos()[2]->id, m->photos()[0]->id, m->photos()[1]->id});
    fs::remove(m->photos()[1]->url);
    m->setShowExport(true);
    m->pickExportFolder = [&] { return std::optional<fs::path>(out); };
    m->exportSelected();
    ASSERT_TRUE(test::settle(*m.model));
    const std::vector<std::optional<Progress>> expected{Progress{0, 3}, Progress{1, 3}, Progress{2, 3},
                                                         Progress{3, 3}, std::nullopt};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(m->exportMessage(), "Exported 2 of 3. Failed: b.jpg (the file is missing)");
    EXPECT_FALSE(m->showExport());
    int written = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++written;
    EXPECT_EQ(written, 2);

    m->setSelection({m->photos()[0]->id});
    m->exportTo(out);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->exportMessage(), "Exported 1 photo to " + out.filename().string() + ".");
}

// Every failed photo says why, whatever stood in the way.
TEST_F(Operations, AFailedExportSaysWhy) {
    open({"a.jpg"});
    const fs::path root = test::freshFolder("targets");
    ASSERT_TRUE(writeFileAtomically(root / "plain-file", "x"));
    struct Case {
        fs::path folder;
        const char* reason;
    };
    const std::vector<Case> cases{
        {root / "missing", "no such folder"},
        {root / "plain-file", "not a folder"},
    };
    for (const Case& c : cases) {
        m->exportTo(c.folder);
        ASSERT_TRUE(test::settle(*m.model));
        EXPECT_EQ(m->exportMessage(), std::string("Exported 0 of 1. Failed: a.jpg (") + c.reason + ")") << c.folder;
    }
    EXPECT_FALSE(fs::exists(root / "missing")) << "an export never makes its folder";

    // A photo damaged since it was imported.
    ASSERT_TRUE(writeFileAtomically(m->photos()[0]->url, "no longer a photo"));
    m->exportTo(root);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->exportMessage(),
              "Exported 0 of 1. Failed: a.jpg (can't decode: Orvane can't read this kind of file)");
}

// A RAW file whose header reads but whose picture data are gone fails its
// export with the reason the window gives when it opens it, not with the
// name of the file that could not be made.
TEST_F(Operations, AnExportOfAPhotoWithoutPictureDataSaysSo) {
    const std::string whole = *readFile(test::fixture("nikon_d1.nef"), 64u << 20);
    ASSERT_TRUE(writeFileAtomically(folder / "cut.nef", whole.substr(0, 60000)));
    m->open({folder / "cut.nef"});
    ASSERT_TRUE(test::settle(*m.model));
    m->exportTo(test::freshFolder("Exports"));
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->exportMessage(), "Exported 0 of 1. Failed: cut.nef (can't decode: the file holds no picture data)");
}

// A stopped export ends before the next photo and says how far it got.
TEST_F(Operations, AStoppedExportSaysHowManyItExported) {
    open({"a.jpg", "b.jpg", "c.jpg"});
    m->setSelection({m->photos()[0]->id, m->photos()[1]->id, m->photos()[2]->id});
    const auto out = test::freshFolder("Exports");
    m->stopExport(); // none runs: nothing to stop
    // The background queue held, so the stop surely comes before the first
    // photo: on a busy machine the export could otherwise write one first.
    std::promise<void> release;
    auto gate = release.get_future().share();
    m->service().background().async([gate] { gate.wait(); });
    m->exportTo(out);
    m->stopExport(); // before its first photo
    release.set_value();
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->exportMessage(), "Export stopped: 0 of 3 photos exported to " + out.filename().string() + ".");
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(m->exportProgress());

    // The next export is not stopped by the last one's request.
    m->exportTo(out);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->exportMessage(), "Exported 3 photos to " + out.filename().string() + ".");
}

TEST_F(Operations, TheLogoIsCopiedIntoTheSupportFolderEvenWhenPickedAgain) {
    const auto logo = test::copyInto(test::samplePhoto(), test::freshFolder("logos"), "Mark.JPG");
    picker->answer = {logo};
    m->chooseBrandLogo();
    const fs::path copy = m.support / "Brand" / "logo.jpg";
    EXPECT_EQ(m->exportSettings().watermarkPath, copy.string());
    EXPECT_TRUE(m->exportSettings().watermark);
    EXPECT_EQ(readFile(copy), readFile(logo));
    // The sheet names it as the user knows it, not by its copy's name.
    EXPECT_EQ(AppModel::logoShownName(copy.string()), "Mark.JPG");

    // Picking the copy itself again must not leave the watermark without a file.
    picker->answer = {copy};
    m->chooseBrandLogo();
    EXPECT_EQ(readFile(copy), readFile(logo));
    EXPECT_EQ(AppModel::logoShownName(copy.string()), "Mark.JPG");

    picker->answer = {m.support / "missing.png"};
    m->chooseBrandLogo();
    EXPECT_EQ(m->exportMessage(), "Couldn't use that logo file: it isn't a picture.");
    EXPECT_EQ(m->exportSettings().watermarkPath, copy.string());

    // A file that is no picture is refused when chosen, with why, and is
    // neither copied nor ticked.
    ExportSettings off = m->exportSettings();
    off.watermark = false;
    m->setExportSettings(off);
    const auto words = test::freshFolder("logos") / "logo.png";
    ASSERT_TRUE(writeFileAtomically(words, "not a picture"));
    picker->answer = {words};
    EXPECT_FALSE(m->chooseBrandLogo());
    EXPECT_EQ(m->exportMessage(), "Couldn't use that logo file: it isn't a picture.");
    EXPECT_FALSE(m->exportSettings().watermark);
    EXPECT_EQ(readFile(copy), readFile(logo));
    EXPECT_EQ(AppModel::logoShownName(copy.string()), "Mark.JPG") << "the refused file's name is not shown";
    // A logo whose chosen name is not known is shown by its own name.
    EXPECT_EQ(AppModel::logoShownName((m.support / "Brand" / "logo.png").string()), "logo.png");
}

TEST_F(Operations, LooksAndLuts) {
    open({"a.jpg"});
    const Look& warm = HouseLooks::all()[1];
    m->setRecipe(withExposure(0.3));
    m->setHoverLook(HouseLooks::all()[2]);
    m->applyLook(warm);
    EXPECT_FALSE(m->hoverLook());
    ASSERT_TRUE(m->recipe().look);
    EXPECT_EQ(m->recipe().look->amount, 100);
    EXPECT_EQ(m->current()->undo.size(), 2u); // its own step, inside the window
    m->removeLook();
    EXPECT_EQ(m->recipe(), withExposure(0.3));

    // A text file is no LUT; a real one is copied and used at 100 %.
    const auto text = folder / "notes.cube";
    ASSERT_TRUE(writeFileAtomically(text, "hello"));
    picker->answer = {text};
    m->loadCubeLUT();
    EXPECT_EQ(m->exportMessage(), "That file isn't a 3D .cube LUT.");
    EXPECT_FALSE(m->recipe().lutPath);
    const auto cube = folder / "identity_2.cube";
    ASSERT_TRUE(writeFileAtomically(cube, "TITLE \"identity\"\nLUT_3D_SIZE 2\n"
                                          "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"));
    picker->answer = {cube};
    m->loadCubeLUT();
    ASSERT_TRUE(m->recipe().lutPath);
    EXPECT_NE(m->recipe().lutPath->find("identity_2.cube"), std::string::npos);
    EXPECT_NE(fs::path(*m->recipe().lutPath).parent_path(), cube.parent_path());
    EXPECT_EQ(m->recipe().lutAmount, 100);

    // Saving keeps the whole recipe; exporting drops a LUT the look does not use.
    EditRecipe withLut = m->recipe();
    withLut.lutPath = "/home/someone/LUTs/private.cube";
    m->setRecipe(withLut);
    m->saveLook("Mine", {RecipeGroup::light});
    ASSERT_EQ(m->userLooks().size(), 1u);
    EXPECT_EQ(m->userLooks()[0].recipe.lutPath, withLut.lutPath);
    const auto exported = folder / "Mine.vxlook";
    picker->answer = {exported};
    m->exportLookToFile(m->userLooks()[0]);
    EXPECT_EQ(picker->asked.back().suggestedName, "Mine.vxlook");
    EXPECT_FALSE(LookStore::read(exported).recipe.lutPath);

    // Files that are not looks are named with why; the others are imported.
    ASSERT_TRUE(writeFileAtomically(folder / "bad.vxlook", "{}"));
    ASSERT_TRUE(writeFileAtomically(folder / "deep.vxlook", std::string(200, '[') + std::string(200, ']')));
    {
        std::ofstream(folder / "huge.vxlook") << "{";
        fs::resize_file(folder / "huge.vxlook", LookStore::maxLookFileBytes + 1);
    }
    picker->answer = {exported, folder / "bad.vxlook", folder / "deep.vxlook", folder / "huge.vxlook", exported};
    m->importLookFiles();
    EXPECT_EQ(m->userLooks().size(), 3u);
    EXPECT_EQ(m->exportMessage(), "Couldn't import bad.vxlook (it isn't a valid look: missing key \"format\"), deep.vxlook (it is nested "
                                  "too deeply), huge.vxlook (the file is larger than 16 MB).");
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->lookThumbs().size(), m->allLooks().size());

    // An export that cannot be written says so and names the file.
    ASSERT_TRUE(writeFileAtomically(folder / "plain-file", "x"));
    picker->answer = {folder / "plain-file" / "Mine.vxlook"};
    m->exportLookToFile(m->userLooks()[0]);
    EXPECT_EQ(m->exportMessage(), "Couldn't export Mine.vxlook: its folder is not a folder.");

    // A LUT whose numbers are no colours, and one too large to read, say why.
    ASSERT_TRUE(writeFileAtomically(folder / "wild.cube", "LUT_3D_SIZE 2\n1e38 -1e38 3e38\n1 0 0\n0 1 0\n1 1 0\n"
                                                          "0 0 1\n1 0 1\n0 1 1\n1 1 1\n"));
    picker->answer = {folder / "wild.cube"};
    m->loadCubeLUT();
    EXPECT_EQ(m->exportMessage(), "That .cube LUT holds values that can't be colours (beyond ±16).");
    {
        std::ofstream(folder / "big.cube") << "LUT_3D_SIZE 256\n";
        fs::resize_file(folder / "big.cube", LUTBuilder::maxCubeFileBytes + 1);
    }
    picker->answer = {folder / "big.cube"};
    m->loadCubeLUT();
    EXPECT_EQ(m->exportMessage(), "That .cube file is too large: the limit is 64 MB.");
}

TEST_F(Operations, VersionsAndHistory) {
    open({"a.jpg"});
    const PhotoRef photo = m->current();
    m->saveVersion("   ");
    m->saveVersion("  Portrait \n");
    ASSERT_EQ(m->versions().size(), 2u);
    EXPECT_EQ(m->versions()[0].name, "Version 1");
    EXPECT_EQ(m->versions()[1].name, "Portrait");
    m->deleteVersion(m->versions()[0]);
    m->saveVersion("");
    EXPECT_EQ(m->versions()[1].name, "Version 2");
    EXPECT_EQ(m->recipes().versions(photo->url).size(), 2u);

    m->restoreVersion(m->versions()[0]); // equal recipe: a note, no step
    EXPECT_TRUE(photo->undo.empty());
    EXPECT_EQ(m->notes(), (std::vector<std::string>{"Restored “Portrait”."}));

    m->compareWithVersion(m->versions()[0]);
    EXPECT_EQ(m->compare(), CompareMode::split);
    m->deleteVersion(m->versions()[0]);
    EXPECT_FALSE(m->compareVersion());
    m->deleteVersion(m->versions()[0]);
    EXPECT_TRUE(m->recipes().versions(photo->url).empty());

    ASSERT_EQ(m->history(), (std::vector<AppModel::HistoryEntry>{{0, "Opened"}}));
    for (int i = 1; i <= 40; ++i) {
        m.clock.advance(1);
        m->setRecipe(withExposure(0.01 * i));
    }
    const auto history = m->history();
    ASSERT_EQ(history.size(), 30u);
    EXPECT_EQ(history.front().index, 40);
    EXPECT_EQ(history.back().index, 11);
    m->goBack(40); // the state on screen
    EXPECT_EQ(photo->undo.size(), 40u);
    m->goBack(0);
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_EQ(photo->undo.size(), 41u);
}

TEST_F(Operations, BatchMatchKeepsEachPhotosOwnCropMasksAndSpots) {
    open({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    const auto& photos = m->photos();
    const PhotoRef reference = photos[0], keeps = photos[1], broken = photos[2], later = photos[3];

    m->matchSelectionToCurrent();
    EXPECT_EQ(m->notes().size(), 1u);
    EXPECT_FALSE(m->matchProgress());

    EditRecipe own;
    own.crop = CropSpec(0.1, 0.2, 0.5, 0.5, 0, CropAspect::free);
    own.masks.emplace_back(MaskKind::radial);
    own.spots.emplace_back(0.3, 0.3, 0.4, 0.3, 0.02, true);
    keeps->setRecipe(own);
    ASSERT_TRUE(writeFileAtomically(broken->url, "not a photo any more"));
    EditRecipe look = withExposure(0.4);
    look.saturation = 25;
    m->setRecipe(look);

    std::vector<std::optional<Progress>> progress;
    QObject::connect(m.model.get(), &AppModel::matchProgressChanged,
                     [&] { progress.push_back(m->matchProgress()); });
    // Hold the background queue so the last target can become current
    // before its match lands.
    std::promise<void> release;
    auto gate = release.get_future().share();
    m->service().background().async([gate] { gate.wait(); });
    m->setSelection({later->id, keeps->id, broken->id, reference->id});
    m->matchSelectionToCurrent();
    m->select(later->id);
    release.set_value();
    ASSERT_TRUE(test::settle(*m.model));

    EXPECT_EQ(keeps->recipe().crop, own.crop);
    EXPECT_EQ(keeps->recipe().masks, own.masks);
    EXPECT_EQ(keeps->recipe().spots, own.spots);
    EXPECT_EQ(keeps->recipe().saturation, 25);
    EXPECT_EQ(keeps->undo.size(), 1u);
    EXPECT_EQ(m->recipes().load(keeps->url)->saturation, 25);
    // The photo made current meanwhile took its match through the commit.
    EXPECT_EQ(later->recipe().saturation, 25);
    EXPECT_EQ(m->recipe(), later->recipe());
    const std::vector<std::optional<Progress>> expected{Progress{0, 3}, Progress{1, 3}, Progress{2, 3},
                                                         std::nullopt};
    EXPECT_EQ(progress, expected);
    ASSERT_EQ(m->notes().size(), 1u);
    // The photo that could not be read is named, with why.
    EXPECT_EQ(m->notes()[0].rfind("Matched 2 of 3 photos to a.jpg. Couldn't read: c.jpg (", 0), 0u) << m->notes()[0];
}

TEST_F(Operations, MyStyleNeedsThreeExamples) {
    open({"a.jpg", "b.jpg"});
    m->setStyleCount(2);
    m->enhanceInMyStyle();
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(m->notes().empty());

    // Three remembered edits of photos like this one, each brighter than
    // plain enhancement by half a stop.
    const auto memory = std::make_shared<StyleMemory>(test::freshFolder("style") / "style-memory.json");
    m->styleMemory = memory;
    for (const PhotoRef& p : m->photos()) {
        m->setRecipe(withExposure(0.6));
        m->select(p->id);
        ASSERT_TRUE(test::settle(*m.model));
    }
    m->setRecipe(withExposure(0.6));
    m->select(m->photos()[0]->id);
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_EQ(memory->count(), 2u);
    // A third photo file with the same picture.
    const auto third = test::copyInto(test::samplePhoto(), folder, "c.jpg");
    m->open({third});
    m->select(m->photos()[2]->id);
    m->setRecipe(withExposure(0.6));
    m->select(m->photos()[0]->id);
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_EQ(m->styleCount(), 3);

    m->setRecipe(EditRecipe());
    m->enhanceInMyStyle();
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_FALSE(m->notes().empty());
    EXPECT_EQ(m->notes()[0], "Your style, learned from 3 similar photos you edited (of 3 remembered):");
    EXPECT_FALSE(m->recipe() == EditRecipe());
}

TEST_F(Operations, MatchLookFromAnotherPhoto) {
    open({"a.jpg", "b.jpg"});
    EditRecipe graded;
    graded.saturation = -60;
    graded.contrast = 40;
    m->photos()[1]->setRecipe(graded);
    m->matchLook(m->photos()[1]);
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_TRUE(m->recipe().look);
    EXPECT_EQ(m->recipe().look->name, "Match: b.jpg");
    EXPECT_EQ(m->recipe().look->amount, 100);
    m->undo();
    EXPECT_FALSE(m->recipe().look);

    picker->answer = {};
    m->matchLookFromFile();
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_FALSE(m->recipe().look);
}

// The current photo's library thumbnail follows its edits a moment after
// they pause, as the canvas does, not only when the user leaves the photo.
TEST_F(Operations, TheCurrentPhotosThumbnailFollowsItsEdit) {
    open({"a.jpg", "b.jpg"});
    const PhotoRef photo = m->current();
    ASSERT_TRUE(photo && photo->thumbnail());
    // How far the thumbnail is from grey: the largest spread of a pixel's
    // three channels.
    const auto colour = [&] {
        const BitmapRef t = photo->thumbnail();
        int spread = 0;
        for (size_t i = 0; i + 3 < t->data.size(); i += 4)
            spread = std::max(spread, std::max({t->data[i], t->data[i + 1], t->data[i + 2]}) -
                                          std::min({t->data[i], t->data[i + 1], t->data[i + 2]}));
        return spread;
    };
    ASSERT_GT(colour(), 40);
    EditRecipe grey;
    grey.saturation = -100;
    m->setRecipe(grey);
    EXPECT_TRUE(test::waitFor([&] { return colour() <= 3; }, 20000)) << "still " << colour();
    EXPECT_EQ(m->current(), photo) << "without leaving the photo";
    m->undo();
    EXPECT_TRUE(test::waitFor([&] { return colour() > 40; }, 20000)) << "and back after an undo";
}

// A refusal stays until a later attempt succeeds or another photo is chosen.
TEST_F(Operations, AMessageLeavesWithALaterSuccessOrTheNextPhoto) {
    open({"a.jpg", "b.jpg"});
    const auto text = folder / "notes.cube";
    ASSERT_TRUE(writeFileAtomically(text, "hello"));
    const auto cube = folder / "identity_2.cube";
    ASSERT_TRUE(writeFileAtomically(cube, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"));
    const auto refuse = [&] {
        picker->answer = {text};
        m->loadCubeLUT();
        ASSERT_TRUE(m->exportMessage());
    };

    refuse();
    picker->answer = {cube};
    m->loadCubeLUT();
    ASSERT_TRUE(m->recipe().lutPath);
    EXPECT_FALSE(m->exportMessage());

    refuse();
    m->select(m->photos()[1]->id);
    EXPECT_FALSE(m->exportMessage());

    picker->answer = {folder / "missing.png"};
    m->chooseBrandLogo();
    ASSERT_TRUE(m->exportMessage());
    picker->answer = {test::samplePhoto()};
    m->chooseBrandLogo();
    EXPECT_FALSE(m->exportMessage());
}

// The header of a style suggestion never stands alone.
TEST(MyStyleNotes, SayWhatWasAppliedOrThatNothingWas) {
    const EditRecipe automatic = withExposure(0.2);
    StyleMemory::Suggestion suggestion{automatic, 3, 0.9};
    auto notes = AppModel::myStyleNotes(suggestion, 3, automatic);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "Your style, learned from 3 similar photos you edited (of 3 remembered):");
    EXPECT_EQ(notes[1], "Your style changed nothing here: this is plain Enhance.");

    suggestion.recipe.whites = 1; // below the threshold of its own line
    notes = AppModel::myStyleNotes(suggestion, 3, automatic);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "Small moves vs. plain Enhance: Whites +1");

    // What is told is how far the style moved from plain Enhance, not where
    // it ended: exposure 0.23 against Enhance's 0.20 moved it by 0.03.
    suggestion.recipe.exposure = 0.23;
    suggestion.recipe.temperature = automatic.temperature + 0.25;
    suggestion.recipe.tint = automatic.tint - 1.75;
    notes = AppModel::myStyleNotes(suggestion, 3, automatic);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "Small moves vs. plain Enhance: Exposure +0.03 EV, Whites +1, Temperature +0.25, Tint -1.75");

    suggestion.recipe.contrast = 5;
    notes = AppModel::myStyleNotes(suggestion, 3, automatic);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "Contrast +5 vs. plain Enhance");
}

// Matching the look of a photo that cannot be read says why.
TEST_F(Operations, MatchLookFromAnUnreadablePhotoSaysWhy) {
    open({"a.jpg"});
    const std::string jpeg = *readFile(test::samplePhoto());
    const auto cut = folder / "cut.jpg";
    ASSERT_TRUE(writeFileAtomically(cut, jpeg.substr(0, 600)));
    picker->answer = {cut};
    m->matchLookFromFile();
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_EQ(m->notes().size(), 1u);
    EXPECT_EQ(m->notes()[0].rfind("Couldn't match the look of cut.jpg: ", 0), 0u) << m->notes()[0];
    // Said in the strip too: the notes are out of view from the Looks section.
    EXPECT_EQ(m->exportMessage(), m->notes()[0]);
    EXPECT_FALSE(m->recipe().look);
}

// Matched to a black-and-white reference, a photo keeps its own white
// balance: the look hides the colour, so there is none to match. (What My
// Style later learns from the matched photos is then their own balance.)
TEST_F(Operations, MatchingToABlackAndWhiteReferenceKeepsEachPhotosWhiteBalance) {
    const auto flower = test::copyInto(test::fixture("flower.jpg"), folder, "a.jpg");
    const auto glow = test::copyInto(test::fixture("EveningGlow_2560x1600.jpg"), folder, "b.jpg");
    m->open({flower, glow});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef reference = m->photos()[0], target = m->photos()[1];
    EditRecipe own;
    own.temperature = 6;
    own.tint = -4;
    target->setRecipe(own);
    m->select(reference->id);
    ASSERT_TRUE(test::settle(*m.model));
    for (const Look& look : HouseLooks::all())
        if (look.name == "Ink & Bone") m->applyLook(look);
    ASSERT_TRUE(m->recipe().look);
    m->setSelection({reference->id, target->id});
    m->matchSelectionToCurrent();
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(target->recipe().look);
    EXPECT_EQ(target->recipe().temperature, 6);
    EXPECT_EQ(target->recipe().tint, -4);
}
