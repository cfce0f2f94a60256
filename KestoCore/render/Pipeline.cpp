#include "KestoCore/base/Vectorise.h"
#include "KestoCore/base/Parallel.h"
#include "KestoCore/image/PhotoMasks.h"
#include "KestoCore/render/Renderer.h"
#include "KestoCore/render/SourceImage.h"
#include "KestoCore/render/stages/RenderState.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kesto {

namespace {

template <typename Mask>
Image placed(const RenderState& s, const Mask& fullFrameMask) {
    if (fullFrameMask.empty()) return {};
    if (s.geo) return s.toE((*s.geo)(MaskEngine::fit(fullFrameMask, s.D.rect())));
    return MaskEngine::fit(fullFrameMask, s.E.rect());
}

} // namespace

Image RenderState::place(const Image& fullFrameMask) const { return placed(*this, fullFrameMask); }
Image RenderState::place(const MaskPlane& fullFrameMask) const { return placed(*this, fullFrameMask); }

Image RenderState::blur(const Image& image, double sigma) const {
    return toE(gaussianBlur(image, sigma, EdgeMode::clamp));
}

Image RenderState::toE(const Image& image) const {
    if (image.extent() == E) return image;
    return croppedTo(image, E, EdgeMode::transparent);
}

Image applyCube(const ColorCube& cube, const Image& image) {
    if (cube.empty()) return image;
    return colorCube(image, cube.floats(), cube.size);
}

namespace {

// The first column in [from, to) whose mask value times `a` is above 0 (NaN
// is not), or `to`: four columns a test, as the leading zeros of a gradient
// mask's rows run to half a row or more.
int firstShown(const float* m, int from, int to, float a) {
    int c = from;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(a), zero = _mm_setzero_ps();
    for (; c + 4 <= to; c += 4)
        if (const int shown = _mm_movemask_ps(_mm_cmpgt_ps(_mm_mul_ps(_mm_loadu_ps(m + c), scale), zero)))
            return c + __builtin_ctz(unsigned(shown));
#endif
    while (c < to && !(m[c] * a > 0.0f)) ++c;
    return c;
}

// The last such column in [from, to), or from − 1.
int lastShown(const float* m, int from, int to, float a) {
    int c = to;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(a), zero = _mm_setzero_ps();
    for (; c - 4 >= from; c -= 4)
        if (const int shown = _mm_movemask_ps(_mm_cmpgt_ps(_mm_mul_ps(_mm_loadu_ps(m + c - 4), scale), zero)))
            return c - 4 + 31 - __builtin_clz(unsigned(shown));
#endif
    while (c > from && !(m[c - 1] * a > 0.0f)) --c;
    return c - 1;
}

ColorCubeLookup lookupOf(const ColorCube& cube, CubeLookupMode mode) {
    // Only draft lookups read the bent cells (finding them takes a pass over the cube).
    const bool bent = mode == CubeLookupMode::draft && cube.bentCells;
    return ColorCubeLookup(cube.floats(), cube.size, mode, bent ? cube.bentCells->data() : nullptr);
}

// One row of out = in + (cube(in) − in)·k; k is `a`, or with a mask row the
// mask times `a` clamped to 0...1. The same arithmetic as applyCube followed
// by dissolve or blendWithMask. `out` may be `in`; `looked` is scratch.
KESTO_WIDE_LOOPS void mixRow(const ColorCubeLookup& lookup, const cv::Vec4f* in, cv::Vec4f* o, int w, float a,
                             const float* m, cv::Vec4f* looked, float* fourth = nullptr) {
    // Only the columns from the first to the last the cube shows in are
    // looked up: a gradient mask leaves much of most rows untouched.
    int from = 0, to = w;
    if (m) {
        from = firstShown(m, 0, w, a);
        to = lastShown(m, from, w, a) + 1;
    }
    if (o != in) {
        std::copy(in, in + from, o);
        std::copy(in + to, in + w, o + to);
    }
    if (from == to) return;
    lookup.row(in + from, looked + from, to - from, fourth ? fourth + from : nullptr);
    for (int c = from; c < to; ++c) {
        float k = a;
        if (m) {
            k = m[c] * a;
            k = k > 0.0f ? (k < 1.0f ? k : 1.0f) : 0.0f;
        }
        cv::Vec4f v = in[c];
        if (k != 0.0f) v += (looked[c] - in[c]) * k;
        o[c] = v;
    }
}

// One row through `steps` in turn, given them composed into one cube. The
// composed cube sees a pixel clamped to 0...1, while each mix in turn keeps
// the pixel's own part beyond it (negative out-of-gamut components,
// headroom): such pixels go through the steps one by one, and so do pixels
// in the cells where the composition strays (composeCubes). `out` may be
// `in`; `fourth`, if given, receives the composed table's fourth channel.
void composedRow(const ColorCube& composed, const std::vector<CubeStep>& steps, const cv::Vec4f* in,
                 cv::Vec4f* out, int w, RowScratch& scratch, float* fourth = nullptr,
                 CubeLookupMode mode = CubeLookupMode::exact) {
    std::vector<std::pair<int, cv::Vec4f>>& outside = scratch.outside;
    outside.clear();
    int c = 0;
#if defined(__SSE2__)
    // Four pixels a test: nearly every pixel of a photo is inside.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const auto insideMask = [&](int i) {
        const __m128 v = _mm_loadu_ps(&in[i][0]);
        return _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, one));
    };
    for (; c + 4 <= w; c += 4) {
        const __m128 all = _mm_and_ps(_mm_and_ps(insideMask(c), insideMask(c + 1)),
                                      _mm_and_ps(insideMask(c + 2), insideMask(c + 3)));
        if ((_mm_movemask_ps(all) & 7) == 7) continue;
        for (int i = c; i < c + 4; ++i)
            if ((_mm_movemask_ps(insideMask(i)) & 7) != 7) outside.emplace_back(i, in[i]);
    }
