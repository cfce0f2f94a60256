/*
 * Keeps the window live by pumping Qt's event loop on the calling thread, so paints and timers run
 * before a picture is taken.
 */
#include "ShotSupport.h"

#include "KestoUI/KestoApp.h"
#include "KestoUI/model/AppModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <fstream>

namespace kesto::ui::shots {

void waitUntil(const std::function<bool()>& done, int millis) {
    QElapsedTimer clock;
    clock.start();
    // A timeout returns just like success, so callers that care must check the condition again.
    while (!done() && clock.elapsed() < millis) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; without the sleep this loop would
        // spin a core.
        QThread::msleep(10);
    }
}

void settle(int millis) { waitUntil([] { return false; }, millis); }

void launchWithTourSeen(KestoApp& orvane) {
    // The temporary stream closes at the end of this statement, so the file is written before
    // launch() runs.
    std::ofstream(orvane.model().supportFolder() / "onboarding.json") << R"({"tourSeen":true})";
    orvane.launch();
    settle(800);
}

void shoot(QMainWindow& window, const std::filesystem::path& file) {
    settle(500);
    const QRect frame = window.frameGeometry();
    QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    shot.save(QString::fromStdString(file.string()));
    std::printf("wrote %s\n", file.c_str());
}

} // namespace kesto::ui::shots
