/*
 * Drives a PhotosEditorModel on real and broken photos and checks the state it publishes as work
 * completes. Loading, preview renders, enhancements and saves finish later, so a value read
 * straight after a call still shows the old state, and waitFor has to come before the result is
 * checked. Recipes are the exception: load and setRecipe change recipe() at once. Gates hold an
 * enhancement open so that a test can act in the middle of it, and a replaced render or
 * enhancement function lets a test make a job fail on demand.
 */
#include "KestoUI/photos/PhotosEditorModel.h"

#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoUI/photos/ScreenImage.h"

#include "support/TestSupport.h"
#include "KestoUI/photos/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

using namespace kesto;
using kesto::ui::PhotosEditorModel;
namespace fs = std::filesystem;
using kesto::test::Gate;
using kesto::test::waitFor;

namespace {

// Says nothing about enhancements: a pending one leaves this true, so the enhancement tests also
// check enhancing().
bool settled(const PhotosEditorModel& model) { return !model.loading() && !model.rendering(); }

// Mean grey level from 0 to 255, used to tell a brighter preview from a darker one. A null image
// gives 0/0, which is NaN, so the greater and less checks built on it fail rather than pass by
// accident.
double meanLevel(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        // Rows are fetched one at a time because QImage pads its scan lines, so the pixels aren't
        // one unbroken block of width times height.
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) sum += row[x];
    }
    // The product is taken in double, so a large picture can't overflow int.
    return sum / (double(grey.width()) * grey.height());
}

EditRecipe withExposure(double exposure) {
    EditRecipe r;
    r.exposure = exposure;
    return r;
}

// Initialised before main runs, so finding the fixture can't depend on anything main sets up.
const fs::path photo = test::fixture("flower.jpg");

// An enhancement that waits at the gate, then answers `result`.
PhotosEditorModel::Enhancer heldEnhancer(const Gate& gate, AutoEnhance::Result result) {
    // The closure holds its own passage and result and no reference to the gate or to this
    // function's arguments, so it can be stored in the model and called later.
    return [passage = gate.passage(), result](const std::shared_ptr<SourceImage>&, const PhotoMasks*, Renderer&,
                                               const EditRecipe&) {
        passage.wait();
        return result;
    };
}

// Collects the warnings logged while it lives.
class WarningLog {
public:
    // The list is shared by all instances, so warnings left by an earlier log are dropped before
    // the handler starts adding new ones.
    WarningLog() {
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda can't capture anything and reaches
        // the list through the static lines(). Messages of other types are swallowed while the log
        // lives.
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) lines() << text;
        });
    }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler previous_;
};

} // namespace

TEST(PhotosEditorModel, StartsEmptyAndLoading) {
    PhotosEditorModel model;
    // loading() is true before load() is even called, so an editor without a photo already counts
    // as waiting for one.
    EXPECT_TRUE(model.loading());
    EXPECT_EQ(model.recipe(), EditRecipe());
    EXPECT_TRUE(model.preview().isNull());
    EXPECT_TRUE(model.original().isNull());
    EXPECT_TRUE(model.lookThumbs().empty());
    EXPECT_FALSE(model.hasChanges());
    model.autoEnhance(); // no photo yet: nothing happens
    EXPECT_FALSE(model.enhancing());
}

// Recipes set while there is no source only replace one another. The render that follows the load
// uses the last, exposure 1.5, which is why one preview signal is expected and not three.
TEST(PhotosEditorModel, RecipeSetBeforeTheLoadRendersOnceAfterIt) {
    PhotosEditorModel model;
    int previews = 0;
    QObject::connect(&model, &PhotosEditorModel::previewChanged, [&] { ++previews; });
    model.load(photo, 1, std::nullopt);
    // With no stored recipe the comparison is against the default one, so a fresh load counts as
    // unchanged.
    EXPECT_FALSE(model.hasChanges());
    model.setRecipe(withExposure(0.5));
    model.setRecipe(withExposure(1.5));
    EXPECT_FALSE(model.rendering()); // nothing to render from yet
    ASSERT_TRUE(waitFor([&] { return settled(model) && !model.preview().isNull(); }));

    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(model.original().isNull());
    EXPECT_EQ(model.lookThumbs().size(), HouseLooks::all().size());
    // Equal sizes and a thumbnail under each look's id together rule out both missing and surplus
    // thumbnails.
    for (const Look& look : HouseLooks::all()) EXPECT_TRUE(model.lookThumbs().count(look.id)) << look.name;
    EXPECT_EQ(model.preview().size(), model.original().size());
    // The margin of 20 grey levels keeps rounding or compression noise from passing as a brighter
    // picture.
    EXPECT_GT(meanLevel(model.preview()), meanLevel(model.original()) + 20);
    EXPECT_TRUE(model.hasChanges());
    EXPECT_TRUE(model.notes().empty());

    // The same recipe again schedules nothing.
    model.setRecipe(model.recipe());
    EXPECT_FALSE(model.rendering());
}

