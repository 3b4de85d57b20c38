// Pictures of the control codes (0-31, and DEL, 127) that the viewer and the
// terminal draw in place of the characters, whatever fonts the machine has.
//
//   if (!FontHasControlPictures(font))
//       DrawControlPicture(painter, cell, 0x1B, colour);   // "ESC"
//
// The standard pictures (U+2400 + code, U+2421 for DEL) are glyphs that few
// fonts hold; a machine without one showed every control code as an empty
// cell. Where the font lacks them, the code's abbreviation ("NUL", "ESC",
// "CR") is painted into the cell instead, its letters running down from the
// top left corner as in the standard pictures, from the outlines of ordinary
// letters.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStyledItemDelegate>

class QFont;
class QPainter;

namespace tillscribe {

// "NUL" for 0 ... "US" for 31, "DEL" for 127; empty for anything else.
QString ControlCodeName(char16_t code);
// Whether font itself (not a fallback) has a glyph for every picture.
bool FontHasControlPictures(const QFont &font);
// Fills the picture of code (0-31, 127) into cell in colour.
void DrawControlPicture(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour);

// Draws text from origin (its baseline) in the painter's font and pen, each
// control code (raw or its picture) as a symbol one 'M' wide: the font's
// picture where it has them, else painted. Stops past right.
void DrawTextWithControlPictures(QPainter &painter, const QPointF &origin, const QString &text,
                                 qreal right = 1e9);

// The code (0-31, 127) that c stands for, a control character or its
// picture; -1 for any other character.
int ControlCodeOf(QChar c);
// The standard picture of code (0-31, 127): U+2400 + code, U+2421 for DEL.
char16_t ControlPictureOf(char16_t code);

// Draws the texts of an item view with their control codes as symbols, one
// 'M' wide each: raw codes always (the style would draw them as nothing),
// pictures where the view's font has none; any other text as the style
// draws it.
class ControlPicturesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // Whether text has a code that this delegate draws itself in font.
    static bool DrawsItself(const QString &text, const QFont &font);
};

} // namespace tillscribe
