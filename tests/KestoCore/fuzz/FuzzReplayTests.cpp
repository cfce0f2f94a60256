#include "support/FuzzReplay.h"

namespace {

class EngineFuzzCases : public testing::TestWithParam<kesto::fuzz::NamedTarget> {};

TEST_P(EngineFuzzCases, EveryKeptInputReads) { kesto::test::replayFuzzCases(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, EngineFuzzCases, testing::ValuesIn(kesto::fuzz::coreTargets().begin(),
                                                                      kesto::fuzz::coreTargets().end()),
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
