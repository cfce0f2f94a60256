// The interface's readers of files that need the whole model (the thumbnail
// cache) or the photo library's host (the edit record kept beside a photo).
#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include "KestoCore/photos/PhotosEdit.h"
#include "KestoUI/model/ThumbnailCache.h"
#include "OrvanePhotos/host/PhotoLibraryHost.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace kesto::fuzz {

namespace {

// An entry's header as the cache lays it out: magic, key, six 32-bit fields
// ending with the payload's length, the payload's checksum, then the
// header's own (FNV-1a, 64 bits).
constexpr size_t entryHeaderBytes = 112, payloadBytesAt = 92, payloadChecksumAt = 96, headerChecksumAt = 104;

uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// The entry with its length and checksums made right, as the cache writes
// them: the checksums only tell torn writes from whole ones, and a forged
// entry has them right, so the fuzzer is let past them to the fields and
// the picture they cover.
void seal(std::string& entry) {
    if (entry.size() < entryHeaderBytes) return;
    auto* bytes = reinterpret_cast<uint8_t*>(entry.data());
    const uint32_t payloadBytes = uint32_t(entry.size() - entryHeaderBytes);
    std::memcpy(bytes + payloadBytesAt, &payloadBytes, sizeof payloadBytes);
    const uint64_t payload = fnv1a(bytes + entryHeaderBytes, payloadBytes);
    std::memcpy(bytes + payloadChecksumAt, &payload, sizeof payload);
    const uint64_t header = fnv1a(bytes, headerChecksumAt);
    std::memcpy(bytes + headerChecksumAt, &header, sizeof header);
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Once: an entry the cache writes is left as it is by seal(), so the
// layout above is the cache's.
void checkSealMatchesTheCache() {
    static const bool checked = [] {
        const ScratchFolder folder;
        ui::ThumbnailCache cache(folder.path() / "Thumbnails");
        const std::string key(64, 'b');
        ui::ThumbnailCache::Entry entry;
        entry.bitmap.width = 4;
        entry.bitmap.height = 3;
        entry.bitmap.data.assign(4 * 3 * 4, 200);
        entry.fullSize = {4000, 3000};
        check(cache.write(key, entry), "the cache writes no entry");
        const std::string written = fileBytes(cache.entryFile(key));
        std::string sealed = written;
        seal(sealed);
        check(sealed == written, "the harness's idea of a cache entry's layout is out of date");
        return true;
    }();
    (void)checked;
}

} // namespace

// One cache entry as a worker finds it, through the cache's own reading
// only: whatever the entry's format, an entry that reads is one that peeks,
// with the same full size. The first byte's bit 0 seals the entry (length
// and checksums made right); the rest is the entry file.
void thumbnailCache(const uint8_t* data, size_t size) {
    if (size < 1) return;
    checkSealMatchesTheCache();
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) seal(bytes);
    const ScratchFolder folder;
    ui::ThumbnailCache cache(folder.path() / "Thumbnails");
    const std::string key(64, 'a');
    const std::filesystem::path entry = cache.entryFile(key);
    std::filesystem::create_directories(entry.parent_path());
    {
        std::ofstream out(entry, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    for (const bool needAnalysis : {false, true}) {
        const auto peeked = cache.peek(key, needAnalysis);
        if (const auto read = cache.read(key, needAnalysis)) {
            check(peeked.has_value(), "an entry that reads does not peek");
            check(peeked->width == read->fullSize.width && peeked->height == read->fullSize.height,
                  "peek and read give different full sizes");
        }
    }
}

// "PHOTO.vxadjust" as the photo library reads it, then the edit it carries
// as the extension takes it up; both written again read back the same.
void adjustmentRecord(const uint8_t* data, size_t size) {
    const ScratchFile file(data, size, ".vxadjust");
    QString error;
    const auto record = photos::readAdjustmentRecord(QString::fromStdString(file.path().string()), &error);
    if (!record) return;
    const auto again = photos::decodeAdjustmentRecord(photos::encodeAdjustmentRecord(*record));
    check(again && again->formatIdentifier == record->formatIdentifier &&
              again->formatVersion == record->formatVersion && again->data == record->data,
          "a written record does not read back");
    const auto recipe = PhotosEdit::recipe(std::string_view(record->data.constData(), size_t(record->data.size())),
                                           record->formatIdentifier.toStdString(),
                                           record->formatVersion.toStdString());
    if (!recipe) return;
    if (const auto stored = PhotosEdit::adjustmentData(*recipe))
        check(PhotosEdit::recipe(*stored, record->formatIdentifier.toStdString(), record->formatVersion.toStdString())
                  .has_value(),
              "an edit written for the library does not read back");
}

std::span<const NamedTarget> uiWideTargets() {
    static const NamedTarget targets[] = {{"thumbnail-cache", thumbnailCache}, {"adjustment-record", adjustmentRecord}};
    return targets;
}

} // namespace kesto::fuzz
