#include "support/FuzzReplay.h"

namespace {

class EngineFuzzCases : public testing::TestWithParam<kesto::fuzz::NamedTarget> {};

TEST_P(EngineFuzzCases, EveryKeptInputReads) { kesto::test::replayFuzzCases(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, EngineFuzzCases, testing::ValuesIn(kesto::fuzz::coreTargets().begin(),
                                                                      kesto::fuzz::coreTargets().end()),
                         kesto::test::fuzzTargetName);
INSTANTIATE_TEST_SUITE_P(WideTargets, EngineFuzzCases, testing::ValuesIn(kesto::fuzz::wideTargets().begin(),
                                                                          kesto::fuzz::wideTargets().end()),
                         kesto::test::fuzzTargetName);

} // namespace

// The faults the kept cases stand for, as plain expectations.
#include "KestoCore/platform/metadata/AuxiliaryImages.h"

namespace {

TEST(FuzzFindings, XmpPropertyAtTheStartOfThePacketReads) {
    using kesto::metadata::xmpProperty;
    // The name opens the packet: nothing stands before it to look at.
    EXPECT_EQ(xmpProperty("xmpNote:HasExtendedXMP=\"0123456789ABCDEF\"", "xmpNote:HasExtendedXMP"),
              "0123456789ABCDEF");
    EXPECT_EQ(xmpProperty("GDepth:Data", "GDepth:Data"), std::nullopt);
    EXPECT_EQ(xmpProperty("<GDepth:Far>20</GDepth:Far>", "GDepth:Far"), "20");
}

} // namespace

namespace {

// A few hundred bytes whose embedded picture claims 16000 or 7000 pixels a
// side but holds the data of 8 x 8: no map, and no gigabyte spent finding out.
TEST(FuzzFindings, MapsWhosePictureDataRunOutAreNoMaps) {
    const std::filesystem::path folder = std::filesystem::path(ORVANE_FUZZ_CASES_DIR) / "jpeg-aux";
    for (const char* name : {"regression-depth-map-claims-16000-square.jpg", "regression-depth-map-claims-7000-square.jpg",
                             "regression-secondary-claims-16000-square.jpg", "regression-secondary-claims-7000-square.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(kesto::metadata::readJpegDepth(folder / name).has_value());
    }
    // The same forms whole still read.
    EXPECT_TRUE(kesto::metadata::readJpegDepth(folder / "lens-blur.jpg").has_value());
    EXPECT_TRUE(kesto::metadata::readJpegDepth(folder / "grey-secondary.jpg").has_value());
}

} // namespace

namespace {

// A depth container whose item lengths (2^63 and 2^63 + 2048) add up, wrapped
// round, to a tail inside the file sent the reader past the end of the bytes.
TEST(FuzzFindings, DepthContainerLengthsBeyondTheFileAreNoDepth) {
    const std::filesystem::path folder = std::filesystem::path(ORVANE_FUZZ_CASES_DIR) / "jpeg-aux";
    for (const char* name : {"regression-container-lengths-wrap-round.jpg", "regression-container-length-1e300.jpg"}) {
        SCOPED_TRACE(name);
        std::optional<kesto::metadata::DepthPicture> depth;
        EXPECT_NO_THROW(depth = kesto::metadata::readJpegDepth(folder / name));
        EXPECT_FALSE(depth.has_value());
    }
    EXPECT_TRUE(kesto::metadata::readJpegDepth(folder / "depth-container.jpg").has_value());
}

} // namespace

#include "support/TestSupport.h"

namespace {

std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Equal maps. A map whose coded data belongs to another picture (as in the
// kept cases whose large items all point at one small picture) decodes to
// whatever the decoder's memory held: of such a map only the size is the
// file's, and `settled` false compares only that.
bool same(const std::optional<cv::Mat>& a, const std::optional<cv::Mat>& b, bool settled) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->size() == b->size() && a->type() == b->type() && (!settled || cv::norm(*a, *b, cv::NORM_INF) == 0);
}

// The HEIF readers give the same from the bytes in memory (as the fuzz
// target reads them) as from the file (as the program does).
class HeifReadersFromMemory : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(HeifReadersFromMemory, ReadAsFromTheFile) {
    namespace metadata = kesto::metadata;
    const std::filesystem::path& file = GetParam();
    const std::vector<uint8_t> bytes = bytesOf(file);
    ASSERT_FALSE(bytes.empty());

