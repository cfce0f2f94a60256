// Library thumbnails in bounded memory over a disk cache, the analyses kept
// for the photos shown last, and the library file written off the main
// thread.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/RecipeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

void writeJpeg(const fs::path& file, cv::Scalar bgr, int width = 480, int height = 320) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(cv::imwrite(file.string(), cv::Mat(height, width, CV_8UC3, bgr)));
}

// A JPEG padded after its end with zero bytes to exactly `size` bytes, so
// that another picture can take the place of a photo without changing the
// file's size.
void writeJpegOfSize(const fs::path& file, cv::Scalar bgr, uintmax_t size) {
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(320, 480, CV_8UC3, bgr), bytes));
    ASSERT_LE(bytes.size(), size);
    bytes.resize(size, 0);
    ASSERT_TRUE(writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The mean of one channel of a thumbnail (0 R, 1 G, 2 B).
double meanOf(const Bitmap8& bitmap, int channel) {
    double sum = 0;
    for (size_t i = size_t(channel); i < bitmap.data.size(); i += 4) sum += bitmap.data[i];
    return sum / double(bitmap.width * bitmap.height);
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".thumb") found.push_back(it->path());
    return found;
}

// A model as a launch makes it: the library restored from the file the
// previous model wrote, with the thumbnails landed.
std::unique_ptr<AppModel> relaunch(const fs::path& support, const std::shared_ptr<ThumbnailCache>& cache) {
    auto model = std::make_unique<AppModel>(support);
    model->setThumbnailCache(cache);
    model->restoreLibrary();
    EXPECT_TRUE(test::settle(*model));
    return model;
}

} // namespace

// What happened to the photo or its recipe between two launches, and whether
// the second launch may show the thumbnail it stored.
enum class Between { nothing, fileRewritten, recipeChanged, entryDamaged, entryForeign };

class ThumbnailDiskCache : public testing::TestWithParam<Between> {};

