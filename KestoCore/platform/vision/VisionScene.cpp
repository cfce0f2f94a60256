#include "KestoCore/platform/vision/Vision.h"

#include "KestoCore/image/ColorMath.h"
#include "KestoCore/platform/vision/Bitmap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace kesto::vision {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A camera is seldom held more than a few degrees off level.
constexpr double kSteepestHorizon = 6 * kPi / 180;

cv::Mat shrunk(const cv::Mat& rgb, int longSide) {
    const double s = std::min(1.0, double(longSide) / std::max(rgb.cols, rgb.rows));
    return redrawn(rgb, std::max(1, int(std::lround(rgb.cols * s))), std::max(1, int(std::lround(rgb.rows * s))));
}


// The length the spans (from, to) cover between them, overlaps counted once;
// sorts them.
double coveredLength(std::vector<std::pair<double, double>>& spans) {
    std::sort(spans.begin(), spans.end());
    double covered = 0, reach = -1;
    for (const auto& [from, to] : spans) {
        const double start = std::max(from, reach);
        if (to > start) covered += to - start;
        reach = std::max(reach, to);
    }
    return covered;
}

// A horizon too soft for the edge search (haze over dry grass, a lake shore
// at dusk) is still one of the rows where the picture changes most from one
// row to the next in each narrow column band along it. The best few such
// rows of every band are candidates; the horizon is the straight, nearly
// level line that passes through a candidate in most bands, from one side
// of the frame to the other. Whatever stands in front of it (animals,
// people, a boat) gives the bands it covers stronger steps elsewhere, which
// is why more than the strongest step of a band is kept.
std::optional<HorizonLine> softHorizon(const cv::Mat& small) {
    const int W = small.cols, H = small.rows;
    if (W < 64 || H < 48) return std::nullopt;
    cv::Mat blurred;
    cv::GaussianBlur(small, blurred, cv::Size(0, 0), 1.5);
    const int bands = 40, bandWidth = W / bands, gap = 2, kept = 4;
    const int from = std::max(gap + 1, H / 10), to = std::min(H - gap - 1, H - H / 10);
    std::vector<std::vector<cv::Point2f>> candidates(bands);
    std::vector<double> step(size_t(H), 0.0);
    for (int b = 0; b < bands; ++b) {
        const int x0 = b * bandWidth, x1 = x0 + bandWidth;
        std::fill(step.begin(), step.end(), 0.0);
        for (int y = from; y < to; ++y) {
            const cv::Vec3b* up = blurred.ptr<cv::Vec3b>(y - gap);
            const cv::Vec3b* down = blurred.ptr<cv::Vec3b>(y + gap);
            cv::Vec3d sum(0, 0, 0);
            for (int x = x0; x < x1; ++x) sum += cv::Vec3d(up[x]) - cv::Vec3d(down[x]);
            step[size_t(y)] = cv::norm(sum) / bandWidth;
        }
        std::vector<double> sorted(step.begin() + from, step.begin() + to);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        // A step that barely stands out of its band's own texture is no
        // border at all.
        const double floor = std::max(8.0, 4 * sorted[sorted.size() / 2]);
        std::vector<std::pair<double, int>> peaks;
        for (int y = from + 1; y + 1 < to; ++y)
            if (step[size_t(y)] >= floor && step[size_t(y)] >= step[size_t(y - 1)] && step[size_t(y)] > step[size_t(y + 1)])
                peaks.emplace_back(step[size_t(y)], y);
        std::sort(peaks.rbegin(), peaks.rend());
        for (int k = 0; k < std::min(kept, int(peaks.size())); ++k)
            candidates[size_t(b)].emplace_back(float(x0 + bandWidth / 2.0), float(peaks[size_t(k)].second));
    }
    const double tolerance = std::max(1.5, H / 300.0);
    auto bandsOn = [&](const cv::Point2f& p, double slope, std::vector<cv::Point2f>* on) {
        int count = 0;
        for (const auto& band : candidates) {
            const cv::Point2f* nearest = nullptr;
            double distance = tolerance;
            for (const cv::Point2f& q : band) {
                const double d = std::fabs(p.y + slope * (q.x - p.x) - q.y);
                if (d <= distance) {
                    distance = d;
                    nearest = &q;
                }
            }
            if (nearest) {
                ++count;
                if (on) on->push_back(*nearest);
            }
        }
        return count;
    };
    int bestCount = 0;
    cv::Point2f bestPoint;
    double bestSlope = 0;
    const double steepest = std::tan(10 * kPi / 180);
    // The line must reach both sides (below), so it is sought only through
    // pairs of candidates near the two sides.
    const int outer = bands / 8;
    for (int i = 0; i < outer; ++i)
        for (int j = bands - outer; j < bands; ++j)
            for (const cv::Point2f& p : candidates[size_t(i)])
                for (const cv::Point2f& q : candidates[size_t(j)]) {
                    const double slope = (q.y - p.y) / (q.x - p.x);
                    if (std::fabs(slope) > steepest) continue;
                    const int count = bandsOn(p, slope, nullptr);
                    if (count > bestCount) {
                        bestCount = count;
                        bestPoint = p;
                        bestSlope = slope;
                    }
                }
    if (bestCount < int(bands * 0.6)) return std::nullopt;
    std::vector<cv::Point2f> on;
    bandsOn(bestPoint, bestSlope, &on);
    // It runs out to both sides of the frame: a level edge of something
    // standing against the sky (a lighthouse's gallery, a roof) ends short
    // of them with sky on both sides.
    float minX = float(W), maxX = 0;
    for (const cv::Point2f& q : on) {
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
    }
    if (minX > 0.1 * W || maxX < 0.9 * W) return std::nullopt;
    cv::Vec4f line;
    cv::fitLine(on, line, cv::DIST_L2, 0, 0.01, 0.01);
    double vx = line[0], vy = line[1];
    if (vx < 0) {
        vx = -vx;
        vy = -vy;
    }
    if (vx < 1e-6) return std::nullopt;
    return HorizonLine{std::atan2(-vy, vx), (line[3] + (W / 2.0 - line[2]) * vy / vx) / H};
}
} // namespace

