/*
 * Pins down how an update feed is decoded, judged and fetched. The table tests work on plain
 * values: JSON text becomes an UpdateFeed or an error with code 20, and the feed then tells
 * whether it is newer, whether a system meets its minimum and whether its page fits the address it
 * came from. The fetch tests put a loopback HTTP server behind the same decoding, where a failure
 * arrives as a value with domain, code and description instead of an exception. Code 21 stands for
 * a status other than 200, and failures of the transfer itself carry the domain libcurl.
 */
#include "KestoCore/base/Error.h"
#include "KestoCore/update/UpdateFeed.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace kesto;
using kesto::test::LoopbackHttpServer;

namespace {

// Decoding and fetching must give this same sentence, whatever made the body unreadable.
const char* const unreadableText = "The update information on the website couldn't be read.";
// Key order and spacing count here: the encoding test compares its output with this text character
// for character, and the padding test relies on the opening brace being the first character.
const char* const minimalFeed = R"({"version":"2.0","build":42,"url":"https://orvane.example/download"})";

// Version and build repeat those of minimalFeed, so a fetched minimal feed can be compared as a
// whole with feed(page).
UpdateFeed feed(std::string url, std::optional<std::string> minimumSystem = std::nullopt) {
    return UpdateFeed{"2.0", 42, std::move(url), std::nullopt, std::move(minimumSystem)};
}

// Turns a thrown VxError into an empty optional, so that one table can hold accepted and rejected
// documents alike. An exception of another type passes through and fails the test.
std::optional<UpdateFeed> decoded(const std::string& document, int* code = nullptr) {
    try {
        return UpdateFeed::decode(document);
    } catch (const VxError& error) {
        // Written on failure only; after a success the caller's variable keeps its old value.
        if (code) *code = error.code();
        // Checked here rather than in the table loop, so each rejected row also proves the
        // message.
        EXPECT_EQ(error.message(), unreadableText);
        return std::nullopt;
    }
}

} // namespace

