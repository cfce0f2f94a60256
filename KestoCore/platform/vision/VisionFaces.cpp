#include "KestoCore/platform/vision/Vision.h"

#include "KestoCore/platform/vision/VisionModels.h"

#include "KestoCore/base/Parallel.h"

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
// The detector reads the picture in cells of 8 pixels, counted from the
// corner of what it is given. A search cut down to a focus keeps the cells
// where they fall in the whole level, and reads two windows and a few cells
// beyond the focus: the windows that can hold a face whose middle is in it,
// the windows that overlap those (and may win the detector's own choice among
// overlapping windows), and the cells whose neighbours shade their features.
constexpr int kCell = 8;
constexpr int kFocusReach = 2 * kWindow + 4 * kCell;
// Faces down to about half the window (40 px) are found by searching the
// picture enlarged up to twice; the enlargement stops at this many pixels,
// which keeps the search within the analysis budget at 1536 px (faces from
// about 55 px there).
constexpr double kSearchPixels = 3.0e6;
constexpr double kMaxEnlargement = 2.0;
constexpr double kMinSkin = 0.25;

// The learned detector was trained on 128-pixel pictures where a face fills
// from about a sixth to all of the frame; being fully convolutional it reads a
// larger picture as many such windows at once. It reads the picture at
// halving scales (the network's sides), the first with its long side at 864
// px (a 40-px face of a 1536-px photo becomes about 23 px there, the smallest
// it finds reliably; small photos are enlarged up to twice, so faces of 30 px
// in a 400-px photo become 60 px), the last at about 108 px. Each level sits
// in the top-left corner of a square of a fixed side, since a network takes
// far longer to set itself up for a new input size than to run. The largest
// is read in tiles that overlap by more than the largest face it needs to
// find there (larger ones are found on the next level).
constexpr int kNetLevelSides[] = {864, 432, 224, 112};
constexpr int kNetTile = 480;
constexpr int kNetTileOverlap = 96;
// Anchor cells of the network: every 8 pixels two anchors, every 16 six.
constexpr int kNetFineStride = 8, kNetFineAnchors = 2;
constexpr int kNetCoarseStride = 16, kNetCoarseAnchors = 6;
// Scores (after the sigmoid) worth keeping for the merge, and the score a
// merged face needs to count: at 0.8 animal faces pass (monkeys score 0.8 to
// 0.85), while turned human faces score 0.85 and more.
constexpr double kNetCandidate = 0.5;
constexpr double kNetScore = 0.85;
// Faces of the learned detector smaller than this (pixels of the analysed
// picture, and share of its long side) are not taken: at that size shadows and
// patterns pass for faces.
constexpr double kNetMinFace = 28;
constexpr double kNetMinFaceShare = 0.021;
// A frontal face that the learned detector does not confirm (no candidate of
// kNetScore over most of it) needs this margin from the shape detector. Human
// faces the network doubts still match the frontal shape well (0.65 and more
// seen), while the monkeys and patterns that pass on shape alone scrape in
// just above the detector's own threshold of 0.
constexpr double kUnconfirmedMinScore = 0.4;
// Both detectors read a face alone; the person segmentation reads the whole
// figure. A real face is part of one: over its middle, or over the neck and
// shoulders below it where the network misses the face itself (a face cut by
// a collage's frame), the person mask stands at 0.45 and more. Baby photos
// printed on nappy packs and the faces of monkeys pass both face detectors
// but have no person (0 to 0.2).
constexpr double kMinPersonSupport = 0.3;
// The segmentation reads the whole picture at 256 pixels on the long side.
// A face of 12 pixels or more there it judges: it marks people's faces and
// figures, not monkeys' faces. Smaller faces (people far off in a large
// frame) it may miss, so those are looked at again in a square of 16 face
// widths around them, where the face comes out at 16 pixels.
constexpr double kSegmentationSide = 256;
constexpr double kJudgedFace = 12;
constexpr double kCloserView = 16;

