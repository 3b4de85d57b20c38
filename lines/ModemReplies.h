// The modem's replies as the dialer reads them, before the call connects.
//
//   received += bytes from the port;
//   for (QByteArray line = TakeModemLine(received); !line.isEmpty(); line = TakeModemLine(received))
//       switch (ModemResultOf(line)) { ... }
//   // after a CONNECT line, DataAfterConnect(received, endedAtCr) is the register's
//
// Result codes come framed by CR LF and echoed commands end in CR: a line
// ends at either, and blank lines are skipped. Codes are verbal or numeric
// (V.250, as sent after ATV1 or ATV0).
#pragma once

#include <QByteArray>

namespace tillscribe {

enum class ModemResult { Other, Ok, Error, Connect, FailedCall };

// The next complete, non-blank line, trimmed, taken off the front of
// received; empty when no complete line is left. endedAtCr, when given, tells
// whether the line ended at a CR (so that the LF of a CR LF may follow).
QByteArray TakeModemLine(QByteArray &received, bool *endedAtCr = nullptr);

// What a line means: OK, ERROR, a CONNECT (with or without a speed), a call
// that failed (BUSY, NO CARRIER, NO ANSWER, NO DIALTONE), or other. A dial
// takes ERROR as a failed call too.
ModemResult ModemResultOf(const QByteArray &line);

// What followed the CONNECT line in the same read, less the LF of its CR LF.
// When the line ended at a CR and nothing followed in that read, that LF may
// still come first in the next read: the reader must drop it there.
QByteArray DataAfterConnect(QByteArray rest, bool lineEndedAtCr);

} // namespace tillscribe
