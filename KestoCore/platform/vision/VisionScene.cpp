#include "KestoCore/platform/vision/Vision.h"

#include "KestoCore/platform/vision/Bitmap.h"
#include "KestoCore/render/ColorMath.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace kesto::vision {

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Mat shrunk(const cv::Mat& rgb, int longSide) {
    const double s = std::min(1.0, double(longSide) / std::max(rgb.cols, rgb.rows));
    return redrawn(rgb, std::max(1, int(std::lround(rgb.cols * s))), std::max(1, int(std::lround(rgb.rows * s))));
}

} // namespace

std::optional<double> horizonAngle(const cv::Mat& rgb) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 32) return std::nullopt;
    const cv::Mat small = shrunk(rgb, 640);
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.0);
    // Edge thresholds follow the picture's own contrast, so dim dusk
    // horizons are found as well as hard daylight ones.
    cv::Mat gx, gy, magnitude;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    cv::Mat flat = magnitude.reshape(1, 1).clone();
    const int at = int(flat.total() * 0.9);
    std::nth_element(flat.ptr<float>(), flat.ptr<float>() + at, flat.ptr<float>() + flat.total());
    const double high = std::clamp(double(flat.at<float>(at)), 40.0, 400.0);
    cv::Mat edges;
    cv::Canny(grey, edges, high * 0.4, high);
    // Only edges whose direction is within about 30 degrees of level can be
    // part of a horizon; dropping the rest keeps the line search short on
    // busy pictures (pebbles, foliage).
    for (int y = 0; y < edges.rows; ++y) {
        unsigned char* e = edges.ptr<unsigned char>(y);
        const float* dx = gx.ptr<float>(y);
        const float* dy = gy.ptr<float>(y);
        for (int x = 0; x < edges.cols; ++x)
            if (e[x] && std::fabs(dy[x]) < std::fabs(dx[x]) * 1.7f) e[x] = 0;
    }

    const int W = small.cols;
    std::vector<cv::Vec4i> segments;
    cv::HoughLinesP(edges, segments, 1, kPi / 360, std::max(30, W / 25), std::max(20.0, 0.08 * W),
                    std::max(3.0, 0.02 * W));
    struct Level {
        double angle, length;
    };
    // The line search reports segments on its own grid of angles (half a
    // degree apart); the edge pixels along each segment, fitted by least
    // squares, give its true angle. A horizon is also the border of two
    // areas, so along it one side stays brighter: segments whose edge pixels
    // change sides (noise, texture) are not lines at all.
    struct Fit {
        double angle; // radians, y up
        bool coherent;
    };
    auto refined = [&](const cv::Vec4i& s) -> Fit {
        std::vector<cv::Point2f> points;
        double signedSum = 0, absoluteSum = 0;
        const int x0 = std::min(s[0], s[2]), x1 = std::max(s[0], s[2]);
        for (int x = x0; x <= x1; ++x) {
            const double t = s[2] == s[0] ? 0.0 : double(x - s[0]) / (s[2] - s[0]);
            const int yc = int(std::lround(s[1] + t * (s[3] - s[1])));
            for (int y = std::max(0, yc - 2); y <= std::min(edges.rows - 1, yc + 2); ++y)
                if (edges.at<unsigned char>(y, x)) {
                    points.emplace_back(float(x), float(y));
                    signedSum += gy.at<float>(y, x);
                    absoluteSum += std::fabs(gy.at<float>(y, x));
                }
        }
        const bool coherent = absoluteSum > 0 && std::fabs(signedSum) > 0.6 * absoluteSum;
        if (points.size() < 8) return {std::atan2(-(s[3] - s[1]), double(s[2] - s[0])), coherent};
        cv::Vec4f line;
        cv::fitLine(points, line, cv::DIST_HUBER, 0, 0.01, 0.01);
        double vx = line[0], vy = line[1];
        if (vx < 0) {
            vx = -vx;
            vy = -vy;
        }
        return {std::atan2(-vy, vx), coherent};
    };
    std::vector<Level> level;
    for (const cv::Vec4i& s : segments) {
        const double dx = s[2] - s[0], dy = -(s[3] - s[1]); // y up
        double a = std::atan2(dy, dx) * 180 / kPi;
        if (a > 90) a -= 180;
        if (a <= -90) a += 180;
        if (std::fabs(a) > 20) continue;
        const Fit fit = refined(s);
        if (!fit.coherent) continue;
        a = fit.angle * 180 / kPi;
        if (a > 90) a -= 180;
        if (a <= -90) a += 180;
        if (std::fabs(a) <= 20) level.push_back({a, std::hypot(dx, dy)});
    }
    if (level.empty()) return std::nullopt;
    // The angle most length agrees on, within a degree either way. Long
    // edges count more than their length alone (length squared): the horizon
    // is one long line, while boats, stones and furniture give many short
    // ones that may agree by chance.
    double bestWeight = 0, bestAngle = 0;
    for (const Level& c : level) {
        double weight = 0;
        for (const Level& o : level)
            if (std::fabs(o.angle - c.angle) <= 1.0) weight += o.length * o.length;
        if (weight > bestWeight) {
            bestWeight = weight;
            bestAngle = c.angle;
        }
    }
    double sum = 0, weighted = 0, weights = 0;
    for (const Level& o : level)
        if (std::fabs(o.angle - bestAngle) <= 1.0) {
            sum += o.length;
            weights += o.length * o.length;
            weighted += o.length * o.length * o.angle;
        }
    weighted = weighted / weights * sum;
    // A horizon spans much of the frame; scattered short level edges do not
    // make one. Overlapping segments of one line each count, so a clear
    // horizon scores above 1.
    if (sum < 0.5 * W) return std::nullopt;
    return (weighted / sum) * kPi / 180;
}