// The person mask's support for a face (0...1): the larger of its mean over
// the middle of the face box and over the neck and shoulders below the face.
// The mask may be smaller than the picture; boxes are scaled to it.
double personSupport(const cv::Mat& personMask, const cv::Rect& box, const cv::Size& picture) {
    const double sx = double(personMask.cols) / picture.width, sy = double(personMask.rows) / picture.height;
    auto mean = [&](double x, double y, double w, double h) {
        const int left = int(std::floor(x * sx)), top = int(std::floor(y * sy));
        const int right = int(std::ceil((x + w) * sx)), bottom = int(std::ceil((y + h) * sy));
        const cv::Rect area = cv::Rect(left, top, std::max(1, right - left), std::max(1, bottom - top)) &
                              cv::Rect(0, 0, personMask.cols, personMask.rows);
        return area.empty() ? 0.0 : cv::mean(personMask(area))[0] / 255.0;
    };
    const double w = box.width, h = box.height;
    const double face = mean(box.x + w / 5, box.y + h / 4, w * 3 / 5, h * 3 / 5);
    const double below = mean(box.x - w / 4, box.y + h * 1.2, w * 1.5, h * 1.5);
    return std::max(face, below);
}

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

double intersectionOverUnion(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    const double both = a.area() + b.area() - inter;
    return both > 0 ? inter / both : 0;
}

double sigmoid(double x) { return 1 / (1 + std::exp(-std::clamp(x, -80.0, 80.0))); }

// The network's candidates merged: each cluster of boxes that overlap by a
// third or more becomes one face, its box the score-weighted mean of the
// cluster's boxes (steadier than the best box alone), its score the best.
std::vector<FaceSearch::Candidate> mergedCandidates(std::vector<FaceSearch::Candidate> all) {
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<bool> used(all.size(), false);
    std::vector<FaceSearch::Candidate> merged;
    for (size_t i = 0; i < all.size(); ++i) {
        if (used[i]) continue;
        double weight = 0, x = 0, y = 0, w = 0, h = 0;
        for (size_t j = i; j < all.size(); ++j) {
            if (used[j] || intersectionOverUnion(all[i].box, all[j].box) < 0.3) continue;
            used[j] = true;
            const double s = all[j].score;
            weight += s;
            x += s * all[j].box.x;
            y += s * all[j].box.y;
            w += s * all[j].box.width;
            h += s * all[j].box.height;
        }
        merged.push_back({all[i].score, cv::Rect2d(x / weight, y / weight, w / weight, h / weight)});
    }
    return merged;
}

} // namespace

