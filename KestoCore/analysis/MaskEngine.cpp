#include "KestoCore/analysis/MaskEngine.h"

#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/ColorMath.h"
#include "KestoCore/image/ImagePixelMath.h"
#include "KestoCore/platform/vision/Bitmap.h"
#include "KestoCore/render/LUTBuilder.h"
#include "KestoCore/render/RetouchRegions.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kesto::MaskEngine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSkyShare = 0.03, kSkyTop = 0.15, kSureSky = 0.3;
// How strongly a sky mask must select a pixel for it to count as selected:
// at a quarter, the mask's own exposure of -3 still darkens it by a third
// of a stop.
constexpr float kSelected = 0.25f;
// The scene scores at which the analysis looks for sky at all.
constexpr double kSkyScore = 0.03, kOutdoorScore = 0.3;

// Where the person network's mask holds a figure (vision::people reads it so).
constexpr int kFigureLevel = 127;

// The caller's bitmap as 8-bit RGB (`full`), and the copy of at most
// maxAnalysisSide that the detectors read (`rgb`). The masks come out at the
// caller's size, which the exporter makes as large as the export so that they
// follow the photo's real edges; the detectors find all they can at the
// smaller size and stay within their time. False for unusable input.
bool prepared(const cv::Mat& bitmap, cv::Mat& full, cv::Mat& rgb) {
    if (bitmap.empty() || bitmap.dims != 2) return false;
    full = vision::rgb8(bitmap);
    if (full.empty()) return false;
    if (!full.isContinuous()) full = full.clone();
    rgb = full;
    const int longSide = std::max(full.cols, full.rows);
    if (longSide > maxAnalysisSide) {
        const double s = double(maxAnalysisSide) / longSide;
        rgb = vision::redrawn(full, std::max(1, int(std::lround(full.cols * s))),
                              std::max(1, int(std::lround(full.rows * s))));
    }
    return true;
}

// People: every face is one, and the person mask keeps the figures that hold
// a face, brought up to the caller's size along the picture's edges (empty
// without such a figure). Sets the human count from the faces in `masks`.
cv::Mat peopleAtSize(const cv::Mat& personMask, const cv::Mat& full, PhotoMasks& masks) {
    const vision::People people = vision::people(personMask, masks.faces);
    masks.humanCount = std::max(people.count, int(masks.faces.size()));
    if (people.mask.empty()) return {};
    return vision::upsampleMask(people.mask, full);
}

// The outcome of the detectors that run side by side.
struct Detections {
    std::optional<cv::Mat> person;
    std::optional<cv::Mat> salient;
    std::optional<vision::HorizonLine> horizon;
    // The level line in the picture as it is, a third of a stop darker and
    // brighter (vision::levelLine's three searches, run side by side).
    std::optional<vision::HorizonLine> level, levelDarker, levelBrighter;
    std::optional<Retouch::SkyRaster> sky;
};

} // namespace

cv::Mat joinedSky(const cv::Mat& finder, const cv::Mat& scene, const cv::Size& picture) {
    cv::Size size = finder.size();
    if (finder.empty()) {
        const double s = std::min(1.0, 384.0 / std::max(picture.width, picture.height));
        size = cv::Size(std::max(1, int(std::lround(picture.width * s))), std::max(1, int(std::lround(picture.height * s))));
    }
    cv::Mat joined = finder.empty() ? cv::Mat(size, CV_8UC1, cv::Scalar(0)) : finder.clone();
    if (!scene.empty()) {
        cv::Mat grown;
        cv::resize(scene * 255, grown, size, 0, 0, cv::INTER_LINEAR);
        joined.setTo(1, grown >= 128);
    }
    return joined;
}

cv::Mat skyAbove(const cv::Mat& region, const vision::HorizonLine& horizon) {
    if (region.empty() || region.type() != CV_8UC1) return region;
    cv::Mat above = region.clone();
    const int w = above.cols, h = above.rows;
    const double slope = -std::tan(horizon.angle); // rows per column, rows from the top
    for (int x = 0; x < w; ++x) {
        // A row of the region's grid spans a few pixels of the picture the
        // line was measured on: the row the line runs through stays.
        const double y = horizon.middle * h + (x + 0.5 - w / 2.0) * slope;
        for (int r = std::max(0, int(std::floor(y)) + 2); r < h; ++r) above.at<unsigned char>(r, x) = 0;
    }
    return above;
}

namespace {

// Whether the sky region runs on below a horizon line to the bottom of the
// frame over something busier than the sky just above the line: the sky
// finder's colours took a sea or a plain of the sky's blues for sky. Below a
// straight edge of cloud there is smooth sky, which is no busier.
bool floodedBelow(const cv::Mat& rgb, const cv::Mat& region, const vision::HorizonLine& line) {
    if (region.empty() || region.type() != CV_8UC1) return false;
    const int rows = std::max(1, region.rows / 16);
    if (cv::countNonZero(region.rowRange(region.rows - rows, region.rows)) < 0.5 * rows * region.cols) return false;
    return vision::busierBelow(rgb, line);
}

} // namespace