TEST(UpdateFeedDecode, RequiredAndOptionalKeys) {
    struct Case {
        const char* document;
        std::optional<UpdateFeed> expected;
    };
    const std::string page = "https://orvane.example/download";
    // An unknown key such as "extra" is ignored, and null in an optional key reads as absent. A
    // build counts by its value, not its spelling: 42.0 gives 42 while 42.5 is refused, and
    // 9223372036854775807 is the last number that fits, so the one after it is refused rather than
    // rounded or wrapped.
    const Case cases[] = {
        {minimalFeed, UpdateFeed{"2.0", 42, page, std::nullopt, std::nullopt}},
        {R"({"version":"2.1","build":43,"url":"https://orvane.example/download","notes":"Faster.\n<b>x</b>",
             "minimumSystem":"12.1","extra":[1,2]})",
         UpdateFeed{"2.1", 43, page, "Faster.\n<b>x</b>", "12.1"}},
        {R"({"version":"2.0","build":42,"url":"https://orvane.example/download","notes":null,"minimumSystem":null})",
         UpdateFeed{"2.0", 42, page, std::nullopt, std::nullopt}},
        {R"({"version":"2.0","build":42.0,"url":"https://orvane.example/download"})", UpdateFeed{"2.0", 42, page, std::nullopt, std::nullopt}},
        {R"({"version":"2.0","build":-3,"url":"https://orvane.example/download"})", UpdateFeed{"2.0", -3, page, std::nullopt, std::nullopt}},
        {R"({"version":"2.0","build":9223372036854775807,"url":"https://orvane.example/download"})",
         UpdateFeed{"2.0", INT64_MAX, page, std::nullopt, std::nullopt}},
        // Missing, null or wrongly typed required keys, and wrongly typed optional ones.
        {R"({"version":"2.0","url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":"42","url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":null,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":null,"build":42,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":2,"build":42,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":42,"url":7})", std::nullopt},
        {R"({"version":"2.0","build":42})", std::nullopt},
        {R"({"version":"2.0","build":42,"url":"https://orvane.example/download","notes":5})", std::nullopt},
        {R"({"version":"2.0","build":42,"url":"https://orvane.example/download","minimumSystem":14})", std::nullopt},
        // Builds that are not whole numbers within 64 bits.
        {R"({"version":"2.0","build":42.5,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":9223372036854775808,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":1e19,"url":"https://orvane.example/download"})", std::nullopt},
        {R"({"version":"2.0","build":true,"url":"https://orvane.example/download"})", std::nullopt},
        // Not an object at all.
        {"", std::nullopt},
        {"[]", std::nullopt},
        {R"("text")", std::nullopt},
        {R"({"version":"2.0","build":42,"url":"https://orvane.example/download")", std::nullopt},
        {"<html>Service unavailable</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Zero is no code the table expects, so a document that decodes by mistake cannot pass the
        // code check below.
        int code = 0;
        auto result = decoded(c.document, &code);
        EXPECT_EQ(result, c.expected);
        if (!c.expected) {
            EXPECT_EQ(code, 20);
        }
    }
}

TEST(UpdateFeedDecode, EncodingWritesOnlyPresentKeysAndDecodesBack) {
    UpdateFeed minimal{"2.0", 42, "https://orvane.example/download", std::nullopt, std::nullopt};
    // Compares the text because decoding could not show the difference: a null "notes" would also
    // read back as absent.
    EXPECT_EQ(minimal.encode(), minimalFeed);
    // A negative build, quotes and a line break: the last two need escaping in JSON, so the round
    // trip fails if either direction mishandles them.
    UpdateFeed full{"2.1", -7, "https://orvane.example/d", "Notes \"quoted\"\nline two", "12.1"};
    EXPECT_EQ(UpdateFeed::decode(full.encode()), full);
    EXPECT_EQ(UpdateFeed::decode(minimal.encode()), minimal);
}

TEST(UpdateFeedSystem, MinimumSystemIsReadAsThreeNumbers) {
    // Pieces between dots that are empty, unreadable or too large are skipped, not counted as 0,
    // so later pieces move up: "14.x.2" gives 14.2.0 and "99999999999999999999.1" gives 1.0.0. The
    // first three that remain are used and missing ones are 0. A space spoils its piece, which is
    // why " 14.2" gives 2.0.0.
    const std::pair<const char*, SystemVersion> cases[] = {
        {"14", {14, 0, 0}},          {"14.2", {14, 2, 0}},      {"10.15.7.1", {10, 15, 7}},
        {"14..2", {14, 2, 0}},       {"14.x.2", {14, 2, 0}},    {".14.", {14, 0, 0}},
        {"no number", {0, 0, 0}},    {"", {0, 0, 0}},           {"+3.-1", {3, -1, 0}},
        {"+-5.2", {2, 0, 0}},        {"-.4", {4, 0, 0}},        {" 14.2", {2, 0, 0}},
        {"99999999999999999999.1", {1, 0, 0}},                  {"012.04", {12, 4, 0}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SystemVersion::parse(text), expected);
    }
}

TEST(UpdateFeedSystem, SupportsFromTheMinimumUp) {
    // Without a minimum even 0.0.0 is supported, the version a system gets when its own cannot be
    // read.
    EXPECT_TRUE(feed("https://x.example/").supports({0, 0, 0}));
    // A minimum without any number parses to 0.0.0, so it does not shut this system out.
    EXPECT_TRUE(feed("https://x.example/", "no number").supports({0, 0, 0}));
    const auto needs = feed("https://x.example/", "12.4.2");
    // The parts are compared in order and the first difference decides: 12.3.9 is too old although
    // 9 is more than 2, and 12.5.0 is enough although 0 is less than 2.
    const std::pair<SystemVersion, bool> cases[] = {
        {{12, 4, 2}, true},  {{12, 4, 1}, false}, {{12, 4, 3}, true}, {{12, 3, 9}, false},
        {{12, 5, 0}, true},  {{11, 9, 9}, false}, {{13, 0, 0}, true},
    };
    for (const auto& [system, supported] : cases)
        EXPECT_EQ(needs.supports(system), supported) << system.major << "." << system.minor << "." << system.patch;
}

TEST(UpdateFeedSystem, RunningVersionComesFromOsRelease) {
    // VERSION_ID is found on any line and may stand in double quotes, single quotes or none.
    EXPECT_EQ(SystemVersion::fromOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"),
              (SystemVersion{12, 0, 0}));
    // The leading zero carries no meaning: "04" becomes 4.
    EXPECT_EQ(SystemVersion::fromOsRelease("ID=ubuntu\nVERSION_ID='22.04'\n"), (SystemVersion{22, 4, 0}));
    // The carriage return must not spoil the number, or the result would be 0.0.0.
    EXPECT_EQ(SystemVersion::fromOsRelease("VERSION_ID=39\r\n"), (SystemVersion{39, 0, 0}));
    // BUILD_ID is not taken for the missing VERSION_ID. The resulting 0.0.0 meets only a minimum
    // that is absent or no higher than that.
    EXPECT_EQ(SystemVersion::fromOsRelease("ID=arch\nBUILD_ID=rolling\n"), (SystemVersion{0, 0, 0}));
}

TEST(UpdateFeedBuild, OnlyAGreaterBuildIsNewer) {
    const UpdateFeed f{"2.0", 42, "https://x.example/", std::nullopt, std::nullopt};
    EXPECT_TRUE(f.isNewer(41));
    // The comparison must be signed; as an unsigned number -1 would be the largest build and hide
    // the update.
    EXPECT_TRUE(f.isNewer(-1));
    // The same build is not newer, so a program that is up to date gets no offer of itself.
    EXPECT_FALSE(f.isNewer(42));
    EXPECT_FALSE(f.isNewer(43));
    EXPECT_FALSE(f.isNewer(INT64_MAX));
}

TEST(UpdateFeedPage, HostRules) {
    struct Case {
        const char* page;
        const char* feedAddress;
        bool accepted;
    };
    const Case cases[] = {
        {"https://orvane.example/download", "https://orvane.example/feed.json", true},
        {"https://downloads.orvane.example/", "https://orvane.example/feed.json", true},
        {"https://orvane.example/download", "https://updates.orvane.example/feed.json", true},
        {"https://example.co.uk/download", "https://updates.example.co.uk/feed.json", true},
        {"https://Downloads.ORVANE.example/", "https://orvane.EXAMPLE/feed.json", true},
        {"https://orvane.example:8443/download?x=1#y", "http://orvane.example/feed.json", true},
        // A parent that is only a public suffix is nobody's own domain.
        {"https://co.uk/download", "https://updates.example.co.uk/feed.json", false},
        {"https://com/download", "https://orvane.com/feed.json", false},
        {"https://github.io/download", "https://orvane.github.io/feed.json", false},
        {"https://evil.example/download", "https://orvane.example/feed.json", false},
        {"https://badorvane.example/download", "https://orvane.example/feed.json", false},
        {"https://orvane.example/download", "https://badorvane.example/feed.json", false},
        {"https://orvane.example@evil.example/", "https://orvane.example/feed.json", false},
        // The page itself must be https with a host.
        {"http://orvane.example/download", "https://orvane.example/feed.json", false},
        {"HTTPS://orvane.example/download", "https://orvane.example/feed.json", false},
        {"ftp://orvane.example/download", "https://orvane.example/feed.json", false},
        {"https://", "https://orvane.example/feed.json", false},
        {"https:///download", "https://orvane.example/feed.json", false},
        {"orvane.example/download", "https://orvane.example/feed.json", false},
        {"", "https://orvane.example/feed.json", false},
        // A feed from a local file trusts any https page, and only those.
        {"https://anywhere.example/download", "file:///tmp/feed.json", true},
        {"http://anywhere.example/download", "file:///tmp/feed.json", false},
        {"https://orvane.example/download", "not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " from " + c.feedAddress);
        auto page = feed(c.page).downloadPage(c.feedAddress);
        EXPECT_EQ(page.has_value(), c.accepted);
        if (page) {
            // The page comes back exactly as the feed wrote it, with its capitals, port, query and
            // fragment.
            EXPECT_EQ(*page, c.page);
        }
    }
}

namespace {

// Fetches against a server of the test's own on 127.0.0.1; proxies from the
// environment would send loopback requests elsewhere.
class UpdateFeedFetch : public ::testing::Test {
protected:
    // Runs once, before the first test of this fixture. The variables stay removed for the rest of
    // the process.
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }

    // Gives the failure held by a result. For a feed it records a test failure and returns an
    // empty value, so the caller's comparisons still run and report.
    static UpdateFeedFailure failure(const UpdateFeed::FetchResult& result) {
        if (auto* f = std::get_if<UpdateFeedFailure>(&result)) return *f;
        ADD_FAILURE() << "the fetch gave a feed";
        return {};
    }

    // Each test gets a new fixture and so a new server; the checks on the number of requests
    // depend on that.
    LoopbackHttpServer server;
};

} // namespace

TEST_F(UpdateFeedFetch, ReadsAFeedWithAPlainUncachedRequest) {
    server.route("/feed.json", {200, minimalFeed});
    auto result = UpdateFeed::load(server.url("/feed.json"));
    // The streamed text is evaluated only when the assertion fails, so failure() does not report
    // an error for a good result.
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(result)) << failure(result).description;
    EXPECT_EQ(std::get<UpdateFeed>(result), feed("https://orvane.example/download"));
    auto requests = server.requests();
    // Stops the test before requests[0] is read from an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // An exact match: no version or system name is sent along in this header.
    EXPECT_EQ(requests[0].headers["user-agent"], "VxOrvane");
    // The first two could draw a 304 answer, which load treats as a failure.
    for (const char* conditional : {"if-modified-since", "if-none-match", "cookie", "authorization"})
        EXPECT_EQ(requests[0].headers.count(conditional), 0u) << conditional;
}

TEST_F(UpdateFeedFetch, EveryStatusButTwoHundredFails) {
    // 204 is a success in HTTP terms, yet it is refused like the others: 200 alone counts.
    for (int status : {204, 304, 404, 500, 503}) {
        SCOPED_TRACE(status);
        std::string path = "/status" + std::to_string(status);
        // HTTP allows no body with 204 and 304. The other answers carry a valid feed, so their
        // failure proves that the status decides and not the body.
        server.route(path, {status, status == 304 || status == 204 ? "" : minimalFeed});
        auto f = failure(UpdateFeed::load(server.url(path)));
        EXPECT_EQ(f.domain, "VxOrvane");
        EXPECT_EQ(f.code, 21);
        EXPECT_EQ(f.description, "The update server answered with error " + std::to_string(status) + ".");
    }
}

TEST_F(UpdateFeedFetch, UnreadableAndOversizedBodiesFailAsUnreadable) {
    // A valid feed padded to exactly the 1 MiB cap still reads.
    const std::string plain = minimalFeed;
    // Puts the spaces right after the opening brace, where JSON allows them. The length adds up as
    // 1 + (size - plain.size()) + (plain.size() - 1) = size. The size must be at least that of the
    // plain feed, or the subtraction wraps around.
    auto padded = [&](size_t size) {
        std::string text(1, '{');
        text.append(size - plain.size(), ' ');
        text.append(plain, 1);
        return text;
    };
    const std::string atCap = padded(1u << 20);
    server.route("/at-cap", {200, atCap});
    EXPECT_TRUE(std::holds_alternative<UpdateFeed>(UpdateFeed::load(server.url("/at-cap"))));

    // One byte too long but still a valid feed, so nothing except the length can cause the
    // failure.
    const std::string overCap = padded((1u << 20) + 1);
    server.route("/announced", {200, overCap});
    // With no length announced, the excess shows only while the body arrives, so the cap must hold
    // there as well.
    server.route("/unannounced", {200, overCap, {}, /*announceLength=*/false});
    server.route("/html", {200, "<html>hello</html>"});
    for (const char* path : {"/announced", "/unannounced", "/html"}) {
        SCOPED_TRACE(path);
        auto f = failure(UpdateFeed::load(server.url(path)));
        EXPECT_EQ(f.domain, "VxOrvane");
        EXPECT_EQ(f.code, 20);
        EXPECT_EQ(f.description, unreadableText);
    }
}

TEST_F(UpdateFeedFetch, ASlowServerTimesOut) {
    // The held answer stays back until release() is called, so the request can end only by its
    // timeout.
    server.route("/slow", {200, minimalFeed, {}, true, /*hold=*/true});
    UpdateFeed::FetchOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto f = failure(UpdateFeed::load(server.url("/slow"), options));
    server.release();
    EXPECT_EQ(f.domain, "libcurl");
    EXPECT_EQ(f.code, 28); // CURLE_OPERATION_TIMEDOUT
    EXPECT_FALSE(f.description.empty());
    EXPECT_EQ(f.description.back(), '.');
}

TEST_F(UpdateFeedFetch, RedirectsOnlyToHttps) {
    // The target is this server's own http address, where a valid feed waits; the refusal can
    // therefore only come from the scheme.
    server.route("/moved", {302, "", {{"Location", server.url("/feed.json")}}});
    server.route("/feed.json", {200, minimalFeed});
    auto f = failure(UpdateFeed::load(server.url("/moved")));
    EXPECT_EQ(f.domain, "libcurl");
    EXPECT_EQ(f.description, "The update server redirected to an address that is not https.");
    // Only "/moved" was asked for: the redirect is refused before a second request goes out.
    EXPECT_EQ(server.requests().size(), 1u);

    // A redirect without a place to go is an answer other than 200.
    server.route("/nowhere", {301, ""});
    EXPECT_EQ(failure(UpdateFeed::load(server.url("/nowhere"))).code, 21);
}

TEST_F(UpdateFeedFetch, OnlyWebAndFileAddressesAreFetched) {
    auto folder = kesto::test::freshFolder("feed");
    std::ofstream(folder / "feed.json") << minimalFeed;
    // The path begins with a slash, so the address has three of them and an empty host.
    auto local = UpdateFeed::load("file://" + (folder / "feed.json").string());
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(local)) << failure(local).description;

    EXPECT_EQ(failure(UpdateFeed::load("file://" + (folder / "missing.json").string())).domain, "libcurl");
    // No scheme is guessed for an address without one, and other kinds are refused before any connection.
    std::string hostAndPath = server.url("/feed.json").substr(7);
    for (std::string address : {hostAndPath, "ftp://" + hostAndPath, "gopher://" + hostAndPath, std::string("x")}) {
        SCOPED_TRACE(address);
        auto f = failure(UpdateFeed::load(address));
        EXPECT_EQ(f.description, "The update address is not an https, http or file address.");
    }
    // Holds for the whole test: neither the file addresses nor the refused ones reached the
    // server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateFeedFetch, FetchAnswersOnTheUpdateThread) {
    server.route("/feed.json", {200, minimalFeed});
    // Carries the thread's id together with the result, since the id can be taken only inside the
    // callback.
    std::promise<std::pair<UpdateFeed::FetchResult, std::thread::id>> answered;
    UpdateFeed::fetch(server.url("/feed.json"), [&](UpdateFeed::FetchResult result) {
        answered.set_value({std::move(result), std::this_thread::get_id()});
    });
    // Asking for the future after the fetch has started loses nothing: the promise keeps a value
    // that was set earlier.
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [result, thread] = answer.get();
    EXPECT_TRUE(std::holds_alternative<UpdateFeed>(result));
    // The callback does not run on the calling thread, so a caller must hand the result over to
    // its own thread where that matters.
    EXPECT_NE(thread, std::this_thread::get_id());
}
