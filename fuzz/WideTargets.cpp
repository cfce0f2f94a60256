// Readers of outside files that reach across the engine (the codecs with
// their decoders, the metadata, the export's settings and logo, the stores):
// these targets link the whole engine.
#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include "KestoCore/analysis/StyleMemory.h"
#include "KestoCore/base/Error.h"
#include "KestoCore/base/Json.h"
#include "KestoCore/export/ExportSettings.h"
#include "KestoCore/export/Watermark.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/codecs/RawDecoder.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/recipe/RecipeStore.h"

#include <array>
#include <fstream>
#include <string>

namespace kesto::fuzz {

namespace {

std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

void writeBytes(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// What one decode may take here: the fuzzer holds each input to 512 MB.
const bool budgetSet = [] {
    codecs::setDecodeMemoryBudget(uint64_t(192) << 20);
    return true;
}();

} // namespace

// A whole photo as the program opens one: the first byte chooses the reader
// (bit 7: the RAW decoder) and the decode (bits 0-2: the least long side,
// 0 for full size; bit 3: the container's own turns kept), the rest is the
// file. The logo check and the logo's reading take the same file.
void decode(const uint8_t* data, size_t size) {
    if (size < 1 || !budgetSet) return;
    const uint8_t options = data[0];
    const ScratchFile file(data + 1, size - 1, ".photo");
    if (options & 0x80) {
        auto raw = codecs::RawDecoder::open(file.path());
        if (!raw) return;
        check(codecs::acceptableSize(raw->nativeWidth(), raw->nativeHeight()), "a RAW size past the limits opened");
        raw->scaleFactor = 0.125f;
        raw->keepDevelopment = false;
        try {
            const Image out = raw->outputImage();
            check(out.empty() || codecs::acceptableSize(out.width(), out.height()), "a RAW development too large");
        } catch (const VxError&) {
        }
        return;
    }
    const int minLongSide = (options & 7) == 0 ? 0 : 16 << (options & 7);
    if (auto codec = codecs::PhotoCodec::open(file.path())) {
        codecs::RasterInfo info;
        if (codec->readInfo(info)) {
            check(codecs::acceptableSize(info.width, info.height), "a header past the size limits was read");
            check(info.orientation >= 1 && info.orientation <= 8, "an orientation outside 1...8");
            if (auto raster = codec->decode(minLongSide, options & 8)) {
                const cv::Mat& pixels = raster->pixels;
                check(pixels.empty() || ((pixels.depth() == CV_8U || pixels.depth() == CV_16U) &&
                                         (pixels.channels() == 1 || pixels.channels() == 3 || pixels.channels() == 4)),
                      "decoded pixels of a kind the codecs do not make");
            }
        }
    }
    if (!Watermark::logoProblem(file.path())) (void)Watermark::loadLogo(file.path().string(), 64, nullptr);
}

// "export-settings.json" as read at start, and as written back.
void exportSettings(const uint8_t* data, size_t size) {
    const auto settings = ExportSettings::decode(text(data, size));
    if (!settings) return;
    const auto again = ExportSettings::decode(settings->encoded());
    check(again.has_value(), "written export settings do not read back");
}

// "style-memory.json" in a folder of its own, as the model opens it.
void styleMemory(const uint8_t* data, size_t size) {
    const ScratchFolder folder;
    writeBytes(folder.path() / "style-memory.json", data, size);
    const StyleMemory memory(folder.path() / "style-memory.json");
    check(memory.count() <= StyleMemory::maximumExamples, "more examples than are kept");
    (void)memory.examples();
}

// A photo's "*.versions.json", read by the recipe store, then saved again
// (a damaged file is set aside first).
void versions(const uint8_t* data, size_t size) {
    const ScratchFolder folder;
    const RecipeStore store(folder.path() / "Recipes");
    const std::filesystem::path photo = folder.path() / "photo.jpg";
    store.saveVersions({NamedVersion("one", EditRecipe())}, photo);
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(store.directory()))
        if (entry.path().string().ends_with(".versions.json")) file = entry.path();
    check(!file.empty(), "no versions file was written");
    writeBytes(file, data, size);
    const auto read = store.versions(photo);
    store.saveVersions(read, photo);
    check(store.versions(photo).size() == read.size(), "saved versions do not read back");
}

// A .cube file through the file checks, then its text.
void cubeFile(const uint8_t* data, size_t size) {
    const ScratchFile file(data, size, ".cube");
    try {
        (void)LUTBuilder::parseCubeFile(file.path());
    } catch (const VxError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
}

// The source photo's metadata read for an export: the first byte chooses
// the reader by the file's extension (CR3, RAF, WebP, HEIC, JPEG), the rest
// is the file.
void exportMetadata(const uint8_t* data, size_t size) {
    if (size < 1) return;
    static constexpr std::array extensions{".cr3", ".raf", ".webp", ".heic", ".jpg"};
    const ScratchFile file(data + 1, size - 1, extensions[data[0] % extensions.size()]);
    const ExportMetadata metadata = ExportMetadata::fromSource(file.path(), true, data[0] & 0x80);
    (void)metadata.exifBlock();
    (void)metadata.xmpPacket(true);
}

std::span<const NamedTarget> wideTargets() {
    static const NamedTarget targets[] = {
        {"decode", decode}, {"export-settings", exportSettings},
        {"style-memory", styleMemory}, {"versions", versions}, {"cube-file", cubeFile},
        {"export-metadata", exportMetadata},
    };
    return targets;
}

} // namespace kesto::fuzz
