#include "KestoCore/recipe/RecipeJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesto {

namespace {

// Looks nest inside looks; a document built in memory rather than parsed
// (parsing already limits depth) must not be able to run the decoder's
// recursion out of stack. Deeper looks read as failed, i.e. the default.
constexpr int maxLookNesting = 64;

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<double> number(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value ? finiteNumber(*value) : std::nullopt;
}

std::optional<bool> flag(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<Uuid> identifier(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return Uuid::parse(value->get_ref<const std::string&>());
}

std::optional<int64_t> integer(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction or exponent still reads as
        // an integer; anything outside int64 does not.
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

// Strict list: every element must decode, or the whole list fails.
// Elements past `limit` are dropped unread.
template <class T, class Decode>
std::optional<std::vector<T>> strictList(const Json* array, Decode decode,
                                         size_t limit = std::numeric_limits<size_t>::max()) {
    if (!array || !array->is_array()) return std::nullopt;
    std::vector<T> list;
    list.reserve(std::min(array->size(), limit));
    for (const Json& element : *array) {
        if (list.size() == limit) break;
        auto item = decode(element);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
    }
    return list;
}

Json pointsToJson(const std::vector<CurvePoint>& points) {
    Json array = Json::array();
    for (const auto& p : points) array.push_back(toJson(p));
    return array;
}

std::optional<std::vector<CurvePoint>> pointsFromJson(const Json* array, size_t limit) {
    return strictList<CurvePoint>(array, [](const Json& j) { return fromJson<CurvePoint>(j); }, limit);
}

std::optional<EditRecipe> decodeRecipe(const Json& json, int nesting);

std::optional<LookLayer> decodeLookLayer(const Json& json, int nesting) {
    if (!json.is_object()) return std::nullopt;
    std::string name = text(json, "name").value_or("Look");
    const double amount = number(json, "amount").value_or(100);
    std::optional<EditRecipe> recipe;
    if (const Json* value = member(json, "recipe"); value && nesting < maxLookNesting)
        recipe = decodeRecipe(*value, nesting + 1);
    return LookLayer(std::move(name), recipe ? *recipe : EditRecipe(), amount);
}

std::optional<EditRecipe> decodeRecipe(const Json& json, int nesting) {
    if (!json.is_object()) return std::nullopt;
    EditRecipe r;
    using K = EditRecipe::CodingKeys;

    auto readDouble = [&](const char* key, double& field) {
        if (auto v = number(json, key)) field = *v;
    };

    for (K key : EditRecipe::allCodingKeys()) {
        const std::string keyText(EditRecipe::rawValue(key));
        const char* k = keyText.c_str();
        const Json* value = member(json, k);
        if (!value) continue;
        switch (key) {
        case K::version:
            if (auto v = integer(*value)) r.version = *v;
            break;
        case K::exposure: readDouble(k, r.exposure); break;
        case K::contrast: readDouble(k, r.contrast); break;
        case K::highlights: readDouble(k, r.highlights); break;
        case K::shadows: readDouble(k, r.shadows); break;
        case K::whites: readDouble(k, r.whites); break;
        case K::blacks: readDouble(k, r.blacks); break;
        case K::temperature: readDouble(k, r.temperature); break;
        case K::tint: readDouble(k, r.tint); break;
        case K::curve:
            // One bad channel resets all four.
            if (auto v = fromJson<ToneCurve>(*value)) r.curve = std::move(*v);
            break;
        case K::hsl: {
            auto bands = strictList<HSLBand>(value, [](const Json& j) { return fromJson<HSLBand>(j); });
            r.hsl = bands ? std::move(*bands) : std::vector<HSLBand>();
            break;
        }
        case K::gradeShadows:
            if (auto v = fromJson<GradeWheel>(*value)) r.gradeShadows = *v;
            break;
        case K::gradeMidtones:
            if (auto v = fromJson<GradeWheel>(*value)) r.gradeMidtones = *v;
            break;
        case K::gradeHighlights:
            if (auto v = fromJson<GradeWheel>(*value)) r.gradeHighlights = *v;
            break;
        case K::gradeBalance: readDouble(k, r.gradeBalance); break;
        case K::vibrance: readDouble(k, r.vibrance); break;
        case K::saturation: readDouble(k, r.saturation); break;
        case K::richness: readDouble(k, r.richness); break;
        case K::clarity: readDouble(k, r.clarity); break;
        case K::texture: readDouble(k, r.texture); break;
        case K::grain: readDouble(k, r.grain); break;
        case K::grainSize: readDouble(k, r.grainSize); break;
        case K::vignette: readDouble(k, r.vignette); break;
        case K::skinGuard: readDouble(k, r.skinGuard); break;
        case K::masks:
            // One layer that fails empties the whole list.
            if (auto v = strictList<MaskLayer>(value, [](const Json& j) { return fromJson<MaskLayer>(j); },
                                               maxMaskLayers))
                r.masks = std::move(*v);
            break;
        case K::lutPath:
            if (value->is_string()) r.lutPath = value->get<std::string>();
            break;
        case K::lutAmount: readDouble(k, r.lutAmount); break;
        case K::look:
            if (nesting < maxLookNesting) r.look = decodeLookLayer(*value, nesting);
            break;
        case K::crop: r.crop = fromJson<CropSpec>(*value); break;
        case K::spots:
            if (auto v = strictList<RetouchSpot>(value, [](const Json& j) { return fromJson<RetouchSpot>(j); },
                                                 maxRetouchSpots))
                r.spots = std::move(*v);
            break;
        case K::skinSmooth: readDouble(k, r.skinSmooth); break;
        case K::backgroundBlur: readDouble(k, r.backgroundBlur); break;
        case K::noiseReduction: readDouble(k, r.noiseReduction); break;
        case K::colorNoiseReduction: readDouble(k, r.colorNoiseReduction); break;
        case K::lensCorrection:
            if (auto v = flag(json, k)) r.lensCorrection = *v;
            break;
        case K::eyeBrighten: readDouble(k, r.eyeBrighten); break;
        case K::teethWhiten: readDouble(k, r.teethWhiten); break;
        case K::depthBlur: readDouble(k, r.depthBlur); break;
        case K::depthFocus: readDouble(k, r.depthFocus); break;
        }
    }
    // The colour mixer always reads eight bands: pad a short list, cut a long one.
    r.hsl.resize(8);
    return r;
}

} // namespace

// MARK: Encoding

Json toJson(const CurvePoint& v) { return Json{{"x", v.x}, {"y", v.y}}; }

Json toJson(const ToneCurve& v) {
    return Json{{"master", pointsToJson(v.master)},
                {"red", pointsToJson(v.red)},
                {"green", pointsToJson(v.green)},
                {"blue", pointsToJson(v.blue)}};
}

Json toJson(const HSLBand& v) { return Json{{"hue", v.hue}, {"saturation", v.saturation}, {"luminance", v.luminance}}; }

Json toJson(ColorBand v) { return rawValue(v); }

Json toJson(const GradeWheel& v) { return Json{{"hue", v.hue}, {"amount", v.amount}, {"luminance", v.luminance}}; }

Json toJson(MaskKind v) { return std::string(rawValue(v)); }

Json toJson(const BrushStroke& v) {
    return Json{{"points", pointsToJson(v.points)}, {"radius", v.radius}, {"flow", v.flow}, {"erase", v.erase}};
}

Json toJson(const MaskLayer& v) {
    Json strokes = Json::array();
    for (const auto& s : v.strokes) strokes.push_back(toJson(s));
    return Json{{"id", v.id.string()},
                {"kind", toJson(v.kind)},
                {"enabled", v.enabled},
                {"invert", v.invert},
                {"feather", v.feather},
                {"amount", v.amount},
                {"exposure", v.exposure},
                {"contrast", v.contrast},
                {"temperature", v.temperature},
                {"saturation", v.saturation},
                {"richness", v.richness},
                {"cx", v.cx},
                {"cy", v.cy},
                {"rx", v.rx},
                {"ry", v.ry},
                {"sx", v.sx},
                {"sy", v.sy},
                {"ex", v.ex},
                {"ey", v.ey},
                {"strokes", std::move(strokes)},
                {"brushSize", v.brushSize},
                {"brushFlow", v.brushFlow}};
}

Json toJson(const RetouchSpot& v) {
    return Json{{"id", v.id.string()}, {"x", v.x},   {"y", v.y},      {"sx", v.sx},
                {"sy", v.sy},          {"r", v.r},   {"heal", v.heal}};
}

Json toJson(CropAspect v) { return std::string(rawValue(v)); }

Json toJson(const CropSpec& v) {
    return Json{{"x", v.x},         {"y", v.y},          {"w", v.w},
                {"h", v.h},         {"angle", v.angle},  {"aspect", toJson(v.aspect)},
                {"vertical", v.vertical}, {"horizontal", v.horizontal}};
}

Json toJson(const LookLayer& v) {
    return Json{{"name", v.name}, {"amount", v.amount}, {"recipe", toJson(v.recipe())}};
}

Json toJson(RecipeGroup v) { return std::string(rawValue(v)); }

Json toJson(const EditRecipe& r) {
    Json json = Json::object();
    auto list = [](const auto& items) {
        Json array = Json::array();
        for (const auto& item : items) array.push_back(toJson(item));
        return array;
    };
    json["version"] = r.version;
    json["exposure"] = r.exposure;
    json["contrast"] = r.contrast;
    json["highlights"] = r.highlights;
    json["shadows"] = r.shadows;
    json["whites"] = r.whites;
    json["blacks"] = r.blacks;
    json["temperature"] = r.temperature;
    json["tint"] = r.tint;
    json["curve"] = toJson(r.curve);
    json["hsl"] = list(r.hsl);
    json["gradeShadows"] = toJson(r.gradeShadows);
    json["gradeMidtones"] = toJson(r.gradeMidtones);
    json["gradeHighlights"] = toJson(r.gradeHighlights);
    json["gradeBalance"] = r.gradeBalance;
    json["vibrance"] = r.vibrance;
    json["saturation"] = r.saturation;
    json["richness"] = r.richness;
    json["clarity"] = r.clarity;
    json["texture"] = r.texture;
    json["grain"] = r.grain;
    json["grainSize"] = r.grainSize;
    json["vignette"] = r.vignette;
    json["skinGuard"] = r.skinGuard;
    json["masks"] = list(r.masks);
    if (r.lutPath) json["lutPath"] = *r.lutPath;
    json["lutAmount"] = r.lutAmount;
    if (r.look) json["look"] = toJson(*r.look);
    if (r.crop) json["crop"] = toJson(*r.crop);
    json["spots"] = list(r.spots);
    json["skinSmooth"] = r.skinSmooth;
    json["backgroundBlur"] = r.backgroundBlur;
    json["noiseReduction"] = r.noiseReduction;
    json["colorNoiseReduction"] = r.colorNoiseReduction;
    json["lensCorrection"] = r.lensCorrection;
    json["eyeBrighten"] = r.eyeBrighten;
    json["teethWhiten"] = r.teethWhiten;
    json["depthBlur"] = r.depthBlur;
    json["depthFocus"] = r.depthFocus;
    return json;
}

Json toJson(const NamedVersion& v) {
    return Json{{"id", v.id.string()}, {"name", v.name}, {"date", v.date}, {"recipe", toJson(v.recipe)}};
}

// MARK: Strict decoding

template <>
std::optional<CurvePoint> fromJson<CurvePoint>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto x = number(json, "x"), y = number(json, "y");
    if (!x || !y) return std::nullopt;
    return CurvePoint(*x, *y);
}

template <>
std::optional<ToneCurve> fromJson<ToneCurve>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto master = pointsFromJson(member(json, "master"), maxCurvePoints);
    auto red = pointsFromJson(member(json, "red"), maxCurvePoints);
    auto green = pointsFromJson(member(json, "green"), maxCurvePoints);
    auto blue = pointsFromJson(member(json, "blue"), maxCurvePoints);
    if (!master || !red || !green || !blue) return std::nullopt;
    ToneCurve curve;
    curve.master = std::move(*master);
    curve.red = std::move(*red);
    curve.green = std::move(*green);
    curve.blue = std::move(*blue);
    return curve;
}

