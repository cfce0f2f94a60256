#include "KestoUI/model/ThumbnailCache.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Identity.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/recipe/RecipeStore.h"

#include "KestoCore/platform/codecs/JpegErrors.h"

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
constexpr std::string_view keyVersion = "orvane-thumbnail-2";
constexpr char magic[8] = {'O', 'V', 'T', 'H', 'U', 'M', 'B', '1'};
constexpr size_t keyLength = 64;
constexpr uint32_t withAnalysisFlag = 1;

struct Header {
    char magic[8];
    char key[keyLength];
    uint32_t flags;
    uint32_t width, height;
    uint32_t fullWidth, fullHeight;
    uint32_t payloadBytes;
    uint64_t checksum;
};
static_assert(sizeof(Header) == 8 + 64 + 24 + 8);

// Largest picture an entry may claim: thumbnails are at most 360 px a side.
constexpr uint32_t maxSide = 4096;
constexpr uint32_t maxPayload = 16u << 20;

uint64_t checksumOf(const uint8_t* bytes, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool validKey(const std::string& key) {
    return key.size() == keyLength &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The header of an entry file, when it belongs to the key and is plausible.
std::optional<Header> headerOf(std::string_view bytes, const std::string& key, bool needAnalysis) {
    if (bytes.size() < sizeof(Header)) return std::nullopt;
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    if (std::memcmp(h.magic, magic, sizeof magic) != 0) return std::nullopt;
    if (std::string_view(h.key, keyLength) != key) return std::nullopt;
    if (needAnalysis && !(h.flags & withAnalysisFlag)) return std::nullopt;
    if (h.width == 0 || h.height == 0 || h.width > maxSide || h.height > maxSide) return std::nullopt;
    if (h.payloadBytes == 0 || h.payloadBytes > maxPayload) return std::nullopt;
    return h;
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
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out->create(height, width, CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->ptr<uint8_t>(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void touch(const fs::path& file) {
    // The time of the last use, which the trim goes by. A read-only folder
    // simply keeps the old time.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
}

} // namespace

ThumbnailCache::ThumbnailCache(fs::path folder, uint64_t maxBytes)
    : folder_(std::move(folder)), baseMaxBytes_(maxBytes), maxBytes_(maxBytes) {}

void ThumbnailCache::fitLibrary(size_t photos) {
    const uint64_t wanted = std::min<uint64_t>(uint64_t(photos) * bytesPerPhoto, largestMaxBytes);
    maxBytes_ = std::max(baseMaxBytes_, wanted);
}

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
    return folder_ / key.substr(0, 2) / (key + ".thumb");
}

std::optional<Size> ThumbnailCache::peek(const std::string& key, bool needAnalysis) {
    if (!validKey(key)) return std::nullopt;
    const fs::path file = entryFile(key);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char bytes[sizeof(Header)];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    struct stat info{};
    const bool stated = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (got != ssize_t(sizeof bytes) || !stated) return std::nullopt;
    const auto header = headerOf(std::string_view(bytes, sizeof bytes), key, needAnalysis);
    if (!header || uint64_t(info.st_size) != sizeof(Header) + header->payloadBytes) return std::nullopt;
    touch(file);
    return Size{double(header->fullWidth), double(header->fullHeight)};
}

std::optional<ThumbnailCache::Entry> ThumbnailCache::read(const std::string& key, bool needAnalysis) {
    if (!validKey(key)) return std::nullopt;
    const fs::path file = entryFile(key);
    const auto bytes = readFile(file, sizeof(Header) + maxPayload);
    if (!bytes) return std::nullopt;
    const auto header = headerOf(*bytes, key, needAnalysis);
    if (!header || bytes->size() != sizeof(Header) + header->payloadBytes) return std::nullopt;
    const auto* payload = reinterpret_cast<const uint8_t*>(bytes->data() + sizeof(Header));
    if (checksumOf(payload, header->payloadBytes) != header->checksum) return std::nullopt;
    cv::Mat rgb;
    if (!decompress(payload, header->payloadBytes, int(header->width), int(header->height), &rgb)) return std::nullopt;
    Entry entry;
    entry.bitmap.width = rgb.cols;
    entry.bitmap.height = rgb.rows;
    entry.bitmap.data.resize(size_t(rgb.cols) * size_t(rgb.rows) * 4);
    cv::Mat rgba(rgb.rows, rgb.cols, CV_8UC4, entry.bitmap.data.data());
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    entry.fullSize = {double(header->fullWidth), double(header->fullHeight)};
    entry.withAnalysis = header->flags & withAnalysisFlag;
    touch(file);
    return entry;
}

bool ThumbnailCache::write(const std::string& key, const Entry& entry) {
    const Bitmap8& bitmap = entry.bitmap;
    if (!validKey(key) || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.width > int(maxSide) ||
        bitmap.height > int(maxSide) || bitmap.data.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4)
        return false;
    std::string payload;
    try {
        cv::Mat rgba(bitmap.height, bitmap.width, CV_8UC4, const_cast<uint8_t*>(bitmap.data.data()));
        cv::Mat rgb;
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        // Full colour resolution at a quality where the picture cannot be
        // told from the rendered one at the size it is shown.
        codecs::EncodeOptions options;
        options.quality = 0.95;
        auto encoded = codecs::encodeJpeg(rgb, options);
        if (!encoded) return false;
        payload = std::move(*encoded);
    } catch (...) {
        return false;
    }
    if (payload.empty() || payload.size() > maxPayload) return false;
    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    std::memcpy(h.key, key.data(), keyLength);
    h.flags = entry.withAnalysis ? withAnalysisFlag : 0;
    h.width = uint32_t(bitmap.width);
    h.height = uint32_t(bitmap.height);
    h.fullWidth = uint32_t(std::clamp(entry.fullSize.width, 0.0, 4e9));
    h.fullHeight = uint32_t(std::clamp(entry.fullSize.height, 0.0, 4e9));
    h.payloadBytes = uint32_t(payload.size());
    h.checksum = checksumOf(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    std::string bytes(sizeof h + payload.size(), '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + sizeof h, payload.data(), payload.size());

    const fs::path file = entryFile(key);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (!writeFileAtomically(file, bytes)) return false;
    if (writtenSinceTrim_.fetch_add(bytes.size()) + bytes.size() >= trimEveryBytes) {
        writtenSinceTrim_ = 0;
        trim(maxBytes_.load() / 10 * 9);
    }
    return true;
}

uint64_t ThumbnailCache::trim(uint64_t target) {
    std::lock_guard held(trimming_);
    struct Found {
        timespec used;
        uint64_t bytes;
        fs::path file;
    };
    std::vector<Found> found;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator shard(folder_, ec), end; !ec && shard != end; shard.increment(ec)) {
        std::error_code inner;
        for (fs::directory_iterator it(shard->path(), inner), last; !inner && it != last; it.increment(inner)) {
            struct stat info{};
            if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            found.push_back({info.st_mtim, uint64_t(info.st_size), it->path()});
            total += uint64_t(info.st_size);
        }
    }
    if (total <= target) return total;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Found& f : found) {
        if (total <= target) break;
        std::error_code removeError;
        if (fs::remove(f.file, removeError)) total -= f.bytes;
    }
    return total;
}

} // namespace kesto::ui
