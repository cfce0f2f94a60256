// Library thumbnails in bounded memory over a disk cache, the analyses kept
// for the photos shown last, and the library file written off the main
// thread.

#include "ModelTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/recipe/RecipeStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <numeric>
#include <set>
#include <thread>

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
    if (!reused) {
        EXPECT_FALSE(restored->failure());
    }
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

namespace {

// A picture with detail in it, so entries differ in size as photos' do.
Bitmap8 noisePicture(int width, int height, unsigned seed) {
    Bitmap8 picture{std::vector<uint8_t>(size_t(width) * size_t(height) * 4), width, height};
    cv::RNG rng(seed);
    rng.fill(cv::Mat(1, int(picture.data.size()), CV_8UC1, picture.data.data()), cv::RNG::UNIFORM, 0, 255);
    for (size_t i = 3; i < picture.data.size(); i += 4) picture.data[i] = 255;
    return picture;
}

std::string keyNumbered(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", n);
    // Spread over the shards as digests are.
    return sha256Hex(digits);
}

std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory() || it->is_symlink()) found.push_back(fs::relative(it->path(), folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

void setAge(const fs::path& file, int seconds) {
    const timespec then{::time(nullptr) - seconds, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

} // namespace

// The cache's folder with someone else's things linked into it: a shard
// that is a link to another folder, and a link under an entry's name. The
// cache neither removes nor writes anything through them.
TEST(ThumbnailDiskCache, NeverReachesThroughALinkOutOfItsFolder) {
    const fs::path cacheFolder = test::freshFolder("linked") / "Thumbnails";
    const fs::path outside = test::freshFolder("outside");
    const std::string inLinkedShard = "ab" + keyNumbered(1).substr(2);
    const std::string inOwnShard = keyNumbered(2);
    const std::string linkedEntry = keyNumbered(3);
    ASSERT_NE(inOwnShard.substr(0, 2), "ab");
    ASSERT_NE(linkedEntry.substr(0, 2), "ab");
    // The other folder holds a picture, notes, and files named as the
    // cache's entry and temporary would be.
    ASSERT_TRUE(writeFileAtomically(outside / "notes.txt", "mine"));
    ASSERT_TRUE(writeFileAtomically(outside / (inLinkedShard + ".thumb"), "mine too"));
    ASSERT_TRUE(writeFileAtomically(outside / ("." + inLinkedShard + ".thumb.1.0123456789ab.tmp"), "and this"));
    ASSERT_TRUE(writeFileAtomically(outside / "target.thumb", "a file linked to"));
    setAge(outside / ("." + inLinkedShard + ".thumb.1.0123456789ab.tmp"), 3600);
    fs::create_directories(cacheFolder);
    fs::create_directory_symlink(outside, cacheFolder / "ab");
    {
        ThumbnailCache cache(cacheFolder);
        ASSERT_TRUE(cache.write(inOwnShard, {noisePicture(48, 32, 1), {480, 320}, false}));
        fs::create_directories(cacheFolder / linkedEntry.substr(0, 2));
        fs::create_symlink(outside / "target.thumb", cacheFolder / linkedEntry.substr(0, 2) / (linkedEntry + ".thumb"));
        // Neither read nor written through the linked shard.
        EXPECT_FALSE(cache.read(inLinkedShard, false));
        EXPECT_FALSE(cache.write(inLinkedShard, {noisePicture(48, 32, 2), {480, 320}, false}));
        EXPECT_FALSE(cache.write(linkedEntry, {noisePicture(48, 32, 3), {480, 320}, false}));
        EXPECT_EQ(cache.trim(0), 0u);
        EXPECT_FALSE(fs::exists(cache.entryFile(inOwnShard))) << "its own entry goes";
    }
    // A new run's first look at the folder (where stray temporaries go).
    ThumbnailCache(cacheFolder).heldBytes();
    EXPECT_EQ(filesUnder(outside),
              (std::vector<std::string>{"." + inLinkedShard + ".thumb.1.0123456789ab.tmp", inLinkedShard + ".thumb",
                                        "notes.txt", "target.thumb"}));
    EXPECT_EQ(*readFile(outside / (inLinkedShard + ".thumb")), "mine too");
    EXPECT_EQ(*readFile(outside / "target.thumb"), "a file linked to");
    EXPECT_TRUE(fs::is_symlink(cacheFolder / linkedEntry.substr(0, 2) / (linkedEntry + ".thumb")));
}

// What may stand where an entry should be, put there by something else.
enum class Squatter { fifo, folder, link };

class ThumbnailEntryPath : public testing::TestWithParam<Squatter> {};

TEST_P(ThumbnailEntryPath, AnythingButARegularFileIsAMissAtOnce) {
    const fs::path folder = test::freshFolder("squatted");
    ThumbnailCache cache(folder);
    const std::string key = keyNumbered(7);
    const fs::path entry = cache.entryFile(key);
    fs::create_directories(entry.parent_path());
    switch (GetParam()) {
    case Squatter::fifo:
        ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        break;
    case Squatter::folder:
        fs::create_directory(entry);
        break;
    case Squatter::link: {
        // A whole entry of this key, but only reached through a link.
        const fs::path elsewhere = test::freshFolder("elsewhere");
        ThumbnailCache other(elsewhere);
        ASSERT_TRUE(other.write(key, {noisePicture(48, 32, 1), {480, 320}, false}));
        fs::create_symlink(other.entryFile(key), entry);
        break;
    }
    }
    // On the fault an open waits for a writer that never comes; the calls
    // run apart so that the test fails instead of hanging.
    std::promise<std::pair<bool, bool>> promise;
    auto answer = promise.get_future();
    std::thread lookUp([&] {
        const bool peeked = cache.peek(key, false).has_value();
        const bool read = cache.read(key, false).has_value();
        promise.set_value({peeked, read});
    });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered && GetParam() == Squatter::fifo) {
        // Let the blocked open go, so the thread can be joined.
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int writer = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
    }
    lookUp.join();
    ASSERT_TRUE(answered) << "a look-up waited on what stands at the entry's path";
    EXPECT_EQ(answer.get(), std::make_pair(false, false));
    // Nor is it replaced by a write.
    cache.write(key, {noisePicture(48, 32, 2), {480, 320}, false});
    struct stat info{};
    ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailEntryPath, testing::Values(Squatter::fifo, Squatter::folder, Squatter::link));

// An entry changed after it was written: each is a miss for peek and read,
// never a thumbnail or a size from the changed bytes.
struct Tampering {
    const char* name;
    size_t offset;          // byte changed (from the end when negative size)
    uint32_t value;         // written there as 4 bytes; 0: the file cut there
    bool needAnalysis = false;
    // Only the picture changed: peek, which reads no picture, may still
    // answer the size; read finds the picture damaged.
    bool pictureOnly = false;
};

class ThumbnailEntryBytes : public testing::TestWithParam<Tampering> {};

TEST_P(ThumbnailEntryBytes, ChangedOrCutShortIsAMiss) {
    ThumbnailCache cache(test::freshFolder("tampered"));
    const std::string key = keyNumbered(9);
    ASSERT_TRUE(cache.write(key, {noisePicture(64, 40, 3), {4000, 2500}, false}));
    ASSERT_EQ(cache.peek(key, false), (Size{4000, 2500}));
    const fs::path file = cache.entryFile(key);
    std::string bytes = *readFile(file);
    const Tampering& change = GetParam();
    const size_t at = change.offset < bytes.size() ? change.offset : bytes.size() - 1;
    if (change.value == 0)
        bytes.resize(at);
    else
        std::memcpy(bytes.data() + at, &change.value, sizeof change.value);
    ASSERT_TRUE(writeFileAtomically(file, bytes));
    if (!change.pictureOnly) {
        EXPECT_FALSE(cache.peek(key, change.needAnalysis));
    }
    EXPECT_FALSE(cache.read(key, change.needAnalysis));
}

// The header: 8 bytes of magic, the 64-digit key, then flags, width,
// height, full width, full height and the picture's bytes, 4 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailEntryBytes,
    testing::Values(Tampering{"fullWidth", 84, 4000000000u}, Tampering{"fullHeight", 88, 3},
                    Tampering{"flagsClaimAnalysis", 72, 1, true}, Tampering{"width", 76, 32},
                    Tampering{"pictureByte", 400, 0x5a5a5a5a, false, true}, Tampering{"cutInThePicture", 300, 0},
                    Tampering{"lastBytesLost", size_t(-1), 0}),
    [](const testing::TestParamInfo<Tampering>& info) { return std::string(info.param.name); });

TEST(ThumbnailDiskCache, ALaunchRemovesOnlyTheTemporariesAKilledRunLeft) {
    const fs::path folder = test::freshFolder("strays");
    const std::string key = keyNumbered(11);
    const fs::path shard = folder / key.substr(0, 2);
    fs::create_directories(shard);
    const std::string self = std::to_string(::getpid());
    struct Left {
        std::string name;
        int age;
        bool goes;
    };
    const std::vector<Left> left = {
        {"." + key + ".thumb.999999999.0123456789ab.tmp", 0, true},    // its writer is gone
        {"." + key + ".thumb.0123456789ab.tmp", 3600, true},           // an earlier program's, long ago
        {"." + key + ".thumb." + self + ".0123456789ab.tmp", 0, false},    // this run's own
        {"." + key + ".thumb.0123456789ac.tmp", 0, false},             // being written now
        {"." + key + ".thumb.0123456789ad.tmp.keep", 3600, false},     // not the cache's pattern
        {"notes.tmp", 3600, false},
    };
    for (const Left& l : left) {
        ASSERT_TRUE(writeFileAtomically(shard / l.name, "x"));
        setAge(shard / l.name, l.age);
    }
    const fs::path linked = test::freshFolder("strays-outside") / "target";
    ASSERT_TRUE(writeFileAtomically(linked, "x"));
    const std::string link = "." + key + ".thumb.0123456789ae.tmp";
    fs::create_symlink(linked, shard / link);
    setAge(shard / link, 3600);

    ThumbnailCache(folder).heldBytes();
    for (const Left& l : left) EXPECT_EQ(fs::exists(shard / l.name), !l.goes) << l.name;
    EXPECT_TRUE(fs::is_symlink(shard / link));
    EXPECT_TRUE(fs::exists(linked));
}

// Workers writing, rewriting and looking up entries at once, some of them
// past the bound: the count kept matches the folder, and a new run counts
// the same.
TEST(ThumbnailDiskCache, KeepsCountOfItsBytesAcrossWorkersAtOnce) {
    const fs::path folder = test::freshFolder("counted");
    // Entries left by an earlier run, and one not asked for in this run.
    {
        ThumbnailCache earlier(folder);
        for (int n = 0; n < 10; ++n)
            ASSERT_TRUE(earlier.write(keyNumbered(n), {noisePicture(40, 30, unsigned(n)), {400, 300}, false}));
        ASSERT_TRUE(earlier.write(keyNumbered(999), {noisePicture(40, 30, 999), {400, 300}, false}));
    }
    const uint64_t one = fs::file_size(ThumbnailCache(folder).entryFile(keyNumbered(0)));
    ThumbnailCache cache(folder, 1, 40 * one);
    cache.fitLibrary(60);
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&, w] {
            for (int n = 0; n < 60; ++n) {
                const std::string key = keyNumbered((n + w * 10) % 60);
                if (!cache.peek(key, true))
                    cache.write(key, {noisePicture(40 + w, 30, unsigned(n)), {400, 300}, true});
                cache.read(key, false);
            }
        });
    for (std::thread& worker : workers) worker.join();
    uint64_t onDisk = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".thumb") onDisk += it->file_size();
    EXPECT_EQ(cache.heldBytes(), onDisk);
    EXPECT_LE(onDisk, 40 * one + 40 * one / 8 + 6 * (one + one / 4));
    EXPECT_FALSE(fs::exists(cache.entryFile(keyNumbered(999)))) << "not the library's, and room was wanted";
    EXPECT_EQ(ThumbnailCache(folder).heldBytes(), onDisk);
}

