/*
 * Scores MaskEngine::analyze against the truths in a JSON manifest: sky, faces and horizon, and
 * how long the analysis takes. analysisEvalCommand reads the manifest and then takes one of three
 * paths: it lists the photos it cannot find, compares each photo with slightly changed copies of
 * itself, or scores the photos as they are. Both scoring paths pick photos by the same filters,
 * load them through Exporter::analysisImage and apply the manifest's own turn before analysing.
 * Counters gathered over the photos become ratios only at the end, and the result is returned as
 * ordered JSON. A photo that cannot be found or loaded stays out of the scores.
 */
#include "bench/harness/AnalysisEval.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Files.h"
#include "KestoCore/platform/codecs/ImageWriter.h"
#include "KestoCore/export/Exporter.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/platform/vision/Bitmap.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/RetouchRegions.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvane::bench {

using namespace kesto;
using OrderedJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// One manifest entry's claims. The horizon has three cases: a number is compared with the found
// angle, null means that any horizon found is a false one, and a missing or otherwise typed value
// leaves the photo out of the horizon score.
struct Truth {
    std::string id;
    std::string half;
    std::string scene;
    bool sky = false;
    std::optional<int> faces;         // faces of about 40 px and more; none: not scored
    int smallFaces = 0;               // real faces under that size: may be found, need not be
    bool horizonScored = false;
    std::optional<double> horizon;    // degrees; none with horizonScored: no horizon
};

// Empty parts are dropped, so "a,,b" gives a and b, and an empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The round a photo was added in: `batch` of its entry, "original" for the
// photos of the first set.
std::string batchOf(const nlohmann::json& p) {
    return p.contains("batch") ? p.at("batch").get<std::string>() : std::string("original");
}

std::optional<fs::path> findPhoto(const std::vector<std::string>& folders, const std::string& id) {
    for (const std::string& folder : folders) {
        std::error_code ec;
        // Folders are tried in order and the first match wins. The id is compared with the name
        // without its last extension, so "beach" finds beach.jpg as well as beach.png. A folder
        // that cannot be opened iterates as empty, thanks to the error code, and the search goes
        // on.
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().stem() == id) return entry.path();
    }
    return std::nullopt;
}

