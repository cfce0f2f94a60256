/*
 * Gives the whole application its dark appearance. The palette function is a plain builder that
 * changes nothing by itself; the apply function installs its result together with the fonts and
 * the style. It needs an existing application object, and the fonts are registered before one is
 * chosen as the default.
 */
#include "KestoUI/design/DarkLook.h"

#include "KestoUI/design/KestoFonts.h"
#include "KestoUI/design/Palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QToolTip>

namespace kesto::ui {

QPalette darkPalette() {
    QPalette p;
    // Disabled text is a fainter form of the muted colour, used for the three text roles below.
    const QColor disabledText = withOpacity(Palette::muted(), 0.6);
    // Colours are stored per group, so each role is set in all three; a role added for one group
    // alone would change when a window loses focus or a control is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, Palette::inkRaised());
        p.setColor(group, QPalette::WindowText, disabled ? disabledText : Palette::ivory());
        p.setColor(group, QPalette::Base, Palette::ink());
        p.setColor(group, QPalette::AlternateBase, Palette::inkHigh());
        p.setColor(group, QPalette::ToolTipBase, Palette::inkHigh());
        p.setColor(group, QPalette::ToolTipText, Palette::ivory());
        p.setColor(group, QPalette::PlaceholderText, Palette::muted());
        p.setColor(group, QPalette::Text, disabled ? disabledText : Palette::ivory());
        p.setColor(group, QPalette::Button, Palette::inkHigh());
        p.setColor(group, QPalette::ButtonText, disabled ? disabledText : Palette::ivory());
        p.setColor(group, QPalette::BrightText, Palette::goldLight());
        p.setColor(group, QPalette::Light, QColor(48, 45, 41));
        p.setColor(group, QPalette::Midlight, QColor(36, 34, 31));
        p.setColor(group, QPalette::Mid, Palette::inkHigh());
        p.setColor(group, QPalette::Dark, Palette::ink());
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
        // A disabled selection drops the gold for a raised dark tone.
        p.setColor(group, QPalette::Highlight, disabled ? Palette::inkHigh() : Palette::gold());
        p.setColor(group, QPalette::HighlightedText, Palette::ink());
        p.setColor(group, QPalette::Link, Palette::gold());
        p.setColor(group, QPalette::LinkVisited, Palette::goldLight());
    }
    return p;
}

void applyDarkLook(QApplication& app) {
    KestoFonts::registerFonts();
    // The factory returns null for a style it does not know, and the application then keeps its
    // current one. setStyle takes ownership of the new style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    const QPalette palette = darkPalette();
    app.setPalette(palette);
    // Tooltips keep a palette of their own, so they are given this one separately.
    QToolTip::setPalette(palette);
    app.setFont(KestoFonts::ui(12, QFont::Normal));
}

} // namespace kesto::ui
