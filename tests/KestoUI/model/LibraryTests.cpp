// Import, the library file and the selection rules.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/RecipeStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> list;
    for (const PhotoRef& p : model.photos()) list.push_back(p->url.filename().string());
    return list;
}

void tinyJpeg(const fs::path& file) {
    fs::create_directories(file.parent_path());
    cv::imwrite(file.string(), cv::Mat(12, 16, CV_8UC3, cv::Scalar(40, 90, 160)));
}

// Photos that are in the library without having been loaded: the operations
// then measure against the 3 × 2 stand-in size.
PhotoRef addUnloaded(AppModel& model, const std::string& name) {
    auto photo = std::make_shared<Photo>(fs::path("/nowhere") / name, EditRecipe());
    auto all = model.photos();
    all.push_back(photo);
    model.setPhotos(all);
    return photo;
}

} // namespace

TEST(Import, WalksFoldersSkippingHiddenNamesLoopsAndOtherFiles) {
    test::ModelFixture m;
    const auto root = test::freshFolder("tree");
    tinyJpeg(root / "b" / "Z.jpg");
    tinyJpeg(root / "a" / "deep" / "IMG_10.JPG");
    tinyJpeg(root / "IMG_9.png");
    tinyJpeg(root / ".hidden.jpg");
    tinyJpeg(root / ".cache" / "inside.jpg");
    ASSERT_TRUE(writeFileAtomically(root / "broken.jpg", "not a photo"));
    ASSERT_TRUE(writeFileAtomically(root / "notes.txt", "text"));
    fs::create_directory_symlink(root, root / "b" / "loop");
    fs::create_directory(root / "folder.jpg");
    fs::create_directories(root / "junk");
    for (int i = 0; i < 10000; ++i) std::ofstream(root / "junk" / (std::string("f").append(std::to_string(i)).append(".dat"))) << "x";

    m->open({root});
    EXPECT_EQ(names(*m.model), (std::vector<std::string>{"IMG_10.JPG", "IMG_9.png", "Z.jpg", "broken.jpg"}));
    EXPECT_EQ(m->current(), m->photos().front());
    ASSERT_TRUE(test::settle(*m.model));

    // Opening a photo that is already there adds nothing and keeps the current one.
    const PhotoRef current = m->current();
    fs::remove(m.support / "library.json");
    m->open({root / "b" / ".." / "b" / "Z.jpg", root / "notes.txt"});
    EXPECT_EQ(m->photos().size(), 4u);
    EXPECT_EQ(m->current(), current);
    m->flushLibrary();
    EXPECT_TRUE(fs::exists(m.support / "library.json"));
    // The broken file stays in the library with no thumbnail.
    EXPECT_FALSE(m->photos().back()->thumbnail());
    EXPECT_TRUE(m->photos().front()->thumbnail());
}

TEST(Import, ALargeFolderShowsAtOnceAndLoadsTheCurrentPhotoBeforeEveryThumbnail) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("many");
    tinyJpeg(folder / "000.jpg");
    for (int i = 1; i < 2000; ++i) fs::copy_file(folder / "000.jpg", folder / (std::to_string(1000 + i) + ".jpg"));
    // Counted at the moment the preview lands, whatever the machine's speed
    // and load: not one thumbnail may have landed before it.
    int thumbnailsBeforePreview = -1;
    const auto counter = QObject::connect(m.model.get(), &AppModel::previewChanged, [&] {
        if (thumbnailsBeforePreview >= 0 || !m->preview()) return;
        thumbnailsBeforePreview = 0;
        for (const PhotoRef& p : m->photos()) thumbnailsBeforePreview += p->thumbnail() ? 1 : 0;
    });
    m->open({folder});
    EXPECT_EQ(m->photos().size(), 2000u);
    ASSERT_TRUE(test::waitFor([&] { return bool(m->preview()); }));
    QObject::disconnect(counter);
    EXPECT_EQ(thumbnailsBeforePreview, 0);
    ASSERT_TRUE(test::settle(*m.model, 120000));
    int thumbnails = 0;
    for (const PhotoRef& p : m->photos()) thumbnails += p->thumbnail() ? 1 : 0;
    EXPECT_EQ(thumbnails, 2000);
}

