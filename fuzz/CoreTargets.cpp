#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/platform/codecs/HevcConfig.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/color/IccDecode.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/recipe/Look.h"
#include "KestoCore/recipe/LookStore.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/update/UpdateFeed.h"


#include <libheif/heif.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>

namespace kesto::fuzz {

namespace {

std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

void walk(const Json& value) {
    if (value.is_number()) {
        (void)finiteNumber(value);
    } else if (value.is_structured()) {
        for (const Json& element : value) walk(element);
    }
}

} // namespace

// The JPEG structure walk and the XMP packets it assembles, then the values
// the depth and gain-map readers look up in them.
void jpegXmp(const uint8_t* data, size_t size) {
    const metadata::JpegXmp xmp = metadata::readJpegXmp(text(data, size));
    for (const std::string* packet : {&xmp.standard, &xmp.extended})
        for (const char* name : {"xmpNote:HasExtendedXMP", "GDepth:Data", "GDepth:Format", "hdrgm:GainMapMax",
                                 "Item:Semantic", "Item:Length"})
            if (auto value = metadata::xmpProperty(*packet, name)) (void)metadata::decodeBase64(*value);
}

void base64(const uint8_t* data, size_t size) {
    const auto decoded = metadata::decodeBase64(text(data, size));
    if (decoded) check(decoded->size() <= size / 4 * 3 + 3, "decoded Base64 longer than its text allows");
}

// The JPEG depth and gain-map readers, through a file as the program calls them.
void jpegAux(const uint8_t* data, size_t size) {
    const ScratchFile file(data, size, ".jpg");
    (void)metadata::readJpegDepth(file.path());
    (void)metadata::readJpegGainMap(file.path());
    (void)metadata::jpegHasGainMap(file.path());
}

namespace {

// Whether every depth and auxiliary picture of the file's primary image is
// small enough to decode here. A few bytes can claim a map of megapixels,
// which libheif and libde265 (not our code) would spend most of a second
// allocating, clearing and decoding under the sanitizers; such files still
// go through every reader that does not decode, and small maps decode whole.
bool auxiliaryPicturesSmall(std::span<const uint8_t> file) {
    constexpr int64_t largest = 256 * 256;
    heif_context* context = heif_context_alloc();
    bool small = true;
    heif_image_handle* primary = nullptr;
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok && primary) {
        const auto fits = [&](heif_image_handle* handle) {
            return int64_t(heif_image_handle_get_width(handle)) * heif_image_handle_get_height(handle) <= largest;
        };
        heif_item_id ids[16];
        const int depths = heif_image_handle_get_list_of_depth_image_IDs(primary, ids, 16);
        for (int i = 0; i < depths && small; ++i) {
            heif_image_handle* depth = nullptr;
            if (heif_image_handle_get_depth_image_handle(primary, ids[i], &depth).code == heif_error_Ok && depth) {
                small = fits(depth);
                heif_image_handle_release(depth);
            }
        }
        const int auxiliary = heif_image_handle_get_list_of_auxiliary_image_IDs(
            primary, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH, ids, 16);
        for (int i = 0; i < auxiliary && small; ++i) {
            heif_image_handle* aux = nullptr;
            if (heif_image_handle_get_auxiliary_image_handle(primary, ids[i], &aux).code == heif_error_Ok && aux) {
                small = fits(aux);
                heif_image_handle_release(aux);
            }
        }
        heif_image_handle_release(primary);
    }
    heif_context_free(context);
    return small;
}

} // namespace

// The HEIF readers of depth, gain maps, colour facts, EXIF and XMP, on the
// bytes in memory: through a file, libheif's reader spends most of its time
// seeking (a few hundred system calls for a phone photo's boxes).
void heifAux(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    if (auxiliaryPicturesSmall(file)) {
        (void)metadata::readHeifDepth(file);
        std::string type;
        (void)metadata::readHeifGainMap(file, &type);
    }
    (void)metadata::readHeifColorFacts(file);
    const std::string exif = metadata::readHeifExif(file);
    const auto* exifBytes = reinterpret_cast<const uint8_t*>(exif.data());
    (void)codecs::exifOrientation(exifBytes, exif.size());
    (void)metadata::appleGainMapHeadroom(exifBytes, exif.size());
    (void)metadata::readHeifXmp(file);
}

// An EXIF block as the codecs and the HEIF reader hand it over.
void exif(const uint8_t* data, size_t size) {
    const int orientation = codecs::exifOrientation(data, size);
    check(orientation >= 1 && orientation <= 8, "EXIF orientation outside 1...8");
    if (auto headroom = metadata::appleGainMapHeadroom(data, size))
        check(*headroom >= 1 && *headroom <= 16, "gain-map headroom outside 1...16");
}

