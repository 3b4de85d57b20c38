/*
 * Runs the capture station's register filter as a command-line tool. It reads raw register bytes
 * from a file or standard input in blocks, passes each block through FilterBlock with one filter
 * state kept across all blocks, and writes whatever each call yields to standard output. Argument
 * problems are refused through Refuse, and read or write failures end the run through Fail.
 */
#include "CliFilter.h"

#include "CliOptions.h"
#include "CommandLine.h"
#include "TillscribeVivudivUnit.h"
#include "UniqueFd.h"
#include "WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tillscribe {
namespace {

// Small enough that a block and what it shows stay in the cache.
constexpr size_t kBlock = 1 << 17;

} // namespace

int RunFilterCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli filter", "--model MODEL [FILE]",
                     "Writes to standard output exactly the bytes that the capture station would\n"
                     "capture for the raw register bytes of FILE, the filter starting afresh.");
    AddRegisterModelOption(line);
    line.AddPositional("FILE", "the raw register bytes; standard input when none or -", 0, 1);
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    const std::optional<int> model = RegisterModelOption(line);
    if (!model)
        return kExitBadCommandLine;

    const std::vector<std::string> files = line.Positionals();
    // No FILE, or "-", means standard input.
    const std::string file = files.empty() ? "-" : files.front();
    UniqueFd owned;
    int in = STDIN_FILENO;
    if (file != "-") {
        // O_NOCTTY keeps a terminal device named as FILE from becoming the controlling terminal.
        owned.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!owned)
            return line.Refuse(file + ": " + std::strerror(errno));
        struct stat st;
        if (::fstat(owned.get(), &st) != 0)
            return line.Refuse(file + ": " + std::strerror(errno));
        // A folder opens read-only without error, so it is refused here as a command-line mistake
        // instead of failing at the first read.
        if (S_ISDIR(st.st_mode))
            return line.Refuse(file + " is a folder, not a file");
        in = owned.get();
    }
    const std::string inName = file == "-" ? "standard input" : file;

    // Left uninitialised: a small input touches only the pages it needs.
    const std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[kBlock]);
    // Room for kTextCapacity output bytes per input byte of a full block, so one FilterBlock call
    // can always write its whole result here.
    const std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[kBlock * TEmuCommand::kTextCapacity]);
    // One state across every read, so input split between two reads is filtered as if it had come
    // in one piece.
    TVivudivFilterState state;
    for (;;) {
        const ssize_t n = ::read(in, input.get(), kBlock);
        if (n < 0) {
            // A signal that interrupts the read is not a failure: the read is tried again.
            if (errno == EINTR)
                continue;
            return line.Fail(inName + ": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        const size_t shown =
            FilterBlock(state, *model, input.get(), static_cast<size_t>(n), output.get());
        // WriteAll gives an errno value, 0 once every byte is written.
        if (const int error = WriteAll(STDOUT_FILENO, output.get(), shown); error != 0)
            return line.Fail(std::string("standard output: ") + std::strerror(error));
    }
    return kExitDone;
}

} // namespace tillscribe