namespace {

// Where the sky meets distant land or sea, the step across the line is on
// the line all along it: a treeline, a shore between hills or a band in a
// field near the camera gives a step that wanders off it or fades.
void measureAlong(const cv::Mat& gy, const cv::Mat& magnitude, HorizonLine& l) {
    const int W = gy.cols, H = gy.rows;
    const double slope = -std::tan(l.angle);
    const int window = std::max(5, H / 40), band = std::max(4, H / 15);
    std::vector<float> peaks;
    std::vector<double> offsets;
    std::vector<int> columns;
    double near = 0, far = 0;
    long nearCount = 0, farCount = 0;
    for (int x = 0; x < W; x += 2) {
        const double y = l.middle * H + (x - W / 2.0) * slope;
        const int yc = int(std::lround(y));
        if (yc - window < 0 || yc + window >= H) continue;
        float best = 0;
        int at = yc;
        for (int r = yc - window; r <= yc + window; ++r) {
            const float v = std::fabs(gy.at<float>(r, x));
            if (v > best) {
                best = v;
                at = r;
            }
        }
        peaks.push_back(best);
        offsets.push_back(at - y);
        columns.push_back(x);
        for (int r = yc + window; r < H; ++r) {
            const float v = magnitude.at<float>(r, x);
            if (r < yc + window + band) {
                near += v;
                ++nearCount;
            } else {
                far += v;
                ++farCount;
            }
        }
    }
    l.calmBelow = nearCount && farCount && far > 0 ? (near / nearCount) / (far / farCount) : 1.0;
    l.straight = 0;
    if (peaks.empty()) return;
    std::vector<float> sorted = peaks;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float strong = std::max(12.f, 0.3f * sorted[sorted.size() / 2]);
    // The line was fitted to the longest level edges and may stray from the
    // step by a few pixels towards the sides: the steps are measured against
    // their own line.
    std::vector<cv::Point2f> steps;
    for (size_t i = 0; i < peaks.size(); ++i)
        if (peaks[i] >= strong)
            steps.emplace_back(float(columns[i]), float(l.middle * H + (columns[i] - W / 2.0) * slope + offsets[i]));
    if (steps.size() < 8) return;
    cv::Vec4f fit;
    cv::fitLine(steps, fit, cv::DIST_HUBER, 0, 0.01, 0.01);
    if (std::fabs(fit[0]) < 1e-6) return;
    int on = 0;
    for (const cv::Point2f& p : steps) on += std::fabs(fit[3] + (p.x - fit[2]) * fit[1] / fit[0] - p.y) <= 2.0;
    l.straight = double(on) / double((W + 1) / 2);
}

} // namespace

std::optional<double> horizonAngle(const cv::Mat& rgb) {
    const auto line = horizonLine(rgb);
    return line ? std::optional<double>(line->angle) : std::nullopt;
}

std::optional<HorizonLine> horizonLine(const cv::Mat& rgb, const cv::Mat& sky) {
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
    // The line search reports segments on its own grid of angles (half a
    // degree apart); the edge pixels along each segment give its true line.
    // A horizon is also the border of two areas, so along it one side stays
    // brighter: segments whose edge pixels change sides (noise, texture) are
    // not lines at all.
    struct Segment {
        double angle;  // degrees, y up
        double length; // pixels
        double x0, x1; // horizontal extent
        double offset; // height of its line at the picture's middle column (rows from the top)
    };
    auto edgePoints = [&](const cv::Vec4i& s, bool& coherent) {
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
        coherent = absoluteSum > 0 && std::fabs(signedSum) > 0.6 * absoluteSum;
        return points;
    };
    // The angle (degrees, y up, within +-90) and the height at the middle
    // column of the least-squares line through edge points.
    auto fitted = [&](const std::vector<cv::Point2f>& points, double& angle, double& offset) {
        cv::Vec4f line;
        cv::fitLine(points, line, cv::DIST_HUBER, 0, 0.01, 0.01);
        double vx = line[0], vy = line[1];
        if (vx < 0) {
            vx = -vx;
            vy = -vy;
        }
        if (vx < 1e-6) return false;
        angle = std::atan2(-vy, vx) * 180 / kPi;
        offset = line[3] + (W / 2.0 - line[2]) * vy / vx;
        return true;
    };
    std::vector<Segment> level;
    for (const cv::Vec4i& s : segments) {
        const double dx = s[2] - s[0], dy = -(s[3] - s[1]); // y up
        double a = std::atan2(dy, dx) * 180 / kPi;
        if (a > 90) a -= 180;
        if (a <= -90) a += 180;
        if (std::fabs(a) > 20) continue;
        // A line along the frame's own top or bottom edge is a border or
        // a scanner's seam, never where the sky meets the land.
        const int margin = std::max(2, small.rows / 100);
        if (std::max(s[1], s[3]) <= margin || std::min(s[1], s[3]) >= small.rows - 1 - margin) continue;
        bool coherent = false;
        const std::vector<cv::Point2f> points = edgePoints(s, coherent);
        if (!coherent) continue;
        Segment segment{a, std::hypot(dx, dy), double(std::min(s[0], s[2])), double(std::max(s[0], s[2])), 0};
        if (points.size() < 8 || !fitted(points, segment.angle, segment.offset)) {
            const double slope = s[2] == s[0] ? 0.0 : double(s[3] - s[1]) / (s[2] - s[0]);
            segment.offset = s[1] + (W / 2.0 - s[0]) * slope;
        }
        if (std::fabs(segment.angle) <= 20) level.push_back(segment);
    }
    // With a sky mask, every line must agree with it (see below).
    auto agrees = [&](std::optional<HorizonLine>& l) {
        if (!l) return false;
        measureAlong(gy, magnitude, *l);
        return sky.empty() || horizonAgreesWithSky(*l, sky);
    };
    auto soft = [&]() -> std::optional<HorizonLine> {
        auto l = softHorizon(small);
        return agrees(l) ? l : std::nullopt;
    };
    if (level.empty()) return soft();
    // A horizon is one long straight line: segments count towards a
    // candidate when they lie on its line (within a degree and a few pixels),
    // not merely parallel to it, so the many short level edges of a facade,
    // a shelf or a fence do not add up to one. Long edges count more than
    // their length alone (length squared): boats, stones and furniture give
    // many short ones that may agree by chance.
    const double nearby = std::max(3.0, 0.006 * W);
    auto onLine = [&](const Segment& line, const Segment& o) {
        if (std::fabs(o.angle - line.angle) > 1.0) return false;
        const double slope = -std::tan(line.angle * kPi / 180); // rows per column, rows from the top
        const double middle = 0.5 * (o.x0 + o.x1);
        const double expected = line.offset + (middle - W / 2.0) * slope;
        const double actual = o.offset + (middle - W / 2.0) * -std::tan(o.angle * kPi / 180);
        return std::fabs(actual - expected) <= nearby;
    };
    std::vector<std::pair<double, const Segment*>> ranked;
    for (const Segment& c : level) {
        double weight = 0;
        for (const Segment& o : level)
            if (onLine(c, o)) weight += o.length * o.length;
        ranked.emplace_back(weight, &c);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    auto confirmed = [&](const Segment& seed) -> std::optional<HorizonLine> {
        // The seed segment's own line may stray from a long, slightly uneven
        // edge towards the far side of the frame: the line becomes the weighted
        // mean of its segments (angle, and height through their middles), and
        // its segments are gathered again, twice.
        Segment line = seed;
        std::vector<std::pair<double, double>> spans;
        for (int pass = 0; pass < 3; ++pass) {
            spans.clear();
            double weights = 0, angles = 0;
            for (const Segment& o : level)
                if (onLine(line, o)) {
                    spans.emplace_back(o.x0, o.x1);
                    weights += o.length * o.length;
                    angles += o.length * o.length * o.angle;
                }
            if (pass == 2 || weights <= 0) break;
            const double angle = angles / weights, slope = -std::tan(angle * kPi / 180);
            double offsets = 0;
            for (const Segment& o : level)
                if (onLine(line, o)) {
                    const double middle = 0.5 * (o.x0 + o.x1);
                    const double height = o.offset + (middle - W / 2.0) * -std::tan(o.angle * kPi / 180);
                    offsets += o.length * o.length * (height - (middle - W / 2.0) * slope);
                }
            line.angle = angle;
            line.offset = offsets / weights;
        }
        if (spans.empty()) return std::nullopt;
        // The horizon crosses most of the frame, with gaps where something
        // stands in front of it or the sun glares on it: the segments on the
        // line must cover at least a third of the picture's width between them.
        if (coveredLength(spans) < W / 3.0) return std::nullopt;
        // Land or water lies below a horizon, so at the frame's sides the
        // picture changes across the line, or a thin far shore runs along it. A
        // level edge of something standing against the sky (a lighthouse's
        // gallery, a balcony) has nothing but sky there. One side may be hidden
        // behind a tree or a rock.
        const double slope = -std::tan(line.angle * kPi / 180);
        auto contrastAt = [&](int x) -> std::optional<bool> {
            const double y = line.offset + (x - W / 2.0) * slope;
            const int gap = 2, depth = std::max(3, small.rows / 60);
            const int top = int(std::floor(y)) - gap - depth, bottom = int(std::ceil(y)) + gap + depth;
            if (top < 0 || bottom >= small.rows) return std::nullopt;
            cv::Vec3d above(0, 0, 0), below(0, 0, 0), on(0, 0, 0);
            for (int k = 0; k < depth; ++k) {
                above += cv::Vec3d(small.at<cv::Vec3b>(top + k, x));
                below += cv::Vec3d(small.at<cv::Vec3b>(bottom - k, x));
            }
            const int middle = int(std::lround(y));
            for (int k = -1; k <= 1; ++k) on += cv::Vec3d(small.at<cv::Vec3b>(middle + k, x));
            auto differs = [](const cv::Vec3d& d) {
                return std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])}) > 10;
            };
            return differs((above - below) / depth) || differs(on / 3 - above / depth);
        };
        auto sideChanges = [&](int from, int to) {
            int with = 0, counted = 0;
            for (int x = from; x < to; x += 2)
                if (const auto c = contrastAt(x)) {
                    ++counted;
                    with += *c;
                }
            return counted > 0 && with * 2 >= counted;
        };
        const int side = std::max(4, W / 8);
        if (!sideChanges(0, side) && !sideChanges(W - side, W)) return std::nullopt;
        return HorizonLine{line.angle * kPi / 180, line.offset / small.rows};
    };
    // The strongest line is the horizon when it holds. Given the sky mask,
    // a line it does not bear out (a cloud's lower edge above the land, a
    // shore below the sea) gives way to the next strongest distinct lines.
    std::vector<const Segment*> tried;
    for (const auto& [weight, seed] : ranked) {
        if (tried.size() == 6) break;
        if (std::any_of(tried.begin(), tried.end(), [&, seed = seed](const Segment* t) { return onLine(*t, *seed); })) continue;
        tried.push_back(seed);
        auto found = confirmed(*seed);
        if (agrees(found)) return found;
        if (sky.empty()) break;
    }
    return soft();
}

