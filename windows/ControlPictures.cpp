/*
 * Draws the pictures of the control codes 0-31 and DEL, either as the font's own picture glyphs
 * or, where the font lacks them, as filled letter outlines. UnitPicture builds each code's name as
 * a path in a unit square, and Picture caches one path per code; DrawControlPicture scales that
 * path into a cell. ControlCodeOf maps both raw codes and their pictures back to a code.
 * DrawTextWithControlPictures draws a line as runs of plain text broken by pictures one 'M' wide.
 * ControlPicturesDelegate uses it for item views, leaving the style to draw only the panel
 * whenever DrawsItself says so.
 */
#include "ControlPictures.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <array>

namespace tillscribe {
namespace {

// Indexed by code 0-31; ControlCodeName checks the range first.
constexpr const char *kNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

// DEL, the one control code above the space, and its picture U+2421.
constexpr char16_t kDel = 0x7f;
constexpr char16_t kDelPicture = 0x2421;

// Where code's picture is kept: 0-31 for themselves, 32 for DEL.
constexpr std::size_t kPictureCount = 33;
std::size_t PictureSlot(char16_t code)
{
    // DEL takes the slot after the 32 codes, so one array of 33 holds every picture.
    return code == kDel ? 32 : code;
}

// The picture of code in a unit square: each letter fitted into a box of
// its own, the boxes stepping down and to the right.
QPainterPath UnitPicture(char16_t code)
{
    // The letters are built large so their outlines stay smooth when scaled down into the unit
    // square.
    QFont letters(QStringLiteral("Sans Serif"));
    letters.setStyleHint(QFont::SansSerif);
    letters.setPixelSize(64);
    letters.setBold(true);
    const QString name = ControlCodeName(code);
    const qsizetype n = name.size();
    // Three-letter names get boxes half the square wide, shorter ones 0.62. Example: for "ESC"
    // step is 0.25, so the boxes start at 0, 0.25 and 0.5 and the last ends at the corner; for
    // "CR" step is 0.38.
    const qreal box = n == 3 ? 0.5 : 0.62;
    const qreal step = n > 1 ? (1 - box) / static_cast<qreal>(n - 1) : 0;
    QPainterPath picture;
    for (qsizetype k = 0; k < n; ++k) {
        QPainterPath letter;
        letter.addText(0, 0, letters, name.mid(k, 1));
        const QRectF bounds = letter.boundingRect();
        // A letter that yields no outline is left out instead of dividing by zero below.
        if (bounds.isEmpty())
            continue;
        // Applied last step first: move the letter's bounds to the origin, stretch them to the box
        // in each direction separately, then shift to step k.
        QTransform fit;
        fit.translate(k * step, k * step);
        fit.scale(box / bounds.width(), box / bounds.height());
        fit.translate(-bounds.left(), -bounds.top());
        picture.addPath(fit.map(letter));
    }
    return picture;
}

const QPainterPath &Picture(char16_t code)
{
    // Each picture is built on first use and kept for the program's run, so the returned reference
    // stays valid.
    static std::array<QPainterPath, kPictureCount> pictures;
    static std::array<bool, kPictureCount> made{};
    const std::size_t slot = PictureSlot(code);
    if (!made[slot]) {
        pictures[slot] = UnitPicture(code);
        made[slot] = true;
    }
    return pictures[slot];
}

} // namespace

QString ControlCodeName(char16_t code)
{
    if (code == kDel)
        return QStringLiteral("DEL");
    // Any code from 32 up, other than DEL, has no name.
    return code < 32 ? QString::fromLatin1(kNames[code]) : QString();
}

bool FontHasControlPictures(const QFont &font)
{
    const QFontMetrics metrics(font);
    // Checks U+2400-U+241F and U+2421 in the font itself; U+2420, the picture of the space, is not
    // needed.
    for (char32_t c = 0x2400; c < 0x2420; ++c)
        if (!metrics.inFontUcs4(c))
            return false;
    return metrics.inFontUcs4(kDelPicture);
}

void DrawControlPicture(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour)
{
    // Only codes 0-31 and DEL have a picture; any other code draws nothing.
    if (code >= 32 && code != kDel)
        return;
    // A small margin keeps neighbouring pictures apart.
    const QRectF inner = cell.adjusted(cell.width() * 0.08, cell.height() * 0.12, -cell.width() * 0.08,
                                       -cell.height() * 0.12);
    // Maps the unit square onto inner. Example: a 10 by 20 cell at the origin gives inner 8.4 by
    // 15.2 at (0.8, 2.4).
    QTransform place;
    place.translate(inner.left(), inner.top());
    place.scale(inner.width(), inner.height());
    // Saving and restoring keeps the antialiasing hint off the caller's painter afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(place.map(Picture(code)), colour);
    painter.restore();
}

char16_t ControlPictureOf(char16_t code)
{
    // Example: ESC 0x1B gives 0x241B, while DEL gives U+2421, not 0x2400 + 0x7F.
    return code == kDel ? kDelPicture : static_cast<char16_t>(0x2400 + code);
}

int ControlCodeOf(QChar c)
{
    const char16_t u = c.unicode();
    // Raw codes and their pictures both map to the code, so callers treat them alike; U+2420 gives
    // -1.
    if (u < 0x20 || u == kDel)
        return u;
    if (u >= 0x2400 && u < 0x2420)
        return u - 0x2400;
    if (u == kDelPicture)
        return kDel;
    return -1;
}

bool ControlPicturesDelegate::DrawsItself(const QString &text, const QFont &font)
{
    bool raw = false, pictures = false;
    for (const QChar c : text) {
        raw = raw || c.unicode() < 0x20 || c.unicode() == kDel;
        pictures = pictures || ControlCodeOf(c) >= 0;
    }
    // A raw code the style would draw as nothing; a picture only where the
    // font cannot draw it.
    return raw || (pictures && !FontHasControlPictures(font));
}

QSize ControlPicturesDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!DrawsItself(opt.text, opt.font))
        return QStyledItemDelegate::sizeHint(option, index);
    // As wide as the text with an 'M' in each symbol's place.
    QString measured = opt.text;
    for (QChar &c : measured)
        if (ControlCodeOf(c) >= 0)
            c = QLatin1Char('M');
    const QWidget *view = opt.widget;
    QStyle *style = view ? view->style() : QApplication::style();
    opt.text = measured;
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), view);
}

void ControlPicturesDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!DrawsItself(opt.text, opt.font)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *view = opt.widget;
    QStyle *style = view ? view->style() : QApplication::style();
    const QString text = opt.text;
    // The panel (selection, focus) as the style draws it, the text here.
    opt.text.clear();
    // Drawn with empty text so the style paints background, selection and focus but no text.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
    // The text is put back so the text rectangle is measured for it.
    opt.text = text;
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    // One pixel beyond the focus frame margin, on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    area.adjust(margin, 0, -margin, 0);
    const bool selected = opt.state & QStyle::State_Selected;
    // The colour group follows the state: disabled, or else an active or an inactive window.
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled)
        ? ((opt.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive)
        : QPalette::Disabled;
    const QColor colour = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QFontMetrics metrics(opt.font);

    painter->save();
    painter->setClipRect(area);
    painter->setFont(opt.font);
    painter->setPen(colour);
    // Centres the line in area. Example: top 0, height 20, line height 16 and ascent 12 give
    // baseline 14.
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    DrawTextWithControlPictures(*painter, QPointF(area.left(), baseline), text, area.right());
    painter->restore();
}

void DrawTextWithControlPictures(QPainter &painter, const QPointF &origin, const QString &text, qreal right)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return ControlCodeOf(c) >= 0; })) {
        painter.drawText(origin, text); // the usual line: nothing to look up
        return;
    }
    // Every picture, glyph or painted, advances by the width of 'M', so pictures line up in
    // columns.
    const QFontMetricsF metrics = QFontMetricsF(painter.fontMetrics());
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
    const bool fontPictures = FontHasControlPictures(painter.font());
    const QColor colour = painter.pen().color();
    qreal x = origin.x();
    QString run;
    const auto flush = [&] {
        painter.drawText(QPointF(x, origin.y()), run);
        x += metrics.horizontalAdvance(run);
        run.clear();
    };
    for (const QChar c : text) {
        const int code = ControlCodeOf(c);
        // Ordinary characters, and pictures the font can draw, gather into a run drawn in one
        // call.
        if (code < 0 || (c.unicode() >= 0x2400 && fontPictures)) {
            run += c;
            continue;
        }
        flush();
        // With font pictures a raw code is drawn as its picture glyph; without them the painted
        // letters fill a cell spanning the font's full height from the ascent line.
        if (fontPictures)
            painter.drawText(QPointF(x, origin.y()), QString(QChar(ControlPictureOf(static_cast<char16_t>(code)))));
        else
            DrawControlPicture(painter, QRectF(x, origin.y() - metrics.ascent(), cell, metrics.height()),
                               static_cast<char16_t>(code), colour);
        x += cell;
        // The width limit is checked only after a picture; runs of text are left to the caller's
        // clip.
        if (x > right)
            return;
    }
    // Draws the run after the last picture.
    flush();
}

} // namespace tillscribe