TEST(Import, ThumbnailsLandInLibraryOrderWhateverTheyCost) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("sizes");
    // The large photos come first, so the small ones behind them are made
    // sooner on the other workers; an unreadable one sits between them.
    std::vector<std::string> expected;
    for (int i = 0; i < 24; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.jpg", i);
        const int side = i < 4 ? 3000 : 40;
        cv::Mat pixels(side * 2 / 3, side, CV_8UC3, cv::Scalar(20 + i, 90, 160));
        cv::randu(pixels, 0, 255);
        if (i == 9)
            ASSERT_TRUE(writeFileAtomically(folder / name, "not a photo"));
        else
            ASSERT_TRUE(cv::imwrite((folder / name).string(), pixels));
        expected.push_back(name);
    }
    m->ephemeralLibrary = true;
    m->open({folder});
    ASSERT_EQ(names(*m.model), expected);
    std::vector<std::string> landed;
    for (const PhotoRef& photo : m->photos()) {
        const auto record = [&landed, url = photo->url] { landed.push_back(url.filename().string()); };
        QObject::connect(photo.get(), &Photo::thumbnailChanged, record);
        QObject::connect(photo.get(), &Photo::failureChanged, record);
    }
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(landed, expected);
    EXPECT_TRUE(m->photos()[9]->failure());
    EXPECT_EQ(m->photos()[0]->pixelSize.width, 3000);
}

TEST(Import, FindsEachPhotosStoredEditHoweverThePhotoIsReached) {
    test::ModelFixture m;
    const auto root = test::freshFolder("stored");
    // Sidecars are written through a second store elsewhere, so that only
    // the sidecar (not the model's own recipe file) holds the edit.
    RecipeStore elsewhere(test::freshFolder("other-store"));
    elsewhere.writeSidecars = true;
    enum class Kept { sidecar, store, nothing };
    struct Case {
        fs::path file;    // where the photo is
        fs::path given;   // what open() is handed (empty: found by the walk)
        Kept kept;
        double exposure;
    };
    const std::vector<Case> cases = {
        {root / "walk" / "deep" / "a.jpg", {}, Kept::sidecar, 0.5},
        {root / "walk" / "b.jpg", {}, Kept::store, 1.0},
        {root / "walk" / "c.jpg", {}, Kept::nothing, 0},
        {root / "single" / "d.jpg", root / "single" / ".." / "single" / "d.jpg", Kept::sidecar, 1.5},
        {root / "single" / "e.jpg", root / "single" / "e.jpg", Kept::store, 2.0},
        {root / "single" / "f.jpg", root / "single" / "." / "f.jpg", Kept::store, 2.5},
    };
    std::vector<fs::path> given{root / "walk"};
    for (const Case& c : cases) {
        tinyJpeg(c.file);
        EditRecipe recipe;
        recipe.exposure = c.exposure;
        if (c.kept == Kept::sidecar) elsewhere.save(recipe, c.file);
        if (c.kept == Kept::store) m->recipes().save(recipe, c.file);
        if (!c.given.empty()) given.push_back(c.given);
    }
    // A sidecar with no photo of that name beside it changes nothing.
    EditRecipe stray;
    stray.exposure = 3;
    elsewhere.save(stray, root / "walk" / "gone.jpg");

    m->ephemeralLibrary = true;
    m->open(given);
    ASSERT_EQ(m->photos().size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(m->photos()[i]->url.filename(), cases[i].file.filename());
        EXPECT_EQ(m->photos()[i]->recipe().exposure, cases[i].exposure) << cases[i].file;
    }
    ASSERT_TRUE(test::settle(*m.model));
}