namespace {

// A straight piece of an edge found by the line segment detector, ends left
// to right, rows from the top.
struct Piece {
    double x0, y0, x1, y1;
    double angle;  // degrees, y up
    double length; // pixels
};

// A line through pieces: its angle (degrees, y up), its height at the middle
// column (rows from the top), the pieces on it and the share of the width
// they cover between them.
struct PieceLine {
    double angle = 0, middle = 0, covered = 0, from = 0, to = 0;
    std::vector<size_t> pieces;
};

double heightOn(const PieceLine& l, double x, int width) {
    return l.middle - (x - width / 2.0) * std::tan(l.angle * kPi / 180);
}

// The line through the largest brightness step in each of narrow column
// strips along a line (as a horizon is measured by eye): the strips' steps
// are sought within a few rows of the line, and the line is the one through
// the most of them within a pixel and a half, fitted again through those.
// Its pieces give a line to a few pixels; the steps give it to a pixel, and
// say how much of the width the step follows it.
struct StepLine {
    double angle = 0, middle = 0; // degrees, y up; rows from the top
    double share = 0;             // of the strips, whose step lies on the line
};

std::optional<StepLine> stepLine(const cv::Mat& blurred, const PieceLine& line) {
    const int W = blurred.cols, H = blurred.rows;
    const int strips = 40, gap = 2, window = std::max(4, H / 50);
    std::vector<cv::Point2d> steps;
    int counted = 0;
    std::vector<double> profile;
    for (int b = 0; b < strips; ++b) {
        const int x0 = b * W / strips, x1 = (b + 1) * W / strips;
        const double xc = 0.5 * (x0 + x1 - 1);
        const int yc = int(std::lround(heightOn(line, xc, W)));
        const int from = yc - window, to = yc + window;
        if (from - gap < 0 || to + gap >= H) continue;
        ++counted;
        profile.assign(size_t(to - from + 1), 0.0);
        for (int r = from; r <= to; ++r) {
            const unsigned char* up = blurred.ptr<unsigned char>(r - gap);
            const unsigned char* down = blurred.ptr<unsigned char>(r + gap);
            double sum = 0;
            for (int x = x0; x < x1; ++x) sum += double(down[x]) - double(up[x]);
            profile[size_t(r - from)] = std::fabs(sum) / (x1 - x0);
        }
        const auto peak = std::max_element(profile.begin(), profile.end());
        const size_t k = size_t(peak - profile.begin());
        // A step at the window's edge is another edge's slope, and a step of
        // a few levels is texture.
        if (*peak < 4 || k == 0 || k + 1 == profile.size()) continue;
        const double a = profile[k - 1], c = profile[k + 1], curve = a - 2 * *peak + c;
        const double sub = curve < 0 ? 0.5 * (a - c) / curve : 0.0;
        steps.emplace_back(xc, from + double(k) + sub);
    }
    if (counted < strips / 2 || steps.size() < 8) return std::nullopt;
    const double tolerance = 1.5;
    size_t bestCount = 0;
    double bestSlope = 0, bestAt = 0;
    for (size_t i = 0; i < steps.size(); ++i)
        for (size_t j = i + 1; j < steps.size(); ++j) {
            if (steps[j].x - steps[i].x < W / 4.0) continue;
            const double slope = (steps[j].y - steps[i].y) / (steps[j].x - steps[i].x);
            size_t on = 0;
            for (const cv::Point2d& q : steps) on += std::fabs(steps[i].y + slope * (q.x - steps[i].x) - q.y) <= tolerance;
            if (on > bestCount) {
                bestCount = on;
                bestSlope = slope;
                bestAt = steps[i].y + slope * (W / 2.0 - steps[i].x);
            }
        }
    if (bestCount < 4) return std::nullopt;
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const cv::Point2d& q : steps)
        if (std::fabs(bestAt + bestSlope * (q.x - W / 2.0) - q.y) <= tolerance) {
            sw += 1;
            sx += q.x;
            sy += q.y;
            sxx += q.x * q.x;
            sxy += q.x * q.y;
        }
    const double mx = sx / sw, my = sy / sw, vxx = sxx / sw - mx * mx;
    if (vxx < 1e-6) return std::nullopt;
    const double slope = (sxy / sw - mx * my) / vxx;
    return StepLine{std::atan(-slope) * 180 / kPi, my + (W / 2.0 - mx) * slope, double(bestCount) / counted};
}

