/*
 * Covers loadSamplePhotos, which copies sample photos into the "Sample Photos" folder under a
 * model's support folder and opens the copies in its library. The tests call it with no source,
 * with folders they fill themselves and with the default source, then look at both the files on
 * disk and the library. The second test is one long sequence: each later load depends on the
 * files, selection and first photo id left by the load before it.
 */
#include "SheetTestSupport.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/render/PhotoFormats.h"

#include <gtest/gtest.h>

#include <set>

using namespace kesto;
using namespace kesto::ui;
using kesto::test::SheetModel;
namespace fs = std::filesystem;

namespace {

// A set, because directory_iterator gives entries in no fixed order. It throws if the folder
// doesn't exist, so a load that created nothing fails here.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Keeps the library's order and any repeats, so a comparison checks both as well as the names.
std::vector<std::string> libraryNames(AppModel& model) {
    std::vector<std::string> names;
    for (const PhotoRef& photo : model.photos()) names.push_back(photo->url.filename());
    return names;
}

} // namespace

TEST(SamplePhotos, MissingSamplesOnlySaySo) {
    SheetModel model;
    // Earlier notes are put in first to show that the message replaces them instead of joining
    // them.
    model->setNotes({"an earlier note", "another"});
    model->loadSamplePhotos(std::nullopt);
    EXPECT_EQ(model->notes(), std::vector<std::string>{"The sample photos aren't included in this build."});
    EXPECT_TRUE(model->photos().empty());
    EXPECT_FALSE(fs::exists(model.support / "Sample Photos"));
}

TEST(SamplePhotos, CopiedOnceAndNeverOverwritten) {
    SheetModel model;
    const fs::path source = test::freshFolder("samples");
    // Written out of order and with one capital extension: the library must still come out sorted,
    // and a.JPG must count as a photo.
    for (const char* name : {"b.jpg", "a.JPG", "c.png"}) fs::copy_file(test::shippedSample(), source / name);
    ASSERT_TRUE(writeFileAtomically(source / "notes.txt", "not a photo"));
    const fs::path target = model.support / "Sample Photos";

    model->loadSamplePhotos(source);
    EXPECT_EQ(namesIn(target), (std::set<std::string>{"a.JPG", "b.jpg", "c.png"}));
    EXPECT_EQ(libraryNames(*model), (std::vector<std::string>{"a.JPG", "b.jpg", "c.png"}));
    ASSERT_TRUE(model->current());
    EXPECT_EQ(model->current()->url.filename(), "a.JPG");
    // The id tells a reused library entry from a new one with the same file name, which the name
    // alone couldn't.
    const auto firstID = model->current()->id;

    // The user edited one copy, deleted another, added a photo of their own
    // and left a link where a sample would go: only the deleted one returns.
    ASSERT_TRUE(writeFileAtomically(target / "b.jpg", "the user's own bytes"));
    fs::remove(target / "c.png");
    ASSERT_TRUE(writeFileAtomically(target / "mine.jpg", "the user's photo"));
    fs::copy_file(test::shippedSample(), source / "d.jpg");
    // Nothing is ever created at this path, so the link dangles. fs::exists follows links and
    // would call the name d.jpg free, and a plain write there would create the file elsewhere.
    const fs::path elsewhere = test::freshFolder("elsewhere") / "d.jpg";
    fs::create_symlink(elsewhere, target / "d.jpg");

    // Moves the selection to b.jpg, so that finding the first sample current after the load proves
    // it was selected again.
    model->select(model->photos()[1]->id);
    model->loadSamplePhotos(source);
    EXPECT_EQ(readFile(target / "b.jpg"), "the user's own bytes");
    EXPECT_EQ(readFile(target / "c.png"), readFile(source / "c.png"));
    EXPECT_EQ(readFile(target / "mine.jpg"), "the user's photo");
    EXPECT_TRUE(fs::is_symlink(target / "d.jpg"));
    EXPECT_FALSE(fs::exists(elsewhere)) << "a link in the way is not followed";
    // mine.jpg is missing because only names found in the source are opened, and b.jpg isn't
    // listed twice.
    EXPECT_EQ(libraryNames(*model), (std::vector<std::string>{"a.JPG", "b.jpg", "c.png", "d.jpg"}));
    EXPECT_EQ(model->current()->id, firstID) << "the first sample is selected again";
    EXPECT_EQ(model->selection(), std::set<Uuid>{firstID});

    // A source without photos still selects the earlier first sample.
    model->select(model->photos()[2]->id);
    model->loadSamplePhotos(test::freshFolder("empty"));
    EXPECT_EQ(model->photos().size(), 4u);
    EXPECT_EQ(model->current()->id, firstID);
}

TEST(SamplePhotos, ShippedSamplesHoldAPortraitALandscapeAndARawFile) {
    const auto folder = AppModel::samplePhotosFolder();
    ASSERT_TRUE(folder);
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(*folder))
        if (PhotoFormats::isPhoto(entry.path())) photos.push_back(entry.path());
    EXPECT_GE(photos.size(), 3u);
    EXPECT_TRUE(std::any_of(photos.begin(), photos.end(), [](const fs::path& p) { return PhotoFormats::isRAW(p); }));
    for (const char* name : {"portrait-astronaut.png", "boats-at-dusk.jpg", "README.md"})
        EXPECT_TRUE(fs::exists(*folder / name)) << name;

    SheetModel model;
    model->loadSamplePhotos();
    // Each file that isPhoto accepts is loaded once; README.md shows that the folder holds other
    // files too.
    EXPECT_EQ(model->photos().size(), photos.size());
    ASSERT_TRUE(model->current());
    EXPECT_EQ(model->current()->url.filename(), "boats-at-dusk.jpg");
    // The library opens the copy in the support folder, not the shipped original.
    EXPECT_EQ(model->current()->url.parent_path(), model.support / "Sample Photos");
}
