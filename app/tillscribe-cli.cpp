// tillscribe-cli: the capture station's work without a window.
//
//   tillscribe-cli capture --device DEVICE --model MODEL [--dir DIR] [--phone NUMBER] [--tick SECONDS]
//                          [--silence-alarm MINUTES]
//   tillscribe-cli filter --model MODEL [FILE]
//   tillscribe-cli simulate --model MODEL (--as COM<n> | --serve URL) [--loop] [--rate N] [FILE]
//   tillscribe-cli search [--dir DIR] [--from YYYY-MM-DD] [--to YYYY-MM-DD] TEXT
//   tillscribe-cli receipts [--dir DIR] [--rules FILE] [--index FILE] [filters] [--format F] | --show FILE:LINE
//   tillscribe-cli receipts --db URI [--register NAME]... [filters] [--format F] | --show REGISTER/FILE:LINE
//   tillscribe-cli index --dir DIR --db URI [--register NAME] [--rules FILE]
//   tillscribe-cli seal init --dir DIR [--period SECONDS]
//   tillscribe-cli verify --key KEY --dir DIR [FILE...]
//   tillscribe-cli --help | --version
//
// Each command is a program of its own in lib/tillscribe/ beside bin/ (in the
// build, lib/tillscribe/ in the build folder), so that it loads only what it
// uses: filter, search, simulate, seal and verify no Qt at all. This program
// only runs the command's, which reads the rest of the command line itself
// (CommandLine).
#include "CommandLine.h"
#include "WinePaths.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// "tillscribe-cli" with no command, or with options before any.
int ToolOptions(int argc, char **argv)
{
    tillscribe::CommandLine line("tillscribe-cli", "COMMAND [OPTIONS]",
                                 "The capture station's work without a window. COMMAND is one of:\n"
                                 "  capture   capture until SIGTERM or SIGINT from a direct port, a modem or a\n"
                                 "            network port (rfc2217://HOST:PORT, tcp://HOST:PORT)\n"
                                 "  filter    write what the station would capture for a raw register dump\n"
                                 "  simulate  play a journal as a register on a pseudo-terminal linked as COM n,\n"
                                 "            or on a network port of 127.0.0.1\n"
                                 "  search    find a text in every capture file of a folder\n"
                                 "  receipts  find receipts by number, clerk, day, total, exception or text\n"
                                 "  index     load a folder's receipts into a head office's PostgreSQL database\n"
                                 "  seal      seal a folder: its capture files sealed as they are written\n"
                                 "  verify    check the capture files of a sealed folder with its key\n"
                                 "\"tillscribe-cli COMMAND --help\" lists the options of a command.");
    line.AddPositional("COMMAND", "capture, filter, simulate, search, receipts, index, seal or verify", 1, 1);
    // Whatever follows an unknown command is not looked at.
    if (argc > 0 && argv[0][0] != '-')
        return line.Refuse(std::string("unknown command '") + argv[0] + "' (see tillscribe-cli --help)");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    return line.Refuse("unknown command '" + line.Positionals().front() + "' (see tillscribe-cli --help)");
}

// Runs the command's program in place of this one (same process, so a
// service's main process stays the one systemd started); returns only when
// it cannot.
int RunCommand(const char *command, char **argv)
{
    const std::string self = tillscribe::ProgramPath();
    const std::string folder = tillscribe::ProgramFolder();
    const std::string program = folder + "../lib/tillscribe/" + command;
    argv[0] = const_cast<char *>(self.c_str());
    ::execv(program.c_str(), argv);
    const int error = errno;
    tillscribe::CommandLine line(std::string("tillscribe-cli ") + command, "", "");
    return line.Refuse("cannot run " + program + ": " + std::strerror(error)
                       + " (the commands lie in lib/tillscribe/ beside the folder of tillscribe-cli)");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return ToolOptions(argc - 1, argv + 1);
    for (const char *command : {"capture", "filter", "simulate", "search", "receipts", "index", "seal", "verify"})
        if (std::strcmp(argv[1], command) == 0)
            return RunCommand(command, argv);
    return ToolOptions(argc - 1, argv + 1);
}