template <>
std::optional<HSLBand> fromJson<HSLBand>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto hue = number(json, "hue"), saturation = number(json, "saturation"), luminance = number(json, "luminance");
    if (!hue || !saturation || !luminance) return std::nullopt;
    return HSLBand(*hue, *saturation, *luminance);
}

template <>
std::optional<ColorBand> fromJson<ColorBand>(const Json& json) {
    auto raw = integer(json);
    return raw ? colorBandFromRawValue(*raw) : std::nullopt;
}

template <>
std::optional<GradeWheel> fromJson<GradeWheel>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto hue = number(json, "hue"), amount = number(json, "amount"), luminance = number(json, "luminance");
    if (!hue || !amount || !luminance) return std::nullopt;
    return GradeWheel(*hue, *amount, *luminance);
}

template <>
std::optional<MaskKind> fromJson<MaskKind>(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return maskKindFromRawValue(json.get_ref<const std::string&>());
}

template <>
std::optional<BrushStroke> fromJson<BrushStroke>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto points = pointsFromJson(member(json, "points"), maxStrokePoints);
    auto radius = number(json, "radius"), flow = number(json, "flow");
    auto erase = flag(json, "erase");
    if (!points || !radius || !flow || !erase) return std::nullopt;
    return BrushStroke(std::move(*points), *radius, *flow, *erase);
}

