#include "support/FuzzReplay.h"

namespace {

class InterfaceFuzzCases : public testing::TestWithParam<kesto::fuzz::NamedTarget> {};

TEST_P(InterfaceFuzzCases, EveryKeptInputReads) { kesto::test::replayFuzzCases(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, InterfaceFuzzCases, testing::ValuesIn(kesto::fuzz::uiTargets().begin(),
                                                                         kesto::fuzz::uiTargets().end()),
                         kesto::test::fuzzTargetName);

} // namespace
