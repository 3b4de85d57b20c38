// The search over capture files against the viewer's Find All on the same
// bytes: the search lists a line (numbered from 1, whole) exactly when Find
// All lists it (numbered from 0, its first 4096 characters), that is when
// the line's first hit ends within those characters; and every block size
// of the reader and every wide scan (AVX2, SSE2, bytewise) gives the same
// hits.
//
// Input: one byte for the length of the search text (taken from the input's
// end), one for the reader's block size, then the file's bytes.
#include "Cp1252.h"
#include "FuzzSupport.h"
#include "JournalSearch.h"
#include "LogText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace tillscribe;

namespace {

struct Hit {
    std::int64_t line = 0;
    std::size_t column = 0;
    std::string text;
    bool operator==(const Hit &o) const { return line == o.line && column == o.column && text == o.text; }
};

std::vector<Hit> Search(const std::string &path, const Needle &needle, std::size_t blockSize)
{
    std::vector<Hit> hits;
    JournalReader reader(blockSize);
    bool open = false;
    const FileSearchResult result = reader.Search(path, needle, [&](const LineHit &hit) {
        FUZZ_CHECK(hit.length <= reader.BufferSize());
        if (hit.offset == 0) {
            FUZZ_CHECK(!open);
            hits.push_back({hit.line, hit.column, {}});
        } else {
            FUZZ_CHECK(open && hit.offset == hits.back().text.size() && hit.line == hits.back().line);
        }
        hits.back().text.append(hit.text, hit.length);
        open = !hit.last;
        return true;
    });
    FUZZ_CHECK(result.status == SearchStatus::Done);
    FUZZ_CHECK(!open);
    return hits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t rest = size - 2;
    const std::size_t whatLength = std::min<std::size_t>(data[0] % 21, rest);
    const std::size_t blockSize = 2 + data[1] % 48;
    const std::string bytes(reinterpret_cast<const char *>(data + 2), rest - whatLength);
    const std::string what(reinterpret_cast<const char *>(data + 2 + rest - whatLength), whatLength);

    static const std::string path = fuzz::ScratchFolder() + "/journal.txt";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(file.good());
    }
    // Every wide scan the processor has, with a small block and a large one.
    static const std::vector<WideScan> scans = AvailableScans();
    const std::vector<Hit> hits = Search(path, Needle(what, WideScan::Bytewise), blockSize);
    for (WideScan scan : scans) {
        const Needle needle(what, scan);
        FUZZ_CHECK(Search(path, needle, blockSize) == hits);
        FUZZ_CHECK(Search(path, needle, JournalReader::kDefaultBlockSize) == hits);
    }

    const QStringList entries = FindAllEntries(LogTextFromBytes(QByteArray::fromStdString(bytes)),
                                               DecodeCp1252(QByteArray::fromStdString(what)));
    qsizetype next = 0;
    for (const Hit &hit : hits) {
        FUZZ_CHECK(hit.column + what.size() <= hit.text.size());
        if (hit.column + what.size() > static_cast<std::size_t>(kFindAllLineLength))
            continue;
        FUZZ_CHECK(next < entries.size());
        const QString listed = QString::number(hit.line - 1) + QStringLiteral("     ")
            + DecodeCp1252(QByteArray::fromStdString(hit.text.substr(0, static_cast<std::size_t>(kFindAllLineLength))));
        FUZZ_CHECK(entries[next] == listed);
        ++next;
    }
    FUZZ_CHECK(next == entries.size());
    return 0;
}
