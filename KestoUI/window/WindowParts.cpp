#include "KestoUI/window/WindowParts.h"

#include "KestoUI/canvas/ScopesPanel.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"
#include "KestoUI/window/ExportSheet.h"
#include "KestoUI/window/SaveLookSheet.h"
#include "KestoUI/window/TourView.h"

#include <QBoxLayout>
#include <QPainter>

namespace kesto::ui {

namespace {

class Ground : public QWidget {
public:
    Ground(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

} // namespace

QWidget* makeInspectorPanel(AppModel& model, InspectorState&, QWidget* parent) {
    auto* panel = new Ground(Palette::inkRaised(), parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->addWidget(new ScopesPanel(model, panel));
    column->addStretch(1);
    return panel;
}

QDialog* makeExportSheet(AppModel& model, QWidget* parent) { return new ExportSheet(model, parent); }

QDialog* makeSaveLookSheet(AppModel& model, QWidget* parent) { return new SaveLookSheet(model, parent); }

QWidget* makeTourView(AppModel& model, QWidget* parent) { return new TourView(model, parent); }

} // namespace kesto::ui
