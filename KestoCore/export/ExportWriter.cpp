#include "KestoCore/export/ExportWriter.h"

#include "KestoCore/base/Error.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/color/IccExport.h"
#include "KestoCore/render/HDR.h"

#include <cerrno>
#include <functional>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace kesto {

namespace fs = std::filesystem;

VxError exportError(const std::string& message) { return VxError(ErrorCode::exportFailed, message); }

int maxExportSide(ExportFormat format) {
    // libjpeg's own limit; the others hold any size an export can have.
    return format == ExportFormat::jpeg ? 65500 : std::numeric_limits<int>::max();
}

void requireExportSize(int64_t width, int64_t height, ExportFormat format, const std::string& name) {
    if (std::max(width, height) > maxExportSide(format))
        throw exportError("Couldn't save " + name + ": " + title(format) + " holds at most 65,500 pixels a side");
}

std::string exportStem(const fs::path& photo, const std::string& suffix) {
    std::string clean;
    clean.reserve(suffix.size());
    for (char c : suffix) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) continue;
        clean.push_back(c);
    }
    for (size_t at = clean.find(".."); at != std::string::npos; at = clean.find(".."))
        clean.erase(at, 2);
    return photo.stem().string() + clean;
}

namespace {

VxError saveError(const std::string& name, const std::string& reason) {
    return exportError(reason.empty() ? "Couldn't save " + name : "Couldn't save " + name + ": " + reason);
}

// What a failed write ran into, in words; empty when there is nothing
// better to say than that it failed.
std::string writeFailure(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EFBIG: return "the file is larger than this system allows";
    case EIO: return "the disk reported an error";
    default: return {};
    }
}

// What is in the way at a name that was to be new.
std::string occupant(const fs::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) return "a link with that name is in the way";
    if (S_ISREG(info.st_mode)) return "a file with that name already exists";
    if (S_ISDIR(info.st_mode)) return "a folder with that name is in the way";
    return "something that is not a file has that name";
}

