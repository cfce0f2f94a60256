#pragma once

// The pieces the sheets and the tour card are built from: the sheet frame
// itself, wrapping text in the program's faces, the tinted checkbox and the
// segmented picker.

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QTextDocument;
class QVBoxLayout;
class QHBoxLayout;

namespace kesto::ui {

// Text in one or more runs (each with its own face and colour) that wraps
// onto as many lines as its width needs and is never cut short; or, when it
// does not wrap, one line as wide as its text. Its height follows its width.
class TextBlock : public QWidget {
    Q_OBJECT
public:
    struct Run {
        QString text;
        QFont font;
        QColor color;
    };

    explicit TextBlock(QWidget* parent = nullptr);
    TextBlock(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    ~TextBlock() override;

    void setRuns(std::vector<Run> runs);
    void setText(const QString& text, const QFont& font, const QColor& color);
    QString text() const;
    // Points added between lines.
    void setLineSpacing(double extra);
    void setWraps(bool wraps);

    bool hasHeightForWidth() const override { return wraps_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    std::vector<Run> runs_;
    double lineSpacing_ = 0;
    bool wraps_ = true;
    std::unique_ptr<QTextDocument> document_;
};

// A checkbox in the interface face, ticked in the accent colour: a gold box
// with a dark tick, an empty outlined box when unticked, faded when disabled.
class TintCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TintCheckBox(const QString& text, double fontSize = 11.5, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QFont labelFont() const;
    double fontSize_;
};

// A row of segments of which one is chosen; the chosen one is filled with
// the accent colour. Reports only the user's choices.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedPicker(QStringList titles, QWidget* parent = nullptr);

    int current() const { return current_; }
    // Shows a choice without reporting it.
    void setCurrent(int index);
    const QStringList& titles() const { return titles_; }
    // The segment's rectangle in the picker's coordinates.
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user picked a segment (also the one already chosen).
    void picked(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont labelFont() const;
    std::vector<double> segmentWidths() const;

    QStringList titles_;
    int current_ = 0;
};

// The frame both sheets share: one column with 28 points of padding, a fixed
// width and a height that follows its content, on the raised ink, tinted
// gold. Escape works the cancel button and Return the primary button while it
// is enabled.
class Sheet : public QDialog {
    Q_OBJECT
public:
    Sheet(int width, int spacing, QWidget* parent);

    QVBoxLayout* column() const { return column_; }
    void setButtons(QAbstractButton* cancel, QAbstractButton* primary);

    static constexpr int padding = 28;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void fitHeight();

    QVBoxLayout* column_;
    QPointer<QAbstractButton> cancel_;
    QPointer<QAbstractButton> primary_;
};

// A row of the export sheet: a caps label in a 110-point frame, 14 points,
// then the content.
QWidget* optionRow(const char* label, QWidget* content);

// The sheets' single-line text field: rounded, outlined, in the interface face.
void styleTextField(QLineEdit* field, double fontSize);

// A plain holder with a vertical or horizontal layout and no margins.
QWidget* stack(bool vertical, int spacing, std::initializer_list<QWidget*> items);

} // namespace kesto::ui
