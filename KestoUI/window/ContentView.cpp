/*
 * Arranges the window's views and keeps the sheets, the tour and file drops in step with the
 * model. The model's flags drive it: a change signal runs presentSheets or presentTour, which
 * compares the flag with a QPointer and acts only when the two disagree. A sheet that finishes
 * sets its flag back to false. Drag enter, move and drop all pass through acceptAsCopy, and an
 * accepted drop hands its files to the model one by one.
 */
#include "KestoUI/window/ContentView.h"

#include "KestoUI/canvas/CanvasView.h"
#include "KestoUI/design/Hairline.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/LibraryPanel.h"
#include "KestoUI/window/TopBar.h"
#include "KestoUI/window/WindowParts.h"

#include "KestoCore/recipe/Localized.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

namespace kesto::ui {

std::vector<std::filesystem::path> droppedFiles(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

ContentView::ContentView(AppModel& model, InspectorState& inspector, std::function<void()> loadSamples,
                         QWidget* parent)
    : QWidget(parent), model_(model) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    topBar_ = new TopBar(model_, this);
    column->addWidget(topBar_);
    column->addWidget(new Hairline(false, this));

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    library_ = new LibraryPanel(model_, this);
    row->addWidget(library_);
    row->addWidget(new Hairline(true, this));
    canvas_ = new CanvasView(model_, std::move(loadSamples), this);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_->setMinimumWidth(0);
    // The canvas alone has a stretch factor, so spare width goes to it and not to the side
    // columns.
    row->addWidget(canvas_, 1);
    row->addWidget(new Hairline(true, this));
    inspector_ = makeInspectorPanel(model_, inspector, this);
    inspector_->setFixedWidth(inspectorWidth);
    row->addWidget(inspector_);
    column->addLayout(row, 1);

    connect(&model_, &AppModel::showExportChanged, this, &ContentView::presentSheets);
    connect(&model_, &AppModel::showSaveLookChanged, this, &ContentView::presentSheets);
    connect(&model_, &AppModel::showTourChanged, this, &ContentView::presentTour);
    // No signal arrives for a flag set before the connections above, so a tour already asked for
    // is shown here.
    presentTour();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::ink());
}

void ContentView::resizeEvent(QResizeEvent*) {
    // The tour belongs to no layout, so it has to follow the window's size by hand.
    if (tour_) tour_->setGeometry(rect());
}

void ContentView::presentTour() {
    if (model_.showTour() && !tour_) {
        tour_ = makeTourView(model_, this);
        tour_->setGeometry(rect());
        tour_->show();
        tour_->raise();
    } else if (!model_.showTour() && tour_) {
        // Deleting the view also nulls the QPointer, so the next request builds a new tour.
        delete tour_;
    }
}

void ContentView::presentSheets() {
    auto present = [this](bool wanted, QPointer<QDialog>& sheet, auto make, void (AppModel::*clear)(bool)) {
        if (wanted && !sheet) {
            // A fresh sheet every time, so its own state starts from its defaults.
            sheet = make(model_, window());
            sheet->setWindowModality(Qt::WindowModal);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            // `sheet` refers to the member passed in, not to a local. It is nulled before the flag
            // is cleared, because clearing the flag can run presentSheets again, which must then
            // find no sheet left to close.
            connect(sheet, &QDialog::finished, &model_, [this, &sheet, clear] {
                sheet = nullptr;
                (model_.*clear)(false);
            });
            sheet->open();
        } else if (!wanted && sheet) {
            sheet->close();
        }
    };
    present(model_.showExport(), exportSheet_, makeExportSheet, &AppModel::setShowExport);
    present(model_.showSaveLook(), saveLookSheet_, makeSaveLookSheet, &AppModel::setShowSaveLook);
}

namespace {

// Why a drag that offers only a move (Shift held) is refused.
constexpr const char* moveRefused = "Orvane copies photos, never moves them: drop them without holding Shift.";

// Orvane only reads a dropped file, so a drop is always answered as a copy,
// whatever the source proposes: a source told "move" may delete the
// original once the drop is done. A source that offers no copy is refused,
// and the strip says why: otherwise nothing at all would happen.
bool acceptAsCopy(QDropEvent* event, AppModel& model) {
    const bool files = !droppedFiles(*event->mimeData()).empty();
    const std::string refusal = L(moveRefused);
    if (!files || !(event->possibleActions() & Qt::CopyAction)) {
        // A drag asks again at every move, so the message is set only when it differs.
        if (files && model.exportMessage() != refusal) model.setExportMessage(refusal);
        event->ignore();
        return false;
    }
    // Only the refusal written here is taken back; another message in the strip stays.
    if (model.exportMessage() == refusal) model.setExportMessage(std::nullopt);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptAsCopy(event, model_)) model_.setDropTargeted(true);
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) { acceptAsCopy(event, model_); }

void ContentView::dragLeaveEvent(QDragLeaveEvent*) { model_.setDropTargeted(false); }

void ContentView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the flag is cleared here, before a refusal can
    // return early.
    model_.setDropTargeted(false);
    if (!acceptAsCopy(event, model_)) return;
    const auto files = droppedFiles(*event->mimeData());
    // One import per dropped item, each landing in turn.
    for (const auto& file : files) model_.openInBackground({file});
}

} // namespace kesto::ui
