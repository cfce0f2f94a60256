// The interface's readers of files that need the whole model (the thumbnail
// cache) or the photo library's host (the edit record kept beside a photo).
#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include "KestoCore/photos/PhotosEdit.h"
#include "KestoUI/model/ThumbnailCache.h"
#include "OrvanePhotos/host/PhotoLibraryHost.h"

#include <QByteArray>
#include <QString>

#include <fstream>

namespace kesto::fuzz {

// One cache entry as a worker finds it, through the cache's own reading
// only: whatever the entry's format, an entry that reads is one that peeks,
// with the same full size.
void thumbnailCache(const uint8_t* data, size_t size) {
    const ScratchFolder folder;
    ui::ThumbnailCache cache(folder.path() / "Thumbnails");
    const std::string key(64, 'a');
    const std::filesystem::path entry = cache.entryFile(key);
    std::filesystem::create_directories(entry.parent_path());
    {
        std::ofstream out(entry, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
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
