#pragma once

#include <QAbstractButton>
#include <QString>

class QVariantAnimation;

namespace kesto::ui {

// The quiet secondary button: a letter-spaced label on a faint translucent
// plate with a hairline outline; gold when active (selected).
struct GlassButtonStyle {
    bool active = false;
    double tracking = 0; // letter spacing of the label, in points

    // Whole-button opacity: disabled 0.32 (even while pressed), pressed 0.7.
    static double opacity(bool enabled, bool pressed);
};

// The gold primary button, with a light sheen that sweeps across it when
// the pointer enters and back when it leaves.
struct MetallicButtonStyle {
    bool compact = false;

    double fontSize() const { return compact ? 9.5 : 10.5; }
    double tracking() const { return compact ? 2.4 : 2.8; }
    double horizontalPadding() const { return compact ? 12 : 18; }
    double verticalPadding() const { return compact ? 6 : 9; }

    // Left edge of the sheen band, as a fraction of the button's width, for
    // a sweep `progress` from 0 (resting left, pointer outside) to 1 (resting
    // right, pointer inside). The band is 0.45 of the width wide, so both
    // rest positions lie wholly outside the button.
    static double sheenLeft(double progress);
};

// The label of a styled button: an optional symbol and a text (already
// localized), side by side.
class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StyledButton(QString text, QString symbol = {}, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

protected:
    // Draws the symbol and text centred in `box`.
    void drawLabel(QPainter& painter, const QRectF& box, const QFont& font, const QColor& color) const;
    QSizeF labelSize(const QFont& font) const;

private:
    QString symbol_;
};

class GlassButton : public StyledButton {
    Q_OBJECT
public:
    explicit GlassButton(QString text, GlassButtonStyle style = {}, QString symbol = {}, QWidget* parent = nullptr);

    const GlassButtonStyle& buttonStyle() const { return style_; }
    void setButtonStyle(const GlassButtonStyle& style);
    void setActive(bool active);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    GlassButtonStyle style_;
};

class MetallicButton : public StyledButton {
    Q_OBJECT
public:
    explicit MetallicButton(QString text, MetallicButtonStyle style = {}, QString symbol = {},
                            QWidget* parent = nullptr);
    ~MetallicButton() override;

    const MetallicButtonStyle& buttonStyle() const { return style_; }
    bool isHovered() const { return hover_; }
    // Where the sheen is now: 0 at rest on the left, 1 at rest on the right.
    double sheenProgress() const { return sheen_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHover(bool hover);
    QFont labelFont() const;

    MetallicButtonStyle style_;
    bool hover_ = false;
    double sheen_ = 0;
    QVariantAnimation* sweep_;
};

} // namespace kesto::ui