// The level line of levelLine in a copy of the picture of a given size;
// `scene` with the check of the direction of the scene's long edges.
std::optional<HorizonLine> levelLineIn(const cv::Mat& small, bool scene) {
    const int W = small.cols, H = small.rows;
    cv::Mat grey;
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    std::vector<cv::Vec4f> found;
    cv::createLineSegmentDetector(cv::LSD_REFINE_STD)->detect(grey, found);
    // Nearly level pieces of some length; a piece along the frame's own top
    // or bottom edge is a border or a scanner's seam.
    std::vector<Piece> pieces;
    const int margin = std::max(2, H / 100);
    for (const cv::Vec4f& f : found) {
        Piece p{f[0], f[1], f[2], f[3], 0, 0};
        if (p.x0 > p.x1) {
            std::swap(p.x0, p.x1);
            std::swap(p.y0, p.y1);
        }
        p.length = std::hypot(p.x1 - p.x0, p.y1 - p.y0);
        p.angle = std::atan2(-(p.y1 - p.y0), p.x1 - p.x0) * 180 / kPi;
        if (std::fabs(p.angle) > 10 || p.length < std::max(8.0, 0.02 * W)) continue;
        if (std::max(p.y0, p.y1) <= margin || std::min(p.y0, p.y1) >= H - 1 - margin) continue;
        pieces.push_back(p);
    }
    if (pieces.empty()) return std::nullopt;

    // Pieces lie on a line when both their ends do, within a few pixels: a
    // parallel edge a little above or below is another line. The line is
    // fitted again through its pieces' ends, weighted by their length.
    const double near = std::max(2.0, 0.004 * W);
    auto gather = [&](PieceLine& l) {
        l.pieces.clear();
        std::vector<std::pair<double, double>> spans;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (std::fabs(p.y0 - heightOn(l, p.x0, W)) <= near && std::fabs(p.y1 - heightOn(l, p.x1, W)) <= near) {
                l.pieces.push_back(i);
                spans.emplace_back(p.x0, p.x1);
            }
        }
        l.covered = coveredLength(spans) / W;
        l.from = spans.empty() ? 0 : spans.front().first / W;
        l.to = 0;
        for (const auto& span : spans) l.to = std::max(l.to, span.second / W);
    };
    auto refit = [&](PieceLine& l) {
        double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i : l.pieces) {
            const Piece& p = pieces[i];
            for (const auto& [x, y] : {std::pair{p.x0, p.y0}, std::pair{p.x1, p.y1}}) {
                sw += p.length;
                sx += p.length * x;
                sy += p.length * y;
                sxx += p.length * x * x;
                sxy += p.length * x * y;
            }
        }
        if (sw <= 0) return;
        const double mx = sx / sw, my = sy / sw, vxx = sxx / sw - mx * mx, vxy = sxy / sw - mx * my;
        if (vxx < 1e-6) return;
        const double slope = vxy / vxx;
        l.angle = std::atan(-slope) * 180 / kPi;
        l.middle = my + (W / 2.0 - mx) * slope;
    };
    std::vector<size_t> longest(pieces.size());
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = i;
    std::sort(longest.begin(), longest.end(), [&](size_t a, size_t b) { return pieces[a].length > pieces[b].length; });
    std::vector<PieceLine> lines;
    for (size_t k = 0; k < std::min<size_t>(40, longest.size()); ++k) {
        const Piece& seed = pieces[longest[k]];
        PieceLine l;
        l.angle = seed.angle;
        l.middle = seed.y0 + (W / 2.0 - seed.x0) * (seed.y1 - seed.y0) / std::max(1e-6, seed.x1 - seed.x0);
        for (int pass = 0; pass < 3; ++pass) {
            gather(l);
            refit(l);
        }
        gather(l);
        auto same = std::find_if(lines.begin(), lines.end(), [&](const PieceLine& o) {
            return std::fabs(o.angle - l.angle) < 1 && std::fabs(o.middle - l.middle) < 3 * near;
        });
        if (same == lines.end()) lines.push_back(l);
        else if (l.covered > same->covered) *same = l;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const PieceLine& a, const PieceLine& b) { return a.covered > b.covered; });

    // The longest line that could be a horizon: tilted no more than a camera
    // is held crooked, and not in the top or bottom tenth, where borders,
    // ceilings, floors and table edges run.
    const PieceLine* line = nullptr;
    for (const PieceLine& l : lines)
        if (std::fabs(l.angle) * kPi / 180 <= kSteepestHorizon && l.middle >= 0.1 * H && l.middle <= 0.9 * H) {
            line = &l;
            break;
        }
    // It crosses most of the frame from near one side to near the other.
    if (!line || line->covered < 0.7 || line->to - line->from < 0.8) return std::nullopt;

    // Where the picture's step follows the pieces' line across most of the
    // width, the step measures it: along a horizon of two edges a few
    // pixels apart (the foot and the top of far hills) the pieces may fit a
    // line between them, tilted by whichever ends the detector found, and
    // another a third of a stop brighter.
    cv::Mat blurred;
    cv::GaussianBlur(grey, blurred, cv::Size(0, 0), 1.0);
    const auto steps = stepLine(blurred, *line);
    const bool stepsAgree = steps && steps->share >= 0.8 && std::fabs(steps->angle - line->angle) <= 1.0 &&
                            std::fabs(steps->middle - line->middle) <= 2 * near;
    const double angle = stepsAgree ? steps->angle : line->angle;

    // A second method must agree: the direction the scene's long level edges
    // take as a whole (length squared, so that texture does not count) lies
    // within half a degree of the line. A level edge in a picture whose long
    // edges run otherwise (converging facades, a field's furrows) is no
    // horizon for levelling the photo. This is a measure of the scene, not
    // of the line, so it is taken at the exposure the photo has: a third of
    // a stop brighter, the streaks of thin clouds may outweigh a horizon
    // that is as clear as before.
    std::array<double, 201> votes{}; // -10 to 10 degrees by tenths
    for (const Piece& p : pieces) {
        if (p.length < 0.04 * W) continue;
        for (size_t b = 0; b < votes.size(); ++b) {
            const double d = (p.angle - (-10 + 0.1 * double(b))) / 0.3;
            votes[b] += p.length * p.length * std::exp(-0.5 * d * d);
        }
    }
    const double dominant = -10 + 0.1 * double(std::max_element(votes.begin(), votes.end()) - votes.begin());
    if (scene && std::fabs(dominant - angle) > 0.5) return std::nullopt;

    // A horizon is one line: a cage, shelves, a facade's floors or a railing
    // give several long level lines, one above the other.
    for (const PieceLine& o : lines)
        if (&o != line && std::fabs(o.angle - line->angle) < 0.5 && std::fabs(o.middle - line->middle) > 0.05 * H &&
            o.covered >= 0.7 * line->covered)
            return std::nullopt;

    // It parts two regions: across it the picture's colour changes in most
    // columns, or a thin far shore runs along it between a sky and its
    // reflection in calm water (the edge of a gallery or a balcony against
    // the sky has the same sky below it at its ends and beyond). And what
    // lies just above a
    // horizon is far away (sky, or land seen through the air) and shows
    // little fine texture; the level edges of carved stone, foliage or a
    // cage have as busy a picture above them as below.
    cv::Mat gx, gy, magnitude;
    cv::Sobel(blurred, gx, CV_32F, 1, 0);
    cv::Sobel(blurred, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    const int gap = 2, depth = std::max(4, H / 15);
    int columns = 0, changing = 0;
    std::vector<float> textureAbove;
    for (int x = 0; x < W; x += 2) {
        const double y = heightOn(*line, x, W);
        const int top = int(std::floor(y)) - gap, bottom = int(std::ceil(y)) + gap;
        if (top - depth < 0 || bottom + depth >= H) continue;
        cv::Vec3d above(0, 0, 0), below(0, 0, 0), on(0, 0, 0);
        for (int k = 0; k < depth; ++k) {
            above += cv::Vec3d(small.at<cv::Vec3b>(top - k, x));
            below += cv::Vec3d(small.at<cv::Vec3b>(bottom + k, x));
            textureAbove.push_back(magnitude.at<float>(top - k, x));
        }
        const int row = int(std::lround(y));
        for (int k = -1; k <= 1; ++k) on += cv::Vec3d(small.at<cv::Vec3b>(row + k, x));
        auto differs = [](const cv::Vec3d& d) { return std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])}) > 10; };
        ++columns;
        changing += differs((above - below) / depth) || differs(on / 3 - above / depth);
    }
    if (columns == 0 || changing < 0.6 * columns) return std::nullopt;
    const auto median = textureAbove.begin() + std::ptrdiff_t(textureAbove.size() / 2);
    std::nth_element(textureAbove.begin(), median, textureAbove.end());
    if (*median > 44) return std::nullopt;

    HorizonLine horizon = stepsAgree ? HorizonLine{steps->angle * kPi / 180, steps->middle / H}
                                     : HorizonLine{line->angle * kPi / 180, line->middle / H};
    measureAlong(gy, magnitude, horizon);
    return horizon;
}

