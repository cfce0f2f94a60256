#include "KestoCore/export/Exporter.h"

#include "KestoCore/analysis/MaskEngine.h"
#include "KestoCore/base/Memory.h"
#include "KestoCore/export/ExportWriter.h"
#include "KestoCore/export/Watermark.h"
#include "KestoCore/image/CubeFile.h"
#include "KestoCore/image/ImageOps.h"
#include "KestoCore/platform/codecs/PhotoCodec.h"
#include "KestoCore/platform/color/IccExport.h"
#include "KestoCore/platform/vision/Vision.h"
#include "KestoCore/platform/metadata/ExportMetadata.h"
#include "KestoCore/render/DepthMap.h"
#include "KestoCore/render/Framing.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <future>

namespace kesto::Exporter {

namespace {

bool cropChangesGeometry(const EditRecipe& recipe) { return recipe.crop && !recipe.crop->isIdentity(); }

// The neutral photo of a decoded source as the analysis reads it.
std::optional<cv::Mat> neutralBitmap(const SourceImage& source, int side) {
    Image neutral = source.neutralImage(side);
    if (neutral.empty()) return std::nullopt;
    return toMat8(neutral, 4, Encoding::srgb);
}

std::optional<PhotoMasks> analyse(const std::filesystem::path& photo, Renderer& renderer, int side) {
    std::optional<cv::Mat> bitmap = analysisImage(photo, renderer, side);
    if (!bitmap) return std::nullopt;
    return MaskEngine::analyze(*bitmap);
}

Image stampWatermark(const Image& image, const ExportSettings& settings, const std::vector<Rect>& faces,
                     const std::optional<Image>& logo) {
    if (!settings.watermark || !logo) return image;
    return Watermark::stamp(image, settings, faces, logo);
}

// The faces of the whole photo in the frame that a crop rectangle is measured
// in: after the keystone correction and the rotation, before the crop.
std::vector<Rect> facesInCropFrame(const std::vector<Rect>& faces, const std::optional<CropSpec>& crop, Size size) {
    if (!crop) return faces;
    CropSpec frame = *crop;
    frame.x = 0;
    frame.y = 0;
    frame.w = 1;
    frame.h = 1;
    std::vector<Rect> mapped;
    for (const Rect& f : faces) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (Point corner : {Point{f.minX(), f.minY()}, Point{f.maxX(), f.minY()}, Point{f.minX(), f.maxY()},
                             Point{f.maxX(), f.maxY()}}) {
            const Point p = Framing::fullToDisplay(corner, frame, size);
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        mapped.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return mapped;
}

// The logo the settings ask for, at most as wide as it is drawn; an export
// that cannot draw the chosen logo fails rather than quietly leaving it out.
std::optional<Image> chosenLogo(const ExportSettings& settings, int maxWidth, const std::filesystem::path& photo) {
    if (!settings.watermark || !settings.watermarkPath) return std::nullopt;
    std::string why;
    std::optional<Image> logo = Watermark::loadLogo(settings.watermarkPath, maxWidth, &why);
    if (!logo)
        throw exportError("Couldn't save " + photo.filename().string() + ": the watermark logo can't be drawn (" +
                          why + ")");
    return logo;
}

// A recipe whose LUT file cannot be read renders without it: the export
// fails, saying why, rather than writing a picture the recipe doesn't ask for.
void requireReadableLUT(const EditRecipe& recipe, Renderer& renderer, const std::string& name) {
    if (!recipe.lutPath || recipe.lutPath->empty() || !(recipe.lutAmount > 0)) return;
    if (renderer.lutCube(*recipe.lutPath)) return;
    std::string why = "its LUT file can't be read";
    try {
        LUTBuilder::parseCubeFile(*recipe.lutPath);
    } catch (const VxError& e) {
        why = e.detail().empty() ? "its LUT file isn't a 3D .cube LUT" : "its LUT file can't be used: " + e.detail();
    } catch (...) {
    }
    throw exportError("Couldn't save " + name + ": " + why);
}

} // namespace

bool needsVision(const EditRecipe& recipe) {
    for (const MaskLayer& layer : recipe.masks)
        if (layer.enabled && usesVision(layer.kind)) return true;
    if (recipe.skinGuard > 0 && (recipe.hasCreativeColor() || recipe.look)) return true;
    return recipe.skinSmooth > 0 || recipe.backgroundBlur > 0 || recipe.eyeBrighten > 0 || recipe.teethWhiten > 0;
}

std::optional<cv::Mat> analysisImage(const std::filesystem::path& photo, Renderer&, int maxPixel) {
    try {
        // The analysis always sees the neutral photo: as-shot white balance,
        // no exposure, the decoder's own noise reduction, lens correction on.
        SourceImage source(photo, maxPixel);
        source.developOnce();
        return neutralBitmap(source, std::max(1, maxPixel));
    } catch (...) {
        return std::nullopt;
    }
}

Image lanczosScaled(const Image& image, double factor) {
    const int w = std::max(1, int(std::round(image.width() * factor)));
    const int h = std::max(1, int(std::round(image.height() * factor)));
    return lanczosResize(image, w, h);
}

namespace {

struct RenderedExport {
    Image standard;
    std::optional<Image> hdr;
    // Or, for a large photo rendered in bands, the finished picture already
    // in the file's colour space and depth.
    cv::Mat pixels;
};

// Rows of a band for a frame this wide: some 400 MB of floats, never fewer
// rows than the margins of the wider steps make worth it.
int bandRowsFor(int width) {
    const int rows = int((size_t(400) << 20) / (size_t(std::max(width, 1)) * 16));
    return std::clamp(rows / 64 * 64, 256, 4096);
}

// A large photo renders in bands when nothing asks for the whole picture at
// once (an HDR rendition).
bool exportsInBands(const EditRecipe& recipe, const SourceImage& source, const PhotoMasks* masks,
                    const ExportSettings& settings) {
    const Size size = source.size();
    if (!source.keepsStoredPixels() && size.width * size.height < double(SourceImage::storedPixelsFrom)) return false;
    if (settings.wantsHDR()) return false;
    return Renderer::rendersInBands(recipe, source, masks);
}

// Whether the render draws a mask the analysis found at the photo's full
// size (a subject, person, background or sky layer with its mask there).
bool drawsFoundMask(const EditRecipe& recipe, const PhotoMasks* masks) {
    if (!masks) return false;
    for (const MaskLayer& layer : recipe.masks) {
        if (!layer.enabled) continue;
        switch (layer.kind) {
        case MaskKind::sky:
            if (masks->hasSky()) return true;
            break;
        case MaskKind::subject:
        case MaskKind::background:
            if (masks->subject) return true;
            break;
        case MaskKind::person:
            if (masks->person) return true;
            break;
        default: break;
        }
    }
    return false;
}

} // namespace

uint64_t wholeRenderBytes(const EditRecipe& recipe, const PhotoMasks* masks, uint64_t pixels) {
    // Peaks of whole exports measured (the process's resident memory, the
    // photo's stored pixels and the analysis included): 36 to 39 bytes a
    // pixel at 48 and 100 MP when only retouch spots or a sky layer without
    // a sky keep the render whole; 99 to 102 when a found sky is drawn.
    // Each rounded up. The portrait steps were not measured: they keep the
    // earlier bound of five float images.
    const bool portrait = recipe.skinSmooth > 0 || recipe.backgroundBlur > 0 || recipe.depthBlur > 0 ||
                          recipe.eyeBrighten > 0 || recipe.teethWhiten > 0 ||
                          (recipe.skinGuard > 0 && masks && masks->person);
    const uint64_t perPixel = drawsFoundMask(recipe, masks) ? 108 : portrait ? 80 : 44;
    return pixels * perPixel;
}

namespace {

// A photo held in its stored form whose edit needs the whole picture at
// once: refused with its size and what the render would need when that is
// more than the machine can give, instead of failing half way.
void requireWholeRenderFits(const SourceImage& source, const EditRecipe& recipe, const PhotoMasks* masks) {
    if (!source.keepsStoredPixels()) return;
    const uint64_t pixels = uint64_t(source.size().width) * uint64_t(source.size().height);
    const uint64_t needed = wholeRenderBytes(recipe, masks, pixels);
    if (codecs::DecodeReservation(needed).granted()) return;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "this edit needs the whole %d × %d picture (%.0f MP) at once, about %.1f GB of memory, and this "
                  "computer can give a photo %.1f GB",
                  int(source.size().width), int(source.size().height), double(pixels) / 1e6,
                  double(needed) / double(1ull << 30), double(codecs::decodeMemoryBudget()) / double(1ull << 30));
    throw exportError(std::string("Couldn't render ") + source.url().filename().string() + ": " + detail);
}

// Whether an export reads nothing of the analysis but the person mask: the
// skin guard asks for it, and no step that reads faces, eyes, mouths, the
// subject, the sky or the depth runs, no watermark keeps clear of faces and
// no HDR rendition follows the subject. The rest of the analysis (most of
// its time) is then left out.
bool readsOnlyPeople(const EditRecipe& recipe, const ExportSettings& settings) {
    for (const MaskLayer& layer : recipe.masks)
        if (layer.enabled && usesVision(layer.kind)) return false;
    return !(recipe.skinSmooth > 0) && !(recipe.backgroundBlur > 0) && !(recipe.eyeBrighten > 0) &&
           !(recipe.teethWhiten > 0) && !(recipe.depthBlur > 0) && !settings.watermark && !settings.wantsHDR();
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An export larger than its format can hold is refused from the photo's
// header, before the decode (gigabytes for such a photo) and the render.
// Only an uncropped export's size is known that early.
void requireFittingSize(const std::filesystem::path& photo, const EditRecipe& recipe, const ExportSettings& settings,
                        const std::string& name) {
    if (cropChangesGeometry(recipe)) return;
    const std::optional<Size> full = SourceImage::probeFullSize(photo);
    if (!full) return;
    double longest = std::max(full->width, full->height);
    if (settings.longEdge > 0) longest = std::min(longest, double(settings.longEdge));
    requireExportSize(int64_t(longest), 0, settings.format, name);
}

// An HDR export of a photo that holds HDR highlights either keeps them or
// fails saying so: quietly writing a standard file in its place would lose
// them without a word. A PQ or HLG photo holds them even where this system
// cannot write an HDR file. (A photo without HDR data is written as a
// standard file, as asked.)
void requireHDRKept(const ExportSettings& settings, const std::optional<Image>& hdr, const SourceImage& source) {
    if (!settings.hdr || settings.format != ExportFormat::heic || hdr) return;
    if (source.hasExtendedRange() || (settings.wantsHDR() && source.isHDRCapable()))
        throw exportError("Couldn't keep the HDR highlights of " + source.url().filename().string());
}

RenderedExport renderExport(const std::filesystem::path& photo, const EditRecipe& recipe,
                            const std::optional<PhotoMasks>& givenMasks, const ExportSettings& settings,
                            Renderer& renderer, ExportTimings* timings) {
    auto clock = std::chrono::steady_clock::now();
    // The analysis models load on another thread while the photo decodes
    // (much of a RAW decode runs on one core); the analysis waits for them
    // only if they are not ready by then.
    // Exports above the small size always analyse the photo afresh; smaller
    // ones only when no masks were given.
    const bool large = settings.longEdge == 0 || settings.longEdge > smallExportEdge;
    const bool analyses = needsVision(recipe) && (large || !givenMasks);
    const bool peopleOnly = readsOnlyPeople(recipe, settings);
    std::future<void> models;
    if (analyses)
        models = std::async(std::launch::async, [peopleOnly] {
            try {
                if (peopleOnly) vision::preloadPeople();
                else vision::preload(false);
            } catch (...) {
                // A model that cannot load fails again, and is handled, in the analysis.
            }
        });
    // Decode only as large as needed: at the target edge when the export is
    // scaled and not cropped, else in full.
    std::optional<int> maxPixel;
    if (settings.longEdge >= 1 && !cropChangesGeometry(recipe))
        maxPixel = int(std::min<int64_t>(settings.longEdge, 1 << 20));
    auto source = std::make_shared<SourceImage>(photo, maxPixel);
    // One render develops this source, except for HDR, which develops it
    // again in extended range: without HDR it may hand its buffers over.
    if (!settings.wantsHDR()) source->developOnce();

    std::optional<PhotoMasks> masks = givenMasks;
    if (analyses) {
        const Size full = source->fullSize();
        const int side = large ? std::min(int(std::max(full.width, full.height)), maxAnalysisSide) : smallAnalysisSide;
        // The export's own development serves the analysis whenever it is as
        // large as the analysis side (or the whole photo); only a smaller one
        // means decoding the file a second time.
        const bool sourceServes = source->longEdge() >= side || source->size() == full;
        std::optional<cv::Mat> bitmap;
        try {
            bitmap = sourceServes ? neutralBitmap(*source, side) : analysisImage(photo, renderer, side);
        } catch (...) {
            bitmap.reset();
        }
        if (bitmap)
            masks = peopleOnly ? MaskEngine::analyzePeople(*bitmap) : MaskEngine::analyze(*bitmap);
        // The search ran its networks side by side, each instance holding
        // tens of megabytes of scratch; the render to come needs that memory
        // more than the next analysis needs them all set up. One of each
        // kind stays ready.
        vision::releaseIdleModels(1);
        trimHeap();
    }

    if (recipe.depthBlur > 0 && (!masks || !masks->depth)) {
        if (auto depth = DepthMap::load(photo)) {
            PhotoMasks withDepth = masks ? *masks : PhotoMasks();
            withDepth.depthFocus = DepthMap::autoFocus(*depth, withDepth.faces, withDepth.subjectBox);
            withDepth.depth = std::move(depth);
            masks = std::move(withDepth);
        }
    }
    if (timings) timings->decodeMs = millisecondsSince(clock);
    clock = std::chrono::steady_clock::now();

    const PhotoMasks* maskPointer = masks ? &*masks : nullptr;
    RenderedExport out;
    if (exportsInBands(recipe, *source, maskPointer, settings)) {
        const PixelRect region = *Renderer::bandRegion(recipe, *source);
        // A smaller long edge: each band is scaled down as it comes, as
        // lanczosScaled scales the whole picture.
        const double longest = std::max(region.width, region.height);
        const bool scaled = settings.longEdge > 0 && double(settings.longEdge) < longest;
        const double factor = scaled ? double(settings.longEdge) / longest : 1.0;
        const int width = scaled ? std::max(1, int(std::round(region.width * factor))) : region.width;
        const int height = scaled ? std::max(1, int(std::round(region.height * factor))) : region.height;
        requireExportSize(width, height, settings.format, source->url().filename().string());
        out.pixels.create(height, width, exportPixelType(settings.format));
        const OutputColorSpace space = outputColorSpace(settings.colorSpace);
        bool filled = true;
        // The watermark is drawn onto the rows it falls in, placed on the
        // whole output as on a whole render.
        const std::optional<Image> logo = chosenLogo(settings, Watermark::drawnLogoWidth(settings, width), photo);
        std::optional<Rect> mark;
        if (logo && !logo->empty() && logo->height() > 0)
            mark = Watermark::stampRect(
                *logo, settings, {double(width), double(height)},
                Watermark::facesInOutput(masks ? masks->faces : std::vector<Rect>{}, recipe.crop, source->fullSize()));
        const auto encode = [&](int top, const Image& band) {
            const Image rows = mark ? Watermark::applyToRows(*logo, band.movedTo(0, height - top - band.height()),
                                                             *mark, settings.watermarkOpacity)
                                    : band;
            cv::Mat into = out.pixels.rowRange(top, top + rows.height());
            filled = IccExport::encodeInto(rows, space, false, into) && filled;
        };
        std::optional<LanczosBands> scaling;
        if (scaled) scaling.emplace(region.width, region.height, width, height);
        Renderer::BandOptions options;
        options.bandRows = bandRowsFor(region.width);
        const bool rendered = renderer.processBands(recipe, source, maskPointer, exportCubeSize, options,
                                                    [&](int top, const Image& rows) {
                                                        if (!scaling) return encode(top, rows);
                                                        int first = 0;
                                                        const cv::Mat done = scaling->add(rows.mat(), first);
                                                        if (!done.empty()) encode(first, Image::fromMat(done));
                                                    });
        if (rendered && filled) {
            if (timings) {
                timings->renderMs = millisecondsSince(clock);
                timings->width = width;
                timings->height = height;
            }
            return out;
        }
        out.pixels.release();
    }
    requireWholeRenderFits(*source, recipe, maskPointer);
    out.standard = renderer.process(recipe, source, maskPointer, exportCubeSize);
    if (settings.wantsHDR()) out.hdr = renderer.processHDR(recipe, source, maskPointer, hdrCubeSize, out.standard);
    requireHDRKept(settings, out.hdr, *source);

    const double longest = std::max(out.standard.width(), out.standard.height());
    if (settings.longEdge > 0 && double(settings.longEdge) < longest) {
        const double factor = double(settings.longEdge) / longest;
        out.standard = lanczosScaled(out.standard, factor);
        if (out.hdr) out.hdr = lanczosScaled(*out.hdr, factor);
    }

    const std::vector<Rect> faces =
        Watermark::facesInOutput(masks ? masks->faces : std::vector<Rect>{}, recipe.crop, source->fullSize());
    const std::optional<Image> logo =
        chosenLogo(settings, Watermark::drawnLogoWidth(settings, out.standard.width()), photo);
    out.standard = stampWatermark(out.standard, settings, faces, logo);
    if (out.hdr) out.hdr = stampWatermark(*out.hdr, settings, faces, logo);
    if (timings) {
        timings->renderMs = millisecondsSince(clock);
        timings->width = out.standard.width();
        timings->height = out.standard.height();
    }
    return out;
}

} // namespace

std::filesystem::path exportPhoto(const std::filesystem::path& photo, const EditRecipe& recipe,
                                  const std::optional<PhotoMasks>& masks, const ExportSettings& settings,
                                  const std::filesystem::path& folder, Renderer& renderer) {
    const LeanImageMemory lean;
    requireFittingSize(photo, recipe, settings,
                       availableExportPath(folder, exportStem(photo, settings.suffix), settings.format)
                           .filename()
                           .string());
    requireReadableLUT(recipe, renderer, photo.filename().string());
    RenderedExport rendered = renderExport(photo, recipe, masks, settings, renderer, nullptr);
    lean.giveBack(); // the encoder takes no image buffers: what the render kept goes
    const ExportMetadata metadata = ExportMetadata::fromSource(photo, settings.keepMetadata, settings.removeLocation);
    if (!rendered.pixels.empty())
        return writeExportPixelsInFolder(std::move(rendered.pixels), folder, exportStem(photo, settings.suffix),
                                         settings, metadata);
    return writeExportInFolder(std::move(rendered.standard), folder, exportStem(photo, settings.suffix), settings,
                               metadata, rendered.hdr);
}

void exportPhotoTo(const std::filesystem::path& photo, const EditRecipe& recipe,
                   const std::optional<PhotoMasks>& masks, const ExportSettings& settings,
                   const std::filesystem::path& target, Renderer& renderer, ExportTimings* timings) {
    const LeanImageMemory lean;
    requireFittingSize(photo, recipe, settings, target.filename().string());
    requireReadableLUT(recipe, renderer, target.filename().string());
    RenderedExport rendered = renderExport(photo, recipe, masks, settings, renderer, timings);
    lean.giveBack(); // the encoder takes no image buffers: what the render kept goes
    const auto clock = std::chrono::steady_clock::now();
    const ExportMetadata metadata = ExportMetadata::fromSource(photo, settings.keepMetadata, settings.removeLocation);
    if (!rendered.pixels.empty()) writeExportPixels(std::move(rendered.pixels), target, settings, metadata);
    else writeExport(std::move(rendered.standard), target, settings, metadata, rendered.hdr);
    if (timings) timings->encodeMs = millisecondsSince(clock);
}

std::vector<std::filesystem::path> exportSocialPack(const std::filesystem::path& photo, const EditRecipe& recipe,
                                                    const std::optional<PhotoMasks>& givenMasks,
                                                    const ExportSettings& settings,
                                                    const std::filesystem::path& folder, Renderer& renderer) {
    const LeanImageMemory lean;
    requireReadableLUT(recipe, renderer, photo.filename().string());
    auto source = std::make_shared<SourceImage>(photo);
    std::optional<PhotoMasks> masks = givenMasks;
    if (!masks) masks = analyse(photo, renderer, smallAnalysisSide);
    const PhotoMasks* maskPointer = masks ? &*masks : nullptr;
    requireWholeRenderFits(*source, recipe, maskPointer);

    const Rect within = recipe.crop ? recipe.crop->rect() : Rect{0, 0, 1, 1};
    const double angle = recipe.crop ? recipe.crop->angle : 0;
    const Size full = source->fullSize();
    const std::vector<Rect> photoFaces = masks ? masks->faces : std::vector<Rect>{};
    // The crop rectangle is measured after the keystone correction and the
    // rotation; the faces and the subject are mapped into that frame, and the
    // social crops keep the recipe's keystone so they frame the same content.
    const std::vector<Rect> frameFaces = facesInCropFrame(photoFaces, recipe.crop, full);
    std::optional<Rect> frameSubject;
    if (masks && masks->subjectBox) frameSubject = facesInCropFrame({*masks->subjectBox}, recipe.crop, full).front();

    const ExportMetadata metadata = ExportMetadata::fromSource(photo, settings.keepMetadata, settings.removeLocation);
    int widest = 1;
    for (const SocialFormat& format : SocialFormat::all())
        widest = std::max(widest, Watermark::drawnLogoWidth(settings, format.width));
    const std::optional<Image> logo = chosenLogo(settings, widest, photo);
    std::vector<std::filesystem::path> written;
    for (const SocialFormat& format : SocialFormat::all()) {
        const Rect frame = Framing::autoFrame(format.ratio, frameFaces, frameSubject, angle, full, within);
        EditRecipe copy = recipe;
        CropSpec crop(frame.minX(), frame.minY(), frame.width, frame.height, angle, CropAspect::free);
        if (recipe.crop) {
            crop.vertical = recipe.crop->vertical;
            crop.horizontal = recipe.crop->horizontal;
        }
        copy.crop = crop;
        Image standard = renderer.process(copy, source, maskPointer, exportCubeSize);
        std::optional<Image> hdr;
        if (settings.wantsHDR()) hdr = renderer.processHDR(copy, source, maskPointer, hdrCubeSize, standard);
        requireHDRKept(settings, hdr, *source);
        standard = lanczosResize(standard, format.width, format.height);
        if (hdr) hdr = lanczosResize(*hdr, format.width, format.height);
        const std::vector<Rect> faces = Watermark::facesInOutput(photoFaces, copy.crop, full);
        standard = stampWatermark(standard, settings, faces, logo);
        if (hdr) hdr = stampWatermark(*hdr, settings, faces, logo);
        written.push_back(writeExportInFolder(std::move(standard), folder,
                                              exportStem(photo, settings.suffix + "-" + format.label), settings,
                                              metadata, hdr));
    }
    return written;
}

} // namespace kesto::Exporter
