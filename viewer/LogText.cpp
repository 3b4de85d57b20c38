#include "LogText.h"

#include "Cp1252.h"

#include <QStringBuilder>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tillscribe {
namespace {

inline char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Finds a search text in a text by the matching rule without an upper-cased
// copy of the text: the first character is looked for in its two cases, and
// each place found is compared with ASCII letters folded.
class Finder {
public:
    Finder(QStringView text, const QString &what)
        : chars_(reinterpret_cast<const char16_t *>(text.data())), size_(text.size())
    {
        upperWhat_.reserve(what.size());
        for (const QChar c : what)
            upperWhat_ += QChar(UpperAscii(c.unicode()));
        if (!upperWhat_.isEmpty()) {
            upperFirst_ = upperWhat_.front().unicode();
            lowerFirst_ = (upperFirst_ >= u'A' && upperFirst_ <= u'Z') ? static_cast<char16_t>(upperFirst_ + 32)
                                                                        : upperFirst_;
        }
    }

    qsizetype Size() const { return upperWhat_.size(); }

    // The first hit at or after from; -1 when there is none.
    qsizetype Next(qsizetype from) const
    {
        if (upperWhat_.isEmpty() || from < 0)
            return -1;
        const qsizetype last = size_ - upperWhat_.size();
        while (from <= last) {
            const qsizetype at = FindEither(chars_, from, last + 1, upperFirst_, lowerFirst_);
            if (at > last)
                return -1;
            if (MatchesAt(at))
                return at;
            from = at + 1;
        }
        return -1;
    }

private:
    bool MatchesAt(qsizetype at) const
    {
        for (qsizetype k = 1; k < upperWhat_.size(); ++k)
            if (UpperAscii(chars_[at + k]) != upperWhat_[k].unicode())
                return false;
        return true;
    }

    const char16_t *chars_;
    qsizetype size_;
    QString upperWhat_;
    char16_t upperFirst_ = 0;
    char16_t lowerFirst_ = 0;
};

} // namespace

qsizetype FindEither(const char16_t *chars, qsizetype from, qsizetype size, char16_t a, char16_t b)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi16(static_cast<short>(a));
    const __m128i wantB = _mm_set1_epi16(static_cast<short>(b));
    for (; i + 8 <= size; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(block, wantA), _mm_cmpeq_epi16(block, wantB)));
        if (found != 0)
            return i + __builtin_ctz(static_cast<unsigned>(found)) / 2;
    }
#endif
    for (; i < size; ++i)
        if (chars[i] == a || chars[i] == b)
            return i;
    return size;
}

QString LogTextFromBytes(const QByteArray &bytes)
{
    // Widened as Latin-1 in one go, then each CR LF or lone CR closed up
    // into one line break in place.
    QString text = QString::fromLatin1(bytes);
    const char *const in = bytes.constData();
    const qsizetype size = bytes.size();
    char16_t *const out = reinterpret_cast<char16_t *>(text.data());
    qsizetype n = 0;
    for (qsizetype i = 0; i < size;) {
        const auto *cr = static_cast<const char *>(std::memchr(in + i, '\r', static_cast<size_t>(size - i)));
        const qsizetype stop = cr ? cr - in : size;
        if (n != i)
            std::memmove(out + n, out + i, static_cast<size_t>(stop - i) * sizeof(char16_t));
        n += stop - i;
        if (!cr)
            break;
        out[n++] = u'\n';
        i = stop + 1;
        if (i < size && in[i] == '\n')
            ++i;
    }
    // Windows-1252 differs from Latin-1 only in 0x80 to 0x9F.
    unsigned char high = 0;
    for (qsizetype i = 0; i < size; ++i)
        high |= static_cast<unsigned char>(in[i]);
    if (high & 0x80)
        for (qsizetype i = 0; i < n; ++i)
            if (out[i] >= 0x80 && out[i] < 0xA0)
                out[i] = Cp1252ToUnicode(static_cast<unsigned char>(out[i])).unicode();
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
        const auto *chars = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype breaks = std::count(chars + lineStart, chars + at, u'\n');
        if (breaks > 0) {
            index += breaks;
            lineStart = text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
        }
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
        if (lineEnd < 0)
            lineEnd = text.size();
        const qsizetype readEnd = qMin(lineEnd, lineStart + kFindAllLineLength);
        if (at + finder.Size() <= readEnd)
            entries << (QString::number(index) % QLatin1String("     ")
                        % QStringView(text).mid(lineStart, readEnd - lineStart));
        // A later hit on this line lies no nearer its start.
        at = lineEnd + 1;
        if (at >= text.size())
            break;
    }
    return entries;
}

} // namespace tillscribe