// The picture as if exposed `stops` differently (in linear light).
cv::Mat exposedBy(const cv::Mat& rgb, double stops) {
    cv::Mat table(1, 256, CV_8UC1);
    const double gain = std::exp2(stops);
    for (int i = 0; i < 256; ++i)
        table.at<unsigned char>(i) =
            cv::saturate_cast<unsigned char>(255.0 * linearToSrgb(std::min(1.0, srgbToLinear(i / 255.0) * gain)));
    cv::Mat out;
    cv::LUT(rgb, table, out);
    return out;
}

} // namespace

std::optional<HorizonLine> levelLineExposed(const cv::Mat& rgb, double stops) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 32) return std::nullopt;
    const cv::Mat small = shrunk(rgb, 640);
    return stops == 0 ? levelLineIn(small, true) : levelLineIn(exposedBy(small, stops), false);
}

std::optional<HorizonLine> heldLevelLine(const std::optional<HorizonLine>& line,
                                         const std::optional<HorizonLine>& darker,
                                         const std::optional<HorizonLine>& brighter) {
    // A line that levels the photo must not hang on a threshold: the same
    // picture a third of a stop darker and a third of a stop brighter, as
    // slightly different exposures of the scene would give it, must show the
    // same line, within half a degree and a hundredth of the height. A
    // horizon's step holds; a faint edge, a line that only some of its pieces
    // make long enough, or one that parts colours by a hair does not.
    if (!line) return std::nullopt;
    for (const auto& again : {darker, brighter})
        if (!again || std::fabs(again->angle - line->angle) > 0.5 * kPi / 180 ||
            std::fabs(again->middle - line->middle) > 0.01)
            return std::nullopt;
    return line;
}

std::optional<HorizonLine> levelLine(const cv::Mat& rgb) {
    const auto line = levelLineExposed(rgb, 0);
    if (!line) return line;
    return heldLevelLine(line, levelLineExposed(rgb, -kLevelLineStops), levelLineExposed(rgb, kLevelLineStops));
}

namespace {
constexpr double kStraightAlong = 0.65, kStraightAll = 0.875, kCalmBelow = 0.92;
} // namespace

HorizonEvidence horizonEvidence(const HorizonLine& line, const cv::Mat& skyMask) {
    HorizonEvidence e;
    if (skyMask.empty() || skyMask.type() != CV_8UC1) return e;
    const int w = skyMask.cols, h = skyMask.rows;
    const double slope = -std::tan(line.angle); // rows per column, rows from the top
    // The line is found on a smaller copy and the mask is coarse: a few rows
    // either side of it belong to neither side.
    const int gap = std::max(2, h / 40), reach = std::max(4, h / 8);
    long above = 0, below = 0;
    int columns = 0, skyOver = 0, reaching = 0;
    for (int x = 0; x < w; ++x) {
        const double y = line.middle * h + (x + 0.5 - w / 2.0) * slope;
        if (y < 0 || y >= h) continue;
        ++columns;
        int lowestAbove = -1;
        for (int r = 0; r < h; ++r) {
            if (!skyMask.at<unsigned char>(r, x)) continue;
            if (r < y - gap) {
                ++above;
                lowestAbove = r;
            } else if (r > y + gap) {
                ++below;
            }
        }
        if (lowestAbove >= 0) {
            ++skyOver;
            // Land between the sky and the horizon is far away and seen
            // flat: a band far thinner than the ground in front of it. A
            // line with as much land above it as below (a road's marking,
            // the edge of a field near the camera) is not where the sky
            // meets the land.
            const double near = std::min(double(reach), 0.5 * (h - y));
            reaching += lowestAbove >= y - gap - near;
        }
    }
    if (columns == 0) return e;
    e.crossed = double(columns) / w;
    e.skyOver = double(skyOver) / columns;
    e.reaching = double(reaching) / columns;
    e.skyUnder = above + below > 0 ? double(below) / double(above + below) : 1.0;
    return e;
}

bool busierBelow(const cv::Mat& rgb, const HorizonLine& line) {
    if (rgb.empty() || rgb.type() != CV_8UC3) return false;
    cv::Mat grey;
    cv::cvtColor(shrunk(rgb, 640), grey, cv::COLOR_RGB2GRAY);
    cv::Mat gx, gy, magnitude;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    const int W = grey.cols, H = grey.rows, gap = 3, depth = std::max(4, H / 15);
    const double slope = -std::tan(line.angle);
    double above = 0, below = 0;
    long counted = 0;
    for (int x = 0; x < W; ++x) {
        const int y = int(std::lround(line.middle * H + (x + 0.5 - W / 2.0) * slope));
        if (y - gap - depth < 0 || y + gap + depth >= H) continue;
        for (int k = 0; k < depth; ++k) {
            above += magnitude.at<float>(y - gap - k, x);
            below += magnitude.at<float>(y + gap + k, x);
        }
        ++counted;
    }
    return counted > W / 2 && below > above;
}