namespace {

struct SceneFeatures {
    double finderSky = 0;     // share of the sky finder's region
    double broadSky = 0;      // share of our broader top-connected sky region
    double topCover = 0;      // share of the top rows inside it
    double brightness = 0;    // its mean lightness minus the rest's
    double blueness = 0;      // share of the region that is clearly blue
    double roughness = 0;     // mean local lightness variation inside it
    double vegetation = 0;    // share of textured green pixels
    double faceShare = 0;     // face boxes' share of the picture
    double meanA = 0, meanB = 0; // the region's mean OKLab colour
    double meanL = 0;
    double bottomCover = 0;   // share of the bottom rows inside the sky region
};

SceneFeatures measure(const cv::Mat& rgb, const cv::Mat& skyRegion, const std::vector<Rect>& faces) {
    SceneFeatures f;
    if (!skyRegion.empty()) f.finderSky = cv::countNonZero(skyRegion) / double(skyRegion.total());
    for (const Rect& r : faces) f.faceShare += std::max(0.0, r.width) * std::max(0.0, r.height);

    const cv::Mat small = shrunk(rgb, 160);
    const int w = small.cols, h = small.rows;
    std::vector<float> L(size_t(w) * h), C(size_t(w) * h), H(size_t(w) * h), A(size_t(w) * h), B(size_t(w) * h);
    static const std::array<double, 256> lin = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgbToLinear(i / 255.0);
        return t;
    }();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b p = small.at<cv::Vec3b>(y, x);
            const Lab lab = oklabFromLinear(RGB(lin[p[0]], lin[p[1]], lin[p[2]]));
            const size_t i = size_t(x) + size_t(y) * w;
            L[i] = float(lab.L);
            A[i] = float(lab.a);
            B[i] = float(lab.b);
            C[i] = float(std::hypot(lab.a, lab.b));
            double hue = std::atan2(lab.b, lab.a) * 180 / kPi;
            H[i] = float(hue < 0 ? hue + 360 : hue);
        }
    // Local variation: the largest lightness step to a 4-neighbour.
    std::vector<float> rough(size_t(w) * h, 0.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(x) + size_t(y) * w;
            float g = 0;
            if (x + 1 < w) g = std::max(g, std::fabs(L[i + 1] - L[i]));
            if (x > 0) g = std::max(g, std::fabs(L[i - 1] - L[i]));
            if (y + 1 < h) g = std::max(g, std::fabs(L[i + w] - L[i]));
            if (y > 0) g = std::max(g, std::fabs(L[i - w] - L[i]));
            rough[i] = g;
        }
    auto skyColoured = [&](size_t i, bool loose) {
        const double l = L[i], c = C[i], hue = H[i];
        const bool blue = hue > 190 && hue < 300 && c > 0.015 && l > (loose ? 0.2 : 0.25);
        const bool pale = l > (loose ? 0.55 : 0.62) && c < 0.06;
        const bool glow = hue >= 10 && hue <= 110 && c > 0.02 && c < 0.22 && l > (loose ? 0.4 : 0.5);
        // Dusk and dawn skies: dim, smooth, nearly neutral or bluish.
        const bool dusk = l > 0.2 && l <= 0.62 && (c < 0.04 || (hue > 190 && hue < 300 && c < 0.09));
        return blue || pale || glow || dusk;
    };
    std::vector<unsigned char> member(size_t(w) * h, 0);
    std::vector<int> queue;
    const int top = std::max(1, h / 16);
    for (int i = 0; i < top * w; ++i)
        if (skyColoured(size_t(i), false) && rough[i] < 0.025f) {
            member[i] = 1;
            queue.push_back(i);
        }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int x = queue[head] % w, y = queue[head] / w;
        const int nx[] = {x - 1, x + 1, x, x}, ny[] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
            const int j = nx[k] + ny[k] * w;
            if (member[j] || !skyColoured(size_t(j), true) || rough[j] >= 0.045f) continue;
            member[j] = 1;
            queue.push_back(j);
        }
    }
    const double n = double(queue.size());
    f.broadSky = n / (w * h);
    int topMembers = 0;
    for (int i = 0; i < top * w; ++i) topMembers += member[i];
    f.topCover = double(topMembers) / (top * w);
    // The same region grown only across small colour steps: it follows the
    // sky's gradients but stops at the horizon, where the broad region may
    // leak into pale water or sand through one soft spot. Whether it still
    // reaches the bottom of the frame tells a sky from a backdrop or a
    // blurred background that surrounds the subject.
    std::vector<unsigned char> strict(size_t(w) * h, 0);
    std::vector<int> strictQueue;
    for (int i = 0; i < top * w; ++i)
        if (member[i] && rough[i] < 0.02f) {
            strict[i] = 1;
            strictQueue.push_back(i);
        }
    for (size_t head = 0; head < strictQueue.size(); ++head) {
        const int i = strictQueue[head], x = i % w, y = i / w;
        const int nx[] = {x - 1, x + 1, x, x}, ny[] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
            const int j = nx[k] + ny[k] * w;
            if (strict[j] || !member[j]) continue;
            if (std::fabs(L[j] - L[i]) > 0.03f || std::hypot(A[j] - A[i], B[j] - B[i]) > 0.02) continue;
            strict[j] = 1;
            strictQueue.push_back(j);
        }
    }
    int bottomMembers = 0;
    for (int i = (h - top) * w; i < h * w; ++i) bottomMembers += strict[i];
    f.bottomCover = double(bottomMembers) / (top * w);
    double inL = 0, outL = 0, blue = 0, roughIn = 0, inA = 0, inB = 0;
    int vegetation = 0;
    for (size_t i = 0; i < member.size(); ++i) {
        if (member[i]) {
            inL += L[i];
            inA += A[i];
            inB += B[i];
            roughIn += rough[i];
            if (H[i] > 225 && H[i] < 290 && C[i] > 0.03) blue += 1;
        } else {
            outL += L[i];
        }
        if (H[i] > 95 && H[i] < 160 && C[i] > 0.035 && L[i] > 0.2 && rough[i] > 0.015f) ++vegetation;
    }
    const double outN = double(member.size()) - n;
    if (n > 0 && outN > 0) f.brightness = inL / n - outL / outN;
    if (n > 0) {
        f.meanL = inL / n;
        f.meanA = inA / n;
        f.meanB = inB / n;
        f.blueness = blue / n;
        f.roughness = roughIn / n;
    }
    f.vegetation = double(vegetation) / (w * h);
    return f;
}

} // namespace

