#pragma once

#include <QLabel>

namespace kesto::ui {

// A one-line label for a name that may be long (a file name, a look's name):
// it asks for the room of the whole name but takes any width it is given,
// shortening the name in the middle when drawn, where the start and the
// extension stay readable. Its text is the whole name, which is also its
// tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    // The name as drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};

} // namespace kesto::ui