bool horizonAgreesWithSky(const HorizonLine& line, const cv::Mat& skyMask) {
    const HorizonEvidence e = horizonEvidence(line, skyMask);
    // Open sky lies over a horizon nearly everywhere along it: only what
    // rises above the skyline (a tree, a tower) may hide it. A level edge
    // under a pale wall or a curtain taken for sky has none over a good part
    // of the frame.
    // A camera is seldom held more than a few degrees off level, while a
    // roof's edge, a slope or a shore seen in perspective under open sky
    // easily runs steeper: such a line would turn a level photo.
    if (std::fabs(line.angle) > kSteepestHorizon) return false;
    // Where the sky meets distant land or sea, the step between them lies
    // on one straight line across nearly all the frame. The top of a
    // treeline, a far shore that shows between hills and a band in a field
    // give level edges the sky mask bears out as well, but their step leaves
    // the line or fades over a third of the frame or more.
    if (line.straight < kStraightAlong) return false;
    // A line whose step leaves it here and there is a horizon only with
    // distant land or calm water just below it, seen flat and less busy
    // than the ground in front; a field's far edge under hills has the same
    // grass above and below it.
    if (line.straight < kStraightAll && line.calmBelow > kCalmBelow) return false;
    return e.crossed >= 0.9 && e.skyOver >= 0.85 && e.reaching >= 0.2 && e.skyUnder <= 0.1;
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
    double ripple = 0;        // fine vertical over fine horizontal lightness curvature inside it
    double fine = 0;          // mean fine lightness curvature inside it
    double deepColumns = 0;   // share of the columns in which the sky region reaches the bottom sixth
    double textured = 0;      // share of textured pixels of any colour
    double plainWalls = 0;    // share of smooth, pale, nearly neutral pixels
    double levelEnd = 0;      // share of the columns beside the faces in which the sky region ends at one height
};

SceneFeatures measure(const cv::Mat& rgb, const cv::Mat& skyRegion, const std::vector<Rect>& faces,
                      cv::Mat* region = nullptr) {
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
    double n = double(queue.size());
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
    // Down the sides of a subject the broad region may reach far lower than
    // along the bottom rows: a backdrop or a blurred background around a
    // bird, a pet or a product runs down past it on both sides.
    const int deepRow = h - std::max(1, h / 6);
    auto deepShare = [&](const std::vector<unsigned char>& region) {
        int deep = 0;
        for (int x = 0; x < w; ++x)
            for (int y = h - 1; y >= deepRow; --y)
                if (region[size_t(x) + size_t(y) * w]) {
                    ++deep;
                    break;
                }
        return double(deep) / w;
    };
    f.deepColumns = deepShare(member);
    // A pale sky over pale dry grass, sand or haze: the broad region leaks
    // through the soft horizon down to the bottom, and would be taken for a
    // backdrop. When the strict region alone spans the top, covers a good
    // part of the frame and stays well above the bottom, it is the sky and
    // the rest of the measures read it instead.
    if (f.deepColumns > 0.15) {
        const double strictShare = double(strictQueue.size()) / (w * h);
        int strictTop = 0;
        for (int i = 0; i < top * w; ++i) strictTop += strict[i];
        if (strictShare >= 0.12 && double(strictTop) / (top * w) >= 0.7 && f.bottomCover < 0.05 &&
            deepShare(strict) < 0.03) {
            member = strict;
            n = double(strictQueue.size());
            f.broadSky = strictShare;
            f.topCover = double(strictTop) / (top * w);
            f.deepColumns = deepShare(strict);
        }
    }
    // Beside a person, sky ends where the land begins, at about one height
    // on both sides of them; a backdrop ends on the shoulders, the arms or
    // furniture, at heights that differ from column to column. Columns
    // under a face and its shoulders are left out.
    if (!faces.empty()) {
        std::vector<int> ends;
        double roughBelow = 0;
        int belowCount = 0;
        auto beside = [&](int x) {
            const double nx = (x + 0.5) / w;
            for (const Rect& r : faces)
                if (nx > r.x - r.width && nx < r.x + 2 * r.width) return false;
            return true;
        };
        for (int x = 0; x < w; ++x) {
            if (!beside(x) || !member[size_t(x)]) continue;
            int y = 0;
            while (y + 1 < h && member[size_t(x) + size_t(y + 1) * w]) ++y;
            ends.push_back(y);
            for (int k = 4; k <= 9 && y + k < h; ++k) {
                roughBelow += rough[size_t(x) + size_t(y + k) * w];
                ++belowCount;
            }
        }
        if (ends.size() >= size_t(w / 5)) {
            std::vector<int> sorted = ends;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const int median = sorted[sorted.size() / 2];
            const int near = std::max(2, h / 25);
            int level = 0;
            for (int e : ends) level += std::abs(e - median) <= near;
            // The share counts against all columns beside the faces, so a
            // region seen in only a few of them is no evidence.
            int besideColumns = 0;
            for (int x = 0; x < w; ++x) besideColumns += beside(x);
            // Land seen from afar (a skyline, trees, a field) is textured
            // right below the sky; the fold of a backdrop or a plain floor
            // is not.
            const double landBelow = belowCount > 0 ? smoothstep(0.012, 0.025, roughBelow / belowCount) : 0.0;
            if (median < h * 0.75 && besideColumns > 0) f.levelEnd = landBelow * level / besideColumns;
        }
    }
    double inL = 0, outL = 0, blue = 0, roughIn = 0, inA = 0, inB = 0;
    int vegetation = 0, textured = 0, plain = 0;
    for (size_t i = 0; i < member.size(); ++i) {
        if (member[i]) {
            inL += L[i];
            inA += A[i];
            inB += B[i];
            roughIn += rough[i];
            // Light skies near the horizon lean to cyan, deep ones to
            // violet; a dark teal is water, foliage or a backdrop.
            if (C[i] > 0.03 && ((H[i] > 225 && H[i] < 290) || (H[i] > 200 && H[i] <= 225 && L[i] > 0.6))) blue += 1;
        } else {
            outL += L[i];
        }
        if (H[i] > 95 && H[i] < 160 && C[i] > 0.035 && L[i] > 0.2 && rough[i] > 0.015f) ++vegetation;
        if (rough[i] > 0.02f)
            ++textured;
        else if (rough[i] < 0.008f && C[i] < 0.04 && L[i] > 0.55)
            ++plain;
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
    f.textured = double(textured) / (w * h);
    f.plainWalls = double(plain) / (w * h);
    // Curvature rather than slope, so the smooth brightening of a sky
    // towards the horizon does not count as texture.
    {
        double vertical = 0, horizontal = 0;
        int count = 0;
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = size_t(x) + size_t(y) * w;
                if (!member[i]) continue;
                vertical += std::fabs(L[i + w] - 2 * L[i] + L[i - w]);
                horizontal += std::fabs(L[i + 1] - 2 * L[i] + L[i - 1]);
                ++count;
            }
        if (count > 0) {
            f.ripple = (vertical + 1e-3 * count) / (horizontal + 1e-3 * count);
            f.fine = (vertical + horizontal) / (2 * count);
        }
    }
    if (region) cv::Mat(h, w, CV_8UC1, member.data()).copyTo(*region);
    return f;
}

