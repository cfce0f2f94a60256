#include "KestoUI/design/KestoFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace kesto::ui::KestoFonts {

namespace {

struct Face {
    QString family;
    QString style;
};

// Face name -> the installed face that carries it, or none when missing.
// Main thread only, like every caller.
QHash<QString, std::optional<Face>>& availability() {
    static QHash<QString, std::optional<Face>> cache;
    return cache;
}

// Files registered so far with their database ids: the font database would
// take a second copy of the same file, which must change nothing. An id whose
// faces have been removed from the database no longer counts.
QHash<QString, int>& registeredFiles() {
    static QHash<QString, int> files;
    return files;
}

bool isRegistered(const QString& file) {
    auto it = registeredFiles().constFind(file);
    return it != registeredFiles().constEnd() && !QFontDatabase::applicationFontFamilies(*it).isEmpty();
}

QString withoutSpaces(QString text) {
    text.remove(QLatin1Char(' '));
    return text;
}

// Font names in the form "Family-Style" the way font files name their faces:
// "Inter Tight" "SemiBold" is InterTight-SemiBold, "Cormorant Garamond"
// "Light Italic" is CormorantGaramond-LightItalic.
std::optional<Face> lookUp(const QString& faceName) {
    const int dash = faceName.indexOf(QLatin1Char('-'));
    if (dash <= 0) return std::nullopt;
    const QString familyPart = faceName.left(dash);
    const QString stylePart = faceName.mid(dash + 1);
    for (const QString& family : QFontDatabase::families()) {
        if (withoutSpaces(family).compare(familyPart, Qt::CaseInsensitive) != 0) continue;
        for (const QString& style : QFontDatabase::styles(family))
            if (withoutSpaces(style).compare(stylePart, Qt::CaseInsensitive) == 0) return Face{family, style};
    }
    return std::nullopt;
}

std::optional<Face> face(const QString& faceName) {
    auto& cache = availability();
    auto it = cache.find(faceName);
    if (it == cache.end()) it = cache.insert(faceName, lookUp(faceName));
    return *it;
}

QFont installed(const Face& f, double size) {
    QFont font = QFontDatabase::font(f.family, f.style, 12);
    return sized(font, size);
}

double screenDpi() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->logicalDotsPerInchY();
    return 96.0;
}

enum class WeightClass { light, regular, medium, semibold, other };

WeightClass weightClass(QFont::Weight weight) {
    switch (weight) {
    case QFont::Thin:
    case QFont::ExtraLight:
    case QFont::Light: return WeightClass::light;
    case QFont::Normal: return WeightClass::regular;
    case QFont::Medium: return WeightClass::medium;
    case QFont::DemiBold:
    case QFont::Bold:
    case QFont::ExtraBold:
    case QFont::Black: return WeightClass::semibold;
    }
    return WeightClass::other;
}

QString displayWeightWord(QFont::Weight weight) {
    switch (weightClass(weight)) {
    case WeightClass::light: return QStringLiteral("Light");
    case WeightClass::regular: return QStringLiteral("Regular");
    case WeightClass::medium: return QStringLiteral("Medium");
    case WeightClass::semibold: return QStringLiteral("SemiBold");
    case WeightClass::other: break;
    }
    return QStringLiteral("Medium");
}

} // namespace

std::filesystem::path resourcesFolder() {
    const char* resources = std::getenv("ORVANE_RESOURCES");
    return resources && *resources ? std::filesystem::path(resources) : std::filesystem::path(ORVANE_RESOURCES_DIR);
}

void registerFonts() { registerFontsIn(resourcesFolder() / "Fonts"); }

int registerFontsIn(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    int added = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (extension != ".ttf" && extension != ".otf") continue;
        const QString file = QString::fromStdString(it->path().string());
        if (isRegistered(file)) continue;
        QFile reader(file);
        if (!reader.open(QIODevice::ReadOnly)) continue;
        QByteArray bytes = reader.readAll();
        withoutContextualAlternates(bytes);
        withLiningFigures(bytes);
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id < 0) continue;
        registeredFiles().insert(file, id);
        ++added;
    }
    availability().clear();
    return added;
}

