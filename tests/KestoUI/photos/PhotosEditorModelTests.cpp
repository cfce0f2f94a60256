#include "KestoUI/photos/PhotosEditorModel.h"

#include "KestoCore/recipe/HouseLooks.h"

#include "support/TestSupport.h"
#include "KestoUI/photos/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace kesto;
using kesto::ui::PhotosEditorModel;
namespace fs = std::filesystem;
using kesto::test::waitFor;

namespace {

bool settled(const PhotosEditorModel& model) { return !model.loading() && !model.rendering(); }

double meanLevel(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) sum += row[x];
    }
    return sum / (double(grey.width()) * grey.height());
}

EditRecipe withExposure(double exposure) {
    EditRecipe r;
    r.exposure = exposure;
    return r;
}

const fs::path photo = test::fixture("flower.jpg");

} // namespace

TEST(PhotosEditorModel, StartsEmptyAndLoading) {
    PhotosEditorModel model;
    EXPECT_TRUE(model.loading());
    EXPECT_EQ(model.recipe(), EditRecipe());
    EXPECT_TRUE(model.preview().isNull());
    EXPECT_TRUE(model.original().isNull());
    EXPECT_TRUE(model.lookThumbs().empty());
    EXPECT_FALSE(model.hasChanges());
    model.autoEnhance(); // no photo yet: nothing happens
    EXPECT_FALSE(model.enhancing());
}

TEST(PhotosEditorModel, RecipeSetBeforeTheLoadRendersOnceAfterIt) {
    PhotosEditorModel model;
    int previews = 0;
    QObject::connect(&model, &PhotosEditorModel::previewChanged, [&] { ++previews; });
    model.load(photo, 1, std::nullopt);
    EXPECT_FALSE(model.hasChanges());
    model.setRecipe(withExposure(0.5));
    model.setRecipe(withExposure(1.5));
    EXPECT_FALSE(model.rendering()); // nothing to render from yet
    ASSERT_TRUE(waitFor([&] { return settled(model) && !model.preview().isNull(); }));

    EXPECT_EQ(previews, 1);
    EXPECT_FALSE(model.original().isNull());
    EXPECT_EQ(model.lookThumbs().size(), HouseLooks::all().size());
    for (const Look& look : HouseLooks::all()) EXPECT_TRUE(model.lookThumbs().count(look.id)) << look.name;
    EXPECT_EQ(model.preview().size(), model.original().size());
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
    int previews = 0;
    QObject::connect(&model, &PhotosEditorModel::previewChanged, [&] { ++previews; });
    const double before = meanLevel(model.preview());
    for (int step = 1; step <= 10; ++step) model.setRecipe(withExposure(-0.2 * step));
    EXPECT_TRUE(model.rendering());
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
    // The first move and the newest one; the eight between are skipped.
    EXPECT_EQ(previews, 2);
    EXPECT_LT(meanLevel(model.preview()), before - 20);
}

TEST(PhotosEditorModel, HasChangesComparesWithTheStoredRecipe) {
    EditRecipe stored = HouseLooks::all().back().apply(withExposure(0.3), 60);
    PhotosEditorModel model;
    model.load(photo, 1, stored);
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
    std::ofstream(broken) << "not a photo";
    PhotosEditorModel model;
    model.load(broken, 1, std::nullopt);
    model.setRecipe(withExposure(1));
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_EQ(model.notes(), std::vector<std::string>{"This photo couldn't be opened."});
    EXPECT_FALSE(model.hasSource());
    EXPECT_FALSE(model.rendering());
    EXPECT_TRUE(model.preview().isNull());
    EXPECT_TRUE(model.original().isNull());
    EXPECT_TRUE(model.lookThumbs().empty());
    model.autoEnhance();
    EXPECT_FALSE(model.enhancing());
}

TEST(PhotosEditorModel, EnhancementRunsOnTheQueueAndKeepsThreeNotes) {
    PhotosEditorModel model;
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
    model.save(photo, 1, folder / "out.jpg", [&](bool ok) { first = ok; });
    ASSERT_TRUE(waitFor([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_GT(fs::file_size(folder / "out.jpg"), 1000u);

    model.save(photo, 1, folder / "out.jpg", [&](bool ok) { second = ok; });
    ASSERT_TRUE(waitFor([&] { return second.has_value(); }));
    EXPECT_FALSE(*second);
    ASSERT_TRUE(waitFor([&] { return settled(model); }));
}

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
