// Windows-1252, the registers' and the capture files' character set: every
// byte is one character, and back.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <string>

namespace tillscribe {

QChar Cp1252ToUnicode(unsigned char c);
QString DecodeCp1252(const QByteArray &bytes);
// Characters outside the set (none come from DecodeCp1252) become "?".
QByteArray EncodeCp1252(const QString &text);
// One byte's character as UTF-8 (one to three bytes), from a table.
const std::string &Cp1252AsUtf8(unsigned char c);
// Appends text as UTF-8 (ASCII copied in runs).
void AppendCp1252AsUtf8(std::string &out, const char *text, std::size_t length);

} // namespace tillscribe