thread_local std::vector<std::pair<std::string, double>>* recording = nullptr;

} // namespace

SceneCueRecorder::SceneCueRecorder() : previous_(recording) { recording = &cues_; }
SceneCueRecorder::~SceneCueRecorder() { recording = previous_; }

namespace {

// The sky score of one view's measures: a product of graded factors, each
// near 1 where its cue agrees with open sky.
double skyScoreOf(const SceneFeatures& f, std::optional<double> horizon) {
    // Open sky: a sizeable smooth region across the top of the frame. Blue
    // sky is sure; pale or glowing sky needs the other cues to agree.
    const double area = smoothstep(0.04, 0.18, std::max(f.broadSky, f.finderSky));
    const double across = smoothstep(0.15, 0.5, f.topCover);
    const double smooth = 1 - smoothstep(0.012, 0.03, f.roughness);
    // The sky ends above the ground: a smooth area that also runs along the
    // bottom of the frame is a backdrop, a wall or an out-of-focus
    // background around a close subject, and so is one that runs down past
    // the subject on its sides to near the bottom. A clear blue sky may fill
    // the frame from top to bottom (a tower or a kite against it), so an
    // evenly blue, very smooth region is spared.
    const double wholeSky = smoothstep(0.8, 0.95, f.blueness) * (1 - smoothstep(0.008, 0.014, f.roughness));
    const double grounded = (1 - smoothstep(0.12, 0.45, f.bottomCover) * (1 - wholeSky)) *
                            (1 - smoothstep(0.05, 0.25, f.deepColumns) * (1 - wholeSky));
    // Sky far darker than everything below it is rare by day (night skies
    // still pass: the land is dark too). A clear blue sky is the exception:
    // deep blue is darker than the sunlit sand, snow or walls beneath it.
    const double lit = std::max(smoothstep(-0.35, -0.08, f.brightness), smoothstep(0.6, 0.9, f.blueness));
    const double smoothFactor = 0.1 + 0.9 * smooth;
    // Skies are blue, bright (overcast) or glowing; a dim neutral or a mid
    // grey is a wall, a table top or a blurred background far more often.
    // Pale skies and glows are the brightest part of their photo, above a
    // darker land; a pale wall or a warm backdrop is rarely much brighter
    // than the room in front of it. A glow is orange to golden yellow and
    // lit: red, pink and dim orange are walls, packaging and blurred things,
    // and olive or yellow-green is blurred grass or foliage (sunlight through
    // the air is never green).
    const double hue = std::atan2(f.meanB, f.meanA) * 180 / kPi;
    const double aboveLand = smoothstep(0.1, 0.25, f.brightness);
    const double glow = hue > 45 && hue < 95 && f.meanL > 0.5
                            ? smoothstep(0.03, 0.07, std::hypot(f.meanA, f.meanB)) * smoothstep(0.08, 0.15, f.brightness)
                            : 0.0;
    // A hazy sky over a pale land (dry grass, sand, snow) is hardly brighter
    // than what lies beneath and barely coloured, but it is slightly bluish
    // and smoother than any painted wall or backdrop; pale walls are neutral
    // or warm.
    const double hazy = smoothstep(0.62, 0.7, f.meanL) * smoothstep(0.008, 0.015, -f.meanB) *
                        (1 - smoothstep(0.005, 0.01, f.roughness));
    // A dull dusk sky still passes when it is clearly brighter than the land
    // below it; a region with none of these colours is next to never sky.
    const double colour = std::max({smoothstep(0.1, 0.4, f.blueness), smoothstep(0.7, 0.82, f.meanL) * aboveLand, glow,
                                    smoothstep(0.25, 0.4, f.brightness), hazy});
    const double colourFactor = 0.005 + 0.995 * colour;
    // Water, and land seen through haze, is finely textured in bands that
    // run across the frame: waves and furrows seen at a slant are
    // foreshortened into lines. Clouds at this scale are softer and have no
    // such direction.
    const double unrippled = 1 - smoothstep(1.15, 1.4, f.ripple) * smoothstep(0.011, 0.015, f.fine);
    // A dim region that is also textured is cloth, foliage or water in the
    // shade: night and dusk skies are smooth, and a dim sky with texture
    // (clouds in the evening) is still clearly blue.
    const double notShade = 1 - (1 - smoothstep(0.38, 0.45, f.meanL)) * smoothstep(0.015, 0.019, f.roughness) *
                                    (1 - smoothstep(0.7, 0.9, f.blueness));
    // Studio portraits put a smooth backdrop where the sky would be; a large
    // face makes that the likelier reading unless the backdrop is blue sky.
    // Behind a person the sky is the pale sky near the horizon, so a dim blue
    // behind a face is a backdrop too.
    // A grey or white sky behind a portrait is told from a backdrop by
    // what lies below it: a backdrop hangs to the floor, a beach or a field
    // ends in a horizon, which is doubted far less.
    // A mid blue filling the frame behind a head and shoulders is a studio
    // backdrop: the sky seen behind a person is the light sky low over the
    // land.
    // Where no horizon was found, the sky region ending at one height on
    // both sides of the person (a skyline, a far field) is nearly as good.
    const double skyBlue = f.blueness * smoothstep(0.58, 0.68, f.meanL);
    const double overLand = 0.25 + 0.75 * skyBlue, alone = 0.02 + 0.98 * skyBlue;
    double portrait = 1;
    if (f.faceShare > 0.015) portrait *= horizon ? overLand : alone + (overLand - alone) * smoothstep(0.4, 0.6, f.levelEnd);
    if (f.faceShare > 0.003) portrait *= smoothstep(0.45, 0.6, f.meanL);
    // Pale and warm (beige, cream, warm white) is a lit wall or ceiling far
    // more often than a sky: overcast skies are neutral to bluish, so only
    // what is yellower than neutral counts against it. Dim warm skies (dusk,
    // glow) are not touched by this.
    const double notWall = 1 - smoothstep(0.0, 0.012, f.meanB) * smoothstep(0.65, 0.75, f.meanL) * (1 - f.blueness);
    const double sky = clamp01(area * across * grounded * lit * smoothFactor * colourFactor * unrippled * notShade *
                               portrait * notWall);
    if (recording)
        *recording = {{"finderSky", f.finderSky}, {"broadSky", f.broadSky}, {"topCover", f.topCover},
                      {"brightness", f.brightness}, {"blueness", f.blueness}, {"roughness", f.roughness},
                      {"meanL", f.meanL}, {"meanA", f.meanA}, {"meanB", f.meanB}, {"bottomCover", f.bottomCover},
                      {"deepColumns", f.deepColumns}, {"ripple", f.ripple}, {"fine", f.fine},
                      {"faceShare", f.faceShare}, {"levelEnd", f.levelEnd},
                      {"area", area}, {"across", across}, {"grounded", grounded}, {"lit", lit},
                      {"smooth", smoothFactor}, {"colour", colourFactor}, {"unrippled", unrippled},
                      {"notShade", notShade}, {"portrait", portrait}, {"notWall", notWall}, {"sky", sky}};
    return sky;
}

} // namespace