template <>
std::optional<RetouchSpot> fromJson<RetouchSpot>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = identifier(json, "id");
    auto x = number(json, "x"), y = number(json, "y"), sx = number(json, "sx"), sy = number(json, "sy"),
         r = number(json, "r");
    auto heal = flag(json, "heal");
    if (!id || !x || !y || !sx || !sy || !r || !heal) return std::nullopt;
    RetouchSpot spot(*x, *y, *sx, *sy, *r, *heal);
    spot.id = *id;
    return spot;
}

template <>
std::optional<CropAspect> fromJson<CropAspect>(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return cropAspectFromRawValue(json.get_ref<const std::string&>());
}

template <>
std::optional<RecipeGroup> fromJson<RecipeGroup>(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return recipeGroupFromRawValue(json.get_ref<const std::string&>());
}

// MARK: Lenient decoding

template <>
std::optional<MaskLayer> fromJson<MaskLayer>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const Json* kindValue = member(json, "kind");
    auto kind = kindValue ? fromJson<MaskKind>(*kindValue) : std::nullopt;
    if (!kind) return std::nullopt;
    MaskLayer layer(*kind);
    if (auto id = identifier(json, "id")) layer.id = *id;
    auto readFlag = [&](const char* key, bool& field) {
        if (auto v = flag(json, key)) field = *v;
    };
    auto readDouble = [&](const char* key, double& field) {
        if (auto v = number(json, key)) field = *v;
    };
    readFlag("enabled", layer.enabled);
    readFlag("invert", layer.invert);
    readDouble("feather", layer.feather);
    readDouble("amount", layer.amount);
    readDouble("exposure", layer.exposure);
    readDouble("contrast", layer.contrast);
    readDouble("temperature", layer.temperature);
    readDouble("saturation", layer.saturation);
    readDouble("richness", layer.richness);
    readDouble("cx", layer.cx);
    readDouble("cy", layer.cy);
    readDouble("rx", layer.rx);
    readDouble("ry", layer.ry);
    readDouble("sx", layer.sx);
    readDouble("sy", layer.sy);
    readDouble("ex", layer.ex);
    readDouble("ey", layer.ey);
    // One stroke that fails drops them all; the rest of the layer still loads.
    if (auto strokes = strictList<BrushStroke>(
            member(json, "strokes"), [](const Json& j) { return fromJson<BrushStroke>(j); }, maxBrushStrokes)) {
        // Whole strokes past the layer's share of points are dropped.
        size_t points = 0, kept = 0;
        while (kept < strokes->size() && points + (*strokes)[kept].points.size() <= maxLayerPoints)
            points += (*strokes)[kept++].points.size();
        strokes->erase(strokes->begin() + std::ptrdiff_t(kept), strokes->end());
        layer.strokes = std::move(*strokes);
    }
    readDouble("brushSize", layer.brushSize);
    readDouble("brushFlow", layer.brushFlow);
    return layer;
}

