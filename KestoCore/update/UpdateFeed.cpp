#include "KestoCore/update/UpdateFeed.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/base/SerialQueue.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace kesto {

namespace {

constexpr const char* unreadableMessage = "The update information on the website couldn't be read.";

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

// A whole decimal number with an optional sign and nothing else.
std::optional<int64_t> signedDecimal(std::string_view text) {
    bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The parts of an address that the page test needs, read by libcurl's own
// parser so that "https://good.example@evil.example/" has the host a
// browser would go to.
struct Address {
    std::string writtenScheme; // as the text spells it
    std::optional<std::string> host;
};

std::optional<Address> parseAddress(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Address address;
    auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    address.writtenScheme = text.substr(0, colon);
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        if (*host) address.host = host;
        curl_free(host);
    }
    return address;
}

bool isPublicSuffix(const std::string& host) {
    // The newest list on the system (the publicsuffix package) or the one
    // built into libpsl; without either no parent domain is trusted.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return !list || psl_is_public_suffix(list, host.c_str()) != 0;
}

bool endsWithLabel(const std::string& host, const std::string& base) {
    return host.size() > base.size() + 1 && host.ends_with(base) && host[host.size() - base.size() - 1] == '.';
}

std::string sentence(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

UpdateFeedFailure unreadable() { return {VxError::domain, ErrorCode::updateUnreadable, unreadableMessage}; }

struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* abandon = nullptr;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (bytes > transfer->maxBytes - transfer->body.size()) {
        transfer->tooLarge = true;
        return 0; // stops the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->abandon && transfer->abandon->load() ? 1 : 0;
}

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

UpdateFeed::FetchResult loadFeed(const std::string& address, const UpdateFeed::FetchOptions& options,
                                 const std::atomic<bool>* abandon) {
    auto parsed = parseAddress(address);
    std::string scheme = parsed ? lowercase(parsed->writtenScheme) : std::string();
    bool web = scheme == "http" || scheme == "https";
    if (!web && scheme != "file")
        return UpdateFeedFailure{"libcurl", CURLE_UNSUPPORTED_PROTOCOL,
                                 "The update address is not an https, http or file address."};
    if (!curlReady()) return UpdateFeedFailure{"libcurl", CURLE_FAILED_INIT, "The network library could not start."};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return UpdateFeedFailure{"libcurl", CURLE_FAILED_INIT, "The network library could not start."};
    Transfer transfer;
    transfer.maxBytes = options.maxBytes;
    transfer.abandon = abandon;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A redirect may not lead away from an encrypted connection or to
    // another kind of address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "VxOrvane");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    CURLcode result = curl_easy_perform(c);
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) return unreadable();
    if (result == CURLE_UNSUPPORTED_PROTOCOL)
        return UpdateFeedFailure{"libcurl", result, "The update server redirected to an address that is not https."};
    if (result != CURLE_OK)
        return UpdateFeedFailure{"libcurl", result, sentence(*errorText ? errorText : curl_easy_strerror(result))};

    // A file read through a file address has no status to test.
    if (web) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            return UpdateFeedFailure{VxError::domain, ErrorCode::updateServerError,
                                     "The update server answered with error " + std::to_string(status) + "."};
    }
    try {
        return UpdateFeed::decode(transfer.body);
    } catch (const VxError& error) {
        return UpdateFeedFailure{VxError::domain, error.code(), error.message()};
    }
}

// The one thread that fetches feeds. At exit the fetches still queued or
// running are abandoned: the transfer stops at its next progress call and
// nobody is called back into a program that is shutting down.
class UpdateWorker {
public:
    static UpdateWorker& shared() {
        static UpdateWorker worker;
        return worker;
    }

    UpdateWorker() { curlReady(); } // before the queue's thread exists, and before exit handlers
    ~UpdateWorker() { stopping_ = true; }

    void fetch(std::string address, std::function<void(UpdateFeed::FetchResult)> done,
               UpdateFeed::FetchOptions options) {
        queue_.async([this, address = std::move(address), done = std::move(done), options] {
            if (stopping_) return;
            auto result = loadFeed(address, options, &stopping_);
            if (!stopping_ && done) done(std::move(result));
        });
    }

private:
    std::atomic<bool> stopping_{false};
    SerialQueue queue_{"vx.update"}; // declared last: drained and joined first
};

} // namespace