#endif
    for (; c < w; ++c) {
        const cv::Vec4f& p = in[c];
#if defined(__SSE2__)
        // All three colour components at once; NaN counts as outside.
        const __m128 v = _mm_loadu_ps(&p[0]);
        const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, _mm_setzero_ps()), _mm_cmple_ps(v, _mm_set1_ps(1.0f))));
        if ((inside & 7) != 7) outside.emplace_back(c, p);
#else
        if (!(p[0] >= 0.0f && p[0] <= 1.0f && p[1] >= 0.0f && p[1] <= 1.0f && p[2] >= 0.0f && p[2] <= 1.0f))
            outside.emplace_back(c, p);
#endif
    }
    // The lookup finds each pixel's cell anyway, so it reports the pixels in
    // stepped cells (left as they came in) rather than this loop encoding
    // every pixel a second time to find them.
    std::vector<int>& stepped = scratch.stepped;
    stepped.clear();
    lookupOf(composed, mode)
        .row(in, out, w, fourth, composed.stepCells ? composed.stepCells->data() : nullptr, &stepped);
    const auto inTurn = [&](cv::Vec4f x) {
        for (const CubeStep& step : steps) {
            const cv::Vec4f v = ColorCubeLookup(step.cube.floats(), step.cube.size)(x);
            if (step.amount == 1.0f) x = v;
            else if (step.amount != 0.0f) x += (v - x) * step.amount;
        }
        return x;
    };
    for (const int c : stepped) {
        const cv::Vec4f x = out[c];
        // Pixels outside 0...1 are in `outside` already.
        if (x[0] >= 0.0f && x[0] <= 1.0f && x[1] >= 0.0f && x[1] <= 1.0f && x[2] >= 0.0f && x[2] <= 1.0f)
            out[c] = inTurn(x);
    }
    for (const auto& [c, x] : outside) out[c] = inTurn(x);
}

// Row r of a CV_16U matrix shared by the workers of a pass, each writing
// its own rows.
uint16_t* packedRow(const cv::Mat& m, int r) { return reinterpret_cast<uint16_t*>(m.data + size_t(r) * m.step); }

