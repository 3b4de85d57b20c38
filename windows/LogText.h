// The log viewer's text and its three searches, without widgets.
//
// The text is a capture file's bytes as Windows-1252 characters, every byte
// one character (a NUL included), with line breaks as "\n". Matching folds
// only the 26 ASCII letters to capitals; every other character matches only
// itself. An empty search text never matches.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tillscribe {

// The viewer's size limit for a file it opens.
constexpr qint64 kLogFileSizeLimit = 750000;
// Find All reads at most this many characters of a line.
constexpr qsizetype kFindAllLineLength = 4096;

// File bytes to the viewer's text: CR LF, lone CR and lone LF all become one
// line break.
QString LogTextFromBytes(const QByteArray &bytes);
// The viewer's text to file bytes: line breaks written as CR LF.
QByteArray LogTextToBytes(const QString &text);

// The text as the memo shows it: control codes other than line break and tab
// drawn as their pictures (U+2400 + code, U+2421 for DEL), one character
// still one, so an offset means the same in both.
QString LogTextShown(const QString &text);
inline QChar LogCharShown(QChar c)
{
    if (c.unicode() == 0x7f)
        return QChar(static_cast<char16_t>(0x2421));
    return (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
        ? QChar(static_cast<char16_t>(0x2400 + c.unicode()))
        : c;
}

// The first place at or after from where a or b stands in chars (size
// characters long); size when neither does. Eight characters at a time.
qsizetype FindEither(const char16_t *chars, qsizetype from, qsizetype size, char16_t a, char16_t b);

// The first hit of what in text at or after from; -1 when there is none.
qsizetype FindText(const QString &text, const QString &what, qsizetype from = 0);

// Hit entries: "<line index from 0>" + five spaces + the line's first 4096
// characters, for each line that holds what. A text ending in a line break
// has no extra empty last line.
QStringList FindAllEntries(const QString &text, const QString &what);

} // namespace tillscribe
