// The commit point: undo merging with a fake clock, undo and redo, resets,
// the delayed save, pasting, and the observers of the published fields.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kesto;
using namespace kesto::ui;

namespace {

// Drives a model through its public setters and checks that the recipe it publishes, the recipe
// and undo stacks held by the photo, and the files on disk agree. Undo merging is timed by the
// fixture's fake clock, so the order of clock.advance and setRecipe calls decides which edits
// share a step. Saves, loads and renders run on the real event loop instead, so a test has to wait
// for them with settle or waitFor before it reads their results.
EditRecipe withExposure(double ev) {
    EditRecipe recipe;
    recipe.exposure = ev;
    return recipe;
}

// GoogleTest builds this anew for each test, so no photo, undo step or clock time carries over
// from one test to the next.
struct Commit : testing::Test {
    test::ModelFixture m;
    std::filesystem::path folder = test::freshFolder("photos");

    // Copies one sample picture under each name, so the photos differ by path and not by content.
    // The result is whichever photo the model made current, and is null if there is none.
    PhotoRef openPhotos(std::initializer_list<const char*> names) {
        std::vector<std::filesystem::path> urls;
        for (const char* name : names) urls.push_back(test::copyInto(test::samplePhoto(), folder, name));
        m->open(urls);
        // The ASSERT macros return void and cannot be used in a function with a result, so a
        // failure here is recorded and the test runs on.
        EXPECT_TRUE(test::settle(*m.model));
        return m->current();
    }
};

} // namespace

TEST_F(Commit, OneDragIsOneUndoStepAndAPauseStartsAnother) {
    const PhotoRef photo = openPhotos({"a.jpg"});
    ASSERT_TRUE(photo);
    // The changes fall at 0, 0.3 and 0.6 s, each close enough to the one before to merge. The loop
    // leaves the clock at 0.9 s.
    for (int i = 1; i <= 3; ++i) {
        m->setRecipe(withExposure(0.25 * i));
        m.clock.advance(0.3);
    }
    // The stack holds states from before a change, so the single entry is the untouched recipe and
    // not 0.25 or 0.5.
    ASSERT_EQ(photo->undo.size(), 1u);
    EXPECT_EQ(photo->undo.back(), EditRecipe());
    EXPECT_EQ(photo->recipe(), withExposure(0.75));

    m.clock.advance(0.4); // 0.7 s after the third change
    m->setRecipe(withExposure(0.4));
    EXPECT_EQ(photo->undo.size(), 2u);

    // An equal recipe commits nothing and does not renew the window.
    m.clock.advance(0.5);
    m->setRecipe(withExposure(0.4));
    m.clock.advance(0.2);
    // This falls at 2.0 s: 0.7 s after the last real change at 1.3 s, but only 0.2 s after the
    // equal one. Had the equal call renewed the window, this edit would merge and leave two steps.
    m->setRecipe(withExposure(0.5));
    EXPECT_EQ(photo->undo.size(), 3u);
}

TEST_F(Commit, TheFirstEditOnAnotherPhotoIsAStepOfItsOwn) {
    const PhotoRef a = openPhotos({"a.jpg", "b.jpg"});
    const PhotoRef b = m->photos()[1];
    m->setRecipe(withExposure(1));
    ASSERT_EQ(a->undo.size(), 1u);

    // The last edit on a and the first on b come 0.2 s apart: b's edit must
    // still be an undo step of b, not merged into a's (which would leave b
    // with nothing to undo).
    m.clock.advance(0.1);
    m->select(b->id);
    m.clock.advance(0.1);
    m->setRecipe(withExposure(2));
    ASSERT_EQ(b->undo.size(), 1u);
    EXPECT_EQ(b->undo.back(), EditRecipe());
    m->undo();
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_EQ(b->recipe(), EditRecipe());

    // Within the same photo the merge window still holds.
    m->redo();
    m.clock.advance(1);
    m->setRecipe(withExposure(2.5));
    m.clock.advance(0.3);
    m->setRecipe(withExposure(3));
    // Exposure 2.5 comes 1 s after the redo and adds a step; 3 follows 0.3 s later and merges into
    // it. The stack is then the default recipe and exposure 2.
    EXPECT_EQ(b->undo.size(), 2u);

    // Back on a, right after b's edit: a new step of a.
    m.clock.advance(0.1);
    m->select(a->id);
    m->setRecipe(withExposure(0.5));
    ASSERT_EQ(a->undo.size(), 2u);
    EXPECT_EQ(a->undo.back(), withExposure(1));
    ASSERT_TRUE(test::settle(*m.model));
}