// An import prepared on the background queue lands what open() adds: the
// same photos in the same order, none twice (whether already in the library,
// named twice in one import, or added by an import queued in front), their
// stored edits, a damaged edit set aside, and no file that is not a photo.
TEST(Import, InTheBackgroundLandsWhatTheSynchronousImportAdds) {
    const auto root = test::freshFolder("background");
    for (const char* name : {"c.jpg", "sub/a.jpg", "b.png", "d.jpg", "sub/.hidden.jpg", "other/e.jpg"})
        tinyJpeg(root / name);
    ASSERT_TRUE(writeFileAtomically(root / "notes.txt", "text"));
    const std::vector<std::vector<fs::path>> imports = {
        {root / "c.jpg"},
        {root, root / "sub" / ".." / "b.png"},
        {root / "sub", root / "other" / "e.jpg", root / "notes.txt"},
    };
    const auto importAll = [&](bool background) {
        test::ModelFixture m;
        m->ephemeralLibrary = true;
        EditRecipe stored;
        stored.exposure = 1.5;
        m->recipes().save(stored, root / "sub" / "a.jpg");
        const fs::path damaged = m->recipes().recipeFile(root / "d.jpg");
        EXPECT_TRUE(writeFileAtomically(damaged, "{not a recipe"));
        m->open(imports[0]);
        if (background) {
            for (size_t i = 1; i < imports.size(); ++i) m->openInBackground(imports[i]);
            // Nothing lands before the event loop comes round.
            EXPECT_EQ(m->photos().size(), 1u);
            EXPECT_GT(m->pendingWork(), 0);
        } else {
            for (size_t i = 1; i < imports.size(); ++i) m->open(imports[i]);
        }
        EXPECT_TRUE(test::settle(*m.model));
        EXPECT_FALSE(fs::exists(damaged));
        std::vector<std::pair<std::string, double>> landed;
        for (const PhotoRef& photo : m->photos()) landed.emplace_back(photo->url.filename().string(), photo->recipe().exposure);
        landed.emplace_back("current " + m->current()->url.filename().string(), 0);
        return landed;
    };
    const auto direct = importAll(false);
    EXPECT_EQ(direct, (std::vector<std::pair<std::string, double>>{
                          {"c.jpg", 0}, {"a.jpg", 1.5}, {"b.png", 0}, {"d.jpg", 0}, {"e.jpg", 0}, {"current c.jpg", 0}}));
    EXPECT_EQ(importAll(true), direct);
}

namespace {

// A model in memory that stays this test's after the model is closed, with a
// pattern written over it then: whatever reaches the model afterwards changes
// the pattern (a write) or follows a pointer out of it that leads nowhere (a
// read), so it is found without a memory checker.
class ClosedModelWatch {
public:
    ClosedModelWatch() : bytes_(static_cast<unsigned char*>(::operator new(size, std::align_val_t(alignof(AppModel))))) {}
    ~ClosedModelWatch() { ::operator delete(bytes_, std::align_val_t(alignof(AppModel))); }
    ClosedModelWatch(const ClosedModelWatch&) = delete;
    ClosedModelWatch& operator=(const ClosedModelWatch&) = delete;

    AppModel& open(const fs::path& support) {
        auto* model = new (bytes_) AppModel(support);
        model->ephemeralLibrary = true;
        return *model;
    }
    void close(AppModel& model) {
        model.~AppModel();
        std::memset(bytes_, pattern, size);
    }
    // The bytes that no longer hold the pattern.
    size_t touched() const {
        return size_t(std::count_if(bytes_, bytes_ + size, [](unsigned char b) { return b != pattern; }));
    }

private:
    static constexpr size_t size = sizeof(AppModel);
    static constexpr unsigned char pattern = 0xA5; // pointers of it are not addresses
    unsigned char* bytes_;
};

} // namespace

TEST(Import, AModelClosedRightAfterAnImportGoesAwayQuietly) {
    // The thumbnails are queued on the event loop's next round, which this
    // model never sees; nothing it left behind may run afterwards.
    const auto folder = test::freshFolder("closed");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) tinyJpeg(folder / name);
    ClosedModelWatch first;
    {
        AppModel& model = first.open(test::freshFolder("closed-support"));
        model.open({folder});
        EXPECT_EQ(model.photos().size(), 3u);
        EXPECT_GT(model.pendingWork(), 0);
        first.close(model);
    }
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(first.touched(), 0u) << "something reached the closed model";
    // Closed while the import is still read from the disk: the landing it
    // posts is dropped with the model, and so is everything that landing held
    // (its work token posts nothing to the closed model).
    for (int round = 0; round < 5; ++round) {
        ClosedModelWatch second;
        AppModel& model = second.open(test::freshFolder("closed-support-2"));
        model.openInBackground({folder});
        second.close(model);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(second.touched(), 0u) << "something reached the closed model";
    }
}