SystemVersion SystemVersion::parse(std::string_view dotted) {
    std::vector<int64_t> numbers;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string_view::npos) dot = dotted.size();
        if (auto number = signedDecimal(dotted.substr(start, dot - start))) numbers.push_back(*number);
        start = dot + 1;
    }
    numbers.resize(std::max<size_t>(numbers.size(), 3), 0);
    return {numbers[0], numbers[1], numbers[2]};
}

SystemVersion SystemVersion::fromOsRelease(std::string_view osRelease) {
    std::istringstream lines{std::string(osRelease)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = line.substr(11);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return parse(value);
    }
    return {};
}

SystemVersion SystemVersion::running() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        return fromOsRelease(text.str());
    }
    return {};
}

UpdateFeed UpdateFeed::decode(std::string_view bytes) {
    auto fail = [] { return VxError(ErrorCode::updateUnreadable, unreadableMessage); };
    auto document = parseJson(bytes);
    if (!document || !document->is_object()) throw fail();
    const Json& object = *document;

    auto requiredText = [&](const char* key) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) throw fail();
        return it->get<std::string>();
    };
    auto optionalText = [&](const char* key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw fail();
        return it->get<std::string>();
    };

    UpdateFeed feed;
    feed.version = requiredText("version");
    auto build = object.find("build");
    if (build == object.end()) throw fail();
    if (build->is_number_integer() && !build->is_number_unsigned()) {
        feed.build = build->get<int64_t>();
    } else if (build->is_number_unsigned()) {
        uint64_t value = build->get<uint64_t>();
        if (value > uint64_t(std::numeric_limits<int64_t>::max())) throw fail();
        feed.build = int64_t(value);
    } else if (build->is_number_float()) {
        // 12.0 is the whole number 12; 12.5 and numbers past 64 bits are not.
        double value = build->get<double>();
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (std::trunc(value) != value || value < -limit || value >= limit) throw fail();
        feed.build = int64_t(value);
    } else {
        throw fail();
    }
    feed.url = requiredText("url");
    feed.notes = optionalText("notes");
    feed.minimumSystem = optionalText("minimumSystem");
    return feed;
}

std::string UpdateFeed::encode() const {
    OrderedJson object;
    object["version"] = version;
    object["build"] = build;
    object["url"] = url;
    if (notes) object["notes"] = *notes;
    if (minimumSystem) object["minimumSystem"] = *minimumSystem;
    return object.dump();
}

UpdateFeed::FetchResult UpdateFeed::load(const std::string& address, const FetchOptions& options) {
    return loadFeed(address, options, nullptr);
}

void UpdateFeed::fetch(std::string address, std::function<void(FetchResult)> done, FetchOptions options) {
    UpdateWorker::shared().fetch(std::move(address), std::move(done), options);
}

bool UpdateFeed::supports(const SystemVersion& system) const {
    return !minimumSystem || system >= SystemVersion::parse(*minimumSystem);
}

std::optional<std::string> UpdateFeed::downloadPage(const std::string& feedAddress) const {
    auto page = parseAddress(url);
    if (!page || page->writtenScheme != "https" || !page->host) return std::nullopt;
    auto feed = parseAddress(feedAddress);
    if (!feed) return std::nullopt;
    if (lowercase(feed->writtenScheme) == "file") return url;
    if (!feed->host) return std::nullopt;

    std::string pageHost = lowercase(*page->host);
    std::string feedHost = lowercase(*feed->host);
    if (pageHost == feedHost || endsWithLabel(pageHost, feedHost)) return url;
    // A parent domain, but never a bare public suffix: a feed on
    // updates.example.co.uk may send people to example.co.uk, not to
    // anyone's page under co.uk.
    if (endsWithLabel(feedHost, pageHost) && !isPublicSuffix(pageHost)) return url;
    return std::nullopt;
}

} // namespace kesto
