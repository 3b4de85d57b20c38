#include "CliSearch.h"

#include "CliOptions.h"
#include "CommandLine.h"
#include "Cp1252Bytes.h"
#include "JournalSearch.h"
#include "WinePaths.h"
#include "WriteAll.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

// grep's statuses; a bad command line is every program's kExitBadCommandLine.
constexpr int kSearchFound = 0;
constexpr int kSearchNothingFound = 1;
constexpr int kSearchTrouble = 2;

// The search text as the bytes a capture file would hold. The command line
// is UTF-8 as a rule; bytes that are not (a Latin-1 terminal) are taken as
// they are. False when the text holds a character that Windows-1252 has
// not, so that no capture file can hold it.
bool ToCaptureBytes(const std::string &argument, std::string &bytes)
{
    switch (Utf8ToCp1252(argument, bytes)) {
    case Utf8ToCp1252Result::Converted:
        return true;
    case Utf8ToCp1252Result::NotUtf8:
        bytes = argument;
        return true;
    case Utf8ToCp1252Result::NotInCp1252:
        break;
    }
    return false;
}

} // namespace

int RunSearchCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli search", "[--dir DIR] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--] TEXT",
                     "Prints FILE:LINE:TEXT for every line of the files *.txt (any letter case) of DIR\n"
                     "that holds TEXT, letters A-Z without regard to case, every other character\n"
                     "exactly; files from the oldest to the newest.");
    line.AddOption("dir", "DIR", "the folder of the capture files; default: the station's");
    line.AddOption("from", "YYYY-MM-DD", "only files last modified on this day or later (local time)");
    line.AddOption("to", "YYYY-MM-DD", "only files last modified on this day or earlier (local time)");
    line.AddPositional("TEXT", "the text to find; after -- when it begins with -", 1, 1);
    line.SetExitStatuses("Exit status: 0 when a line was found, 1 when none, 2 for a bad command line,\n"
                         "a folder that cannot be read or a file that could not be searched.");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    // The files' output comes and goes in buffers of some hundred KB: kept
    // in the heap for the next file rather than given back to the system
    // and faulted in again (the command is short; it all goes at its end).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);

    DayRange days;
    if (!DayOption(line, "from", days.from) || !DayOption(line, "to", days.to))
        return kExitBadCommandLine;
    if (days.from && days.to && *days.to < *days.from)
        return line.Refuse("--from " + FormatCalendarDay(*days.from) + " is after --to "
                           + FormatCalendarDay(*days.to));
    const std::string folder = line.Has("dir") ? line.Value("dir") : DataFolder();
    if (folder.empty())
        return line.Refuse("--dir needs a folder");
    std::vector<JournalFile> files;
    if (const int listError = ListJournalFiles(folder, days, files))
        return line.Refuse(folder + ": " + std::strerror(listError));

    std::string bytes;
    const bool encodable = ToCaptureBytes(line.Positionals().front(), bytes);
    const Needle needle(encodable ? bytes : std::string());

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const JournalFile &file : files)
        paths.push_back(file.path);

    // Files are searched on every core; what each finds is written in the
    // files' order, and a file's trouble is told after its hits.
    Output output;
    std::atomic<bool> found{false};
    bool trouble = false;
    OrderedSearchCalls calls;
    calls.hit = [&](std::size_t file, const LineHit &hit, std::string &out) {
        if (hit.offset == 0) {
            out += paths[file];
            out += ':';
            out += std::to_string(hit.line);
            out += ':';
        }
        AppendCp1252AsUtf8(out, hit.text, hit.length);
        if (hit.last)
            out += '\n';
        found.store(true, std::memory_order_relaxed);
        return true;
    };
    calls.deliver = [&](std::size_t file, std::string &out, const FileSearchResult *result) {
        if (!output.Write(out))
            return false;
        if (result && result->status == SearchStatus::Failed) {
            line.Fail(paths[file] + ": "
                      + (result->sharingViolation ? std::string("in use without sharing by another program")
                         : result->notRegularFile ? std::string("no longer a regular file")
                                                  : std::string(std::strerror(result->error))));
            trouble = true;
        }
        return true;
    };
    // Written a file's hits at a time as a rule (one write each), in pieces
    // only for a file with very many.
    OrderedSearchOptions options;
    options.deliverBytes = 256 * 1024;
    SearchInOrder(paths, needle, calls, options);
    if (output.Failed()) {
        line.Fail(std::string("standard output: ") + std::strerror(output.Error()));
        return kSearchTrouble;
    }
    // As grep: trouble outweighs what was found.
    if (trouble)
        return kSearchTrouble;
    return found.load() ? kSearchFound : kSearchNothingFound;
}

} // namespace tillscribe