void cube(const uint8_t* data, size_t size) {
    try {
        const ColorCube parsed = LUTBuilder::parseCubeText(text(data, size));
        (void)parsed;
    } catch (const VxError&) {
    } catch (const std::filesystem::filesystem_error&) {
        // Text that is not UTF-8.
    }
}

void json(const uint8_t* data, size_t size) {
    if (auto value = parseJson(text(data, size))) walk(*value);
}

// A recipe file, and the file the program writes back from what it read.
void recipe(const uint8_t* data, size_t size) {
    const auto decoded = decodeRecipe(text(data, size));
    if (!decoded) return;
    const std::string again = encodeRecipe(*decoded);
    check(decodeRecipe(again).has_value(), "an encoded recipe does not decode");
}

// A look file read for the look list or an import, then written as the
// import saves it.
void look(const uint8_t* data, size_t size) {
    const ScratchFile file(data, size, ".vxlook");
    try {
        const Look read = LookStore::read(file.path());
        const std::string saved = toJson(read).dump(2);
        const auto reread = parseJson(saved, maxRecipeJsonDepth);
        check(reread && fromJson<Look>(*reread).has_value(), "a saved look does not read back");
    } catch (const std::exception&) {
        // Every caller skips a file that does not read.
    }
}

void updateFeed(const uint8_t* data, size_t size) {
    UpdateFeed feed;
    try {
        feed = UpdateFeed::decode(text(data, size));
    } catch (const VxError&) {
        return;
    }
    try {
        check(UpdateFeed::decode(feed.encode()) == feed, "an encoded feed decodes differently");
    } catch (const VxError&) {
        check(false, "an encoded feed does not decode");
    }
    (void)feed.supports(SystemVersion{14, 2, 0});
    (void)feed.isNewer(1);
    (void)feed.downloadPage("https://updates.example.com/orvane/feed.json");
    (void)feed.downloadPage("file:///tmp/feed.json");
}

// A download page and the address of the feed that named it, on two lines.
void address(const uint8_t* data, size_t size) {
    const std::string both = text(data, size);
    const size_t split = both.find('\n');
    UpdateFeed feed;
    feed.url = both.substr(0, split);
    const std::string feedAddress = split == std::string::npos ? std::string() : both.substr(split + 1);
    if (auto page = feed.downloadPage(feedAddress)) check(*page == feed.url, "the page is not the feed's own");
}

void systemVersion(const uint8_t* data, size_t size) {
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    (void)SystemVersion::parse(view);
    (void)SystemVersion::fromOsRelease(view);
}

// One flag byte (bits 0-1: grey, RGB, RGBA or RGB; bit 2: 16-bit samples;
// bit 3: colour code points instead of a profile), two code points, the
// samples of a 3x2 picture, then the ICC profile.
void icc(const uint8_t* data, size_t size) {
    constexpr size_t header = 3, width = 3, height = 2, sampleBytes = width * height * 4 * 2;
    if (size < header + sampleBytes) return;
    const int channels = std::array{1, 3, 4, 3}[data[0] & 3];
    const bool deep = data[0] & 4;
    cv::Mat stored(int(height), int(width), CV_MAKETYPE(deep ? CV_16U : CV_8U, channels));
    std::memcpy(stored.data, data + header, stored.total() * stored.elemSize());
    const std::vector<uint8_t> profile(data + header + sampleBytes, data + size);
    std::optional<codecs::NclxColor> nclx;
    if (data[0] & 8) nclx = codecs::NclxColor{data[1], data[2]};
    (void)color::linearImageFromStored(stored, profile, nclx);
    (void)metadata::iccCicpTransfer(profile.data(), profile.size());
}

// The HEIF boxes down to the HEVC configuration, and its relabelling: a
// relabelled file still lays out and declares Main 10.
void heifBoxes(const uint8_t* data, size_t size) {
    std::string heif = text(data, size);
    (void)codecs::declaredHevcProfile(heif);
    if (codecs::declareMain10(heif)) check(codecs::declaredHevcProfile(heif).has_value(), "a relabelled file lost its layout");
}

std::span<const NamedTarget> coreTargets() {
    static const NamedTarget targets[] = {
        {"jpeg-xmp", jpegXmp}, {"base64", base64},     {"jpeg-aux", jpegAux},     {"heif-aux", heifAux},
        {"exif", exif},        {"cube", cube},         {"json", json},            {"recipe", recipe},
        {"look", look},        {"update-feed", updateFeed}, {"address", address}, {"system-version", systemVersion},
        {"icc", icc},          {"heif-boxes", heifBoxes},
    };
    return targets;
}

} // namespace kesto::fuzz
