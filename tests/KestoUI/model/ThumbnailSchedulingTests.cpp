// Imports and thumbnails beside long work on the background queue, what a
// failed import says, and what finished thumbnails cost the event loop.

#include "ModelTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <future>

using namespace kesto;
using namespace kesto::ui;
namespace fs = std::filesystem;

namespace {

void tinyJpeg(const fs::path& file, int shade = 90) {
    fs::create_directories(file.parent_path());
    cv::imwrite(file.string(), cv::Mat(12, 16, CV_8UC3, cv::Scalar(40, shade, 160)));
}

fs::path folderOf(const std::string& name, int count) {
    const fs::path folder = test::freshFolder(name);
    for (int i = 0; i < count; ++i)
        tinyJpeg(folder / std::string("p").append(std::to_string(1000 + i)).append(".jpg"), 10 + i);
    return folder;
}

// A long job on the model's background queue, as a batch export is. Opens
// when it goes (declared after the model, it goes first), so that a failed
// assertion never leaves the queue blocked while the model closes.
class BusyBackground {
public:
    explicit BusyBackground(AppModel& model) {
        model.service().background().async([gate = future_] { gate.wait(); });
    }
    ~BusyBackground() { open(); }
    void open() {
        if (!opened_) promise_.set_value();
        opened_ = true;
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
    bool opened_ = false;
};

bool allHaveThumbnails(const AppModel& model) {
    for (const PhotoRef& photo : model.photos())
        if (!photo->thumbnail()) return false;
    return !model.photos().empty();
}

} // namespace

TEST(ThumbnailScheduling, AnImportAndTheThumbnailsOnScreenLandWhileALongJobHoldsTheBackgroundQueue) {
    const fs::path folder = folderOf("beside-export", 6);
    for (const bool libraryEmpty : {true, false}) {
        SCOPED_TRACE(libraryEmpty ? "into an empty library" : "beside a current photo");
        test::ModelFixture m;
        m->ephemeralLibrary = true;
        if (!libraryEmpty) {
            m->open({test::copyInto(test::samplePhoto(), test::freshFolder("beside-export-current"))});
            ASSERT_TRUE(test::settle(*m.model));
        }
        const size_t before = m->photos().size();
        BusyBackground busy(*m.model);
        m->openInBackground({folder});
        ASSERT_TRUE(test::waitFor([&] { return m->photos().size() == before + 6; }));
        // The rows on screen get their thumbnails too, though the first
        // photo made current cannot load before the long job ends.
        m->showThumbnails(m->photos());
        ASSERT_TRUE(test::waitFor([&] { return allHaveThumbnails(*m.model); }));
        busy.open();
        ASSERT_TRUE(test::settle(*m.model));
        EXPECT_TRUE(m->preview());
    }
}

struct FailedImport {
    const char* name;
    std::vector<std::string> paths; // relative to a folder holding "a.jpg", "folder/b.jpg" and "notes.txt"
    bool background;
    size_t photos;
    std::string message; // the start of what the strip says
};

class ImportProblems : public testing::TestWithParam<FailedImport> {};

TEST_P(ImportProblems, AreSaidInTheStrip) {
    const FailedImport& c = GetParam();
    const fs::path root = test::freshFolder("problems");
    tinyJpeg(root / "a.jpg");
    tinyJpeg(root / "folder" / "b.jpg");
    std::ofstream(root / "notes.txt") << "not a photo";
    std::vector<fs::path> urls;
    for (const std::string& path : c.paths) urls.push_back(root / path);
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    if (c.background)
        m->openInBackground(urls);
    else
        m->open(urls);
    ASSERT_TRUE(test::settle(*m.model));
    EXPECT_EQ(m->photos().size(), c.photos);
    if (c.message.empty()) {
        EXPECT_FALSE(m->exportMessage());
    } else {
        ASSERT_TRUE(m->exportMessage());
        EXPECT_EQ(m->exportMessage()->substr(0, c.message.size()), c.message) << *m->exportMessage();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportProblems,
    testing::Values(
        FailedImport{"MissingFolderInTheBackground", {"gone"}, true, 0, "Couldn't import gone: it is not there."},
        FailedImport{"MissingFolder", {"gone"}, false, 0, "Couldn't import gone: it is not there."},
        FailedImport{"OneOfSeveral", {"a.jpg", "gone", "folder"}, true, 2, "Couldn't import gone"},
        FailedImport{"TwoMissing", {"gone", "lost"}, true, 0, "Couldn't import gone: it is not there. 1 more"},
        // A missing photo is taken: its row then says why it cannot be read.
        FailedImport{"MissingPhotoIsTaken", {"gone.jpg"}, true, 1, ""},
        FailedImport{"OtherFilesStaySilent", {"a.jpg", "folder", "notes.txt"}, true, 2, ""}),
    [](const testing::TestParamInfo<FailedImport>& info) { return std::string(info.param.name); });

TEST(ThumbnailScheduling, FinishedThumbnailsDoNotPostACallEachToTheModel) {
    constexpr int count = 150;
    const fs::path folder = folderOf("posts", count);
    test::ModelFixture m;
    m->ephemeralLibrary = true;
    m->setThumbnailCache(nullptr);
    struct CallCounter : QObject {
        int calls = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MetaCall) ++calls;
            return false;
        }
    } counter;
    m->open({folder});
    m.model->installEventFilter(&counter);
    ASSERT_TRUE(test::settle(*m.model));
    m.model->removeEventFilter(&counter);
    ASSERT_TRUE(allHaveThumbnails(*m.model));
    // The current photo's loading and analysis post a handful; the
    // thumbnails add a few at most, however many there are.
    EXPECT_LT(counter.calls, count / 3);
}
