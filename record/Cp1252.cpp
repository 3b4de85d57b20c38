/*
 * Converts between Windows-1252 byte arrays and Qt strings, one byte per UTF-16 unit, with
 * Cp1252Unicode giving each byte's character.
 */
#include "Cp1252.h"

namespace tillscribe {

QChar Cp1252ToUnicode(unsigned char c)
{
    return QChar(Cp1252Unicode(c));
}

QString DecodeCp1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = Cp1252ToUnicode(static_cast<unsigned char>(bytes[i]));
    return text;
}

QByteArray EncodeCp1252(const QString &text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        char byte = '?';
        // Below 0x80 and from 0xA0 to 0xFF, the code equals the byte.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            byte = static_cast<char>(u);
        } else {
            // Otherwise the 32 bytes from 0x80 are searched, and a code point that none of them
            // yields stays '?'.
            for (int k = 0x80; k <= 0x9F; ++k)
                if (Cp1252Unicode(static_cast<unsigned char>(k)) == u)
                    byte = static_cast<char>(k);
        }
        bytes[i] = byte;
    }
    return bytes;
}

} // namespace tillscribe
