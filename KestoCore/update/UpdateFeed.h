#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kesto {

// An operating-system version as three numbers, compared major first.
struct SystemVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;

    auto operator<=>(const SystemVersion&) const = default;

    // Dotted numbers as a feed or os-release writes them: empty pieces and
    // pieces that are not a signed decimal number are skipped, missing
    // places count as 0 and places after the third are ignored ("14" is
    // 14.0.0, "14..2" and "14.x.2" are 14.2.0, "10.15.7.1" is 10.15.7).
    static SystemVersion parse(std::string_view dotted);

    // VERSION_ID of an os-release file's text; 0.0.0 when it has none.
    static SystemVersion fromOsRelease(std::string_view osRelease);

    // The running system's, from /etc/os-release (or /usr/lib/os-release).
    static SystemVersion running();
};

// Why a fetch gave no feed. Failures of the feed itself carry the domain
// "VxOrvane" with code 20 (unreadable document) or 21 (HTTP status other than
// 200); a transport failure (no connection, time-out, a name that does not
// resolve, an address or redirect that is not fetched) carries the domain
// "libcurl" with libcurl's code. The description is shown to the user.
struct UpdateFeedFailure {
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const UpdateFeedFailure&) const = default;
};

// How a feed is fetched: the whole request's time limit and the largest
// document read.
struct UpdateFetchOptions {
    std::chrono::milliseconds timeout{15000};
    std::size_t maxBytes = std::size_t(1) << 20;
};

// The newest published version of the program, read from a small JSON
// document on the web or in a local file. Offering it is up to the caller,
// who asks the three questions below first.
struct UpdateFeed {
    std::string version;                      // shown to the user
    int64_t build = 0;                        // compared with the running build
    std::string url;                          // download page, opened in the browser
    std::optional<std::string> notes;         // release notes, plain text
    std::optional<std::string> minimumSystem; // dotted numbers

    bool operator==(const UpdateFeed&) const = default;

    // Strict decoding: one JSON object with "version", "build" and "url"
    // required and "notes" and "minimumSystem" optional (null counts as
    // absent); other keys are ignored. A missing required key, a value of the
    // wrong type or a build that is not a whole number within 64 bits throws
    // VxError 20; nothing is returned in part.
    static UpdateFeed decode(std::string_view bytes);
    // The document again, without the optional keys that are absent.
    std::string encode() const;

    using FetchOptions = UpdateFetchOptions;
    using FetchResult = std::variant<UpdateFeed, UpdateFeedFailure>;

    // Loads the document at an http, https or file address with a fresh
    // request (no cache, "User-Agent: VxOrvane") and decodes it. An HTTP
    // answer must have status 200 exactly; redirects are followed to https
    // addresses only. A body over maxBytes is unreadable (error 20). Blocks
    // the calling thread: the program calls fetch below instead.
    static FetchResult load(const std::string& address, const FetchOptions& options = {});

    // load on the update worker thread; done runs on that thread. A fetch
    // still queued or running when the program exits is abandoned without
    // calling done.
    static void fetch(std::string address, std::function<void(FetchResult)> done,
                      FetchOptions options = {});

    // True when this feed's build is strictly greater.
    bool isNewer(int64_t thanBuild) const { return thanBuild < build; }

    // True when the system is at least minimumSystem (always without one).
    bool supports(const SystemVersion& system) const;

    // The download page when it may be opened: an https address with a host
    // that is the feed's host, a subdomain of it, or a parent domain of it
    // that is not a public suffix (hosts compared without case). A feed read
    // from a local file accepts any https page. The page is returned as the
    // feed wrote it.
    std::optional<std::string> downloadPage(const std::string& feedAddress) const;
};

} // namespace kesto