// A library larger than the cache's bound, launched again and again: the
// entries kept stay the same ones whatever the order the photos are looked
// up in (no launch pushes out those the next one needs), and the entries of
// photos that left the library are the ones that make way.
TEST(ThumbnailDiskCache, ALibraryLargerThanTheBoundKeepsAStableSetOfEntries) {
    const fs::path folder = test::freshFolder("bounded");
    uint64_t one = 0;
    {
        ThumbnailCache probe(test::freshFolder("bounded-probe"));
        ASSERT_TRUE(probe.write(keyNumbered(0), {noisePicture(80, 60, 0), {800, 600}, false}));
        one = fs::file_size(probe.entryFile(keyNumbered(0)));
    }
    const uint64_t bound = 20 * one;
    // One launch: every photo of the library looked up in this order, and
    // made and written when missing. Returns the photos found.
    const auto launch = [&](const std::vector<int>& library, const std::vector<int>& order) {
        ThumbnailCache cache(folder, 1, bound);
        cache.fitLibrary(library.size());
        std::set<int> found;
        for (int n : order) {
            if (cache.peek(keyNumbered(n), false))
                found.insert(n);
            else
                cache.write(keyNumbered(n), {noisePicture(80, 60, unsigned(n)), {800, 600}, false});
        }
        EXPECT_LE(cache.heldBytes(), bound + bound / 8 + one);
        return found;
    };
    const auto held = [&](const std::vector<int>& numbers) {
        std::set<int> there;
        ThumbnailCache cache(folder);
        for (int n : numbers)
            if (fs::exists(cache.entryFile(keyNumbered(n)))) there.insert(n);
        return there;
    };
    std::vector<int> library(40);
    std::iota(library.begin(), library.end(), 0);
    std::vector<int> reversed(library.rbegin(), library.rend());

    EXPECT_TRUE(launch(library, library).empty());
    const std::set<int> kept = held(library);
    EXPECT_GE(kept.size(), 18u);
    EXPECT_LT(kept.size(), 40u);
    EXPECT_EQ(launch(library, library), kept);
    EXPECT_EQ(launch(library, reversed), kept) << "rows at the end looked up first";
    EXPECT_EQ(held(library), kept);

    // Photos 0-19 leave the library and 40-59 come: the next launches make
    // room from the entries of the photos gone.
    std::vector<int> changed(40);
    std::iota(changed.begin(), changed.end(), 20);
    launch(changed, changed);
    launch(changed, changed);
    std::vector<int> gone(20);
    std::iota(gone.begin(), gone.end(), 0);
    EXPECT_TRUE(held(gone).empty());
    const std::set<int> keptNow = held(changed);
    EXPECT_GE(keptNow.size(), 18u);
    for (int n : kept) {
        if (n >= 20) {
            EXPECT_TRUE(keptNow.count(n)) << n << " was kept for the library and is still in it";
        }
    }
    EXPECT_EQ(launch(changed, std::vector<int>(changed.rbegin(), changed.rend())), keptNow);
}