FaceSearch::FaceSearch(const cv::Mat& rgb, const cv::Rect& focus) {
    if (rgb.empty() || rgb.type() != CV_8UC3) return;
    const bool focused = !focus.empty();
    // The part of a level of the given scale that the search of the focus
    // reads, `reach` pixels of that level around it.
    auto focusAt = [&](double scale, int reach, const cv::Size& level) {
        const int x0 = int(std::floor(focus.x * scale)) - reach, y0 = int(std::floor(focus.y * scale)) - reach;
        const int x1 = int(std::ceil((focus.x + focus.width) * scale)) + reach;
        const int y1 = int(std::ceil((focus.y + focus.height) * scale)) + reach;
        return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(cv::Point(0, 0), level);
    };
    rgb_ = rgb;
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
        const cv::Rect wanted = focused ? focusAt(scales_.back(), kFocusReach, size) : cv::Rect(cv::Point(0, 0), size);
        for (int s = 0; s < strips; ++s) {
            const int top = std::max(0, s * step - kStripOverlap / 2);
            const int bottom = std::min(size.height, (s + 1) * step + kStripOverlap / 2);
            cv::Rect area(0, top, size.width, bottom - top);
            if (focused) {
                // Cut at whole cells from the strip's own corner, so the cells
                // that are read are the strip's.
                const int left = wanted.x / kCell * kCell;
                const int above = std::max(0, wanted.y - top) / kCell * kCell;
                const int right = std::min(size.width, wanted.x + wanted.width);
                const int below = std::min(bottom, wanted.y + wanted.height);
                area = cv::Rect(left, top + above, right - left, below - top - above);
                if (area.width < kWindow || area.height < kWindow) continue;
            }
            jobs_.push_back({int(levels_.size()) - 1, false, area, {}, {}});
        }
        down(current, next);
        dlib::swap(current, next);
    }
    // The learned detector's levels, each one job: the picture at halving
    // scales, as the network reads it (RGB scaled to -1...1, channels last),
    // in the top-left corner of a square of a fixed side, padded with
    // mid-grey: a network keeps its set-up for one input size.
    const double longSide = std::max(rgb.cols, rgb.rows);
    double s = std::min(kNetLevelSides[0] / longSide, kMaxEnlargement);
    for (int side : kNetLevelSides) {
        const int w = std::clamp(int(std::lround(rgb.cols * s)), 1, side);
        const int h = std::clamp(int(std::lround(rgb.rows * s)), 1, side);
        cv::Mat scaled;
        cv::resize(rgb, scaled, cv::Size(w, h), 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const int shape[4] = {1, side, side, 3};
        cv::Mat input(4, shape, CV_32F, cv::Scalar(0));
        cv::Mat view(side, side, CV_32FC3, input.ptr<float>());
        scaled.convertTo(view(cv::Rect(0, 0, w, h)), CV_32FC3, 1.0 / 127.5, -1.0);
        netLevels_.push_back(input);
        netScales_.push_back(double(w) / rgb.cols);
        // The largest level is read in overlapping tiles, side by side, so
        // that it does not hold up the end of the search.
        const int tile = side > kNetTile ? kNetTile : side;
        // A tile that reaches the focus, or comes within the overlap of it.
        const cv::Rect wanted = focused ? focusAt(netScales_.back(), kNetTileOverlap, cv::Size(side, side))
                                        : cv::Rect(0, 0, side, side);
        for (int y = 0;; y = std::min(y + tile - kNetTileOverlap, side - tile)) {
            for (int x = 0;; x = std::min(x + tile - kNetTileOverlap, side - tile)) {
                Job job;
                job.level = int(netLevels_.size()) - 1;
                job.network = true;
                job.area = cv::Rect(x, y, tile, tile);
                // not padding alone
                if (x < w && y < h && (job.area & wanted).area() > 0) jobs_.push_back(job);
                if (x + tile >= side) break;
            }
            if (y + tile >= side) break;
        }
        s *= 0.5;
    }
    // Longest jobs first: the parallel loop then ends evenly. A network pixel
    // costs several detector pixels.
    auto cost = [](const Job& j) { return double(j.area.area()) * (j.network ? 6 : 1); };
    std::stable_sort(jobs_.begin(), jobs_.end(), [&](const Job& a, const Job& b) { return cost(a) > cost(b); });
}

