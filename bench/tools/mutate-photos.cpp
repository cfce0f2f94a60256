// mutate-photos: the engine's robustness run. Writes a small seed photo of
// every format the engine reads, makes damaged variants of it, and runs the
// engine's whole reading path (decode, render, metadata, depth and gain
// maps, export) on one file per process, so that bench/run-mutations can
// watch each under the sanitizers with a time limit.
//
//   mutate-photos seeds DIR                   seed.{jpg,png,tif,heic,avif,webp,dng,cr3}
//   mutate-photos mutate SEED OUTDIR COUNT N  COUNT variants, random stream N
//   mutate-photos check FILE [WORKDIR]        exit 0 unless the engine crashes
//   mutate-photos check-all DIR LIMIT SHARD SHARDS
//                                             every file mNNNN.* of DIR whose
//                                             number is SHARD modulo SHARDS, each
//                                             in a forked child (its log beside
//                                             it); one line per file: verdict,
//                                             file, wall and CPU seconds
#include "KestoCore/base/Error.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/metadata/AuxiliaryImages.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/render/DepthMap.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <libheif/heif.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kesto;

namespace {

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

cv::Mat texture(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.at<cv::Vec3b>(y, x) = {uint8_t(x * 3 + y), uint8_t((x ^ y) * 2), uint8_t(200 - y + (x & 7) * 6)};
    return rgb;
}

// EXIF with an orientation, a camera and a place: the metadata paths have
// something to read in every seed that carries EXIF.
std::string exifBlock() {
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Orvane";
    exif["Exif.Image.Model"] = "Seed Camera";
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return {blob.begin(), blob.end()};
}

bool writeHeif(const fs::path& path, const cv::Mat& rgb, heif_compression_format format) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, format, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_image* image = nullptr;
    heif_image_create(rgb.cols, rgb.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, rgb.cols, rgb.rows, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int r = 0; r < rgb.rows; ++r) std::memcpy(plane + size_t(r) * size_t(stride), rgb.ptr(r), size_t(rgb.cols) * 3);
    heif_image_handle* handle = nullptr;
    bool ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
    if (ok) {
        const std::string exif = std::string("\0\0\0\0", 4) + exifBlock();
        heif_context_add_exif_metadata(context, handle, exif.data(), int(exif.size()));
        heif_image_handle_release(handle);
        ok = heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

std::string be32(uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string box(const char* type, const std::string& payload) { return be32(uint32_t(8 + payload.size())) + type + payload; }

// The container of a Canon CR3 around its metadata: boxes of a movie
// (ftyp, moov with a track header and Canon's uuid box of EXIF blocks).
std::string cr3() {
    const std::string canon("\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48", 16);
    const std::string tiff = exifBlock();
    const std::string uuid = box("uuid", canon + box("CMT1", tiff) + box("CMT2", tiff) + box("CMT4", tiff));
    const std::string mdhd = box("mdhd", std::string(24, '\0'));
    const std::string trak = box("trak", box("tkhd", std::string(84, '\0')) + box("mdia", mdhd));
    return box("ftyp", std::string("crx \0\0\0\1crx isom", 16)) + box("moov", uuid + trak) +
           box("mdat", std::string(512, '\x55'));
}

int seeds(const fs::path& dir) {
    fs::create_directories(dir);
    const cv::Mat rgb = texture(192, 128);
    int written = 0;
    auto report = [&](const char* name, bool ok) {
        std::printf("%s %s\n", name, ok ? "written" : "skipped (no encoder)");
        written += ok;
    };
    report("seed.jpg", test::writeJpeg(dir / "seed.jpg", rgb, 6, 85));
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    const auto png = codecs::encodePng(rgba, {});
    if (png) writeBytes(dir / "seed.png", *png);
    report("seed.png", bool(png));
    cv::Mat deep;
    rgb.convertTo(deep, CV_16UC3, 257);
    const auto tif = codecs::encodeTiff(deep, {});
    if (tif) writeBytes(dir / "seed.tif", *tif);
    report("seed.tif", bool(tif));
    report("seed.heic", writeHeif(dir / "seed.heic", rgb, heif_compression_HEVC));
    report("seed.avif", writeHeif(dir / "seed.avif", rgb, heif_compression_AV1));
    {
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        std::vector<uchar> webp;
        const bool ok = cv::imencode(".webp", bgr, webp, {cv::IMWRITE_WEBP_QUALITY, 80});
        if (ok) writeBytes(dir / "seed.webp", std::string(webp.begin(), webp.end()));
        report("seed.webp", ok);
    }
    test::SyntheticDng dng;
    rgb.convertTo(dng.scene, CV_32FC3, 1.0 / 255);
    dng.asShotNeutral = {0.55f, 1.0f, 0.7f};
    report("seed.dng", test::writeDng(dir / "seed.dng", dng));
    writeBytes(dir / "seed.cr3", cr3());
    report("seed.cr3", true);
    return written > 0 ? 0 : 1;
}

// Damage of the kinds a broken card, a bad transfer or a hostile sender
// makes: flipped bits, overwritten bytes, sizes and counts set to extreme
// values (often near the start, where headers are), cut files, repeated or
// removed runs of bytes.
std::string mutant(const std::string& seed, std::mt19937& random) {
    std::string out = seed;
    auto at = [&](size_t limit) { return std::uniform_int_distribution<size_t>(0, std::max<size_t>(limit, 1) - 1)(random); };
    auto headerOrAnywhere = [&]() { return random() % 2 ? at(std::min<size_t>(out.size(), 512)) : at(out.size()); };
    const int steps = 1 + int(random() % 4);
    for (int s = 0; s < steps && !out.empty(); ++s) {
        switch (random() % 7) {
        case 0: out[headerOrAnywhere()] ^= char(1 << (random() % 8)); break;
        case 1:
            for (size_t i = 0, p = at(out.size()), n = 1 + random() % 16; i < n && p + i < out.size(); ++i)
                out[p + i] = char(random());
            break;
        case 2: {
            static const uint32_t extremes[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x10000, 0x40000000, 0x7FFFFFFF,
                                                0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 14000, 65535};
            const uint32_t v = extremes[random() % (sizeof extremes / sizeof *extremes)];
            const size_t p = headerOrAnywhere();
            const int width = random() % 2 ? 2 : 4;
            const bool big = random() % 2;
            for (int b = 0; b < width && p + size_t(b) < out.size(); ++b)
                out[p + size_t(b)] = char(big ? v >> (8 * (width - 1 - b)) : v >> (8 * b));
            break;
        }
        case 3: out.resize(at(out.size())); break;
        case 4: {
            const size_t p = at(out.size()), n = 1 + random() % 256;
            out.insert(p, out.substr(p, n));
            break;
        }
        case 5: {
            const size_t p = at(out.size());
            out.erase(p, 1 + random() % 64);
            break;
        }
        default: {
            const size_t cut = at(out.size());
            out = out.substr(0, cut) + (seed.size() > 2 ? seed.substr(seed.size() - 2) : std::string());
            break;
        }
        }
    }
    return out;
}

int mutate(const fs::path& seedPath, const fs::path& outDir, int count, unsigned stream) {
    const std::string seed = readBytes(seedPath);
    if (seed.empty()) return 1;
    fs::create_directories(outDir);
    std::mt19937 random(stream);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "m%04d%s", i, seedPath.extension().c_str());
        writeBytes(outDir / name, mutant(seed, random));
    }
    return 0;
}

int check(const fs::path& file, const fs::path& work) {
    // A smaller budget than a desktop's, so that a file asking for more than
    // the sanitizers' memory limit is refused like a bomb would be.
    codecs::setDecodeMemoryBudget(uint64_t(2) << 30);
    Renderer renderer;
    EditRecipe recipe;
    recipe.exposure = 0.4;
    recipe.clarity = 25;
    recipe.vignette = -20;
    try {
        SourceImage preview(file, 256);
        (void)preview.image(0, 0, 0, 0, 0, true);
    } catch (const VxError&) {
    }
    try {
        auto source = std::make_shared<SourceImage>(file);
        (void)renderer.process(recipe, source, nullptr, 17);
        (void)source->isHDRCapable();
    } catch (const VxError&) {
    }
    (void)ExportMetadata::fromSource(file, true, true).exifBlock();
    (void)metadata::readHeifColorFacts(file);
    (void)metadata::readHeifGainMap(file);
    (void)metadata::readJpegGainMap(file);
    (void)metadata::jpegHasGainMap(file);
    (void)metadata::pngCicpTransfer(file);
    (void)DepthMap::load(file);
    fs::create_directories(work);
    ExportSettings settings;
    settings.format = ExportFormat::jpeg;
    settings.longEdge = 160;
    settings.keepMetadata = true;
    try {
        // The neutral recipe: the export's own large colour cube would cost
        // more under the sanitizers than everything else here together.
        const fs::path written = Exporter::exportPhoto(file, EditRecipe(), std::nullopt, settings, work, renderer);
        fs::remove(written);
    } catch (const VxError&) {
    }
    return 0;
}

// Forked children instead of fresh processes: loading the program and its
// libraries under the sanitizers costs far more than reading one small
// file. Nothing in this process has started a thread before it forks.
int checkAll(const fs::path& dir, double limit, int shard, int shards) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 5 || name[0] != 'm' || entry.path().extension() == ".log") continue;
        if (std::atoi(name.c_str() + 1) % shards == shard) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const int log = ::open((file.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) ::dup2(log, 1), ::dup2(log, 2);
            const int code = check(file, file.string() + ".work");
            std::exit(code); // a normal exit, so that the leak check runs
        }
        int status = 0;
        struct rusage usage {};
        bool killed = false;
        // A child still running at four times the limit (wall clock, on a
        // loaded machine) is stopped; the CPU time decides what counts.
        while (::wait4(child, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(4 * limit)) {
                ::kill(child, SIGKILL);
                ::wait4(child, &status, 0, &usage);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::error_code ec;
        fs::remove_all(file.string() + ".work", ec);
        const char* verdict = killed || cpu > limit                          ? "hang"
                              : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok"
                                                                              : "report";
        std::printf("%s %s %.2f %.2f\n", verdict, file.c_str(), wall, cpu);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seeds" && argc == 3) return seeds(argv[2]);
    if (mode == "mutate" && argc == 6) return mutate(argv[2], argv[3], std::atoi(argv[4]), unsigned(std::atoi(argv[5])));
    if (mode == "check-all" && argc == 6) return checkAll(argv[2], std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "check" && (argc == 3 || argc == 4))
        return check(argv[2], argc == 4 ? fs::path(argv[3]) : fs::temp_directory_path() / "mutate-photos-work");
    std::fprintf(stderr,
                 "usage: mutate-photos seeds DIR | mutate SEED OUTDIR COUNT STREAM | check FILE [WORKDIR] | "
                 "check-all DIR LIMIT SHARD SHARDS\n");
    return 2;
}
