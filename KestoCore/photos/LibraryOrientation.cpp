/*
 * Settles on one orientation number for a photo file: RAW and unreadable files leave early with 1,
 * other non-HEIF files pass on what the codec read, and HEIF files have their EXIF value checked
 * against the codec's two pairs of sizes.
 */
#include "KestoCore/photos/LibraryOrientation.h"

#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/render/PhotoFormats.h"

namespace kesto::PhotosEdit {

int32_t libraryOrientation(const std::filesystem::path& file) {
    if (PhotoFormats::isRAW(file)) return 1;
    const codecs::FileKind kind = codecs::sniffFile(file);
    std::unique_ptr<codecs::PhotoCodec> codec = codecs::PhotoCodec::open(file);
    codecs::RasterInfo info;
    if (!codec || !codec->readInfo(info)) return 1;
    if (kind != codecs::FileKind::heif) return info.orientation;

    // libheif reports the container's turn only through the sizes it gives
    // before and after applying it.
    const bool quarterTurn = info.width != info.height && info.width == info.storedHeight &&
                             info.height == info.storedWidth;
    const std::string exif = metadata::readHeifExif(file);
    const int fromExif =
        exif.empty() ? 1 : codecs::exifOrientation(reinterpret_cast<const uint8_t*>(exif.data()), exif.size());
    // EXIF values 5 to 8 swap width and height, so both sides answer the same question. Stored
    // 4000x3000 and shown as 3000x4000, EXIF 8 is returned as it is, while EXIF 3 contradicts the
    // sizes and becomes 6.
    if ((fromExif >= 5) == quarterTurn) return fromExif;
    return quarterTurn ? 6 : 1;
}

} // namespace kesto::PhotosEdit
