// The Enhance section: the one-tap button, the My Style row and the notes
// of the last enhancement (or, before any, what the button does).

#include "KestoUI/design/ButtonStyles.h"
#include "KestoUI/design/DesignText.h"
#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"
#include "KestoUI/inspector/InspectorWidgets.h"
#include "KestoUI/inspector/LearningControls.h"
#include "KestoUI/inspector/SectionContents.h"
#include "KestoUI/model/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kesto::ui {

namespace {

// One note: a short gold bar (6 × 1 points, 7 points down) and, 7 points
// after it, the note's text wrapped to the width left.
class NoteRow : public QWidget {
public:
    NoteRow(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        // The note's text doubles as the object name, so findChild can look up a row by it.
        setObjectName(text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Together with the overrides below, this tells the layout that the row's height depends
        // on its width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return textBox(width).height(); }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRectF(0, 7, barWidth, 1), Palette::gold());
        p.setFont(font());
        p.setPen(withOpacity(Palette::ivory(), 0.85));
        // The rectangle's width and the flags must match those in textBox, or the text would wrap
        // differently from the height that was measured. At a width of 240 both leave 227 points
        // for the text.
        p.drawText(QRect(barWidth + spacing, 0, width() - barWidth - spacing, height()),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
    }

private:
    static constexpr int barWidth = 6;
    static constexpr int spacing = 7;
    // Measures the wrapped text in a box so tall that height does not limit it. The width is kept
    // at 1 or more: a row 10 points wide would otherwise leave -3.
    QRect textBox(int width) const {
        return QFontMetrics(font()).boundingRect(QRect(0, 0, std::max(1, width - barWidth - spacing), 100000),
                                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
    }
    QString text_;
};

// The intro text while there are no notes, else one row per note.
class NotesList : public QWidget {
public:
    NotesList(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(5);
        // Passing this as the context ends the connection when the list is destroyed, so rebuild
        // is not called on a dead widget.
        QObject::connect(&model_, &AppModel::notesChanged, this, [this] { rebuild(); });
        rebuild();
    }

private:
    void rebuild() {
        // A repeated signal with the same notes keeps the rows. The count test lets the first call
        // through: with no notes yet, both lists are empty and equal, and the intro text would
        // otherwise not appear.
        if (model_.notes() == shown_ && column_->count() > 0) return;
        shown_ = model_.notes();
        // takeAt returns null once the column is empty, which ends the loop. It hands over the
        // layout item but not the widget in it, so the two are disposed of separately.
        while (QLayoutItem* item = column_->takeAt(0)) {
            if (QWidget* w = item->widget()) discard(w);
            delete item;
        }
        if (shown_.empty()) {
            column_->addWidget(noteText(localized("One tap measures the light, color and faces, then sets the "
                                                  "sliders below. Every change is listed here and can be adjusted."),
                                        10.5, Palette::muted(), this));
            return;
        }
        for (const std::string& note : shown_) {
            auto* row = new NoteRow(localized(note), this);
            // NoteRow reads font() each time it measures, so a font set after construction still
            // counts towards the height.
            row->setFont(KestoFonts::ui(10.5, QFont::Normal));
            column_->addWidget(row);
        }
    }

    AppModel& model_;
    QVBoxLayout* column_;
    // The notes the present rows were built from, compared with the model's on each notesChanged.
    std::vector<std::string> shown_;
};

} // namespace

// The layout must already be installed on its widget, because parentWidget() supplies the parent
// of the rows. InspectorSection installs its column before it runs a builder.
void buildEnhanceSection(QVBoxLayout& content, AppModel& model) {
    QWidget* parent = content.parentWidget();
    auto* enhance = new MetallicButton(localized("Enhance"), MetallicButtonStyle{false}, QStringLiteral("sparkles"),
                                       parent);
    enhance->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With the model as context the connection goes when the model does, so the captured reference
    // is not used after that.
    QObject::connect(enhance, &QAbstractButton::clicked, &model, [&model] { model.autoEnhance(); });
    content.addWidget(enhance);
    content.addWidget(new MyStyleRow(model, parent));
    content.addWidget(new NotesList(model, parent));
}

} // namespace kesto::ui
