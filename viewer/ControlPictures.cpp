/*
 * Draws the control codes 0 to 31 as pictures built from their abbreviations, for fonts that lack
 * the Unicode Control Pictures. UnitPicture lays the letters out in a unit square, Picture builds
 * each path once and caches it, and DrawControlPicture scales the cached path into a cell.
 * FontHasControlPictures checks whether a font already covers U+2400 to U+241F.
 */
#include "ControlPictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tillscribe {
namespace {

constexpr const char *kNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
};

// The picture of code in a unit square: each letter fitted into a box of
// its own, the boxes stepping down and to the right.
QPainterPath UnitPicture(char16_t code)
{
    QFont letters(QStringLiteral("Sans Serif"));
    letters.setStyleHint(QFont::SansSerif);
    letters.setPixelSize(64);
    letters.setBold(true);
    const QString name = ControlCodeName(code);
    const qsizetype n = name.size();
    // Three-letter names get smaller boxes, so the last box still ends at 1. For "ESC" the box is
    // 0.5 and the step is 0.25; for "LF" the box is 0.62 and the step is 0.38.
    const qreal box = n == 3 ? 0.5 : 0.62;
    const qreal step = n > 1 ? (1 - box) / static_cast<qreal>(n - 1) : 0;
    QPainterPath picture;
    for (qsizetype k = 0; k < n; ++k) {
        QPainterPath letter;
        letter.addText(0, 0, letters, name.mid(k, 1));
        const QRectF bounds = letter.boundingRect();
        // An empty outline is skipped, because its zero width or height would be a divisor below.
        if (bounds.isEmpty())
            continue;
        QTransform fit;
        fit.translate(k * step, k * step);
        fit.scale(box / bounds.width(), box / bounds.height());
        // The last call applies first. The letter is moved to the origin, then scaled to the box,
        // then shifted along the diagonal.
        fit.translate(-bounds.left(), -bounds.top());
        picture.addPath(fit.map(letter));
    }
    return picture;
}

const QPainterPath &Picture(char16_t code)
{
    // The cache is filled on first use. The code must be below 32, as DrawControlPicture ensures.
    static std::array<QPainterPath, 32> pictures;
    static std::array<bool, 32> made{};
    if (!made[code]) {
        pictures[code] = UnitPicture(code);
        made[code] = true;
    }
    return pictures[code];
}

} // namespace

QString ControlCodeName(char16_t code)
{
    return code < 32 ? QString::fromLatin1(kNames[code]) : QString();
}

bool FontHasControlPictures(const QFont &font)
{
    const QFontMetrics metrics(font);
    for (char32_t c = 0x2400; c < 0x2420; ++c)
        if (!metrics.inFontUcs4(c))
            return false;
    return true;
}

void DrawControlPicture(QPainter &painter, const QRectF &cell, char16_t code, const QColor &colour)
{
    if (code >= 32)
        return;
    // A small margin keeps neighbouring pictures apart.
    const QRectF inner = cell.adjusted(cell.width() * 0.08, cell.height() * 0.12, -cell.width() * 0.08,
                                       -cell.height() * 0.12);
    QTransform place;
    place.translate(inner.left(), inner.top());
    // The unit square maps onto the inner rectangle, so pictures stretch to the cell's aspect.
    place.scale(inner.width(), inner.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(place.map(Picture(code)), colour);
    painter.restore();
}

} // namespace tillscribe