bool inside(const Point& p, const Rect& r) {
    // The edges belong to the rectangle, so a centre exactly on a face's border is not stray.
    return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

// Outlines (eyes, mouths, teeth) whose centre lies in no found face.
int strayOutlines(const PhotoMasks& m) {
    int stray = 0;
    auto check = [&](const std::vector<Polygon>& outlines) {
        for (const Polygon& outline : outlines) {
            Point centre{0, 0};
            // The centre is the mean of the corner points, not of the area: x values of 0.2, 0.4
            // and 0.6 give 0.4. Each point is divided by the count as it is added.
            for (const Point& p : outline) centre = {centre.x + p.x / outline.size(), centre.y + p.y / outline.size()};
            if (std::none_of(m.faces.begin(), m.faces.end(), [&](const Rect& f) { return inside(centre, f); })) ++stray;
        }
    };
    check(m.eyes);
    check(m.mouths);
    return stray;
}

// Whether the photo is among the comma-separated ids of --only (all when none
// are named).
bool picked(const std::string& only, const std::string& id) {
    if (only.empty()) return true;
    const std::vector<std::string> ids = split(only, ',');
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Takes a copy, so the caller's order survives the sort. An even count averages the middle two: 1,
// 2, 4, 9 gives 3. An empty list gives 0, which in the report looks the same as a true zero.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Rounds to the nearest multiple of step: 0.1234 becomes 0.12, or 0.123 with a step of 0.001.
double rounded(double v, double step = 0.01) { return std::round(v / step) * step; }

// The photo turned by `degrees` (counter-clockwise positive, like the
// horizon angle) about its centre and cut to the largest rectangle of the
// same shape that holds no corner of the turned frame, so no blank wedge
// shows and a horizon's angle grows by `degrees` exactly.
cv::Mat turned(const cv::Mat& bitmap, double degrees) {
    // How much has to be cut depends on the size of the turn, not its direction, hence the
    // absolute value.
    const double t = std::fabs(degrees) * 3.14159265358979323846 / 180;
    const double w = bitmap.cols, h = bitmap.rows;
    // A cut of w*s by h*s, seen from the turned frame, needs s*(w cos t + h sin t) of width and
    // s*(w sin t + h cos t) of height. Both must fit into w and h, so the smaller ratio decides.
    // For 1500 by 1000 at 3 degrees the ratios are about 0.968 and 0.928, which leaves 1392 by
    // 928.
    const double s = std::min(w / (w * std::cos(t) + h * std::sin(t)), h / (w * std::sin(t) + h * std::cos(t)));
    const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(float(w / 2), float(h / 2)), degrees, 1.0);
    cv::Mat rotated;
    // The output keeps the input's size, and reflection fills the corners. The cut below leaves
    // those out, so the reflection only feeds the interpolation near the edge.
    cv::warpAffine(bitmap, rotated, rotation, bitmap.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    const int cw = int(std::floor(w * s)), ch = int(std::floor(h * s));
    // Cloned so that the result owns its pixels and does not keep the whole rotated frame alive.
    return rotated(cv::Rect((bitmap.cols - cw) / 2, (bitmap.rows - ch) / 2, cw, ch)).clone();
}

// Small changes a photographer makes without changing what the photo shows:
// the analysis should decide the same on each of them. `turn` is the
// counter-clockwise turn added to the horizon's angle, `mirrored` flips its
// sign.
struct Variant {
    std::string name;
    double turn = 0;
    bool mirrored = false;
};

const std::vector<Variant>& variants() {
    // "as is" must stay first, because variantsReport takes the front entry for the plain score.
    // The names of the crops and exposures are also keys that variantOf compares, so renaming one
    // here without changing it there yields an unchanged picture.
    static const std::vector<Variant> all{{"as is"},          {"turned +3", 3},      {"turned -3", -3},
                                          {"mirrored", 0, true}, {"crop top-left"}, {"crop bottom-right"},
                                          {"+0.3 EV"},        {"-0.3 EV"}};
    return all;
}

cv::Mat exposed(const cv::Mat& rgb, double ev) {
    cv::Mat table(1, 256, CV_8U);
    const double gain = std::pow(2.0, ev);
    // The gain is applied in linear light and the result encoded again: +0.3 EV multiplies by
    // about 1.23, -0.3 EV by about 0.81. Values lifted past 1 are held there, so highlights clip
    // as in a real exposure. One table of 256 entries serves all channels.
    for (int i = 0; i < 256; ++i)
        table.at<unsigned char>(i) =
            cv::saturate_cast<unsigned char>(255 * linearToSrgb(std::min(1.0, srgbToLinear(i / 255.0) * gain)) + 0.5);
    cv::Mat out;
    cv::LUT(rgb, table, out);
    return out;
}

cv::Mat variantOf(const cv::Mat& bitmap, const Variant& v) {
    const cv::Mat rgb = vision::rgb8(bitmap);
    const int w = rgb.cols, h = rgb.rows, cw = int(w * 0.9), ch = int(h * 0.9);
    if (v.turn != 0) return turned(rgb, v.turn);
    if (v.mirrored) {
        cv::Mat out;
        cv::flip(rgb, out, 1);
        return out;
    }
    if (v.name == "crop top-left") return rgb(cv::Rect(w - cw, h - ch, cw, ch)).clone(); // cuts the top and left tenth
    // The names say which sides go. Of 1000 by 600 this keeps 900 by 540 from the top left corner,
    // while the crop above starts at x 100 and y 60.
    if (v.name == "crop bottom-right") return rgb(cv::Rect(0, 0, cw, ch)).clone();
    if (v.name == "+0.3 EV") return exposed(rgb, 0.3);
    if (v.name == "-0.3 EV") return exposed(rgb, -0.3);
    // Reached by "as is", and by any name that has no branch above.
    return rgb;
}

// Analyses every photo in its variants and lists the photos on which hasSky,
// the horizon's presence or its angle (the variant's change undone) differ,
// with the cue values of the sky score on each variant; and scores all the
// variants together as one larger set.
OrderedJson variantsReport(const nlohmann::json& manifest, const std::vector<std::string>& folders,
                           const std::string& half, int side, const std::string& only, const std::string& batch) {
    Renderer renderer;
    int photos = 0, inconsistent = 0, skyFlips = 0, horizonFlips = 0, angleShifts = 0;
    // These count every copy, so one photo adds eight samples; the plain counters below add one
    // per photo.
    int skyTP = 0, skyFP = 0, skyFN = 0, horizonFound = 0, horizonMeasured = 0, falseHorizons = 0, horizonBad = 0;
    // The photos as they are, scored as the plain evaluation scores them.
    int plainTP = 0, plainFP = 0, plainFN = 0, plainFound = 0, plainMeasured = 0, plainFalse = 0;
    std::vector<double> plainErrors;
    OrderedJson listed = OrderedJson::array();
    for (const auto& p : manifest.at("photos")) {
        const std::string id = p.at("id");
        // The filters run before the search, so a photo that was not asked for costs no disk
        // access.
        if (half != "all" && p.at("half") != half) continue;
        if (!picked(only, id)) continue;
        if (!batch.empty() && batchOf(p) != batch) continue;
        const auto file = findPhoto(folders, p.contains("from") ? p.at("from").get<std::string>() : id);
        // Skipped without a count of its own: "photos" in the report covers only those that were
        // loaded.
        if (!file) continue;
        auto bitmap = Exporter::analysisImage(*file, renderer, side);
        if (!bitmap) continue;
        // Done before the variants are made, so the entry's horizon refers to the turned picture
        // and each variant's turn comes on top.
        if (p.contains("turn")) bitmap = turned(*bitmap, p.at("turn").get<double>());
        ++photos;
        const bool sky = p.at("sky");
        std::optional<double> truth;
        bool horizonScored = false;
        if (p.contains("horizon")) {
            horizonScored = p.at("horizon").is_number() || p.at("horizon").is_null();
            if (p.at("horizon").is_number()) truth = p.at("horizon").get<double>();
        }
        OrderedJson rows = OrderedJson::array();
        std::vector<bool> skies, horizons;
        std::vector<double> angles;
        for (const Variant& v : variants()) {
            const cv::Mat picture = variantOf(*bitmap, v);
            // analyze is not handed the recorder, so it has to exist before the call for cues() to
            // hold this picture's values. A fresh one per variant keeps the cues apart.
            vision::SceneCueRecorder recorder;
            const PhotoMasks m = MaskEngine::analyze(picture);
            std::optional<double> angle;
            // Takes the angle back to the unchanged photo. With a true 1.2 degrees, the +3 turn
            // should measure 4.2, the -3 turn -1.8 and the mirrored copy -1.2, and all three come
            // back to 1.2.
            if (m.horizonDegrees) angle = (v.mirrored ? -*m.horizonDegrees : *m.horizonDegrees) - v.turn;
            skies.push_back(m.hasSky());
            horizons.push_back(bool(angle));
            if (angle) angles.push_back(*angle);
            skyTP += sky && m.hasSky();
            skyFP += !sky && m.hasSky();
            skyFN += sky && !m.hasSky();
            if (horizonScored && truth) {
                // Counted whether or not a horizon was found, so measured minus found is the
                // number missed.
                ++horizonMeasured;
                if (angle) {
                    ++horizonFound;
                    // More than 1.5 degrees off counts as a bad angle, though the horizon still
                    // counts as found.
                    horizonBad += std::fabs(*angle - *truth) > 1.5;
                }
            }
            if (horizonScored && !truth && angle) ++falseHorizons;
            // Compares addresses, which works because v is a reference into the one static list; a
            // loop over copies would never match.
            if (&v == &variants().front()) {
                plainTP += sky && m.hasSky();
                plainFP += !sky && m.hasSky();
                plainFN += sky && !m.hasSky();
                plainMeasured += horizonScored && truth;
                if (horizonScored && truth && angle) {
                    ++plainFound;
                    plainErrors.push_back(std::fabs(*angle - *truth));
                }
                plainFalse += horizonScored && !truth && angle;
            }
            OrderedJson cues = OrderedJson::object();
            for (const auto& [name, value] : recorder.cues()) cues[name] = rounded(value, 0.001);
            rows.push_back({{"variant", v.name},
                            {"hasSky", m.hasSky()},
                            {"skyScore", rounded(m.skyScore, 0.001)},
                            {"horizon", angle ? OrderedJson(rounded(*angle)) : OrderedJson(nullptr)},
                            {"cues", cues}});
        }
        // Two unequal neighbours exist exactly when the answers are not all alike. A photo counts
        // once, however many of its variants disagree.
        const bool skyFlip = std::adjacent_find(skies.begin(), skies.end(), std::not_equal_to<>()) != skies.end();
        const bool horizonFlip =
            std::adjacent_find(horizons.begin(), horizons.end(), std::not_equal_to<>()) != horizons.end();
        // The spread of the corrected angles, over the variants that found a horizon: 1.0, 1.2 and
        // 1.6 spread by 0.6 and count as a shift. A variant without a horizon adds no angle and
        // shows up as a horizon flip instead.
        const bool angleShift = !angles.empty() && *std::max_element(angles.begin(), angles.end()) -
                                                           *std::min_element(angles.begin(), angles.end()) > 0.5;
        skyFlips += skyFlip;
        horizonFlips += horizonFlip;
        angleShifts += angleShift;
        // Consistent photos go into the totals only. A listed one brings the rows of all its
        // variants, so the cues can be compared side by side.
        if (skyFlip || horizonFlip || angleShift) {
            ++inconsistent;
            listed.push_back({{"id", id},
                              {"sky", sky},
                              {"horizon", truth ? OrderedJson(*truth) : OrderedJson(nullptr)},
                              {"skyFlips", skyFlip},
                              {"horizonFlips", horizonFlip},
                              {"angleShifts", angleShift},
                              {"variants", rows}});
        }
    }
    // A ratio with nothing to divide by is reported as 1.0: with no sky claimed anywhere there was
    // no false claim, so precision is full. Otherwise 30 hits and 10 false ones give 0.75.
    return {{"half", half},
            {"photos", photos},
            {"variants", int(variants().size())},
            {"inconsistent", inconsistent},
            {"skyFlips", skyFlips},
            {"horizonFlips", horizonFlips},
            {"angleShifts", angleShifts},
            {"allCopies", {{"skyPrecision", rounded(skyTP + skyFP ? double(skyTP) / (skyTP + skyFP) : 1.0, 0.001)},
                           {"skyRecall", rounded(skyTP + skyFN ? double(skyTP) / (skyTP + skyFN) : 1.0, 0.001)},
                           {"horizonsFound", horizonFound},
                           {"horizonsMeasured", horizonMeasured},
                           {"horizonsOver1.5", horizonBad},
                           {"falseHorizons", falseHorizons}}},
            {"asIs", {{"skyPrecision", rounded(plainTP + plainFP ? double(plainTP) / (plainTP + plainFP) : 1.0, 0.001)},
                      {"skyRecall", rounded(plainTP + plainFN ? double(plainTP) / (plainTP + plainFN) : 1.0, 0.001)},
                      {"skyFalsePositives", plainFP},
                      {"skyFalseNegatives", plainFN},
                      {"horizonsFound", plainFound},
                      {"horizonsMeasured", plainMeasured},
                      {"medianError", rounded(median(plainErrors))},
                      {"maxError", plainErrors.empty() ? 0.0 : rounded(*std::max_element(plainErrors.begin(), plainErrors.end()))},
                      {"falseHorizons", plainFalse}}},
            {"photosListed", listed}};
}

// The photo at 480 px with what the analysis saw: the sky mask tinted red
// (the finder's region in yellow when the photo was judged to have no sky),
// the horizon through the middle in green, the faces in cyan, and the scores
// in the corner. For looking at failures as pictures.
void writeMasks(const fs::path& folder, const std::string& id, const cv::Mat& bitmap, const PhotoMasks& m) {
    cv::Mat rgb = vision::rgb8(bitmap);
    if (rgb.empty()) return;
    // The longer side becomes 480: 1536 by 1024 scales by 0.3125 to 480 by 320. The lower bound of
    // 1 below keeps a very narrow picture from getting an empty size.
    const double s = 480.0 / std::max(rgb.cols, rgb.rows);
    cv::Mat small;
    cv::resize(rgb, small, cv::Size(std::max(1, int(rgb.cols * s)), std::max(1, int(rgb.rows * s))), 0, 0, cv::INTER_AREA);
    cv::Mat sky;
    cv::Scalar tint(255, 40, 40);
    if (m.skyRegion) {
        sky = m.skyRegion->floats();
    } else if (auto raster = Retouch::skyRaster(bitmap)) {
        // Converted to float because the loop below reads floats. The values are not rescaled, but
        // any whole number from 1 up passes the 0.5 test.
        raster->region.convertTo(sky, CV_32F);
        tint = cv::Scalar(255, 230, 0);
    }
    if (!sky.empty()) {
        cv::resize(sky, sky, small.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat colour(small.size(), CV_8UC3, tint), blended;
        // The half-and-half mix is made for the whole picture, and the loop then copies it only
        // where the mask says sky.
        cv::addWeighted(small, 0.5, colour, 0.5, 0, blended);
        for (int y = 0; y < small.rows; ++y)
            for (int x = 0; x < small.cols; ++x)
                if (sky.at<float>(y, x) > 0.5f) small.at<cv::Vec3b>(y, x) = blended.at<cv::Vec3b>(y, x);
    }
    const int W = small.cols, H = small.rows;
    auto toPixels = [&](const Rect& r) {
        // The rectangles are fractions with y growing upwards, while pixel rows grow downwards, so
        // the top row comes from maxY. With a height of 320, y 0.5 and height 0.25 give rows 80 to
        // 159.
        return cv::Rect(int(r.x * W), int((1 - r.maxY()) * H), int(r.width * W), int(r.height * H));
    };
    for (const Rect& face : m.faces) cv::rectangle(small, toPixels(face), cv::Scalar(0, 255, 255), 2);
    if (m.horizonDegrees) {
        const double t = std::tan(*m.horizonDegrees * 3.14159265358979323846 / 180);
        // A positive angle rises to the right, as a counter-clockwise tilt does. At 480 by 320, 3
        // degrees runs from row 172 on the left to row 147 on the right.
        cv::line(small, cv::Point(0, int(H / 2 + t * W / 2)), cv::Point(W, int(H / 2 - t * W / 2)), cv::Scalar(0, 255, 0), 1);
    }
    std::ostringstream text;
    text.precision(2);
    text << std::fixed << "sky " << m.skyScore << " out " << m.outdoorScore;
    if (m.horizonDegrees) text << " hz " << *m.horizonDegrees;
    // The same text twice: a thick black one as an outline under the thin white one, readable on
    // bright and dark pictures alike.
    cv::putText(small, text.str(), cv::Point(4, H - 6), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 3);
    cv::putText(small, text.str(), cv::Point(4, H - 6), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(255, 255, 255), 1);
    // If the encoding fails no picture is written and the evaluation carries on, as these images
    // feed no score.
    if (auto png = codecs::encodePng(small, {})) writeFileAtomically(folder / (id + ".png"), *png);
}

} // namespace

OrderedJson analysisEvalCommand(const Arguments& args) {
    const std::string manifestPath = args.required("manifest");
    auto bytes = readFile(manifestPath, 16u << 20);
    if (!bytes) throw std::runtime_error("cannot read " + manifestPath);
    const nlohmann::json manifest = nlohmann::json::parse(bytes->begin(), bytes->end());
    // Without --images there are no folders, so no photo is found.
    const std::vector<std::string> folders = split(args.optional("images").value_or(""), ':');
    const std::string half = args.optional("half").value_or("held");
    // A mistyped half would otherwise match no photo and return a report of perfect ratios over
    // nothing.
    if (half != "held" && half != "tune" && half != "all") throw std::runtime_error("--half must be held, tune or all");
    const int side = std::stoi(args.optional("side").value_or("1536"));
    // At least one run, because the masks scored below come out of the timing loop.
    const int timingRuns = std::max(1, std::stoi(args.optional("timing-runs").value_or("3")));
    const std::string masksFolder = args.optional("masks").value_or("");
    if (!masksFolder.empty()) fs::create_directories(masksFolder);

    // Answers from the manifest and the folders alone, before vision::preload. It goes through the
    // whole manifest: half, batch and only are not applied here. Each missing photo becomes one
    // line of ten tab-separated fields on stdout, and the returned JSON carries just the count.
    if (args.flag("list-missing")) {
        int missing = 0;
        for (const auto& p : manifest.at("photos")) {
            const std::string id = p.at("id");
            // A turned copy reads the photo of the entry it names.
            if (p.contains("from") || findPhoto(folders, id)) continue;
            ++missing;
            // A photo stored inside an archive of the package (a Qt resource
            // file) names its bytes: member, offset, size and SHA-256; "-" where
            // there is none, so that the fields stay in place for the reader.
            auto field = [&](const char* key) {
                if (!p.contains(key)) return std::string("-");
                const auto& v = p.at(key);
                // Strings are taken as they are, since dump would put quotes around them; numbers
                // go through dump.
                return v.is_string() ? v.get<std::string>() : v.dump();
            };
            std::cout << "missing\t" << id << '\t' << p.at("kind").get<std::string>() << '\t'
                      << p.at("package").get<std::string>() << '\t' << p.at("version").get<std::string>() << '\t'
                      << p.at("path").get<std::string>() << '\t' << field("member") << '\t' << field("offset") << '\t'
                      << field("size") << '\t' << field("sha256") << '\n';
        }
        return OrderedJson{{"missing", missing}};
    }

    // Comes ahead of the timing loop, so that what it sets up is not charged to the first photo.
    vision::preload();
    const std::string batch = args.optional("batch").value_or("");
    const std::string only = args.optional("only").value_or("");
    // The variants report replaces the plain one entirely: timing runs, masks and details have no
    // effect on it.
    if (args.flag("variants")) return variantsReport(manifest, folders, half, side, only, batch);
    Renderer renderer;
    int photos = 0, notFound = 0;
    int faceTruth = 0, faceMatched = 0, falseFaces = 0, faceFound = 0, stray = 0;
    int skyTP = 0, skyFP = 0, skyFN = 0, skyTN = 0;
    std::vector<double> horizonErrors;
    int horizonMissed = 0, falseHorizons = 0, noHorizonPhotos = 0;
    std::vector<double> times;
    OrderedJson details = OrderedJson::array();

    for (const auto& p : manifest.at("photos")) {
        Truth t;
        t.id = p.at("id");
        t.half = p.at("half");
        // Filtered before the file is looked for, so notFound counts only photos that were asked
        // for.
        if (half != "all" && t.half != half) continue;
        if (!picked(only, t.id)) continue;
        if (!batch.empty() && batchOf(p) != batch) continue;
        t.scene = p.at("scene");
        // id, half, scene and sky have to be in each entry that gets this far, because at() throws
        // for a missing key; the fields below are optional.
        t.sky = p.at("sky");
        if (p.contains("faces") && p.at("faces").is_number()) t.faces = p.at("faces").get<int>();
        if (p.contains("smallFaces") && p.at("smallFaces").is_number()) t.smallFaces = p.at("smallFaces").get<int>();
        if (p.contains("horizon")) {
            const auto& h = p.at("horizon");
            if (h.is_number()) {
                t.horizonScored = true;
                t.horizon = h.get<double>();
            } else if (h.is_null()) {
                t.horizonScored = true;
            }
        }
        const auto file = findPhoto(folders, p.contains("from") ? p.at("from").get<std::string>() : t.id);
        if (!file) {
            ++notFound;
            continue;
        }
        auto bitmap = Exporter::analysisImage(*file, renderer, side);
        if (!bitmap) {
            // notFound also covers a file that is there but gave no image.
            ++notFound;
            continue;
        }
        if (p.contains("turn")) bitmap = turned(*bitmap, p.at("turn").get<double>());
        ++photos;
        PhotoMasks m;
        double best = 1e30;
        for (int run = 0; run < timingRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            m = MaskEngine::analyze(*bitmap);
            // The fastest run is kept, since other work on the machine can only add time. The
            // masks are those of the last run.
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // Only pictures whose longer side is exactly the asked size are timed, so that the figures
        // compare like with like. Smaller photos drop out, and so do turned copies: 1536 by 1024
        // turned by 3 degrees is only 1426 wide.
        if (std::max(bitmap->cols, bitmap->rows) == side) times.push_back(best);

        if (!masksFolder.empty()) writeMasks(masksFolder, t.id, *bitmap, m);
        const int found = int(m.faces.size());
        const int strayHere = strayOutlines(m);
        // Counted for every photo, even one whose faces are not scored.
        stray += strayHere;
        if (t.faces) {
            faceTruth += *t.faces;
            faceFound += found;
            // Matched by number, not by place: 5 found where 3 are real give 3 matches. With one
            // small face allowed, the line below then counts 1 false face.
            faceMatched += std::min(found, *t.faces);
            // A real face under the counted size is neither required nor
            // false: a detector that finds it finds a face.
            falseFaces += std::max(0, found - *t.faces - t.smallFaces);
        }
        const bool skyFound = m.hasSky();
        if (t.sky && skyFound) ++skyTP;
        if (!t.sky && skyFound) ++skyFP;
        if (t.sky && !skyFound) ++skyFN;
        if (!t.sky && !skyFound) ++skyTN;
        std::optional<double> horizonError;
        if (t.horizonScored) {
            if (t.horizon) {
                if (m.horizonDegrees) {
                    horizonError = std::fabs(*m.horizonDegrees - *t.horizon);
                    horizonErrors.push_back(*horizonError);
                } else {
                    ++horizonMissed;
                }
            } else {
                ++noHorizonPhotos;
                if (m.horizonDegrees) ++falseHorizons;
            }
        }
        // Runs the finders again outside the timed loop, so asking for details does not change the
        // reported times.
        if (args.flag("details")) {
            // What the horizon finder and the sky finder saw before the
            // analysis weighed them against each other.
            OrderedJson seen = OrderedJson::object();
            const cv::Mat rgb = vision::rgb8(*bitmap);
            const auto finder = Retouch::skyRaster(rgb);
            cv::Mat scene;
            const auto seenLine = vision::horizonLine(rgb);
            // An empty matrix stands for a finder that saw no sky. The scene mask comes back
            // through the last argument and is joined with the finder's region next.
            vision::classifyScene(rgb, finder ? finder->region : cv::Mat(), m.faces,
                                  seenLine ? std::optional<double>(seenLine->angle) : std::nullopt, &scene);
            const cv::Mat joined = MaskEngine::joinedSky(finder ? finder->region : cv::Mat(), scene, rgb.size());
            // An empty joined mask counts as no sky, and the keys that need one are then left out
            // of "seen" instead of being written as zeros.
            const std::optional<cv::Mat> raster = cv::countNonZero(joined) ? std::optional<cv::Mat>(joined) : std::nullopt;
            if (raster) {
                const cv::Mat& region = *raster;
                // The top sixteenth of the rows, but at least one: 1024 rows give 64. skyTop is
                // the share of that strip which is sky.
                const int top = std::max(1, region.rows / 16);
                seen["skyShare"] = rounded(cv::countNonZero(region) / double(region.total()), 0.001);
                seen["skyTop"] = rounded(cv::countNonZero(region.rowRange(0, top)) / double(top * region.cols), 0.001);
            }
            if (const auto& line = seenLine) {
                // The line's angle is in radians, while the manifest and horizonDegrees use
                // degrees.
                seen["line"] = rounded(line->angle * 180 / 3.14159265358979323846);
                seen["lineAt"] = rounded(line->middle, 0.001);
                if (raster) {
                    const vision::HorizonEvidence e = vision::horizonEvidence(*line, *raster);
                    seen["crossed"] = rounded(e.crossed, 0.001);
                    seen["skyOver"] = rounded(e.skyOver, 0.001);
                    seen["reaching"] = rounded(e.reaching, 0.001);
                    seen["skyUnder"] = rounded(e.skyUnder, 0.001);
                }
                seen["straight"] = rounded(line->straight, 0.001);
                seen["calmBelow"] = rounded(line->calmBelow, 0.001);
            }
            // The line the analysis keeps: the strongest one when the sky
            // bears it out, else the strongest one it does.
            if (raster && seenLine) {
                auto kept = vision::horizonAgreesWithSky(*seenLine, *raster) ? seenLine : vision::horizonLine(rgb, *raster);
                // If no line agrees with the sky, the kept keys are absent altogether.
                if (kept) {
                    const vision::HorizonEvidence e = vision::horizonEvidence(*kept, *raster);
                    seen["kept"] = rounded(kept->angle * 180 / 3.14159265358979323846);
                    seen["keptCrossed"] = rounded(e.crossed, 0.001);
                    seen["keptSkyOver"] = rounded(e.skyOver, 0.001);
                    seen["keptReaching"] = rounded(e.reaching, 0.001);
                    seen["keptStraight"] = rounded(kept->straight, 0.001);
                    seen["keptCalmBelow"] = rounded(kept->calmBelow, 0.001);
                }
            }
            // A null horizon here stands both for a photo said to have none and for one that is
            // not scored on it; likewise null faces mean not scored.
            details.push_back({{"id", t.id},
                               {"half", t.half},
                               {"scene", t.scene},
                               {"faces", t.faces ? OrderedJson(*t.faces) : OrderedJson(nullptr)},
                               {"smallFaces", t.smallFaces},
                               {"facesFound", found},
                               {"stray", strayHere},
                               {"sky", t.sky},
                               {"skyScore", rounded(m.skyScore)},
                               {"outdoorScore", rounded(m.outdoorScore)},
                               {"hasSky", skyFound},
                               {"subjectBox", m.subjectBox ? OrderedJson{rounded(m.subjectBox->x), rounded(m.subjectBox->y),
                                                                         rounded(m.subjectBox->width), rounded(m.subjectBox->height)}
                                                           : OrderedJson(nullptr)},
                               {"horizon", t.horizon ? OrderedJson(*t.horizon) : OrderedJson(nullptr)},
                               {"horizonFound", m.horizonDegrees ? OrderedJson(rounded(*m.horizonDegrees)) : OrderedJson(nullptr)},
                               {"ms", rounded(best, 0.1)},
                               {"seen", seen}});
        }
    }

    const double precision = skyTP + skyFP ? double(skyTP) / (skyTP + skyFP) : 1.0;
    const double recall = skyTP + skyFN ? double(skyTP) / (skyTP + skyFN) : 1.0;
    std::vector<double> sortedTimes = times;
    std::sort(sortedTimes.begin(), sortedTimes.end());
    // The horizon's measured count is the angles compared plus the misses, so the median and
    // maximum error say nothing about missed ones. The p90 takes the value at rank ceil(0.9 n):
    // with 25 times that is the 23rd, index 22, and with a single time it is that one.
    OrderedJson result{
        {"half", half},
        {"photos", photos},
        {"notFound", notFound},
        {"faces", {{"counted", faceTruth},
                   {"found", faceFound},
                   {"recall", faceTruth ? rounded(double(faceMatched) / faceTruth, 0.001) : 1.0},
                   {"false", falseFaces},
                   {"strayOutlines", stray}}},
        {"sky", {{"precision", rounded(precision, 0.001)},
                 {"recall", rounded(recall, 0.001)},
                 {"truePositives", skyTP},
                 {"falsePositives", skyFP},
                 {"falseNegatives", skyFN},
                 {"trueNegatives", skyTN}}},
        {"horizon", {{"measured", int(horizonErrors.size()) + horizonMissed},
                     {"medianError", rounded(median(horizonErrors))},
                     {"maxError", horizonErrors.empty() ? 0.0 : rounded(*std::max_element(horizonErrors.begin(), horizonErrors.end()))},
                     {"missed", horizonMissed},
                     {"photosWithout", noHorizonPhotos},
                     {"false", falseHorizons}}},
        {"time_ms", {{"side", side},
                     {"photos", int(times.size())},
                     {"median", rounded(median(times), 0.1)},
                     {"p90", sortedTimes.empty() ? 0.0 : rounded(sortedTimes[size_t(std::ceil(0.9 * sortedTimes.size())) - 1], 0.1)},
                     {"max", sortedTimes.empty() ? 0.0 : rounded(sortedTimes.back(), 0.1)}}}};
    // Added last, so that the summary stands first in the ordered output.
    if (args.flag("details")) result["details"] = details;
    return result;
}

} // namespace orvane::bench
