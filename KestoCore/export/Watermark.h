#pragma once

// The logo watermark of exports: where it goes (a corner that covers no
// face), how it is drawn (scaled to a width, at an opacity), and loading the
// logo file. Placement works in output pixels with the origin at the
// bottom-left corner (y up), so "bottom" means small y.

#include "KestoCore/base/Geometry.h"
#include "KestoCore/export/ExportSettings.h"
#include "KestoCore/image/Image.h"
#include "KestoCore/recipe/RecipeParts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kesto::Watermark {

// Face rectangles normalised to the full photo, mapped into the exported
// (keystoned, rotated, cropped) frame: each face's corners go through
// Framing::fullToDisplay, their bounding box is clipped to the unit square,
// and faces left empty are dropped. Order is kept.
std::vector<Rect> facesInOutput(const std::vector<Rect>& faces, const std::optional<CropSpec>& crop,
                                Size imageSize);

// The logo's rectangle in output pixels. widthFraction is the logo width over
// the output width, margin a fraction of the output's shorter side, faces
// normalised to the output. A corner that covers a face is left for the next
// free one at full size; only when every corner covers a face does the logo
// shrink (0.8 per pass, five passes), and at last the least-covering corner
// of the smallest size is taken.
Rect place(double logoAspect, Size output, double widthFraction, double margin, WatermarkPosition position,
           const std::vector<Rect>& faces);

// The base image with the logo drawn into rect (from place): scaled
// uniformly to the rectangle's width with linear sampling, its alpha times
// clamp01(opacity), composited source-over, cropped to the base's extent.
Image apply(const Image& logo, const Image& base, const Rect& rect, double opacity);
// The same onto some rows of the output: `rows` has its extent in the
// output's frame (origin (0, 0)), where rect is measured; the rows get what
// apply gives them on the whole output.
Image applyToRows(const Image& logo, const Image& rows, const Rect& rect, double opacity);

// Why a file cannot serve as the logo ("it isn't a picture", "the picture is
// over 64 megapixels"), from its header alone; none when it can.
std::optional<std::string> logoProblem(const std::filesystem::path& path);

// The logo read from a file path, upright, with its alpha; none without a
// path or when the file cannot be read as an image (`why` then says why).
// With maxWidth > 0 a wider logo is shrunk to that width as it is decoded:
// the export never draws it wider than that, and a large logo at full size
// would cost more memory than the photo it marks.
std::optional<Image> loadLogo(const std::optional<std::string>& path, int maxWidth = 0, std::string* why = nullptr);

// The widest the export draws the logo on an image of this width.
int drawnLogoWidth(const ExportSettings& settings, int imageWidth);

// The export's watermark step: the image unchanged when the settings' logo is
// off, has no path, or cannot be loaded (or has no height); otherwise the
// logo placed with the settings' size, position and opacity, margin 0.03.
// A logo loaded once can be passed in for the standard and the HDR image.
Image stamp(const Image& image, const ExportSettings& settings, const std::vector<Rect>& faces,
            const std::optional<Image>& preloadedLogo = std::nullopt);
// Where stamp draws a logo (with a height) on an output of this size.
Rect stampRect(const Image& logo, const ExportSettings& settings, Size output, const std::vector<Rect>& faces);

inline constexpr double exportMargin = 0.03;

} // namespace kesto::Watermark