bool skyShown(const cv::Mat& region) {
    if (region.empty() || region.type() != CV_8UC1) return false;
    const int w = region.cols, h = region.rows;
    // Open sky takes up a good part of the frame and runs along a stretch of
    // its top; a few blurred pale patches at the top edge do neither.
    const double share = cv::countNonZero(region) / double(region.total());
    const int top = std::max(1, h / 16);
    const double topShare = cv::countNonZero(region.rowRange(0, top)) / double(top * w);
    return share >= kSkyShare && topShare >= kSkyTop;
}

cv::Mat skyAsRendered(const cv::Mat& rgb, const cv::Mat& region, const cv::Mat& guard) {
    if (region.empty() || region.type() != CV_8UC1 || rgb.empty() || rgb.type() != CV_8UC3) return {};
    const cv::Size size = region.size();
    const cv::Mat small = vision::redrawn(rgb, size.width, size.height);
    // The renderer looks the working image up in the likelihood cube; at
    // this size the picture stands in for it.
    cv::Mat linear(size, CV_32FC4);
    for (int y = 0; y < size.height; ++y) {
        const cv::Vec3b* in = small.ptr<cv::Vec3b>(y);
        cv::Vec4f* out = linear.ptr<cv::Vec4f>(y);
        for (int x = 0; x < size.width; ++x)
            out[x] = cv::Vec4f(float(srgbToLinear(in[x][0] / 255.0)), float(srgbToLinear(in[x][1] / 255.0)),
                               float(srgbToLinear(in[x][2] / 255.0)), 1.0f);
    }
    const ColorCube& cube = LUTBuilder::skyLikelihood();
    const Image likely = colorCube(Image::fromMat(linear), cube.floats(), cube.size);
    cv::Mat soft;
    region.convertTo(soft, CV_32F);
    const double sigma = 0.003 * std::max(size.width, size.height);
    cv::GaussianBlur(soft, soft, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    cv::Mat kept(size, CV_32F, cv::Scalar(1));
    if (!guard.empty()) {
        cv::Mat g;
        cv::resize(guard, g, size, 0, 0, cv::INTER_AREA);
        g.convertTo(kept, CV_32F, -1.0 / 255, 1.0);
    }
    cv::Mat shown(size, CV_8UC1, cv::Scalar(0));
    const cv::Mat& l = likely.mat();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            shown.at<unsigned char>(y, x) =
                l.at<cv::Vec4f>(y, x)[0] * soft.at<float>(y, x) * kept.at<float>(y, x) >= kSelected ? 1 : 0;
    return shown;
}

std::optional<Polygon> landmarkPoints(const std::optional<vision::LandmarkRegion>& region, const Rect& box) {
    if (!region || region->size() < 3) return std::nullopt;
    Polygon points;
    points.reserve(region->size());
    for (const Point& p : *region) points.push_back({box.minX() + p.x * box.width, box.minY() + p.y * box.height});
    return points;
}

std::optional<Rect> maskBoundingBox(const cv::Mat& buffer) {
    if (buffer.empty() || buffer.channels() != 1 || (buffer.depth() != CV_8U && buffer.depth() != CV_32F))
        return std::nullopt;
    const bool floats = buffer.depth() == CV_32F;
    int minColumn = buffer.cols, maxColumn = -1, minRow = buffer.rows, maxRow = -1;
    for (int r = 0; r < buffer.rows; r += 2) {
        for (int c = 0; c < buffer.cols; c += 2) {
            const double v = floats ? double(buffer.at<float>(r, c)) : buffer.at<unsigned char>(r, c) / 255.0;
            if (!(v > 0.5)) continue;
            minColumn = std::min(minColumn, c);
            maxColumn = std::max(maxColumn, c);
            minRow = std::min(minRow, r);
            maxRow = std::max(maxRow, r);
        }
    }
    if (maxColumn < 0) return std::nullopt;
    const double W = buffer.cols, H = buffer.rows;
    return Rect{minColumn / W, 1 - (maxRow + 1) / H, (maxColumn - minColumn + 1) / W, (maxRow - minRow + 1) / H};
}

void addFaceFeatures(const cv::Mat& rgb, const std::vector<vision::FaceObservation>& faces, PhotoMasks& masks) {
    for (const vision::FaceObservation& face : faces) {
        const Rect& box = face.boundingBox;
        if (auto eye = landmarkPoints(face.leftEye, box)) masks.eyes.push_back(*eye);
        if (auto eye = landmarkPoints(face.rightEye, box)) masks.eyes.push_back(*eye);
        auto inner = landmarkPoints(face.innerLips, box);
        if (!inner) continue;
        masks.mouths.push_back(*inner);
        auto outer = landmarkPoints(face.outerLips, box);
        if (!outer) continue;
        // Teeth start inside the inner lips and may not leave the outer lips'
        // box grown by a quarter of its width on each side and 15 % of its
        // height above and below; the lower face is the skin reference.
        const Rect outerBox = Retouch::boundingRect(*outer);
        const Rect limit{outerBox.x - outerBox.width * 0.25, outerBox.y - outerBox.height * 0.15,
                         outerBox.width * 1.5, outerBox.height * 1.3};
        const Rect skinSample{box.minX(), box.minY(), box.width, 0.55 * box.height};
        const Rect anchor = Retouch::boundingRect(*inner);
        if (auto teeth = Retouch::teethOutline(rgb, anchor, limit, skinSample)) masks.mouths.push_back(*teeth);
    }
}

PhotoMasks analyze(const cv::Mat& bitmap) {
    PhotoMasks masks;
    try {
        cv::Mat full, rgb;
        if (!prepared(bitmap, full, rgb)) return masks;

        // Every detector reads the same prepared picture and they run side by
        // side on the shared parallel loop: the face search's own jobs and the
        // other detectors in one batch, the longest first. The salient-object
        // search runs even though faces or people may make it unnecessary,
        // because waiting for the faces would serialise the longest jobs.
        vision::FaceSearch faceSearch(rgb);
        Detections found;
        const int others = 7;
        parallelFor(0, others + faceSearch.jobCount(), [&](int job) {
            try {
                switch (job) {
                case 0: found.salient = vision::salientObjectMask(rgb); break;
                case 1: found.person = vision::personMask(rgb); break;
                case 2: found.sky = Retouch::skyRaster(rgb); break;
                case 3: found.horizon = vision::horizonLine(rgb); break;
                case 4: found.level = vision::levelLineExposed(rgb, 0); break;
                case 5: found.levelDarker = vision::levelLineExposed(rgb, -vision::kLevelLineStops); break;
                case 6: found.levelBrighter = vision::levelLineExposed(rgb, vision::kLevelLineStops); break;
                default: faceSearch.run(job - others); break;
                }
            } catch (...) {
                // A failed detector contributes nothing.
            }
        });

        found.level = vision::heldLevelLine(found.level, found.levelDarker, found.levelBrighter);

        // The person mask ran beside the face search; faces without a person
        // at them (printed on packaging, animals) are left out.
        std::vector<vision::FaceObservation> faces = faceSearch.faces(found.person ? *found.person : cv::Mat());
        vision::addLandmarks(rgb, faces);

        addFaceFeatures(rgb, faces, masks);

        for (const vision::FaceObservation& face : faces) masks.faces.push_back(face.boundingBox);

        const cv::Mat person = peopleAtSize(found.person ? *found.person : cv::Mat(), full, masks);

        // The subject: the people where there are people, else whatever
        // stands out.
        cv::Mat subject = person;
        std::optional<Rect> subjectBox = subject.empty() ? std::nullopt : maskBoundingBox(subject);
        if (!subjectBox && found.salient) {
            subject = vision::upsampleMask(*found.salient, full);
            subjectBox = maskBoundingBox(subject);
        }
        if (!person.empty()) masks.person = MaskPlane(person);
        if (subjectBox) {
            masks.subject = MaskPlane(subject);
            masks.subjectBox = subjectBox;
        }

        // Sky and scene scores; the sky mask only when the scene has sky.
        const cv::Mat finderSky = found.sky ? found.sky->region : cv::Mat();
        const std::optional<double> horizonAngle =
            found.horizon ? std::optional<double>(found.horizon->angle) : std::nullopt;
        double ground = 0;
        cv::Mat sceneSky;
        for (const vision::Classification& label :
             vision::classifyScene(rgb, finderSky, masks.faces, horizonAngle, &sceneSky)) {
            if (label.identifier == "sky" || label.identifier == "blue_sky" || label.identifier == "cloudy" ||
                label.identifier == "sunset_sunrise" || label.identifier == "night_sky" ||
                label.identifier == "clouds")
                masks.skyScore += label.confidence;
            else if (label.identifier == "outdoor")
                masks.outdoorScore = label.confidence;
            else if (label.identifier == "ground")
                ground = label.confidence;
        }
        // The sky finder's colours miss dim, pale and glowing skies that the
        // scene score reads in its own, broader region, so the sky mask is
        // both regions together. The broader region also takes in dim
        // blurred backgrounds, so where the finder shows no sky of its own it
        // counts only when the score is sure. Sky is only claimed where the
        // mask shows it: otherwise the sky and the outdoor score it lends
        // count for nothing, so nothing is done to a sky that is not there.
        const bool sure = skyShown(finderSky) || masks.skyScore >= kSureSky;
        const cv::Mat skyMask = joinedSky(finderSky, sure ? sceneSky : cv::Mat(), rgb.size());
        const bool regionShown = skyShown(skyMask);
        const bool skySeen = regionShown && (masks.skyScore >= kSkyScore || masks.outdoorScore >= kOutdoorScore);

        // A horizon is where open sky meets land or water. The line that two
        // methods of their own find without the sky is the most exact one,
        // and it does not depend on a sky the finder may miss (dusk, haze, a
        // white sky, fog over the sea); it is taken unless the sky region
        // lies below it as well (a cloud's straight lower edge over a glowing
        // sky), unless what the region takes in below it is a sea or a plain
        // of the sky's blues, down to the frame's bottom.
        std::optional<vision::HorizonLine> line;
        if (found.level && (!regionShown || vision::horizonEvidence(*found.level, skyMask).skyUnder <= 0.1 ||
                            floodedBelow(rgb, skyMask, *found.level)))
            line = found.level;
        // Otherwise, where the sky region shows sky (whether or not a sky
        // mask would draw it), a line must agree with it: a cloud's lower
        // edge or a ceiling is a straight edge as well, and a wrong angle
        // does more harm to a photo straightened by it than none.
        if (!line && skySeen && found.horizon) {
            // The strongest line, found beside the other detectors, is most
            // often the horizon; when the sky does not bear it out, the line
            // search runs again for the strongest line that it does.
            line = found.horizon;
            if (!vision::horizonAgreesWithSky(*line, skyMask)) line = vision::horizonLine(rgb, skyMask);
        }
        if (line) masks.horizonDegrees = line->angle * 180 / kPi;
        // The sky ends at the horizon: the sky finder's region and the coarse
        // scene region can reach past it into a sea or a plain of the sky's
        // colours, and a sky mask would darken those as well.
        cv::Mat sky = skyMask;
        if (line) sky = skyAbove(skyMask, *line);

        // The region is kept only when the scores call for sky, and it is
        // what hasSky reads: the outdoor score that fields and lawns give
        // must not claim a sky of its own. A sky mask draws the region only
        // where its colours are sky's and the subject is not, so a region
        // whose colours the mask leaves out (a dusk sky of deep blue and
        // orange) is not claimed either: the claim would offer a mask that
        // changes nothing.
        const cv::Mat& guard = subjectBox ? subject : person;
        const cv::Mat drawn = skySeen ? skyAsRendered(rgb, sky, guard) : cv::Mat();
        if (skySeen && cv::countNonZero(drawn) >= kSkyShare * double(drawn.total())) {
            masks.skyRegion = MaskPlane(cv::Mat(sky * 255));
        } else if (!regionShown || skySeen) {
            masks.skyScore = 0;
            masks.outdoorScore = std::min(masks.outdoorScore, ground);
        }
    } catch (...) {
        // Out of memory or a library failure: keep what was found so far.
    }
    masks.depth.reset();
    masks.depthFocus = 0.85;
    return masks;
}

PhotoMasks analyzePeople(const cv::Mat& bitmap) {
    PhotoMasks masks;
    try {
        cv::Mat full, rgb;
        if (!prepared(bitmap, full, rgb)) return masks;
        std::optional<cv::Mat> person;
        try {
            person = vision::personMask(rgb);
        } catch (...) {
            // As in the whole analysis: a failed detector finds no one.
        }
        // A figure counts only with a face in it, and only where the network
        // marks it: faces are looked for only where their middle falls on a
        // marked figure (the face search is most of the analysis, and a
        // figure is often a small part of the picture, or something else
        // close to the camera).
        const cv::Rect figures = person ? cv::boundingRect(*person > kFigureLevel) : cv::Rect();
        if (!figures.empty()) {
            const double sx = double(rgb.cols) / person->cols, sy = double(rgb.rows) / person->rows;
            const int left = int(std::floor(figures.x * sx)), top = int(std::floor(figures.y * sy));
            const cv::Rect focus(left, top, int(std::ceil(figures.br().x * sx)) - left,
                                 int(std::ceil(figures.br().y * sy)) - top);
            vision::FaceSearch faceSearch(rgb, focus);
            parallelFor(0, faceSearch.jobCount(), [&](int job) {
                try {
                    faceSearch.run(job);
                } catch (...) {
                }
            });
            for (const vision::FaceObservation& face : faceSearch.faces(*person))
                masks.faces.push_back(face.boundingBox);
            const cv::Mat people = peopleAtSize(*person, full, masks);
            if (!people.empty()) masks.person = MaskPlane(people);
        }
    } catch (...) {
        // Out of memory or a library failure: keep what was found so far.
    }
    masks.depth.reset();
    masks.depthFocus = 0.85;
    return masks;
}

} // namespace kesto::MaskEngine
