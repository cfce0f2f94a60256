/*
 * Checks what the .cube parser accepts, how it orders entries and how it fails. Text cases go
 * straight to parseCubeText and are reduced by outcome to one string, so that a single table
 * covers successes and rejections. File cases go through parseCubeFile, the damaged ones written
 * into a fresh folder first. Two kinds of failure are kept apart: content that is no LUT raises
 * VxError with invalidCube, while a file that can't be read raises filesystem_error.
 */
#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/image/CubeFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace kesto;
namespace fs = std::filesystem;

namespace {

// The corners of an identity cube, red changing fastest. Each line is six characters long, which
// the cases rely on: substr(6) drops the first entry and substr(0, 42) keeps the first seven.
const std::string eightEntries = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// The code-2 error with its fixed message, or a description of what happened.
std::string outcome(std::string_view text) {
    // Only VxError is turned into text; another exception leaves the function and fails the test.
    try {
        const ColorCube cube = LUTBuilder::parseCubeText(text);
        return "size " + std::to_string(cube.size);
    } catch (const VxError& e) {
        EXPECT_EQ(e.code(), ErrorCode::invalidCube);
        EXPECT_EQ(e.message(), "Not a valid 3D .cube LUT");
        // A bare "invalid" in the table therefore also states that the error carried no detail.
        return e.detail().empty() ? "invalid" : "invalid: " + e.detail();
    }
}

struct TextCase {
    const char* name;
    // A std::string rather than a C string, because one case holds NUL bytes. That case passes its
    // length, 14 + 4 = 18, or the text would end at the first NUL.
    std::string text;
    const char* expected;
};

class CubeFileText : public ::testing::TestWithParam<TextCase> {};

} // namespace

