#include "KestoCore/platform/vision/Vision.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/platform/vision/Bitmap.h"
#include "KestoCore/platform/vision/VisionModels.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include <array>

#include <algorithm>
#include <cmath>

namespace kesto::vision {

namespace {

// Masks are refined at up to this long side; callers scale them further.
constexpr int kMaskSide = 512;

cv::Size fitted(cv::Size size, int longSide) {
    const double s = std::min(1.0, double(longSide) / std::max(size.width, size.height));
    return {std::max(1, int(std::lround(size.width * s))), std::max(1, int(std::lround(size.height * s)))};
}

// Edge-aware upsampling of a coarse probability map (CV_32F, 0...1) onto the
// grey picture `guide` (CV_32F, 0...1) with a guided filter: the mask's
// borders snap to the picture's edges instead of staying blocky.
cv::Mat guidedUpsample(const cv::Mat& coarse, const cv::Mat& guide, int radius, double eps) {
    cv::Mat p;
    cv::resize(coarse, p, guide.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Size window(2 * radius + 1, 2 * radius + 1);
    cv::Mat meanI, meanP, corrI, corrIP;
    cv::boxFilter(guide, meanI, CV_32F, window);
    cv::boxFilter(p, meanP, CV_32F, window);
    cv::boxFilter(guide.mul(guide), corrI, CV_32F, window);
    cv::boxFilter(guide.mul(p), corrIP, CV_32F, window);
    cv::Mat varI = corrI - meanI.mul(meanI);
    cv::Mat covIP = corrIP - meanI.mul(meanP);
    cv::Mat a = covIP / (varI + eps);
    cv::Mat b = meanP - a.mul(meanI);
    cv::Mat meanA, meanB;
    cv::boxFilter(a, meanA, CV_32F, window);
    cv::boxFilter(b, meanB, CV_32F, window);
    cv::Mat q = meanA.mul(guide) + meanB;
    cv::min(cv::max(q, 0.0), 1.0, q);
    return q;
}

cv::Mat greyFloat(const cv::Mat& rgb, cv::Size size) {
    cv::Mat small = redrawn(rgb, size.width, size.height), grey, out;
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(out, CV_32F, 1.0 / 255.0);
    return out;
}

} // namespace

cv::Mat upsampleMask(const cv::Mat& mask8, const cv::Mat& rgb) {
    if (mask8.empty() || mask8.type() != CV_8UC1 || rgb.empty() || rgb.type() != CV_8UC3) return {};
    if (mask8.size() == rgb.size()) return mask8;
    cv::Mat grey, guide;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(guide, CV_32F, 1.0 / 255.0);
    // The coefficients are fitted where the mask has its detail (at its own
    // size, or the picture's when the mask is larger) over a window of a few
    // of the mask's pixels, which is where its borders are uncertain.
    const cv::Size low(std::min(mask8.cols, rgb.cols), std::min(mask8.rows, rgb.rows));
    cv::Mat p, guideLow;
    mask8.convertTo(p, CV_32F, 1.0 / 255.0);
    if (p.size() != low) cv::resize(p, p, low, 0, 0, cv::INTER_AREA);
    cv::resize(guide, guideLow, low, 0, 0, cv::INTER_AREA);
    const int radius = std::max(2, int(std::lround(std::max(low.width, low.height) / 128.0)));
    const cv::Size window(2 * radius + 1, 2 * radius + 1);
    constexpr double eps = 1e-3;
    cv::Mat meanI, meanP, corrI, corrIP;
    cv::boxFilter(guideLow, meanI, CV_32F, window);
    cv::boxFilter(p, meanP, CV_32F, window);
    cv::boxFilter(guideLow.mul(guideLow), corrI, CV_32F, window);
    cv::boxFilter(guideLow.mul(p), corrIP, CV_32F, window);
    cv::Mat a = (corrIP - meanI.mul(meanP)) / (corrI - meanI.mul(meanI) + eps);
    cv::Mat b = meanP - a.mul(meanI);
    cv::boxFilter(a, a, CV_32F, window);
    cv::boxFilter(b, b, CV_32F, window);
    cv::Mat A, B;
    cv::resize(a, A, rgb.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(b, B, rgb.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out(rgb.size(), CV_8UC1);
    parallelForRange(0, out.rows, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float* i = guide.ptr<float>(y);
            const float* ay = A.ptr<float>(y);
            const float* by = B.ptr<float>(y);
            unsigned char* o = out.ptr<unsigned char>(y);
            for (int x = 0; x < out.cols; ++x) o[x] = cv::saturate_cast<unsigned char>((ay[x] * i[x] + by[x]) * 255.f);
        }
    });
    return out;
}

std::optional<cv::Mat> personMask(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 16) return std::nullopt;
    // The wide network expects 256 x 144, the square one 256 x 256: take the
    // one whose shape distorts the picture less (they meet at 4:3).
    const double aspect = double(rgb.cols) / rgb.rows;
    const bool wide = aspect > 4.0 / 3.0;
    const cv::Size input = wide ? cv::Size(256, 144) : cv::Size(256, 256);
    auto net = models::segmentationNets(wide ? models::Segmenter::wide : models::Segmenter::square).lease();
    if (!net) return std::nullopt;
    cv::Mat probability;
    try {
        const cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0, input, cv::Scalar(), false, false);
        (*net).setInput(blob);
        const cv::Mat out = (*net).forward();
        if (out.dims != 4 || out.size[2] != input.height || out.size[3] != input.width) return std::nullopt;
        probability = cv::Mat(input.height, input.width, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::patchNaNs(probability, 0);
    const cv::Size size = fitted(rgb.size(), kMaskSide);
    const cv::Mat guide = greyFloat(rgb, size);
    const cv::Mat refined = guidedUpsample(probability, guide, std::max(2, size.width / 64), 1e-3);
    cv::Mat mask;
    refined.convertTo(mask, CV_8U, 255.0);
    return mask;
}

People people(const cv::Mat& personMask, const std::vector<Rect>& faces) {
    People result;
    if (personMask.empty() || personMask.type() != CV_8UC1) return result;
    const cv::Mat binary = personMask > 127;
    cv::Mat labels;
    const int n = cv::connectedComponents(binary, labels, 8, CV_32S);
    // The network marks much that is not a person (boats, flowers, animals
    // close to the camera), so a figure counts only with a face in it; the
    // mask keeps those figures alone.
    std::vector<char> withFace(size_t(std::max(n, 1)), 0);
    for (const Rect& f : faces) {
        ++result.count;
        const int x = std::clamp(int(f.midX() * personMask.cols), 0, personMask.cols - 1);
        const int y = std::clamp(int((1 - f.midY()) * personMask.rows), 0, personMask.rows - 1);
        const int label = labels.at<int>(y, x);
        if (label > 0) withFace[size_t(label)] = 1;
    }
    cv::Mat keep = cv::Mat::zeros(personMask.size(), CV_8U);
    bool any = false;
    for (int c = 1; c < n; ++c)
        if (withFace[size_t(c)]) {
            keep.setTo(255, labels == c);
            any = true;
        }
    if (!any) return result;
    // Grow the kept figures a little so their soft borders survive.
    const int grow = std::max(1, std::max(personMask.cols, personMask.rows) / 100);
    cv::dilate(keep, keep, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * grow + 1, 2 * grow + 1)));
    result.mask = cv::Mat::zeros(personMask.size(), CV_8U);
    personMask.copyTo(result.mask, keep);
    return result;
}