TEST(Library, RestoresWhatWasSavedAndNeverWritesWhileEphemeral) {
    const auto folder = test::freshFolder("photos");
    const auto support = test::freshFolder("support");
    tinyJpeg(folder / "a.jpg");
    tinyJpeg(folder / "b.jpg");
    {
        AppModel model(support);
        model.open({folder});
        model.setSelection({model.photos()[1]->id});
        model.setRating(4);
        model.setFlag(1);
        test::settle(model);
    }
    AppModel model(support);
    model.restoreLibrary();
    ASSERT_EQ(model.photos().size(), 2u);
    EXPECT_EQ(model.photos()[1]->rating(), 4);
    EXPECT_EQ(model.photos()[1]->flag(), 1);
    EXPECT_EQ(model.current(), model.photos()[0]);
    model.setFilter(LibraryFilter::picks);
    EXPECT_EQ(model.visiblePhotos().size(), 1u);
    // The filter hides the current photo: the pick shown takes its place.
    EXPECT_EQ(model.current(), model.photos()[1]);

    const auto before = *readFile(support / "library.json");
    model.ephemeralLibrary = true;
    model.setSelection({});
    model.setRating(2); // rates the current photo
    EXPECT_EQ(model.photos()[1]->rating(), 2);
    model.removeSelected();
    EXPECT_EQ(*readFile(support / "library.json"), before);
    test::settle(model);
}

TEST(Selection, FollowsTheClickRules) {
    test::ModelFixture m;
    const PhotoRef a = addUnloaded(*m.model, "a.jpg"), b = addUnloaded(*m.model, "b.jpg"),
                   c = addUnloaded(*m.model, "c.jpg"), d = addUnloaded(*m.model, "d.jpg");
    using Ids = std::set<Uuid>;
    // Shift without a current photo: a plain click, or Ctrl's toggle with Ctrl.
    m->select(c->id, true, true);
    EXPECT_EQ(m->selection(), (Ids{c->id}));
    EXPECT_FALSE(m->currentID());
    m->select(c->id, true, false); // the only selected photo stays selected
    EXPECT_EQ(m->selection(), (Ids{c->id}));
    m->select(b->id, false, true);
    EXPECT_EQ(m->current(), b);

    m->select(d->id, false, true);
    EXPECT_EQ(m->selection(), (Ids{b->id, c->id, d->id}));
    EXPECT_EQ(m->current(), b);
    m->select(a->id, false, true); // the range runs from the current photo either way
    EXPECT_EQ(m->selection(), (Ids{a->id, b->id}));
    m->select(d->id, true, false);
    EXPECT_EQ(m->selection(), (Ids{a->id, b->id, d->id}));
    m->select(a->id, true, false);
    EXPECT_EQ(m->selection(), (Ids{b->id, d->id}));
    EXPECT_EQ(m->selectedPhotos(), (std::vector<PhotoRef>{b, d}));

    m->select(b->id); // plain click on the current photo: selection only
    EXPECT_EQ(m->selection(), (Ids{b->id}));
    m->selectNeighbour(-1);
    EXPECT_EQ(m->current(), a);
    m->selectNeighbour(-1);
    EXPECT_EQ(m->current(), a);
    m->select(d->id);
    m->selectNeighbour(1);
    EXPECT_EQ(m->current(), d);

    m->setSelection({c->id, d->id});
    m->removeSelected();
    EXPECT_EQ(m->current(), a);
    EXPECT_EQ(m->selection(), (Ids{a->id}));
    m->setSelection({a->id, b->id});
    m->removeSelected();
    EXPECT_FALSE(m->currentID());
    EXPECT_FALSE(m->preview());
    EXPECT_TRUE(m->photos().empty());
    test::settle(*m.model);
}

