#pragma once

#include <QLabel>

namespace kesto::ui {

// A one-line label for a name that may be long (a file name, a look's name):
// it asks for the room of the whole name but takes any width it is given,
// shortening the name in the middle, where the start and the extension stay
// readable. The whole name is its tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString full_;
};

} // namespace kesto::ui
