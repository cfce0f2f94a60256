#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>

#include <filesystem>

namespace kesto::ui {

// The program's two type families: Inter Tight for interface text and
// Cormorant Garamond for display text, each face picked by weight. A face
// that is not installed falls back to the system face, so a missing font file
// never fails a view.
//
// Sizes are design points: one point is one device-independent pixel on the
// screen, whatever the screen's nominal resolution, so that text keeps its
// proportion to the geometry the views draw around it.
namespace KestoFonts {

// Registers every .ttf and .otf file (any case) of the resources' "Fonts"
// folder for this process and empties the availability cache. Files already
// registered are skipped; unreadable files are skipped silently; a missing
// folder registers nothing and keeps the cache. Main thread only. Each face
// is registered without its contextual alternates and with lining figures
// (see below).
void registerFonts();

// The same for one folder; returns the number of files newly registered.
int registerFontsIn(const std::filesystem::path& folder);

// Turns the contextual alternates ("calt") of an OpenType/TrueType font off
// in place: their lookups stay, under a feature tag no shaper applies by
// default. Those alternates rewrite what is typed ("2560x1600" drawn with
// a multiplication sign), and the program draws file names and the user's
// own words in its faces; Qt offers no way to turn one feature off. Returns
// the number of features renamed; bytes that are not such a font, or whose
// tables do not fit, are left as they are.
int withoutContextualAlternates(QByteArray& font);

// Makes a font's lining figures ("lnum") its default ones: the display
// face draws old-style figures otherwise, and "IMG_00000.jpg" would read as
// letters o. Returns the number of features changed; a font without lining
// figures, or one whose bytes are not understood, is left as it is.
int withLiningFigures(QByteArray& font);

// The resources folder the program reads: $ORVANE_RESOURCES when set, else
// the checkout's Resources folder.
std::filesystem::path resourcesFolder();

// Whether a face of this name ("InterTight-Medium", "CormorantGaramond-
// LightItalic") can be instantiated. Answered once per name between two
// registrations.
bool isAvailable(const QString& faceName);

// The face name of the interface family for a weight.
QString uiName(QFont::Weight weight);
// "CormorantGaramond-" and the display weight word, upright or italic.
QString displayName(bool italic, QFont::Weight weight);

QFont ui(double size, QFont::Weight weight);
QFont display(double size, QFont::Weight weight);
QFont displayItalic(double size, QFont::Weight weight);

// A font of the given family at `size` design points.
QFont sized(QFont font, double size);
// The size of a font in design points (the inverse of `sized`).
double designSize(const QFont& font);

} // namespace KestoFonts

} // namespace kesto::ui
