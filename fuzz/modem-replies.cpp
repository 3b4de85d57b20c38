// The dialer's reading of modem replies: however the replies are cut into
// reads, the lines taken and what they mean are the same, each line
// non-blank, trimmed and without a line end; after CONNECT the rest is the
// register's.
//
// Input: one byte giving the size of the reads, then the modem's bytes.
#include "FuzzSupport.h"
#include "ModemReplies.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

using namespace tillscribe;

namespace {

struct Reading {
    QList<QByteArray> lines;
    QList<ModemResult> results;
    bool connected = false;
};

// Reads as the dialer does, until a CONNECT line.
Reading Read(const QByteArray &bytes, qsizetype readSize)
{
    Reading reading;
    QByteArray received;
    for (qsizetype at = 0; at < bytes.size() && !reading.connected; at += readSize) {
        received += bytes.mid(at, readSize);
        for (QByteArray line = TakeModemLine(received); !line.isEmpty(); line = TakeModemLine(received)) {
            FUZZ_CHECK(line == line.trimmed());
            FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
            reading.lines << line;
            reading.results << ModemResultOf(line);
            if (reading.results.last() == ModemResult::Connect) {
                const QByteArray data = DataAfterConnect(received);
                FUZZ_CHECK(received.endsWith(data));
                FUZZ_CHECK(data.size() + 1 >= received.size());
                reading.connected = true;
                break;
            }
        }
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype readSize = 1 + data[0] % 32;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const Reading whole = Read(bytes, bytes.size() + 1);
    const Reading pieces = Read(bytes, readSize);
    FUZZ_CHECK(pieces.lines == whole.lines);
    FUZZ_CHECK(pieces.results == whole.results);
    FUZZ_CHECK(pieces.connected == whole.connected);
    return 0;
}
