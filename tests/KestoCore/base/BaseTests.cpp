#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/base/SerialQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <set>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace kesto;

TEST(SerialQueue, RunsJobsInSubmissionOrderOnOneThread) {
    std::vector<int> order;
    std::thread::id worker;
    bool sameThread = true;
    {
        SerialQueue queue("vx.test");
        EXPECT_EQ(queue.label(), "vx.test");
        for (int i = 0; i < 200; ++i)
            queue.async([&, i] {
                if (i == 0) worker = std::this_thread::get_id();
                else if (worker != std::this_thread::get_id()) sameThread = false;
                order.push_back(i);
            });
        EXPECT_EQ(queue.sync([] { return 42; }), 42);
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueue, SyncRethrowsTheJobsException) {
    SerialQueue queue("vx.test");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 1; }), 1); // still alive
}

TEST(Parallel, VisitsEveryIndexExactlyOnce) {
    std::vector<std::atomic<int>> hits(1000);
    parallelFor(0, 1000, [&](int i) { hits[i]++; });
    std::vector<std::atomic<int>> rows(777);
    parallelForRange(0, 777, [&](int from, int to) {
        for (int i = from; i < to; ++i) rows[i]++;
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    for (auto& h : rows) EXPECT_EQ(h.load(), 1);
    parallelFor(5, 5, [&](int) { FAIL(); });
}

TEST(Identity, UuidIsVersion4UpperCaseAndRoundTrips) {
    Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    std::string text = a.string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(std::string("89AB").find(text[19]) != std::string::npos);
    for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f') << text;
    EXPECT_EQ(Uuid::parse(text), a);
    std::string lower = text;
    for (auto& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(Uuid::parse(lower), a);
    EXPECT_FALSE(Uuid::parse("not-a-uuid"));
    EXPECT_FALSE(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5Z"));
}

TEST(Identity, UuidsDrawnTogetherAreVersion4AndAllDifferent) {
    EXPECT_TRUE(Uuid::random(0).empty());
    const std::vector<Uuid> ids = Uuid::random(1000);
    ASSERT_EQ(ids.size(), 1000u);
    std::set<Uuid> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    for (const Uuid& id : ids) {
        const std::string text = id.string();
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
}

TEST(Identity, Sha256MatchesKnownDigest) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    auto folder = test::freshFolder("atomic");
    auto target = folder / "recipe.vxedit";
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    ASSERT_TRUE(writeFileAtomically(target, std::string(100000, 'n')));
    EXPECT_EQ(readFile(target)->size(), 100000u);
    int entries = 0;
    for (auto& e : fs::directory_iterator(folder)) { (void)e; ++entries; }
    EXPECT_EQ(entries, 1);
}

TEST(Files, FailedAtomicWriteKeepsTheOldFile) {
    auto folder = test::freshFolder("atomic");
    auto target = folder / "look.vxlook";
    ASSERT_TRUE(writeFileAtomically(target, "old"));
    // A target that is a folder cannot be replaced: the write fails cleanly.
    auto blocked = folder / "blocked";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(writeFileAtomically(blocked, "new"));
    EXPECT_TRUE(fs::is_directory(blocked));
    // A folder we cannot write into: the old file stays as it was.
    if (geteuid() != 0) {
        chmod(folder.c_str(), 0500);
        EXPECT_FALSE(writeFileAtomically(target, "new"));
        chmod(folder.c_str(), 0700);
    }
    EXPECT_EQ(*readFile(target), "old");
    EXPECT_FALSE(writeFileAtomically(folder / "missing" / "x", "new"));
}

TEST(Files, ReadFileRefusesNonRegularAndOversizedFiles) {
    auto folder = test::freshFolder("read");
    EXPECT_FALSE(readFile(folder));
    EXPECT_FALSE(readFile(folder / "missing"));
    EXPECT_FALSE(readFile("/dev/zero"));
    ASSERT_TRUE(writeFileAtomically(folder / "big", std::string(2048, 'x')));
    EXPECT_FALSE(readFile(folder / "big", 1024));
    EXPECT_EQ(readFile(folder / "big", 4096)->size(), 2048u);
}

TEST(Json, ParseRejectsDeepNestingGarbageAndNonFiniteNumbers) {
    EXPECT_TRUE(parseJson(R"({"a":[1,2,{"b":null}]})"));
    std::string deep(100000, '[');
    EXPECT_FALSE(parseJson(deep + std::string(100000, ']')));
    EXPECT_FALSE(parseJson(std::string(50, '[') + std::string(50, ']'), 10));
    EXPECT_FALSE(parseJson("{\"a\":1e999}"));
    EXPECT_FALSE(parseJson("{\"a\":"));
    EXPECT_FALSE(parseJson("\xff\xfe"));
    EXPECT_FALSE(parseJson(""));
}
