// hostile-table: the figures of the robustness work, made from inputs this
// tool writes itself.
//
//   hostile-table bombs DIR     decompression bombs: each decoded in full and
//                               as a 256-px thumbnail in a child process;
//                               prints the outcome and the child's peak memory
//   hostile-table recipes DIR   hostile recipe files rendered on a 4 MP photo;
//                               prints the decoded counts and the render time
#include "KestoCore/base/Error.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "tests/KestoCore/render/DecodeSynthetic.h"

#include <opencv2/imgproc.hpp>
#include <png.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kesto;

namespace {

// Reads to the end in binary mode, so zero bytes and line endings come through unchanged. A file
// that cannot be opened gives an empty string.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file. The stream is a temporary that is flushed and closed when the
// statement ends, so a reader that follows directly sees the whole file.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A flat 16-bit RGB TIFF of side x side, compressed as asked (row by row,
// never the whole picture in memory).
bool flatTiff(const fs::path& path, uint32_t side, uint16_t compression) {
    // The 8 in the mode asks libtiff for a BigTIFF, whose offsets are 64 bits wide.
    TIFF* tif = TIFFOpen(path.c_str(), "w8");
    if (!tif) return false;
    // The tags must be set before the first scanline, because libtiff fixes the layout of the
    // strips from them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // At a side of 14142 this makes 28 strips, the last of 318 rows. A full strip unpacks to 512 x
    // 14142 x 6 bytes, about 43 MB.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 512u);
    std::vector<uint16_t> row(size_t(side) * 3, 30000);
    bool ok = true;
    // The first row that fails ends the loop but not the function: the handle still has to be
    // closed below.
    for (uint32_t y = 0; y < side && ok; ++y) ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

// A flat 8-bit RGB PNG of side x side at the strongest compression.
bool flatPng(const fs::path& path, uint32_t side) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero.
    // Any failure in the calls below therefore ends in this block, which frees the structs and
    // closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The one row, 42,000 bytes at a side of 14000, is written for every line, so about 588 MB of
    // pixels pass through without being held.
    std::vector<png_byte> row(size_t(side) * 3, 120);
    for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

// A JPEG of a 512 x 512 picture whose frame header claims side x side.
std::string jpegClaiming(const fs::path& dir, uint16_t side) {
    cv::Mat rgb(512, 512, CV_8UC3);
    cv::randu(rgb, 0, 255);
    test::writeJpeg(dir / "small.jpg", rgb, 1, 70);
    std::string bytes = readBytes(dir / "small.jpg");
    // Starts behind the two-byte start marker and goes from segment to segment until a frame
    // header (C0 to C2). A segment's big-endian length counts its own two bytes but not the
    // marker, so a segment at 2 with length 16 puts the next one at 20.
    size_t at = 2;
    while (at + 9 < bytes.size() && !(uint8_t(bytes[at + 1]) >= 0xC0 && uint8_t(bytes[at + 1]) <= 0xC2))
        at += 2 + (size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    // In a frame header the height lies 5 bytes after the marker's start and the width 7, both
    // high byte first: 14000 is written as 36 B0. The compressed data behind it stays that of the
    // small picture.
    for (size_t k : {5, 7}) bytes[at + k] = char(side >> 8), bytes[at + k + 1] = char(side & 0xFF);
    return bytes;
}

// The child's verdict and peak resident memory (MB) of decoding `file`
// (and rendering it with the default recipe).
std::pair<std::string, double> decodeInChild(const fs::path& file, std::optional<int> maxPixel) {
    // Output still in the buffer at the fork would exist in both processes and could be printed
    // twice.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit code is all the child hands back: 0 for a picture, 1 for a VxError, 2 for any
        // other exception, 3 for an empty image. The switch in the parent must keep to the same
        // numbers.
        int code = 0;
        try {
            auto source = std::make_shared<SourceImage>(file, maxPixel);
            Renderer renderer;
            const Image out = renderer.process(EditRecipe(), source, nullptr, 17);
            code = out.empty() ? 3 : 0;
        } catch (const VxError&) {
            code = 1;
        } catch (...) {
            code = 2;
        }
        // Leaves without running exit handlers or static destructors, which the child has only
        // inherited from the parent.
        std::_Exit(code);
    }
    int status = 0;
    // wait4 fills in the usage of this one child. RUSAGE_CHILDREN would give the largest peak of
    // all children so far, and a small case after a large one would show the wrong figure.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    // Stands when the child was ended by a signal, such as a segmentation fault or a kill for lack
    // of memory, since there is no exit code then.
    std::string verdict = "crashed";
    if (WIFEXITED(status))
        switch (WEXITSTATUS(status)) {
        case 0: verdict = "rendered"; break;
        case 1: verdict = "refused"; break;
        case 3: verdict = "empty"; break;
        default: verdict = "failed"; break;
        }
    // Linux gives ru_maxrss in kilobytes, so 51200 becomes 50 MB.
    return {verdict, double(usage.ru_maxrss) / 1024.0};
}

// Writes all the inputs first, then prints a Markdown table with one row per file. The files stay
// in the folder, and the return value is 0 whatever the verdicts are.
int bombs(const fs::path& dir) {
    fs::create_directories(dir);
    struct Bomb {
        std::string name;
        std::string what;
    };
    std::vector<Bomb> list;
    // The classic small file: a header over a few kilobytes.
    {
        std::string header = "II*\0\x08\0\0\0";
        // Both helpers append the low byte first: 14142, which is 0x373E, goes out as 3E 37.
        auto u16 = [&](uint16_t v) { header.push_back(char(v & 0xFF)), header.push_back(char(v >> 8)); };
        auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
        const uint32_t stripAt = 8 + 2 + 9 * 12 + 4;
        u16(9);
        for (auto [tag, type, value] : std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>{
                 {256, 4, 14142}, {257, 4, 14142}, {258, 3, 16}, {259, 3, 8}, {262, 3, 1}, {273, 4, stripAt},
                 {277, 3, 1}, {278, 4, 14142}, {279, 4, 9000}}) {
            u16(tag), u16(type), u32(1);
            if (type == 3) u16(uint16_t(value)), u16(0);
            else u32(value);
        }
        u32(0);
        writeBytes(dir / "deflate-9kb-14142.tif", header + std::string(9000, '\x78'));
        list.push_back({"deflate-9kb-14142.tif", "9 KB deflate TIFF claiming 14142 x 14142 x 16-bit"});
    }
    // 14142 squared is just under 200 million pixels, which at 6 bytes each is about 1.2 GB
    // unpacked.
    flatTiff(dir / "zstd-14142.tif", 14142, COMPRESSION_ZSTD);
    list.push_back({"zstd-14142.tif", "flat 16-bit TIFF 14142 x 14142, zstd (real data)"});
    flatPng(dir / "flat-14000.png", 14000);
    list.push_back({"flat-14000.png", "flat PNG 14000 x 14000 (real data)"});
    writeBytes(dir / "claims-14000.jpg", jpegClaiming(dir, 14000));
    list.push_back({"claims-14000.jpg", "JPEG of 512 x 512 data claiming 14000 x 14000"});

    std::printf("| file | size | full render: result, peak MB | 256-px thumbnail: result, peak MB |\n");
    std::printf("|---|---:|---|---|\n");
    for (const Bomb& b : list) {
        // Each decode gets its own child, so neither the memory nor a crash of one carries over to
        // the next.
        const auto full = decodeInChild(dir / b.name, std::nullopt);
        const auto thumb = decodeInChild(dir / b.name, 256);
        std::printf("| %s (%s) | %.0f KB | %s, %.0f | %s, %.0f |\n", b.name.c_str(), b.what.c_str(),
                    double(fs::file_size(dir / b.name)) / 1024.0, full.first.c_str(), full.second,
                    thumb.first.c_str(), thumb.second);
    }
    return 0;
}

// Scatters points evenly over a square around the centre: a spread of 1 covers 0 to 1, a spread of
// 0.5 covers 0.25 to 0.75. The fixed seed gives the same points on every run.
nlohmann::json points(size_t count, double spread) {
    nlohmann::json list = nlohmann::json::array();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0.5 - spread / 2, 0.5 + spread / 2);
    for (size_t i = 0; i < count; ++i) list.push_back({{"x", at(random)}, {"y", at(random)}});
    return list;
}

// A painted stroke as a hand makes it: a wandering path, points close.
nlohmann::json handStroke(size_t count, double radius, unsigned seed) {
    nlohmann::json list = nlohmann::json::array();
    std::mt19937 random(seed);
    std::normal_distribution<double> turn(0, 0.2);
    // Seeds 0 to 3 start at x = 0.3, 0.4, 0.5 and 0.6, and seed 4 is back at 0.3 but wanders
    // differently.
    double x = 0.3 + 0.1 * (seed % 4), y = 0.4, angle = 0;
    for (size_t i = 0; i < count; ++i) {
        // The direction drifts by a small random turn per point while the step stays 0.0015. At a
        // radius of 0.2 a dab is thus some 133 steps wide from centre to edge, and neighbours
        // overlap almost wholly. The clamps hold the path at the photo's border.
        angle += turn(random);
        x = std::clamp(x + 0.0015 * std::cos(angle), 0.0, 1.0);
        y = std::clamp(y + 0.0015 * std::sin(angle), 0.0, 1.0);
        list.push_back({{"x", x}, {"y", y}});
    }
    return {{"points", list}, {"radius", radius}, {"flow", 1.0}, {"erase", false}};
}

nlohmann::json repeated(const nlohmann::json& item, size_t count) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) list.push_back(item);
    return list;
}

