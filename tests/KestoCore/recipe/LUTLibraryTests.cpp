#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/recipe/AppPaths.h"
#include "KestoCore/recipe/LUTLibrary.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

size_t entryCount(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::string smallCube() {
    std::string text = "TITLE \"tiny\"\nLUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
    return text;
}

} // namespace

TEST(LUTLibrary, FolderLivesInTheSupportFolder) {
    EXPECT_EQ(LUTLibrary::directory(), AppPaths::support() / "LUTs");
    EXPECT_TRUE(fs::is_directory(LUTLibrary::directory()));
    EXPECT_EQ(&LUTLibrary::directory(), &LUTLibrary::directory());
    // The test run keeps the support folder inside its temporary root.
    EXPECT_EQ(LUTLibrary::directory().string().rfind(test::temporaryRoot().string(), 0), 0u);
}

TEST(LUTLibrary, ImportingTwiceMakesTwoByteForByteCopies) {
    const fs::path folder = test::freshFolder("luts");
    const fs::path source = test::fixture("teal_lows_orange_highs_33.cube");
    const fs::path first = LUTLibrary::importCube(source, folder);
    const fs::path second = LUTLibrary::importCube(source, folder);

    const std::regex form("[0-9A-F]{8}-teal_lows_orange_highs_33\\.cube");
    EXPECT_TRUE(std::regex_match(first.filename().string(), form)) << first;
    EXPECT_TRUE(std::regex_match(second.filename().string(), form)) << second;
    EXPECT_NE(first.filename().string().substr(0, 8), second.filename().string().substr(0, 8));
    EXPECT_EQ(first.parent_path(), folder);
    EXPECT_EQ(readFile(first), readFile(source));
    EXPECT_EQ(readFile(second), readFile(source));
    EXPECT_EQ(entryCount(folder), 2u);  // no temporary files left
}

TEST(LUTLibrary, ImportIntoTheLibraryFolder) {
    const fs::path source = test::freshFolder("src") / "Tiny.cube";
    ASSERT_TRUE(writeFileAtomically(source, smallCube()));
    const fs::path copy = LUTLibrary::importCube(source);
    EXPECT_EQ(copy.parent_path(), LUTLibrary::directory());
    EXPECT_EQ(copy.filename().string().substr(8), "-Tiny.cube");
    EXPECT_EQ(readFile(copy), smallCube());
}

TEST(LUTLibrary, ANonLUTLeavesTheFolderUnchanged) {
    const fs::path folder = test::freshFolder("luts");
    const fs::path sources = test::freshFolder("src");
    ASSERT_TRUE(writeFileAtomically(sources / "notes.cube", "Just some text.\nNot a LUT at all.\n"));
    ASSERT_TRUE(writeFileAtomically(sources / "oned.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"));
    ASSERT_TRUE(writeFileAtomically(sources / "short.cube", "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n"));
    for (const char* name : {"notes.cube", "oned.cube", "short.cube"}) {
        try {
            LUTLibrary::importCube(sources / name, folder);
            ADD_FAILURE() << name << " was imported";
        } catch (const VxError& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalidCube) << name;
            EXPECT_EQ(error.message(), "Not a valid 3D .cube LUT");
        }
    }
    EXPECT_THROW(LUTLibrary::importCube(sources / "missing.cube", folder), fs::filesystem_error);
    EXPECT_THROW(LUTLibrary::importCube(sources, folder), std::exception);  // a folder
    EXPECT_EQ(entryCount(folder), 0u);
}

TEST(LUTLibrary, CopyFailureIsThrownAndNothingIsLeft) {
    const fs::path source = test::freshFolder("src") / "Tiny.cube";
    ASSERT_TRUE(writeFileAtomically(source, smallCube()));
    EXPECT_THROW(LUTLibrary::importCube(source, test::freshFolder("luts") / "missing"), fs::filesystem_error);
}

TEST(LUTLibrary, OnlyRegularFilesAreRead) {
    // Devices and pipes are refused at once instead of being read forever.
    const fs::path folder = test::freshFolder("luts");
    const fs::path fifo = test::freshFolder("fifo") / "pipe.cube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& source : {fs::path("/dev/zero"), fifo}) {
        try {
            LUTLibrary::importCube(source, folder);
            ADD_FAILURE() << source << " was imported";
        } catch (const VxError& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalidCube) << source;
        }
    }
    EXPECT_EQ(entryCount(folder), 0u);
}

// A stored copy is shown by the name the user chose: the "<8 hex digits>-"
// put before it on import goes, and nothing else of a name does.
TEST(LUTLibrary, ShownNamesDropOnlyTheStoredPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"/x/LUTs/EAD13E96-teal_lows_orange_highs_33.cube", "teal_lows_orange_highs_33.cube"},
        {"/x/LUTs/0a1b2c3d-Film-Stock.cube", "Film-Stock.cube"},
        {"/x/Film Stock 01.cube", "Film Stock 01.cube"},
        {"/x/EAD13E9X-teal.cube", "EAD13E9X-teal.cube"},
        {"/x/EAD13E96-", "EAD13E96-"},
        {"/x/EAD13E96_teal.cube", "EAD13E96_teal.cube"},
    };
    for (const auto& [path, shown] : cases) EXPECT_EQ(kesto::LUTLibrary::shownName(path), shown) << path;
}
