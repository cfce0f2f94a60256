#pragma once

// The first-run tour's steps and its record, "onboarding.json" in the support
// folder, which says the tour has been seen.

#include "KestoUI/model/AppModel.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

namespace kesto::ui {

namespace Onboarding {

// Where the tour's card stands in the window.
enum class Placement { centre, leading, trailing, topTrailing };

struct Step {
    std::string title;  // the first words of the heading (English)
    std::string italic; // the rest of the heading, set in italics (English)
    std::string body;   // one paragraph (English)
    std::string symbol; // a name of the symbol set
    Placement placement = Placement::centre;
};

// The tour, in order; the model keeps its step index within these.
const std::array<Step, AppModel::tourStepCount>& steps();

std::filesystem::path file(const std::filesystem::path& supportFolder);

// Whether the tour was seen: the file exists, whatever it holds. The file is
// not opened.
bool wasSeen(const std::filesystem::path& supportFolder);

// Records the tour as seen: {"tourSeen":true,"date":"2026-01-31T09:05:00Z"},
// replacing any earlier file atomically. A failure is not reported: the tour
// then shows again at the next launch.
void markSeen(const std::filesystem::path& supportFolder,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The moment in UTC to the whole second: "2026-01-31T09:05:00Z".
std::string internetDateTime(std::chrono::system_clock::time_point moment);

} // namespace Onboarding

} // namespace kesto::ui