std::optional<cv::Mat> salientObjectMask(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 16) return std::nullopt;
    // The clustering here and inside GrabCut draws from the thread's random
    // generator: a fixed seed makes the same picture give the same subject on
    // whichever thread it runs, and the thread's own state is put back after.
    struct SeededGenerator {
        cv::RNG saved = cv::theRNG();
        SeededGenerator() { cv::theRNG() = cv::RNG(12345); }
        ~SeededGenerator() { cv::theRNG() = saved; }
    } seeded;
    // Work small: the object's shape, not its detail, decides what stands out.
    const cv::Size size = fitted(rgb.size(), 128);
    const cv::Mat small = redrawn(rgb, size.width, size.height);
    cv::Mat smallF, lab;
    small.convertTo(smallF, CV_32FC3, 1.0 / 255.0);
    models::prepareColourConversions();
    cv::cvtColor(smallF, lab, cv::COLOR_RGB2Lab);
    cv::GaussianBlur(lab, lab, cv::Size(0, 0), 1.0);
    const int w = size.width, h = size.height;
    const int band = std::max(3, int(std::lround(0.06 * std::min(w, h))));

    // The picture's border is taken as background: its main colours are the
    // reference that an object must differ from.
    std::vector<cv::Vec3f> border;
    std::vector<uint8_t> sides; // the frame sides each sample lies along, one bit a side
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < band || y < band || x >= w - band || y >= h - band) {
                border.push_back(lab.at<cv::Vec3f>(y, x));
                sides.push_back(uint8_t((x < band ? 1 : 0) | (x >= w - band ? 2 : 0) | (y < band ? 4 : 0) |
                                        (y >= h - band ? 8 : 0)));
            }
    cv::Mat samples(int(border.size()), 3, CV_32F, border.data());
    const int k = std::min(5, samples.rows);
    cv::Mat labels, centres;
    try {
        cv::kmeans(samples, k, labels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 12, 0.5),
                   2, cv::KMEANS_PP_CENTERS, centres);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    std::vector<int> clusterSize(k, 0);
    std::vector<std::array<int, 4>> onSide(k, std::array<int, 4>{});
    std::array<int, 4> sideSize{};
    for (int i = 0; i < labels.rows; ++i) {
        const int c = labels.at<int>(i);
        ++clusterSize[c];
        for (int side = 0; side < 4; ++side)
            if (sides[size_t(i)] & (1 << side)) ++onSide[c][side], ++sideSize[side];
    }
    // The surroundings run along more than one side of the frame; a colour
    // found along one side only is a subject running out of the frame there
    // (the body of a waist-up portrait at the bottom edge), and taking it
    // for background would leave that subject nothing to stand out by.
    const auto sidesHeld = [&](int c) {
        int held = 0;
        for (int side = 0; side < 4; ++side) held += onSide[c][side] >= 0.1 * std::max(1, sideSize[side]);
        return held;
    };
    std::vector<cv::Vec3f> background, oneSided;
    for (int c = 0; c < k; ++c)
        if (clusterSize[c] >= 0.04 * labels.rows)
            (sidesHeld(c) >= 2 ? background : oneSided).push_back(centres.at<cv::Vec3f>(c));
    if (background.empty()) background = oneSided;

    // Distance to the nearest background colour (CIE Lab units), lightly
    // favouring the middle of the frame, where subjects usually are.
    cv::Mat contrast(h, w, CV_32F);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3f p = lab.at<cv::Vec3f>(y, x);
            float best = 1e9f;
            for (const cv::Vec3f& c : background) best = std::min(best, float(cv::norm(p - c)));
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            const double centre = std::exp(-(dx * dx + dy * dy) / (2 * 0.3 * 0.3));
            contrast.at<float>(y, x) = float(best * (0.6 + 0.4 * centre));
        }

    // Intensity centre-surround saliency adds objects that differ in
    // brightness pattern rather than in colour.
    cv::Mat fine;
    try {
        auto saliency = cv::saliency::StaticSaliencyFineGrained::create();
        cv::Mat grey;
        cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
        cv::Mat map;
        if (saliency->computeSaliency(grey, map) && !map.empty()) map.convertTo(fine, CV_32F, map.depth() == CV_8U ? 1.0 / 255.0 : 1.0);
    } catch (const cv::Exception&) {
    }
    if (!fine.empty() && fine.size() == contrast.size()) contrast += fine * 10.0f;

    // Colour differences under about 15 units (a clearly visible step) are
    // the background's own variation: without anything above, nothing stands
    // out.
    constexpr float kStandsOut = 18.f;
    const cv::Mat likely = contrast > kStandsOut, sure = contrast > 2 * kStandsOut;
    const double likelyShare = cv::countNonZero(likely) / double(w * h);
    if (likelyShare < 0.004 || likelyShare > 0.75) return std::nullopt;

    cv::Mat gc(h, w, CV_8U, cv::Scalar(cv::GC_PR_BGD));
    gc.setTo(cv::GC_PR_FGD, likely);
    gc.setTo(cv::GC_FGD, sure);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x < 2 || y < 2 || x >= w - 2 || y >= h - 2) && contrast.at<float>(y, x) < kStandsOut)
                gc.at<unsigned char>(y, x) = cv::GC_BGD;
    cv::Mat bgModel, fgModel;
    try {
        cv::grabCut(small, gc, cv::Rect(), bgModel, fgModel, 2, cv::GC_INIT_WITH_MASK);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Mat object = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);

    // Keep the main object and anything nearly as large; specks go.
    cv::Mat ccLabels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(object, ccLabels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int c = 1; c < n; ++c) largest = std::max(largest, stats.at<int>(c, cv::CC_STAT_AREA));
    cv::Mat keep = cv::Mat::zeros(h, w, CV_8U);
    for (int c = 1; c < n; ++c)
        if (stats.at<int>(c, cv::CC_STAT_AREA) >= std::max(0.15 * largest, 0.002 * w * h)) keep.setTo(255, ccLabels == c);
    const double share = cv::countNonZero(keep) / double(w * h);
    if (share < 0.004 || share > 0.7) return std::nullopt;
    const double inside = cv::mean(contrast, keep)[0], outside = cv::mean(contrast, ~keep)[0];
    if (inside - outside < 12) return std::nullopt;
    // What runs from one edge of the frame to the other (a shore, a row of
    // rocks) is the scene itself, and a sparse area spread over most of the
    // width (lit clouds over water, scattered things) is no one object
    // either.
    const cv::Rect bounds = cv::boundingRect(keep);
    const double fill = share * w * h / std::max(1, bounds.area());
    if (bounds.width >= w - 2 || bounds.height >= h - 2) return std::nullopt;
    if (bounds.width > 0.7 * w && fill < 0.45) return std::nullopt;

    // Back to the picture's size with soft, edge-following borders.
    cv::Mat coarse;
    keep.convertTo(coarse, CV_32F, 1.0 / 255.0);
    const cv::Size refine = fitted(rgb.size(), 768);
    cv::Mat refined = guidedUpsample(coarse, greyFloat(rgb, refine), std::max(2, refine.width / 100), 2e-3);
    cv::Mat mask8, full;
    refined.convertTo(mask8, CV_8U, 255.0);
    cv::resize(mask8, full, rgb.size(), 0, 0, cv::INTER_LINEAR);
    return full;
}

} // namespace kesto::vision
