#include "LogText.h"

#include "Cp1252.h"

#include <QStringBuilder>

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tillscribe {
namespace {

inline char16_t UpperAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

inline char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Line breaks in chars[from, to): eight characters at a time.
qsizetype CountBreaks(const char16_t *chars, qsizetype from, qsizetype to)
{
    qsizetype count = 0;
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i lineBreak = _mm_set1_epi16(static_cast<short>(u'\n'));
    while (i + 8 <= to) {
        // Each 16-bit lane counts the breaks it sees, up to 4096 blocks.
        __m128i lanes = _mm_setzero_si128();
        const qsizetype stop = std::min(to, i + 8 * 4096);
        for (; i + 8 <= stop; i += 8)
            lanes = _mm_sub_epi16(
                lanes, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + i)), lineBreak));
        alignas(16) std::int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), _mm_madd_epi16(lanes, _mm_set1_epi16(1)));
        count += sums[0] + sums[1] + sums[2] + sums[3];
    }
#endif
    return count + std::count(chars + i, chars + to, u'\n');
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
            lowerFirst_ = LowerAscii(upperFirst_);
            upperLast_ = upperWhat_.back().unicode();
            lowerLast_ = LowerAscii(upperLast_);
        }
    }

    qsizetype Size() const { return upperWhat_.size(); }

    // The first hit at or after from; -1 when there is none.
    qsizetype Next(qsizetype from) const
    {
        if (upperWhat_.isEmpty() || from < 0)
            return -1;
        const qsizetype end = size_ - upperWhat_.size() + 1; // hits start before it
        while (from < end) {
            const qsizetype at = NextCandidate(from, end);
            if (at >= end)
                return -1;
            if (MatchesAt(at))
                return at;
            from = at + 1;
        }
        return -1;
    }

private:
    // The first place in [from, end) where the search text's first and last
    // characters both stand, either case: eight places at a time.
    qsizetype NextCandidate(qsizetype from, qsizetype end) const
    {
        const qsizetype lastOffset = upperWhat_.size() - 1;
        qsizetype i = from;
#if defined(__SSE2__)
        const auto either = [](__m128i block, char16_t a, char16_t b) {
            return _mm_or_si128(_mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(a))),
                                _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(b))));
        };
        for (; i + 8 <= end; i += 8) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars_ + i));
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars_ + i + lastOffset));
            const int found = _mm_movemask_epi8(
                _mm_and_si128(either(first, upperFirst_, lowerFirst_), either(last, upperLast_, lowerLast_)));
            if (found != 0)
                return i + __builtin_ctz(static_cast<unsigned>(found)) / 2;
        }
#endif
        for (; i < end; ++i) {
            const char16_t first = chars_[i], last = chars_[i + lastOffset];
            if ((first == upperFirst_ || first == lowerFirst_) && (last == upperLast_ || last == lowerLast_))
                return i;
        }
        return end;
    }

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
    char16_t upperLast_ = 0;
    char16_t lowerLast_ = 0;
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
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text(size, Qt::Uninitialized);
    char16_t *const out = reinterpret_cast<char16_t *>(text.data());
    qsizetype n = 0;
    for (qsizetype i = 0; i < size;) {
#if defined(__SSE2__)
        // ASCII other than CR, 16 bytes widened at a time; the block that
        // holds a CR or a byte above 0x7F is widened up to it.
        while (i + 16 <= size) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n + 8), _mm_unpackhi_epi8(block, zero));
            const unsigned stops = static_cast<unsigned>(
                _mm_movemask_epi8(block) | _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
            if (stops != 0) {
                const int plain = __builtin_ctz(stops);
                i += plain;
                n += plain;
                break;
            }
            i += 16;
            n += 16;
        }
        if (i == size)
            break;
#endif
        const unsigned char c = in[i++];
        if (c == '\r') {
            // CR LF or a lone CR: one line break.
            out[n++] = u'\n';
            if (i < size && in[i] == '\n')
                ++i;
        } else if (c >= 0x80 && c < 0xA0) {
            // Windows-1252 differs from Latin-1 only here.
            out[n++] = Cp1252ToUnicode(c).unicode();
        } else {
            out[n++] = c;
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
        const auto *chars = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype breaks = CountBreaks(chars, lineStart, at);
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
