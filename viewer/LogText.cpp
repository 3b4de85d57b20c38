#include "LogText.h"

#include "Cp1252.h"

namespace tillscribe {
namespace {

inline char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

QString UpperAscii(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper)
        c = QChar(UpperAscii(c.unicode()));
    return upper;
}

qsizetype FindUpper(const QString &upperText, const QString &upperWhat, qsizetype from)
{
    if (upperWhat.isEmpty() || from < 0)
        return -1;
    return upperText.indexOf(upperWhat, from, Qt::CaseSensitive);
}

} // namespace

QString LogTextFromBytes(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    const char *in = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '\r') {
            out[n++] = QLatin1Char('\n');
            if (i + 1 < size && in[i + 1] == '\n')
                ++i;
        } else {
            out[n++] = c < 0x80 ? QChar(c) : Cp1252ToUnicode(c);
        }
    }
    text.truncate(n);
    return text;
}

QByteArray LogTextToBytes(const QString &text)
{
    QByteArray bytes = EncodeCp1252(text);
    bytes.replace("\n", "\r\n");
    return bytes;
}

QString LogTextShown(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown)
        c = LogCharShown(c);
    return shown;
}

qsizetype FindText(const QString &text, const QString &what, qsizetype from)
{
    return FindUpper(UpperAscii(text), UpperAscii(what), from);
}

QStringList FindAllEntries(const QString &text, const QString &what)
{
    QStringList entries;
    const QString upperWhat = UpperAscii(what);
    if (upperWhat.isEmpty())
        return entries;
    // One pass over the whole text; each hit names its line, which counts
    // when the hit lies within the line's first 4096 characters.
    const QString upperText = UpperAscii(text);
    qsizetype index = 0;     // line of lineStart
    qsizetype lineStart = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = upperText.indexOf(upperWhat, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        for (;;) {
            const qsizetype breakAt = text.indexOf(QLatin1Char('\n'), lineStart);
            if (breakAt < 0 || breakAt >= at)
                break;
            lineStart = breakAt + 1;
            ++index;
        }
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        const qsizetype readEnd = qMin(lineEnd, lineStart + kFindAllLineLength);
        if (at + upperWhat.size() <= readEnd)
            entries << QString::number(index) + QStringLiteral("     ")
                    + text.mid(lineStart, readEnd - lineStart);
        // A later hit on this line lies no nearer its start.
        from = lineEnd + 1;
        if (from >= text.size())
            break;
    }
    return entries;
}

} // namespace tillscribe
