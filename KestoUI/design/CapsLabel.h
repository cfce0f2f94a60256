#pragma once

#include <QColor>
#include <QWidget>

#include <string>

namespace kesto::ui {

// An upper-case, letter-spaced caption: the localized text in capitals, in
// the interface face's medium weight, on one line, cut short with an
// ellipsis when it does not fit.
class CapsLabel : public QWidget {
    Q_OBJECT
public:
    // `tracking` is the letter spacing as a fraction of `size`.
    CapsLabel(std::string text, double size, QColor color, double tracking, QWidget* parent = nullptr);

    // What the label does when it is given less room than its text needs:
    // cut the end (the default); stay whole (it never takes less room than
    // its text); or, for a message naming things with their reasons,
    // shorten the names first and then give the count of those left out
    // (fitListedMessage).
    enum class Fit { cutEnd, whole, shortenNames };
    void setFit(Fit fit);

    // A label whose text names the user's things (files, looks) keeps its
    // case: names are shown as written, only the program's own captions
    // are in capitals.
    void setUpperCase(bool upper);

    void setText(std::string text);
    void setColor(const QColor& color);
    // The letter spacing as a fraction of the size.
    void setTracking(double tracking);
    const QString& shownText() const { return shown_; }
    // The text as drawn at the label's present width.
    QString fittedText() const;
    QFont font() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string text_;
    QString shown_;
    double size_;
    QColor color_;
    double tracking_;
    Fit fit_ = Fit::cutEnd;
    bool upperCase_ = true;
};

} // namespace kesto::ui