template <>
std::optional<CropSpec> fromJson<CropSpec>(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    CropSpec crop;
    auto readDouble = [&](const char* key, double& field) {
        if (auto v = number(json, key)) field = *v;
    };
    readDouble("x", crop.x);
    readDouble("y", crop.y);
    readDouble("w", crop.w);
    readDouble("h", crop.h);
    readDouble("angle", crop.angle);
    if (const Json* aspect = member(json, "aspect"))
        crop.aspect = fromJson<CropAspect>(*aspect).value_or(CropAspect::original);
    readDouble("vertical", crop.vertical);
    readDouble("horizontal", crop.horizontal);
    return crop;
}

template <>
std::optional<LookLayer> fromJson<LookLayer>(const Json& json) {
    try {
        return decodeLookLayer(json, 0);
    } catch (...) {
        return std::nullopt;
    }
}

template <>
std::optional<EditRecipe> fromJson<EditRecipe>(const Json& json) {
    try {
        return decodeRecipe(json, 0);
    } catch (...) {
        // Only allocation failure can land here; a recipe nobody can read is
        // reported like any other undecodable one.
        return std::nullopt;
    }
}

template <>
std::optional<NamedVersion> fromJson<NamedVersion>(const Json& json) {
    try {
        if (!json.is_object()) return std::nullopt;
        auto id = identifier(json, "id");
        auto name = text(json, "name");
        auto date = number(json, "date");
        const Json* recipeValue = member(json, "recipe");
        auto recipe = recipeValue ? decodeRecipe(*recipeValue, 0) : std::nullopt;
        if (!id || !name || !date || !recipe) return std::nullopt;
        NamedVersion version(std::move(*name), std::move(*recipe));
        version.id = *id;
        version.date = *date;
        return version;
    } catch (...) {
        return std::nullopt;
    }
}

// MARK: Files

std::optional<EditRecipe> decodeRecipe(std::string_view bytes) {
    auto json = parseJson(bytes, maxRecipeJsonDepth);
    if (!json) return std::nullopt;
    return fromJson<EditRecipe>(*json);
}

std::string encodeRecipe(const EditRecipe& recipe) {
    // Names and paths that are not valid UTF-8 (a Linux path is only bytes)
    // are written with replacement characters rather than failing the save.
    return toJson(recipe).dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace kesto
