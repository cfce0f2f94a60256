// The model's start, loading the selected photo, previews landing only on
// the photo they belong to, and damaged files at start.

#include "ModelTestSupport.h"

#include "KestoUI/model/OpenFailure.h"

#include "KestoCore/render/SourceImage.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <future>

using namespace kesto;
using namespace kesto::ui;

TEST(AppModelStart, FreshSupportFolderGivesTheStartValues) {
    test::ModelFixture m;
    EXPECT_TRUE(m->photos().empty());
    EXPECT_FALSE(m->currentID());
    EXPECT_FALSE(m->current());
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_TRUE(m->hdrPreview());
    EXPECT_EQ(m->split(), 0.5);
    EXPECT_EQ(m->retouchRadius(), 0.02);
    EXPECT_TRUE(m->retouchHeal());
    EXPECT_EQ(m->compare(), CompareMode::off);
    EXPECT_EQ(m->filter(), LibraryFilter::all);
    EXPECT_EQ(m->scopeMode(), ScopeMode::histogram);
    EXPECT_EQ(m->exportSettings(), ExportSettings());
    EXPECT_TRUE(m->userLooks().empty());
    EXPECT_EQ(m->styleCount(), 0);
    EXPECT_EQ(m->allLooks().size(), HouseLooks::all().size());
    EXPECT_FALSE(m->exportMessage());
    EXPECT_TRUE(std::filesystem::is_directory(m.support / "Recipes"));
    EXPECT_TRUE(std::filesystem::is_directory(m.support / "Looks"));
}

TEST(AppModelStart, ExportSettingsFileIsReadLenientlyAndADamagedOneIsKept) {
    const auto support = test::freshFolder("support");
    const auto file = support / "export-settings.json";
    ASSERT_TRUE(writeFileAtomically(file, R"({"quality":0.5,"suffix":7})"));
    {
        AppModel model(support);
        EXPECT_EQ(model.exportSettings().quality, 0.5);
        EXPECT_EQ(model.exportSettings().suffix, ExportSettings().suffix);
        EXPECT_FALSE(model.exportMessage());
    }
    ASSERT_TRUE(writeFileAtomically(file, "not json"));
    AppModel model(support);
    EXPECT_EQ(model.exportSettings(), ExportSettings());
    EXPECT_TRUE(model.exportMessage());
    EXPECT_EQ(*readFile(file), "not json"); // nothing written at start
    ExportSettings changed;
    changed.quality = 0.7;
    model.setExportSettings(changed);
    EXPECT_EQ(*readFile(std::filesystem::path(file.string() + ".damaged")), "not json");
    EXPECT_EQ(ExportSettings::decode(*readFile(file))->quality, 0.7);
}

TEST(Loading, ARealPhotoLoadsEndToEnd) {
    test::ModelFixture m;
    const auto photoFile = test::copyInto(test::samplePhoto(), test::freshFolder("photos"));
    m->open({photoFile});
    const PhotoRef photo = m->current();
    ASSERT_TRUE(photo);
    ASSERT_TRUE(test::settle(*m.model));

    ASSERT_TRUE(m->preview());
    EXPECT_EQ(m->preview()->width, 900);
    EXPECT_EQ(m->preview()->height, 562);
    EXPECT_TRUE(m->before());
    EXPECT_FALSE(m->previewHDR());
    EXPECT_EQ(m->scopes().histogram.size(), 4u);
    EXPECT_TRUE(m->scopes().parade && m->scopes().vector);
    EXPECT_EQ(m->lookThumbs().size(), m->allLooks().size());
    EXPECT_TRUE(m->source());
    EXPECT_TRUE(m->thumbSource());
    ASSERT_TRUE(photo->thumbnail());
    EXPECT_EQ(std::max(photo->thumbnail()->width, photo->thumbnail()->height), 360);
    EXPECT_EQ(photo->pixelSize, (Size{900, 562}));
    EXPECT_TRUE(photo->analyzed);
    EXPECT_TRUE(photo->masks);
    EXPECT_FALSE(m->analyzing());
    // The sample is a sunset over the sea: a sky mask would draw none of its
    // deep blue and orange, so no sky is claimed for it.
    EXPECT_FALSE(photo->masks->hasSky());
}

