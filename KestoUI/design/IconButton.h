#pragma once

#include <QAbstractButton>

#include <string>

namespace kesto::ui {

// A symbol-only button without chrome: the symbol at 10.5 points in light
// gold while active, muted otherwise, centred in a 20 by 18 point frame that
// takes clicks over its whole rectangle. Its tooltip is the localized help.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(QString symbol, std::string help, bool active = false, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    bool isActive() const { return active_; }
    void setActive(bool active);
    void setHelp(std::string help);

    QSize sizeHint() const override { return {20, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    bool active_;
};

} // namespace kesto::ui
