#include "KestoCore/platform/codecs/PhotoCodec.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace kesto::codecs {

FileKind sniffBytes(const uint8_t* b, size_t n) {
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return FileKind::jpeg;
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::png;
    // Classic and big TIFF, both byte orders.
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return FileKind::tiff;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return FileKind::webp;
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) {
        static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
                                       "mif1", "msf1", "avif", "avis", "mif2", "miaf"};
        for (const char* brand : brands)
            if (std::memcmp(b + 8, brand, 4) == 0) return FileKind::heif;
    }
    return FileKind::unknown;
}

bool isRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileKind sniffFile(const std::filesystem::path& path) {
    if (!isRegularFile(path)) return FileKind::unknown;
    std::ifstream in(path, std::ios::binary);
    uint8_t head[16] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return sniffBytes(head, size_t(in.gcount()));
}

bool acceptableSize(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= maxDecodedSide && height <= maxDecodedSide &&
           width * height <= maxDecodedPixels;
}

namespace {

struct DecodeMemory {
    std::mutex lock;
    std::condition_variable released;
    uint64_t budget = 0; // 0: the machine's
    uint64_t inUse = 0;
    uint64_t backgroundInUse = 0; // part of inUse
    int waiting = 0;
    int foregroundWaiting = 0;
};

thread_local bool backgroundDecodes = false;

DecodeMemory& decodeMemory() {
    static DecodeMemory memory;
    return memory;
}

uint64_t machineBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : (uint64_t(8) << 30);
    return std::max<uint64_t>(physical / 2, uint64_t(1) << 30);
}

uint64_t budgetLocked(const DecodeMemory& memory) { return memory.budget ? memory.budget : machineBudget(); }

} // namespace

uint64_t decodeMemoryBudget() {
    DecodeMemory& memory = decodeMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    return budgetLocked(memory);
}

uint64_t setDecodeMemoryBudget(uint64_t bytes) {
    DecodeMemory& memory = decodeMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    const uint64_t previous = budgetLocked(memory);
    memory.budget = bytes;
    memory.released.notify_all();
    return previous;
}

DecodeReservation::DecodeReservation(uint64_t bytes) : bytes_(bytes), background_(backgroundDecodes) {
    DecodeMemory& memory = decodeMemory();
    std::unique_lock<std::mutex> hold(memory.lock);
    if (bytes > budgetLocked(memory)) return;
    const auto fits = [&] {
        const uint64_t budget = budgetLocked(memory);
        if (!background_) return memory.inUse == 0 || memory.inUse + bytes <= budget;
        return memory.foregroundWaiting == 0 && (memory.inUse == 0 || memory.inUse + bytes <= budget) &&
               (memory.backgroundInUse == 0 || memory.backgroundInUse + bytes <= budget / 2);
    };
    if (!fits()) {
        ++memory.waiting;
        if (!background_) ++memory.foregroundWaiting;
        memory.released.wait(hold, fits);
        --memory.waiting;
        if (!background_ && --memory.foregroundWaiting == 0) memory.released.notify_all();
    }
    memory.inUse += bytes;
    if (background_) memory.backgroundInUse += bytes;
    granted_ = true;
}

DecodeReservation::~DecodeReservation() {
    if (!granted_) return;
    DecodeMemory& memory = decodeMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    memory.inUse -= bytes_;
    if (background_) memory.backgroundInUse -= bytes_;
    memory.released.notify_all();
}

BackgroundDecodes::BackgroundDecodes() : previous_(backgroundDecodes) { backgroundDecodes = true; }
BackgroundDecodes::~BackgroundDecodes() { backgroundDecodes = previous_; }

int decodesWaiting() {
    DecodeMemory& memory = decodeMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    return memory.waiting;
}

uint64_t decodeMemoryInUse() {
    DecodeMemory& memory = decodeMemory();
    std::lock_guard<std::mutex> hold(memory.lock);
    return memory.inUse;
}

int64_t PhotoCodec::decodedPixels(int) {
    RasterInfo info;
    if (!readInfo(info)) return 0;
    const int w = info.storedWidth > 0 ? info.storedWidth : info.width;
    const int h = info.storedHeight > 0 ? info.storedHeight : info.height;
    return int64_t(w) * int64_t(h);
}

std::unique_ptr<PhotoCodec> PhotoCodec::open(const std::filesystem::path& path) {
    switch (sniffFile(path)) {
    case FileKind::jpeg: return openJpegCodec(path);
    case FileKind::png: return openPngCodec(path);
    case FileKind::tiff: return openTiffCodec(path);
    case FileKind::heif: return openHeifCodec(path);
    case FileKind::webp: return openWebpCodec(path);
    case FileKind::unknown: break;
    }
    return nullptr;
}

int exifOrientation(const uint8_t* data, size_t size) {
    if (!data) return 1;
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) return 1;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8
                      : uint32_t(data[at]) << 8 | uint32_t(data[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    if (ifd > size || size - ifd < 2) return 1;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry > size || size - entry < 12) return 1;
        if (u16(entry) != 0x0112) continue;
        // SHORT, one value, stored left-justified in the value field.
        const uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

cv::Mat applyOrientation(const cv::Mat& pixels, int orientation) {
    cv::Mat out;
    switch (orientation) {
    case 2: cv::flip(pixels, out, 1); break;
    case 3: cv::rotate(pixels, out, cv::ROTATE_180); break;
    case 4: cv::flip(pixels, out, 0); break;
    case 5: cv::transpose(pixels, out); break;
    case 6: cv::rotate(pixels, out, cv::ROTATE_90_CLOCKWISE); break;
    case 7: {
        cv::Mat t;
        cv::transpose(pixels, t);
        cv::rotate(t, out, cv::ROTATE_180);
        break;
    }
    case 8: cv::rotate(pixels, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: out = pixels; break;
    }
    return out;
}

} // namespace kesto::codecs