// Previews of a drag share their bitmaps' bytes from frame to frame: the one
// on the screen keeps its bytes while the next ones are made, and every
// preview and its scopes are those of the (draft) render of its recipe.
TEST(Loading, PreviewsOfADragKeepTheShownBytesAndMatchTheirRender) {
    test::ModelFixture m;
    m->open({test::copyInto(test::samplePhoto(), test::freshFolder("photos"))});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef photo = m->current();
    ASSERT_TRUE(photo && m->preview());
    const BitmapRef held = m->preview();
    const std::vector<uint8_t> heldBytes = held->data;
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        EditRecipe recipe = m->recipe();
        recipe.exposure = 0.25 * step;
        recipe.clarity = 10.0 * step;
        m->setRecipe(recipe);
        ASSERT_TRUE(test::settle(*m.model));
        ASSERT_TRUE(m->preview());
        EXPECT_TRUE(held->data == heldBytes) << "a preview held on the screen was written to";
        // The window's previews are drafts (cheaper cube lookups).
        Renderer renderer;
        PreviewOutputs draft;
        draft.draft = true;
        const Image image = renderer.process(recipe, m->source(), photo->masks.get(), 33, std::nullopt, &draft);
        const std::optional<Bitmap8> expected = renderer.bitmap(image, BitmapColorSpace::displayP3);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(m->preview()->data == expected->data);
        const ScopeSet scopes = computeScopes(Renderer::pixels(image, AppModel::scopeReadBackSide));
        EXPECT_EQ(m->scopes().histogram, scopes.histogram);
        ASSERT_TRUE(m->scopes().parade && scopes.parade);
        EXPECT_TRUE(m->scopes().parade->data == scopes.parade->data);
    }
}

TEST(Loading, ADepthPhotoCarriesItsDepthAndFocus) {
    const auto file = test::fixture("motorola_xt912_gdepth.jpg");
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "fixture missing: " << file;
    test::ModelFixture m;
    m->open({test::copyInto(file, test::freshFolder("photos"))});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef photo = m->current();
    ASSERT_TRUE(photo && photo->masks);
    EXPECT_TRUE(photo->masks->depth);
    EXPECT_GE(photo->masks->depthFocus, 0.0);
    EXPECT_LE(photo->masks->depthFocus, 1.0);
}

TEST(Loading, APhotoThatCannotBeDecodedShowsItsRecipeAndError) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    ASSERT_TRUE(writeFileAtomically(folder / "broken.jpg", "not a jpeg"));
    const auto good = test::copyInto(test::samplePhoto(), folder, "good.jpg");
    EditRecipe stored;
    stored.exposure = 0.4;
    m->recipes().save(stored, folder / "broken.jpg");

    m->open({folder});
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_EQ(m->photos().size(), 2u);
    ASSERT_EQ(m->current()->url.filename(), "broken.jpg");
    EXPECT_EQ(m->recipe(), stored);
    EXPECT_FALSE(m->preview());
    EXPECT_FALSE(m->before());
    EXPECT_TRUE(m->lookThumbs().empty());
    ASSERT_EQ(m->notes().size(), 1u);
    EXPECT_NE(m->notes()[0].find("broken.jpg"), std::string::npos);
    // Said in place of the picture, with the reason; nothing was analysed
    // and nothing that needs a picture is offered.
    EXPECT_EQ(m->loadFailure(), "Can't open broken.jpg: Orvane can't read this kind of file");
    EXPECT_EQ(m->current()->failure(), "Orvane can't read this kind of file");
    EXPECT_FALSE(m->current()->analyzed);
    EXPECT_FALSE(m->hasPicture());
    EXPECT_FALSE(m->analyzing());

    // The rest of the library works.
    m->selectNeighbour(1);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->current()->url, good);
    EXPECT_TRUE(m->preview());
    EXPECT_TRUE(m->notes().empty());
    EXPECT_FALSE(m->loadFailure());
    EXPECT_TRUE(m->hasPicture());
    EXPECT_FALSE(m->scopes().histogram.empty());

    // Back on the broken photo the good one's scopes are gone.
    m->selectNeighbour(-1);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(m->loadFailure());
    EXPECT_TRUE(m->scopes().histogram.empty());
    EXPECT_FALSE(m->scopes().parade);
}