TEST_P(ThumbnailDiskCache, IsReusedExactlyWhileTheFileAndRecipeAreUnchanged) {
    const auto folder = test::freshFolder("cached");
    const auto support = test::freshFolder("cached-support");
    const auto cache = std::make_shared<ThumbnailCache>(test::freshFolder("cache"));
    const fs::path photo = folder / "a.jpg";
    writeJpegOfSize(photo, cv::Scalar(40, 90, 200), 64 * 1024); // reddish
    {
        AppModel first(support);
        first.setThumbnailCache(cache);
        first.open({photo});
        ASSERT_TRUE(test::settle(first));
        first.flushLibrary();
        ASSERT_TRUE(first.photos().front()->thumbnail());
    }
    ASSERT_EQ(entries(cache->folder()).size(), 1u);
    const fs::path entry = entries(cache->folder()).front();

    struct stat before{};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    const auto keepTimes = [&] {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    };
    // The photo's bytes are replaced by a blue picture of the same size (or
    // by noise that decodes to nothing), keeping the modification time
    // unless the case says the file changed: what the thumbnail shows then
    // tells whether the photo was read.
    bool reused = false;
    switch (GetParam()) {
    case Between::nothing: {
        const auto size = fs::file_size(photo);
        ASSERT_TRUE(writeFileAtomically(photo, std::string(size, '\x55')));
        keepTimes();
        reused = true;
        break;
    }
    case Between::fileRewritten:
        writeJpeg(photo, cv::Scalar(200, 90, 40));
        break;
    case Between::recipeChanged: {
        writeJpegOfSize(photo, cv::Scalar(200, 90, 40), 64 * 1024);
        keepTimes();
        EditRecipe recipe;
        recipe.exposure = 0.01;
        RecipeStore(support / "Recipes").save(recipe, photo);
        break;
    }
    case Between::entryDamaged: {
        writeJpegOfSize(photo, cv::Scalar(200, 90, 40), 64 * 1024);
        keepTimes();
        std::string bytes = *readFile(entry);
        bytes[bytes.size() / 2] ^= 0x5a;
        ASSERT_TRUE(writeFileAtomically(entry, bytes));
        break;
    }
    case Between::entryForeign: {
        writeJpegOfSize(photo, cv::Scalar(200, 90, 40), 64 * 1024);
        keepTimes();
        // Another photo's whole and valid entry under this photo's name.
        const fs::path other = folder / "b.jpg";
        writeJpeg(other, cv::Scalar(40, 200, 40));
        const auto otherKey = ThumbnailCache::key(other, EditRecipe());
        ASSERT_TRUE(otherKey);
        Bitmap8 green{std::vector<uint8_t>(16 * 12 * 4, 255), 16, 12};
        ASSERT_TRUE(cache->write(*otherKey, {green, {480, 320}, false}));
        fs::copy_file(cache->entryFile(*otherKey), entry, fs::copy_options::overwrite_existing);
        break;
    }
    }

    const auto second = relaunch(support, cache);
    ASSERT_EQ(second->photos().size(), 1u);
    const PhotoRef restored = second->photos().front();
    ASSERT_TRUE(restored->thumbnail());
    // (The reused case's photo no longer opens as the current photo.)
    if (!reused) EXPECT_FALSE(restored->failure());
    EXPECT_EQ(restored->pixelSize.width, 480);
    const Bitmap8& shown = *restored->thumbnail();
    if (reused) {
        EXPECT_GT(meanOf(shown, 0), meanOf(shown, 2)) << "the stored thumbnail of the red photo";
    } else {
        EXPECT_GT(meanOf(shown, 2), meanOf(shown, 0)) << "made anew from the blue photo";
        // The entry it made serves the next launch.
        const auto key = ThumbnailCache::key(photo, restored->recipe());
        ASSERT_TRUE(key);
        EXPECT_TRUE(cache->read(*key, false));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailDiskCache,
                         testing::Values(Between::nothing, Between::fileRewritten, Between::recipeChanged,
                                         Between::entryDamaged, Between::entryForeign));

// A RAW file's camera preview stands in while the file develops: where the
// file holds one at least as large as a thumbnail and the photo is unedited,
// it lands first and the rendered thumbnail replaces it, in library order or
// with the row on screen; otherwise the rendered thumbnail is the only one.
struct RawStandIn {
    const char* name;
    const char* fixture;
    bool edited;
    bool onScreen;
    bool standsIn;
};

void PrintTo(const RawStandIn& c, std::ostream* out) { *out << c.name; }

class RawThumbnail : public testing::TestWithParam<RawStandIn> {};

TEST_P(RawThumbnail, CameraPreviewStandsInUntilTheRenderedOneLands) {
    const RawStandIn& c = GetParam();
    const auto support = test::freshFolder("raw-support");
    const fs::path photo = test::copyInto(test::fixture(c.fixture), test::freshFolder("raw-shoot"));
    if (c.edited) {
        EditRecipe recipe;
        recipe.exposure = 0.5;
        RecipeStore(support / "Recipes").save(recipe, photo);
    }
    AppModel model(support);
    model.setThumbnailCache(std::make_shared<ThumbnailCache>(test::freshFolder("raw-cache")));
    model.open({photo});
    ASSERT_EQ(model.photos().size(), 1u);
    const PhotoRef shot = model.photos().front();
    struct Shown {
        BitmapRef bitmap;
        bool made;
    };
    std::vector<Shown> shown;
    QObject::connect(shot.get(), &Photo::thumbnailChanged, [&] { shown.push_back({shot->thumbnail(), shot->thumbnailMade}); });
    if (c.onScreen) model.showThumbnails({shot});
    ASSERT_TRUE(test::settle(model));

    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(shown.front().bitmap);
    EXPECT_EQ(!shown.front().made, c.standsIn) << "the first thumbnail shown is the camera's preview";
    // Once the rendered one has landed, nothing covers it.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_TRUE(shown[i].made) << i;
    ASSERT_TRUE(shown.back().made);
    EXPECT_EQ(shot->thumbnail(), shown.back().bitmap);
    if (!c.standsIn) return;
    ASSERT_GE(shown.size(), 2u);
    const Bitmap8 &preview = *shown.front().bitmap, &rendered = *shown.back().bitmap;
    EXPECT_EQ(preview.width, rendered.width);
    EXPECT_EQ(preview.height, rendered.height);
    EXPECT_NE(preview.data, rendered.data) << "the camera's rendition is not ours";
}

INSTANTIATE_TEST_SUITE_P(Cases, RawThumbnail,
                         testing::Values(RawStandIn{"camera_jpeg", "canon_eos_d30.crw", false, false, true},
                                         RawStandIn{"camera_jpeg_on_screen", "canon_eos_d30.crw", false, true, true},
                                         RawStandIn{"edited", "canon_eos_d30.crw", true, false, false},
                                         RawStandIn{"preview_too_small", "nikon_d1.nef", false, false, false}),
                         [](const testing::TestParamInfo<RawStandIn>& info) { return std::string(info.param.name); });

TEST(ThumbnailDiskCache, AnUnwritableFolderOnlyCostsTheThumbnailsBeingMadeAgain) {
    const auto folder = test::freshFolder("unwritable");
    writeJpeg(folder / "a.jpg", cv::Scalar(40, 90, 200));
    writeJpeg(folder / "b.jpg", cv::Scalar(40, 90, 200));
    // A file where the cache folder should be: nothing can be made under it.
    const fs::path blocked = test::freshFolder("blocked") / "Thumbnails";
    ASSERT_TRUE(writeFileAtomically(blocked, "in the way"));
    test::ModelFixture m;
    m->setThumbnailCache(std::make_shared<ThumbnailCache>(blocked));
    m->open({folder});
    ASSERT_TRUE(test::settle(*m.model));
    for (const PhotoRef& photo : m->photos()) {
        EXPECT_TRUE(photo->thumbnail());
        EXPECT_FALSE(photo->failure());
    }
    EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST(ThumbnailDiskCache, KeepsItsSizeByDroppingTheLeastRecentlyUsedEntries) {
    ThumbnailCache cache(test::freshFolder("trim"));
    Bitmap8 picture{std::vector<uint8_t>(64 * 64 * 4), 64, 64};
    cv::randu(cv::Mat(1, int(picture.data.size()), CV_8UC1, picture.data.data()), 0, 255);
    std::vector<std::string> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back(std::string(62, 'a') + char('0' + i) + "0");
        ASSERT_TRUE(cache.write(keys.back(), {picture, {64, 64}, false}));
        // Distinct use times, oldest first.
        const timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ::utimensat(AT_FDCWD, cache.entryFile(keys.back()).c_str(), times, 0);
    }
    // Reading the oldest makes it the most recently used.
    ASSERT_TRUE(cache.read(keys[0], false));
    const uint64_t one = fs::file_size(cache.entryFile(keys[0]));
    EXPECT_LE(cache.trim(3 * one), 3 * one);
    std::vector<bool> kept;
    for (const std::string& key : keys) kept.push_back(fs::exists(cache.entryFile(key)));
    EXPECT_EQ(kept, (std::vector<bool>{true, false, false, false, true, true}));
}

TEST(ThumbnailMemory, StaysBoundedWhileScrollingALargeLibraryAndKeepsTheRowsOnScreen) {
    const auto folder = test::freshFolder("large");
    writeJpeg(folder / "0000.jpg", cv::Scalar(90, 120, 150), 360, 240);
    constexpr int count = 240;
    for (int i = 1; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.jpg", i);
        fs::create_hard_link(folder / "0000.jpg", folder / name);
    }
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    // 360 × 240 thumbnails of 337.5 kB: twenty of them.
    constexpr size_t budget = 20 * 360 * 240 * 4;
    m->setThumbnailMemoryBudget(budget);
    m->open({folder});
    ASSERT_TRUE(test::settle(*m.model, 120000));
    EXPECT_LE(m->thumbnailMemoryBytes(), budget);

    // A screenful of 12 rows moved down the whole library and back up.
    size_t most = 0;
    const auto show = [&](int first) {
        std::vector<PhotoRef> rows(m->photos().begin() + first, m->photos().begin() + first + 12);
        m->showThumbnails(rows);
        EXPECT_TRUE(test::settle(*m.model));
        for (const PhotoRef& row : rows) EXPECT_TRUE(row->thumbnail()) << row->url;
        most = std::max(most, m->thumbnailMemoryBytes());
    };
    for (int first = 0; first + 12 <= count; first += 12) show(first);
    for (int first = count - 12; first >= 0; first -= 36) show(first);
    EXPECT_LE(most, budget);
    int held = 0;
    for (const PhotoRef& photo : m->photos()) held += photo->thumbnail() ? 1 : 0;
    EXPECT_LE(held, 20);
    // Every photo was made once; those scrolled back to came from the disk.
    for (const PhotoRef& photo : m->photos()) EXPECT_TRUE(photo->thumbnailMade);
}

TEST(AnalysisMemory, OnlyThePhotosShownLastKeepTheirAnalysis) {
    const auto folder = test::freshFolder("browse");
    constexpr int count = 9;
    for (int i = 0; i < count; ++i)
        writeJpeg(folder / ("p" + std::to_string(i) + ".jpg"), cv::Scalar(60 + 10 * i, 120, 180), 320, 240);
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    m->open({folder});
    ASSERT_TRUE(test::settle(*m.model));

    size_t perPhoto = 0, most = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) m->selectNeighbour(1);
        const PhotoRef photo = m->current();
        ASSERT_TRUE(test::waitFor([&] { return photo->analyzed; }));
        ASSERT_TRUE(test::settle(*m.model));
        if (i == 0) perPhoto = m->analysisMemoryBytes();
        most = std::max(most, m->analysisMemoryBytes());
        int kept = 0;
        for (const PhotoRef& p : m->photos()) kept += p->analyzed ? 1 : 0;
        EXPECT_LE(kept, int(AppModel::keptAnalyses));
    }
    EXPECT_LE(most, AppModel::keptAnalyses * perPhoto);

    // Going back to the photo just left does not analyse it again; one left
    // long ago is analysed anew and shows as before.
    const int analyses = m->loadingAnalyses();
    m->selectNeighbour(-1);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_TRUE(m->current()->analyzed);
    EXPECT_EQ(m->loadingAnalyses(), analyses);
    m->select(m->photos().front()->id, false, false);
    ASSERT_TRUE(test::waitFor([&] { return m->current()->analyzed; }));
    EXPECT_EQ(m->loadingAnalyses(), analyses + 1);
}