cv::Rect pictureInsideFrame(const cv::Mat& rgb) {
    const cv::Rect whole(0, 0, rgb.cols, rgb.rows);
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 16) return whole;
    // One line of pixels (a row or a column, from `start` along `step`) is
    // part of a frame when nearly all of it is one colour: JPEG noise along
    // the frame's edge leaves a few pixels off.
    auto lineColour = [&](cv::Point start, cv::Point step, int count) -> std::optional<cv::Vec3i> {
        std::array<std::vector<int>, 3> channels;
        for (int i = 0; i < count; ++i) {
            const cv::Vec3b p = rgb.at<cv::Vec3b>(start + step * i);
            for (int c = 0; c < 3; ++c) channels[size_t(c)].push_back(p[c]);
        }
        cv::Vec3i median;
        for (int c = 0; c < 3; ++c) {
            std::vector<int> v = channels[size_t(c)];
            std::nth_element(v.begin(), v.begin() + count / 2, v.end());
            median[c] = v[size_t(count / 2)];
        }
        int off = 0;
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                if (std::abs(channels[size_t(c)][size_t(i)] - median[c]) > 12) {
                    ++off;
                    break;
                }
        if (off > count / 50) return std::nullopt;
        return median;
    };
    auto near = [](const cv::Vec3i& a, const cv::Vec3i& b) {
        return std::abs(a[0] - b[0]) <= 16 && std::abs(a[1] - b[1]) <= 16 && std::abs(a[2] - b[2]) <= 16;
    };
    struct Side {
        cv::Point start, inward, along;
        int length = 0, limit = 0;
        int width = 0;
        cv::Vec3i colour;
    };
    const int w = rgb.cols, h = rgb.rows;
    auto side = [](cv::Point start, cv::Point inward, cv::Point along, int length, int limit) {
        Side s;
        s.start = start;
        s.inward = inward;
        s.along = along;
        s.length = length;
        s.limit = limit;
        return s;
    };
    std::array<Side, 4> sides = {side({0, 0}, {0, 1}, {1, 0}, w, h / 25), side({0, h - 1}, {0, -1}, {1, 0}, w, h / 25),
                                 side({0, 0}, {1, 0}, {0, 1}, h, w / 25), side({w - 1, 0}, {-1, 0}, {0, 1}, h, w / 25)};
    for (Side& side : sides) {
        const auto outer = lineColour(side.start, side.along, side.length);
        if (!outer) continue;
        side.colour = *outer;
        side.width = 1;
        while (side.width < side.limit) {
            const auto next = lineColour(side.start + side.inward * side.width, side.along, side.length);
            if (!next || !near(*next, side.colour)) break;
            ++side.width;
        }
    }
    // A frame goes round the picture: three or four sides of one colour. A
    // plain line along one or two edges is the scene itself (a clipped sky,
    // a floor), and is left alone.
    for (const Side& reference : sides) {
        if (reference.width == 0) continue;
        int agreeing = 0;
        for (const Side& side : sides) agreeing += side.width > 0 && near(side.colour, reference.colour);
        if (agreeing < 3) continue;
        auto widthOf = [&](const Side& side) { return side.width > 0 && near(side.colour, reference.colour) ? side.width : 0; };
        const int top = widthOf(sides[0]), bottom = widthOf(sides[1]), left = widthOf(sides[2]), right = widthOf(sides[3]);
        return cv::Rect(left, top, w - left - right, h - top - bottom);
    }
    return whole;
}

std::vector<Classification> classifyScene(const cv::Mat& rgb, const cv::Mat& skyRegion,
                                          const std::vector<Rect>& faces, std::optional<double> horizon,
                                          cv::Mat* sceneSky) {
    if (rgb.empty() || rgb.type() != CV_8UC3 || std::min(rgb.cols, rgb.rows) < 8) return {};
    // A plain frame round the picture would join a pale sky down its sides to
    // the bottom edge, where it reads as a backdrop; the scene is measured
    // inside it, faces and the sky finder's raster cut to match.
    const cv::Rect inner = pictureInsideFrame(rgb);
    const double x0 = double(inner.x) / rgb.cols, y0 = double(inner.y) / rgb.rows;
    const double sx = double(rgb.cols) / inner.width, sy = double(rgb.rows) / inner.height;
    std::vector<Rect> innerFaces;
    for (const Rect& r : faces) innerFaces.push_back(Rect{(r.x - x0) * sx, (r.y - y0) * sy, r.width * sx, r.height * sy});
    cv::Mat innerSky = skyRegion;
    if (!skyRegion.empty() && inner != cv::Rect(0, 0, rgb.cols, rgb.rows)) {
        const double fx = double(skyRegion.cols) / rgb.cols, fy = double(skyRegion.rows) / rgb.rows;
        const cv::Rect cut = cv::Rect(int(std::lround(inner.x * fx)), int(std::lround(inner.y * fy)),
                                      int(std::lround(inner.width * fx)), int(std::lround(inner.height * fy))) &
                             cv::Rect(0, 0, skyRegion.cols, skyRegion.rows);
        innerSky = cut.empty() ? cv::Mat() : skyRegion(cut);
    }
    cv::Mat region;
    const SceneFeatures f = measure(rgb(inner), innerSky, innerFaces, sceneSky ? &region : nullptr);
    if (sceneSky) {
        // The region on the whole picture, at the measuring grid's scale.
        const double s = double(region.cols) / inner.width;
        const auto scaled = [&](int v) { return int(std::lround(v * s)); };
        cv::Mat whole(std::max(1, scaled(rgb.rows)), std::max(1, scaled(rgb.cols)), CV_8UC1, cv::Scalar(0));
        const cv::Rect at = cv::Rect(scaled(inner.x), scaled(inner.y), region.cols, region.rows) &
                            cv::Rect(0, 0, whole.cols, whole.rows);
        region(cv::Rect(0, 0, at.width, at.height)).copyTo(whole(at));
        *sceneSky = whole;
    }
    const double sky = skyScoreOf(f, horizon);

    // Without open sky the outdoor score is weak evidence and stays under
    // the sky threshold whatever it finds: the world outside is textured
    // nearly everywhere (grass, gravel, bark, fur, water), often green, and
    // rarely shows the large smooth pale planes of walls and ceilings. Green
    // texture alone (plants on a sill, a circuit board) says little, so it
    // is only half of it, and the score is graded rather than a flag, so a
    // close-up in a meadow and one on a desk still differ.
    const double ground = (0.5 * smoothstep(0.5, 0.95, f.textured) + 0.5 * smoothstep(0.03, 0.4, f.vegetation)) *
                          (1 - 0.5 * smoothstep(0.05, 0.4, f.plainWalls));
    const double outdoor = clamp01(std::max(sky * 1.1, 0.29 * (0.05 + 0.95 * ground)));
    // "ground" is the outdoor score without the sky's share, for a caller
    // that finds the sky is not there after all.
    return {{"sky", sky}, {"outdoor", outdoor}, {"ground", 0.29 * (0.05 + 0.95 * ground)}};
}

} // namespace kesto::vision