TEST(OpenFailure, TheReasonNamesWhatIsWrongWithTheFile) {
    namespace fs = std::filesystem;
    const fs::path folder = test::freshFolder("reasons");
    const std::string jpeg = *readFile(test::samplePhoto(), 64u << 20);
    ASSERT_TRUE(writeFileAtomically(folder / "empty.jpg", ""));
    ASSERT_TRUE(writeFileAtomically(folder / "cut.jpg", jpeg.substr(0, 700)));
    ASSERT_TRUE(writeFileAtomically(folder / "half.jpg", jpeg.substr(0, jpeg.size() / 2)));
    ASSERT_TRUE(writeFileAtomically(folder / "text.jpg", "hello"));
    fs::create_directories(folder / "album.jpg");
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{{"gone.jpg", "the file is missing"},
                                           {"album.jpg", "it is a folder, not a photo"},
                                           {"empty.jpg", "the file is empty"},
                                           {"cut.jpg", "the file is damaged"},
                                           {"half.jpg", "the file is damaged or cut off"},
                                           {"text.jpg", "Orvane can't read this kind of file"}}) {
        std::exception_ptr error;
        try {
            SourceImage decoded(folder / c.name, 256);
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_TRUE(error) << c.name;
        EXPECT_EQ(openFailureReason(folder / c.name, error), c.reason) << c.name;
    }
    EXPECT_EQ(openFailureText("/p/IMG 1.jpg", "the file is damaged"), "Can't open IMG 1.jpg: the file is damaged");
}

// A RAW file whose header reads but whose sensor data is cut off opens as a
// RAW and then develops to nothing: it must not spin for ever.
TEST(Loading, ARawFileWithoutItsPictureDataSaysSo) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    const std::string whole = *readFile(test::fixture("nikon_d1.nef"), 64u << 20);
    ASSERT_TRUE(writeFileAtomically(folder / "cut.nef", whole.substr(0, 60000)));

    m->open({folder / "cut.nef"});
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_TRUE(m->current());
    EXPECT_FALSE(m->preview());
    ASSERT_TRUE(m->loadFailure());
    EXPECT_EQ(*m->loadFailure(), "Can't open cut.nef: the file holds no picture data");
    EXPECT_TRUE(m->current()->failure());
    EXPECT_FALSE(m->current()->thumbnail());
}

TEST(Loading, APreviewOfAPhotoLeftMidRenderIsDropped) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    m->open({test::copyInto(test::samplePhoto(), folder, "a.jpg"), test::copyInto(test::samplePhoto(), folder, "b.jpg")});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef a = m->photos()[0], b = m->photos()[1];
    ASSERT_EQ(m->current(), a);

    // Hold both queues: a's preview job waits on the render queue, b's
    // loading on the background queue.
    std::promise<void> releaseRender, releaseBackground;
    auto renderGate = releaseRender.get_future().share();
    auto backgroundGate = releaseBackground.get_future().share();
    m->service().queue().async([renderGate] { renderGate.wait(); });
    m->service().background().async([backgroundGate] { backgroundGate.wait(); });
    EditRecipe edit;
    edit.exposure = 1;
    m->setRecipe(edit);
    m->select(b->id);
    EXPECT_FALSE(m->preview());

    // a's preview runs now and arrives for a photo that is no longer current.
    releaseRender.set_value();
    m->service().queue().sync([] {});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m->preview());

    releaseBackground.set_value();
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(m->preview());
    EXPECT_EQ(m->current(), b);
}

TEST(Loading, ADamagedLibraryFileKeepsItsGoodEntriesAndIsSetAside) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    const auto a = test::copyInto(test::samplePhoto(), folder, "a.jpg");
    const auto b = test::copyInto(test::samplePhoto(), folder, "b.jpg");
    const std::string damaged = R"([{"path":")" + a.string() + R"(","rating":4,"flag":1},{"path":")" + b.string() +
                                R"(","flag":1},{"path":"/nowhere/c.jpg","rating":1,"flag":0}])";
    ASSERT_TRUE(writeFileAtomically(m.support / "library.json", damaged));

    m->restoreLibrary();
    ASSERT_EQ(m->photos().size(), 1u);
    EXPECT_EQ(m->photos()[0]->url, a);
    EXPECT_EQ(m->photos()[0]->rating(), 4);
    EXPECT_EQ(m->current(), m->photos()[0]);
    EXPECT_TRUE(m->exportMessage());

    m->setRating(5);
    m->flushLibrary();
    EXPECT_EQ(*readFile(m.support / "library.json.damaged"), damaged);
    LibraryStore store(m.support / "library.json");
    const auto contents = store.read();
    EXPECT_FALSE(contents.damaged);
    // The entry that did not decode is in the file set aside; the one whose
    // photo is missing is kept as it was.
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[0].rating, 5);
    EXPECT_EQ(contents.entries[1], (LibraryEntry{"/nowhere/c.jpg", std::nullopt, 1, 0}));
}