    const auto depthFromFile = metadata::readHeifDepth(file);
    const auto depthFromBytes = metadata::readHeifDepth(bytes);
    ASSERT_EQ(depthFromFile.has_value(), depthFromBytes.has_value());
    if (depthFromFile) {
        const auto again = metadata::readHeifDepth(file);
        const bool settled = again && same(depthFromFile->values, again->values, true);
        EXPECT_TRUE(same(depthFromFile->values, depthFromBytes->values, settled));
        EXPECT_EQ(depthFromFile->encoding, depthFromBytes->encoding);
        EXPECT_EQ(depthFromFile->nearValue, depthFromBytes->nearValue);
        EXPECT_EQ(depthFromFile->farValue, depthFromBytes->farValue);
    }
    std::string typeFromFile, typeFromBytes;
    const auto gainFromFile = metadata::readHeifGainMap(file, &typeFromFile);
    const bool settled = same(gainFromFile, metadata::readHeifGainMap(file), true);
    EXPECT_TRUE(same(gainFromFile, metadata::readHeifGainMap(bytes, &typeFromBytes), settled));
    EXPECT_EQ(typeFromFile, typeFromBytes);
    const auto factsFromFile = metadata::readHeifColorFacts(file);
    const auto factsFromBytes = metadata::readHeifColorFacts(bytes);
    ASSERT_EQ(factsFromFile.has_value(), factsFromBytes.has_value());
    if (factsFromFile) {
        EXPECT_EQ(factsFromFile->hasGainMap, factsFromBytes->hasGainMap);
        EXPECT_EQ(factsFromFile->nclxTransfer, factsFromBytes->nclxTransfer);
        EXPECT_EQ(factsFromFile->iccCicpTransfer, factsFromBytes->iccCicpTransfer);
    }
    EXPECT_EQ(metadata::readHeifExif(file), metadata::readHeifExif(bytes));
    EXPECT_EQ(metadata::readHeifXmp(file), metadata::readHeifXmp(bytes));
}

INSTANTIATE_TEST_SUITE_P(Photos, HeifReadersFromMemory,
                         testing::Values(kesto::test::fixture("iphone13pro_portrait_depth_gainmap.heic"),
                                         kesto::test::fixture("samsung_s25ultra_gainmap.heic"),
                                         kesto::test::fixture("libheif_example.heic")));
INSTANTIATE_TEST_SUITE_P(KeptCases, HeifReadersFromMemory, testing::ValuesIn(kesto::test::fuzzCases("heif-aux")));

std::filesystem::path heifCase(const char* name) {
    return std::filesystem::path(ORVANE_FUZZ_CASES_DIR) / "heif-aux" / name;
}

// The kept HEIF cases are there to carry the fuzzer into the maps' decoding
// and their descriptions, which a phone photo cut short never reaches.
TEST(FuzzFindings, SmallHeifCasesReachTheMaps) {
    namespace metadata = kesto::metadata;
    const auto depth = metadata::readHeifDepth(heifCase("depth-z-gain-turned.heic"));
    ASSERT_TRUE(depth.has_value());
    EXPECT_EQ(depth->encoding, metadata::DepthEncoding::depthLinear);
    EXPECT_DOUBLE_EQ(depth->nearValue, 1.5);
    EXPECT_DOUBLE_EQ(depth->farValue, 5.0);
    EXPECT_EQ(depth->values.size(), cv::Size(64, 64));
    std::string type;
    EXPECT_TRUE(metadata::readHeifGainMap(heifCase("depth-z-gain-turned.heic"), &type).has_value());
    EXPECT_EQ(type, "urn:com:apple:photo:2020:aux:hdrgainmap");
    const auto facts = metadata::readHeifColorFacts(heifCase("depth-z-gain-turned.heic"));
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->hasGainMap);
    EXPECT_EQ(facts->nclxTransfer, 16);
    // A gain map announced only by the brand.
    const auto tmap = metadata::readHeifColorFacts(heifCase("tmap-brand.heic"));
    ASSERT_TRUE(tmap.has_value());
    EXPECT_TRUE(tmap->hasGainMap);
    const auto disparity = metadata::readHeifDepth(heifCase("depth-disparity.heic"));
    ASSERT_TRUE(disparity.has_value());
    EXPECT_EQ(disparity->encoding, metadata::DepthEncoding::disparity);
}

// A depth description whose type is a number outside libheif's enumeration
// (5, or one libheif left unset when the description broke off) was read as
// that enumeration: undefined, reported by UBSan. Any type but uniform Z is
// read as disparity.
TEST(FuzzFindings, DepthTypeOutsideTheEnumerationReadsAsDisparity) {
    for (const char* name : {"regression-depth-type-5.heic", "regression-depth-type-unset.heic"}) {
        SCOPED_TRACE(name);
        const auto depth = kesto::metadata::readHeifDepth(heifCase(name));
        ASSERT_TRUE(depth.has_value());
        EXPECT_EQ(depth->encoding, kesto::metadata::DepthEncoding::disparity);
    }
}

} // namespace