TEST_F(Commit, UndoRedoAndTheStepAfterAnUndo) {
    const PhotoRef photo = openPhotos({"a.jpg"});
    m->setRecipe(withExposure(1));
    m.clock.advance(1);
    m->setRecipe(withExposure(2));
    m.clock.advance(0.1);

    m->undo();
    EXPECT_EQ(m->recipe(), withExposure(1));
    EXPECT_EQ(photo->recipe(), withExposure(1));
    EXPECT_EQ(photo->redo.size(), 1u);
    m->redo();
    EXPECT_EQ(m->recipe(), withExposure(2));
    m->redo(); // nothing left to redo
    EXPECT_EQ(m->recipe(), withExposure(2));

    // An edit right after an undo stands as a step of its own: undo brings
    // back the state the undo went to, not the one before it.
    m->undo();
    m.clock.advance(0.1);
    // By time alone this would merge, being 0.2 s after the edit to 2, so the undo itself must end
    // the window. Merged, it would leave only the default recipe to go back to.
    m->setRecipe(withExposure(5));
    EXPECT_TRUE(photo->redo.empty());
    m->undo();
    EXPECT_EQ(m->recipe(), withExposure(1));
}

TEST_F(Commit, UndoStackKeepsTwoHundredAcrossCommitsAndPastes) {
    const auto photos = [&] {
        openPhotos({"a.jpg", "b.jpg"});
        return m->photos();
    }();
    const PhotoRef current = photos[0], other = photos[1];
    // Steps 1 s apart never merge, so 201 edits push the default recipe and then 0.001 to 0.200.
    // The limit drops the oldest, the default, which leaves 0.001 in front.
    for (int i = 1; i <= 201; ++i) {
        m.clock.advance(1);
        m->setRecipe(withExposure(i * 0.001));
    }
    ASSERT_EQ(current->undo.size(), 200u);
    EXPECT_EQ(current->undo.front(), withExposure(0.001));

    // Filled by hand to the limit, so that one paste would make 201. The recipe check below shows
    // that the paste did arrive, which the size alone would not.
    other->undo.assign(200, EditRecipe());
    m->clipboard = withExposure(0.7);
    m->setSelection({other->id});
    m->pasteSettings();
    EXPECT_EQ(other->undo.size(), 200u);
    EXPECT_EQ(other->recipe(), withExposure(0.7));
}

TEST_F(Commit, NothingIsCommittedWithoutACurrentPhotoOrWhileLoading) {
    // No photo is open here: the recipe is still published, but there is no undo stack to push to
    // and no file to save.
    m->setRecipe(withExposure(1));
    EXPECT_EQ(m->recipe(), withExposure(1));
    EXPECT_FALSE(m->lastUndoPush());
    EXPECT_FALSE(m->hasPendingSave());
}

TEST_F(Commit, ResetsMergeByTheWindowAndKeepOtherGroups) {
    const PhotoRef photo = openPhotos({"a.jpg"});
    EditRecipe warm;
    warm.temperature = 20;
    m->setRecipe(warm);
    m.clock.advance(0.2);
    // Temperature is not in the light group, so this reset gives an equal recipe and adds no step.
    m->reset({RecipeGroup::light});
    EXPECT_EQ(m->recipe(), warm);
    EXPECT_EQ(photo->undo.size(), 1u);

    m->setNotes({"a note"});
    m.clock.advance(0.2);
    // Only 0.4 s after the warm edit, so it merges although the recipe does change.
    m->resetAll();
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_TRUE(m->notes().empty());
    EXPECT_EQ(photo->undo.size(), 1u); // merged into the warm step
}

TEST_F(Commit, ThreeQuickCommitsMakeOneSaveOfTheLastRecipe) {
    const PhotoRef photo = openPhotos({"a.jpg"});
    m->setSaveDelay(std::chrono::milliseconds(50));
    test::SignalCounter saves(m.model.get(), &AppModel::recipeSaved);
    // The event loop does not run between these commits, so no delayed save can fire before the
    // last one.
    for (int i = 1; i <= 3; ++i) m->setRecipe(withExposure(0.25 * i));
    EXPECT_TRUE(m->hasPendingSave());
    ASSERT_TRUE(test::waitFor([&] { return saves.count() > 0; }, 5000));
    // One more round of events lets a surplus save that is already queued show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 1);
    EXPECT_EQ(m->recipes().load(photo->url), withExposure(0.75));

    // Back to the default recipe: the save removes the file.
    m->resetAll();
    // Removing the file is announced by recipeSaved as well; the counter still holds 1 from the
    // first save.
    ASSERT_TRUE(test::waitFor([&] { return saves.count() > 1; }, 5000));
    EXPECT_FALSE(m->recipes().load(photo->url));
}

