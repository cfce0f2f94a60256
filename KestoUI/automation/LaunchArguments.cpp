/*
 * Turns the raw bytes of the command line into Qt strings and back again, takes out the options Qt
 * reads for itself, and looks up switches and their values in what is left. argumentFromBytes()
 * and pathFromArgument() are two halves of one encoding, so a change to the escape range in one
 * must be made in the other. The list given to setProgramArguments() is held once for the whole
 * process and without a lock, so it has to be set before other threads read it.
 */
#include "KestoUI/automation/LaunchArguments.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <iterator>
#include <optional>

namespace kesto::ui {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
size_t wellFormedLength(std::string_view bytes, size_t at, char32_t& code) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length = 0;
    // These bounds hold for the second byte only; later bytes may be anything from 0x80 to 0xBF.
    // ED A0 80 would give U+D800, and is refused because A0 is above the 9F that an ED lead
    // allows.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as malformed, and the check keeps the loop
    // from reading past the view.
    if (at + length > bytes.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        // Each further byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = U+00E9. After
        // a return of 0, `code` may hold a partial value and must not be used.
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

// Empty until a list is set, so a list that was set but has no elements can still be told from
// none.
std::optional<QStringList>& storedProgramArguments() {
    static std::optional<QStringList> stored;
    return stored;
}

} // namespace

QString argumentFromBytes(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (size_t at = 0; at < bytes.size();) {
        char32_t code = 0;
        if (const size_t length = wellFormedLength(bytes, at, code)) {
            // Appended as it is: QString::fromUcs4() reads a U+FEFF it starts
            // with as a byte-order mark and drops it.
            if (QChar::requiresSurrogates(code)) {
                text += QChar(QChar::highSurrogate(code));
                text += QChar(QChar::lowSurrogate(code));
            } else {
                text += QChar(char16_t(code));
            }
            at += length;
        } else {
            // Only bytes from 0x80 up get here, since ASCII is always well formed, so the result
            // lies in U+DC80 to U+DCFF. Moving on by a single byte lets the next one start a
            // sequence of its own: E2 82 41 becomes U+DCE2, U+DC82 and "A".
            text += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[at])));
            ++at;
        }
    }
    return text;
}

std::filesystem::path pathFromArgument(const QString& argument) {
    std::string bytes;
    bytes.reserve(size_t(argument.size()));
    // Encodes one code point as UTF-8: U+20AC becomes E2 82 AC.
    const auto append = [&](char32_t code) {
        if (code < 0x80) {
            bytes += char(code);
        } else if (code < 0x800) {
            bytes += char(0xC0 | (code >> 6));
            bytes += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            bytes += char(0xE0 | (code >> 12));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        } else {
            bytes += char(0xF0 | (code >> 18));
            bytes += char(0x80 | ((code >> 12) & 0x3F));
            bytes += char(0x80 | ((code >> 6) & 0x3F));
            bytes += char(0x80 | (code & 0x3F));
        }
    };
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument[i].unicode();
        // Real pairs must be tried before the escapes, because their low half can fall in the same
        // range: U+1F480 is D83D DC80, and its DC80 is no escaped byte.
        if (QChar::isHighSurrogate(unit) && i + 1 < argument.size() && argument[i + 1].isLowSurrogate()) {
            append(QChar::surrogateToUcs4(unit, argument[i + 1].unicode()));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += char(unit - 0xDC00);
        } else if (QChar::isSurrogate(unit)) {
            // Any other lone surrogate is not one of argumentFromBytes()'s escapes and has no
            // UTF-8 form, so the replacement character stands in for it.
            append(0xFFFD);
        } else {
            append(unit);
        }
    }
    return std::filesystem::path(std::move(bytes));
}

QStringList argumentsFromCommandLine(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; ++i) arguments << argumentFromBytes(argv[i]);
    return arguments;
}

void setProgramArguments(QStringList arguments) { storedProgramArguments() = std::move(arguments); }

QStringList programArguments() {
    // Tests whether a list was set, not whether it has elements: an empty one is returned as it
    // is.
    if (storedProgramArguments()) return *storedProgramArguments();
    return QCoreApplication::arguments();
}

LaunchArguments LaunchArguments::fromCommandLine(const QStringList& withProgram) {
    // An empty list gives an empty result here, so a missing program path does no harm.
    return LaunchArguments(withProgram.mid(1));
}

bool LaunchArguments::isScripted() const {
    for (const QString& argument : arguments_)
        if (isSwitch(argument)) return true;
    return false;
}