std::vector<Classification> classifyScene(const cv::Mat& rgb, const cv::Mat& skyRegion,
                                          const std::vector<Rect>& faces) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 8) return {};
    const SceneFeatures f = measure(rgb, skyRegion, faces);
    // Open sky: a sizeable smooth region across the top of the frame. Blue
    // sky is sure; pale or glowing sky needs the other cues to agree.
    const double area = smoothstep(0.04, 0.18, std::max(f.broadSky, f.finderSky));
    const double across = smoothstep(0.15, 0.5, f.topCover);
    const double smooth = 1 - smoothstep(0.012, 0.03, f.roughness);
    // The sky ends above the ground: a smooth area that also runs along the
    // bottom of the frame is a backdrop, a wall or an out-of-focus
    // background around a close subject.
    const double grounded = 1 - smoothstep(0.12, 0.45, f.bottomCover);
    // Sky far darker than everything below it is rare by day (night skies
    // still pass: the land is dark too).
    const double lit = smoothstep(-0.35, -0.08, f.brightness);
    double sky = area * across * grounded * lit * (0.35 + 0.65 * smooth);
    // Skies are blue, bright (overcast) or glowing; a dim neutral or a mid
    // grey is a wall, a table top or a blurred background far more often.
    // A glow is orange to yellow and lit: red, pink and dim orange are walls,
    // packaging and blurred things.
    const double hue = std::atan2(f.meanB, f.meanA) * 180 / kPi;
    const double glow = hue > 45 && hue < 110 && f.meanL > 0.6 ? smoothstep(0.04, 0.09, std::hypot(f.meanA, f.meanB)) : 0.0;
    // A dull dusk sky still passes when it is clearly brighter than the land
    // below it.
    const double colour = std::max({smoothstep(0.1, 0.4, f.blueness), smoothstep(0.7, 0.82, f.meanL), glow,
                                    smoothstep(0.25, 0.4, f.brightness)});
    sky *= 0.02 + 0.98 * colour;
    // Studio portraits put a smooth, bright backdrop where the sky would be;
    // a large face makes that the likelier reading unless the backdrop is
    // blue sky.
    if (f.faceShare > 0.015) sky *= 0.02 + 0.98 * f.blueness;
    // Pale and warm (beige, cream, warm white) is a lit wall or ceiling far
    // more often than a sky: overcast skies are neutral to bluish. Dim warm
    // skies (dusk, glow) are not touched by this.
    sky *= 1 - smoothstep(-0.005, 0.008, f.meanB) * smoothstep(0.65, 0.75, f.meanL) * (1 - f.blueness);
    sky = clamp01(sky);

    // Green texture alone (plants on a sill, a circuit board, a lawn seen
    // from close) says little about being outdoors: it may add to the
    // outdoor score but never reaches the sky threshold by itself.
    const double outdoor = clamp01(std::max(sky * 1.1, smoothstep(0.05, 0.3, f.vegetation) * 0.25));
    return {{"sky", sky}, {"outdoor", outdoor}};
}

} // namespace kesto::vision
