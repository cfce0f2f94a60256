/*
 * Replays kept fuzz inputs: each target from uiTargets() becomes a parameterised test that passes
 * it to replayFuzzCases().
 */
#include "support/FuzzReplay.h"

namespace {

class InterfaceFuzzCases : public testing::TestWithParam<kesto::fuzz::NamedTarget> {};

TEST_P(InterfaceFuzzCases, EveryKeptInputReads) { kesto::test::replayFuzzCases(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, InterfaceFuzzCases, testing::ValuesIn(kesto::fuzz::uiTargets().begin(),
                                                                         kesto::fuzz::uiTargets().end()),
                         kesto::test::fuzzTargetName);
#ifdef ORVANE_PHOTOS_PLUGIN
// The same tests run over a second list, under a prefix of their own because gtest needs distinct
// names.
INSTANTIATE_TEST_SUITE_P(WideTargets, InterfaceFuzzCases, testing::ValuesIn(kesto::fuzz::uiWideTargets().begin(),
                                                                             kesto::fuzz::uiWideTargets().end()),
                         kesto::test::fuzzTargetName);
#endif

} // namespace