bool somethingAt(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

fs::path numbered(const fs::path& folder, const std::string& stem, ExportFormat format, int n) {
    const std::string extension(ext(format));
    if (n < 2) return folder / (stem + "." + extension);
    return folder / (stem + "-" + std::to_string(n) + "." + extension);
}

namespace {

// PNG, TIFF or HEIC bytes of pixels already in the output colour space and
// bit depth, with the photo's metadata: HEIC carries it inside, the others
// get it embedded once the pixels are gone.
std::string encodeStill(cv::Mat pixels, codecs::EncodeOptions options, ExportFormat format,
                        const ExportMetadata& metadata, const std::string& name) {
    if (format == ExportFormat::heic) {
        const std::string exif = metadata.exifBlock(), xmp = metadata.xmpPacket(true);
        options.exif = exif;
        options.xmp = xmp;
        std::optional<std::string> bytes = codecs::encodeHeic(pixels, options);
        if (!bytes) throw exportError("Couldn't save " + name);
        return std::move(*bytes);
    }
    std::optional<std::string> bytes =
        format == ExportFormat::png ? codecs::encodePng(pixels, options) : codecs::encodeTiff(pixels, options);
    pixels.release();
    if (!bytes || !metadata.embedInto(*bytes)) throw exportError("Couldn't save " + name);
    return std::move(*bytes);
}

} // namespace

std::string encode(Image image, const std::string& name, const ExportSettings& settings,
                   const ExportMetadata& metadata, const std::optional<Image>& hdr) {
    codecs::EncodeOptions options;
    options.quality = settings.quality;
    if (hdr && !hdr->empty() && settings.format == ExportFormat::heic && HDR::isAvailable()) {
        const std::string exif = metadata.exifBlock(), xmp = metadata.xmpPacket(true);
        options.exif = exif;
        options.xmp = xmp;
        const auto primaries = settings.colorSpace == ExportColorSpace::displayP3 ? codecs::HdrPrimaries::displayP3
                                                                                  : codecs::HdrPrimaries::bt2020;
        auto bytes = codecs::encodeHlgHeic(*hdr, primaries, options);
        if (!bytes) throw exportError("Couldn't save " + name);
        return std::move(*bytes);
    }

    requireExportSize(image.width(), image.height(), settings.format, name);
    const OutputColorSpace space = outputColorSpace(settings.colorSpace);
    if (settings.format == ExportFormat::jpeg) {
        // Straight from the float rows, a band at a time on every core: no
        // 8-bit copy of the whole picture.
        if (image.empty()) throw exportError("Couldn't render " + name);
        options.icc = IccExport::profile(space);
        bool filled = true;
        std::optional<std::string> bytes = codecs::encodeJpegRows(
            image.width(), image.height(),
            [&](int first, cv::Mat& into) {
                if (!IccExport::encodeInto(Image::fromMat(image.mat().rowRange(first, first + into.rows)), space,
                                           false, into))
                    filled = false;
            },
            options);
        image = Image();
        if (!filled) throw exportError("Couldn't render " + name);
        if (!bytes || !metadata.embedInto(*bytes)) throw exportError("Couldn't save " + name);
        return std::move(*bytes);
    }
    // 16 bits per channel only where the format is meant to keep them.
    const int bits = settings.format == ExportFormat::tiff ? 16 : 8;
    cv::Mat pixels = IccExport::encode(image, space, bits);
    if (pixels.empty()) throw exportError("Couldn't render " + name);
    // The float picture (384 MB at 24 megapixels) goes before the encoder
    // takes its own buffers, when the caller handed it over.
    image = Image();
    options.icc = IccExport::profile(space);
    return encodeStill(std::move(pixels), std::move(options), settings.format, metadata, name);
}

// A picture already in the output colour space and bit depth
// (exportPixelType) to the file's bytes.
std::string encodePixels(cv::Mat pixels, const std::string& name, const ExportSettings& settings,
                         const ExportMetadata& metadata) {
    if (pixels.empty() || pixels.type() != exportPixelType(settings.format)) throw exportError("Couldn't render " + name);
    requireExportSize(pixels.cols, pixels.rows, settings.format, name);
    codecs::EncodeOptions options;
    options.quality = settings.quality;
    options.icc = IccExport::profile(outputColorSpace(settings.colorSpace));
    if (settings.format != ExportFormat::jpeg)
        return encodeStill(std::move(pixels), std::move(options), settings.format, metadata, name);
    std::optional<std::string> bytes = codecs::encodeJpegRows(
        pixels.cols, pixels.rows,
        [&](int first, cv::Mat& into) { pixels.rowRange(first, first + into.rows).copyTo(into); }, options);
    pixels.release();
    if (!bytes || !metadata.embedInto(*bytes)) throw exportError("Couldn't save " + name);
    return std::move(*bytes);
}

void requireWritableFolder(const fs::path& folder, ExportFormat format) {
    struct stat info {};
    const fs::path f = folder.empty() ? fs::path(".") : folder;
    if (::stat(f.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(f.c_str(), W_OK | X_OK) != 0)
        throw exportError("Can't write " + title(format) + " here");
}

} // namespace

fs::path availableExportPath(const fs::path& folder, const std::string& stem, ExportFormat format) {
    fs::path candidate = numbered(folder, stem, format, 1);
    for (int n = 2; somethingAt(candidate) && n < 1'000'000; ++n) candidate = numbered(folder, stem, format, n);
    return candidate;
}

int exportPixelType(ExportFormat format) { return format == ExportFormat::tiff ? CV_16UC3 : CV_8UC3; }

namespace {

void writeExportBytes(const fs::path& target, const ExportSettings& settings,
                      const std::function<std::string(const std::string& name)>& encoded) {
    const std::string name = target.filename().string();
    requireWritableFolder(target.parent_path(), settings.format);
    // Said before the work of encoding: nothing may be replaced.
    if (somethingAt(target)) throw saveError(name, occupant(target));
    codecs::sweepStaleParts(target.has_parent_path() ? target.parent_path() : fs::path("."));
    const std::string bytes = encoded(name);
    int error = 0;
    switch (codecs::writeNewFile(target, bytes, &error)) {
    case codecs::PublishResult::written: return;
    case codecs::PublishResult::cannotCreate:
        if (!writeFailure(error).empty()) throw saveError(name, writeFailure(error));
        throw exportError("Can't write " + title(settings.format) + " here");
    case codecs::PublishResult::exists: throw saveError(name, occupant(target));
    case codecs::PublishResult::failed: break;
    }
    throw saveError(name, writeFailure(error));
}

fs::path writeExportBytesInFolder(const fs::path& folder, const std::string& stem, const ExportSettings& settings,
                                  const std::function<std::string(const std::string& name)>& encoded) {
    requireWritableFolder(folder, settings.format);
    codecs::sweepStaleParts(folder);
    fs::path target = availableExportPath(folder, stem, settings.format);
    const std::string bytes = encoded(target.filename().string());
    // The name was free when chosen; should it be taken before the file
    // lands, the next free number is used instead of replacing anything.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int error = 0;
        switch (codecs::writeNewFile(target, bytes, &error)) {
        case codecs::PublishResult::written: return target;
        case codecs::PublishResult::exists: target = availableExportPath(folder, stem, settings.format); continue;
        case codecs::PublishResult::cannotCreate:
            if (!writeFailure(error).empty()) throw saveError(target.filename().string(), writeFailure(error));
            throw exportError("Can't write " + title(settings.format) + " here");
        case codecs::PublishResult::failed: throw saveError(target.filename().string(), writeFailure(error));
        }
    }
    throw exportError("Couldn't save " + target.filename().string());
}

} // namespace

void writeExport(Image image, const fs::path& target, const ExportSettings& settings,
                 const ExportMetadata& metadata, const std::optional<Image>& hdr) {
    writeExportBytes(target, settings, [&](const std::string& name) {
        return encode(std::move(image), name, settings, metadata, hdr);
    });
}

fs::path writeExportInFolder(Image image, const fs::path& folder, const std::string& stem,
                             const ExportSettings& settings, const ExportMetadata& metadata,
                             const std::optional<Image>& hdr) {
    return writeExportBytesInFolder(folder, stem, settings, [&](const std::string& name) {
        return encode(std::move(image), name, settings, metadata, hdr);
    });
}

void writeExportPixels(cv::Mat pixels, const fs::path& target, const ExportSettings& settings,
                       const ExportMetadata& metadata) {
    writeExportBytes(target, settings, [&](const std::string& name) {
        return encodePixels(std::move(pixels), name, settings, metadata);
    });
}

fs::path writeExportPixelsInFolder(cv::Mat pixels, const fs::path& folder, const std::string& stem,
                                   const ExportSettings& settings, const ExportMetadata& metadata) {
    return writeExportBytesInFolder(folder, stem, settings, [&](const std::string& name) {
        return encodePixels(std::move(pixels), name, settings, metadata);
    });
}

} // namespace kesto