QStringList LaunchArguments::argumentValues(const QString& name) const {
    const qsizetype at = arguments_.indexOf(name);
    QStringList values;
    // An absent switch and one without values both give an empty list; hasArgument() tells them
    // apart.
    if (at < 0) return values;
    for (qsizetype i = at + 1; i < arguments_.size() && !isSwitch(arguments_[i]); ++i) values.append(arguments_[i]);
    return values;
}

std::optional<QString> LaunchArguments::firstArgumentValue(const QString& name) const {
    const qsizetype at = arguments_.indexOf(name);
    // Looks at the first occurrence only: in "--look --look a" the first is followed by a switch,
    // so there is no value.
    if (at < 0 || at + 1 >= arguments_.size() || isSwitch(arguments_[at + 1])) return std::nullopt;
    return arguments_[at + 1];
}

bool LaunchArguments::hasArgument(const QString& name) const { return arguments_.contains(name); }

namespace {

enum class Takes {
    nothing,
    value,       // the next argument, whatever it is; at the end, nothing
    valueIfAny,  // the next argument when there is one; at the end the option stays
};

struct ToolkitOption {
    const char* name; // with one dash
    Takes takes;
    bool x11Only;     // read only while the platform is xcb
};

// QCoreApplication, QGuiApplication (and its platform setup), QApplication
// and the xcb platform plugin: every option they take out of argv.
constexpr ToolkitOption toolkitOptions[] = {
    {"-qmljsdebugger", Takes::valueIfAny, false},
    {"-platformpluginpath", Takes::value, false},
    {"-platform", Takes::value, false},
    {"-platformtheme", Takes::value, false},
    {"-qwindowgeometry", Takes::value, false},
    {"-qwindowtitle", Takes::value, false},
    {"-qwindowicon", Takes::value, false},
    {"-geometry", Takes::value, true},
    {"-title", Takes::value, true},
    {"-icon", Takes::value, true},
    {"-plugin", Takes::value, false},
    {"-reverse", Takes::nothing, false},
    {"-session", Takes::valueIfAny, false},
    {"-testability", Takes::nothing, false},
    {"-style", Takes::valueIfAny, false},
    {"-stylesheet", Takes::valueIfAny, false},
    {"-widgetcount", Takes::nothing, false},
    {"-qdevel", Takes::nothing, false},
    {"-qdebug", Takes::nothing, false},
    {"-display", Takes::valueIfAny, true},
    {"-name", Takes::valueIfAny, true},
    {"-visual", Takes::valueIfAny, true},
    {"-nograb", Takes::nothing, true},
    {"-dograb", Takes::nothing, true},
};

// The options that also take their value after "=".
constexpr const char* toolkitAssignments[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

} // namespace

QStringList withoutToolkitOptions(const QStringList& withProgram, const QString& platform) {
    QStringList kept;
    if (withProgram.isEmpty()) return kept;
    kept.append(withProgram.front());
    // Follows each "-platform" as it is read, so later X11 options are judged by the new platform.
    // Starting from xcb, "-platform wayland -display :1" leaves "-display" and ":1" in the list.
    QString current = platform;
    for (qsizetype i = 1; i < withProgram.size(); ++i) {
        const QString& argument = withProgram[i];
        if (!argument.startsWith(u'-')) {
            kept.append(argument);
            continue;
        }
        // "--style" reads as "-style".
        const QString option = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
        bool assigned = false;
        for (const char* prefix : toolkitAssignments)
            if (option.startsWith(QLatin1String(prefix))) assigned = true;
        // The value is part of this argument, so the next one is left alone.
        if (assigned) continue;
        // A prefix test, because a platform name may carry parameters after a colon.
        const bool x11 = current.startsWith(QLatin1String("xcb"));
        const ToolkitOption* match = nullptr;
        for (const ToolkitOption& candidate : toolkitOptions)
            if (option == QLatin1String(candidate.name) && (!candidate.x11Only || x11)) match = &candidate;
        if (!match) {
            // Kept as written, with both dashes, since isSwitch() depends on them.
            kept.append(argument);
            continue;
        }
        const bool last = i + 1 >= withProgram.size();
        if (match->takes == Takes::valueIfAny && last) {
            kept.append(argument);
            continue;
        }
        // The value is skipped even if it begins with a dash. With nothing after it, an option
        // such as "-title" is dropped alone.
        if (match->takes != Takes::nothing && !last) {
            ++i;
            if (option == QLatin1String("-platform")) current = withProgram[i];
        }
    }
    return kept;
}

QString toolkitPlatform() {
    const QString chosen = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A variable that is set but empty counts as unset.
    if (!chosen.isEmpty()) return chosen;
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) return QStringLiteral("wayland");
    return QStringLiteral("xcb");
}

} // namespace kesto::ui