void FaceSearch::runNetwork(Job& job) {
    const cv::Mat& level = netLevels_[size_t(job.level)];
    const int H = job.area.height, W = job.area.width;
    auto net = models::faceNets(W).lease();
    if (!net) return;
    cv::Mat input = level;
    if (job.area.width != level.size[2] || job.area.height != level.size[1]) {
        const int shape[4] = {1, H, W, 3};
        input = cv::Mat(4, shape, CV_32F);
        const cv::Mat whole(level.size[1], level.size[2], CV_32FC3, const_cast<float*>(level.ptr<float>()));
        whole(job.area).copyTo(cv::Mat(H, W, CV_32FC3, input.ptr<float>()));
    }
    std::vector<cv::Mat> outputs;
    net.get()->setInput(input);
    net.get()->forward(outputs, net.get()->getUnconnectedOutLayersNames());
    job.networkRead = true;
    // Four outputs: scores and boxes of the fine and the coarse anchor cells,
    // told apart by their anchor counts and widths.
    const int fineCount = (H / kNetFineStride) * (W / kNetFineStride) * kNetFineAnchors;
    const int coarseCount = (H / kNetCoarseStride) * (W / kNetCoarseStride) * kNetCoarseAnchors;
    const cv::Mat *fineScores = nullptr, *fineBoxes = nullptr, *coarseScores = nullptr, *coarseBoxes = nullptr;
    for (const cv::Mat& out : outputs) {
        if (out.dims != 3 || out.type() != CV_32F) continue;
        const int count = out.size[1], width = out.size[2];
        if (count == fineCount) (width == 1 ? fineScores : fineBoxes) = &out;
        else if (count == coarseCount) (width == 1 ? coarseScores : coarseBoxes) = &out;
    }
    if (!fineScores || !fineBoxes || !coarseScores || !coarseBoxes) return;
    if (fineBoxes->size[2] < 4 || coarseBoxes->size[2] < 4) return;
    const double scale = netScales_[size_t(job.level)];
    auto decode = [&](const cv::Mat& scores, const cv::Mat& boxes, int stride, int anchors) {
        const int columns = W / stride, count = scores.size[1], width = boxes.size[2];
        const float* score = scores.ptr<float>();
        const float* box = boxes.ptr<float>();
        for (int i = 0; i < count; ++i) {
            const double p = sigmoid(score[i]);
            if (p < kNetCandidate) continue;
            const int cell = i / anchors;
            const float* b = box + size_t(i) * width;
            // Offsets and sizes are in the network picture's pixels, from the
            // anchor cell's centre.
            const double cx = job.area.x + (cell % columns + 0.5) * stride + b[0];
            const double cy = job.area.y + (cell / columns + 0.5) * stride + b[1];
            const double w = b[2], h = b[3];
            if (!(w > 0 && h > 0)) continue;
            job.candidates.push_back({p, cv::Rect2d((cx - w / 2) / scale, (cy - h / 2) / scale, w / scale, h / scale)});
        }
    };
    decode(*fineScores, *fineBoxes, kNetFineStride, kNetFineAnchors);
    decode(*coarseScores, *coarseBoxes, kNetCoarseStride, kNetCoarseAnchors);
}

void FaceSearch::run(int index) {
    if (index < 0 || index >= jobCount()) return;
    Job& job = jobs_[size_t(index)];
    if (job.network) {
        try {
            runNetwork(job);
        } catch (...) {
            // A network failure leaves this level without faces.
            job.candidates.clear();
        }
        return;
    }
    cv::Mat area = levels_[size_t(job.level)](job.area);
    if (std::min(area.cols, area.rows) < kWindow) return;
    if (!area.isContinuous()) area = area.clone();
    const double scale = scales_[size_t(job.level)];
    try {
        auto detector = models::faceDetectors(1).lease();
        dlib::cv_image<unsigned char> image(area);
        std::vector<dlib::rect_detection> found;
        (*detector)(image, found);
        const int levelHeight = levels_[size_t(job.level)].rows, levelWidth = levels_[size_t(job.level)].cols;
        for (const auto& d : found) {
            const dlib::rectangle& r = d.rect;
            if (job.area.y > 0 && r.top() < kCutMargin) continue;
            if (job.area.y + job.area.height < levelHeight && r.bottom() >= job.area.height - kCutMargin) continue;
            if (job.area.x > 0 && r.left() < kCutMargin) continue;
            if (job.area.x + job.area.width < levelWidth && r.right() >= job.area.width - kCutMargin) continue;
            const cv::Rect box(int(std::lround((r.left() + job.area.x) / scale)),
                               int(std::lround((r.top() + job.area.y) / scale)),
                               int(std::lround(r.width() / scale)), int(std::lround(r.height() / scale)));
            job.found.emplace_back(d.detection_confidence, box);
        }
    } catch (...) {
        // A detector failure leaves this job without faces.
    }
}

