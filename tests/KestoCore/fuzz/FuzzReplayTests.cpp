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
