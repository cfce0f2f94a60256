/*
 * Holds the fixed text of the first-run tour and keeps a small JSON record that the tour has been
 * seen. The steps are built in memory and handed out by reference, while the record lives on disk
 * under the support folder passed in. Writing it goes through the date formatter, the path helper
 * and an atomic write. Reading it back is a bare existence check, so the contents serve as
 * information and do not affect the answer.
 */
#include "KestoUI/window/Onboarding.h"

#include "KestoCore/base/Files.h"
#include "KestoCore/base/Json.h"

#include <cstdio>
#include <ctime>
#include <system_error>

namespace kesto::ui::Onboarding {

namespace fs = std::filesystem;

const std::array<Step, AppModel::tourStepCount>& steps() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The array's size comes from the model: an extra entry here does not compile, but a missing
    // one leaves a step with empty strings.
    static const std::array<Step, AppModel::tourStepCount> tour = {{
        {"Welcome to", "Orvane",
         "A private editor for RAW, HEIC and JPEG photos. Every edit happens on this computer: nothing is "
         "uploaded, and your originals are never changed.",
         "sparkles", Placement::centre},
        {"Bring in", "your photos",
         "Drag photos or whole folders into this window, or press Ctrl+O. The library on the left remembers "
         "them for next time.",
         "photo.on.rectangle.angled", Placement::leading},
        {"One click,", "then it's yours",
         "Enhance moves real sliders you can see and change. Hold \\ to compare with the original. Enhance in "
         "My Style learns your taste as you edit.",
         "wand.and.stars", Placement::topTrailing},
        {"Looks and", "whole shoots",
         "Hover over a Look to preview it. To make a set consistent, select the photos, click your best one and "
         "press Ctrl+Shift+M: the shoot matches it.",
         "square.stack.3d.up", Placement::trailing},
        {"Portraits, masks", "and quick fixes",
         "The AI finds the subject, people, faces and sky. Smooth skin, brighten eyes, blur the background, heal "
         "spots and straighten crooked horizons in one click.",
         "person.crop.rectangle", Placement::trailing},
        {"Export,", "ready to post",
         "Full-size files, Social Pack sizes for Reels and feeds, HDR for phone and RAW photos, and your logo "
         "only if you want it. It never covers a face.",
         "square.and.arrow.up", Placement::topTrailing},
    }};
    return tour;
}

fs::path file(const fs::path& supportFolder) { return supportFolder / "onboarding.json"; }

bool wasSeen(const fs::path& supportFolder) {
    std::error_code ec;
    // Looks at the directory entry itself, so a symbolic link counts even when its target is gone.
    // The error code keeps this from throwing; a lookup that fails counts as not seen.
    return fs::exists(fs::symlink_status(file(supportFolder), ec));
}

std::string internetDateTime(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    // A moment the calendar cannot express gives an empty string, which markSeen takes as a reason
    // to write nothing.
    if (!::gmtime_r(&seconds, &utc)) return {};
    // Room for any year the calendar can hold, not only four digits.
    char text[80];
    // The calendar fields count years from 1900 and months from 0, so tm_year 126 with tm_mon 0
    // prints as 2026-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

void markSeen(const fs::path& supportFolder, std::chrono::system_clock::time_point now) {
    const std::string date = internetDateTime(now);
    if (date.empty()) return;
    const Json record = {{"tourSeen", true}, {"date", date}};
    writeFileAtomically(file(supportFolder), record.dump());
}

} // namespace kesto::ui::Onboarding
