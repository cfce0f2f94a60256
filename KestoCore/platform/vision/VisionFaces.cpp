#include "KestoCore/platform/vision/Vision.h"

#include "KestoCore/platform/vision/VisionModels.h"

#include <dlib/image_processing.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kesto::vision {

namespace {

// The detector's window is 80 x 80 pixels; below that nothing can be found.
constexpr int kWindow = 80;
// Each pyramid level is searched on its own, and large levels in horizontal
// strips of about this many pixels, so the search spreads over the cores.
// Strips overlap by more than the window so no face falls between two.
constexpr double kStripPixels = 500000;
constexpr int kStripOverlap = 128;
// Detections this close to a strip's cut edge are left to the neighbouring
// strip, which sees the face with its surroundings.
constexpr int kCutMargin = 12;
// Faces down to about half the window (40 px) are found by searching the
// picture enlarged up to twice; the enlargement stops at this many pixels,
// which keeps the search within the analysis budget at 1536 px (faces from
// about 55 px there).
constexpr double kSearchPixels = 3.0e6;
constexpr double kMaxEnlargement = 2.0;
constexpr double kMinSkin = 0.25;

// Share of skin-coloured pixels (a broad range in Cr and Cb, which holds dark
// and light skin alike) in the middle of a face box.
double skinShare(const cv::Mat& ycrcb, const cv::Rect& box) {
    const cv::Rect middle(box.x + box.width / 5, box.y + box.height / 4, std::max(1, box.width * 3 / 5),
                          std::max(1, box.height * 3 / 5));
    const cv::Rect area = middle & cv::Rect(0, 0, ycrcb.cols, ycrcb.rows);
    if (area.empty()) return 0;
    int skin = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const cv::Vec3b* row = ycrcb.ptr<cv::Vec3b>(y);
        for (int x = area.x; x < area.x + area.width; ++x) {
            const int cr = row[x][1], cb = row[x][2];
            if (cr >= 133 && cr <= 180 && cb >= 77 && cb <= 135 && row[x][0] > 30) ++skin;
        }
    }
    return double(skin) / area.area();
}

// Whether a picture has colour worth testing skin on (grey and nearly grey
// photos do not).
bool hasColour(const cv::Mat& ycrcb) {
    if (ycrcb.empty()) return false;
    int coloured = 0, samples = 0;
    for (int y = 0; y < ycrcb.rows; y += 4) {
        const cv::Vec3b* row = ycrcb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < ycrcb.cols; x += 4, ++samples)
            if (std::abs(row[x][1] - 128) + std::abs(row[x][2] - 128) > 8) ++coloured;
    }
    return samples > 0 && coloured > 0.15 * samples;
}

double overlapRatio(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 ? inter / smaller : 0;
}

} // namespace

FaceSearch::FaceSearch(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3) return;
    cv::cvtColor(rgb, grey_, cv::COLOR_RGB2GRAY);
    cv::cvtColor(rgb, colour_, cv::COLOR_RGB2YCrCb);
    // The detector's own image pyramid (each level 5/6 of the one before,
    // made by its own filter so that scores match the stock detector), built
    // here so that every level can be searched as a separate job.
    const double enlarge = std::clamp(std::sqrt(kSearchPixels / double(grey_.total())), 1.0, kMaxEnlargement);
    cv::Mat start = grey_;
    if (enlarge > 1.05) cv::resize(grey_, start, cv::Size(), enlarge, enlarge, cv::INTER_LINEAR);
    dlib::pyramid_down<6> down;
    dlib::array2d<unsigned char> current, next;
    dlib::assign_image(current, dlib::cv_image<unsigned char>(start));
    for (int k = 0; k < 40; ++k) {
        if (std::min(current.nc(), current.nr()) < kWindow) break;
        cv::Mat level = k == 0 ? start : cv::Mat(int(current.nr()), int(current.nc()), CV_8UC1).clone();
        if (k > 0)
            for (long r = 0; r < current.nr(); ++r)
                std::copy(&current[r][0], &current[r][0] + current.nc(), level.ptr<unsigned char>(int(r)));
        const cv::Size size = level.size();
        levels_.push_back(level);
        scales_.push_back(double(size.width) / grey_.cols);
        const int strips = std::max(1, int(std::ceil(double(size.area()) / kStripPixels)));
        const int step = (size.height + strips - 1) / strips;
        for (int s = 0; s < strips; ++s) {
            const int top = std::max(0, s * step - kStripOverlap / 2);
            const int bottom = std::min(size.height, (s + 1) * step + kStripOverlap / 2);
            jobs_.push_back({int(levels_.size()) - 1, cv::Rect(0, top, size.width, bottom - top), {}});
        }
        down(current, next);
        dlib::swap(current, next);
    }
    // Longest jobs first: the parallel loop then ends evenly.
    std::stable_sort(jobs_.begin(), jobs_.end(),
                     [](const Job& a, const Job& b) { return a.area.area() > b.area.area(); });
}