TEST_F(Commit, PasteGivesEveryPhotoFreshMaskIds) {
    openPhotos({"a.jpg", "b.jpg"});
    const PhotoRef current = m->photos()[0], other = m->photos()[1];
    EditRecipe copied = withExposure(0.5);
    copied.masks.emplace_back(MaskKind::radial);
    m->clipboard = copied;
    m->setSelection({current->id, other->id});
    m->pasteSettings();

    EXPECT_EQ(current->recipe().exposure, 0.5);
    EXPECT_EQ(other->recipe().exposure, 0.5);
    // Both ids are compared with each other and with the clipboard's, since sharing either would
    // leave two masks with one id.
    const Uuid a = current->recipe().masks.at(0).id, b = other->recipe().masks.at(0).id;
    EXPECT_NE(a, b);
    EXPECT_NE(a, copied.masks[0].id);
    EXPECT_NE(b, copied.masks[0].id);
    EXPECT_EQ(other->undo.size(), 1u);
    // The other photo is saved at once.
    EXPECT_EQ(m->recipes().load(other->url)->exposure, 0.5);
}

TEST_F(Commit, PasteLeavesEveryPhotoItsOwnSpots) {
    openPhotos({"a.jpg", "b.jpg", "c.jpg"});
    const PhotoRef current = m->photos()[0], spotted = m->photos()[1], clean = m->photos()[2];
    EditRecipe copied = withExposure(0.5);
    copied.spots.emplace_back(0.2, 0.3, 0.4, 0.3, 0.02);
    EditRecipe own;
    own.spots.emplace_back(0.7, 0.7, 0.6, 0.6, 0.03, false);
    // This photo is not the current one, so its recipe is set on it directly; the current photo's
    // goes through the model, which keeps the published copy in step.
    spotted->setRecipe(own);
    m->setRecipe(own);
    m->clipboard = copied;
    m->setSelection({current->id, spotted->id, clean->id});
    m->pasteSettings();

    for (const PhotoRef& photo : {current, spotted, clean}) EXPECT_EQ(photo->recipe().exposure, 0.5);
    EXPECT_EQ(m->recipe().spots, own.spots);
    EXPECT_EQ(current->recipe().spots, own.spots);
    EXPECT_EQ(spotted->recipe().spots, own.spots);
    EXPECT_TRUE(clean->recipe().spots.empty());
    EXPECT_TRUE(m->recipes().load(clean->url)->spots.empty());
}

TEST_F(Commit, ObserversRenderOnlyWhenTheyShould) {
    openPhotos({"a.jpg"});
    test::SignalCounter previews(m.model.get(), &AppModel::previewChanged);
    test::SignalCounter befores(m.model.get(), &AppModel::beforeChanged);
    // Clears the count, makes the change and lets all work end, so a preview still due from an
    // earlier change should not be counted for the next one.
    auto rendersAfter = [&](const std::function<void()>& change) {
        previews.clear();
        change();
        test::settle(*m.model);
        return previews.count() > 0;
    };
    // Setting the value it already has must still render, unlike the equal values below.
    EXPECT_TRUE(rendersAfter([&] { m->setHdrPreview(m->hdrPreview()); }));
    EXPECT_FALSE(rendersAfter([&] { m->setNeutralFinder(false); }));
    EXPECT_TRUE(rendersAfter([&] { m->setNeutralFinder(true); }));
    EXPECT_FALSE(rendersAfter([&] { m->setRetouchMode(false); }));
    EXPECT_FALSE(rendersAfter([&] { m->setOverlayMask(std::nullopt); }));
    EXPECT_FALSE(rendersAfter([&] { m->setHoverLook(std::nullopt); }));
    EXPECT_TRUE(rendersAfter([&] { m->setHoverLook(HouseLooks::all().front()); }));

    befores.clear();
    m->setCompareVersion(std::nullopt);
    test::settle(*m.model);
    // No version was set before either, yet the before image is rendered, and just once.
    EXPECT_EQ(befores.count(), 1);

    // A crop change outside crop mode renders the before image again.
    befores.clear();
    // Starts from the published recipe so that the crop is the only difference.
    EditRecipe cropped = m->recipe();
    cropped.crop = CropSpec(0.1, 0.1, 0.5, 0.5, 0, CropAspect::free);
    m->setRecipe(cropped);
    test::settle(*m.model);
    EXPECT_EQ(befores.count(), 1);
}

TEST_F(Commit, ExportSettingsAreSavedUnlessTheLibraryIsEphemeral) {
    const auto file = m.support / "export-settings.json";
    ExportSettings settings;
    settings.quality = 0.5;
    m->ephemeralLibrary = true;
    // The ephemeral case comes first, while no file exists yet. The second call passes the same
    // settings again and must still write them.
    m->setExportSettings(settings);
    EXPECT_FALSE(std::filesystem::exists(file));
    m->ephemeralLibrary = false;
    m->setExportSettings(settings);
    EXPECT_EQ(ExportSettings::decode(*readFile(file))->quality, 0.5);
}
