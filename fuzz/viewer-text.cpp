// The viewer's text and searches: a file's bytes become one character each
// with every line end (CR LF, CR, LF) one line break, and save back with
// CR LF; Find finds the first match at or after its start, letters A-Z
// folded and nothing else; Find All lists exactly the lines with a match in
// their first 4096 characters.
//
// Input: one byte for the length of the search text (taken from the input's
// end), one for where Find starts, then the file's bytes.
#include "FuzzSupport.h"
#include "LogText.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using namespace tillscribe;

namespace {

QChar Folded(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z') ? QChar(c.unicode() - 'a' + 'A') : c;
}

bool MatchesAt(const QString &text, qsizetype at, const QString &what)
{
    if (at + what.size() > text.size())
        return false;
    for (qsizetype i = 0; i < what.size(); ++i)
        if (Folded(text[at + i]) != Folded(what[i]))
            return false;
    return true;
}

// The file's bytes with every line end written as CR LF.
QByteArray WithCrLf(const QByteArray &bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += bytes[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t rest = size - 2;
    const std::size_t whatLength = std::min<std::size_t>(data[0] % 21, rest);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(rest - whatLength));
    const QString what = LogTextFromBytes(
        QByteArray(reinterpret_cast<const char *>(data + 2 + rest - whatLength), static_cast<qsizetype>(whatLength)));

    const QString text = LogTextFromBytes(bytes);
    FUZZ_CHECK(LogTextToBytes(text) == WithCrLf(bytes));

    const qsizetype from = text.isEmpty() ? 0 : data[1] % (text.size() + 1);
    const qsizetype hit = FindText(text, what, from);
    if (what.isEmpty()) {
        FUZZ_CHECK(hit == -1);
    } else {
        qsizetype first = -1;
        for (qsizetype at = from; at < text.size() && first < 0; ++at)
            if (MatchesAt(text, at, what))
                first = at;
        FUZZ_CHECK(hit == first);
    }

    const QStringList entries = FindAllEntries(text, what);
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    qsizetype next = 0;
    for (qsizetype line = 0; line < lines.size(); ++line) {
        // Find All reads only the first kFindAllLineLength characters of a line.
        if (what.isEmpty() || FindText(lines[line].left(kFindAllLineLength), what) < 0)
            continue;
        FUZZ_CHECK(next < entries.size());
        FUZZ_CHECK(entries[next] == QString::number(line) + QStringLiteral("     ")
                                        + lines[line].left(kFindAllLineLength));
        ++next;
    }
    FUZZ_CHECK(next == entries.size());
    return 0;
}