auto weightReads(const WeightCube& cube, const cv::Mat& rows) {
    return [cube, rows](int r, const cv::Vec4f* pixels, RowScratch& scratch) {
        ScalarCubeLookup(cube.floats(), cube.size).row(pixels, scratch.weights.data(), rows.cols);
        packGrainWeights(scratch.weights.data(), packedRow(rows, r), rows.cols);
    };
}

float mixAmount(double amount, bool masked) {
    // Dissolve clamps the amount; the mask path scales the mask first and
    // clamps the product.
    return masked ? float(amount) : float(std::clamp(std::isfinite(amount) ? amount : 0.0, 0.0, 1.0));
}

} // namespace

RowScratch::RowScratch(int width)
    : looked(static_cast<size_t>(width)), mask(static_cast<size_t>(width)), weights(static_cast<size_t>(width)) {}

Image applyCubeMixed(const ColorCube& cube, const Image& image, double amount, const Image* mask) {
    if (mask && mask->extent() != image.extent()) {
        Image m = colorMatrix(*mask, ColorMatrix::scaleRGB(float(amount)));
        return blendWithMask(applyCube(cube, image), image, m);
    }
    if (cube.empty() || image.empty()) return image.clone();
    const int w = image.width();
    Image out(w, image.height(), image.extent().x, image.extent().y);
    const ColorCubeLookup lookup(cube.floats(), cube.size);
    const float a = mixAmount(amount, mask != nullptr);
    parallelForRange(0, image.height(), [&](int from, int to) {
        RowScratch scratch(w);
        for (int r = from; r < to; ++r) {
            if (mask) {
                const auto* p = reinterpret_cast<const cv::Vec4f*>(mask->row(r));
                for (int c = 0; c < w; ++c) scratch.mask[size_t(c)] = p[c][0];
            }
            mixRow(lookup, reinterpret_cast<const cv::Vec4f*>(image.row(r)), reinterpret_cast<cv::Vec4f*>(out.row(r)),
                   w, a, mask ? scratch.mask.data() : nullptr, scratch.looked.data());
        }
    });
    return out;
}

Image applyCubeSteps(const std::vector<CubeStep>& steps, const Image& image) {
    const ColorCube composed = composeCubes(steps);
    if (composed.empty() || image.empty()) return image.clone();
    Image out = image.clone();
    parallelForRange(0, out.height(), [&](int from, int to) {
        RowScratch scratch(out.width());
        for (int r = from; r < to; ++r) {
            auto* row = reinterpret_cast<cv::Vec4f*>(out.row(r));
            composedRow(composed, steps, row, row, out.width(), scratch);
        }
    });
    return out;
}

void RenderState::deferCube(const ColorCube& cube) {
    if (cube.empty()) return;
    colourRun.push_back({cube, 1.0f});
}

void RenderState::deferCubeMixed(const ColorCube& cube, double amount, MaskRows maskRows) {
    if (cube.empty()) return;
    const float a = mixAmount(amount, bool(maskRows));
    if (!maskRows) {
        colourRun.push_back({cube, a});
        return;
    }
    defer([cube, a, maskRows = std::move(maskRows), how = cubeLookup](int r, cv::Vec4f* pixels,
                                                                          RowScratch& scratch) {
        const int w = int(scratch.looked.size());
        maskRows(r, scratch.mask.data());
        mixRow(lookupOf(cube, how), pixels, pixels, w, a, scratch.mask.data(),
               scratch.looked.data());
    });
}

void RenderState::deferWeights(const WeightCube& cube, cv::Mat rows) {
    // Only a run that becomes the pass's first step looks up the pixels the
    // weights are read from.
    if (pending.empty() && !colourRun.empty() && !weighing) {
        weighing = Weighing{cube, std::move(rows)};
        return;
    }
    reads.push_back(weightReads(cube, rows));
}

void RenderState::defer(RowStep step) {
    endColourRun();
    pending.push_back([step = std::move(step)](int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch& scratch) {
        if (in != out) std::copy(in, in + scratch.looked.size(), out);
        step(r, out, scratch);
    });
}

void RenderState::deferMap(MapStep step) {
    endColourRun();
    pending.push_back(std::move(step));
}

