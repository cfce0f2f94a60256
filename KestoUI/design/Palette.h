#pragma once

#include <QColor>

namespace kesto::ui {

// The eight named colours of the interface: a near-black ground in three
// steps, ivory text, a muted grey-brown for secondary text, and one warm gold
// accent with its light and washed-out forms. Every view takes its colours
// from here; any other colour a view uses is white, black or clear at an
// opacity.
namespace Palette {

const QColor& ink();       // #0B0A09, the darkest ground
const QColor& inkRaised(); // #121110, the inspector's ground
const QColor& inkHigh();   // #1A1816, raised panels
const QColor& ivory();     // #EDE7DD, primary text and light strokes
const QColor& muted();     // #8A8277, secondary text, inactive icons
const QColor& gold();      // #C9A96E, the accent
const QColor& goldLight(); // #E6D1A3, the active accent
const QColor& goldWash();  // gold at opacity 0.22: hairlines, quiet outlines

} // namespace Palette

// `color` with its alpha set to `opacity` (0...1).
QColor withOpacity(const QColor& color, double opacity);

} // namespace kesto::ui