TEST(PhotosEditorModel, NewestRecipeWinsWhileARenderRuns) {
    PhotosEditorModel model;
    model.load(photo, 1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    // Counted from here, after the load has settled, so the load's own preview isn't included.
    int previews = 0;
    QObject::connect(&model, &PhotosEditorModel::previewChanged, [&] { ++previews; });
    const double before = meanLevel(model.preview());
    // The exposures run from -0.2 to -2.0 without a turn of the event loop between them, so the
    // first render can't be published before the last recipe is set.
    for (int step = 1; step <= 10; ++step) model.setRecipe(withExposure(-0.2 * step));
    EXPECT_TRUE(model.rendering());
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    // The first move and the newest one; the eight between are skipped.
    EXPECT_EQ(previews, 2);
    EXPECT_LT(meanLevel(model.preview()), before - 20);
}

TEST(PhotosEditorModel, HasChangesComparesWithTheStoredRecipe) {
    // Combines a look at strength 60 with a manual exposure, so the comparison covers both parts
    // of a recipe.
    EditRecipe stored = HouseLooks::all().back().apply(withExposure(0.3), 60);
    PhotosEditorModel model;
    model.load(photo, 1, stored);
    // The stored recipe is taken over by load() itself, before the photo has been read.
    EXPECT_EQ(model.recipe(), stored);
    EXPECT_FALSE(model.hasChanges());
    model.setRecipe(EditRecipe());
    EXPECT_TRUE(model.hasChanges()); // the default differs from the stored edit
    model.setRecipe(stored);
    EXPECT_FALSE(model.hasChanges());
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
}

TEST(PhotosEditorModel, UnreadablePhotoSaysSoAndStaysUsable) {
    const fs::path broken = test::freshFolder("broken") / "broken.jpg";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the model reads it.
    std::ofstream(broken) << "not a photo";
    PhotosEditorModel model;
    model.load(broken, 1, std::nullopt);
    model.setRecipe(withExposure(1));
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_EQ(model.notes(), std::vector<std::string>{"This photo couldn't be opened."});
    EXPECT_FALSE(model.hasSource());
    // The recipe set during the load was waiting for a source. With none coming, it must be
    // dropped from the schedule, or rendering() would stay true for good.
    EXPECT_FALSE(model.rendering());
    EXPECT_TRUE(model.preview().isNull());
    EXPECT_TRUE(model.original().isNull());
    EXPECT_TRUE(model.lookThumbs().empty());
    model.autoEnhance();
    EXPECT_FALSE(model.enhancing());
}

TEST(PhotosEditorModel, EnhancementRunsOnTheQueueAndKeepsThreeNotes) {
    PhotosEditorModel model;
    // Starts as true so that an enhancer that never ran would fail the check below. Atomic because
    // it is written on one thread and read on another.
    std::atomic<bool> onMainThread{true};
    EditRecipe enhanced = withExposure(0.42);
    enhanced.vibrance = 18;
    model.setEnhancer([&](const std::shared_ptr<SourceImage>&, const PhotoMasks*, Renderer&, const EditRecipe&) {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return AutoEnhance::Result{enhanced, {"one", "two", "three", "four", "five"}};
    });
    model.load(photo, 1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    model.autoEnhance();
    EXPECT_TRUE(model.enhancing());
    EXPECT_EQ(model.recipe(), EditRecipe()); // not yet: the main thread did not wait
    // Landing an enhancement changes the recipe, which starts another render, so both conditions
    // are awaited.
    ASSERT_TRUE(waitFor([&] { return !model.enhancing() && settled(model); }));
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(model.recipe(), enhanced);
    EXPECT_EQ(model.notes(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(PhotosEditorModel, SaveRendersAfterTheLoadAndReportsFailure) {
    const fs::path folder = test::freshFolder("save");
    PhotosEditorModel model;
    model.load(photo, 1, std::nullopt);
    model.setRecipe(withExposure(0.3));
    // Asked before the load is published: runs after it on the same queue.
    std::optional<bool> first, second;
    // The optional separates a callback that hasn't come yet (empty) from one that reported
    // failure (false).
    model.save(photo, 1, folder / "out.jpg", [&](bool ok) { first = ok; });
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_GT(fs::file_size(folder / "out.jpg"), 1000u);

    // Same call as before; what differs is that out.jpg now exists, and the save is expected to
    // report false.
    model.save(photo, 1, folder / "out.jpg", [&](bool ok) { second = ok; });
    ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
    EXPECT_FALSE(*second);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
}

// The inner block destroys the model with the load and the save still outstanding. The callback
// must still come and report success, so its target is declared outside the block.
TEST(PhotosEditorModel, SaveCompletionOutlivesTheModel) {
    const fs::path folder = test::freshFolder("save-gone");
    std::optional<bool> done;
    {
        PhotosEditorModel model;
        model.load(photo, 1, std::nullopt);
        model.save(photo, 1, folder / "out.jpg", [&](bool ok) { done = ok; });
    }
    ASSERT_TRUE(waitFor([&] { return done.has_value(); }));
    EXPECT_TRUE(*done);
}

TEST(PhotosEditorModel, EnhancementLandsOnlyOnTheRecipeItStartedFrom) {
    PhotosEditorModel model;
    Gate gate;
    model.setEnhancer(heldEnhancer(gate, {withExposure(0.42), {"brighter"}}));
    model.load(photo, 1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    model.autoEnhance();
    // Changed while the enhancement is made: the newer edit wins.
    model.setRecipe(withExposure(-1));
    // Opened only after the recipe has changed, which makes the order certain instead of a matter
    // of timing. The result, exposure 0.42, is then dropped together with its note.
    gate.open();
    ASSERT_TRUE(waitFor([&] { return !model.enhancing() && settled(model); }));
    EXPECT_EQ(model.recipe(), withExposure(-1));
    EXPECT_TRUE(model.notes().empty());
}

TEST(PhotosEditorModel, AfterEnhancementWaitsForTheResult) {
    PhotosEditorModel model;
    Gate gate;
    model.setEnhancer(heldEnhancer(gate, {withExposure(0.42), {"brighter"}}));
    model.load(photo, 1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    std::vector<EditRecipe> seen;
    model.afterEnhancement([&] { seen.push_back(model.recipe()); }); // none pending: at once
    ASSERT_EQ(seen.size(), 1u);

    model.autoEnhance();
    model.afterEnhancement([&] { seen.push_back(model.recipe()); });
    // Gives a callback that was wrongly queued early the chance to run, so the size check below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 1u); // the main thread goes on meanwhile
    gate.open();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    // The callback read the recipe itself, so 0.42 here shows that it runs after the result has
    // been applied.
    EXPECT_EQ(seen.back(), withExposure(0.42));
    EXPECT_FALSE(model.enhancing());
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
}

// A job that throws is reported, the host lives on and the edit stays usable.
TEST(PhotosEditorModel, ThrowingJobsAreReportedAndTheEditCarriesOn) {
    // Declared before the models, so it is destroyed after them and still catches what they log
    // while going away.
    WarningLog log;
    PhotosEditorModel model;
    std::atomic<bool> failing{true};
    model.setScreenRender([&failing](Renderer& renderer, const EditRecipe& recipe,
                                     const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks, int cube) {
        if (failing) throw std::runtime_error("out of memory");
        return ui::screenImage(renderer.process(recipe, source, masks, cube), renderer);
    });

    // The load: the photo counts as one that cannot be opened; the stored
    // recipe is kept.
    model.load(photo, 1, withExposure(0.5));
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_EQ(model.notes(), std::vector<std::string>{"This photo couldn't be opened."});
    EXPECT_EQ(model.recipe(), withExposure(0.5));
    EXPECT_TRUE(log.lines().join("\n").contains("out of memory")) << log.lines().join("\n").toStdString();

    // A preview render: the loop goes on and the next recipe renders.
    failing = false;
    // A second model is needed because the first one's load failed and left it without a picture
    // to render.
    PhotosEditorModel second;
    std::atomic<bool> secondFailing{false};
    second.setScreenRender([&secondFailing](Renderer& renderer, const EditRecipe& recipe,
                                            const std::shared_ptr<SourceImage>& source, const PhotoMasks* masks,
                                            int cube) {
        // An int isn't derived from std::exception, so only a catch-all handler can stop it.
        if (secondFailing) throw 42;
        return ui::screenImage(renderer.process(recipe, source, masks, cube), renderer);
    });
    second.load(photo, 1, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return settled(second) && !second.preview().isNull(); }));
    const QImage before = second.preview();
    log.lines().clear();
    secondFailing = true;
    second.setRecipe(withExposure(1));
    ASSERT_TRUE(waitFor([&] { return !second.rendering(); }));
    // A failed render leaves the last good preview in place.
    EXPECT_EQ(second.preview(), before);
    EXPECT_EQ(log.lines().size(), 1);
    secondFailing = false;
    // Exposure 1 is already the current recipe although its render failed, and setting an equal
    // recipe schedules nothing, so a different value is used.
    second.setRecipe(withExposure(1.5));
    ASSERT_TRUE(waitFor([&] { return settled(second) && second.preview() != before; }));

    // The enhancement: the recipe stays and Enhance can be pressed again.
    second.setEnhancer([](const std::shared_ptr<SourceImage>&, const PhotoMasks*, Renderer&,
                          const EditRecipe&) -> AutoEnhance::Result { throw std::runtime_error("no faces"); });
    second.autoEnhance();
    ASSERT_TRUE(waitFor([&] { return !second.enhancing(); }));
    EXPECT_EQ(second.recipe(), withExposure(1.5));
    EXPECT_TRUE(log.lines().join("\n").contains("no faces"));
    ASSERT_TRUE(waitFor([&] { return settled(second); }));
}
