// Pictures of the control codes (0-31) that the viewer draws in place of
// the characters, whatever fonts the machine has.
//
//   if (!FontHasControlPictures(font))
//       DrawControlPicture(painter, cell, 0x1B, colour);   // "ESC"
//
// The standard pictures (U+2400 + code) are glyphs that few fonts hold; a
// machine without one showed every control code as an empty cell. Where the
// font lacks them, the code's abbreviation ("NUL", "ESC", "CR") is painted
// into the cell instead, its letters running down from the top left corner
// as in the standard pictures, from the outlines of ordinary letters.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QFont;
class QPainter;

namespace tillscribe {

// "NUL" for 0 ... "US" for 31; empty for anything else.
QString ControlCodeName(char16_t code);
// Whether font itself (not a fallback) has a glyph for every picture.
bool FontHasControlPictures(const QFont &font);
// Fills the picture of code (0-31) into cell in colour.
void DrawControlPicture(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour);

} // namespace tillscribe