// With the last photo gone nothing of it stays on show: the inspector reads
// the default recipe.
TEST(Selection, RemovingTheCurrentPhotoLeavesTheDefaultRecipe) {
    test::ModelFixture m;
    const PhotoRef a = addUnloaded(*m.model, "a.jpg"), b = addUnloaded(*m.model, "b.jpg");
    m->select(a->id);
    EditRecipe edited;
    edited.exposure = 0.5;
    edited.masks.emplace_back(MaskKind::radial);
    m->setRecipe(edited);
    m->setNotes({"about a"});
    ScopeSet scopes;
    scopes.histogram = {{1, 2}, {1, 2}, {1, 2}, {1, 2}};
    m->setScopes(scopes);
    m->setSelection({a->id, b->id});
    m->removeSelected();
    EXPECT_FALSE(m->currentID());
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_TRUE(m->notes().empty());
    EXPECT_TRUE(m->versions().empty());
    EXPECT_TRUE(m->scopes().histogram.empty()) << "no histogram of a photo that has gone";
    EXPECT_EQ(a->recipe(), edited) << "the photo itself keeps its edit";
    test::settle(*m.model);
}

TEST(Selection, LeavingAPhotoSavesItAndLearnsItsStyle) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    m->open({test::copyInto(test::samplePhoto(), folder, "a.jpg"), test::copyInto(test::samplePhoto(), folder, "b.jpg"),
             test::copyInto(test::samplePhoto(), folder, "c.jpg")});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef a = m->photos()[0], b = m->photos()[1];

    EditRecipe cropped;
    cropped.crop = CropSpec(0.1, 0.1, 0.5, 0.5, 0, CropAspect::free);
    m->setRecipe(cropped);
    m->select(b->id);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->recipes().load(a->url), cropped);
    EXPECT_EQ(m->styleCount(), 0); // a crop alone teaches nothing

    EditRecipe brighter;
    brighter.exposure = 0.5;
    m->setRecipe(brighter);
    m->selectNeighbour(1);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->styleCount(), 1);
    EXPECT_EQ(m->recipes().load(b->url), brighter);

    // In scripted mode learning is off unless switched on.
    m->ephemeralLibrary = true;
    m->setRecipe(brighter);
    m->select(a->id);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->styleCount(), 1);
}

namespace {

std::vector<LibraryEntry> storedEntries(const fs::path& support) {
    LibraryStore store(support / "library.json");
    auto contents = store.read();
    EXPECT_FALSE(contents.damaged);
    return contents.entries;
}

} // namespace