int recipes(const fs::path& dir) {
    fs::create_directories(dir);
    // 1732 rows of 2309 pixels make 3,999,188 pixels, the 4 MP of the table's heading.
    cv::Mat rgb(1732, 2309, CV_8UC3);
    cv::randu(rgb, 0, 255);
    cv::GaussianBlur(rgb, rgb, {0, 0}, 3);
    test::writeJpeg(dir / "photo.jpg", rgb);
    auto source = std::make_shared<SourceImage>(dir / "photo.jpg");

    using J = nlohmann::json;
    // Every copy made of this spot has the same id, place and radius, so the spots all lie on top
    // of each other.
    const J spot{{"id", "6F9619FF-8B86-4011-B42D-00C04FC964FF"}, {"x", 0.5}, {"y", 0.5}, {"sx", 0.52},
                 {"sy", 0.5}, {"r", 1.0}, {"heal", true}};
    const J radial{{"kind", "radial"}, {"exposure", 0.5}, {"rx", 0.3}, {"ry", 0.2}};
    auto brush = [](J strokes) { return J{{"kind", "brush"}, {"exposure", 1.0}, {"strokes", std::move(strokes)}}; };
    J five = J::array();
    for (unsigned i = 0; i < 5; ++i) five.push_back(handStroke(2000, 0.2, i));
    // The recipes are built in full here, before any clock starts, so generating the points is not
    // part of the times.
    const std::vector<std::pair<const char*, J>> table{
        {"10,000 brush points of radius 1",
         J{{"masks", {brush({{{"points", points(10000, 1)}, {"radius", 1.0}, {"flow", 1.0}, {"erase", false}}})}}}},
        {"100,000 brush points of radius 1",
         J{{"masks", {brush({{{"points", points(100000, 1)}, {"radius", 1.0}, {"flow", 1.0}, {"erase", false}}})}}}},
        {"1,000 heal spots of radius 1", J{{"spots", repeated(spot, 1000)}}},
        {"curve of 300,000 points",
         J{{"curve", {{"master", points(300000, 1)}, {"red", J::array()}, {"green", J::array()}, {"blue", J::array()}}}}},
        {"20,000 radial masks", J{{"masks", repeated(radial, 20000)}}},
        {"five strokes of 2,000 points at radius 0.2", J{{"masks", {brush(five)}}}},
        {"crop entirely beside the photo", J{{"crop", {{"x", 3.0}, {"y", 3.0}, {"w", 0.5}, {"h", 0.5}}}}},
    };
    // One renderer and one source serve all rows; the first render, with a default recipe, keeps
    // first-use costs out of the first row.
    Renderer renderer;
    (void)renderer.process(EditRecipe(), source, nullptr, 33); // warm
    std::printf("| hostile recipe (4 MP photo) | kept after decoding | render s |\n|---|---|---:|\n");
    for (const auto& [what, json] : table) {
        // The time covers writing the JSON text, decoding it and counting what was kept as well as
        // the render.
        const auto start = std::chrono::steady_clock::now();
        const std::optional<EditRecipe> recipe = decodeRecipe(json.dump());
        // A recipe that the decoder rejects as a whole gets no row.
        if (!recipe) continue;
        std::string kept;
        // Counts what is left after decoding, to be held against the number in the row's label.
        // The points are those of the first layer only, while the layers are all counted.
        if (!recipe->masks.empty()) {
            size_t pts = 0;
            for (const auto& s : recipe->masks.front().strokes) pts += s.points.size();
            kept = std::to_string(recipe->masks.size()) + " layers, " + std::to_string(pts) + " points";
        } else if (!recipe->spots.empty()) {
            kept = std::to_string(recipe->spots.size()) + " spots";
        } else if (!recipe->curve.master.empty()) {
            kept = std::to_string(recipe->curve.master.size()) + " curve points";
        } else {
            kept = recipe->crop ? "the crop" : "-";
        }
        const Image out = renderer.process(*recipe, source, nullptr, 33);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("| %s | %s | %.2f%s |\n", what, kept.c_str(), seconds, out.empty() ? " (empty)" : "");
        // These renders run in this process, so each row is put out at once and survives if a
        // later recipe brings the process down.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Without arguments the mode is empty and falls through to the usage text with exit code 2, as
    // does a missing or surplus argument.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "bombs" && argc == 3) return bombs(argv[2]);
    if (mode == "recipes" && argc == 3) return recipes(argv[2]);
    std::fprintf(stderr, "usage: hostile-table bombs DIR | recipes DIR\n");
    return 2;
}