// A portrait step needs the photo's analysis as much as a mask layer does:
// exported after browsing on (its analysis dropped), the photo comes out as
// it did while it was shown.
TEST(AnalysisMemory, APortraitRetouchedPhotoExportsTheSameAfterItsAnalysisWasDropped) {
    const auto folder = test::freshFolder("portrait");
    test::copyInto(test::fixture("astronaut.png"), folder, "a-portrait.png");
    test::copyInto(test::fixture("astronaut.png"), folder, "b-unedited.png");
    for (int i = 0; i < int(AppModel::keptAnalyses) + 1; ++i)
        writeJpeg(folder / ("c" + std::to_string(i) + ".jpg"), cv::Scalar(60 + 10 * i, 120, 180), 320, 240);
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    m->open({folder});
    ASSERT_TRUE(test::settle(*m.model));
    const PhotoRef portrait = m->current();
    ASSERT_EQ(portrait->url.filename(), "a-portrait.png");
    ASSERT_TRUE(test::waitFor([&] { return portrait->analyzed; }));
    EditRecipe recipe = m->recipe();
    recipe.backgroundBlur = 90;
    m->setRecipe(recipe);

    const auto exported = [&](const PhotoRef& photo, const std::string& name) {
        const auto out = test::freshFolder(name);
        m->setSelection({photo->id});
        m->exportTo(out);
        EXPECT_TRUE(test::settle(*m.model));
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u) << name;
        return files.empty() ? cv::Mat() : cv::imread(files.front().string());
    };
    const cv::Mat shown = exported(portrait, "while-shown");

    for (int i = 0; i < int(AppModel::keptAnalyses) + 1; ++i) {
        m->selectNeighbour(1);
        const PhotoRef photo = m->current();
        ASSERT_TRUE(test::waitFor([&] { return photo->analyzed; }));
    }
    ASSERT_TRUE(test::settle(*m.model));
    ASSERT_FALSE(portrait->masks) << "its analysis is still kept";
    const cv::Mat later = exported(portrait, "later");
    const cv::Mat unedited = exported(m->photos()[1], "unedited");
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.size(), later.size());
    ASSERT_EQ(shown.size(), unedited.size());
    const double sinceShown = cv::norm(shown, later, cv::NORM_L1) / double(shown.total() * 3);
    const double blurred = cv::norm(shown, unedited, cv::NORM_L1) / double(shown.total() * 3);
    EXPECT_GT(blurred, 2.0) << "the background blur changed nothing";
    EXPECT_LT(sinceShown, 0.5);
}

TEST(LibraryFile, IsWrittenOffTheMainThreadWithTheLatestChangeKeptWhenTheProgramQuitsAtOnce) {
    const auto folder = test::freshFolder("rated");
    writeJpeg(folder / "a.jpg", cv::Scalar(40, 90, 200), 32, 24);
    writeJpeg(folder / "b.jpg", cv::Scalar(40, 90, 200), 32, 24);
    const auto support = test::freshFolder("rated-support");
    {
        AppModel model(support);
        model.open({folder});
        for (int rating = 0; rating <= 5; ++rating) model.setRating(rating);
        model.setFlag(-1);
        // Gone at once, as on quitting right after the key.
    }
    LibraryStore store(support / "library.json");
    const auto contents = store.read();
    ASSERT_EQ(contents.entries.size(), 2u);
    EXPECT_EQ(contents.entries[0].rating, 5);
    EXPECT_EQ(contents.entries[0].flag, -1);
    EXPECT_EQ(contents.entries[1].rating, 0);
}
