#include "CliSearch.h"

#include "Cp1252.h"
#include "JournalSearch.h"
#include "WinePaths.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

const char kUsage[] = "usage: tillscribe-cli search [--dir DIR] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--] TEXT";

int Fail(const std::string &message)
{
    std::fprintf(stderr, "tillscribe-cli search: %s\n", message.c_str());
    return 2;
}

int BadCommandLine(std::string message)
{
    if (!message.empty() && message.back() == '.') // Qt's parser ends its texts with one
        message.pop_back();
    return Fail(message + "; " + kUsage);
}

// Windows-1252 bytes as UTF-8, one table entry per byte.
class Utf8Table {
public:
    Utf8Table()
    {
        for (int b = 0; b < 256; ++b) {
            const char32_t u = Cp1252ToUnicode(static_cast<unsigned char>(b)).unicode();
            std::string &s = table_[static_cast<size_t>(b)];
            if (u < 0x80) {
                s += static_cast<char>(u);
            } else if (u < 0x800) {
                s += static_cast<char>(0xC0 | (u >> 6));
                s += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                s += static_cast<char>(0xE0 | (u >> 12));
                s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    void Append(std::string &out, const char *text, size_t length) const
    {
        size_t run = 0; // ASCII is copied in runs
        for (size_t i = 0; i < length; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80)
                continue;
            out.append(text + run, i - run);
            out += table_[b];
            run = i + 1;
        }
        out.append(text + run, length - run);
    }

private:
    std::array<std::string, 256> table_;
};

// Standard output through one large buffer.
class Output {
public:
    ~Output() { Flush(); }
    std::string &Buffer() { return buffer_; }
    void FlushWhenFull()
    {
        if (buffer_.size() >= kFlushAt)
            Flush();
    }
    void Flush()
    {
        const char *p = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0 && !failed_) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed_ = true;
                error_ = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        buffer_.clear();
    }
    bool Failed() const { return failed_; }
    int Error() const { return error_; }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    std::string buffer_;
    bool failed_ = false;
    int error_ = 0;
};

// The search text as the bytes a capture file would hold; false when it
// holds a character that Windows-1252 has not, so no file can hold it.
bool ToCaptureBytes(const QString &text, std::string &bytes)
{
    const QByteArray encoded = EncodeCp1252(text);
    bytes.assign(encoded.constData(), static_cast<size_t>(encoded.size()));
    return DecodeCp1252(encoded) == text;
}

bool ParseDayOption(const QCommandLineParser &parser, const QCommandLineOption &option, const char *name,
                    std::optional<CalendarDay> &day, std::string &error)
{
    if (!parser.isSet(option))
        return true;
    const std::string text = parser.value(option).toStdString();
    CalendarDay parsed;
    if (!ParseCalendarDay(text, parsed)) {
        error = std::string("--") + name + " '" + text + "' is not a date of the form YYYY-MM-DD";
        return false;
    }
    day = parsed;
    return true;
}

} // namespace

int RunSearchCommand(int argc, char **argv)
{
    QStringList arguments{QStringLiteral("tillscribe-cli search")};
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder of the capture files."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption fromOption(QStringLiteral("from"), QStringLiteral("First day of modification."),
                                        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("Last day of modification."),
                                      QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("This help."));
    parser.addOptions({dirOption, fromOption, toOption, helpOption});
    parser.addPositionalArgument(QStringLiteral("TEXT"), QStringLiteral("The text to find."));
    if (!parser.parse(arguments))
        return BadCommandLine(parser.errorText().toStdString());
    if (parser.isSet(helpOption)) {
        std::printf("%s\n"
                    "Prints FILE:LINE:TEXT for every line of the capture files (*_N.txt) of DIR\n"
                    "that holds TEXT, A-Z matching without regard to case, files from the oldest\n"
                    "to the newest. DIR defaults to the station's capture folder; --from and --to\n"
                    "keep the files last modified on those days (local time), both included.\n"
                    "Exit status: 0 found, 1 not found, 2 trouble.\n",
                    kUsage);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return BadCommandLine(positional.isEmpty() ? "missing TEXT" : "more than one TEXT (quote a text with spaces)");

    DayRange days;
    std::string error;
    if (!ParseDayOption(parser, fromOption, "from", days.from, error)
        || !ParseDayOption(parser, toOption, "to", days.to, error))
        return BadCommandLine(error);
    if (days.from && days.to && *days.to < *days.from)
        return BadCommandLine("--from " + FormatCalendarDay(*days.from) + " is after --to "
                              + FormatCalendarDay(*days.to));

    const std::string folder = parser.isSet(dirOption) ? parser.value(dirOption).toStdString() : DataFolder();
    if (folder.empty())
        return BadCommandLine("--dir needs a folder");
    std::vector<JournalFile> files;
    if (const int listError = ListJournalFiles(folder, days, files))
        return Fail(folder + ": " + std::strerror(listError));

    std::string bytes;
    const bool encodable = ToCaptureBytes(positional.first(), bytes);
    const Needle needle(encodable ? bytes : std::string());

    const Utf8Table utf8;
    Output output;
    bool found = false;
    bool trouble = false;
    JournalReader reader;
    for (const JournalFile &file : files) {
        const FileSearchResult result = reader.Search(file.path, needle, [&](const LineHit &hit) {
            std::string &out = output.Buffer();
            out += file.path;
            out += ':';
            out += std::to_string(hit.line);
            out += ':';
            utf8.Append(out, hit.text, hit.length);
            out += '\n';
            output.FlushWhenFull();
            found = true;
            return !output.Failed();
        });
        if (result.status == SearchStatus::Failed) {
            output.Flush();
            std::fprintf(stderr, "tillscribe-cli search: %s: %s\n", file.path.c_str(),
                         result.sharingViolation ? "in use without sharing by another program"
                                                 : std::strerror(result.error));
            trouble = true;
        }
        if (output.Failed())
            break;
    }
    output.Flush();
    if (output.Failed())
        return Fail(std::string("standard output: ") + std::strerror(output.Error()));
    if (trouble)
        return 2;
    return found ? 0 : 1;
}

} // namespace tillscribe
