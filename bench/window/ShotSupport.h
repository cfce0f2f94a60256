#pragma once

// What the window picture programs share: waiting with the event loop
// running, the program started with its tour already seen, and a picture of
// the window as the screen shows it.

#include <QMainWindow>

#include <filesystem>
#include <functional>

namespace kesto::ui {

class KestoApp;

namespace shots {

// Runs the event loop until `done` answers true or the time is up.
void waitUntil(const std::function<bool()>& done, int millis = 30000);
// Runs the event loop for a while: animations end, late paints land.
void settle(int millis = 400);
// Marks the tour as seen, so the window itself shows, launches the program
// and lets its window settle.
void launchWithTourSeen(KestoApp& orvane);
// The window's frame cut from the whole screen, so popups and menus show
// too; written as a PNG and named on standard output.
void shoot(QMainWindow& window, const std::filesystem::path& file);

} // namespace shots
} // namespace kesto::ui