void FaceSearch::run(int index) {
    if (index < 0 || index >= jobCount()) return;
    Job& job = jobs_[size_t(index)];
    cv::Mat area = levels_[size_t(job.level)](job.area);
    if (std::min(area.cols, area.rows) < kWindow) return;
    if (!area.isContinuous()) area = area.clone();
    const double scale = scales_[size_t(job.level)];
    try {
        auto detector = models::faceDetectors(1).lease();
        dlib::cv_image<unsigned char> image(area);
        std::vector<dlib::rect_detection> found;
        (*detector)(image, found);
        const int levelHeight = levels_[size_t(job.level)].rows;
        for (const auto& d : found) {
            const dlib::rectangle& r = d.rect;
            if (job.area.y > 0 && r.top() < kCutMargin) continue;
            if (job.area.y + job.area.height < levelHeight && r.bottom() >= job.area.height - kCutMargin) continue;
            const cv::Rect box(int(std::lround((r.left() + job.area.x) / scale)),
                               int(std::lround((r.top() + job.area.y) / scale)),
                               int(std::lround(r.width() / scale)), int(std::lround(r.height() / scale)));
            job.found.emplace_back(d.detection_confidence, box);
        }
    } catch (...) {
        // A detector failure leaves this job without faces.
    }
}

std::vector<FaceObservation> FaceSearch::faces() const {
    std::vector<std::pair<double, cv::Rect>> all;
    for (const Job& job : jobs_) all.insert(all.end(), job.found.begin(), job.found.end());
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The tiles overlap and the two searches meet at the same face sizes, so
    // one face may come back several times: keep the best of each cluster.
    std::vector<std::pair<double, cv::Rect>> kept;
    for (const auto& candidate : all) {
        bool duplicate = false;
        for (const auto& k : kept)
            if (overlapRatio(candidate.second, k.second) > 0.5) duplicate = true;
        if (!duplicate) kept.push_back(candidate);
    }
    std::vector<FaceObservation> faces;
    const double W = grey_.cols, H = grey_.rows;
    const bool colourful = hasColour(colour_);
    for (const auto& [score, box] : kept) {
        const cv::Rect inside = box & cv::Rect(0, 0, grey_.cols, grey_.rows);
        if (inside.empty()) continue;
        // The detector reads shapes of light and dark only, and shelves of
        // packaging, animal faces and patterned fabric can have them. In a
        // colour photo a human face shows skin in its middle, whatever the
        // skin tone or the light.
        if (colourful && skinShare(colour_, inside) < kMinSkin) continue;
        FaceObservation face;
        face.boundingBox = {inside.x / W, 1 - (inside.y + inside.height) / H, inside.width / W, inside.height / H};
        face.confidence = score;
        faces.push_back(face);
    }
    return faces;
}

std::vector<FaceObservation> detectFaces(const cv::Mat& rgb) {
    FaceSearch search(rgb);
    for (int i = 0; i < search.jobCount(); ++i) search.run(i);
    return search.faces();
}

void addLandmarks(const cv::Mat& rgb, std::vector<FaceObservation>& faces) {
    if (faces.empty() || rgb.empty() || rgb.type() != CV_8UC3) return;
    const dlib::shape_predictor* model = models::landmarkModel();
    if (!model) return;
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    const double W = grey.cols, H = grey.rows;
    dlib::cv_image<unsigned char> image(grey);
    for (FaceObservation& face : faces) {
        const Rect& b = face.boundingBox;
        // The face box in pixels, edges as continuous coordinates.
        const double left = b.minX() * W, top = (1 - b.maxY()) * H;
        const double width = b.width * W, height = b.height * H;
        if (width < 8 || height < 8) continue;
        const dlib::rectangle box(long(std::lround(left)), long(std::lround(top)),
                                  long(std::lround(left + width)) - 1, long(std::lround(top + height)) - 1);
        dlib::full_object_detection shape;
        try {
            shape = (*model)(image, box);
        } catch (...) {
            continue;
        }
        if (shape.num_parts() != 68) continue;
        // Pixel centres, normalised to the face box with y up.
        auto region = [&](unsigned from, unsigned to) {
            LandmarkRegion points;
            for (unsigned i = from; i <= to; ++i) {
                const dlib::point p = shape.part(i);
                points.push_back({(p.x() + 0.5 - left) / width, (top + height - (p.y() + 0.5)) / height});
            }
            return points;
        };
        // Points 36-41 outline the eye on the picture's left, 42-47 the
        // other; 48-59 the outer lip line, 60-67 the inner.
        face.leftEye = region(36, 41);
        face.rightEye = region(42, 47);
        face.outerLips = region(48, 59);
        face.innerLips = region(60, 67);
    }
}

} // namespace kesto::vision