TEST(Library, AnEntryWhosePhotoIsMissingIsKeptUntilThePhotoIsBack) {
    const auto folder = test::freshFolder("photos");
    const auto elsewhere = test::freshFolder("unmounted");
    const auto support = test::freshFolder("support");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) tinyJpeg(folder / name);
    {
        AppModel model(support);
        model.open({folder});
        model.setSelection({model.photos()[1]->id});
        model.setRating(4);
        model.setFlag(-1);
        model.setSelection({model.photos()[2]->id});
        model.setRating(2);
        test::settle(model);
    }
    const auto saved = storedEntries(support);
    ASSERT_EQ(saved.size(), 4u);
    const LibraryEntry bEntry = saved[1], cEntry = saved[2];

    // b and c go away (their drive is not mounted).
    fs::rename(folder / "b.jpg", elsewhere / "b.jpg");
    fs::rename(folder / "c.jpg", elsewhere / "c.jpg");
    {
        AppModel model(support);
        model.restoreLibrary();
        // Not listed, not selectable: the library shows what is there.
        ASSERT_EQ(names(model), (std::vector<std::string>{"a.jpg", "d.jpg"}));
        EXPECT_EQ(model.visiblePhotos().size(), 2u);
        model.selectNeighbour(1);
        EXPECT_EQ(model.current()->url.filename(), "d.jpg");
        // Saves keep the entries as they were, where they were.
        model.setRating(5);
        model.flushLibrary();
        auto entries = storedEntries(support);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[1], bEntry);
        EXPECT_EQ(entries[2], cEntry);
        EXPECT_EQ(entries[3].rating, 5);
        // Removing the photo before them keeps them, in order.
        model.setSelection({model.photos()[0]->id});
        model.removeSelected();
        model.flushLibrary();
        entries = storedEntries(support);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], bEntry);
        EXPECT_EQ(entries[1], cEntry);
        EXPECT_EQ(fs::path(entries[2].path).filename(), "d.jpg");
        // Restoring again (as the automation may) adds no second copy.
        model.restoreLibrary();
        EXPECT_EQ(model.photos().size(), 1u);
        model.setFlag(1);
        model.flushLibrary();
        EXPECT_EQ(storedEntries(support).size(), 3u);
        test::settle(model);
    }
    // A later start without the drive: still kept.
    {
        AppModel model(support);
        model.restoreLibrary();
        EXPECT_EQ(names(model), (std::vector<std::string>{"d.jpg"}));
        model.setRating(1);
        model.flushLibrary();
        const auto entries = storedEntries(support);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0], bEntry);
        test::settle(model);
    }
    // c is back on a later start, listed again with its rating.
    fs::rename(elsewhere / "c.jpg", folder / "c.jpg");
    {
        AppModel model(support);
        model.restoreLibrary();
        ASSERT_EQ(names(model), (std::vector<std::string>{"c.jpg", "d.jpg"}));
        EXPECT_EQ(model.photos()[0]->rating(), 2);
        model.open({folder / "c.jpg"}); // already there: nothing added
        EXPECT_EQ(names(model), (std::vector<std::string>{"c.jpg", "d.jpg"}));
        model.flushLibrary();
        EXPECT_EQ(storedEntries(support).size(), 3u);
        test::settle(model);
    }
    // Gone again at the next start; it comes back while the program runs and
    // its folder is imported again: it takes its rating back and is in the
    // file once.
    fs::rename(folder / "c.jpg", elsewhere / "c.jpg");
    {
        AppModel model(support);
        model.restoreLibrary();
        ASSERT_EQ(names(model), (std::vector<std::string>{"d.jpg"}));
        fs::rename(elsewhere / "c.jpg", folder / "c.jpg");
        model.open({folder});
        ASSERT_EQ(names(model), (std::vector<std::string>{"d.jpg", "a.jpg", "c.jpg"}));
        EXPECT_EQ(model.photos()[2]->rating(), 2);
        model.flushLibrary();
        const auto entries = storedEntries(support);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[0], bEntry);
        EXPECT_EQ(fs::path(entries[3].path).filename(), "c.jpg");
        EXPECT_EQ(entries[3].rating, 2);
        test::settle(model);
    }
    // And b on a later start once its drive is back, rating and flag intact.
    fs::rename(elsewhere / "b.jpg", folder / "b.jpg");
    AppModel model(support);
    model.restoreLibrary();
    ASSERT_EQ(names(model), (std::vector<std::string>{"b.jpg", "d.jpg", "a.jpg", "c.jpg"}));
    EXPECT_EQ(model.photos()[0]->rating(), 4);
    EXPECT_EQ(model.photos()[0]->flag(), -1);
    test::settle(model);
}

TEST(Library, FileNamesThatAreNotUtf8SurviveARestartWithTheirRecipes) {
    const auto folder = test::freshFolder("photos");
    const auto support = test::freshFolder("support");
    // é as one Latin-1 byte (an old camera's card), and as UTF-8.
    const fs::path latin = folder / "caf\xe9.jpg";
    const fs::path utf8 = folder / "caf\xc3\xa9.jpg";
    tinyJpeg(latin);
    tinyJpeg(utf8);
    EditRecipe edit;
    edit.exposure = 0.7;
    {
        AppModel model(support);
        model.open({folder});
        ASSERT_EQ(model.photos().size(), 2u);
        const PhotoRef latinPhoto = model.photos()[0]->url == latin ? model.photos()[0] : model.photos()[1];
        model.select(latinPhoto->id);
        model.setRecipe(edit);
        model.setRating(3);
        model.saveAllRecipes();
        test::settle(model);
    }
    // The file is valid JSON, and the UTF-8 name is stored as it always was.
    const auto text = readFile(support / "library.json");
    ASSERT_TRUE(text && parseJson(*text));
    EXPECT_NE(text->find("\"path\":\"" + utf8.string() + "\""), std::string::npos);

    AppModel model(support);
    model.restoreLibrary();
    ASSERT_EQ(model.photos().size(), 2u);
    const PhotoRef restored = model.photos()[0]->url == latin ? model.photos()[0] : model.photos()[1];
    EXPECT_EQ(restored->url.string(), latin.string());
    EXPECT_EQ(restored->rating(), 3);
    EXPECT_EQ(restored->recipe(), edit);
    // The recipe file is found by the exact bytes of the name, both ways.
    EXPECT_EQ(model.recipes().load(latin), edit);
    EXPECT_FALSE(model.recipes().load(utf8));
    test::settle(model);
}