void RenderState::endColourRun() {
    if (colourRun.empty()) return;
    std::vector<CubeStep> run = std::move(colourRun);
    colourRun.clear();
    std::optional<Weighing> weigh = std::move(weighing);
    weighing.reset();
    ColorCube table = run.size() == 1 ? run.front().cube : renderer.composedCube(run);
    cv::Mat weights;
    if (weigh) {
        if (ColorCube both = withFourthChannel(table, weigh->cube); !both.empty()) {
            table = both;
            weights = weigh->rows;
        } else {
            reads.push_back(weightReads(weigh->cube, weigh->rows));
        }
    }
    // Cube steps read their input row and write their output row, so as the
    // first step of a pass that does not work in place they save copying
    // the source row.
    if (run.size() == 1) {
        pending.push_back([table, amount = run.front().amount, weights, how = cubeLookup](
                              int r, const cv::Vec4f* in, cv::Vec4f* out, RowScratch& scratch) {
            const int w = int(scratch.looked.size());
            const ColorCubeLookup lookup = lookupOf(table, how);
            float* fourth = weights.empty() ? nullptr : scratch.weights.data();
            if (amount == 1.0f) lookup.row(in, out, w, fourth);
            else mixRow(lookup, in, out, w, amount, nullptr, scratch.looked.data(), fourth);
            if (fourth) packGrainWeights(fourth, packedRow(weights, r), w);
        });
        return;
    }
    pending.push_back([table, run, weights, how = cubeLookup](int r, const cv::Vec4f* in, cv::Vec4f* out,
                                                                 RowScratch& scratch) {
        const int w = int(scratch.looked.size());
        float* fourth = weights.empty() ? nullptr : scratch.weights.data();
        composedRow(table, run, in, out, w, scratch, fourth, how);
        if (fourth) packGrainWeights(fourth, packedRow(weights, r), w);
    });
}

void RenderState::alignRows(int rows) { rowAlignment = std::lcm(rowAlignment, std::max(rows, 1)); }

void RenderState::settle() {
    endColourRun();
    const int unit = std::exchange(rowAlignment, 1);
    if (pending.empty() && reads.empty()) return;
    const std::vector<SourceStep> sourceSteps = std::move(reads);
    const std::vector<MapStep> steps = std::move(pending);
    reads.clear();
    pending.clear();
    // Pixels shared with the decode cache or with P are read, never written
    // (a pass of reads alone writes nothing).
    const bool inPlace = steps.empty() || working.isUnique();
    const Image source = working;
    const PixelRect e = source.extent();
    Image out = inPlace ? source : Image(e.width, e.height, e.x, e.y);
    parallelForRange(0, (e.height + unit - 1) / unit, [&](int from, int to) {
        RowScratch scratch(e.width);
        for (int r = from * unit; r < std::min(to * unit, e.height); ++r) {
            const auto* in = reinterpret_cast<const cv::Vec4f*>(source.row(r));
            auto* row = reinterpret_cast<cv::Vec4f*>(out.row(r));
            for (const SourceStep& read : sourceSteps) read(r, in, scratch);
            for (size_t i = 0; i < steps.size(); ++i) steps[i](r, i == 0 ? in : row, row, scratch);
        }
    }, std::max(1, 16 / unit));
    working = out;
}

Image Renderer::process(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                        const PhotoMasks* masks, int cubeSize, std::optional<Uuid> showMask,
                        PreviewOutputs* outputs) {
    if (!source) return {};
    renders_++;
    RenderState s{*this, recipe, *source, masks, cubeSize, showMask};
    if (outputs && outputs->draft) s.cubeLookup = CubeLookupMode::draft;

    s.working = decode(source, recipe, outputs ? draftSize(*source, outputs->draftSide) : std::nullopt);
    return runStages(s, outputs);
}

