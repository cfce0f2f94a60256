#pragma once

// The root view of the main window: the top bar over three columns (library,
// canvas, inspector) divided by hairlines; files and folders dropped anywhere
// on it are imported; it presents the export and save-a-look sheets and lays
// the tour over everything while the model asks for them.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

#include <QDialog>
class QMimeData;

namespace kesto::ui {

class AppModel;
class CanvasView;
class InspectorState;
class LibraryPanel;
class TopBar;

// The local files a drag carries, in their order; none when it carries no
// file address (text, images without a file, remote addresses).
std::vector<std::filesystem::path> droppedFiles(const QMimeData& data);

class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int inspectorWidth = 318;

    ContentView(AppModel& model, InspectorState& inspector, std::function<void()> loadSamples,
                QWidget* parent = nullptr);

    TopBar* topBar() const { return topBar_; }
    LibraryPanel* libraryPanel() const { return library_; }
    CanvasView* canvas() const { return canvas_; }
    QWidget* inspector() const { return inspector_; }
    QWidget* tourView() const { return tour_; }
    QDialog* exportSheet() const { return exportSheet_; }
    QDialog* saveLookSheet() const { return saveLookSheet_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void presentSheets();
    void presentTour();

    AppModel& model_;
    TopBar* topBar_;
    LibraryPanel* library_;
    CanvasView* canvas_;
    QWidget* inspector_;
    QPointer<QWidget> tour_;
    QPointer<QDialog> exportSheet_;
    QPointer<QDialog> saveLookSheet_;
};

} // namespace kesto::ui
