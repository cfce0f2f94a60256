#include "KestoUI/model/ThumbnailCache.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/recipe/RecipeStore.h"

#include "KestoCore/platform/codecs/JpegErrors.h"
#include "KestoCore/platform/codecs/JpegScanlines.h"

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kesto::ui {

namespace fs = std::filesystem;

namespace {

// Raised whenever the way thumbnails are stored or sized changes. A change
// of the rendering itself is told by the renderer's own output version, and
// every release by its version number, so entries of an older program are
// made again rather than shown.
constexpr std::string_view keyVersion = "orvane-thumbnail-3";
constexpr char magic[8] = {'O', 'V', 'T', 'H', 'U', 'M', 'B', '2'};
constexpr size_t keyLength = 64;
constexpr uint32_t withAnalysisFlag = 1;
constexpr std::string_view entrySuffix = ".thumb";

struct Header {
    char magic[8];
    char key[keyLength];
    uint32_t flags;
    uint32_t width, height;
    uint32_t fullWidth, fullHeight;
    uint32_t payloadBytes;
    uint64_t payloadChecksum;
    // Of every byte before it: no field is believed that it does not cover.
    uint64_t headerChecksum;
};
static_assert(sizeof(Header) == 8 + 64 + 24 + 8 + 8);

// Largest picture an entry may claim: thumbnails are at most 360 px a side.
constexpr uint32_t maxSide = 4096;
constexpr uint32_t maxPayload = 16u << 20;
// Largest photo an entry may describe, a side.
constexpr uint32_t maxFullSide = 1u << 20;
// The cache's JPEG quality, which codes colour at half resolution (4:2:0):
// a detailed photo's 360-px thumbnail takes about 25 kB and comes back
// within about 4 levels of the rendered one on average; full colour
// resolution at 95 took twice the bytes to halve that difference.
constexpr double entryQuality = 0.86;

uint64_t checksumOf(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool validKey(std::string_view key) { return key.size() == keyLength && std::all_of(key.begin(), key.end(), isHex); }

std::array<char, keyLength> nameOf(std::string_view key) {
    std::array<char, keyLength> name;
    std::memcpy(name.data(), key.data(), keyLength);
    return name;
}

// "<key>.thumb" in the shard named by the key's first two digits.
bool isEntryName(std::string_view name, std::string_view shard) {
    return name.size() == keyLength + entrySuffix.size() && name.substr(keyLength) == entrySuffix &&
           validKey(name.substr(0, keyLength)) && name.substr(0, 2) == shard;
}

// The temporary an entry is written to: ".<key>.thumb.<pid>.<12 hex>.tmp"
// (earlier runs wrote ".<key>.thumb.<12 hex>.tmp"). The writer's process id,
// when there is one.
bool isTemporaryName(std::string_view name, std::string_view shard, std::optional<long>* writer) {
    if (name.size() < 1 + keyLength + entrySuffix.size() + 1 + 12 + 4 || name[0] != '.') return false;
    const std::string_view key = name.substr(1, keyLength);
    if (!validKey(key) || key.substr(0, 2) != shard) return false;
    std::string_view rest = name.substr(1 + keyLength);
    if (rest.substr(0, entrySuffix.size() + 1) != ".thumb." || rest.substr(rest.size() - 4) != ".tmp") return false;
    rest = rest.substr(entrySuffix.size() + 1, rest.size() - entrySuffix.size() - 1 - 4);
    *writer = std::nullopt;
    if (const size_t dot = rest.find('.'); dot != std::string_view::npos) {
        const std::string_view pid = rest.substr(0, dot);
        if (pid.empty() || pid.size() > 9 || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        *writer = std::stol(std::string(pid));
        rest = rest.substr(dot + 1);
    }
    return rest.size() == 12 && std::all_of(rest.begin(), rest.end(), isHex);
}

int64_t nowSeconds() { return int64_t(std::time(nullptr)); }

// A folder opened without following a link at its last step.
int openFolder(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The key's shard folder, made when asked; every step below the cache's
// folder is taken without following a link.
int openShard(const fs::path& folder, std::string_view key, bool make) {
    int root = openFolder(AT_FDCWD, folder.c_str());
    if (root < 0 && make && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        root = openFolder(AT_FDCWD, folder.c_str());
    }
    if (root < 0) return -1;
    const std::string shard(key.substr(0, 2));
    int fd = openFolder(root, shard.c_str());
    if (fd < 0 && make && errno == ENOENT) {
        ::mkdirat(root, shard.c_str(), 0755);
        fd = openFolder(root, shard.c_str());
    }
    ::close(root);
    return fd;
}

bool readAll(int fd, char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char* from, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += n;
        size -= size_t(n);
    }
    return true;
}

// An open entry: only a regular file, opened without waiting (a FIFO would
// hold an ordinary open until a writer came) and without following a link.
struct Opened {
    int fd = -1;
    struct stat info{};
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
};

bool openEntry(const fs::path& folder, const std::string& key, Opened& opened) {
    const int shard = openShard(folder, key, false);
    if (shard < 0) return false;
    const std::string name = key + std::string(entrySuffix);
    opened.fd = ::openat(shard, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    ::close(shard);
    if (opened.fd < 0) return false;
    return ::fstat(opened.fd, &opened.info) == 0 && S_ISREG(opened.info.st_mode) &&
           uint64_t(opened.info.st_size) >= sizeof(Header) &&
           uint64_t(opened.info.st_size) <= sizeof(Header) + maxPayload;
}

// The header of an entry file of `fileSize` bytes, when it is whole,
// belongs to the key and is plausible.
std::optional<Header> headerOf(const char* bytes, uint64_t fileSize, const std::string& key, bool needAnalysis) {
    Header h;
    std::memcpy(&h, bytes, sizeof h);
    if (std::memcmp(h.magic, magic, sizeof magic) != 0) return std::nullopt;
    if (checksumOf(&h, offsetof(Header, headerChecksum)) != h.headerChecksum) return std::nullopt;
    if (std::string_view(h.key, keyLength) != key) return std::nullopt;
    if (needAnalysis && !(h.flags & withAnalysisFlag)) return std::nullopt;
    if (h.width == 0 || h.height == 0 || h.width > maxSide || h.height > maxSide) return std::nullopt;
    if (h.fullWidth == 0 || h.fullHeight == 0 || h.fullWidth > maxFullSide || h.fullHeight > maxFullSide)
        return std::nullopt;
    if (h.payloadBytes == 0 || h.payloadBytes > maxPayload) return std::nullopt;
    if (fileSize != sizeof(Header) + h.payloadBytes) return std::nullopt;
    return h;
}

// Renews the entry's time of use when it is stale; returns the time it
// holds now.
int64_t touchIfStale(const Opened& opened) {
    const int64_t now = nowSeconds();
    if (opened.info.st_mtim.tv_sec >= now - ThumbnailCache::touchAfterSeconds) return opened.info.st_mtim.tv_sec;
    // A read-only folder simply keeps the old time.
    return ::futimens(opened.fd, nullptr) == 0 ? now : int64_t(opened.info.st_mtim.tv_sec);
}

// Plain C-style body: nothing with a destructor lives across setjmp. Fills
// `out` (CV_8UC3, R, G, B) when the picture is exactly width × height.
bool decompress(const uint8_t* bytes, size_t size, int width, int height, cv::Mat* out) {
    jpeg_decompress_struct info;
    codecs::JpegErrors errors;
    info.err = errors.manager();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, (unsigned long)size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != unsigned(width) ||
        info.image_height != unsigned(height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    return codecs::readAllScanlines(&info, CV_8UC3, out);
}

} // namespace

size_t ThumbnailCache::NameHash::operator()(const Name& name) const { return size_t(checksumOf(name.data(), name.size())); }

ThumbnailCache::ThumbnailCache(fs::path folder, uint64_t maxBytes, uint64_t largest)
    : folder_(std::move(folder)), baseMaxBytes_(maxBytes), largestMaxBytes_(largest) {}

fs::path ThumbnailCache::defaultFolder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".cache";
    }
    return base / "Tarnholm Orvane" / "Thumbnails";
}

std::optional<std::string> ThumbnailCache::key(const fs::path& photo, const EditRecipe& recipe) {
    struct stat info{};
    if (::stat(photo.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string material(keyVersion);
    material += '\0';
    material += std::to_string(Renderer::outputVersion);
    material += '\0';
    material += ORVANE_VERSION;
    material += '\0';
    material += standardizedPhotoPath(photo);
    material += '\0';
    material += std::to_string(int64_t(info.st_size));
    material += '\0';
    material += std::to_string(int64_t(info.st_mtim.tv_sec)) + "." + std::to_string(int64_t(info.st_mtim.tv_nsec));
    material += '\0';
    material += encodeRecipe(recipe);
    return sha256Hex(material);
}

fs::path ThumbnailCache::entryFile(const std::string& key) const {
    return folder_ / key.substr(0, 2) / (key + std::string(entrySuffix));
}

void ThumbnailCache::fitLibrary(size_t photos) { libraryPhotos_ = photos; }

uint64_t ThumbnailCache::maxBytes() const {
    // A quarter to spare: entries of edited photos and of photos come and
    // gone wait there for the library's next full look-up.
    const uint64_t wanted =
        std::min<uint64_t>(uint64_t(libraryPhotos_.load()) * meanBytes_.load() / 4 * 5, largestMaxBytes_);
    return std::max(baseMaxBytes_, wanted);
}

uint64_t ThumbnailCache::heldBytes() {
    countOnce();
    std::lock_guard held(lock_);
    return held_;
}

void ThumbnailCache::countOnce() {
    int expected = 0;
    if (!counting_.compare_exchange_strong(expected, 1)) return;
    count();
    counting_ = 2;
    std::lock_guard held(lock_);
    settle();
}

void ThumbnailCache::count() {
    // Counted afresh: what is known of this run's look-ups stays.
    {
        std::lock_guard held(lock_);
        for (auto& pair : known_) pair.second.bytes = 0;
        held_ = 0;
        heldEntries_ = 0;
    }
    const int root = openFolder(AT_FDCWD, folder_.c_str());
    if (root < 0) return;
    DIR* top = ::fdopendir(root);
    if (!top) {
        ::close(root);
        return;
    }
    const int64_t now = nowSeconds();
    const long self = long(::getpid());
    struct Found {
        std::string name;
        uint32_t bytes;
        int64_t used;
    };
    std::vector<Found> found;
    while (const dirent* shardEntry = ::readdir(top)) {
        const std::string_view shardName(shardEntry->d_name);
        if (shardName.size() != 2 || !isHex(shardName[0]) || !isHex(shardName[1])) continue;
        // A link in a shard's place is never entered.
        const int shardFd = openFolder(::dirfd(top), shardEntry->d_name);
        if (shardFd < 0) continue;
        DIR* shard = ::fdopendir(shardFd);
        if (!shard) {
            ::close(shardFd);
            continue;
        }
        found.clear();
        while (const dirent* fileEntry = ::readdir(shard)) {
            const std::string_view name(fileEntry->d_name);
            std::optional<long> writer;
            const bool entry = isEntryName(name, shardName);
            const bool temporary = !entry && isTemporaryName(name, shardName, &writer);
            if (!entry && !temporary) continue;
            struct stat info{};
            if (::fstatat(shardFd, fileEntry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (entry) {
                found.push_back({std::string(name.substr(0, keyLength)), uint32_t(std::min<off_t>(info.st_size, 1u << 30)),
                                 int64_t(info.st_mtim.tv_sec)});
                continue;
            }
            // A temporary a killed run left behind. One of a run still going
            // (this one, or another writing the same folder) is young.
            const bool writerGone = writer && *writer != self && ::kill(pid_t(*writer), 0) != 0 && errno == ESRCH;
            if (writerGone || info.st_mtim.tv_sec < now - strayAfterSeconds) ::unlinkat(shardFd, fileEntry->d_name, 0);
        }
        ::closedir(shard);
        std::lock_guard held(lock_);
        for (const Found& f : found) {
            Known& known = known_[nameOf(f.name)];
            // Already counted by a write or a look-up since the count began.
            if (known.bytes != 0) continue;
            known.bytes = std::max<uint32_t>(f.bytes, 1);
            known.used = f.used;
            held_ += known.bytes;
            ++heldEntries_;
        }
        noteMean();
    }
    ::closedir(top);
}

void ThumbnailCache::noteMean() {
    if (heldEntries_ >= 64) meanBytes_ = held_ / heldEntries_;
}

void ThumbnailCache::noteHeld(const std::string& key, uint64_t bytes, int64_t used, bool asked) {
    Known& known = known_[nameOf(key)];
    if (known.bytes != 0) {
        held_ -= known.bytes;
        --heldEntries_;
    }
    known.bytes = uint32_t(std::max<uint64_t>(bytes, 1));
    known.used = std::max(known.used, used);
    held_ += known.bytes;
    ++heldEntries_;
    noteMean();
    if (asked) noteAsked(known);
}

void ThumbnailCache::noteAsked(Known& known) {
    if (known.asked) return;
    known.asked = true;
    ++asked_;
    settle();
}

void ThumbnailCache::noteLookup(const std::string& key, std::optional<uint64_t> heldBytes, int64_t used) {
    std::lock_guard held(lock_);
    if (heldBytes) {
        noteHeld(key, *heldBytes, used, true);
        return;
    }
    noteAsked(known_[nameOf(key)]);
}

bool ThumbnailCache::libraryLookedUp() const {
    // Not told of a library yet: any entry may be one of the photos about
    // to be looked up.
    const size_t photos = libraryPhotos_.load();
    return photos > 0 && asked_ >= photos;
}

void ThumbnailCache::settle() {
    // Once the whole library has been looked up, an entry it did not ask
    // for is not one of its photos': over the bound, they all go, so that
    // the library's own can be written in their place.
    if (counting_.load() != 2 || !libraryLookedUp()) return;
    if (held_ > maxBytes()) evictOldest(0, false);
}

void ThumbnailCache::evictOldest(uint64_t target, bool asked) {
    std::vector<std::pair<const Name, Known>*> found;
    for (auto& pair : known_)
        if (pair.second.asked == asked && pair.second.bytes != 0) found.push_back(&pair);
    std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->second.used < b->second.used; });
    for (auto* pair : found) {
        if (held_ <= target) break;
        evict(pair->first, pair->second);
    }
}

bool ThumbnailCache::evict(const Name& name, Known& known) {
    const std::string_view key(name.data(), keyLength);
    const int shard = openShard(folder_, key, false);
    bool gone = shard < 0;
    if (shard >= 0) {
        const std::string name = std::string(key) + std::string(entrySuffix);
        struct stat info{};
        // Only a regular file under the entry's name; never through a link.
        if (::fstatat(shard, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            gone = errno == ENOENT;
        else if (S_ISREG(info.st_mode))
            gone = ::unlinkat(shard, name.c_str(), 0) == 0 || errno == ENOENT;
        ::close(shard);
    }
    if (!gone) return false;
    held_ -= known.bytes;
    --heldEntries_;
    known.bytes = 0;
    return true;
}

bool ThumbnailCache::makeRoom(uint64_t bytes) {
    // Until the folder is counted its size is not known: the write goes.
    if (counting_.load() != 2) return true;
    const uint64_t bound = maxBytes();
    if (held_ + bytes <= bound) return true;
    // Before the library has been looked up as a whole, an entry not yet
    // asked for may still be one of its photos': the write goes on a little
    // past the bound, and room is made once it has been.
    if (!libraryLookedUp()) return held_ + bytes <= bound + bound / 8;
    evictOldest(bound / 10 * 9 > bytes ? bound / 10 * 9 - bytes : 0, false);
    return held_ + bytes <= bound;
}

std::optional<Size> ThumbnailCache::peek(const std::string& key, bool needAnalysis) {
    if (!validKey(key)) return std::nullopt;
    countOnce();
    Opened opened;
    char bytes[sizeof(Header)];
    std::optional<Header> header;
    if (openEntry(folder_, key, opened) && readAll(opened.fd, bytes, sizeof bytes))
        header = headerOf(bytes, uint64_t(opened.info.st_size), key, needAnalysis);
    if (!header) {
        noteLookup(key, std::nullopt, 0);
        return std::nullopt;
    }
    noteLookup(key, uint64_t(opened.info.st_size), touchIfStale(opened));
    return Size{double(header->fullWidth), double(header->fullHeight)};
}

std::optional<ThumbnailCache::Entry> ThumbnailCache::read(const std::string& key, bool needAnalysis) {
    if (!validKey(key)) return std::nullopt;
    countOnce();
    Opened opened;
    std::string bytes;
    std::optional<Header> header;
    if (openEntry(folder_, key, opened)) {
        bytes.resize(size_t(opened.info.st_size));
        if (readAll(opened.fd, bytes.data(), bytes.size()))
            header = headerOf(bytes.data(), bytes.size(), key, needAnalysis);
    }
    const auto picture = [&] { return reinterpret_cast<const uint8_t*>(bytes.data() + sizeof(Header)); };
    cv::Mat rgb;
    if (!header || checksumOf(picture(), header->payloadBytes) != header->payloadChecksum ||
        !decompress(picture(), header->payloadBytes, int(header->width), int(header->height), &rgb)) {
        noteLookup(key, std::nullopt, 0);
        return std::nullopt;
    }
    Entry entry;
    entry.bitmap.width = rgb.cols;
    entry.bitmap.height = rgb.rows;
    entry.bitmap.data.resize(size_t(rgb.cols) * size_t(rgb.rows) * 4);
    cv::Mat rgba(rgb.rows, rgb.cols, CV_8UC4, entry.bitmap.data.data());
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    entry.fullSize = {double(header->fullWidth), double(header->fullHeight)};
    entry.withAnalysis = header->flags & withAnalysisFlag;
    noteLookup(key, uint64_t(opened.info.st_size), touchIfStale(opened));
    return entry;
}

bool ThumbnailCache::write(const std::string& key, const Entry& entry) {
    const Bitmap8& bitmap = entry.bitmap;
    if (!validKey(key) || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > int(maxSide) ||
        bitmap.height > int(maxSide) || bitmap.data.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4 ||
        !(entry.fullSize.width >= 1 && entry.fullSize.width <= maxFullSide) ||
        !(entry.fullSize.height >= 1 && entry.fullSize.height <= maxFullSide))
        return false;
    std::string payload;
    try {
        cv::Mat rgba(bitmap.height, bitmap.width, CV_8UC4, const_cast<uint8_t*>(bitmap.data.data()));
        cv::Mat rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        codecs::EncodeOptions options;
        options.quality = entryQuality;
        auto encoded = codecs::encodeJpeg(rgb, options);
        if (!encoded) return false;
        payload = std::move(*encoded);
    } catch (...) {
        return false;
    }
    if (payload.empty() || payload.size() > maxPayload) return false;
    Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, magic, sizeof magic);
    std::memcpy(h.key, key.data(), keyLength);
    h.flags = entry.withAnalysis ? withAnalysisFlag : 0;
    h.width = uint32_t(bitmap.width);
    h.height = uint32_t(bitmap.height);
    h.fullWidth = uint32_t(std::lround(entry.fullSize.width));
    h.fullHeight = uint32_t(std::lround(entry.fullSize.height));
    h.payloadBytes = uint32_t(payload.size());
    h.payloadChecksum = checksumOf(payload.data(), payload.size());
    h.headerChecksum = checksumOf(&h, offsetof(Header, headerChecksum));
    std::string bytes(sizeof h + payload.size(), '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, payload.data(), payload.size());

    countOnce();
    {
        std::lock_guard held(lock_);
        if (!makeRoom(bytes.size())) {
            // Asked for all the same: its photo is in the library.
            noteAsked(known_[nameOf(key)]);
            return false;
        }
    }

    const int shard = openShard(folder_, key, true);
    if (shard < 0) return false;
    uint8_t salt[6];
    randomBytes(salt, sizeof salt);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%02x%02x%02x%02x%02x%02x.tmp", long(::getpid()), salt[0], salt[1],
                  salt[2], salt[3], salt[4], salt[5]);
    const std::string name = key + std::string(entrySuffix);
    const std::string temporary = "." + name + suffix;
    // No flush to the disk: an entry a crash tears fails its checksums.
    const int fd = ::openat(shard, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        ok = writeAll(fd, bytes.data(), bytes.size());
        ok = ::close(fd) == 0 && ok;
        // Something else under the entry's name (a folder, a FIFO, a link)
        // is not the cache's to replace.
        struct stat there{};
        if (ok && ::fstatat(shard, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode))
            ok = false;
        ok = ok && ::renameat(shard, temporary.c_str(), shard, name.c_str()) == 0;
        if (!ok) ::unlinkat(shard, temporary.c_str(), 0);
    }
    ::close(shard);
    if (!ok) return false;
    std::lock_guard held(lock_);
    noteHeld(key, bytes.size(), nowSeconds(), true);
    return true;
}

uint64_t ThumbnailCache::trim(uint64_t target) {
    countOnce();
    // Counted afresh from the folder: this is the one call that goes by
    // what is there now rather than by what was kept count of.
    count();
    std::lock_guard held(lock_);
    evictOldest(target, false);
    evictOldest(target, true);
    return held_;
}

} // namespace kesto::ui