Image Renderer::runStages(RenderState& s, PreviewOutputs* outputs) {
    if (s.working.extent().isEmpty()) return s.working;
    s.D = s.band ? s.band->decoded : s.working.extent();
    const Size full = s.source.fullSize();
    s.pixelScale = full.width > 0 ? s.D.width / full.width : 1;

    retouchSpotsStage(s);
    cropGeometryStage(s);
    s.E = s.working.extent();
    s.L = std::max(s.frame().width, s.frame().height);
    noiseReductionStage(s);
    whiteBalanceStage(s);
    exposureStage(s);
    highlightsShadowsStage(s);
    if (s.gathered) return {};
    headroomClampStage(s);
    lookContributionsStage(s);
    globalCubeStage(s);
    toneCubeSkinMaskStage(s);
    skinGuardStage(s);
    skinSmoothingStage(s);
    eyeBrighteningStage(s);
    teethWhiteningStage(s);
    maskLayersStage(s);
    // Only the grain may read the clamped image after the mask layers, and
    // usually it has its weights already: a full-size export gives its
    // hundreds of megabytes back here.
    if (!(s.grain > 0) || !s.grainWeights.empty()) s.P = Image();
    lookLayersStage(s);
    lutFileStage(s);
    // The colour steps above run as one pass over the pixels, which also
    // gathers what clarity needs of its result; clarity's sharpening and
    // the texture's luminance make the next, and the texture detail,
    // vignette and grain one more. The blurs in between settle first.
    backgroundBlurStage(s);
    depthBlurStage(s);
    clarityStage(s);
    if (s.gathered) return {};
    textureStage(s);
    vignetteStage(s);
    grainStage(s);
    previewOutputsStage(s, outputs);
    s.settle();
    maskOverlayStage(s);
    Image result = s.toE(s.working);
    if (outputs && outputs->filled) outputs->finish(result);
    return result;
}

bool Renderer::rendersInBands(const EditRecipe& r, const SourceImage& source, const PhotoMasks* masks) {
    if (source.isRAW() || !r.spots.empty() || !bandRegion(r, source)) return false;
    if (r.skinSmooth > 0 || r.backgroundBlur > 0 || r.depthBlur > 0 || r.eyeBrighten > 0 || r.teethWhiten > 0)
        return false;
    // Without a person the skin guard leaves every pixel as it is.
    if (r.skinGuard > 0 && masks && masks->person) return false;
    for (const MaskLayer& layer : r.masks)
        if (layer.enabled && layer.kind != MaskKind::radial && layer.kind != MaskKind::linear) return false;
    return true;
}

std::optional<PixelRect> Renderer::bandRegion(const EditRecipe& r, const SourceImage& source) {
    const PixelRect full{0, 0, int(source.size().width), int(source.size().height)};
    if (!r.crop || r.crop->isIdentity()) return full;
    // A band of such a crop is a band of the photo moved: the whole render
    // crops before every step that reads a neighbourhood, so both see the
    // crop's edges as the picture's.
    const CropSpec& c = *r.crop;
    if (!(c.angle == 0) || c.hasPerspective()) return std::nullopt;
    const PixelRect rect = cropRectangle(c, full);
    if (!(rect.intersection(full) == rect)) return std::nullopt;
    return rect;
}

namespace {

// Frame rows of margin a band needs above and below: what each step with a
// neighbourhood reads around a pixel, at four sigmas of its blurs (the
// pyramid of a wide blur adds up to two of its blocks), summed as the steps
// follow one another, up to the step a run of the bands stops after.
// Highlights and shadows and positive clarity take a wide surround from the
// whole frame (WideNeighbourhoods) and need none then; the grain takes its
// rows of the whole frame's layer.
int bandMargin(const RenderState& s, double strength, const WideNeighbourhoods& wide) {
    const double L = s.L;
    double reach = 4;
    if (strength > 0) {
        const EdgeAwareSmoothing f = Renderer::denoiseFilter(strength, s.pixelScale);
        reach += 4 * (f.smoothSigma + f.edgeSigma + f.maskSigma) + 2;
    }
    const auto blurReach = [](double sigma) { return sigma < 6 ? 4 * sigma + 1 : 4 * sigma + 2 * 64; };
    if (highlightShadowAmounts(s.recipe) && !wide.wideTone) reach += blurReach(highlightShadowRadius(L));
    if (wide.run == WideNeighbourhoods::Run::toneBase) return int(std::ceil(reach));
    if (s.clarity > 0 && !wide.wideClarity) reach += blurReach(clarityRadius(L));
    if (wide.run == WideNeighbourhoods::Run::clarityBase) return int(std::ceil(reach));
    if (s.clarity < 0) reach += blurReach(L * 0.004);
    if (s.texture > 0) reach += blurReach(std::max(L / 2400 * 1.6, 1.0));
    else if (s.texture < 0) reach += blurReach(std::max(L / 2400 * 1.4, 0.6));
    return int(std::ceil(reach));
}

// Band tops fall on whole blocks of the blur pyramids, so a band's blocks
// are the whole frame's.
constexpr int bandAlignment = 64;

} // namespace

