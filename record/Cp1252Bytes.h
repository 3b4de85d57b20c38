// Windows-1252 without Qt: what the command-line search needs to read a
// text from the command line and to print the capture files' lines.
#pragma once

#include <cstddef>
#include <string>

namespace tillscribe {

// One byte's character (a UTF-16 code unit; every one is in the BMP).
char16_t Cp1252Unicode(unsigned char c);
// One byte's character as UTF-8 (one to three bytes), from a table.
const std::string &Cp1252AsUtf8(unsigned char c);
// Appends text as UTF-8 (ASCII copied in runs).
void AppendCp1252AsUtf8(std::string &out, const char *text, std::size_t length);

enum class Utf8ToCp1252Result { Converted, NotUtf8, NotInCp1252 };
// utf8 (a leading byte order mark skipped) as Windows-1252 bytes: NotUtf8
// when it is no well-formed UTF-8, NotInCp1252 when a character has no byte
// (bytes then hold "?" for it).
Utf8ToCp1252Result Utf8ToCp1252(const std::string &utf8, std::string &bytes);

} // namespace tillscribe
