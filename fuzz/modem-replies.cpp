// The dialer's reading of modem replies: however the replies are cut into
// reads, the lines taken and what they mean are the same, each line
// non-blank, trimmed and without a line end; and after CONNECT the register
// gets the same bytes, the LF of the CONNECT line's CR LF never among them.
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
    QByteArray data; // the register's, after CONNECT
};

// Reads as the dialer does until a CONNECT line, then as the terminal does.
Reading Read(const QByteArray &bytes, qsizetype readSize)
{
    Reading reading;
    QByteArray received;
    bool dropLineFeed = false;
    for (qsizetype at = 0; at < bytes.size(); at += readSize) {
        QByteArray read = bytes.mid(at, readSize);
        if (reading.connected) {
            // The port's rule for the first read after a CONNECT line's late LF.
            if (dropLineFeed && !read.isEmpty()) {
                dropLineFeed = false;
                if (read.startsWith('\n'))
                    read.remove(0, 1);
            }
            reading.data += read;
            continue;
        }
        received += read;
        bool endedAtCr = false;
        for (QByteArray line = TakeModemLine(received, &endedAtCr); !line.isEmpty();
             line = TakeModemLine(received, &endedAtCr)) {
            FUZZ_CHECK(line == line.trimmed());
            FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
            reading.lines << line;
            reading.results << ModemResultOf(line);
            if (reading.results.last() == ModemResult::Connect) {
                reading.data = DataAfterConnect(received, endedAtCr);
                FUZZ_CHECK(received.endsWith(reading.data));
                FUZZ_CHECK(reading.data.size() + 1 >= received.size());
                dropLineFeed = endedAtCr && received.isEmpty();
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
    FUZZ_CHECK(pieces.data == whole.data);
    return 0;
}
