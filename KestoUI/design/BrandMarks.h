#pragma once

#include <QWidget>

class QPainter;

namespace kesto::ui {

// The maker's letter mark: a thin gold square frame around the letter T
// drawn in straight strokes of light gold, `size` points square.
class Monogram : public QWidget {
    Q_OBJECT
public:
    explicit Monogram(double size, QWidget* parent = nullptr);

    double markSize() const { return size_; }
    QSize sizeHint() const override;

    // Paints the mark into the square of edge `size` at `origin`.
    static void paint(QPainter& painter, QPointF origin, double size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
};

// The monogram beside the maker's name in the display face, letter-spaced.
// `size` is the point size of the name; the monogram is 2.1 times that.
class Wordmark : public QWidget {
    Q_OBJECT
public:
    explicit Wordmark(double size, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont nameFont() const;
    QString name() const;
    double size_;
};

} // namespace kesto::ui