TEST_P(CubeFileText, AcceptsOrRejects) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// Only lines of exactly three numbers count as entries, and their total must be the size cubed. So
// "nan 0 0" is skipped and leaves seven entries, a plain "invalid", while "inf" is read as a
// number and refused for its value. 3e38 still fits a float, so it is refused for its magnitude,
// whereas ±16 is kept. In the odd newlines case the literal is split after \x0c, since the digits
// that follow would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, CubeFileText,
    ::testing::Values(
        TextCase{"plain", "LUT_3D_SIZE 2\n" + eightEntries, "size 2"},
        TextCase{"lowerCaseKeyword", "lut_3d_size 2\n" + eightEntries, "size 2"},
        TextCase{"keywordsCommentsAndBlankLines",
                 "# made by hand\nTITLE \"x\"\n\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE  2 \n" + eightEntries,
                 "size 2"},
        TextCase{"crlfTabsAndOddNewlines",
                 "LUT_3D_SIZE 2\r\n0\t0 0\r\n1 0\t\t0\r\n0 1 0\x0b 1 1 0\x0c"
                 "0 0 1\xc2\x85 1 0 1\xe2\x80\xa8 0 1 1\xe2\x80\xa9\t1 1 1\xc2\xa0\n",
                 "size 2"},
        TextCase{"byteOrderMark", "\xef\xbb\xbfLUT_3D_SIZE 2\n" + eightEntries, "size 2"},
        TextCase{"sizeAfterData", eightEntries + "LUT_3D_SIZE 2\n", "size 2"},
        TextCase{"laterSizeWins", "LUT_3D_SIZE 3\nLUT_3D_SIZE 2\n" + eightEntries, "size 2"},
        TextCase{"trailingCommentOnDataLine", "LUT_3D_SIZE 2\n0 0 0 # black\n" + eightEntries.substr(6), "size 2"},
        TextCase{"exponentsAndLeadingPoints",
                 "LUT_3D_SIZE 2\n0 0 0\n1e0 .0 0\n0 +1 -0\n1 1 0\n0 0 1.\n1 0 1\n0 1 1\n1E-0 1 1\n", "size 2"},
        TextCase{"twoAndFourNumbersIgnored", "LUT_3D_SIZE 2\n0.5 0.5\n0 0 0 0\n" + eightEntries, "size 2"},
        TextCase{"tabAfterKeyword", "LUT_3D_SIZE\t2\n" + eightEntries, "invalid"},
        TextCase{"decimalSize", "LUT_3D_SIZE 2.0\n" + eightEntries, "invalid"},
        TextCase{"sizeOne", "LUT_3D_SIZE 1\n0 0 0\n", "invalid"},
        TextCase{"oneDimensional", "LUT_1D_SIZE 8\n" + eightEntries, "invalid"},
        TextCase{"tooFewEntries", "LUT_3D_SIZE 2\n" + eightEntries.substr(6), "invalid"},
        TextCase{"tooManyEntries", "LUT_3D_SIZE 2\n" + eightEntries + "1 1 1\n", "invalid"},
        TextCase{"noSize", eightEntries, "invalid"},
        TextCase{"empty", "", "invalid"},
        TextCase{"negativeSize", "LUT_3D_SIZE -2\n" + eightEntries, "invalid"},
        TextCase{"hugeSize", "LUT_3D_SIZE 9999999999999\n" + eightEntries, "invalid"},
        TextCase{"sizeAboveCap", "LUT_3D_SIZE 257\n" + eightEntries, "invalid"},
        TextCase{"hugeFiniteValues", "LUT_3D_SIZE 2\n1e38 -1e38 3e38\n" + eightEntries.substr(6),
                 "invalid: its values can't be colours"},
        TextCase{"infinity", "LUT_3D_SIZE 2\n" + eightEntries.substr(0, 42) + "1 inf 1\n",
                 "invalid: its values can't be colours"},
        TextCase{"notANumber", "LUT_3D_SIZE 2\nnan 0 0\n" + eightEntries.substr(6), "invalid"}, // "nan" is no number
        TextCase{"wideRangeKept", "LUT_3D_SIZE 2\n-16 0 16\n" + eightEntries.substr(6), "size 2"},
        TextCase{"nulBytes", std::string("LUT_3D_SIZE 2\n\0\0\0\n", 18) + eightEntries, "size 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CubeFile, EntriesKeepFileOrderAndValues) {
    const ColorCube cube = LUTBuilder::parseCubeText("LUT_3D_SIZE 2\n-0.5 0 2\n" + eightEntries.substr(6));
    EXPECT_EQ(cube.entry(0, 0, 0), (std::array<float, 4>{-0.5f, 0, 2, 1})); // not clamped
    // The arguments are red, green, blue: the file's second line is (1, 0, 0) and its fifth is (0,
    // 0, 1). The fourth float, 1, is added by the parser.
    EXPECT_EQ(cube.entry(1, 0, 0), (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(cube.entry(0, 0, 1), (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(CubeFile, RealLutMapsGreyRampsPlausibly) {
    const ColorCube cube = LUTBuilder::parseCubeFile(test::fixture("teal_lows_orange_highs_33.cube"));
    ASSERT_EQ(cube.size, 33);
    double previous = -1;
    // With 33 grid points v falls at 1.6n, so only every fifth step hits the grid and the others
    // test the interpolation.
    for (int n = 0; n <= 20; ++n) {
        const double v = n / 20.0;
        const RGB c = cube.lookup(v, v, v);
        const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
        EXPECT_GE(luma, previous - 1e-3) << v; // tone order survives
        EXPECT_NEAR(luma, v, 0.2) << v;
        previous = luma;
    }
    // Teal shadows, orange highlights.
    const RGB low = cube.lookup(0.25, 0.25, 0.25), high = cube.lookup(0.8, 0.8, 0.8);
    EXPECT_GT(low.b, low.r);
    EXPECT_GT(high.r, high.b);
}

TEST(CubeFile, HostileFilesFailCleanly) {
    const fs::path folder = test::freshFolder("cube");
    const std::string real = *readFile(test::fixture("teal_lows_orange_highs_33.cube"));

    // Checks the code only. An exception of another type is not caught, so a reading error in
    // place of invalidCube fails the test.
    const auto expectInvalid = [](const fs::path& path) {
        try {
            LUTBuilder::parseCubeFile(path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const VxError& e) {
            EXPECT_EQ(e.code(), ErrorCode::invalidCube) << path;
        }
    };

    ASSERT_TRUE(writeFileAtomically(folder / "truncated.cube", real.substr(0, real.size() / 2)));
    expectInvalid(folder / "truncated.cube");
    // Cut inside the last line, leaving two numbers of it: one entry short.
    ASSERT_TRUE(writeFileAtomically(folder / "cut.cube", real.substr(0, real.size() - 12)));
    // Two numbers don't make an entry, so the count is one below the 33³ = 35,937 needed.
    expectInvalid(folder / "cut.cube");

    // Larger than the cap: refused before reading (sparse, so cheap to make).
    {
        // The inner block closes the stream, so the header is on disk before the file is resized.
        std::ofstream big(folder / "big.cube");
        big << "LUT_3D_SIZE 2\n";
    }
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(folder / "big.cube", LUTBuilder::maxCubeFileBytes + 1);
    expectInvalid(folder / "big.cube");
    // Parsed again for the detail text, which expectInvalid doesn't look at. If nothing were
    // thrown here, the call above would already have reported it.
    try {
        LUTBuilder::parseCubeFile(folder / "big.cube");
    } catch (const VxError& e) {
        EXPECT_EQ(e.detail(), "the file is larger than 64 MB"); // says why, not just "no LUT"
    }

    // A folder counts as an invalid cube, unlike a missing path, which is a filesystem error.
    fs::create_directory(folder / "folder.cube");
    expectInvalid(folder / "folder.cube");

    EXPECT_THROW(LUTBuilder::parseCubeFile(folder / "missing.cube"), fs::filesystem_error);

    // Random bytes: either not UTF-8 (a reading error) or not a LUT.
    std::mt19937 random(7);
    // The fixed seed makes the same bytes on each run, so a failing round can be repeated. Each
    // round overwrites the same file.
    for (int round = 0; round < 8; ++round) {
        std::string junk(4096, '\0');
        for (char& c : junk) c = char(random());
        ASSERT_TRUE(writeFileAtomically(folder / "junk.cube", junk));
        try {
            LUTBuilder::parseCubeFile(folder / "junk.cube");
            ADD_FAILURE() << "junk accepted";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
        } catch (const VxError& e) {
            EXPECT_EQ(e.code(), ErrorCode::invalidCube);
        }
    }
}
