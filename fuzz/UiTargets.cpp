#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"

#include "KestoUI/automation/AutomationParsers.h"
#include "KestoUI/automation/LaunchArguments.h"
#include "KestoUI/model/LibraryStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cmath>

namespace kesto::fuzz {

// "library.json" as the library reads it at start, then the entries as the
// next write stores them, which must read back the same.
void library(const uint8_t* data, size_t size) {
    const ScratchFile file(data, size, ".json");
    ui::LibraryStore store(file.path());
    const ui::LibraryStore::Contents contents = store.read();
    for (const ui::LibraryEntry& entry : contents.entries)
        check(ui::libraryEntryFromJson(ui::toJson(entry)) == entry, "a library entry does not read back");
    const auto again = parseJson(ui::LibraryStore::encode(contents.entries));
    check(again && again->is_array() && again->size() == contents.entries.size(), "the library does not read back");
}

// A command line, one argument a line, read by the scripted mode: the
// toolkit's options taken out, then the switches and their values through
// every reader of values.
void arguments(const uint8_t* data, size_t size) {
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList withProgram = all.split(u'\n');
    withProgram.prepend(QStringLiteral("orvane"));
    for (const char* platform : {"xcb", "offscreen", "wayland"})
        (void)ui::withoutToolkitOptions(withProgram, QString::fromLatin1(platform));
    const ui::LaunchArguments arguments =
        ui::LaunchArguments::fromCommandLine(ui::withoutToolkitOptions(withProgram, QStringLiteral("xcb")));
    (void)arguments.isScripted();
    EditRecipe recipe;
    recipe.masks.emplace_back(MaskKind::radial);
    const ui::LinePrinter quiet = [](const QString&) {};
    for (const char* name : {"--open", "--set", "--mask", "--mask-set", "--look", "--crop-aspect", "--size",
                             "--scope", "--compare", "--rate", "--delay", "--select", "--export-to", "--"}) {
        const QString switchName = QString::fromLatin1(name);
        (void)arguments.argumentValues(switchName);
        (void)arguments.firstArgumentValue(switchName);
        (void)arguments.hasArgument(switchName);
    }
    for (const QString& value : arguments.list()) {
        (void)ui::parseDouble(value);
        if (auto number = ui::parseFiniteDouble(value)) check(std::isfinite(*number), "a finite number is not");
        (void)ui::parseDecimalInt(value);
        (void)ui::splitText(value, u',');
        for (const ui::SettingPair& pair : ui::parseSettingPairs(value))
            check(std::isfinite(pair.value), "a setting pair with a number that is not finite");
        ui::applySliderSettings(value, recipe, quiet);
        ui::applyMaskSettingsToLastLayer(value, recipe, quiet);
        (void)ui::findLook(value, {});
        (void)ui::cropAspect(value);
        (void)ui::maskKind(value);
        (void)ui::scopeModeFromWord(value);
        (void)ui::compareModeFromWord(value);
        if (auto sizes = ui::parseWindowSize(value))
            check(std::isfinite(sizes->first) && std::isfinite(sizes->second), "a window size that is not finite");
    }
}

// One command-line argument as the bytes the system hands over (a file name
// need not be UTF-8): it reads as a path of the very same bytes.
void argumentBytes(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QString argument = ui::argumentFromBytes(bytes);
    check(ui::pathFromArgument(argument).native() == bytes, "an argument's path is not its bytes");
    const std::string copy(bytes);
    const char* argv[] = {"orvane", copy.c_str()};
    const QStringList list = ui::argumentsFromCommandLine(2, argv);
    check(list.size() == 2, "an argument was lost");
    // The C string ends at the first zero byte.
    check(ui::pathFromArgument(list.back()).native() == std::string_view(copy.c_str()), "an argument changed");
}

std::span<const NamedTarget> uiTargets() {
    static const NamedTarget targets[] = {
        {"library", library}, {"arguments", arguments}, {"argument-bytes", argumentBytes}};
    return targets;
}

} // namespace kesto::fuzz
