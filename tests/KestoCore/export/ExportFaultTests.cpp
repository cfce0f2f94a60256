// Exports that meet trouble: what is in the way of the name, a file-size
// limit, a picture larger than its format holds, and the temporary files of
// a writer that was killed.
#include "KestoCore/base/Error.h"
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/render/Renderer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kesto {
namespace {

namespace fs = std::filesystem;

Image grey(int w, int h) { return Image::filled(w, h, cv::Scalar(0.4, 0.4, 0.4, 1)); }

ExportSettings settingsFor(ExportFormat format) {
    ExportSettings s;
    s.format = format;
    return s;
}

std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const VxError& error) {
        return error.message();
    }
    return "no error";
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(ExportFaults, EachFailureSaysWhatHappened) {
    const fs::path folder = test::freshFolder("faults");
    std::ofstream(folder / "taken.png") << "mine";
    fs::create_symlink(folder / "elsewhere.png", folder / "planted.png");
    fs::create_directory(folder / "folder.png");
    const ExportSettings png = settingsFor(ExportFormat::png);
    struct Case {
        fs::path target;
        Image image;
        ExportFormat format;
        std::string message;
    };
    const std::vector<Case> cases{
        {folder / "taken.png", grey(8, 8), ExportFormat::png,
         "Couldn't save taken.png: a file with that name already exists"},
        {folder / "planted.png", grey(8, 8), ExportFormat::png,
         "Couldn't save planted.png: a link with that name is in the way"},
        {folder / "folder.png", grey(8, 8), ExportFormat::png,
         "Couldn't save folder.png: a folder with that name is in the way"},
        {"/dev/null", grey(8, 8), ExportFormat::png, "Couldn't save null: something that is not a file has that name"},
        {folder / "wide.jpg", grey(65501, 1), ExportFormat::jpeg,
         "Couldn't save wide.jpg: JPEG holds at most 65,500 pixels a side"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] { writeExport(c.image, c.target, settingsFor(c.format), ExportMetadata()); }),
                  c.message);
    EXPECT_EQ(std::ifstream(folder / "taken.png").get(), 'm');
    EXPECT_FALSE(fs::exists(folder / "elsewhere.png"));
}

// Past a file-size limit the kernel would end the process with SIGXFSZ;
// the export reports the failed write instead.
TEST(ExportFaults, FileSizeLimitIsAnErrorNotADeath) {
    const fs::path folder = test::freshFolder("limit");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Image noise(300, 200);
    cv::randu(noise.mat(), cv::Scalar::all(0), cv::Scalar::all(1));
    const std::string message = messageOf([&] {
        writeExportInFolder(noise, folder, "big", settingsFor(ExportFormat::tiff), ExportMetadata());
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, "Couldn't save big.tiff: the file is larger than this system allows");
    EXPECT_TRUE(namesIn(folder).empty());
}

// A photo whose header says it is too wide for JPEG is refused before it is
// decoded (a decode budget of one byte would refuse the decode itself).
TEST(ExportFaults, TooWideForTheFormatIsFoundFromTheHeader) {
    const fs::path folder = test::freshFolder("wide");
    const auto png = codecs::encodePng(cv::Mat(2, 65520, CV_8UC3, cv::Scalar(90, 90, 90)), {});
    ASSERT_TRUE(png);
    std::ofstream(folder / "pano.png", std::ios::binary) << *png;
    Renderer renderer;
    const uint64_t previous = codecs::setDecodeMemoryBudget(1);
    const std::string message = messageOf([&] {
        Exporter::exportPhoto(folder / "pano.png", {}, std::nullopt, settingsFor(ExportFormat::jpeg), folder, renderer);
    });
    codecs::setDecodeMemoryBudget(previous);
    EXPECT_EQ(message, "Couldn't save pano-vx.jpg: JPEG holds at most 65,500 pixels a side");
}

// An export that cannot be what the recipe and settings ask for fails with
// its reason and writes nothing: a LUT that is no colour table (written
// before such files were refused at import), a watermark logo that is no
// picture.
TEST(ExportFaults, APictureOtherThanAskedIsNeverReportedDone) {
    const fs::path folder = test::freshFolder("not-as-asked");
    const auto png = codecs::encodePng(cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 120, 150)), {});
    ASSERT_TRUE(png);
    std::ofstream(folder / "photo.png", std::ios::binary) << *png;
    std::ofstream(folder / "wild.cube") << "LUT_3D_SIZE 2\n1e38 -1e38 3e38\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    std::ofstream(folder / "logo.png") << "not a picture";
    const fs::path out = test::freshFolder("not-as-asked-out");
    Renderer renderer;

    EditRecipe wild;
    wild.lutPath = (folder / "wild.cube").string();
    wild.lutAmount = 100;
    EXPECT_EQ(messageOf([&] {
                  Exporter::exportPhoto(folder / "photo.png", wild, std::nullopt, settingsFor(ExportFormat::png), out,
                                        renderer);
              }),
              "Couldn't save photo.png: its LUT file can't be used: its values can't be colours");
    wild.lutAmount = 0; // a LUT at nothing asks for nothing
    EXPECT_NE(messageOf([&] {
                  Exporter::exportPhoto(folder / "photo.png", wild, std::nullopt, settingsFor(ExportFormat::png), out,
                                        renderer);
              }),
              "Couldn't save photo.png: its LUT file can't be used: its values can't be colours");
    fs::remove_all(out);
    fs::create_directories(out);

    ExportSettings marked = settingsFor(ExportFormat::png);
    marked.watermark = true;
    marked.watermarkPath = (folder / "logo.png").string();
    EXPECT_EQ(messageOf([&] { Exporter::exportPhoto(folder / "photo.png", {}, std::nullopt, marked, out, renderer); }),
              "Couldn't save photo.png: the watermark logo can't be drawn (it isn't a picture)");
    EXPECT_TRUE(namesIn(out).empty());
}

// The hidden temporary files of a writer killed mid-export are swept by the
// next export into the folder; a file still being written (locked) and
// anything not of our naming stay.
TEST(ExportFaults, StaleTemporaryFilesAreSwept) {
    const fs::path folder = test::freshFolder("sweep");
    const std::vector<std::string> stale{".photo.jpg.0123456789ab.part", ".photo-2.png.ffffffffffff.part"};
    for (const std::string& name : stale) std::ofstream(folder / name) << "half a file";
    const std::set<std::string> kept{".photo.jpg.part", ".photo.jpg.0123456789AB.part", "notes.txt",
                                     ".link.jpg.000000000000.part", ".busy.jpg.abcdefabcdef.part"};
    for (const std::string& name : kept)
        if (name.find("link") == std::string::npos) std::ofstream(folder / name) << "keep";
    fs::create_symlink(folder / "notes.txt", folder / ".link.jpg.000000000000.part");
    const int busy = ::open((folder / ".busy.jpg.abcdefabcdef.part").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    const fs::path written =
        writeExportInFolder(grey(16, 16), folder, "photo", settingsFor(ExportFormat::png), ExportMetadata());
    ::close(busy);
    std::set<std::string> expected = kept;
    expected.insert(written.filename().string());
    EXPECT_EQ(namesIn(folder), expected);
    EXPECT_EQ(codecs::sweepStaleParts(folder), 1); // the busy one, now free
}

} // namespace
} // namespace kesto