TEST(Loading, ADamagedRecipeFileIsSetAsideNotOverwritten) {
    test::ModelFixture m;
    const auto photoFile = test::copyInto(test::samplePhoto(), test::freshFolder("photos"));
    const auto recipeFile = m->recipes().recipeFile(photoFile);
    ASSERT_TRUE(writeFileAtomically(recipeFile, "{damaged"));
    m->open({photoFile});
    EXPECT_EQ(m->recipe(), EditRecipe());
    EXPECT_TRUE(m->exportMessage());
    m->saveAllRecipes(); // the default recipe removes the store's file
    EXPECT_EQ(*readFile(recipeFile.string() + ".damaged"), "{damaged");
}

TEST(Loading, PhotosPassedWhileBrowsingAreSkippedAndLearningWaitsBehindTheStoppedOne) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    std::vector<std::filesystem::path> files;
    EditRecipe edit;
    edit.exposure = 0.3;
    for (int i = 0; i < 14; ++i) {
        files.push_back(test::copyInto(test::samplePhoto(), folder, std::string("p").append(std::to_string(10 + i)).append(".jpg")));
        m->recipes().save(edit, files.back());
    }
    m->open(files);
    ASSERT_TRUE(test::settle(*m.model));
    const std::vector<PhotoRef> photos = m->photos();
    ASSERT_EQ(m->current(), photos[0]);
    ASSERT_TRUE(photos[0]->analyzed);
    EXPECT_EQ(m->styleCount(), 0);

    // The arrow key passes 12 photos and stops on the 13th while the
    // background queue is busy (held here, so that nothing depends on time).
    std::promise<void> release;
    auto gate = release.get_future().share();
    m->service().background().async([gate] { gate.wait(); });
    const int decodes = m->loadingDecodes(), analyses = m->loadingAnalyses();
    for (int i = 0; i < 13; ++i) m->selectNeighbour(1);
    ASSERT_EQ(m->current(), photos[13]);
    int learnedBeforePreview = -1;
    QObject::connect(m.model.get(), &AppModel::previewChanged, [&] {
        if (m->preview() && learnedBeforePreview < 0) learnedBeforePreview = m->styleCount();
    });
    release.set_value();
    ASSERT_TRUE(test::settle(*m.model));

    EXPECT_TRUE(m->preview());
    EXPECT_TRUE(photos[13]->analyzed);
    // The photos passed were neither decoded for the canvas nor analysed:
    // the photo stopped on got its working and small decodes and its
    // analysis, the others nothing.
    EXPECT_EQ(m->loadingDecodes() - decodes, 2);
    EXPECT_EQ(m->loadingAnalyses() - analyses, 1);
    for (int i = 1; i <= 12; ++i) {
        EXPECT_FALSE(photos[size_t(i)]->analyzed) << i;
        EXPECT_FALSE(photos[size_t(i)]->masks) << i;
    }
    // Every edited photo left was still learned from, but at most one of
    // them before the stopped photo's first preview.
    EXPECT_EQ(m->styleCount(), 13);
    EXPECT_GE(learnedBeforePreview, 0);
    EXPECT_LE(learnedBeforePreview, 1);

    // A photo passed over is loaded and analysed in full when it is current.
    m->select(photos[5]->id);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(photos[5]->analyzed);
    EXPECT_TRUE(m->preview());
}

// `analyzing` tells about the current photo's analysis only: one left running
// on a photo passed neither shows on the photo returned to nor outlives it.
TEST(Loading, AnalyzingFollowsTheCurrentPhoto) {
    test::ModelFixture m;
    const auto folder = test::freshFolder("photos");
    m->open({test::copyInto(test::samplePhoto(), folder, "a.jpg"), test::copyInto(test::samplePhoto(), folder, "b.jpg")});
    ASSERT_TRUE(test::settle(*m.model));
    const std::vector<PhotoRef> photos = m->photos();
    ASSERT_TRUE(photos[0]->analyzed);

    m->select(photos[1]->id);
    ASSERT_TRUE(test::waitFor([&] { return m->analyzing(); }));
    // Back to the analysed photo while b's analysis runs (its end cannot land
    // before the event loop runs again).
    m->select(photos[0]->id);
    EXPECT_FALSE(m->analyzing());
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(photos[1]->analyzed);
    EXPECT_FALSE(m->analyzing());
}