// A detailed photo's 360-px thumbnail is stored in a few tens of kB and
// comes back within a few levels of what was rendered.
class ThumbnailEntryFidelity : public testing::TestWithParam<const char*> {};

TEST_P(ThumbnailEntryFidelity, IsSmallAndComesBackAsRendered) {
    cv::Mat photo = cv::imread(test::fixture(GetParam()).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    const double scale = 360.0 / std::max(photo.cols, photo.rows);
    cv::Mat small, rgba;
    cv::resize(photo, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::cvtColor(small, rgba, cv::COLOR_BGR2RGBA);
    Bitmap8 rendered{std::vector<uint8_t>(rgba.data, rgba.data + rgba.total() * 4), rgba.cols, rgba.rows};
    ThumbnailCache cache(test::freshFolder("fidelity"));
    const std::string key = keyNumbered(5);
    ASSERT_TRUE(cache.write(key, {rendered, {double(photo.cols), double(photo.rows)}, false}));
    const auto entry = cache.read(key, false);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->bitmap.width, rendered.width);
    ASSERT_EQ(entry->bitmap.height, rendered.height);
    double difference = 0;
    for (size_t i = 0; i < rendered.data.size(); ++i)
        difference += std::abs(int(rendered.data[i]) - int(entry->bitmap.data[i]));
    difference /= double(rendered.width * rendered.height * 3);
    const uint64_t bytes = fs::file_size(cache.entryFile(key));
    RecordProperty("bytes", std::to_string(bytes));
    RecordProperty("mean_difference", std::to_string(difference));
    std::printf("%s: %llu bytes, mean difference %.3f levels\n", GetParam(), (unsigned long long)bytes, difference);
    EXPECT_LE(bytes, 36u * 1024);
    EXPECT_LE(difference, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Photos, ThumbnailEntryFidelity,
                         testing::Values("EveningGlow_2560x1600.jpg", "gowebp_source.jpg", "flower.jpg",
                                         "motorola_xt912_gdepth.jpg", "astronaut.png"));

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
        writeJpeg(folder / (std::string("p").append(std::to_string(i)).append(".jpg")), cv::Scalar(60 + 10 * i, 120, 180), 320, 240);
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
        writeJpeg(folder / (std::string("c").append(std::to_string(i)).append(".jpg")), cv::Scalar(60 + 10 * i, 120, 180), 320, 240);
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