std::vector<FaceObservation> FaceSearch::faces(const cv::Mat& personMask) const {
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
    // The learned detector's candidates, for confirming the frontal faces and
    // for adding its own. Without a network run (model missing or broken)
    // nothing can be confirmed, and the frontal faces stand on their own.
    std::vector<Candidate> candidates;
    bool networkRead = false;
    for (const Job& job : jobs_) {
        candidates.insert(candidates.end(), job.candidates.begin(), job.candidates.end());
        networkRead = networkRead || job.networkRead;
    }
    auto confirmed = [&](const cv::Rect& box) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            const cv::Rect r(int(std::lround(c.box.x)), int(std::lround(c.box.y)), int(std::lround(c.box.width)),
                             int(std::lround(c.box.height)));
            return c.score >= kNetScore && overlapRatio(r, box) > 0.5;
        });
    };

    std::vector<FaceObservation> faces;
    const double W = grey_.cols, H = grey_.rows;
    const cv::Rect frame(0, 0, grey_.cols, grey_.rows);
    const bool colourful = hasColour(colour_);
    std::vector<cv::Rect> taken;
    const bool withPeople = !personMask.empty() && personMask.type() == CV_8UC1;
    auto person = [&](const cv::Rect& inside) {
        if (personSupport(personMask, inside, grey_.size()) >= kMinPersonSupport) return true;
        const double longSide = std::max(rgb_.cols, rgb_.rows);
        if (inside.width * kSegmentationSide / longSide >= kJudgedFace) return false;
        const int side = std::min({int(std::lround(inside.width * kCloserView)), rgb_.cols, rgb_.rows});
        const int x = std::clamp(inside.x + inside.width / 2 - side / 2, 0, rgb_.cols - side);
        const int y = std::clamp(inside.y - inside.height * 3 / 4, 0, rgb_.rows - side);
        const cv::Rect view(x, y, side, side);
        const std::optional<cv::Mat> closer = vision::personMask(rgb_(view).clone());
        // Without a second reading the first one stands.
        if (!closer) return false;
        return personSupport(*closer, inside - view.tl(), view.size()) >= kMinPersonSupport;
    };
    auto add = [&](const cv::Rect& inside, double score) {
        FaceObservation face;
        face.boundingBox = {inside.x / W, 1 - (inside.y + inside.height) / H, inside.width / W, inside.height / H};
        face.confidence = score;
        faces.push_back(face);
        taken.push_back(inside);
    };
    for (const auto& [score, box] : kept) {
        const cv::Rect inside = box & frame;
        if (inside.empty()) continue;
        // The detector reads shapes of light and dark only, and shelves of
        // packaging, animal faces and patterned fabric can have them. In a
        // colour photo a human face shows skin in its middle, whatever the
        // skin tone or the light.
        if (colourful && skinShare(colour_, inside) < kMinSkin) continue;
        if (networkRead && score < kUnconfirmedMinScore && !confirmed(inside)) continue;
        add(inside, score);
    }

    // The learned detector adds the faces the shape detector does not know:
    // turned to three-quarter or profile, partly covered, or small.
    const double minFace = std::max(kNetMinFace, kNetMinFaceShare * std::max(W, H));
    for (const Candidate& c : mergedCandidates(std::move(candidates))) {
        if (c.score < kNetScore) continue;
        if (std::min(c.box.width, c.box.height) < minFace) continue;
        const cv::Rect inside = cv::Rect(int(std::lround(c.box.x)), int(std::lround(c.box.y)),
                                         int(std::lround(c.box.width)), int(std::lround(c.box.height))) &
                                frame;
        if (inside.empty()) continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const cv::Rect& t) { return overlapRatio(inside, t) > 0.3; }))
            continue;
        if (colourful && skinShare(colour_, inside) < kMinSkin) continue;
        add(inside, c.score);
    }
    if (!withPeople) return faces;
    // A face the person mask does not support is dropped whichever detector
    // found it (the other one, if it saw the face too, was kept out by the
    // overlap and would fail the same test). The closer looks each run the
    // segmentation once, so they run side by side.
    std::vector<char> keep(faces.size(), 0);
    parallelFor(0, int(faces.size()), [&](int i) { keep[size_t(i)] = person(taken[size_t(i)]) ? 1 : 0; });
    std::vector<FaceObservation> people;
    for (size_t i = 0; i < faces.size(); ++i)
        if (keep[i]) people.push_back(std::move(faces[i]));
    return people;
}

std::vector<FaceObservation> detectFaces(const cv::Mat& rgb) {
    FaceSearch search(rgb);
    for (int i = 0; i < search.jobCount(); ++i) search.run(i);
    const std::optional<cv::Mat> people = personMask(rgb);
    return search.faces(people ? *people : cv::Mat());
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