namespace {

// Where the GSUB feature records of a font are (offset of the first record's
// tag, and their count), or none when the bytes are no such font or its
// tables do not fit.
std::optional<std::pair<qsizetype, qint64>> substitutionFeatures(const QByteArray& font) {
    const auto size = qsizetype(font.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(font.constData());
    const auto u16 = [&](qsizetype at) { return quint32(bytes[at] << 8 | bytes[at + 1]); };
    const auto u32 = [&](qsizetype at) { return u16(at) << 16 | u16(at + 2); };
    const auto fits = [&](qint64 at, qint64 length) { return at >= 0 && length >= 0 && at + length <= size; };
    if (!fits(0, 12)) return std::nullopt;
    const quint32 version = u32(0);
    if (version != 0x00010000u && version != 0x4F54544Fu /* OTTO */ && version != 0x74727565u /* true */)
        return std::nullopt;
    const qint64 tables = u16(4);
    if (!fits(12, tables * 16)) return std::nullopt;
    for (qint64 i = 0; i < tables; ++i) {
        const qsizetype record = 12 + qsizetype(i) * 16;
        if (std::memcmp(bytes + record, "GSUB", 4) != 0) continue;
        const qint64 gsub = u32(record + 8), length = u32(record + 12);
        if (!fits(gsub, length) || length < 10) return std::nullopt;
        const qint64 list = gsub + u16(gsub + 6);
        if (!fits(list, 2)) return std::nullopt;
        const qint64 count = u16(list);
        if (!fits(list + 2, count * 6)) return std::nullopt;
        return std::pair{qsizetype(list + 2), count};
    }
    return std::nullopt;
}

// Gives every feature tagged `from` the tag `to`; returns how many.
int renameFeature(QByteArray& font, const char* from, const char* to) {
    const auto features = substitutionFeatures(font);
    if (!features) return 0;
    int renamed = 0;
    for (qint64 f = 0; f < features->second; ++f) {
        char* tag = font.data() + features->first + f * 6;
        if (std::memcmp(tag, from, 4) != 0) continue;
        std::memcpy(tag, to, 4);
        ++renamed;
    }
    return renamed;
}

bool hasFeature(const QByteArray& font, const char* tag) {
    const auto features = substitutionFeatures(font);
    if (!features) return false;
    for (qint64 f = 0; f < features->second; ++f)
        if (std::memcmp(font.constData() + features->first + f * 6, tag, 4) == 0) return true;
    return false;
}

} // namespace

int withLiningFigures(QByteArray& font) {
    // "rclt" (required contextual alternates) is one of the features every
    // shaper applies to horizontal text; a font that has its own keeps it.
    // Shapers look a language system's features up one by one, so the
    // record need not sort among the others.
    if (hasFeature(font, "rclt")) return 0;
    return renameFeature(font, "lnum", "rclt");
}

int withoutContextualAlternates(QByteArray& font) {
    // "calx" sorts where "calt" did, between "c2sc" and "case", so the list
    // stays in the tag order shapers may search it by.
    return renameFeature(font, "calt", "calx");
}

bool isAvailable(const QString& faceName) { return face(faceName).has_value(); }

QString uiName(QFont::Weight weight) {
    switch (weightClass(weight)) {
    case WeightClass::light: return QStringLiteral("InterTight-Light");
    case WeightClass::medium: return QStringLiteral("InterTight-Medium");
    case WeightClass::semibold: return QStringLiteral("InterTight-SemiBold");
    case WeightClass::regular:
    case WeightClass::other: break;
    }
    return QStringLiteral("InterTight-Regular");
}

QString displayName(bool italic, QFont::Weight weight) {
    const QString word = displayWeightWord(weight);
    if (!italic) return QStringLiteral("CormorantGaramond-") + word;
    if (word == QLatin1String("Regular")) return QStringLiteral("CormorantGaramond-Italic");
    return QStringLiteral("CormorantGaramond-") + word + QStringLiteral("Italic");
}

QFont ui(double size, QFont::Weight weight) {
    if (auto f = face(uiName(weight))) return installed(*f, size);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(weight);
    font.setItalic(false);
    return sized(font, size);
}

QFont display(double size, QFont::Weight weight) {
    if (auto f = face(displayName(false, weight))) return installed(*f, size);
    QFont font(QStringLiteral("serif"));
    font.setStyleHint(QFont::Serif);
    font.setWeight(weight == QFont::Medium ? QFont::Normal : weight);
    return sized(font, size * 0.92);
}

QFont displayItalic(double size, QFont::Weight weight) {
    if (auto f = face(displayName(true, weight))) return installed(*f, size);
    QFont font = display(size, weight);
    font.setItalic(true);
    return font;
}

QFont sized(QFont font, double size) {
    font.setPointSizeF(std::max(size, 0.1) * 72.0 / screenDpi());
    return font;
}

double designSize(const QFont& font) { return font.pointSizeF() * screenDpi() / 72.0; }

} // namespace kesto::ui::KestoFonts
