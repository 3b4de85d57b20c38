#include "LogText.h"

#include "Cp1252.h"

#include <algorithm>
#include <array>

namespace tillscribe {
namespace {

inline char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Finds an already upper-cased search text in a text of either case. The
// first character is looked for in its two cases with the library's
// vectorised scan, so a text is walked at memory speed and never copied.
class Finder {
public:
    Finder(QStringView text, const QString &what) : text_(text)
    {
        upperWhat_.reserve(what.size());
        for (const QChar c : what)
            upperWhat_ += QChar(UpperAscii(c.unicode()));
        if (!upperWhat_.isEmpty()) {
            upperFirst_ = upperWhat_.front();
            const char16_t u = upperFirst_.unicode();
            lowerFirst_ = (u >= u'A' && u <= u'Z') ? QChar(static_cast<char16_t>(u + 32)) : upperFirst_;
        }
    }

    qsizetype Size() const { return upperWhat_.size(); }

    // The first hit at or after from; -1 when there is none.
    qsizetype Next(qsizetype from)
    {
        if (upperWhat_.isEmpty() || from < 0)
            return -1;
        const qsizetype last = text_.size() - upperWhat_.size();
        while (from <= last) {
            if (nextUpper_ < from)
                nextUpper_ = Scan(upperFirst_, from);
            if (nextLower_ < from)
                nextLower_ = lowerFirst_ == upperFirst_ ? nextUpper_ : Scan(lowerFirst_, from);
            const qsizetype at = qMin(nextUpper_, nextLower_);
            if (at > last)
                return -1;
            if (MatchesAt(at))
                return at;
            from = at + 1;
        }
        return -1;
    }

private:
    qsizetype Scan(QChar c, qsizetype from) const
    {
        const qsizetype at = text_.indexOf(c, from);
        return at < 0 ? text_.size() : at;
    }

    bool MatchesAt(qsizetype at) const
    {
        for (qsizetype k = 1; k < upperWhat_.size(); ++k)
            if (UpperAscii(text_[at + k].unicode()) != upperWhat_[k].unicode())
                return false;
        return true;
    }

    QStringView text_;
    QString upperWhat_;
    QChar upperFirst_, lowerFirst_;
    qsizetype nextUpper_ = -1;
    qsizetype nextLower_ = -1;
};

} // namespace

QString LogTextFromBytes(const QByteArray &bytes)
{
    static const auto kCharacters = [] {
        std::array<char16_t, 256> characters{};
        for (int c = 0; c < 256; ++c)
            characters[c] = Cp1252ToUnicode(static_cast<unsigned char>(c)).unicode();
        return characters;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = in[i];
        if (c == '\r') {
            out[n++] = u'\n';
            if (i + 1 < size && in[i + 1] == '\n')
                ++i;
        } else {
            out[n++] = kCharacters[c];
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
    return Finder(text, what).Next(from);
}

QStringList FindAllEntries(const QString &text, const QString &what)
{
    QStringList entries;
    Finder finder(text, what);
    // Each hit names its line, which counts when the hit lies within the
    // line's first 4096 characters.
    qsizetype index = 0; // line of lineStart
    qsizetype lineStart = 0;
    for (qsizetype at = finder.Next(0); at >= 0; at = finder.Next(at)) {
        const QChar *chars = text.constData();
        const qsizetype breaks = std::count(chars + lineStart, chars + at, QLatin1Char('\n'));
        if (breaks > 0) {
            index += breaks;
            lineStart = text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
        }
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
        if (lineEnd < 0)
            lineEnd = text.size();
        const qsizetype readEnd = qMin(lineEnd, lineStart + kFindAllLineLength);
        if (at + finder.Size() <= readEnd)
            entries << QString::number(index) + QStringLiteral("     ") + text.mid(lineStart, readEnd - lineStart);
        // A later hit on this line lies no nearer its start.
        at = lineEnd + 1;
        if (at >= text.size())
            break;
    }
    return entries;
}

} // namespace tillscribe
