/*
 * Runs the two sealing subcommands of tillscribe-cli. Each one declares its options on a
 * CommandLine, parses argv, and checks the --dir folder with FolderOption. It then hands the work
 * to InitSealedFolder or VerifySealedFolder, prints what they return, and turns the outcome into
 * an exit status: 0 done, 1 failed, 2 refused. Neither command keeps any state beyond the call.
 */
#include "CliSeal.h"

#include "CommandLine.h"
#include "JournalSeal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace tillscribe {
namespace {

// The folder of --dir, ending in "/"; refused when it is no folder.
std::optional<std::string> FolderOption(const CommandLine &line)
{
    // An empty value is refused before stat, so the error names the option rather than giving a
    // system error for an empty path.
    std::string folder = line.Value("dir");
    struct stat st;
    if (folder.empty()) {
        line.Refuse("--dir is empty");
        return std::nullopt;
    }
    // stat follows symbolic links, so a link that points to a folder passes as a folder.
    if (::stat(folder.c_str(), &st) != 0) {
        line.Refuse("--dir " + folder + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        line.Refuse("--dir " + folder + " is not a folder");
        return std::nullopt;
    }
    // Adds a slash only when one is missing, e.g. "/srv/caps" becomes "/srv/caps/" and
    // "/srv/caps/" stays as it is.
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

int RunSealCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli seal", "init --dir DIR [--period SECONDS]",
                     "Makes DIR a sealed folder: from then on every capture file a station writes\n"
                     "there is sealed at every tick, roll-over and close. Prints the verification\n"
                     "key once, on standard output: store it away from this PC, it is not shown again.");
    // Exactly one positional is required, so Positionals().front() further down always has a word
    // to read.
    line.AddPositional("init", "the one action: seal the folder", 1, 1);
    line.AddOption("dir", "DIR", "the folder of the capture files", CommandLine::kRequired);
    line.AddOption("period", "SECONDS",
                   "how long each sealing key lasts before it moves on, 1 to 86400 (default 900)");
    line.SetExitStatuses("Exit status: 0 sealed, 1 failed while running, 2 bad command line or sealed already.");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    if (line.Positionals().front() != "init")
        return line.Refuse("unknown action '" + line.Positionals().front() + "' (the only one is init)");
    // Nothing is printed here when this fails; the command just exits with the bad-command-line
    // status.
    const std::optional<long> period = line.WholeNumber("period", 1, 86400, kDefaultSealPeriod);
    if (!period)
        return kExitBadCommandLine;
    const std::optional<std::string> folder = FolderOption(line);
    if (!folder)
        return kExitBadCommandLine;
    // The current time is passed in with the folder and the period; the text that comes back on
    // success is the verification key.
    const SealInit init = InitSealedFolder(*folder, *period, std::time(nullptr));
    if (init.status == SealInit::Sealed) {
        std::printf("%s\n", init.text.c_str());
        std::fflush(stdout);
        // The key is shown only this once, so a failed write to standard output counts as a
        // failure (status 1) rather than success.
        return std::ferror(stdout) ? line.Fail("the key could not be written out") : kExitDone;
    }
    // An already sealed folder is a refusal (status 2, as the exit-status text says); any other
    // outcome counts as a failure while running (status 1).
    return init.status == SealInit::AlreadySealed ? line.Refuse(init.text) : line.Fail(init.text);
}

int RunVerifyCommand(int argc, char **argv)
{
    CommandLine line("tillscribe-cli verify", "--key KEY --dir DIR [FILE...]",
                     "Checks the capture files of a sealed folder against their seals with the\n"
                     "verification key that sealing printed. One line per file: whole and sealed\n"
                     "through which byte and when, or what is wrong with it. Without FILE, every\n"
                     "capture file (*.txt) and every sealed file of DIR.");
    line.AddOption("key", "KEY",
                   "the verification key (tillscribe-seal-1:...); - reads it from standard input,\n"
                   "out of sight of other users' process lists",
                   CommandLine::kRequired);
    line.AddOption("dir", "DIR", "the sealed folder", CommandLine::kRequired);
    line.AddPositional("FILE", "capture files of DIR, by name", 0, 100000);
    line.SetExitStatuses("Exit status: 0 every file whole and sealed to its end, 1 anything else (a wrong\n"
                         "key too), 2 bad command line.");
    if (const std::optional<int> status = line.Parse(argc, argv))
        return *status;
    std::string keyText = line.Value("key");
    // With "-" the key is one line of standard input of at most 255 bytes. An empty input gives an
    // empty string, which the parse below then refuses.
    if (keyText == "-") {
        char buffer[256] = {};
        keyText = std::fgets(buffer, sizeof buffer, stdin) ? buffer : "";
        // Strips trailing line ends, so "KEY\r\n" typed or piped in becomes "KEY".
        while (!keyText.empty() && (keyText.back() == '\n' || keyText.back() == '\r'))
            keyText.pop_back();
    }
    // The key is checked before the folder, so a bad key is reported even when --dir is also
    // wrong.
    const std::optional<VerificationKey> key = ParseVerificationKey(keyText);
    if (!key)
        return line.Refuse("--key is not a verification key (tillscribe-seal-1:START:PERIOD:64 hex digits)");
    const std::optional<std::string> folder = FolderOption(line);
    if (!folder)
        return kExitBadCommandLine;
    const SealVerification result = VerifySealedFolder(*key, *folder, line.Positionals(), std::time(nullptr));
    // A key that does not fit is reported, but the per-file verdicts are still printed after it.
    if (!result.keyFits)
        std::printf("Wrong key: %s\n", result.keyProblem.c_str());
    for (const SealVerdict &file : result.files)
        std::printf("%s: %s\n", file.name.c_str(), file.text.c_str());
    if (result.files.empty())
        std::printf("%s holds no capture files\n", folder->c_str());
    std::fflush(stdout);
    // Status 0 needs every verdict to be good and standard output to have taken all of it;
    // anything else is 1.
    return result.AllOk() && !std::ferror(stdout) ? kExitDone : kExitFailed;
}

} // namespace tillscribe
