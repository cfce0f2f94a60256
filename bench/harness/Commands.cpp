#include "bench/harness/Commands.h"
#include "bench/harness/AnalysisEval.h"
#include "bench/harness/EnhanceCommands.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Error.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/base/Memory.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/recipe/HouseLooks.h"
#include "KestoCore/recipe/RecipeJson.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"


#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <atomic>
#include <cstdio>
#include <thread>
#include <stdexcept>
#include <vector>

namespace orvane::bench {

using namespace kesto;
using OrderedJson = nlohmann::ordered_json;

Arguments Arguments::parse(int argc, char** argv) {
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) throw std::runtime_error("unexpected argument " + name);
        name = name.substr(2);
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
            args.values[name] = argv[++i];
        else
            args.values[name] = "";
    }
    return args;
}

std::string Arguments::required(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) throw std::runtime_error("missing --" + name);
    return it->second;
}

std::optional<std::string> Arguments::optional(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

namespace {

EditRecipe readRecipe(const std::string& path) {
    auto bytes = readFile(path, 64u << 20);
    if (!bytes) throw std::runtime_error("cannot read recipe " + path);
    auto recipe = decodeRecipe(*bytes);
    if (!recipe) throw std::runtime_error("not a recipe file: " + path);
    return *recipe;
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

OrderedJson rectJson(const Rect& r) { return OrderedJson{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

OrderedJson polygonsJson(const std::vector<Polygon>& polygons) {
    OrderedJson list = OrderedJson::array();
    for (const auto& polygon : polygons) {
        OrderedJson points = OrderedJson::array();
        for (const Point& p : polygon) points.push_back({p.x, p.y});
        list.push_back(points);
    }
    return list;
}

// Exports never replace a file: say so before the work rather than after it.
void requireNewOutput(const std::string& out) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(out, ec)))
        throw std::runtime_error(out + " exists; choose another --out or remove it first");
}

// With --memory-trace: the process's resident memory sampled every 5 ms
// while an export runs, one line on standard error whenever it moved by
// 16 MB, beside the image buffers in use and kept; the largest sample comes
// back for the JSON. For finding which step holds the peak.
class MemoryTrace {
public:
    explicit MemoryTrace(bool on) {
        if (on) sampler_ = std::thread([this] { run(); });
    }
    ~MemoryTrace() { stop(); }
    long stop() {
        done_ = true;
        if (sampler_.joinable()) sampler_.join();
        return peakMb_;
    }

private:
    static long residentMb() {
        long pages = 0, resident = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(f);
        }
        return resident * 4096 / (1 << 20);
    }
    void run() {
        const auto start = std::chrono::steady_clock::now();
        long last = -1000;
        while (!done_) {
            const long rss = residentMb();
            peakMb_ = std::max(peakMb_, rss);
            if (std::abs(rss - last) >= 16) {
                last = rss;
                const ImageMemoryUse use = imageMemoryUse();
                std::fprintf(stderr, "memory %7.3f s: resident %5ld MB, images in use %5zu MB, kept %5zu MB\n",
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), rss,
                             use.live >> 20, use.kept >> 20);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> done_{false};
    long peakMb_ = 0;
    std::thread sampler_;
};

OrderedJson render(const Arguments& args) {
    const std::string photo = args.required("photo");
    const std::string out = args.required("out");
    requireNewOutput(out);
    const EditRecipe recipe = readRecipe(args.required("recipe"));
    ExportSettings settings;
    if (auto format = args.optional("format")) {
        auto parsed = exportFormatFromRawValue(*format);
        if (!parsed) throw std::runtime_error("unknown format " + *format);
        settings.format = *parsed;
    }
    if (auto edge = args.optional("long-edge")) settings.longEdge = std::stoll(*edge);
    settings.hdr = args.flag("hdr");
    if (settings.hdr) settings.format = ExportFormat::heic;

    Renderer renderer;
    Exporter::ExportTimings timings;
    MemoryTrace trace(args.flag("memory-trace"));
    Exporter::exportPhotoTo(photo, recipe, std::nullopt, settings, out, renderer, &timings);
    const long peak = trace.stop();
    OrderedJson result{{"output", out},          {"width", timings.width},       {"height", timings.height},
                       {"decode_ms", timings.decodeMs}, {"render_ms", timings.renderMs}, {"encode_ms", timings.encodeMs}};
    if (args.flag("memory-trace")) result["peak_resident_mb"] = peak;
    return result;
}

OrderedJson analyze(const Arguments& args) {
    const std::string photo = args.required("photo");
    Renderer renderer;
    const auto start = std::chrono::steady_clock::now();
    auto bitmap = Exporter::analysisImage(photo, renderer, MaskEngine::maxAnalysisSide);
    if (!bitmap) throw VxError(ErrorCode::cannotOpenPhoto, "Can't open " + std::filesystem::path(photo).filename().string());
    const double decodeMs = elapsedMs(start);
    const auto analysisStart = std::chrono::steady_clock::now();
    const PhotoMasks masks = MaskEngine::analyze(*bitmap);
    const double analysisMs = elapsedMs(analysisStart);
    // --warm: the same analysis again in this process, as an application that
    // has its models loaded already sees it.
    std::optional<double> warmMs;
    if (args.flag("warm")) {
        const auto warmStart = std::chrono::steady_clock::now();
        (void)MaskEngine::analyze(*bitmap);
        warmMs = elapsedMs(warmStart);
    }

    OrderedJson faces = OrderedJson::array();
    for (const Rect& f : masks.faces) faces.push_back(rectJson(f));
    OrderedJson result{{"faces", faces},
                       {"eyes", polygonsJson(masks.eyes)},
                       {"mouths", polygonsJson(masks.mouths)},
                       {"subjectBox", masks.subjectBox ? rectJson(*masks.subjectBox) : OrderedJson(nullptr)},
                       {"hasSubject", masks.subject.has_value()},
                       {"hasPerson", masks.person.has_value()},
                       {"humanCount", masks.humanCount},
                       {"skyScore", masks.skyScore},
                       {"outdoorScore", masks.outdoorScore},
                       {"hasSky", masks.hasSky()},
                       {"horizonDegrees", masks.horizonDegrees ? OrderedJson(*masks.horizonDegrees) : OrderedJson(nullptr)},
                       {"decode_ms", decodeMs},
                       {"analysis_ms", analysisMs}};
    if (warmMs) result["analysis_warm_ms"] = *warmMs;
    return result;
}

// The value below which the given share of the sorted samples lie (nearest
// rank).
double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t rank = size_t(std::ceil(share * double(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

int intArgument(const Arguments& args, const std::string& name, int fallback, int low, int high) {
    auto text = args.optional(name);
    if (!text) return fallback;
    const int value = std::stoi(*text);
    if (value < low || value > high)
        throw std::runtime_error("--" + name + " must be " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// The photo analysis the application would already hold for an open photo,
// made before any timing starts; none when the recipe needs none.
std::optional<PhotoMasks> masksFor(const std::string& photo, const EditRecipe& recipe, Renderer& renderer) {
    if (!Exporter::needsVision(recipe)) return std::nullopt;
    auto bitmap = Exporter::analysisImage(photo, renderer, MaskEngine::maxAnalysisSide);
    if (!bitmap) return std::nullopt;
    return MaskEngine::analyze(*bitmap);
}

// CPU time of the whole process (all threads), in milliseconds: with wall
// time it shows how much of the machine a render used.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A slider drag on the working image: every frame moves exposure and clarity
// one step, as the preview sees it, and renders through the one pipeline
// into the Display P3 bitmap the screen shows, the bitmap's bytes coming
// back for the frame after next as the screen's do (`--scopes` adds the
// scopes' read-back the window's preview makes too; left out by default so
// the figure stays comparable with earlier rounds; `--screen WxH` adds the
// copy fitted to a canvas of that many pixels). Two frames warm the
// caches (the cube of the first recipe) and are not counted.
OrderedJson preview(const Arguments& args) {
    const std::string photo = args.required("photo");
    const EditRecipe base = readRecipe(args.required("recipe"));
    const int longEdge = intArgument(args, "long-edge", 2400, 16, 1 << 16);
    const int frames = intArgument(args, "frames", 40, 1, 100000);
    const int cubeSize = intArgument(args, "cube", 33, 2, 65);
    const bool scopes = args.flag("scopes");
    int screenWidth = 0, screenHeight = 0;
    if (const auto screen = args.optional("screen")) {
        char x = 0;
        std::istringstream in(*screen);
        if (!(in >> screenWidth >> x >> screenHeight) || x != 'x' || screenWidth < 1 || screenHeight < 1 ||
            screenWidth > 1 << 16 || screenHeight > 1 << 16)
            throw std::runtime_error("--screen wants WIDTHxHEIGHT, such as 1040x820");
    }

    Renderer renderer;
    const auto decodeStart = std::chrono::steady_clock::now();
    auto source = std::make_shared<SourceImage>(photo, longEdge);
    const double decodeMs = elapsedMs(decodeStart);
    const std::optional<PhotoMasks> masks = masksFor(photo, base, renderer);
    const PhotoMasks* maskPointer = masks ? &*masks : nullptr;

    auto frameRecipe = [&](int i) {
        EditRecipe r = base;
        r.exposure = base.exposure + 0.01 * i; // never repeats, as a real drag
        r.clarity = base.clarity + double(i % 17);
        return r;
    };
    std::vector<double> total, render;
    int width = 0, height = 0;
    double cpuStart = 0;
    const auto recycler = std::make_shared<BitmapRecycler>();
    std::shared_ptr<const Bitmap8> shown, shownScreen;
    for (int i = -2; i < frames; ++i) {
        if (i == 0) cpuStart = processCpuMs();
        const EditRecipe recipe = frameRecipe(i + 2);
        const auto start = std::chrono::steady_clock::now();
        // As the window's preview: the bitmap is made from the last pass's
        // rows (renderMs includes it then).
        PreviewOutputs outputs;
        outputs.recycler = recycler;
        outputs.readBackSide = scopes ? 256 : 0;
        outputs.draft = true;
        outputs.screenWidth = screenWidth;
        outputs.screenHeight = screenHeight;
        Image image = renderer.process(recipe, source, maskPointer, cubeSize, std::nullopt, &outputs);
        const double renderMs = elapsedMs(start);
        std::optional<Bitmap8> bitmap;
        if (outputs.filled) bitmap = std::move(outputs.bitmap);
        else bitmap = renderer.bitmap(image, BitmapColorSpace::displayP3);
        if (scopes && !outputs.filled) outputs.readBack = renderer.pixels(image, outputs.readBackSide);
        const double totalMs = elapsedMs(start);
        if (!bitmap) throw std::runtime_error("the preview render gave no bitmap");
        width = bitmap->width;
        height = bitmap->height;
        shown = recycler->share(std::move(*bitmap));
        if (!outputs.screen.data.empty()) shownScreen = recycler->share(std::move(outputs.screen));
        if (i < 0) continue;
        total.push_back(totalMs);
        render.push_back(renderMs);
    }
    return OrderedJson{{"median_ms", percentile(total, 0.5)},
                       {"p95_ms", percentile(total, 0.95)},
                       {"frames", frames},
                       {"render_median_ms", percentile(render, 0.5)},
                       {"width", width},
                       {"height", height},
                       {"decode_ms", decodeMs},
                       {"threads", hardwareThreads()},
                       {"cpu_ms_per_frame", (processCpuMs() - cpuStart) / frames}};
}

// A library thumbnail as the application makes it: a decode bounded to the
// thumbnail size, a render with the small cube, written as a JPEG.
OrderedJson thumbnail(const Arguments& args) {
    const std::string photo = args.required("photo");
    const std::string out = args.required("out");
    requireNewOutput(out);
    const int size = intArgument(args, "size", 220, 16, 1 << 16);
    const EditRecipe recipe = args.optional("recipe") ? readRecipe(args.required("recipe")) : EditRecipe::neutral();

    Renderer renderer;
    const auto start = std::chrono::steady_clock::now();
    auto source = std::make_shared<SourceImage>(photo, size);
    const double decodeMs = elapsedMs(start);
    const auto renderStart = std::chrono::steady_clock::now();
    Image image = renderer.process(recipe, source, nullptr, 17);
    const double longest = std::max(image.width(), image.height());
    if (longest > size) image = Exporter::lanczosScaled(image, size / longest);
    const double renderMs = elapsedMs(renderStart);
    const auto encodeStart = std::chrono::steady_clock::now();
    ExportSettings settings;
    settings.format = ExportFormat::jpeg;
    writeExport(image, out, settings, ExportMetadata());
    return OrderedJson{{"output", out},
                       {"width", image.width()},
                       {"height", image.height()},
                       {"decode_ms", decodeMs},
                       {"render_ms", renderMs},
                       {"encode_ms", elapsedMs(encodeStart)}};
}

// Writes the benchmarks' heavy recipe: every light, colour, curve, colour
// mixer, grading, presence, detail (noise reductions) and effects field away
// from neutral, a radial and a linear mask layer, a built-in look and a
// .cube file.
OrderedJson heavyRecipe(const Arguments& args) {
    const std::string out = args.required("out");
    const std::string lut = args.required("lut");
    EditRecipe r;
    r.exposure = 0.35;
    r.contrast = 18;
    r.highlights = -45;
    r.shadows = 35;
    r.whites = 12;
    r.blacks = -10;
    r.temperature = 8;
    r.tint = -4;
    r.curve.master = {{0, 0}, {0.25, 0.21}, {0.75, 0.8}, {1, 1}};
    r.curve.red = {{0, 0}, {0.5, 0.53}, {1, 1}};
    r.curve.green = {{0, 0}, {0.5, 0.49}, {1, 1}};
    r.curve.blue = {{0, 0.02}, {0.5, 0.48}, {1, 1}};
    for (size_t band = 0; band < r.hsl.size(); ++band)
        r.hsl[band] = HSLBand(double(int(band) * 3 - 10), double(int(band) * 4 - 12), double(int(band) * 2 - 6));
    r.gradeShadows = GradeWheel(200, 20, -5);
    r.gradeMidtones = GradeWheel(40, 10, 3);
    r.gradeHighlights = GradeWheel(45, 25, 5);
    r.gradeBalance = 10;
    r.vibrance = 20;
    r.saturation = 8;
    r.richness = 15;
    r.clarity = 25;
    r.texture = 20;
    r.grain = 15;
    r.grainSize = 35;
    r.vignette = -20;
    // Past the RAW decoder's own noise reduction (full at 50): the
    // edge-aware smoother runs too, the stage that holds the most memory.
    r.noiseReduction = 60;
    r.colorNoiseReduction = 40;
    MaskLayer radial(MaskKind::radial);
    radial.exposure = 0.4;
    radial.contrast = 10;
    radial.saturation = 12;
    radial.cx = 0.4;
    radial.cy = 0.55;
    MaskLayer linear(MaskKind::linear);
    linear.exposure = -0.5;
    linear.temperature = -10;
    linear.richness = 10;
    r.masks = {radial, linear};
    r.lutPath = lut;
    r.lutAmount = 70;
    const auto& looks = HouseLooks::all();
    if (looks.empty()) throw std::runtime_error("no built-in looks");
    r = looks.front().apply(r, 60);
    if (!writeFileAtomically(out, encodeRecipe(r))) throw std::runtime_error("cannot write " + out);
    return OrderedJson{{"output", out}};
}

// Two renders of the same photo (exports of two builds, say) compared in
// 8-bit codes, the steps a viewer or a JPEG sees: 16-bit files are brought
// to 8 bits first.
OrderedJson compare(const Arguments& args) {
    const auto codes = [](const std::string& path) {
        // The engine's own readers: linking OpenCV's would load a hundred
        // more libraries at the start of every timed harness run.
        auto codec = codecs::PhotoCodec::open(path);
        auto raster = codec ? codec->decode(0, true) : std::nullopt;
        if (!raster || raster->pixels.empty()) throw std::runtime_error("cannot read " + path);
        cv::Mat m = std::move(raster->pixels);
        if (m.depth() == CV_16U) m.convertTo(m, CV_8U, 1.0 / 257.0);
        if (m.depth() != CV_8U) throw std::runtime_error(path + " holds neither 8- nor 16-bit pixels");
        return m;
    };
    const cv::Mat a = codes(args.required("a")), b = codes(args.required("b"));
    if (a.size() != b.size() || a.channels() != b.channels())
        throw std::runtime_error("the images differ in size or channels");
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    difference = difference.reshape(1);
    double largest = 0;
    cv::minMaxLoc(difference, nullptr, &largest);
    return OrderedJson{{"width", a.cols},
                       {"height", a.rows},
                       {"max_steps", largest},
                       {"mean_steps", cv::mean(difference)[0]},
                       {"codes_moved", cv::countNonZero(difference)},
                       {"codes_moved_over_one", cv::countNonZero(difference > 1)}};
}

} // namespace

OrderedJson run(const std::string& command, const Arguments& args) {
    if (command == "render") return render(args);
    if (command == "analyze") return analyze(args);
    if (command == "analysis-eval") return analysisEvalCommand(args);
    if (command == "enhance") return enhanceCommand(args);
    if (command == "match") return matchCommand(args);
    if (command == "preview") return preview(args);
    if (command == "thumbnail") return thumbnail(args);
    if (command == "heavy-recipe") return heavyRecipe(args);
    if (command == "compare") return compare(args);
    throw std::runtime_error("unknown command " + command + " (orvane-bench --help lists them)");
}

std::string usage() {
    return "usage: orvane-bench <command> [--option value ...]\n"
           "  render       --photo P --recipe R --out F [--format jpeg|heic|tiff|png] [--long-edge N] [--hdr]\n"
           "               [--memory-trace]\n"
           "  analyze      --photo P [--warm]\n"
           "  analysis-eval --manifest M [--images DIR:DIR] [--half held|tune|all] [--side N] [--timing-runs N]\n"
           "               [--details] [--masks DIR] [--list-missing] [--variants] [--only ID,ID] [--batch NAME]\n"
           "  preview      --photo P --recipe R [--long-edge N] [--frames N] [--cube N] [--scopes]\n"
           "               [--screen WxH]\n"
           "  thumbnail    --photo P --out F [--size N] [--recipe R]\n"
           "  heavy-recipe --out F --lut CUBE\n"
           "  compare      --a IMAGE --b IMAGE   (8-bit steps between two renders)\n"
           "  enhance      --photo P [--recipe R]\n"
           "  match        --photo P --reference P [--recipe R] [--reference-recipe R]\n"
           "Prints one JSON object; on failure a one-line error on standard error and a non-zero exit.\n";
}

} // namespace orvane::bench