bool Renderer::processBands(const EditRecipe& recipe, const std::shared_ptr<SourceImage>& source,
                            const PhotoMasks* masks, int cubeSize, const BandOptions& options,
                            const std::function<void(int top, const Image& rows)>& sink) {
    // The bands render without the analysis: nothing they may hold reads it.
    if (!source || !rendersInBands(recipe, *source, masks)) return false;
    const PixelRect decoded{0, 0, int(source->size().width), int(source->size().height)};
    const PixelRect region = *bandRegion(recipe, *source);
    const int width = region.width, height = region.height;
    if (width <= 0 || height <= 0) return false;
    renders_++;
    const PixelRect frame{0, 0, width, height};
    // The region's top row and left column in the photo's rows.
    const int regionTop = decoded.height - region.maxY(), regionLeft = region.x;
    const bool cropped = !(region == decoded);

    RenderState probe{*this, recipe, *source, nullptr, cubeSize, std::nullopt};
    probe.E = frame;
    probe.L = std::max(width, height);
    const Size full = source->fullSize();
    probe.pixelScale = full.width > 0 ? width / full.width : 1;
    lookContributionsStage(probe);
    WideNeighbourhoods wide;
    wide.wideTone = highlightShadowAmounts(recipe) && SmoothedBaseRows::wide(highlightShadowRadius(probe.L));
    wide.wideClarity = probe.clarity > 0 && UnsharpRows::wide(clarityRadius(probe.L));

    const double strength = noiseStrength(source->isRAW(), recipe.noiseReduction);
    // Whole blocks of the wide blurs' pyramids in every band.
    const int rows = (std::max(1, options.bandRows) + bandAlignment - 1) / bandAlignment * bandAlignment;
    // One run over the bands: each band is decoded with its margin and goes
    // through the stages; the wide surrounds' runs stop at their step.
    const auto run = [&](WideNeighbourhoods::Run what) {
        wide.run = what;
        const int margin = bandMargin(probe, strength, wide);
        for (int top = 0; top < height; top += rows) {
            const int bottom = std::min(height, top + rows);
            const int first = std::max(0, top - margin) / bandAlignment * bandAlignment;
            const int last = std::min(height, bottom + margin);
            FrameBand band{frame, decoded, first, top, bottom, &wide};
            RenderState s{*this, recipe, *source, nullptr, cubeSize, std::nullopt};
            s.band = &band;
            s.working = source->rows(regionTop + first, last - first);
            if (s.working.empty()) return false;
            if (cropped) s.working = s.working.cropped(PixelRect{regionLeft, 0, width, last - first}).clone();
            s.working = s.working.movedTo(0, height - last);
            const Image rendered = runStages(s, nullptr);
            if (what != WideNeighbourhoods::Run::finish) {
                if (!s.gathered) return false;
                continue;
            }
            if (rendered.height() != last - first || rendered.width() != width) return false;
            const cv::Mat kept = rendered.mat().rowRange(top - first, bottom - first);
            sink(top, Image::fromMat(kept, 0, height - bottom));
        }
        return true;
    };
    if (wide.wideTone) {
        if (!run(WideNeighbourhoods::Run::toneBase) || !wide.tone) return false;
        wide.tone->finish();
    }
    // Clarity's blur of a photo with transparency is left to the whole
    // render.
    if (wide.wideClarity) {
        if (!run(WideNeighbourhoods::Run::clarityBase) || !wide.clarity || !wide.clarity->finish()) return false;
    }
    return run(WideNeighbourhoods::Run::finish);
}

} // namespace kesto
