#include "KestoUI/window/WindowParts.h"

#include "KestoUI/canvas/ScopesPanel.h"
#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/CapsLabel.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/model/AppModel.h"

#include <QBoxLayout>
#include <QDialog>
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

QDialog* standInSheet(const char* title, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QString::fromUtf8(title));
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, Palette::inkRaised());
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(new CapsLabel(title, 11, Palette::ivory(), 0.3, sheet));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new GlassButton(localized("Cancel"), GlassButtonStyle{false, 2.2}, {}, sheet);
    QObject::connect(cancel, &QAbstractButton::clicked, sheet, &QDialog::reject);
    row->addWidget(cancel);
    column->addLayout(row);
    sheet->setFixedWidth(420);
    return sheet;
}

} // namespace

QWidget* makeInspectorPanel(AppModel& model, InspectorState&, QWidget* parent) {
    auto* panel = new Ground(Palette::inkRaised(), parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->addWidget(new ScopesPanel(model, panel));
    column->addStretch(1);
    return panel;
}

QDialog* makeExportSheet(AppModel&, QWidget* parent) { return standInSheet("Export", parent); }

QDialog* makeSaveLookSheet(AppModel&, QWidget* parent) { return standInSheet("Save Look", parent); }

QWidget* makeTourView(AppModel& model, QWidget* parent) {
    auto* tour = new Ground(withOpacity(Palette::ink(), 0.82), parent);
    tour->setObjectName(QStringLiteral("TourView"));
    auto* column = new QVBoxLayout(tour);
    column->addStretch(1);
    column->addWidget(new CapsLabel("Orvane Tour", 11, Palette::goldLight(), 0.3, tour), 0, Qt::AlignHCenter);
    auto* skip = new GlassButton(localized("Skip tour"), GlassButtonStyle{false, 2.2}, {}, tour);
    QObject::connect(skip, &QAbstractButton::clicked, &model, [&model] { model.setShowTour(false); });
    column->addSpacing(18);
    column->addWidget(skip, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return tour;
}

} // namespace kesto::ui
