/*
 * Places a logo on a finished picture, away from faces where possible, and blends it in. Face
 * rectangles first go from the full photo into fractions of the cropped output; the placement then
 * turns them into pixels and picks a corner and size. Drawing scales the decoded logo to that
 * rectangle's width and fades it by the opacity. Rectangles have their origin at the bottom left
 * with y pointing up, so a bottom corner has the small y. A logo that can't be loaded gives a
 * reason text, and stamping then returns the picture unmarked.
 */
#include "KestoCore/export/Watermark.h"

#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/render/Framing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace kesto::Watermark {

// Maps all four corners and takes the box around them, because the mapping may turn a face so that
// two opposite corners no longer bound it. Boxes are cut to the output and those outside it
// dropped, so the result can be shorter than the input and its indices don't match.
std::vector<Rect> facesInOutput(const std::vector<Rect>& faces, const std::optional<CropSpec>& crop,
                                Size imageSize) {
    std::vector<Rect> out;
    out.reserve(faces.size());
    const Rect unit{0, 0, 1, 1};
    for (const Rect& face : faces) {
        const std::array<Point, 4> corners = {Point{face.minX(), face.minY()}, Point{face.maxX(), face.minY()},
                                              Point{face.maxX(), face.maxY()}, Point{face.minX(), face.maxY()}};
        // std::min and std::max keep their first argument when the second is NaN, so a single bad
        // corner is ignored. Only when no corner gives a usable x or y does the range stay
        // inverted, which the check after the loop catches.
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        for (const Point& c : corners) {
            const Point p = Framing::fullToDisplay(c, crop, imageSize);
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        if (!(x1 >= x0) || !(y1 >= y0)) continue; // NaN corners
        const Rect inside = Rect{x0, y0, x1 - x0, y1 - y0}.intersection(unit);
        if (inside.isEmpty()) continue;
        out.push_back(inside);
    }
    return out;
}

namespace {

// Faces that overlap each other count twice where they do; the sum is used to test for 0 and to
// rank corners, not as a true area.
double overlapArea(const Rect& candidate, const std::vector<Rect>& padded) {
    double sum = 0;
    for (const Rect& face : padded) {
        const Rect i = candidate.intersection(face);
        if (!i.isEmpty()) sum += i.width * i.height;
    }
    return sum;
}

} // namespace

// Returns pixels relative to the output's bottom-left corner. For a 1000 × 800 output, width
// fraction 0.2, aspect 2 and margin 0.03, the margin is 24 and the bottom-right logo is 200 × 100
// at (776, 24).
Rect place(double logoAspect, Size output, double widthFraction, double margin, WatermarkPosition position,
           const std::vector<Rect>& faces) {
    const double W = output.width, H = output.height;

    std::vector<Rect> padded;
    padded.reserve(faces.size());
    for (const Rect& f : faces) {
        const Rect px{f.x * W, f.y * H, f.width * W, f.height * H};
        // Each side grows by 15%, so a face 100 pixels wide keeps 130 pixels clear.
        const double dx = 0.15 * std::fabs(px.width), dy = 0.15 * std::fabs(px.height);
        padded.push_back({px.minX() - dx, px.minY() - dy, std::fabs(px.width) + 2 * dx, std::fabs(px.height) + 2 * dy});
    }

    const double m = margin * std::min(W, H);
    // fmax drops a NaN aspect in favour of the floor.
    const double aspect = std::fmax(logoAspect, 0.05);
    double lw = widthFraction * W;

    std::vector<WatermarkPosition> order = {WatermarkPosition::bottomRight, WatermarkPosition::bottomLeft,
                                            WatermarkPosition::topRight, WatermarkPosition::topLeft};
    // A chosen corner is only tried first; the other three remain as fallbacks in their usual
    // order.
    if (position != WatermarkPosition::automatic) {
        order.erase(std::find(order.begin(), order.end(), position));
        order.insert(order.begin(), position);
    }

    // Reads lw by reference, so the same call gives a smaller rectangle after each shrink.
    auto candidate = [&](WatermarkPosition corner) {
        const double lh = lw / aspect;
        switch (corner) {
        case WatermarkPosition::bottomLeft: return Rect{m, m, lw, lh};
        case WatermarkPosition::topLeft: return Rect{m, H - m - lh, lw, lh};
        case WatermarkPosition::topRight: return Rect{W - m - lw, H - m - lh, lw, lh};
        case WatermarkPosition::bottomRight:
        case WatermarkPosition::automatic: break;
        }
        return Rect{W - m - lw, m, lw, lh};
    };

    if (padded.empty()) return candidate(order.front());
    // All four corners are tried at one size before the logo shrinks, so a chosen corner gives way
    // before the size does. The passes use 100, 80, 64, 51.2 and about 41% of the asked width.
    for (int pass = 0; pass < 5; ++pass) {
        for (WatermarkPosition corner : order) {
            const Rect r = candidate(corner);
            if (overlapArea(r, padded) == 0) return r;
        }
        lw *= 0.8;
    }
    // No free spot was found. lw has now shrunk five times, to about 33% of the asked width, and
    // the corner covering the least face area wins; a tie keeps the earlier one.
    Rect best = candidate(order.front());
    double bestOverlap = overlapArea(best, padded);
    for (size_t i = 1; i < order.size(); ++i) {
        const Rect r = candidate(order[i]);
        const double o = overlapArea(r, padded);
        if (o < bestOverlap) {
            best = r;
            bestOverlap = o;
        }
    }
    return best;
}

namespace {

// The logo drawn into rect of an output whose bottom-left corner is at
// `origin`, onto the base (all of that output, or some of its rows).
Image drawn(const Image& logo, const Image& base, const Rect& rect, double opacity, Point origin) {
    if (logo.empty() || base.empty()) return base;
    // The width alone sets the scale, so the logo keeps its own proportions even if rect's height
    // differs.
    const double s = rect.width / std::max(double(logo.width()), 1.0);
    if (!(s > 0) || !std::isfinite(s)) return base;
    const Image atOrigin = logo.movedTo(0, 0);
    Image placed = scaleAndMove(atOrigin, s, s, origin.x + rect.minX(), origin.y + rect.minY());
    if (placed.empty()) return base;
    // NaN opacity counts as fully transparent, like any other value below 0.
    const float alpha = std::isnan(opacity) ? 0.0f : float(std::clamp(opacity, 0.0, 1.0));
    ColorMatrix fade;
    fade.a = {0, 0, 0, alpha};
    colorMatrixInPlace(placed, fade);
    return blend(BlendMode::sourceOver, placed, base);
}

} // namespace

// rect is relative to the base, so the base's own offset is added and it need not start at (0, 0).
Image apply(const Image& logo, const Image& base, const Rect& rect, double opacity) {
    const PixelRect b = base.extent();
    return drawn(logo, base, rect, opacity, Point{double(b.x), double(b.y)});
}

// rect is relative to the whole output, and the rows keep their place in it. Taking the rows'
// corner as origin, as apply does, would shift the logo with every band.
Image applyToRows(const Image& logo, const Image& rows, const Rect& rect, double opacity) {
    return drawn(logo, rows, rect, opacity, Point{0, 0});
}

namespace {

// A logo is small; a picture of more than 64 megapixels is no logo, and
// decoding it would cost more than the export it marks.
constexpr int64_t maxLogoPixels = int64_t(64) << 20;

std::optional<std::string> headerProblem(codecs::PhotoCodec* codec, codecs::RasterInfo& info) {
    if (!codec) return std::string("it isn't a picture");
    if (!codec->readInfo(info) || info.width <= 0 || info.height <= 0)
        return std::string("the picture is damaged");
    // Widened before multiplying so that huge sides can't overflow an int. Exactly 8192 × 8192
    // still passes.
    if (int64_t(info.width) * info.height > maxLogoPixels) return std::string("the picture is over 64 megapixels");
    return std::nullopt;
}

// Pixels (8 or 16 bits, 1, 3 or 4 channels) shrunk to a size by area
// averaging. Colour is averaged weighted by alpha, so the colour hidden under
// transparent pixels does not fringe the logo's edge.
template <class T>
cv::Mat shrunk(cv::Mat pixels, cv::Size size) {
    constexpr double top = std::numeric_limits<T>::max();
    const int channels = pixels.channels();
    // Works in place on the buffer it was handed, so the caller must not need those pixels
    // afterwards. In 8 bits, colour 200 at alpha 128 becomes 100 here and 199 when divided back.
    if (channels == 4)
        for (int y = 0; y < pixels.rows; ++y) {
            T* p = pixels.ptr<T>(y);
            for (int x = 0; x < pixels.cols; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] = T(std::lround(p[c] * (p[3] / top)));
        }
    cv::Mat small;
    cv::resize(pixels, small, size, 0, 0, cv::INTER_AREA);
    if (channels == 4)
        for (int y = 0; y < small.rows; ++y) {
            T* p = small.ptr<T>(y);
            for (int x = 0; x < small.cols; ++x, p += 4)
                if (p[3] > 0)
                    for (int c = 0; c < 3; ++c) p[c] = T(std::min(top, std::round(p[c] * top / p[3])));
        }
    return small;
}

} // namespace

// Reads only the header, so a file that passes can still fail in loadLogo when its pixels are
// decoded.
std::optional<std::string> logoProblem(const std::filesystem::path& path) {
    auto codec = codecs::PhotoCodec::open(path);
    codecs::RasterInfo info;
    return headerProblem(codec.get(), info);
}

std::optional<Image> loadLogo(const std::optional<std::string>& path, int maxWidth, std::string* why) {
    const auto fail = [&](std::string reason) -> std::optional<Image> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!path || path->empty()) return fail("no logo was chosen");
    std::error_code ec;
    // With the error code, a path that can't be examined counts as missing instead of throwing.
    if (!std::filesystem::is_regular_file(*path, ec)) return fail("the logo file is missing");
    auto codec = codecs::PhotoCodec::open(*path);
    codecs::RasterInfo info;
    if (auto problem = headerProblem(codec.get(), info)) return fail(*problem);
    // The upright width, for a logo turned a quarter by its orientation.
    const bool turned = info.orientation >= 5 && info.orientation <= 8;
    const int uprightWidth = turned ? info.height : info.width;
    const int uprightHeight = turned ? info.width : info.height;
    const bool shrink = maxWidth > 0 && uprightWidth > maxWidth;
    // The decoder is asked by long side, but the limit is on width. An upright 1000 × 3000 logo
    // limited to 250 wide needs a long side of 750.
    const int minLongSide =
        shrink ? int(std::ceil(double(maxWidth) / uprightWidth * std::max(uprightWidth, uprightHeight))) : 0;
    auto raster = codec->decode(minLongSide, true);
    if (!raster || raster->pixels.empty()) return fail("the picture is damaged");
    cv::Mat upright = codecs::applyOrientation(raster->pixels, raster->orientation);
    raster.reset();
    // The decoded picture may still be wider than asked, so the exact width is reached here, after
    // turning it upright. The height is at least 1, even for a very flat logo.
    if (shrink && upright.cols > maxWidth) {
        const int height = std::max(1, int(std::lround(double(upright.rows) * maxWidth / upright.cols)));
        upright = upright.depth() == CV_16U ? shrunk<uint16_t>(std::move(upright), {maxWidth, height})
                                            : shrunk<uint8_t>(std::move(upright), {maxWidth, height});
    }
    Image image = imageFromMat(upright, Encoding::srgb);
    if (image.empty()) return fail("the picture is damaged");
    return image;
}

