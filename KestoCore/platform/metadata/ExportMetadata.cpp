#include "KestoCore/platform/metadata/ExportMetadata.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"

#include <webp/demux.h>

#include <sys/stat.h>

// Exiv2 0.27 still spells its owning pointers with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/jpgimage.hpp>
#include <exiv2/orfimage.hpp>
#include <exiv2/pngimage.hpp>
#include <exiv2/rw2image.hpp>
#include <exiv2/tiffimage.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <string_view>

namespace kesto {

struct ExportMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

namespace {

std::mutex& xmpToolkitLock() {
    static std::mutex lock;
    return lock;
}

void lockXmp(void* data, bool lock) {
    auto* m = static_cast<std::mutex*>(data);
    if (lock) m->lock();
    else m->unlock();
}

// Exiv2's XMP toolkit must be set up once, with a lock, before threads use it.
void prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpToolkitLock());
    });
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool containsFolded(std::string_view text, std::string_view word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// IFD0 fields that describe the photo rather than the file's structure.
bool keepImageTag(uint16_t tag) {
    static constexpr std::array<uint16_t, 10> kept = {0x010e, 0x010f, 0x0110, 0x011a, 0x011b,
                                                      0x0128, 0x0132, 0x013b, 0x013c, 0x8298};
    return std::find(kept.begin(), kept.end(), tag) != kept.end();
}

bool keepExif(const Exiv2::Exifdatum& d, bool removeLocation) {
    const std::string group = d.groupName();
    const uint16_t tag = d.tag();
    if (group == "Image") return keepImageTag(tag);
    if (group == "Photo")
        // Pixel dimensions of the source, the maker note (with its previews)
        // and the interoperability pointer stay behind.
        return tag != 0xa002 && tag != 0xa003 && tag != 0x927c && tag != 0xa005;
    if (group == "GPSInfo") return !removeLocation;
    return false; // thumbnail IFD, maker-note groups, sub-images, interoperability
}

bool isIptcPlace(const std::string& key) {
    static const std::array<const char*, 7> places = {
        "Iptc.Application2.City",        "Iptc.Application2.SubLocation",  "Iptc.Application2.ProvinceState",
        "Iptc.Application2.CountryCode", "Iptc.Application2.CountryName",  "Iptc.Application2.LocationCode",
        "Iptc.Application2.LocationName"};
    return std::any_of(places.begin(), places.end(), [&](const char* p) { return key == p; });
}

bool keepXmp(const std::string& key, bool removeLocation) {
    // Embedded pictures and descriptions of things the export does not carry:
    // lens-blur originals and depth maps, container items, XMP thumbnails,
    // gain maps, the pointer to an extended packet, and the source's
    // geometry and colour profile name.
    static const std::array<const char*, 14> dropped = {
        "Xmp.GDepth.",         "Xmp.GImage.",          "Xmp.GAudio.",          "Xmp.Container.",
        "Xmp.Item.",           "Xmp.xmpGImg.",         "Xmp.xmp.Thumbnails",   "Xmp.hdrgm.",
        "Xmp.HDRGainMap.",     "Xmp.apdi.",            "Xmp.xmpNote.HasExtendedXMP",
        "Xmp.tiff.Orientation", "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension"};
    for (const char* p : dropped)
        if (startsWith(key, p)) return false;
    if (startsWith(key, "Xmp.tiff.ImageWidth") || startsWith(key, "Xmp.tiff.ImageLength") ||
        startsWith(key, "Xmp.photoshop.ICCProfile"))
        return false;
    if (!removeLocation) return true;
    static const std::array<const char*, 7> places = {
        "Xmp.photoshop.City",      "Xmp.photoshop.State",          "Xmp.photoshop.Country",
        "Xmp.iptc.Location",       "Xmp.iptc.CountryCode",         "Xmp.iptcExt.LocationCreated",
        "Xmp.iptcExt.LocationShown"};
    for (const char* p : places)
        if (startsWith(key, p)) return false;
    // GPS and coordinates in any schema (exif:GPS..., drone and camera
    // namespaces' Gps/Latitude/Longitude properties).
    const std::string_view property = std::string_view(key).substr(std::min(key.size(), key.find('.', 4) + 1));
    for (const char* word : {"gps", "latitude", "longitude", "altitude"})
        if (containsFolded(property, word)) return false;
    return true;
}

void setRequiredTags(Exiv2::ExifData& exif) {
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Image.Software"] = std::string(exportSoftwareName);
}

struct SourceMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

// Every read of a photo's metadata is bounded in time and size. Exiv2 is
// given only the containers whose readers are plain segment and IFD walks
// (JPEG, PNG, TIFF and the TIFF-built RAW formats); ISO media files (CR3,
// HEIF) and WebP are taken apart here or by their own libraries, and only
// the EXIF and XMP blocks found in them reach Exiv2's parsers.
constexpr auto metadataReadTime = std::chrono::seconds(3);
constexpr uint64_t maxMetadataBlock = 4u << 20;
constexpr long maxMetadataEntries = 20000;

using Clock = std::chrono::steady_clock;

// Exiv2's file and memory readers with a deadline: every read and seek past
// it fails the read, so a loop over a damaged structure ends in time.
template <class Io>
class DeadlineIo final : public Io {
public:
    template <class... Args>
    explicit DeadlineIo(Clock::time_point deadline, Args&&... args)
        : Io(std::forward<Args>(args)...), deadline_(deadline) {}
    Exiv2::DataBuf read(long count) override {
        check();
        return Io::read(count);
    }
    long read(Exiv2::byte* buffer, long count) override {
        check();
        return Io::read(buffer, count);
    }
    int getb() override {
        if ((++calls_ & 1023) == 0) check();
        return Io::getb();
    }
    int seek(long offset, Exiv2::BasicIo::Position position) override {
        check();
        return Io::seek(offset, position);
    }

private:
    void check() const {
        if (Clock::now() > deadline_) throw Exiv2::Error(Exiv2::kerErrorMessage, "metadata read took too long");
    }
    Clock::time_point deadline_;
    unsigned calls_ = 0;
};

enum class Container { none, jpeg, png, tiff, orf, rw2 };

// Opens the photo with the one Exiv2 reader its container needs.
Exiv2::Image::AutoPtr exiv2Image(Container container, Exiv2::BasicIo::AutoPtr io) {
    switch (container) {
    case Container::jpeg: return Exiv2::Image::AutoPtr(new Exiv2::JpegImage(io, false));
    case Container::png: return Exiv2::Image::AutoPtr(new Exiv2::PngImage(io, false));
    case Container::tiff: return Exiv2::Image::AutoPtr(new Exiv2::TiffImage(io, false));
    case Container::orf: return Exiv2::Image::AutoPtr(new Exiv2::OrfImage(io, false));
    case Container::rw2: return Exiv2::Image::AutoPtr(new Exiv2::Rw2Image(io));
    case Container::none: break;
    }
    return Exiv2::Image::AutoPtr();
}

std::optional<SourceMetadata> readWithExiv2(Container container, Exiv2::BasicIo::AutoPtr io) {
    Exiv2::Image::AutoPtr image = exiv2Image(container, io);
    if (!image.get() || !image->good()) return std::nullopt;
    image->readMetadata();
    SourceMetadata source;
    source.exif = image->exifData();
    source.iptc = image->iptcData();
    source.xmp = image->xmpData();
    return source;
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads at most `count` bytes at `offset` of an open file; none past its end.
std::optional<std::string> readAt(std::ifstream& in, uint64_t fileSize, uint64_t offset, uint64_t count) {
    if (offset > fileSize || count > fileSize - offset || count > maxMetadataBlock) return std::nullopt;
    std::string bytes(size_t(count), '\0');
    in.clear();
    in.seekg(std::streamoff(offset));
    in.read(bytes.data(), std::streamsize(count));
    if (uint64_t(in.gcount()) != count) return std::nullopt;
    return bytes;
}

// One ISO media box: where its contents start and how long they are.
struct MediaBox {
    char type[4];
    uint64_t start = 0;
    uint64_t size = 0;
};

// The boxes in [from, to) of the file, each checked to lie inside it. At
// most 256 are listed: a list longer than that is no photo's.
std::vector<MediaBox> mediaBoxes(std::ifstream& in, uint64_t fileSize, uint64_t from, uint64_t to) {
    std::vector<MediaBox> boxes;
    uint64_t at = from;
    while (at + 8 <= to && boxes.size() < 256) {
        const auto header = readAt(in, fileSize, at, 16 <= to - at ? 16 : 8);
        if (!header) break;
        const auto* h = reinterpret_cast<const uint8_t*>(header->data());
        uint64_t size = bigEndian32(h), headerSize = 8;
        if (size == 1) {
            if (header->size() < 16) break;
            size = uint64_t(bigEndian32(h + 8)) << 32 | bigEndian32(h + 12);
            headerSize = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < headerSize || size > to - at) break;
        MediaBox box;
        std::memcpy(box.type, h + 4, 4);
        box.start = at + headerSize;
        box.size = size - headerSize;
        boxes.push_back(box);
        at += size;
    }
    return boxes;
}

const MediaBox* findBox(const std::vector<MediaBox>& boxes, const char* type) {
    for (const MediaBox& box : boxes)
        if (std::memcmp(box.type, type, 4) == 0) return &box;
    return nullptr;
}

// Decodes a TIFF structure whose first IFD holds the tags of `group`
// ("Image", "Photo", "GPSInfo") into `exif`.
void addTiffBlock(Exiv2::ExifData& exif, const std::string& block, const char* group) {
    Exiv2::ExifData decoded;
    Exiv2::ExifParser::decode(decoded, reinterpret_cast<const Exiv2::byte*>(block.data()), uint32_t(block.size()));
    for (const Exiv2::Exifdatum& d : decoded) {
        if (d.groupName() != "Image") continue; // sub-IFDs and thumbnails of the block
        if (std::strcmp(group, "Image") == 0) {
            exif.add(d);
        } else {
            const Exiv2::ExifKey key(d.tag(), group);
            exif.add(key, &d.value());
        }
    }
}

// Canon's CR3: an ISO media file whose EXIF lives in boxes CMT1 (the image
// IFD), CMT2 (the EXIF IFD) and CMT4 (GPS) inside Canon's uuid box in moov.
std::optional<SourceMetadata> readCr3(const std::filesystem::path& photo, uint64_t fileSize) {
    static const uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    std::ifstream in(photo, std::ios::binary);
    if (!in) return std::nullopt;
    const auto top = mediaBoxes(in, fileSize, 0, fileSize);
    const MediaBox* moov = findBox(top, "moov");
    if (!moov) return std::nullopt;
    for (const MediaBox& box : mediaBoxes(in, fileSize, moov->start, moov->start + moov->size)) {
        if (std::memcmp(box.type, "uuid", 4) != 0 || box.size < 16) continue;
        const auto id = readAt(in, fileSize, box.start, 16);
        if (!id || std::memcmp(id->data(), canon, 16) != 0) continue;
        SourceMetadata source;
        const auto inner = mediaBoxes(in, fileSize, box.start + 16, box.start + box.size);
        for (const auto& [type, group] : {std::pair{"CMT1", "Image"}, {"CMT2", "Photo"}, {"CMT4", "GPSInfo"}}) {
            const MediaBox* cmt = findBox(inner, type);
            if (!cmt) continue;
            if (auto block = readAt(in, fileSize, cmt->start, cmt->size)) addTiffBlock(source.exif, *block, group);
        }
        return source;
    }
    return std::nullopt;
}

// Fujifilm's RAF carries a JPEG preview whose EXIF describes the photo; its
// place is given at byte 84 of the file.
std::optional<SourceMetadata> readRaf(const std::filesystem::path& photo, uint64_t fileSize,
                                      Clock::time_point deadline) {
    std::ifstream in(photo, std::ios::binary);
    const auto header = readAt(in, fileSize, 84, 8);
    if (!header) return std::nullopt;
    const auto* h = reinterpret_cast<const uint8_t*>(header->data());
    const auto jpeg = readAt(in, fileSize, bigEndian32(h), bigEndian32(h + 4));
    if (!jpeg || codecs::sniffBytes(reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()) !=
                     codecs::FileKind::jpeg)
        return std::nullopt;
    Exiv2::BasicIo::AutoPtr io(new DeadlineIo<Exiv2::MemIo>(
        deadline, reinterpret_cast<const Exiv2::byte*>(jpeg->data()), long(jpeg->size())));
    return readWithExiv2(Container::jpeg, io);
}

// WebP's EXIF and XMP chunks, found by libwebp's demuxer.
std::optional<SourceMetadata> readWebp(const std::filesystem::path& photo) {
    const auto bytes = readFile(photo, 512ull << 20);
    if (!bytes) return std::nullopt;
    WebPData data{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    SourceMetadata source;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        std::string exif(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
        if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0) exif.erase(0, 6);
        if (!exif.empty() && exif.size() <= maxMetadataBlock)
            Exiv2::ExifParser::decode(source.exif, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                                      uint32_t(exif.size()));
    }
    if (WebPDemuxGetChunk(demux, "XMP ", 1, &chunk)) {
        const std::string xmp(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
        if (xmp.size() <= maxMetadataBlock) Exiv2::XmpParser::decode(source.xmp, xmp);
    }
    WebPDemuxDelete(demux);
    return source;
}

Container tiffLikeContainer(const uint8_t* b, size_t n) {
    if (n < 4) return Container::none;
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == 'R' && (b[3] == 'O' || b[3] == 'S')) ||
        (b[0] == 'M' && b[1] == 'M' && b[2] == 'O' && b[3] == 'R'))
        return Container::orf;
    if (b[0] == 'I' && b[1] == 'I' && b[2] == 'U' && b[3] == 0) return Container::rw2;
    return Container::none;
}

std::optional<SourceMetadata> readSourceUnbounded(const std::filesystem::path& photo) {
    struct stat info {};
    if (::stat(photo.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const uint64_t fileSize = uint64_t(info.st_size);
    const Clock::time_point deadline = Clock::now() + metadataReadTime;

    uint8_t head[16] = {};
    size_t got = 0;
    {
        std::ifstream in(photo, std::ios::binary);
        in.read(reinterpret_cast<char*>(head), sizeof head);
        got = size_t(in.gcount());
    }
    Container container = Container::none;
    switch (codecs::sniffBytes(head, got)) {
    case codecs::FileKind::heif: {
        SourceMetadata source;
        const std::string exif = metadata::readHeifExif(photo);
        if (!exif.empty() && exif.size() <= maxMetadataBlock)
            Exiv2::ExifParser::decode(source.exif, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                                      uint32_t(exif.size()));
        const std::string xmp = metadata::readHeifXmp(photo);
        if (!xmp.empty() && xmp.size() <= maxMetadataBlock) Exiv2::XmpParser::decode(source.xmp, xmp);
        return source;
    }
    case codecs::FileKind::webp: return readWebp(photo);
    case codecs::FileKind::jpeg: container = Container::jpeg; break;
    case codecs::FileKind::png: container = Container::png; break;
    case codecs::FileKind::tiff: container = Container::tiff; break;
    case codecs::FileKind::unknown:
        if (got >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "crx ", 4) == 0)
            return readCr3(photo, fileSize);
        if (got >= 15 && std::memcmp(head, "FUJIFILMCCD-RAW", 15) == 0) return readRaf(photo, fileSize, deadline);
        container = tiffLikeContainer(head, got);
        break;
    }
    if (container == Container::none) return std::nullopt;
    // A file I/O object, not a path string: Exiv2 would treat a name that
    // looks like a URL as one and fetch it.
    Exiv2::BasicIo::AutoPtr io(new DeadlineIo<Exiv2::FileIo>(deadline, photo.string()));
    return readWithExiv2(container, io);
}

std::optional<SourceMetadata> readSource(const std::filesystem::path& photo) {
    try {
        auto source = readSourceUnbounded(photo);
        // More entries than any camera writes is a damaged block, not metadata.
        // Exiv2's counts are signed or not depending on its version.
        const auto tooMany = [](auto count) { return std::cmp_greater(count, maxMetadataEntries); };
        if (source && (tooMany(source->exif.count()) || tooMany(source->xmp.count()) || tooMany(source->iptc.size())))
            return std::nullopt;
        return source;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

ExportMetadata::ExportMetadata() {
    auto data = std::make_shared<Data>();
    setRequiredTags(data->exif);
    data_ = data;
}

ExportMetadata ExportMetadata::fromSource(const std::filesystem::path& photo, bool keepMetadata, bool removeLocation) {
    prepareExiv2();
    ExportMetadata result;
    if (!keepMetadata) return result;
    auto source = readSource(photo);
    if (!source) return result;
    auto data = std::make_shared<Data>();
    try {
        for (const auto& d : source->exif)
            if (keepExif(d, removeLocation)) data->exif.add(d);
        for (const auto& d : source->iptc)
            if (!removeLocation || !isIptcPlace(d.key())) data->iptc.add(d);
        for (const auto& d : source->xmp)
            if (keepXmp(d.key(), removeLocation)) data->xmp.add(d);
    } catch (const Exiv2::AnyError&) {
        return result;
    }
    setRequiredTags(data->exif);
    result.data_ = data;
    return result;
}

std::string ExportMetadata::exifBlock() const {
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data_->exif);
        return std::string(blob.begin(), blob.end());
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

std::string ExportMetadata::xmpPacket(bool withIptc) const {
    prepareExiv2();
    try {
        Exiv2::XmpData xmp = data_->xmp;
        if (withIptc && !data_->iptc.empty()) Exiv2::copyIptcToXmp(data_->iptc, xmp);
        if (xmp.empty()) return {};
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat, 0) != 0)
            return {};
        return packet;
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

bool ExportMetadata::embedInto(std::string& fileBytes) const {
    prepareExiv2();
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(fileBytes.data()), long(fileBytes.size()));
        if (!image.get()) return false;
        image->readMetadata();
        // Merged into what the writer put there, so that a TIFF keeps its
        // structure tags (strips, sample format, ICC profile).
        Exiv2::ExifData exif = image->exifData();
        for (const auto& d : data_->exif) {
            auto at = exif.findKey(Exiv2::ExifKey(d.key()));
            if (at != exif.end()) exif.erase(at);
            exif.add(d);
        }
        image->setExifData(exif);
        image->setIptcData(data_->iptc);
        image->setXmpData(data_->xmp);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) return false;
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = long(io.size());
        Exiv2::DataBuf buffer = io.read(size);
        io.close();
        if (buffer.size_ != size || size <= 0) return false;
        fileBytes.assign(reinterpret_cast<const char*>(buffer.pData_), size_t(buffer.size_));
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kesto

#pragma GCC diagnostic pop