// Rounded up, and place only ever shrinks from this width, so a logo loaded at it isn't enlarged
// when drawn.
int drawnLogoWidth(const ExportSettings& settings, int imageWidth) {
    const double width = std::ceil(settings.watermarkSize * imageWidth);
    // Never 0, which would ask for the logo at full size.
    return std::isfinite(width) ? int(std::clamp(width, 1.0, 65535.0)) : 1;
}

// Faces must be fractions of this output, as facesInOutput returns them. Without a preloaded logo,
// each call reads the file again.
Image stamp(const Image& image, const ExportSettings& settings, const std::vector<Rect>& faces,
            const std::optional<Image>& preloadedLogo) {
    if (!settings.watermark || !settings.watermarkPath) return image;
    const std::optional<Image> logo = preloadedLogo ? preloadedLogo : loadLogo(settings.watermarkPath);
    if (!logo || logo->empty() || logo->height() <= 0) return image;
    return apply(*logo, image, stampRect(*logo, settings, {double(image.width()), double(image.height())}, faces),
                 settings.watermarkOpacity);
}

// Depends on the whole output's size, so an export drawn in bands needs this one rectangle for all
// of them, passed to applyToRows.
Rect stampRect(const Image& logo, const ExportSettings& settings, Size output, const std::vector<Rect>& faces) {
    return place(double(logo.width()) / std::max(logo.height(), 1), output, settings.watermarkSize, exportMargin,
                 settings.watermarkPosition, faces);
}

} // namespace kesto::Watermark
